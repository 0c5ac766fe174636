#pragma once
// Not API: may change. The container behind TExpressionNode::Children; use it
// through the operations a node's Children offers.
//
// The ordered list of a node's children: a vector of node references that
// holds up to two of them in place, so an operator's operands and a group's
// sub-expression cost no allocation of their own. Offers what a node's
// Children list offers (count, entry at a position, append, delete at a
// position) in the shape of a std::vector, iterators being plain pointers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace mathcomp {
class TExpressionNode;
}

namespace mathcomp::detail {

class TNodeList {
public:
    using value_type = TExpressionNode*;
    using size_type = std::size_t;
    using iterator = TExpressionNode**;
    using const_iterator = TExpressionNode* const*;

    TNodeList() noexcept = default;
    TNodeList(const TNodeList&) = delete;
    TNodeList& operator=(const TNodeList&) = delete;
    TNodeList(TNodeList&& other) noexcept { steal(other); }
    TNodeList& operator=(TNodeList&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~TNodeList() { release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return capacity_; }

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
        if (n > capacity_) grow(n);
    }
    void push_back(TExpressionNode* node) {
        if (size_ == capacity_) grow(static_cast<size_type>(capacity_) * 2);
        data()[size_++] = node;
    }
    // Deletes the entry at position; the ones behind it move up by one.
    iterator erase(const_iterator position) noexcept {
        iterator first = data();
        const auto i = static_cast<size_type>(position - first);
        std::memmove(first + i, first + i + 1, (size_ - i - 1) * sizeof(TExpressionNode*));
        --size_;
        return first + i;
    }
    void clear() noexcept { size_ = 0; }
    // Entries held in place move with the list; nothing points into it.
    void swap(TNodeList& other) noexcept {
        TExpressionNode* held[kInPlace];
        std::memcpy(held, inline_, sizeof held);
        std::memcpy(inline_, other.inline_, sizeof held);
        std::memcpy(other.inline_, held, sizeof held);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    static constexpr std::uint32_t kInPlace = 2;
    bool onHeap() const noexcept { return capacity_ > kInPlace; }
    void grow(size_type n) {
        if (n > UINT32_MAX) throw std::bad_alloc();
        auto* bigger = static_cast<TExpressionNode**>(::operator new(n * sizeof(TExpressionNode*)));
        std::memcpy(bigger, data(), size_ * sizeof(TExpressionNode*));
        release();
        heap_ = bigger;
        capacity_ = static_cast<std::uint32_t>(n);
    }
    void release() noexcept {
        if (onHeap()) ::operator delete(heap_);
    }
    // Leaves other empty, in place.
    void steal(TNodeList& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.onHeap())
            heap_ = other.heap_;
        else
            std::memcpy(inline_, other.inline_, sizeof inline_);
        other.size_ = 0;
        other.capacity_ = kInPlace;
    }

    union {
        TExpressionNode* inline_[kInPlace] = {nullptr, nullptr};
        TExpressionNode** heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInPlace;
};

}  // namespace mathcomp::detail
