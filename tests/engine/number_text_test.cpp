/*
 * Checks the conversion between text and numbers in both directions: which texts count as numbers,
 * the exact extended-precision value read, the narrowing to double, and the fifteen-digit text
 * written back. The decimal separator is shared state that readers and writer both depend on, so
 * tests pin it with a SeparatorGuard before relying on it. Three entry points judge the same text,
 * a predicate, a throwing reader and a non-throwing one, and the tests hold them to one answer.
 * The later tests change the locale, rounding mode, x87 control word or environment around a
 * conversion, so what they alter has to be put back.
 */
#include "mathcomp/number_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mathcomp/errors.h"
#include "separator_guard.h"
#include "x87_control.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace mathcomp;

namespace {

struct ReadCase {
    const char* text;
    std::optional<long double> value;  // nullopt: not a number text
};

// Runs each text through the predicate and the throwing reader, and a refused text through the
// non-throwing reader too. Values are compared exactly, without tolerance, so an expected fraction
// must itself be correctly rounded to long double: 2.5L / 100 divides two exact numbers and rounds
// once, whereas the double literal 0.025 would already be off.
void CheckReads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_EQ(IsNumberText(c.text), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(TextToNumber(c.text), *c.value);
        } else {
            EXPECT_THROW(TextToNumber(c.text), ConversionError);
            long double ignored;
            EXPECT_FALSE(TryTextToNumber(c.text, ignored));
        }
    }
}

}  // namespace

// The rows fix the edges of the grammar. An exponent letter without digits counts as no exponent
// ("2e+" is 2), and blanks around the number are skipped but tabs are not. The exponent's size is
// limited apart from the value: "0E4999" is 0 but "0E5000" is refused, although both would be
// zero. "1E4999" is refused because its value exceeds the extended range.
TEST(TextToNumber, ReadsNumberTextsWithFullStop) {
    SeparatorGuard sep('.');
    CheckReads({
        {"12", 12},
        {"+12", 12},
        {"   12  ", 12},
        {"-12", -12},
        {"1.5", 1.5},
        {".5", 0.5},
        {"5.", 5},
        {".", 0},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"2.5e-2", 2.5L / 100},
        {"2E", 2},
        {"2e+", 2},
        {"1e", 1},
        {"1E0400", 1e400L},
        {"0E4999", 0},
        {"007", 7},
        {"1.000", 1},
        {"0.1", 1.0L / 10},
        {"1E4999", std::nullopt},
        {"1E5000", std::nullopt},
        {"0E5000", std::nullopt},
        {"0E-5000", std::nullopt},
        {"2E05000", std::nullopt},
        {"2E0500", 2e500L},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"E5", std::nullopt},
        {"e", std::nullopt},
        {"- 5", std::nullopt},
        {"1 E5", std::nullopt},
        {"1E 5", std::nullopt},
        {"1E+-5", std::nullopt},
        {"2x", std::nullopt},
        {"0x10", std::nullopt},
        {"INF", std::nullopt},
        {"NAN", std::nullopt},
        {"1,000", std::nullopt},
        {"\t12", std::nullopt},
        {"12\t", std::nullopt},
        {"--1", std::nullopt},
        {"1.5.", std::nullopt},
        {"1e5e", std::nullopt},
    });
}

// With a comma set, "1,000" is one with three decimals, not a thousand, and the full stop is no
// longer accepted.
TEST(TextToNumber, ReadsNumberTextsWithComma) {
    SeparatorGuard sep(',');
    CheckReads({{"1,5", 1.5}, {"1,000", 1}, {",", 0}, {"1.5", std::nullopt}, {"3.14", std::nullopt}});
}

TEST(IsNumberText, AgreesWithTheConversionWhereTheValueDecides) {
    // Long mantissas grow beyond the extended range; exponents scale them out
    // of it; a separator that is also the exponent letter reads as a separator.
    const std::string digits4000(4000, '9'), digits5000(5000, '9');
    // Only agreement is asserted, not the outcome. The texts straddle the extended maximum of
    // about 1.19E4932: "1E4932" fits and "1E4933" does not.
    for (const std::string& text : {digits4000, digits5000, "0." + digits5000, "1" + std::string(4940, '0'),
                                    std::string("1E4932"), std::string("1E4933"), std::string("9E4932"),
                                    "0" + digits5000, digits4000 + "E900", std::string("1.5E-99999")}) {
        long double ignored;
        EXPECT_EQ(IsNumberText(text), TryTextToNumber(text, ignored)) << text.substr(0, 12) << "... " << text.size();
    }
    SeparatorGuard sep('E');
    for (const char* text : {"1E5", "1e5", "1E5E", "E", "1EE"}) {
        long double ignored;
        EXPECT_EQ(IsNumberText(text), TryTextToNumber(text, ignored)) << text;
    }
}

TEST(TextToNumber, NegativeZeroKeepsItsSign) {
    SeparatorGuard sep('.');
    const long double z = TextToNumber("-0");
    EXPECT_EQ(z, 0);
    // Negative zero compares equal to 0, so the sign needs its own check. Writing the number drops
    // it again.
    EXPECT_TRUE(std::signbit(z));
    EXPECT_EQ(NumberToText(static_cast<double>(z)), "0");
}

TEST(TextToNumber, ValueIsTheDigitsScaledOnceInExtendedPrecision) {
    SeparatorGuard sep('.');
    // Correctly rounded to extended, then to double as a store does.
    EXPECT_EQ(StoreAsDouble(TextToNumber("0.1")), 0.1);
    EXPECT_EQ(StoreAsDouble(TextToNumber("3.14")), 3.14);
    EXPECT_EQ(StoreAsDouble(TextToNumber("1.7976931348623157e308")), DBL_MAX);
    // The mantissa's digits are one integer before scaling: 5000 digits overflow
    // the extended range even when the exponent would bring them back.
    EXPECT_THROW(TextToNumber("1" + std::string(5000, '0') + "e-4999"), ConversionError);
    // Far below the extended range: underflow is no error.
    EXPECT_EQ(TextToNumber("1e-4999"), 0);
    // The leading zeros add nothing to the mantissa, which is just 1. Its scale of 10^-6001 lies
    // below the smallest extended value, so the result is zero.
    EXPECT_EQ(TextToNumber("0." + std::string(6000, '0') + "1"), 0);
}

TEST(TextToNumber, ConversionErrorNamesTheWholeText) {
    SeparatorGuard sep('.');
    try {
        TextToNumber(" 2x ");
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        // The message quotes the text as passed, with the outer blanks that reading would skip.
        EXPECT_STREQ(e.what(), "' 2x ' is not a valid floating point value");
    }
}

TEST(StoreAsDouble, BeyondTheDoubleRangeIsAnOverflowFault) {
    SeparatorGuard sep('.');
    // 1E400 fits the extended type, so reading succeeds and the fault can come only from the store
    // to double.
    const long double big = TextToNumber("1E400");
    try {
        StoreAsDouble(big);
        FAIL() << "no fault";
    } catch (const ArithmeticFault& f) {
        EXPECT_EQ(f.kind(), ArithmeticFault::Kind::Overflow);
        EXPECT_STREQ(f.what(), "Floating point overflow");
    }
    EXPECT_EQ(StoreAsDouble(-TextToNumber("1e-400")), 0.0);
}

// Exponent form starts where fifteen digits no longer hold the integer part, so 1e14 is written
// out and 1e15 becomes "1E15". For small values it starts below 0.0001. A sixteen-digit integer is
// rounded: 1234567890123456 gives 1.23456789012346E15.
TEST(NumberToText, GeneralFormatWithFifteenDigits) {
    SeparatorGuard sep('.');
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {100, "100"},
        {999999999999999.0, "999999999999999"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e15, "1E15"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {0.0000123, "1.23E-5"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {1.5e-10, "1.5E-10"},
        {1e100, "1E100"},
        {DBL_MAX, "1.79769313486232E308"},
        {4.9406564584124654e-324, "4.94065645841247E-324"},
        {9.9999999999999995, "10"},
        {-123.456, "-123.456"},
        {1e14, "100000000000000"},
        {0.5, "0.5"},
        {12345.678, "12345.678"},
        {-1e-300, "-1E-300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumberToText(c.value), c.text);
    }
    EXPECT_EQ(NumberToText(HUGE_VAL), "INF");
    // Infinity is written without its sign.
    EXPECT_EQ(NumberToText(-HUGE_VAL), "INF");
    EXPECT_EQ(NumberToText(std::nan("")), "NAN");
}

TEST(NumberToText, UsesTheSeparatorSetting) {
    SeparatorGuard sep(',');
    EXPECT_EQ(NumberToText(2.5), "2,5");
    EXPECT_EQ(NumberToText(1.5e-10), "1,5E-10");
    EXPECT_EQ(NumberToText(0.001), "0,001");
}

TEST(NumberText, IndependentOfTheCLibraryLocaleAndFloatEnvironment) {
    SeparatorGuard sep('.');
    // A process that switched LC_NUMERIC (as GUI toolkits do) or the rounding
    // mode must not change what the engine reads or writes.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const int savedRound = std::fegetround();
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(TextToNumber("1.5"), 1.5L);
    EXPECT_EQ(NumberToText(2.5), "2.5");
    EXPECT_EQ(StoreAsDouble(TextToNumber("0.1")), 0.1);
    std::fesetround(savedRound);
    // setlocale returns null when the German locale is not installed. The checks then still cover
    // the rounding mode, and there is no locale to put back.
    if (german) std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberText, BothReadersIgnoreTheCallersX87ControlWord) {
    // Precision control (bits 8-9) and rounding (10-11) of the caller's x87
    // control word: neither reader may round the digits or the scaling by them.
    SeparatorGuard sep('.');
    // The values are the control word's bits shifted down by eight: mask 0x3 selects the precision
    // field and 0xC the rounding field.
    struct Setting {
        unsigned bits, mask;
        const char* what;
    };
    const Setting settings[] = {
        {0x0, 0x3, "24-bit precision"},    {0x2, 0x3, "53-bit precision"}, {0xC, 0xC, "rounding toward zero"},
        {0x4, 0xC, "rounding downward"},   {0x8, 0xC, "rounding upward"},
    };
    // The digits of "123456789.123456789" form an eighteen-digit odd integer, which fits 64 bits
    // of precision but not 53, so a reader working at the caller's precision would give a
    // different result.
    const char* texts[] = {"0.1", "1e-300", "123456789.123456789", "2.5E4000", "-7.000000000000000000001"};
    for (const char* text : texts) {
        // Read before any setting is applied, as the reference for all of them.
        const Extended expected = TextToNumber(text);
        for (const Setting& setting : settings) {
            Extended tried = 0, thrown = 0;
            bool ok;
            {
                X87ControlBits control(setting.bits, setting.mask);
                ok = TryTextToNumber(text, tried);
                thrown = TextToNumber(text);
            }
            ASSERT_TRUE(ok) << text << ", " << setting.what;
            // An x87 extended value occupies ten bytes and the rest of the object is padding, so
            // comparing sizeof bytes could fail on equal numbers.
            EXPECT_EQ(std::memcmp(&tried, &expected, 10), 0) << text << ", " << setting.what;
            EXPECT_EQ(std::memcmp(&thrown, &expected, 10), 0) << text << ", " << setting.what;
        }
    }
}

TEST(DecimalSeparator, SetDirectlyAndFromText) {
    SeparatorGuard sep('.');
    SetDecimalSeparator(',');
    EXPECT_EQ(DecimalSeparator(), ',');
    EXPECT_EQ(SeparatorFromText(","), ',');
    // The current separator is a comma here, so "." shows that unusable text falls back to a full
    // stop and not to the present setting.
    EXPECT_EQ(SeparatorFromText(""), '.');
    EXPECT_EQ(SeparatorFromText(",,"), '.');
}

TEST(DecimalSeparator, ReadFromTheEnvironmentLocale) {
    // Starts from a comma so that the first read has to change the setting to pass.
    SeparatorGuard sep(',');
    const char* saved = std::getenv("LC_ALL");
    // Copied because a later setenv may invalidate the pointer getenv returned. The pointer itself
    // is afterwards used only to tell an unset variable from an empty one.
    std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(ReadDecimalSeparatorFromLocale(), '.');
    EXPECT_EQ(DecimalSeparator(), '.');
    // A locale that does not exist on the machine supplies nothing: ".".
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(ReadDecimalSeparatorFromLocale(), '.');
    // A locale whose separator is ",", made for this test (the locale sources
    // are among the packages the project installs).
    char folder[] = "/tmp/mathcomp-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string make = std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    const int made = std::system(make.c_str());
    const char* savedPath = std::getenv("LOCPATH");
    const std::string savedPathValue = savedPath ? savedPath : "";
    // glibc looks for compiled locales in LOCPATH, so it must be set before the locale is read.
    setenv("LOCPATH", folder, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(made, 0) << make;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // glibc keeps, and loses, a copy of LOCPATH when it loads a locale from there
#endif
    // Kept in a variable so that the assertions run after leak checking is switched on again.
    const char read = ReadDecimalSeparatorFromLocale();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    EXPECT_EQ(read, ',');
    EXPECT_EQ(DecimalSeparator(), ',');
    if (savedPath)
        setenv("LOCPATH", savedPathValue.c_str(), 1);
    else
        unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + folder).c_str());
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}
