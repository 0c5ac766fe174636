#pragma once
// Internal: the tokenizer's scan sixteen characters at a time (SSE2), the
// same passes as the plain scan (token_scan.h), which does the tail and
// which it must match token for token.
// Long texts are mostly runs of names and digits, which it passes sixteen
// characters a test. -DMATHCOMP_REFERENCE_TOKEN_SCAN (the reference preset)
// takes the plain scan for every text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "token_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace mathcomp::detail {
namespace wide {

// Bit i of each mask stands for text[i].
struct Block {
    std::uint32_t blank, sign, word;
};

// Bytes of v equal to any sign, the signs as immediate operands.
template <std::size_t... I>
[[gnu::always_inline]] inline __m128i Signs(__m128i v, std::index_sequence<I...>) {
    __m128i sign = _mm_setzero_si128();
    ((sign = _mm_or_si128(sign, _mm_cmpeq_epi8(v, _mm_set1_epi8(table::kSigns[I])))), ...);
    return sign;
}

[[gnu::always_inline]] inline Block Classify(const char* text) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i sign = Signs(v, std::make_index_sequence<table::kSigns.size()>{});
    const auto blank = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const auto signs = static_cast<std::uint32_t>(_mm_movemask_epi8(sign));
    return {blank, signs, ~(blank | signs) & 0xFFFFu};
}

inline int Ones(std::uint32_t x) {  // of a 16-bit mask, without relying on a popcount instruction
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

}  // namespace wide

// Replaces the content of tokens with the tokens of text.
inline void ScanTokensWide(std::string_view text, TTokenList& tokens) {
    using wide::Block;
    using wide::Classify;
    using wide::Ones;
    const char* const data = text.data();
    const std::size_t n = text.size();
    ScanCount seen;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Block b = Classify(data + i);
        seen.count +=
            static_cast<std::size_t>(Ones(b.word & ~((b.word << 1) | (seen.inWord ? 1u : 0u))) + Ones(b.sign));
        seen.blanks += static_cast<std::size_t>(Ones(b.blank));
        seen.inWord = (b.word >> 15) & 1;
    }
    CountPlain(text, i, seen);
    auto [chars, ends] = TokenListWriter::Open(tokens, seen.count, n - seen.blanks);
    static_assert(TokenListWriter::kSpare >= 16, "a block of 16 characters is stored whole");
    ScanWrite out{chars, ends};
    i = 0;
    for (; i + 16 <= n; i += 16) {
        const Block b = Classify(data + i);
        const std::uint32_t kept = ~b.blank & 0xFFFFu;
        const std::uint32_t wordEnds = b.word & ~((b.word >> 1) | (IsWordAt(text, i + 16) ? 0x8000u : 0u));
        const std::uint32_t tokenEnds = b.sign | wordEnds;
        if (b.blank == 0) std::memcpy(out.chars + out.length, data + i, 16);
        for (std::uint32_t m = kept; m; m &= m - 1) {
            const int at = __builtin_ctz(m);
            if (b.blank != 0) out.chars[out.length] = data[i + static_cast<std::size_t>(at)];
            ++out.length;
            *out.ends = out.length;
            out.ends += (tokenEnds >> at) & 1;
        }
    }
    WritePlain(text, i, out);
    TokenListWriter::Close(tokens);
}

}  // namespace mathcomp::detail
#endif
