#pragma once
// Not API: may change. The container behind TExpressionTree::Tokens; read it
// as an ordered list of string views.
//
// The ordered list of a tree's tokens: their characters one after another in
// one buffer, and where each ends. A token costs its characters and four
// bytes, which counts when a text has millions of them. Entries read as
// string views; duplicates are allowed and the order is the text's.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mathcomp::detail {

// The tokenizer's writer (engine/src/token_scan.h).
struct TokenListWriter;

class TTokenList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return (*list_)[i_]; }
        std::string_view operator[](difference_type k) const { return (*list_)[i_ + static_cast<std::size_t>(k)]; }
        const_iterator& operator++() { return ++i_, *this; }
        const_iterator operator++(int) {
            const_iterator t = *this;
            ++i_;
            return t;
        }
        const_iterator& operator--() { return --i_, *this; }
        const_iterator operator--(int) {
            const_iterator t = *this;
            --i_;
            return t;
        }
        const_iterator& operator+=(difference_type k) { return i_ += static_cast<std::size_t>(k), *this; }
        const_iterator& operator-=(difference_type k) { return i_ -= static_cast<std::size_t>(k), *this; }
        friend const_iterator operator+(const_iterator it, difference_type k) { return it += k; }
        friend const_iterator operator+(difference_type k, const_iterator it) { return it += k; }
        friend const_iterator operator-(const_iterator it, difference_type k) { return it -= k; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

    private:
        friend class TTokenList;
        const_iterator(const TTokenList* list, std::size_t i) : list_(list), i_(i) {}
        const TTokenList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    TTokenList() noexcept = default;
    TTokenList(const TTokenList& other) : TTokenList() {
        if (other.count_ == 0) return;
        ::operator delete(Reallocate(other.count_, other.length_, false));  // (none before)
        std::memcpy(Ends(), other.Ends(), other.count_ * sizeof(std::uint32_t));
        std::memcpy(Chars(), other.Chars(), other.length_);
        count_ = other.count_;
        length_ = other.length_;
    }
    TTokenList(TTokenList&& other) noexcept { swap(other); }
    TTokenList& operator=(const TTokenList& other) {
        if (this != &other) {
            TTokenList copy(other);
            swap(copy);
        }
        return *this;
    }
    TTokenList& operator=(TTokenList&& other) noexcept {
        TTokenList taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~TTokenList() { ::operator delete(block_); }

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // The characters of all entries together.
    std::size_t characters() const noexcept { return length_; }
    std::string_view joined() const noexcept { return {Chars(), length_}; }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::uint32_t* ends = Ends();
        const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(Chars() + start, ends[i] - start);
    }
    std::string_view front() const noexcept { return (*this)[0]; }
    std::string_view back() const noexcept { return (*this)[size() - 1]; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    void clear() noexcept { count_ = length_ = 0; }
    void reserve(std::size_t tokens, std::size_t characters) {
        if (tokens > endsRoom_ || characters > charsRoom_)
            ::operator delete(Reallocate(std::max(tokens, endsRoom_), std::max(characters, charsRoom_), true));
    }
    // Texts of 4 GiB of token characters and more are refused.
    void push_back(std::string_view token) {
        if (token.size() > UINT32_MAX - length_) throw std::length_error("token list beyond 4 GiB");
        void* old = nullptr;  // released after the copy: token may lie in it
        if (count_ == endsRoom_ || token.size() > charsRoom_ - length_)
            old = Reallocate(std::max(count_ + 1, std::max<std::size_t>(8, 2 * endsRoom_)),
                             std::max(length_ + token.size(), std::max<std::size_t>(32, 2 * charsRoom_)), true);
        if (!token.empty()) std::memcpy(Chars() + length_, token.data(), token.size());
        ::operator delete(old);
        length_ += token.size();
        Ends()[count_++] = static_cast<std::uint32_t>(length_);
    }
    // Keeps the first count entries.
    void truncate(std::size_t count) noexcept {
        if (count >= size()) return;
        count_ = count;
        length_ = count == 0 ? 0 : Ends()[count - 1];
    }
    void swap(TTokenList& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(count_, other.count_);
        std::swap(length_, other.length_);
        std::swap(endsRoom_, other.endsRoom_);
        std::swap(charsRoom_, other.charsRoom_);
    }

    operator std::vector<std::string>() const { return {begin(), end()}; }

    friend bool operator==(const TTokenList& a, const TTokenList& b) noexcept {
        if (a.count_ != b.count_ || a.length_ != b.length_) return false;
        if (a.count_ == 0) return true;
        return std::memcmp(a.Ends(), b.Ends(), a.count_ * sizeof(std::uint32_t)) == 0 &&
               std::memcmp(a.Chars(), b.Chars(), a.length_) == 0;
    }
    friend bool operator==(const TTokenList& a, const std::vector<std::string>& b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    friend std::ostream& operator<<(std::ostream& out, const TTokenList& list) {
        out << '{';
        for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", \"" : "\"") << list[i] << '"';
        return out << '}';
    }

private:
    friend struct TokenListWriter;
    // Makes the list count tokens of characters characters in all, to be
    // written by the caller: their characters one after another into the
    // first buffer, the end of each (counted from the start) into the second.
    // The character buffer has kOverwriteSpare bytes more, for writers that
    // store whole blocks; Trim drops them again.
    static constexpr std::size_t kOverwriteSpare = 16;
    std::pair<char*, std::uint32_t*> Overwrite(std::size_t count, std::size_t characters) {
        if (characters >= UINT32_MAX - kOverwriteSpare) throw std::length_error("token list beyond 4 GiB");
        if (count > endsRoom_ || characters + kOverwriteSpare > charsRoom_)
            ::operator delete(Reallocate(count, characters + kOverwriteSpare, false));
        count_ = count;
        length_ = characters + kOverwriteSpare;
        return {Chars(), Ends()};
    }
    void Trim() noexcept { length_ -= kOverwriteSpare; }

    // One allocation holds both arrays, the ends first: a fresh tree's
    // tokens then cost one allocation, not two. Strong guarantee: on
    // bad_alloc the list is as it was. keep: the entries move along. Returns
    // the former block, for the caller to release.
    [[nodiscard]] void* Reallocate(std::size_t ends, std::size_t chars, bool keep) {
        if (ends > (SIZE_MAX - chars) / sizeof(std::uint32_t)) throw std::bad_alloc();
        void* block = ::operator new(ends * sizeof(std::uint32_t) + chars);
        auto* newEnds = static_cast<std::uint32_t*>(block);
        if (keep && count_ != 0) std::memcpy(newEnds, Ends(), count_ * sizeof(std::uint32_t));
        if (keep && length_ != 0) std::memcpy(reinterpret_cast<char*>(newEnds + ends), Chars(), length_);
        void* const old = block_;
        block_ = block;
        endsRoom_ = ends;
        charsRoom_ = chars;
        if (!keep) count_ = length_ = 0;
        return old;
    }
    std::uint32_t* Ends() const noexcept { return static_cast<std::uint32_t*>(block_); }
    char* Chars() const noexcept { return reinterpret_cast<char*>(Ends() + endsRoom_); }

    void* block_ = nullptr;  // endsRoom_ token ends, then charsRoom_ characters
    std::size_t count_ = 0;   // tokens
    std::size_t length_ = 0;  // characters
    std::size_t endsRoom_ = 0, charsRoom_ = 0;
};

}  // namespace mathcomp::detail
