#include "mathcomp/expression_tree.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "evaluation_order.h"

namespace mathcomp {
namespace {
// The destructor's stack, kept between calls: growing a fresh one while a
// tree's nodes are being freed makes the allocator merge all those small
// blocks just before the next build asks for them again.
thread_local std::vector<TExpressionNode*> t_sparePending;
}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define MATHCOMP_NODE_POOL 0  // each node its own allocation, so misuse is caught
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MATHCOMP_NODE_POOL 0
#endif
#endif
#ifndef MATHCOMP_NODE_POOL
#define MATHCOMP_NODE_POOL 1
#endif

#if MATHCOMP_NODE_POOL
// Node blocks in aligned chunks, one pool per thread. A chunk marks its free
// blocks in a bitmap, and the pool hands out the free block of lowest address
// in its first chunk with one: a tree built after another was released lies
// in memory in the order of its building again, as in fresh memory, and a
// walk over it streams. (A free list would hand blocks back in the order of
// the last release, and large trees would scatter.)
class NodePool {
public:
    // The lowest free block: from the word the pool points at when it has
    // one, else found by the scan.
    void* Take() {
        if (std::uint64_t bits = *bits_) [[likely]] {
            *bits_ = bits & (bits - 1);
            return base_ + static_cast<std::size_t>(__builtin_ctzll(bits)) * kBlock;
        }
        return TakeSlow();
    }
    // Any thread may release a block; one of another thread's pool goes to
    // that pool's list of remote releases, which it takes in when it runs out.
    static void Give(void* block) noexcept;
    static NodePool& Mine();

private:
    static constexpr std::size_t kChunkBytes = 128 * 1024;
    static constexpr std::size_t kBlock = sizeof(TExpressionNode);
    struct Remote {
        Remote* next;
    };
    static constexpr std::size_t kWordsMax = kChunkBytes / kBlock / 64 + 1;
    struct Header {
        NodePool* owner;
        std::size_t index;  // in owner->chunks_
        std::uint64_t freeBits[kWordsMax];
    };
    static constexpr std::size_t kFirst =
        (sizeof(Header) + alignof(TExpressionNode) - 1) / alignof(TExpressionNode) * alignof(TExpressionNode);
    static constexpr std::size_t kBlocks = (kChunkBytes - kFirst) / kBlock;
    static constexpr std::size_t kWords = (kBlocks + 63) / 64;
    static_assert(kWords <= kWordsMax);

    static Header* ChunkOf(void* block) noexcept {
        return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
    }
    void Release(Header* chunk, void* block) noexcept;
    void* TakeSlow();
    void Point(Header* chunk, std::size_t word) noexcept {
        chunk_ = chunk->index;
        word_ = word;
        bits_ = &chunk->freeBits[word];
        base_ = reinterpret_cast<char*>(chunk) + kFirst + word * 64 * kBlock;
    }
    bool TakeRemote() noexcept;
    void Grow();

    std::vector<Header*> chunks_;  // never given back: remote blocks may still come
    std::size_t chunk_ = 0;        // no free block before chunk_, word_
    std::size_t word_ = 0;
    // The free bits of chunk_, word_ and the first block they stand for; an
    // empty word before the first chunk.
    std::uint64_t none_ = 0;
    std::uint64_t* bits_ = &none_;
    char* base_ = nullptr;
    std::atomic<Remote*> remote_{nullptr};
};

// Never destroyed: nodes may be released after this thread's destructors ran.
constinit thread_local NodePool* t_pool = nullptr;

NodePool& NodePool::Mine() {
    if (!t_pool) [[unlikely]]
        t_pool = new NodePool;
    return *t_pool;
}

void* NodePool::TakeSlow() {
    for (;;) {
        for (; chunk_ < chunks_.size(); ++chunk_, word_ = 0) {
            Header* chunk = chunks_[chunk_];
            for (; word_ < kWords; ++word_) {
                if (chunk->freeBits[word_]) {
                    Point(chunk, word_);
                    return Take();
                }
            }
        }
        if (!TakeRemote()) Grow();
    }
}

void NodePool::Release(Header* chunk, void* block) noexcept {
    const std::size_t i =
        static_cast<std::size_t>(static_cast<char*>(block) - reinterpret_cast<char*>(chunk) - static_cast<std::ptrdiff_t>(kFirst)) / kBlock;
    const std::size_t word = i / 64;
    chunk->freeBits[word] |= std::uint64_t{1} << (i % 64);
    if (chunk->index < chunk_ || (chunk->index == chunk_ && word < word_)) Point(chunk, word);
}

void NodePool::Give(void* block) noexcept {
    Header* chunk = ChunkOf(block);
    NodePool* owner = chunk->owner;
    if (owner == &Mine()) {
        owner->Release(chunk, block);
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
        Release(ChunkOf(remote), remote);
        remote = next;
    }
    return true;
}

void NodePool::Grow() {
    chunks_.reserve(chunks_.size() + 1);
    auto* chunk = static_cast<Header*>(::operator new (kChunkBytes, std::align_val_t{kChunkBytes}));
    chunk->owner = this;
    chunk->index = chunks_.size();
    for (std::size_t w = 0; w < kWordsMax; ++w) {
        const std::size_t from = w * 64;
        chunk->freeBits[w] = from >= kBlocks        ? 0
                             : kBlocks - from >= 64 ? ~std::uint64_t{0}
                                                    : (std::uint64_t{1} << (kBlocks - from)) - 1;
    }
    chunks_.push_back(chunk);
}
#endif

}  // namespace

void* TExpressionNode::operator new(std::size_t size) {
#if MATHCOMP_NODE_POOL
    if (size == sizeof(TExpressionNode)) return NodePool::Mine().Take();
#endif
    return ::operator new(size);
}

void TExpressionNode::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
#if MATHCOMP_NODE_POOL
    if (size == sizeof(TExpressionNode)) return NodePool::Give(block);
#else
    (void)size;
#endif
    ::operator delete(block);
}

TExpressionNode::~TExpressionNode() {
    // Release the subtree with an explicit stack instead of one call per level:
    // each node's children are taken out before it is deleted, so no destructor
    // below this one ever has children left to release. Leaves, about half of
    // any tree, are deleted at once instead of passing through the stack.
    if (Children.empty()) return;
    std::vector<TExpressionNode*> pending = std::move(t_sparePending);
    pending.clear();
    auto take = [&pending](detail::TNodeList& children) {
        for (TExpressionNode* child : children) {
            if (child->Children.empty())
                delete child;
            else
                pending.push_back(child);
        }
        children.clear();
    };
    take(Children);
    while (!pending.empty()) {
        TExpressionNode* node = pending.back();
        pending.pop_back();
        take(node->Children);
        delete node;
    }
    if (pending.capacity() <= 65536) t_sparePending = std::move(pending);
}

TExpressionNode* TExpressionNode::AddChild() {
    auto* child = new TExpressionNode(this, Tree);
    try {
        Children.push_back(child);
    } catch (...) {
        delete child;
        throw;
    }
    return child;
}

int TExpressionNode::RemoveChild(const TExpressionNode* child) {
    // A node stands in a list at most once, so the search may go from the end,
    // where the builder's removals happen.
    for (std::size_t i = Children.size(); i-- > 0;) {
        if (Children[i] == child) {
            Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

TExpressionTree::TExpressionTree() = default;

TExpressionTree::~TExpressionTree() {
    evaluationOrder_.reset();
    delete Root;
}

void TExpressionTree::InvalidateEvaluationCache() noexcept {
    evaluationOrder_.reset();
    builtRoot_ = nullptr;
}

}  // namespace mathcomp
