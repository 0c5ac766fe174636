#pragma once
// Internal: a * b as the engine stores it, the product rounded to the extended
// format and then to double. ProductReference is the plain x87 way; Product
// takes the double product wherever the exact product proves it the same, and
// falls back to the reference elsewhere. The double product is ready after one
// multiplication, while the x87 way passes the operands through memory twice,
// which a chain of products waits on; the proof runs beside it, off that chain.
// -DMATHCOMP_REFERENCE_PRODUCT (the reference preset) takes the reference for
// every product.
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
//
// First, a cheaper proof: when the two significands have at most 64
// significant bits between them (their trailing zeros add up to 42 or more;
// a subnormal's, counted as if it had the hidden bit, only overstates its
// bits), the exact product fits the extended format and the reference rounds
// it once, as the double product does, subnormal or not; only a result that
// is not finite takes the reference, which faults. Short significands are the
// common case (most constants written in a formula, small integers), and this
// skips the wide multiplication for them.
inline bool TryMultiplyInDouble(double a, double b, double& out) noexcept {
    constexpr std::uint64_t kLow = 1023 - 480, kSpan = 960;
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1, kHidden = std::uint64_t{1} << 52;
    const std::uint64_t ba = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b);
    out = a * b;
    if (std::countr_zero(ba | kHidden) + std::countr_zero(bb | kHidden) >= 42)  // the fraction's zeros, 52 at most
        return (std::bit_cast<std::uint64_t>(out) & 0x7FF0'0000'0000'0000u) != 0x7FF0'0000'0000'0000u;
    // Both range tests and the midpoint test make one branch for the caller
    // (the operands' bits make any q harmless to compute).
    const bool inRange = (((ba >> 52) & 0x7FF) - kLow < kSpan) & (((bb >> 52) & 0x7FF) - kLow < kSpan);
    __extension__ using U128 = unsigned __int128;
    const U128 q = static_cast<U128>((ba & kFraction) | kHidden) * ((bb & kFraction) | kHidden);  // 2^104 <= q < 2^106
    const unsigned top = static_cast<unsigned>(q >> 105);                                         // 106 bits long
    const std::uint64_t t = (static_cast<std::uint64_t>(q) >> (41 + top)) & 0x7FF;
    return inRange & (t - 1023 >= 2);
}

// The fast path alone, for callers that take the reference themselves
// (false: take it). Under MATHCOMP_REFERENCE_PRODUCT it never succeeds.
inline bool TryMultiply(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_PRODUCT)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    return TryMultiplyInDouble(a, b, out);
#endif
}

}  // namespace mathcomp::detail
