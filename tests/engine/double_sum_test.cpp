// The double sum's proof, completed by the reference where it refuses as the
// evaluator completes it, finds in double arithmetic what SumReference finds
// through the x87 extended format; they must give the same double, bit for
// bit, or both fault. The proof itself, TryAddInDouble, runs in every build.
#include "arith/double_sum.h"
#include "arith/double_sum_wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "bit_for_bit.h"

using mathcomp::detail::SumReference;

namespace {

// a - b is Sum(a, -b) exactly.
double Sum(double a, double b) {
    double result;
    if (mathcomp::detail::TryAddInDouble(a, b, result)) return result;
    return SumReference(a, b);
}

void ExpectSame(double a, double b) { ExpectBitForBit(Sum, SumReference, a, b, " + "); }

}  // namespace

TEST(Sum, AgreesWithTheExtendedReferenceOnAdversarialOperands) {
    // b puts the exact sum at, just off and far off a midpoint between two
    // doubles near a, where the double and the extended rounding part ways.
    const double tiny = 0x1p-80;
    std::vector<double> offsets;  // in units of a's ulp
    for (double d : {0.5, 0.25, 0.75, 1.0, 1.5}) {
        for (double e : {0.0, tiny, -tiny, 0x1p-11, -0x1p-11, 0x1.ff8p-12, -0x1.ff8p-12, 0x1p-12, 0x1p-52})
            offsets.push_back(d + e);
    }
    std::vector<double> bases = {1.0, 1.5, 0x1.fffffffffffffp0, 3.0, 0.75, 0.1, 1e300, 1e-300};
    // Subnormals and the lowest normals, where the error has no room and the
    // band of the proof is itself subnormal.
    for (double s :
         {0x1p-1074, 0x1p-1073, 0x1.8p-1070, 0x1p-1022, 0x1.0000000000001p-1022, 0x1p-1021, 0x1.8p-1021, 0x1p-1020})
        bases.push_back(s);
    // Near overflow: the sum rounds to the largest double or beyond it.
    for (double s : {DBL_MAX, std::nextafter(DBL_MAX, 0.0), 0x1p1023, 0x1.fffffffffffffp1022}) bases.push_back(s);
    for (const double base : bases) {
        const double ulp = std::max(std::ldexp(1.0, std::ilogb(base) - 52), 0x1p-1074);
        for (const double sign : {1.0, -1.0}) {
            const double a = sign * base;
            for (const double k : offsets) {
                for (const double direction : {1.0, -1.0}) {
                    ExpectSame(a, direction * k * ulp);
                    ExpectSame(direction * k * ulp, a);
                }
            }
            ExpectSame(a, a);
            ExpectSame(a, -a);
            ExpectSame(a, 0.0);
            ExpectSame(a, -0.0);
        }
    }
    ExpectSame(0.0, -0.0);
    ExpectSame(-0.0, -0.0);
    ExpectSame(DBL_MAX, DBL_MAX);
    ExpectSame(-DBL_MAX, -0x1p970);
}

TEST(Sum, AgreesWithTheExtendedReferenceOnRandomOperands) {
    std::mt19937_64 rng(20261222);
    auto anyFinite = [&] {
        for (;;) {
            const double x = std::bit_cast<double>(rng());
            if (std::isfinite(x)) return x;
        }
    };
    std::uniform_int_distribution<int> shift(-70, 4);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 1000000; ++i) {
        const double a = anyFinite();
        switch (i % 3) {
            case 0: ExpectSame(a, anyFinite()); break;
            // Operands close in size, so the sum has an error to round.
            case 1: ExpectSame(a, std::ldexp(unit(rng), std::ilogb(a) + shift(rng))); break;
            // About half an ulp of a, the midpoint band.
            default: ExpectSame(a, a * std::ldexp(1.0 + unit(rng) * 0x1p-40, -53)); break;
        }
        if (HasFatalFailure()) return;
    }
}

TEST(SumsInARow, ProveWhatTheSumsOneAtATimeProve) {
    // The lanes' proofs must accept exactly when every single proof does, and
    // give the same sums, on operands at and off the midpoints, near
    // overflow, among subnormals, with zeros, infinities and NaNs; so must
    // the wide row of four, where the processor runs it.
    using mathcomp::detail::TryAddInDouble;
    using mathcomp::detail::TryAddInRowInDouble;
    const bool wide = mathcomp::detail::ProcessorHasWideSums();
    std::mt19937_64 rng(20261223);
    const std::vector<double> special = {0.0,        -0.0,    1.0,      -1.5,     0x1p-53,  0x1.8p-53, 0x1p-1074,
                                         -0x1p-1022, DBL_MAX, -DBL_MAX, 0x1p1023, HUGE_VAL, -HUGE_VAL, std::nan("")};
    auto pick = [&](double near) {
        switch (rng() % 4) {
            case 0: return special[rng() % special.size()];
            case 1: return std::bit_cast<double>(rng());
            // About half an ulp of near: the midpoint band.
            case 2: return near * std::ldexp(1.0 + static_cast<double>(rng() % 1024) * 0x1p-11, -53);
            default: return std::ldexp(static_cast<double>(rng() % 4096) - 2048, static_cast<int>(rng() % 64) - 32);
        }
    };
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    int proved = 0, refused = 0;
    for (int i = 0; i < 300000; ++i) {
        double b[4], s[4];
        const double a = pick(1.0);
        double single[4], before = a;
        bool all = true;
        for (int k = 0; k < 4; ++k) {
            b[k] = pick(before);
            all &= TryAddInDouble(before, b[k], single[k]);
            before = single[k];
        }
        const bool row = TryAddInRowInDouble<4>(a, b, s);
        ASSERT_EQ(row, all) << a << " " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
        // (Refused sums are not used; a NaN's payload may differ there.)
        if (row) {
            for (int k = 0; k < 4; ++k) ASSERT_EQ(bits(s[k]), bits(single[k])) << k;
        }
        if (wide) {
            double w[4];
            ASSERT_EQ(mathcomp::detail::TryAddInRowWideInDouble(a, b, w), all)
                << a << " " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
            if (all) {
                for (int k = 0; k < 4; ++k) ASSERT_EQ(bits(w[k]), bits(single[k])) << k;
            }
        }
        double two[2];
        double firstTwo[2] = {b[0], b[1]};
        const bool pair = TryAddInRowInDouble<2>(a, firstTwo, two);
        double check[2];
        const bool both = TryAddInDouble(a, b[0], check[0]) & TryAddInDouble(check[0], b[1], check[1]);
        ASSERT_EQ(pair, both);
        if (pair) {
            for (int k = 0; k < 2; ++k) ASSERT_EQ(bits(two[k]), bits(check[k])) << k;
        }
        (row ? proved : refused) += 1;
    }
    // Both outcomes came up often, so the comparison saw each.
    EXPECT_GT(proved, 1000);
    EXPECT_GT(refused, 1000);
}
