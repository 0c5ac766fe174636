#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mathcomp/expression_tree.h"

namespace mathcomp {
namespace {

// Every character is a sign (a token of its own), a blank (a separator) or
// part of a word.
enum CharClass : std::uint8_t { kWord, kSign, kBlank };

constexpr std::array<char, 8> kSigns = {'(', ')', '*', '+', '-', '/', '=', '^'};

constexpr std::array<std::uint8_t, 256> kClassOf = [] {
    std::array<std::uint8_t, 256> classes{};
    classes[static_cast<unsigned char>(' ')] = kBlank;
    for (const char c : kSigns) classes[static_cast<unsigned char>(c)] = kSign;
    return classes;
}();

CharClass ClassOf(char c) { return static_cast<CharClass>(kClassOf[static_cast<unsigned char>(c)]); }

#if defined(__SSE2__)
// Sixteen characters at a time: bit i of each mask stands for text[i].
struct Block {
    std::uint32_t blank, sign, word;
};

// Bytes of v equal to any sign, the signs as immediate operands.
template <std::size_t... I>
[[gnu::always_inline]] inline __m128i Signs(__m128i v, std::index_sequence<I...>) {
    __m128i sign = _mm_setzero_si128();
    ((sign = _mm_or_si128(sign, _mm_cmpeq_epi8(v, _mm_set1_epi8(kSigns[I])))), ...);
    return sign;
}

[[gnu::always_inline]] inline Block Classify(const char* text) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i sign = Signs(v, std::make_index_sequence<kSigns.size()>{});
    const auto blank = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const auto signs = static_cast<std::uint32_t>(_mm_movemask_epi8(sign));
    return {blank, signs, ~(blank | signs) & 0xFFFFu};
}

int Ones(std::uint32_t x) {  // of a 16-bit mask, without relying on a popcount instruction
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}
#endif

}  // namespace

void TExpressionTree::Tokenize() {
    const char* const text = Expression.data();
    const std::size_t n = Expression.size();
    // Count first, so the list is allocated once and exactly; the tokens'
    // characters are then the text's without its blanks. A word starts at a
    // word character after a non-word one; a sign is a token of its own.
    std::size_t count = 0, blanks = 0, i = 0;
    bool inWord = false;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const Block b = Classify(text + i);
        count += static_cast<std::size_t>(Ones(b.word & ~((b.word << 1) | (inWord ? 1u : 0u))) + Ones(b.sign));
        blanks += static_cast<std::size_t>(Ones(b.blank));
        inWord = (b.word >> 15) & 1;
    }
#endif
    for (; i < n; ++i) {
        const CharClass c = ClassOf(text[i]);
        count += static_cast<std::size_t>((c == kWord && !inWord) + (c == kSign));
        blanks += c == kBlank;
        inWord = c == kWord;
    }
    auto [chars, ends] = Tokens.Overwrite(count, n - blanks);
    // Then the characters less the blanks, and after each sign and after the
    // last character of each word the number of characters so far.
    auto nextIsWord = [&](std::size_t k) { return k < n && ClassOf(text[k]) == kWord; };
    std::uint32_t length = 0;
    i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const Block b = Classify(text + i);
        const std::uint32_t kept = ~b.blank & 0xFFFFu;
        const std::uint32_t wordEnds = b.word & ~((b.word >> 1) | (nextIsWord(i + 16) ? 0x8000u : 0u));
        const std::uint32_t tokenEnds = b.sign | wordEnds;
        if (b.blank == 0) std::memcpy(chars + length, text + i, 16);
        for (std::uint32_t m = kept; m; m &= m - 1) {
            const int at = __builtin_ctz(m);
            if (b.blank != 0) chars[length] = text[i + static_cast<std::size_t>(at)];
            ++length;
            *ends = length;
            ends += (tokenEnds >> at) & 1;
        }
    }
#endif
    for (; i < n; ++i) {
        const CharClass c = ClassOf(text[i]);
        if (c == kBlank) continue;
        chars[length++] = text[i];
        if (c == kSign || !nextIsWord(i + 1)) *ends++ = length;
    }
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
void Reserve(TTokenList& list, const TTokenList& like) { list.reserve(like.size(), like.characters()); }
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
