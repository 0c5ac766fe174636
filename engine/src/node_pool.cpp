// Node blocks. Two implementations behind node_pool.h, chosen at build time:
//
// - The pool (default): node blocks in aligned chunks of 128 KiB, one pool per
//   thread. It hands out the free block of lowest address, so a tree built
//   after another was released lies in memory in the order of its building, as
//   in fresh memory, and an evaluation over it streams. A summary bitmap over
//   the words of free bits (64 words per summary bit, as many levels as the
//   pool needs) finds that block in a few steps whatever the pattern of
//   releases: no allocation pattern costs more than constant time per block.
//   What it buys (scripts/bench.sh, against the plain reference below): see
//   docs/architecture.md, "Node allocation".
// - The plain reference (MATHCOMP_PLAIN_NODES): ::operator new and delete per
//   node, for differential tests and for comparing figures.
//
// Sanitizer and fuzz builds run the pool as the release does; with
// AddressSanitizer a free block is poisoned, so a node used after its release
// is reported until its block is handed out again.
#include "node_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "mathcomp/expression_tree.h"

#if defined(__SANITIZE_ADDRESS__)
#define MATHCOMP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MATHCOMP_ASAN 1
#endif
#endif
#ifdef MATHCOMP_ASAN
#include <sanitizer/asan_interface.h>
#define MATHCOMP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define MATHCOMP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define MATHCOMP_POISON(address, size) ((void)(address), (void)(size))
#define MATHCOMP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace mathcomp::detail {
namespace {

constexpr std::size_t kBlock = sizeof(TExpressionNode);

#ifdef MATHCOMP_PLAIN_NODES

}  // namespace

void* TakeNodeBlock() { return ::operator new(kBlock); }
void GiveNodeBlock(void* block) noexcept { ::operator delete(block, kBlock); }

#else

constexpr std::size_t kNone = ~std::size_t{0};

// Marks, level by level, which words of the level below are not zero. Level 0
// is the pool's free bits, one per block; the top level has one word or a few.
// Exact at every level, except that the pool's current word may be marked at
// level 1 while it is already empty (the pool clears that mark when it moves on).
class FreeBits {
public:
    std::size_t Words() const noexcept { return levels_[0].size(); }
    std::uint64_t& Word(std::size_t w) noexcept { return levels_[0][w]; }

    // Room for words level-0 words, the new ones empty. Strong guarantee: on
    // bad_alloc nothing has changed. Capacities grow by half or more at a
    // time, so growing costs constant time per word.
    void Grow(std::size_t words) {
        std::vector<std::size_t> sizes{words};
        while (sizes.back() > 1) sizes.push_back((sizes.back() + 63) / 64);
        if (levels_.capacity() < sizes.size()) levels_.reserve(sizes.size());
        for (std::size_t level = 0; level < levels_.size(); ++level) Reserve(levels_[level], sizes[level]);
        std::vector<std::vector<std::uint64_t> > tops(sizes.size() > levels_.size() ? sizes.size() - levels_.size()
                                                                                    : 0);
        for (std::size_t k = 0; k < tops.size(); ++k) tops[k].reserve(sizes[levels_.size() + k]);
        // No allocation from here on.
        for (std::size_t level = 0; level < levels_.size(); ++level) levels_[level].resize(sizes[level], 0);
        for (std::vector<std::uint64_t>& top : tops) {
            // A new top level: marks from the level below.
            const std::vector<std::uint64_t>& below = levels_.back();
            top.resize(sizes[levels_.size()], 0);
            for (std::size_t w = 0; w < below.size(); ++w)
                if (below[w]) top[w / 64] |= std::uint64_t{1} << (w % 64);
            levels_.push_back(std::move(top));
        }
    }

    // Word w of level 0 has just become non-zero.
    void Mark(std::size_t w) noexcept {
        for (std::size_t level = 1; level < levels_.size(); ++level, w /= 64) {
            std::uint64_t& word = levels_[level][w / 64];
            const bool was = word != 0;
            word |= std::uint64_t{1} << (w % 64);
            if (was) return;  // the levels above mark it already
        }
    }
    // Word w of level 0 is zero.
    void Unmark(std::size_t w) noexcept {
        for (std::size_t level = 1; level < levels_.size(); ++level, w /= 64) {
            std::uint64_t& word = levels_[level][w / 64];
            word &= ~(std::uint64_t{1} << (w % 64));
            if (word) return;
        }
    }
    // The lowest marked word of level 0, or kNone.
    std::size_t First() const noexcept {
        std::size_t level = levels_.size() - 1;
        std::size_t w = 0;
        const std::vector<std::uint64_t>& top = levels_[level];
        while (w < top.size() && !top[w]) ++w;
        if (w == top.size()) return kNone;
        if (level == 0) return w;
        for (;;) {
            w = w * 64 + static_cast<std::size_t>(__builtin_ctzll(levels_[level][w]));
            if (--level == 0) return w;
            // (a set bit marks a non-zero word below)
        }
    }

private:
    static void Reserve(std::vector<std::uint64_t>& words, std::size_t size) {
        if (words.capacity() < size) words.reserve(std::max(size, words.capacity() + words.capacity() / 2));
    }
    // levels_[0]: free bits; levels_[k]: bit w marks word w of level k-1.
    std::vector<std::vector<std::uint64_t> > levels_ = std::vector<std::vector<std::uint64_t> >(1);
};

class NodePool {
public:
    void* Take() {
        if (std::uint64_t bits = *bits_) [[likely]] {
            *bits_ = bits & (bits - 1);
            void* block = base_ + static_cast<std::size_t>(__builtin_ctzll(bits)) * kBlock;
            MATHCOMP_UNPOISON(block, kBlock);
            return block;
        }
        return TakeSlow();
    }
    static void Give(void* block) noexcept;

    // The pool of this thread; a pool whose thread ended is taken over.
    static NodePool& Mine();

private:
    static constexpr std::size_t kChunkBytes = 128 * 1024;
    struct Header {
        NodePool* owner;
        std::size_t index;  // in owner->chunks_
    };
    static constexpr std::size_t kFirst = (sizeof(Header) + 15) / 16 * 16;
    static constexpr std::size_t kBlocks = (kChunkBytes - kFirst) / kBlock;
    static constexpr std::size_t kWords = (kBlocks + 63) / 64;  // level-0 words per chunk
    static_assert(kFirst % alignof(TExpressionNode) == 0 && kBlock % alignof(TExpressionNode) == 0);
    struct Remote {
        Remote* next;
    };

    static Header* ChunkOf(void* block) noexcept {
        return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
    }
    void* TakeSlow();
    void Release(void* block) noexcept;
    void Point(std::size_t word) noexcept;
    bool TakeRemote() noexcept;
    void Grow();

    std::vector<Header*> chunks_;  // never given back: blocks of other threads may still come back
    FreeBits free_;
    // The lowest word with free blocks (no block below it is free) and the
    // first block it stands for; before the first take, an empty word.
    std::size_t word_ = kNone;
    std::uint64_t none_ = 0;
    std::uint64_t* bits_ = &none_;
    char* base_ = nullptr;
    std::atomic<Remote*> remote_{nullptr};  // given back by other threads

    friend struct Registry;
    NodePool* nextPool_ = nullptr;
    bool inUse_ = false;
};

// Every pool ever made, reachable from here for as long as the process runs
// (so leak checkers see the chunks as held), each used by one thread at a time.
struct Registry {
    std::mutex lock;
    NodePool* first = nullptr;

    NodePool* Adopt() {
        std::lock_guard<std::mutex> hold(lock);
        for (NodePool* pool = first; pool; pool = pool->nextPool_) {
            if (!pool->inUse_) {
                pool->inUse_ = true;
                return pool;
            }
        }
        auto* pool = new NodePool;
        pool->inUse_ = true;
        pool->nextPool_ = first;
        first = pool;
        return pool;
    }
    void Leave(NodePool* pool) noexcept {
        std::lock_guard<std::mutex> hold(lock);
        pool->inUse_ = false;
    }
};
constinit Registry g_registry;

constinit thread_local NodePool* t_pool = nullptr;
constinit thread_local bool t_ended = false;  // this thread's pool is given up
struct ThreadEnd {
    ~ThreadEnd() {
        t_ended = true;
        if (t_pool) g_registry.Leave(std::exchange(t_pool, nullptr));
    }
};
thread_local ThreadEnd t_end;

NodePool& NodePool::Mine() {
    if (!t_pool) [[unlikely]] {
        t_pool = g_registry.Adopt();
        // A node made while the thread's destructors run keeps its pool for good.
        if (!t_ended) (void)&t_end;
    }
    return *t_pool;
}

void NodePool::Point(std::size_t word) noexcept {
    if (word_ != kNone && *bits_ == 0) free_.Unmark(word_);
    word_ = word;
    bits_ = &free_.Word(word);
    base_ = reinterpret_cast<char*>(chunks_[word / kWords]) + kFirst + (word % kWords) * 64 * kBlock;
}

void* NodePool::TakeSlow() {
    if (word_ != kNone && *bits_ == 0) {
        free_.Unmark(word_);
        word_ = kNone;
        bits_ = &none_;
    }
    for (;;) {
        if (const std::size_t word = free_.First(); word != kNone) {
            Point(word);
            return Take();
        }
        if (!TakeRemote()) Grow();
    }
}

void NodePool::Release(void* block) noexcept {
    Header* chunk = ChunkOf(block);
    const auto offset = static_cast<std::size_t>(static_cast<char*>(block) - reinterpret_cast<char*>(chunk));
    const std::size_t i = (offset - kFirst) / kBlock;
    const std::size_t word = chunk->index * kWords + i / 64;
    MATHCOMP_POISON(block, kBlock);
    std::uint64_t& bits = free_.Word(word);
    if (!bits) free_.Mark(word);
    bits |= std::uint64_t{1} << (i % 64);
    if (word < word_) Point(word);  // (kNone is above every word)
}

void NodePool::Give(void* block) noexcept {
    NodePool* owner = ChunkOf(block)->owner;
    if (owner == t_pool) {
        owner->Release(block);
        return;
    }
    auto* remote = static_cast<Remote*>(block);
    remote->next = owner->remote_.load(std::memory_order_relaxed);
    while (!owner->remote_.compare_exchange_weak(remote->next, remote, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
    }
}

bool NodePool::TakeRemote() noexcept {
    Remote* remote = remote_.exchange(nullptr, std::memory_order_acquire);
    if (!remote) return false;
    while (remote) {
        Remote* next = remote->next;
        Release(remote);
        remote = next;
    }
    return true;
}

void NodePool::Grow() {
    // Everything that may fail comes before the first change.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.size() * 2 + 1);
    free_.Grow((chunks_.size() + 1) * kWords);
    auto* chunk = static_cast<Header*>(::operator new (kChunkBytes, std::align_val_t{kChunkBytes}));
    chunk->owner = this;
    chunk->index = chunks_.size();
    chunks_.push_back(chunk);
    MATHCOMP_POISON(reinterpret_cast<char*>(chunk) + kFirst, kChunkBytes - kFirst);
    for (std::size_t w = 0; w < kWords; ++w) {
        const std::size_t from = w * 64;
        const std::size_t word = chunk->index * kWords + w;
        free_.Word(word) = kBlocks - from >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (kBlocks - from)) - 1;
        free_.Mark(word);
    }
}

}  // namespace

void* TakeNodeBlock() { return NodePool::Mine().Take(); }
void GiveNodeBlock(void* block) noexcept { NodePool::Give(block); }

#endif

}  // namespace mathcomp::detail
