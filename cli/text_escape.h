#pragma once
// Texts shown to people: human mode's lines and the excerpts of input lines
// in protocol errors.
#include <string>
#include <string_view>

namespace cli {

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t Utf8SequenceLength(std::string_view s) noexcept;

// '\' and the bytes below 0x20 and 0x7F are written \\ and \xHH, so a NUL or a
// line break inside a name is visible and can be typed back. With
// markNonUtf8, so is every byte that is not part of well-formed UTF-8: the
// result is then UTF-8 itself, and no byte of it can be taken for another.
std::string Escaped(std::string_view text, bool markNonUtf8 = false);

}  // namespace cli
