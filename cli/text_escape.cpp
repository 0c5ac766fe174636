/*
 * Measures one UTF-8 sequence from its lead byte, and rewrites text byte by byte with escapes,
 * consulting that measure only for bytes from 0x80 up when marking is on.
 */
#include "text_escape.h"

namespace cli {

std::size_t Utf8SequenceLength(std::string_view s) noexcept {
    if (s.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // A lower second byte is an overlong form: E0 9F BF would give 0x7FF, which fits in two
        // bytes.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a truncated sequence returns 0 before byte(1) is read.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

std::string Escaped(std::string_view text, bool markNonUtf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 && markNonUtf8) {
            if (const std::size_t length = Utf8SequenceLength(text.substr(i))) {
                out.append(text.substr(i, length));
                // The loop's ++i steps over the sequence's last byte.
                i += length - 1;
                continue;
            }
        }
        if (c == '\\') {
            // Doubling keeps a literal \x0a in the text distinct from an escaped line break.
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && markNonUtf8)) {
            out += "\\x";
            // High digit first: 0x1B becomes \x1b.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace cli
