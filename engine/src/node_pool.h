#pragma once
// Internal: where expression nodes live. TExpressionNode's class-specific
// operator new and delete hand every node-sized block to TakeNodeBlock and
// GiveNodeBlock; their common paths are inline, so building and releasing a
// tree costs no call per node. node_pool.cpp tells the two implementations.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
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

inline constexpr std::size_t kNodeBlock = sizeof(TExpressionNode);

#ifdef MATHCOMP_PLAIN_NODES

// The plain reference (node_pool.cpp).
void* TakeNodeBlock();
void GiveNodeBlock(void* block) noexcept;

#else

inline constexpr std::size_t kNone = ~std::size_t{0};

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
    // A block for a node; std::bad_alloc when there is no memory for one.
    static void* TakeBlock() {
        NodePool* pool = current_;
        if (!pool) [[unlikely]]
            pool = &Mine();
        if (const std::uint64_t bits = *pool->bits_) [[likely]] {
            *pool->bits_ = bits & (bits - 1);
            void* block = pool->base_ + static_cast<std::size_t>(__builtin_ctzll(bits)) * kNodeBlock;
            MATHCOMP_UNPOISON(block, kNodeBlock);
            return block;
        }
        return pool->TakeSlow();
    }
    // Any thread may give back any block: one of another thread's pool goes
    // to that pool's list of remote releases, which it takes in when it runs out.
    static void GiveBlock(void* block) noexcept {
        NodePool* owner = ChunkOf(block)->owner;
        if (owner == current_) [[likely]]
            owner->Release(block);
        else
            owner->GiveRemote(block);
    }

private:
    static constexpr std::size_t kChunkBytes = 128 * 1024;
    struct Header {
        NodePool* owner;
        std::size_t index;  // in owner->chunks_
    };
    // The first block starts a cache line. Blocks of 96 bytes then start at 0
    // or 32 within a line, and a node's Value and Valid, which every
    // evaluation writes, lie in one line; right after the 16 bytes of the
    // header they would straddle two lines in every other block.
    static constexpr std::size_t kFirst = 64;
    static constexpr std::size_t kBlocks = (kChunkBytes - kFirst) / kNodeBlock;
    static constexpr std::size_t kWords = (kBlocks + 63) / 64;  // level-0 words per chunk
    static_assert(kFirst % alignof(TExpressionNode) == 0 && kNodeBlock % alignof(TExpressionNode) == 0);
    static_assert(sizeof(Header) <= kFirst && kFirst % 64 == 0 && kNodeBlock % 32 == 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(TExpressionNode, Value) % 32 == 0 &&
                      offsetof(TExpressionNode, Valid) - offsetof(TExpressionNode, Value) < 32,
                  "Value and Valid of a block starting at 0 or 32 within a line lie in that line");
#pragma GCC diagnostic pop
    struct Remote {
        Remote* next;
    };

    static Header* ChunkOf(void* block) noexcept {
        return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
    }
    // The pool of this thread, taken on first use (a pool whose thread ended
    // is taken over before a new one is made).
    static NodePool& Mine();
    void* TakeSlow();
    void Release(void* block) noexcept {
        Header* chunk = ChunkOf(block);
        const auto offset = static_cast<std::size_t>(static_cast<char*>(block) - reinterpret_cast<char*>(chunk));
        const std::size_t i = (offset - kFirst) / kNodeBlock;
        const std::size_t word = chunk->index * kWords + i / 64;
        MATHCOMP_POISON(block, kNodeBlock);
        std::uint64_t& bits = free_.Word(word);
        if (!bits) free_.Mark(word);
        bits |= std::uint64_t{1} << (i % 64);
        if (word < word_) [[unlikely]]
            Point(word);  // (kNone is above every word)
    }
    void GiveRemote(void* block) noexcept;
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
    friend struct ThreadEnd;
    NodePool* nextPool_ = nullptr;
    bool inUse_ = false;
    static inline constinit thread_local NodePool* current_ = nullptr;
};

inline void* TakeNodeBlock() { return NodePool::TakeBlock(); }
inline void GiveNodeBlock(void* block) noexcept { NodePool::GiveBlock(block); }

#endif

}  // namespace mathcomp::detail
