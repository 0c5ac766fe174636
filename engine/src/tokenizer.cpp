#include <array>
#include <cstdint>

#include "mathcomp/expression_tree.h"

namespace mathcomp {
namespace {

// Every character is a sign (a token of its own), a blank (a separator) or
// part of a word.
enum CharClass : std::uint8_t { kWord, kSign, kBlank };

constexpr std::array<std::uint8_t, 256> kClassOf = [] {
    std::array<std::uint8_t, 256> classes{};
    classes[static_cast<unsigned char>(' ')] = kBlank;
    for (const char c : {'(', ')', '*', '+', '-', '/', '=', '^'}) classes[static_cast<unsigned char>(c)] = kSign;
    return classes;
}();

CharClass ClassOf(char c) { return static_cast<CharClass>(kClassOf[static_cast<unsigned char>(c)]); }

}  // namespace

void TExpressionTree::Tokenize() {
    const char* const text = Expression.data();
    const std::size_t n = Expression.size();
    // Count first, so the list is allocated once and exactly; the tokens'
    // characters are then the text's without its blanks.
    std::size_t count = 0, blanks = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < n; ++i) {
        const CharClass c = ClassOf(text[i]);
        count += (c == kWord && !inWord) + (c == kSign);
        blanks += c == kBlank;
        inWord = c == kWord;
    }
    auto [chars, ends] = Tokens.Overwrite(count, n - blanks);
    // Without branches on the characters, which follow no pattern: every
    // character and end is stored, and kept only by moving past it.
    std::uint32_t length = 0;  // characters kept
    std::size_t token = 0;     // ends kept
    inWord = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char ch = text[i];
        const CharClass c = ClassOf(text[i]);
        ends[token] = length;  // a blank or a sign ends the word under way
        token += c != kWord && inWord;
        inWord = c == kWord;
        chars[length] = ch;
        length += c != kBlank;
        ends[token] = length;  // a sign is a token of its own
        token += c == kSign;
    }
    ends[token] = length;
    Tokens.Trim();
}

// The scan looks at windows (m-1, m, m+1) from left to right and deletes a "("
// and ")" around one token; after a deletion it starts again at m = 2. A
// deletion around middle p changes only windows with middle >= p-2, and every
// window before those was already seen without a match in this pass, so the
// restart may go on at max(2, p-2) instead. With the list kept as a stack of
// the entries up to the window's end, each entry is pushed once and popped at
// most once: linear time, same result.
namespace {

// The entries of either kind of list, taken out for the output list.
std::string&& Take(std::vector<std::string>& list, std::size_t i) { return std::move(list[i]); }
std::string_view Take(const TTokenList& list, std::size_t i) { return list[i]; }
void KeepFirst(std::vector<std::string>& list, std::size_t count) { list.resize(count); }
void KeepFirst(TTokenList& list, std::size_t count) { list.truncate(count); }
void Reserve(std::vector<std::string>& list, const std::vector<std::string>& like) { list.reserve(like.size()); }
void Reserve(TTokenList& list, const TTokenList& like) { list.reserve(like.size(), like.size() ? like.back().data() + like.back().size() - like.front().data() : 0); }
bool IsSign(std::string_view token, char sign) { return token.size() == 1 && token[0] == sign; }

template <class List>
void RemoveRedundantParenthesesIn(List& tokens) {
    const std::size_t n = tokens.size();
    if (n < 3) return;
    bool anyOpen = false;
    for (std::size_t i = 0; i < n && !anyOpen; ++i) anyOpen = IsSign(tokens[i], '(');
    if (!anyOpen) return;
    List out;
    Reserve(out, tokens);
    std::size_t next = 0;  // first entry of tokens not yet moved to out
    std::size_t m = 1;
    // The list as it now stands is out followed by tokens[next..n).
    auto length = [&] { return out.size() + (n - next); };
    while (m + 2 <= length()) {
        while (out.size() < m + 2) out.push_back(Take(tokens, next++));
        if (IsSign(out[m - 1], '(') && IsSign(out[m + 1], ')')) {
            std::string middle(std::move(Take(out, m)));
            KeepFirst(out, m - 1);
            out.push_back(std::move(middle));
            m = m >= 4 ? m - 2 : 2;
        } else {
            ++m;
        }
    }
    while (next < n) out.push_back(Take(tokens, next++));
    tokens = std::move(out);
}

}  // namespace

void RemoveRedundantParentheses(std::vector<std::string>& tokens) { RemoveRedundantParenthesesIn(tokens); }
void RemoveRedundantParentheses(TTokenList& tokens) { RemoveRedundantParenthesesIn(tokens); }

void TExpressionTree::RemoveRedundantParentheses() { mathcomp::RemoveRedundantParentheses(Tokens); }

}  // namespace mathcomp
