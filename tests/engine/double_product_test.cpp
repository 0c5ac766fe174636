// The double product's proof, completed by the reference where it refuses as
// the evaluator completes it, finds in double arithmetic what ProductReference
// finds through the x87 extended format; they must give the same double, bit
// for bit, or both fault. The proof itself, TryMultiplyInDouble, runs in every
// build.
#include "arith/double_product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "bit_for_bit.h"

using mathcomp::detail::ProductReference;

namespace {

double Product(double a, double b) {
    double result;
    if (mathcomp::detail::TryMultiplyInDouble(a, b, result)) return result;
    return ProductReference(a, b);
}

void ExpectSame(double a, double b) { ExpectBitForBit(Product, ProductReference, a, b, " * "); }

}  // namespace

TEST(Product, AgreesWithTheExtendedReferenceNearMidpoints) {
    // a = 1 + x 2^-52, b = 1 + y 2^-52: the significands' product is
    // 2^104 + (x + y) 2^52 + x y, so x y near 2^51 puts it near a midpoint
    // between two doubles, where the double and the extended rounding part
    // ways. The cases are scaled over the exponents, near the edges of the
    // fast path's range and beyond them, with both signs.
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<std::uint64_t> pick(std::uint64_t{1} << 20, std::uint64_t{1} << 31);
    const std::vector<int> scales = {0, 7, -7, 300, -300, 479, -479, 480, -480, 481, -481, 511, -511, 1000, -1000};
    int parted = 0;  // cases where the plain double product is not the reference's result
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t x = pick(rng);
        const std::uint64_t y = ((std::uint64_t{1} << 51) + x / 2) / x + static_cast<std::uint64_t>(i % 5) - 2;
        const double a0 = 1 + std::ldexp(static_cast<double>(x), -52);
        const double b0 = 1 + std::ldexp(static_cast<double>(y), -52);
        const int scale = scales[static_cast<std::size_t>(i) % scales.size()];
        const double sa = (i & 1) ? -1.0 : 1.0, sb = (i & 2) ? -1.0 : 1.0;
        const double a = sa * std::ldexp(a0, scale), b = sb * std::ldexp(b0, i % 3 == 0 ? -scale : scale / 2);
        if (OutcomeOf(ProductReference, a, b) != std::optional<double>(a * b)) ++parted;
        ExpectSame(a, b);
        ExpectSame(b, a);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(parted, 100) << "the cases no longer reach the midpoints";
}

TEST(Product, AgreesWithTheExtendedReferenceAtTheEdges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values = {0.0,         -0.0,    1.0,     -1.0,    0x1p-1074, 0x1p-1022,
                                        0x1.8p-1030, DBL_MAX, 0x1p512, 0x1p480, 0x1p-480,  0x1.fffffffffffffp479,
                                        0x1p-481,    0x1p600, 1e-200,  inf,     -inf,      nan,
                                        0.1,         3.0};
    for (const double a : values) {
        for (const double b : values) {
            ExpectSame(a, b);
            ExpectSame(-a, b);
        }
    }
}

TEST(Product, AgreesWithTheExtendedReferenceOnShortSignificands) {
    // Significands of few bits, whose product fits the extended format or
    // just does not (63 to 66 bits between them), at every exponent: results
    // subnormal, near the smallest normal, beyond the largest double.
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> bits(1, 53), exponent(-1074, 1023);
    auto shortSignificand = [&](int count) {
        // count significant bits: the top and the bottom one set, the rest random.
        const std::uint64_t middle = count > 2 ? rng() & ((std::uint64_t{1} << (count - 2)) - 1) : 0;
        const std::uint64_t m = count == 1 ? 1 : (std::uint64_t{1} << (count - 1)) | (middle << 1) | 1;
        return static_cast<double>(m);
    };
    for (int i = 0; i < 300000; ++i) {
        const int ka = bits(rng);
        const int kb = std::clamp(63 + i % 4 - ka, 1, 53);
        const int ea = exponent(rng), eb = (i % 3 == 0) ? exponent(rng) : std::clamp(-ea + i % 64 - 32, -1074, 1023);
        const double a = std::ldexp(shortSignificand(ka), ea - ka), b = std::ldexp(shortSignificand(kb), eb - kb);
        ExpectSame((i & 1) ? -a : a, b);
        ExpectSame(b, a);
        if (HasFatalFailure()) return;
    }
}

TEST(Product, AgreesWithTheExtendedReferenceOnRandomOperands) {
    std::mt19937_64 rng(7);
    auto anyFinite = [&] {
        for (;;) {
            const double x = std::bit_cast<double>(rng());
            if (std::isfinite(x)) return x;
        }
    };
    std::uniform_real_distribution<double> unit(-4, 4);
    for (int i = 0; i < 1000000; ++i) {
        if (i % 2)
            ExpectSame(anyFinite(), anyFinite());
        else
            ExpectSame(unit(rng), unit(rng));
        if (HasFatalFailure()) return;
    }
}
