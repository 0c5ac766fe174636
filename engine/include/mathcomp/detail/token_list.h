#pragma once
// Not API: may change. The container behind TExpressionTree::Tokens; read it
// as an ordered list of string views.
//
// The ordered list of a tree's tokens: their characters one after another in
// one buffer, and where each ends. A token costs its characters and four
// bytes, which counts when a text has millions of them. Entries read as
// string views; duplicates are allowed and the order is the text's.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

    TTokenList() = default;

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    // The characters of all entries together.
    std::size_t characters() const noexcept { return chars_.size(); }
    std::string_view joined() const noexcept { return chars_; }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_.data() + start, ends_[i] - start);
    }
    std::string_view front() const noexcept { return (*this)[0]; }
    std::string_view back() const noexcept { return (*this)[size() - 1]; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    void clear() noexcept {
        chars_.clear();
        ends_.clear();
    }
    void reserve(std::size_t tokens, std::size_t characters) {
        ends_.reserve(tokens);
        chars_.reserve(characters);
    }
    // Texts of 4 GiB of token characters and more are refused.
    void push_back(std::string_view token) {
        if (token.size() > UINT32_MAX - chars_.size()) throw std::length_error("token list beyond 4 GiB");
        chars_.append(token);
        ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    }
    // Keeps the first count entries.
    void truncate(std::size_t count) noexcept {
        if (count >= size()) return;
        ends_.resize(count);
        chars_.resize(count == 0 ? 0 : ends_.back());
    }
    void swap(TTokenList& other) noexcept {
        chars_.swap(other.chars_);
        ends_.swap(other.ends_);
    }

    operator std::vector<std::string>() const { return {begin(), end()}; }

    friend bool operator==(const TTokenList& a, const TTokenList& b) noexcept {
        return a.ends_ == b.ends_ && a.chars_ == b.chars_;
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
        chars_.resize(characters + kOverwriteSpare);
        ends_.resize(count);
        return {chars_.data(), ends_.data()};
    }
    void Trim() noexcept { chars_.resize(chars_.size() - kOverwriteSpare); }

    std::string chars_;
    std::vector<std::uint32_t> ends_;  // end of each token in chars_
};

}  // namespace mathcomp::detail
