// Node blocks. Two implementations behind node_pool.h, chosen at build time:
//
// - The pool (default): node blocks in aligned chunks of 128 KiB, one pool per
//   thread. It hands out the free block of lowest address, so a tree built
//   after another was released lies in memory in the order of its building, as
//   in fresh memory, and a walk over it streams. A summary bitmap over the
//   words of free bits (64 words per summary bit, as many levels as the pool
//   needs) finds that block in a few steps whatever the pattern of releases:
//   no allocation pattern costs more than constant time per block.
//   A parse makes a node a token, so the allocator is a large part of it; a
//   free list (last released first) would scatter a rebuilt tree over memory,
//   and every later walk over it would pay for that.
// - The plain reference (MATHCOMP_PLAIN_NODES): ::operator new and delete per
//   node, for differential tests and for comparing figures.
//
// Sanitizer and fuzz builds run the pool as the release does; with
// AddressSanitizer a free block is poisoned, so a node used after its release
// is reported until its block is handed out again.
#include "node_pool.h"

#ifdef MATHCOMP_PLAIN_NODES

namespace mathcomp::detail {
void* TakeNodeBlock() { return ::operator new(kNodeBlock); }
void GiveNodeBlock(void* block) noexcept { ::operator delete(block, kNodeBlock); }
}  // namespace mathcomp::detail

#else

#include <algorithm>
#include <mutex>
#include <utility>

#include "thread_exit.h"

namespace mathcomp::detail {

struct ThreadEnd {
    static void Leave(void*) noexcept;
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

namespace {
constinit Registry g_registry;
}  // namespace

// Gives the thread's pool up when the thread ends. Registered with every
// adoption, so a pool taken again by a thread-local destructor that runs
// after the first hand-back is handed back too.
void ThreadEnd::Leave(void*) noexcept {
    if (NodePool::current_) g_registry.Leave(std::exchange(NodePool::current_, nullptr));
}

NodePool& NodePool::Mine() {
    if (!current_) {
        NodePool* pool = g_registry.Adopt();
        // Once the engine's statics are gone the pool cannot be handed back:
        // the thread keeps it (still reachable from the registry).
        if (!AtThreadExit(&ThreadEnd::Leave, nullptr) && !ThreadExitsEnded()) {
            g_registry.Leave(pool);
            throw std::bad_alloc();
        }
        current_ = pool;
    }
    return *current_;
}

void NodePool::Point(std::size_t word) noexcept {
    if (word_ != kNone && *bits_ == 0) free_.Unmark(word_);
    word_ = word;
    bits_ = &free_.Word(word);
    base_ = reinterpret_cast<char*>(chunks_[word / kWords]) + kFirst + (word % kWords) * 64 * kNodeBlock;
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
            return TakeBlock();
        }
        if (!TakeRemote()) Grow();
    }
}

void NodePool::GiveRemote(void* block) noexcept {
    auto* remote = static_cast<Remote*>(block);
    remote->next = remote_.load(std::memory_order_relaxed);
    while (!remote_.compare_exchange_weak(remote->next, remote, std::memory_order_release, std::memory_order_relaxed)) {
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

}  // namespace mathcomp::detail

#endif
