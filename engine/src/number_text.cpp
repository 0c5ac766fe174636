#include "mathcomp/number_text.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "arith/extended_float.h"
#include "mathcomp/errors.h"
#include "arith/short_decimal.h"

namespace mathcomp {
namespace {

// The separator's byte, or kUnread until the locale was first asked (the
// first use reads the operating system's locale): any byte, NUL included,
// can be a separator.
constexpr int kUnread = -1;
std::atomic<int> g_separator{kUnread};

constexpr int kLargestDecimalExponent = std::numeric_limits<Extended>::max_exponent10;  // 4932

// 10^k correctly rounded to extended, for 0 <= k <= 4932. Exact up to 10^27.
Extended PowerOfTen(int k) {
    static constexpr auto exact = [] {
        struct Table {
            Extended v[28];
        } t{};
        t.v[0] = 1;
        for (int i = 1; i < 28; ++i) t.v[i] = t.v[i - 1] * 10;
        return t;
    }();
    if (k < 28) return exact.v[k];
    static const auto table = [] {
        struct Table {
            Extended v[kLargestDecimalExponent + 1];
        } t{};
        // from_chars is locale-independent and rounds correctly.
        char buf[16] = "1e";
        for (int i = 0; i <= kLargestDecimalExponent; ++i) {
            auto end = std::to_chars(buf + 2, buf + sizeof buf, i).ptr;
            std::from_chars(buf, end, t.v[i]);
        }
        return t;
    }();
    return table.v[k];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number text taken apart: blanks, sign, mantissa digits before and after
// the separator, exponent, blanks.
struct NumberParts {
    bool negative = false;
    std::string_view whole, fraction;  // the mantissa's digits
    bool hasExponent = false;
    long long exponent = 0;
};

// False for a text that is not a number text by its syntax.
[[gnu::always_inline]] inline bool Split(std::string_view text, NumberParts& parts) noexcept {
    const char separator = DecimalSeparator();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ') ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        parts.negative = text[i] == '-';
        ++i;
    }
    const std::size_t wholeStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    parts.whole = std::string_view(text.data() + wholeStart, i - wholeStart);
    bool hasMantissa = !parts.whole.empty();
    if (i < n && text[i] == separator) {
        hasMantissa = true;
        const std::size_t fractionStart = ++i;
        while (i < n && IsDigit(text[i])) ++i;
        parts.fraction = std::string_view(text.data() + fractionStart, i - fractionStart);
    }
    if (!hasMantissa) return false;

    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        parts.hasExponent = true;
        ++i;
        bool exponentNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exponentNegative = text[i] == '-';
            ++i;
        }
        // Digits are taken while the exponent so far is below 500; one more digit
        // after that makes the text invalid.
        while (i < n && IsDigit(text[i])) {
            if (parts.exponent >= 500) return false;
            parts.exponent = parts.exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (exponentNegative) parts.exponent = -parts.exponent;
    }

    while (i < n && text[i] == ' ') ++i;
    return i == n;
}

// The value of a number text's parts; false when it leaves the extended range.
bool ValueOf(const NumberParts& parts, Extended& value) noexcept {
    // The mantissa's digits, before and after the separator, as one integer.
    Extended mantissa = 0;
    for (const char c : parts.whole) mantissa = mantissa * 10 + (c - '0');
    for (const char c : parts.fraction) mantissa = mantissa * 10 + (c - '0');
    if (std::isinf(mantissa)) return false;

    Extended result = mantissa;
    if (mantissa != 0) {
        long long scale = parts.exponent - static_cast<long long>(parts.fraction.size());
        if (scale > 0) {
            if (scale > kLargestDecimalExponent) return false;
            result = mantissa * PowerOfTen(static_cast<int>(scale));
            if (std::isinf(result)) return false;
        } else if (scale < 0) {
            // Underflow is no error: split divisors that would not fit the format.
            long long k = -scale;
            while (k > kLargestDecimalExponent && result != 0) {
                result /= PowerOfTen(kLargestDecimalExponent);
                k -= kLargestDecimalExponent;
            }
            if (result != 0) result /= PowerOfTen(static_cast<int>(k));
        }
    }
    value = parts.negative ? -result : result;
    return true;
}

}  // namespace

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid floating point value") {}

bool detail::ReadNumberTextInPlace(std::string_view text, Extended& value) noexcept {
    NumberParts parts;
    return Split(text, parts) && ValueOf(parts, value);
}

bool TryTextToNumber(std::string_view text, Extended& value) noexcept {
    // The digits and their scaling are rounded under the engine's own
    // control word, not the caller's.
    detail::FloatEnvironmentGuard guard;
    return detail::ReadNumberTextInPlace(text, value);
}

bool IsNumberText(std::string_view text) noexcept {
    // Only an exponent part or some 4900 digits can take the value out of the
    // extended range and so make the answer hang on it; only those are converted.
    constexpr std::size_t kSafeDigits = 4900;
    NumberParts parts;
    if (!Split(text, parts)) return false;
    if (!parts.hasExponent && parts.whole.size() + parts.fraction.size() < kSafeDigits) return true;
    detail::FloatEnvironmentGuard guard;  // the answer may hang on the rounding of the value
    Extended ignored;
    return ValueOf(parts, ignored);
}

Extended TextToNumber(std::string_view text) {
    detail::FloatEnvironmentGuard guard;
    Extended value;
    if (!detail::ReadNumberTextInPlace(text, value)) throw ConversionError(text);
    return value;
}

void detail::RaiseStoreFault(bool invalid) {
    throw ArithmeticFault(invalid ? ArithmeticFault::Kind::InvalidOperation : ArithmeticFault::Kind::Overflow);
}

double StoreAsDouble(Extended value) {
    detail::FloatEnvironmentGuard guard;
    return detail::RoundToDouble(value);
}

std::string NumberToText(double value) {
    if (value == 0) return "0";
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return "INF";

    // 18 significant digits, correctly rounded: d.ddddddddddddddddde±x
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17);
    char digits[18];
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 17);
    int exponent10 = 0;
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(res.ptr - buf)));
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exponent10);
    int E = exponent10 + 1;  // value = 0.D * 10^E

    // The 16th digit decides whether the first 15 round up.
    int count = 15;
    if (digits[15] >= '5') {
        int k = 14;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k < 0) {
            digits[0] = '1';
            count = 1;
            ++E;
        } else {
            ++digits[k];
        }
    }
    while (count > 1 && digits[count - 1] == '0') --count;

    const char separator = DecimalSeparator();
    // Counts below are never negative where they are used.
    const auto n = [](int v) { return static_cast<std::size_t>(v); };
    std::string out;
    out.reserve(24);
    if (value < 0) out += '-';
    if (E > 15 || E < -3) {
        out += digits[0];
        if (count > 1) {
            out += separator;
            out.append(digits + 1, n(count - 1));
        }
        out += 'E';
        const int shown = E - 1;
        if (shown < 0) out += '-';
        out += std::to_string(shown < 0 ? -shown : shown);
    } else if (E >= 1) {
        if (count <= E) {
            out.append(digits, n(count));
            out.append(n(E - count), '0');
        } else {
            out.append(digits, n(E));
            out += separator;
            out.append(digits + E, n(count - E));
        }
    } else {
        out += '0';
        out += separator;
        out.append(n(-E), '0');
        out.append(digits, n(count));
    }
    return out;
}

char SeparatorFromText(std::string_view text) noexcept { return text.size() == 1 ? text[0] : '.'; }

char ReadDecimalSeparatorFromLocale() noexcept {
    // The environment's locale (LC_ALL, LC_NUMERIC, LANG) without touching the
    // process's own C locale.
    char separator = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
        if (const char* radix = nl_langinfo_l(RADIXCHAR, loc)) separator = SeparatorFromText(radix);
        freelocale(loc);
    }
    g_separator.store(static_cast<unsigned char>(separator), std::memory_order_relaxed);
    return separator;
}

char DecimalSeparator() noexcept {
    const int separator = g_separator.load(std::memory_order_relaxed);
    return separator != kUnread ? static_cast<char>(static_cast<unsigned char>(separator))
                                : ReadDecimalSeparatorFromLocale();
}

void SetDecimalSeparator(char separator) noexcept {
    g_separator.store(static_cast<unsigned char>(separator), std::memory_order_relaxed);
}

}  // namespace mathcomp
