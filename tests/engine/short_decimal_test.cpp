// The short decimal path reads digits with at most one separator as one
// integer; the reading of TryTextToNumber in place, the reference, must give the same extended value
// bit for bit for every text the path takes, under every rounding mode and
// precision control, and the path must take the texts it is there for.
#include "arith/short_decimal.h"
#include "x87_control.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using mathcomp::Extended;
using mathcomp::detail::TryShortDecimal;

namespace {

// The 80 bits of the extended format (the rest of long double is padding).
bool SameBits(Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; }

// Texts near the short form: digits, separators, blanks, signs, exponents.
std::vector<std::string> Texts() {
    std::vector<std::string> texts = {
        "",        ".",        ",",       "0",        "00",       "0.0",      "1.",       ".5",
        "1.25",    "33.25",    "1234567", "12345678", "123456.7", "1234567.", ".1234567", ".12345678",
        "9999999", "99999999", "1..2",    "1.2.",     " 1",       "1 ",       "+1",       "-1",
        "1e5",     "1E5",      "e",       "1,5",      "1.5,",     "0000001",  "7.0000000"};
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789012345678901234567890123456789..,, +-eEx";
    for (int i = 0; i < 100000; ++i) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 10)(rng), ' ');
        for (char& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

TEST(ShortDecimal, SameValueAsTheReferenceWhereverItIsTaken) {
    const std::vector<std::string> texts = Texts();
    const char saved = mathcomp::DecimalSeparator();
    for (const char separator : {'.', ',', ' ', 'e', '5', '+', '\0'}) {
        mathcomp::SetDecimalSeparator(separator);
        for (const unsigned pc : {0u, 2u, 3u})
            for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
                ASSERT_EQ(std::fesetround(mode), 0);
                X87ControlBits control(pc, 0x3);
                for (const std::string& text : texts) {
                    Extended fast = -1, plain = -2;
                    if (!TryShortDecimal(text, separator, fast)) continue;
                    ASSERT_TRUE(mathcomp::detail::ReadNumberTextInPlace(text, plain)) << "[" << text << "] sep " << int(separator);
                    ASSERT_TRUE(SameBits(fast, plain)) << "[" << text << "] sep " << int(separator) << " pc " << pc
                                                       << " mode " << mode << ": " << fast << " against " << plain;
                }
            }
        std::fesetround(FE_TONEAREST);
    }
    mathcomp::SetDecimalSeparator(saved);
}

TEST(ShortDecimal, TakesDigitsWithOneSeparatorUpToSevenDigits) {
    struct Case {
        const char* text;
        char separator;
        bool taken;
    };
    const Case cases[] = {{"1.25", '.', true},       {"33.25", '.', true},    {"2", '.', true},
                          {"1234567", '.', true},    {".1234567", '.', true}, {"1.", '.', true},
                          {".", '.', true},          {"1,25", ',', true},     {"12345678", '.', false},
                          {"1234.5678", '.', false}, {"1,25", '.', false},    {"1.25", ',', false},
                          {" 1", '.', false},        {"-1", '.', false},      {"1e2", '.', false},
                          {"", '.', false},          {"1.25", ' ', false}};
    for (const Case& c : cases) {
        Extended value;
        EXPECT_EQ(TryShortDecimal(c.text, c.separator, value), c.taken) << "[" << c.text << "]";
    }
}
