// Power keeps ln of the last base where PowerReference takes it every time;
// they must give the same double, bit for bit, or the same fault, whatever
// the order of bases and whatever x87 control word is in force.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bit_for_bit.h"
#include "arith/exact_power.h"
#include "operators.h"
#include "x87_control.h"

using mathcomp::detail::Power;
using mathcomp::detail::PowerReference;

namespace {

void ExpectSame(double a, double b) { ExpectBitForBit(Power, PowerReference, a, b, " ^ "); }

}  // namespace

TEST(Power, AgreesWithTheReferenceForRepeatedAndChangingBases) {
    const std::vector<double> bases = {2, 2, 1.0000000001, 0.5, 0.5, 1, 1e300, 1e-300, 0x1p-1074, 3, 2, 0, -2, 2};
    for (const double a : bases)
        for (const double b : {2.0, 3.0, -1.0, 0.5, 0.0, 1e10, -1e10, 1075.0}) ExpectSame(a, b);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> exponent(-50, 50);
    for (int i = 0; i < 20000; ++i) {
        const double a = random() % 3 == 0 ? 1.5
                                           : std::ldexp(1.0 + static_cast<double>(random() % 1000) / 1000,
                                                        static_cast<int>(random() % 40) - 20);
        ExpectSame(a, exponent(random));
        ExpectSame(a, static_cast<double>(random() % 9));
    }
}

TEST(Power, ALogarithmIsNotTakenOverIntoAnotherControlWord) {
    // The same base under each precision and rounding: what the memo holds
    // from one word must not stand for another.
    for (const double a : {3.0, 1.1, 7e-5}) {
        ExpectSame(a, 2.5);
        for (const unsigned word : {0x0u, 0x2u, 0x3u, 0x7u, 0xBu, 0xFu, 0x3u}) {
            X87ControlBits control(word, 0xF);
            ExpectSame(a, 2.5);
            ExpectSame(a, 7.0);
        }
        ExpectSame(a, 2.5);
    }
}

TEST(Power, TakesWholePowersOfShortSignificandsAsTheReferenceRoundsThem) {
    // Every base of up to 9 significant bits with exponents -24 to 24, every
    // whole power 1 to 25: where the exact path takes one, its value must be
    // the reference's, bit for bit; Power must agree with the reference on all.
    using mathcomp::detail::TryExactPowerInDouble;
    int taken = 0;
    for (unsigned m = 1; m < 512; m += 2) {
        for (int e = -24; e <= 24; ++e) {
            const double a = std::ldexp(m, e - static_cast<int>(std::bit_width(m)) + 1);
            for (int k = 1; k <= 25; ++k) {
                double exact;
                if (TryExactPowerInDouble(a, k, exact)) {
                    ++taken;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(exact), std::bit_cast<std::uint64_t>(PowerReference(a, k)))
                        << std::hexfloat << a << " ^ " << k;
                }
                ExpectSame(a, k);
            }
        }
    }
    EXPECT_GT(taken, 20000);
    double out;
    EXPECT_TRUE(TryExactPowerInDouble(1.25, 7, out));
    EXPECT_EQ(out, 78125.0 / 16384);
    // Not exact, not whole, not a positive normal base, or too far out for the
    // bound on the reference's error: the reference's way.
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{{0.1, 2},
                                                                     {3, 2.5},
                                                                     {3, 0},
                                                                     {2, -1},
                                                                     {-2, 2},
                                                                     {0, 2},
                                                                     {0x1p-1074, 1},
                                                                     {INFINITY, 2},
                                                                     {NAN, 2},
                                                                     {2, NAN},
                                                                     {1024, 3},
                                                                     {1.5, 25}})
        EXPECT_FALSE(TryExactPowerInDouble(a, b, out)) << a << " ^ " << b;
    // Nor under another precision or rounding than the evaluator's.
    for (const unsigned word : {0x0u, 0x2u, 0x7u, 0xBu}) {
        X87ControlBits control(word, 0xF);
        EXPECT_FALSE(TryExactPowerInDouble(1.25, 7, out)) << word;
        ExpectSame(1.25, 7);
    }
}

TEST(Power, TakesWholePowersOfTheLongestSignificandsEachPowerAdmits) {
    // For each power k, bases of floor(53 / k) significant bits (the longest
    // it takes) and one bit more, at the outermost exponents it takes and one
    // beyond: taken exactly where admitted, and then the reference's double.
    using mathcomp::detail::TryExactPowerInDouble;
    std::mt19937_64 random(11);
    for (int k = 1; k <= 24; ++k) {
        const int longest = 53 / k, farthest = 24 / k - 1;
        for (int length = longest; length <= longest + 1 && length <= 53; ++length) {
            for (int i = 0; i < 64; ++i) {
                const std::uint64_t top = std::uint64_t{1} << (length - 1);
                const std::uint64_t m = length == 1 ? 1 : (top | (random() & (top - 1)) | 1);
                for (const int e : {-farthest - 1, -farthest, farthest, farthest + 1}) {
                    const double a = std::ldexp(static_cast<double>(m), e - (length - 1));
                    double out;
                    const bool taken = TryExactPowerInDouble(a, k, out);
                    ASSERT_EQ(taken, length <= longest && std::abs(e) <= farthest) << std::hexfloat << a << " ^ " << k;
                    if (taken) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out), std::bit_cast<std::uint64_t>(PowerReference(a, k)))
                            << std::hexfloat << a << " ^ " << k;
                    }
                }
            }
        }
    }
}

TEST(Power, TakesNoWholePowerByMultiplyingWhereAnX87ExceptionWouldTrap) {
    // With an x87 exception unmasked the reference may trap (its logarithm is
    // inexact), so the exact path must not stand in for it. Only
    // TryExactPowerInDouble runs under that word, and it does no x87 arithmetic.
    double out;
    for (const unsigned exception : {0x01u, 0x04u, 0x08u, 0x10u, 0x20u}) {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::uint16_t saved;
        __asm__ volatile("fnstcw %0" : "=m"(saved));
        const auto unmasked = static_cast<std::uint16_t>(saved & ~exception);
        __asm__ volatile("fldcw %0" : : "m"(unmasked));
        const bool taken = mathcomp::detail::TryExactPowerInDouble(1.25, 7, out);
        __asm__ volatile("fldcw %0" : : "m"(saved));
        EXPECT_FALSE(taken) << exception;
    }
}
