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

TEST(Power, AgreesWithTheReferenceOnWholePowersOfShortSignificands) {
    // Every base of up to 9 significant bits with exponents -24 to 24, every
    // whole power 1 to 25 (the powers whose value is a double exactly among
    // them), and under another precision or rounding than the evaluator's.
    for (unsigned m = 1; m < 512; m += 2) {
        for (int e = -24; e <= 24; ++e) {
            const double a = std::ldexp(m, e - static_cast<int>(std::bit_width(m)) + 1);
            for (int k = 1; k <= 25; ++k) ExpectSame(a, k);
        }
    }
    for (const unsigned word : {0x0u, 0x2u, 0x7u, 0xBu}) {
        X87ControlBits control(word, 0xF);
        ExpectSame(1.25, 7);
    }
}
