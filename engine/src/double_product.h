#pragma once
// Internal: a * b as the engine stores it, the product rounded to the extended
// format and then to double. ProductReference is the plain x87 way; Product
// takes the double product wherever the exact product proves it the same, and
// falls back to the reference elsewhere. The double product is ready after one
// multiplication, while the x87 way passes the operands through memory twice,
// which a chain of products waits on; the proof runs beside it, off that chain.
//
// Buys (bench_engines as scripts/bench.sh runs it, one pinned core, evaluation
// ns/operator, two runs of three each, against the x87 product alone): the
// short expression 8.9-9.2 against 9.8-10.0, the polynomial of + - * 9.5-10.1
// against 11.1-11.2; the sum of 1000 (v*c) terms 7.9-9.0 against 8.2-8.3,
// within the noise.
// Build with -DMATHCOMP_REFERENCE_PRODUCT to measure it again.
#include <bit>
#include <cmath>
#include <cstdint>

#include "extended_float.h"

namespace mathcomp::detail {

inline double ProductReference(double a, double b) { return RoundToDouble(static_cast<long double>(a) * b); }

// As for the sum (double_sum.h), the extended rounding keeps the exact
// product on its side of every midpoint between two doubles, so the two ways
// differ only when it lands on a midpoint that the exact product is not on.
// Both operands within 2^-480 .. 2^480 in magnitude keep the product a normal
// double; zeros, subnormals, huge operands, infinities and NaNs take the
// reference. The significands' exact product Q (106 bits, normalised) decides:
// the double keeps its top 53 bits, the extended format its top 64, and t, the
// 11 bits between, tells the side of the midpoint (t = 1024 and up: above or
// on it). Only t = 1023 (the extended rounding may carry onto the midpoint)
// and t = 1024 (it may round down onto it) can part the ways; elsewhere the
// double product is the result. One integer multiplication, beside the
// double one and off the chain that waits for the result.
inline bool TryMultiplyInDouble(double a, double b, double& out) noexcept {
    constexpr std::uint64_t kLow = 1023 - 480, kSpan = 960;
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1, kHidden = std::uint64_t{1} << 52;
    const std::uint64_t ba = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b);
    if (((ba >> 52) & 0x7FF) - kLow >= kSpan || ((bb >> 52) & 0x7FF) - kLow >= kSpan) return false;
    __extension__ using U128 = unsigned __int128;
    const U128 q = static_cast<U128>((ba & kFraction) | kHidden) * ((bb & kFraction) | kHidden);  // 2^104 <= q < 2^106
    const unsigned top = static_cast<unsigned>(q >> 105);                                         // 106 bits long
    const std::uint64_t t = (static_cast<std::uint64_t>(q) >> (41 + top)) & 0x7FF;
    out = a * b;
    return t - 1023 >= 2;
}

// Raises the overflow fault as the reference does.
inline double Product(double a, double b) {
#if defined(MATHCOMP_REFERENCE_PRODUCT)  // to measure what the fast path buys; no preset sets it
    return ProductReference(a, b);
#else
    double product;
    if (TryMultiplyInDouble(a, b, product)) [[likely]]
        return product;
    return ProductReference(a, b);
#endif
}

}  // namespace mathcomp::detail
