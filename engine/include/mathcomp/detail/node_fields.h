#pragma once
// Not API: may change. The types behind TExpressionNode::Text and
// TExpressionNode::NodeType; use them as the string and the TTokenType they
// stand for.
//
// A node's kind and text decide what a kept order of evaluation steps does
// with it, so every write to them moves the generation of the node's tree on
// (as the operations of its Children list do), and the next evaluation lists
// the edited tree afresh. They read as a const std::string and a TTokenType;
// a write is an assignment, or one of the few writing operations below. The
// ...Unseen forms leave the generation, for the builder, which moves it on
// once when a build ends.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace mathcomp {
class TExpressionNode;

enum TTokenType : std::uint8_t;  // expression_tree.h
}  // namespace mathcomp

namespace mathcomp::detail {

class TNodeText {
public:
    using size_type = std::string::size_type;
    using const_iterator = std::string::const_iterator;
    static constexpr size_type npos = std::string::npos;

    TNodeText() noexcept = default;
    TNodeText(const TNodeText&) = delete;

    // Reading: the text as a string.
    const std::string& str() const noexcept { return text_; }
    operator const std::string&() const noexcept { return text_; }
    operator std::string_view() const noexcept { return text_; }
    size_type size() const noexcept { return text_.size(); }
    size_type length() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    const char* data() const noexcept { return text_.data(); }
    const char* c_str() const noexcept { return text_.c_str(); }
    const_iterator begin() const noexcept { return text_.begin(); }
    const_iterator end() const noexcept { return text_.end(); }
    char operator[](size_type i) const noexcept { return text_[i]; }
    char front() const noexcept { return text_.front(); }
    char back() const noexcept { return text_.back(); }
    size_type find(std::string_view s, size_type from = 0) const noexcept { return text_.find(s, from); }
    size_type find(char c, size_type from = 0) const noexcept { return text_.find(c, from); }
    std::string substr(size_type from = 0, size_type count = npos) const { return text_.substr(from, count); }
    bool starts_with(std::string_view s) const noexcept { return text_.starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return text_.ends_with(s); }

    // Writing: each moves the tree's generation on.
    TNodeText& operator=(const TNodeText& other) { return *this = other.str(); }
    TNodeText& operator=(std::string_view s) {
        text_.assign(s);
        Changed();
        return *this;
    }
    TNodeText& operator=(const std::string& s) { return *this = std::string_view(s); }
    TNodeText& operator=(const char* s) { return *this = std::string_view(s); }
    TNodeText& operator=(std::string&& s) noexcept {
        text_ = std::move(s);
        Changed();
        return *this;
    }
    TNodeText& operator+=(std::string_view s) {
        text_ += s;
        Changed();
        return *this;
    }
    TNodeText& operator+=(char c) {
        text_ += c;
        Changed();
        return *this;
    }
    void clear() noexcept {
        text_.clear();
        Changed();
    }
    void swap(std::string& other) noexcept {
        text_.swap(other);
        Changed();
    }

    void AssignUnseen(std::string_view s) { text_.assign(s); }
    void SwapUnseen(TNodeText& other) noexcept { text_.swap(other.text_); }

    friend bool operator==(const TNodeText& a, std::string_view b) noexcept { return std::string_view(a.text_) == b; }
    friend std::strong_ordering operator<=>(const TNodeText& a, std::string_view b) noexcept {
        return std::string_view(a.text_) <=> b;
    }
    friend std::string operator+(const TNodeText& a, std::string_view b) { return a.text_ + std::string(b); }
    friend std::string operator+(std::string_view a, const TNodeText& b) { return std::string(a) + b.text_; }
    friend std::string operator+(const char* a, const TNodeText& b) { return a + b.text_; }
    friend std::string operator+(const std::string& a, const TNodeText& b) { return a + b.text_; }
    friend std::ostream& operator<<(std::ostream& out, const TNodeText& t) { return out << t.text_; }

private:
    inline void Changed() noexcept;  // defined in expression_tree.h, where the node is complete
    std::string text_;
};

class TNodeKind {
public:
    constexpr TNodeKind() noexcept = default;
    TNodeKind(const TNodeKind&) = delete;

    constexpr operator TTokenType() const noexcept { return kind_; }

    TNodeKind& operator=(const TNodeKind& other) noexcept { return *this = TTokenType(other); }
    TNodeKind& operator=(TTokenType kind) noexcept {
        kind_ = kind;
        Changed();
        return *this;
    }

    void AssignUnseen(TTokenType kind) noexcept { kind_ = kind; }

private:
    inline void Changed() noexcept;  // defined in expression_tree.h
    TTokenType kind_{};  // ttUnknown
};

}  // namespace mathcomp::detail
