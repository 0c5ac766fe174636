#pragma once
// Internal: a constant's text that is only digits with at most one separator
// between them, and at most 7 digits (as 1.25, 33.25, 2, 1000), read in one
// pass. TryTextToNumber's reading is the reference: it takes such a text apart (blanks,
// sign, exponent, separator) and multiplies the digits in one by one in
// extended. Every intermediate of that loop is an integer below 10^7 < 2^24,
// exact under any precision control and rounding mode, and so is 10^k for
// k <= 7; so the integer read here, converted once, and the one division by
// 10^k that the reference also takes give the same extended value bit for bit.
// Any other text (blanks, signs, exponents, more digits, an unusual separator
// that the reference could read another way) is left to the reference.
// Most constants of a formula are short, and this reads one in a fraction of
// the instructions of the general reading.
#include <cstddef>
#include <string_view>

#include "mathcomp/number_text.h"

namespace mathcomp::detail {

// TryTextToNumber's conversion under the floating-point environment in
// place (the caller has set the engine's up): the reference of this path.
bool ReadNumberTextInPlace(std::string_view text, Extended& value) noexcept;

// True when text is such a short decimal; value is then TryTextToNumber's.
// False: not taken, the reference decides.
inline bool TryShortDecimal(std::string_view text, char separator, Extended& value) noexcept {
    constexpr std::size_t kDigits = 7;
    static constexpr Extended kPowers[kDigits + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    // Only a separator that the reference cannot take for a blank, a sign, a
    // digit or an exponent's letter: the two in use.
    if ((separator != '.' && separator != ',') || text.empty() || text.size() > kDigits + 1) return false;
    unsigned integer = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i < n && static_cast<unsigned>(text[i] - '0') < 10; ++i)
        integer = integer * 10 + static_cast<unsigned>(text[i] - '0');
    std::size_t fraction = 0;
    if (i < n && text[i] == separator) {
        const std::size_t start = ++i;
        for (; i < n && static_cast<unsigned>(text[i] - '0') < 10; ++i)
            integer = integer * 10 + static_cast<unsigned>(text[i] - '0');
        fraction = i - start;
    } else if (n > kDigits) {
        return false;  // eight digits, or no separator where one was needed
    }
    if (i != n) return false;
    // As the reference: 0 for no mantissa digits but the separator, the
    // integer itself without fraction digits, else one division.
    if (integer == 0)
        value = 0;
    else if (fraction == 0)
        value = static_cast<Extended>(integer);
    else
        value = static_cast<Extended>(integer) / kPowers[fraction];
    return true;
}

}  // namespace mathcomp::detail
