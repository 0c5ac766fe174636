#pragma once
// Internal: the tokenizer's scan, one character at a time. Every character is
// a sign (a token of its own, from the operator table), a blank (a separator)
// or part of a word. The scan counts first, so the list is allocated once and
// exactly, and then writes the tokens' characters (the text's without its
// blanks) and where each token ends. This is the reference of the wide scan
// (token_scan_wide.h), and the tail of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "mathcomp/detail/token_list.h"
#include "operators.h"

namespace mathcomp::detail {

enum CharClass : std::uint8_t { kWord, kSign, kBlank };

inline constexpr std::array<std::uint8_t, 256> kClassOf = [] {
    std::array<std::uint8_t, 256> classes{};
    classes[static_cast<unsigned char>(' ')] = kBlank;
    for (const char c : table::kSigns) classes[static_cast<unsigned char>(c)] = kSign;
    return classes;
}();

inline CharClass ClassOf(char c) { return static_cast<CharClass>(kClassOf[static_cast<unsigned char>(c)]); }

// Opens a token list for writing and closes it again.
struct TokenListWriter {
    // The list holds count tokens of characters characters in all; the
    // character buffer has kSpare bytes more for writers that store whole blocks.
    static constexpr std::size_t kSpare = TTokenList::kOverwriteSpare;
    static std::pair<char*, std::uint32_t*> Open(TTokenList& list, std::size_t count, std::size_t characters) {
        return list.Overwrite(count, characters);
    }
    static void Close(TTokenList& list) noexcept { list.Trim(); }
};

// What the counting pass has seen of text[0, i).
struct ScanCount {
    std::size_t count = 0;   // tokens
    std::size_t blanks = 0;  // blanks
    bool inWord = false;     // text[i-1] is a word character
};

// Counts from text[i] to the end. A word starts at a word character after a
// non-word one; a sign is a token of its own.
inline void CountPlain(std::string_view text, std::size_t i, ScanCount& seen) {
    for (; i < text.size(); ++i) {
        const CharClass c = ClassOf(text[i]);
        seen.count += static_cast<std::size_t>((c == kWord && !seen.inWord) + (c == kSign));
        seen.blanks += c == kBlank;
        seen.inWord = c == kWord;
    }
}

// Where the writing pass stands: the next free character and token end.
struct ScanWrite {
    char* chars;
    std::uint32_t* ends;
    std::uint32_t length = 0;  // characters written
};

inline bool IsWordAt(std::string_view text, std::size_t k) { return k < text.size() && ClassOf(text[k]) == kWord; }

// Writes from text[i] to the end: the characters less the blanks, and after
// each sign and after the last character of each word the number of
// characters so far.
inline void WritePlain(std::string_view text, std::size_t i, ScanWrite& out) {
    for (; i < text.size(); ++i) {
        const CharClass c = ClassOf(text[i]);
        if (c == kBlank) continue;
        out.chars[out.length++] = text[i];
        if (c == kSign || !IsWordAt(text, i + 1)) *out.ends++ = out.length;
    }
}

// Replaces the content of tokens with the tokens of text.
inline void ScanTokensPlain(std::string_view text, TTokenList& tokens) {
    ScanCount seen;
    CountPlain(text, 0, seen);
    auto [chars, ends] = TokenListWriter::Open(tokens, seen.count, text.size() - seen.blanks);
    ScanWrite out{chars, ends};
    WritePlain(text, 0, out);
    TokenListWriter::Close(tokens);
}

}  // namespace mathcomp::detail
