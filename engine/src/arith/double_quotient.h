#pragma once
// Internal: a / b as the engine stores it, the quotient rounded to the
// extended format and then to double. QuotientReference is the plain x87 way
// (the operator raises the faults of a zero divisor before it); TryDivide
// takes the double quotient wherever the exact remainder proves it the same,
// and the caller takes the reference elsewhere. The double quotient stays in
// registers and inline in the evaluator's step, where the x87 way is a call
// that passes both operands through memory: short formulas with "/" and no
// "^" take about a tenth less time. -DMATHCOMP_REFERENCE_QUOTIENT
// (the reference preset) takes the reference for every quotient.
#include <bit>
#include <cstdint>

#include "extended_float.h"

namespace mathcomp::detail {

inline double QuotientReference(double a, double b) { return RoundToDouble(static_cast<long double>(a) / b); }

// As for the product (double_product.h), the two ways part only where the
// extended rounding of the exact quotient X lands on a midpoint between
// doubles that X is not on; with q = a / b normal, u its ulp, that needs
// |X - q| >= u/2 - u 2^-12 (the extended grid there is u 2^-11 fine; at
// |q| = 2^E the midpoint below is nearer, but a tie there rounds to q, the
// even one). The remainder decides it, in integers: with significands A, B,
// Q (53 bits, the hidden bit set) of a, b, q and s = Ea - Eb - Eq + 52
// (51 .. 53 for normal operands), a - q b = (A 2^s - Q B) 2^(Eq+Eb-104) and
// |X - q| = u |R| / B for R = A 2^s - Q B. |R| <= B/2 < 2^52, so the low 64
// bits of both products give R exactly, and |X - q| < u/2 - u 2^-11 is
// 2048 |R| < 1023 B. Zeros, subnormals, infinities and NaNs among a, b and q
// (and a quotient that overflows) take the reference; the largest q is
// proved like any other (the midpoint above it, 2^1024 - 2^970, is an
// extended number the test keeps X off).
inline bool TryDivideInDouble(double a, double b, double& out) noexcept {
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1, kHidden = std::uint64_t{1} << 52;
    const double q = a / b;
    out = q;
    const std::uint64_t ba = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b),
                        bq = std::bit_cast<std::uint64_t>(q);
    const std::uint64_t ea = (ba >> 52) & 0x7FF, eb = (bb >> 52) & 0x7FF, eq = (bq >> 52) & 0x7FF;
    const bool inRange = (ea - 1 < 0x7FE) & (eb - 1 < 0x7FE) & (eq - 1 < 0x7FE);  // normal and finite
    const std::uint64_t A = (ba & kFraction) | kHidden, B = (bb & kFraction) | kHidden, Q = (bq & kFraction) | kHidden;
    // Any shift is harmless to compute where the operands are out of range.
    const unsigned s = static_cast<unsigned>(ea - eb - eq + 1075) & 63;
    const std::uint64_t r = (A << s) - Q * B;  // R modulo 2^64, exact where it counts
    const std::uint64_t magnitude = (r >> 63) ? 0 - r : r;
    return inRange & (2048 * magnitude < 1023 * B);
}

// The fast path alone, for callers that take the reference themselves
// (false: take it, also for a zero divisor, whose faults the operator
// raises). Under MATHCOMP_REFERENCE_QUOTIENT it never succeeds.
inline bool TryDivide(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_QUOTIENT)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    return TryDivideInDouble(a, b, out);
#endif
}

}  // namespace mathcomp::detail
