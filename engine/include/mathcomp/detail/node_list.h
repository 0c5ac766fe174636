#pragma once
// Not API: may change. The container behind TExpressionNode::Children; use it
// through the operations a node's Children offers.
//
// The ordered list of a node's children: a vector of node references that
// holds up to two of them in place, so an operator's operands and a group's
// sub-expression cost no allocation of their own. Offers what a node's
// Children list offers (count, entry at a position, append, delete at a
// position) in the shape of a std::vector, iterators being plain pointers.
//
// A node's Children list moves its tree's generation on with every change
// of its entries (append, delete, clear, swap, a move into it), so an order
// of evaluation steps kept for the tree is listed afresh; the ...Unseen forms
// leave it, for the engine's own code that moves it on itself. A list that
// is no node's Children moves nothing. Writing an entry in place (through
// operator[], front, back or an iterator) is no operation of the list: code
// that does so calls TExpressionTree::InvalidateEvaluationCache.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace mathcomp {
class TExpressionNode;
}

namespace mathcomp::detail {

// Tag: the list being made is a node's Children.
struct NodeListOfANode {};

class TNodeList {
public:
    using value_type = TExpressionNode*;
    using size_type = std::size_t;
    using iterator = TExpressionNode**;
    using const_iterator = TExpressionNode* const*;

    TNodeList() noexcept = default;
    // The Children list of a node: its changes move the generation on.
    explicit TNodeList(const NodeListOfANode&) noexcept : capacity_(kInPlace | kOfANode) {}
    TNodeList(const TNodeList&) = delete;
    TNodeList& operator=(const TNodeList&) = delete;
    TNodeList(TNodeList&& other) noexcept {
        steal(other);
        other.Changed();
    }
    TNodeList& operator=(TNodeList&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
            Changed();
            other.Changed();
        }
        return *this;
    }
    ~TNodeList() { release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return capacity_ & ~kOfANode; }

    iterator data() noexcept { return onHeap() ? heap_ : inline_; }
    const_iterator data() const noexcept { return onHeap() ? heap_ : inline_; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

    TExpressionNode*& operator[](size_type i) noexcept { return data()[i]; }
    TExpressionNode* operator[](size_type i) const noexcept { return data()[i]; }
    TExpressionNode*& front() noexcept { return data()[0]; }
    TExpressionNode* front() const noexcept { return data()[0]; }
    TExpressionNode*& back() noexcept { return data()[size_ - 1]; }
    TExpressionNode* back() const noexcept { return data()[size_ - 1]; }

    void reserve(size_type n) {
        if (n > capacity()) grow(n);
    }
    void push_back(TExpressionNode* node) {
        PushBackUnseen(node);
        Changed();
    }
    // Deletes the entry at position; the ones behind it move up by one.
    iterator erase(const_iterator position) noexcept {
        iterator next = EraseUnseen(position);
        Changed();
        return next;
    }
    void clear() noexcept {
        size_ = 0;
        Changed();
    }
    // Entries held in place move with the list; nothing points into it.
    void swap(TNodeList& other) noexcept {
        SwapUnseen(other);
        Changed();
        other.Changed();
    }

    void PushBackUnseen(TExpressionNode* node) {
        if (size_ == capacity()) grow(capacity() * 2);
        data()[size_++] = node;
    }
    iterator EraseUnseen(const_iterator position) noexcept {
        iterator first = data();
        const auto i = static_cast<size_type>(position - first);
        std::memmove(first + i, first + i + 1, (size_ - i - 1) * sizeof(TExpressionNode*));
        --size_;
        return first + i;
    }
    void ClearUnseen() noexcept { size_ = 0; }
    void SwapUnseen(TNodeList& other) noexcept {
        TExpressionNode* held[kInPlace];
        std::memcpy(held, inline_, sizeof held);
        std::memcpy(inline_, other.inline_, sizeof held);
        std::memcpy(other.inline_, held, sizeof held);
        std::swap(size_, other.size_);
        // Each list stays what it is (a node's Children or not).
        const std::uint32_t mine = capacity_ & kOfANode, theirs = other.capacity_ & kOfANode;
        std::swap(capacity_, other.capacity_);
        capacity_ = (capacity_ & ~kOfANode) | mine;
        other.capacity_ = (other.capacity_ & ~kOfANode) | theirs;
    }

private:
    static constexpr std::uint32_t kInPlace = 2;
    // In capacity_: this list is a node's Children.
    static constexpr std::uint32_t kOfANode = std::uint32_t{1} << 31;
    bool onHeap() const noexcept { return capacity() > kInPlace; }
    // Defined in expression_tree.h, where the node is complete.
    inline void Changed() noexcept;
    void grow(size_type n) {
        if (n >= kOfANode) throw std::bad_alloc();
        auto* bigger = static_cast<TExpressionNode**>(::operator new(n * sizeof(TExpressionNode*)));
        std::memcpy(bigger, data(), size_ * sizeof(TExpressionNode*));
        release();
        heap_ = bigger;
        capacity_ = static_cast<std::uint32_t>(n) | (capacity_ & kOfANode);
    }
    void release() noexcept {
        if (onHeap()) ::operator delete(heap_);
    }
    // Leaves other empty, in place; each list stays what it is.
    void steal(TNodeList& other) noexcept {
        size_ = other.size_;
        capacity_ = (other.capacity_ & ~kOfANode) | (capacity_ & kOfANode);
        if (other.onHeap())
            heap_ = other.heap_;
        else
            std::memcpy(inline_, other.inline_, sizeof inline_);
        other.size_ = 0;
        other.capacity_ = kInPlace | (other.capacity_ & kOfANode);
    }

    union {
        TExpressionNode* inline_[kInPlace] = {nullptr, nullptr};
        TExpressionNode** heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInPlace;
};

}  // namespace mathcomp::detail
