#pragma once
// Number text: reading numbers from text and writing them back, with one
// process-wide decimal separator and no dependence on the C library's locale.
#include <stdexcept>
#include <string>
#include <string_view>

namespace mathcomp {

// The working precision of the engine is the 80-bit x87 extended format.
using Extended = long double;

// Raised by TextToNumber for a text that is not a number text.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

// Reads a number text (blanks, sign, mantissa, exponent, blanks). Throws ConversionError.
Extended TextToNumber(std::string_view text);

// Same rules without an exception: returns false for a text that is not a number text.
bool TryTextToNumber(std::string_view text, Extended& value) noexcept;

// Whether TryTextToNumber accepts text, found without converting where the
// answer cannot depend on the value.
bool IsNumberText(std::string_view text) noexcept;

// Writes value in the general format with 15 significant digits.
std::string NumberToText(double value);

// Rounds an extended value to double as every store does; a result beyond the
// double range raises ArithmeticFault (overflow).
double StoreAsDouble(Extended value);

// The decimal separator. It is read from the operating system's locale on first
// use; ReadDecimalSeparatorFromLocale reads it again (after a locale change);
// SetDecimalSeparator sets it directly. One setting for the whole process:
// reading and setting it from several threads is free of data races, but a
// conversion on one thread while another changes it may use either separator;
// keeping changes apart from conversions is the caller's business.
char DecimalSeparator() noexcept;
void SetDecimalSeparator(char separator) noexcept;
char ReadDecimalSeparatorFromLocale() noexcept;
// The rule for a separator given as text: exactly one character, else ".".
char SeparatorFromText(std::string_view text) noexcept;

}  // namespace mathcomp
