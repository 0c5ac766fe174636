#pragma once
// Internal: a ^ b for the powers whose value is a double exactly, by
// multiplying, where the engine's way (e^(b ln a) in extended, rounded to
// double: PowerReference in operators.h) provably gives that same double.
//
// Why the two agree: when a is a positive normal double whose significand has
// L significant bits and b a whole number k with k * L <= 53, every a^i for
// i <= k is a double exactly, so the products below are exact (in any
// rounding mode). With a = m * 2^e, 1 <= m < 2, |ln a| <= (|e| + 1) ln 2, so
// k * (|e| + 1) <= 24 keeps |b ln a| below 16.7 and a^k far inside the double
// range. The reference then errs by at most about 1.5 * 16.7 * 2^-63 from
// ln a and the product b ln a, plus what expl itself errs (an ulp or two of
// extended): below 2^-56 of the result, while the nearest value that rounds
// to another double lies 2^-54 of it away. So it rounds to a^k. That holds
// under the x87 control word the evaluator runs under (extended precision,
// round to nearest, exceptions masked); under any other word this refuses.
// The one difference left is in the status flags: the exact products raise no
// inexact flag where the reference's logarithm does (the engine reads none).
//
// Under MATHCOMP_REFERENCE_EXACT_POWER (the reference preset) TryExactPower
// never succeeds; TryExactPowerInDouble is the proof itself, which the tests
// compare with the reference in every build.
#include <bit>
#include <cstdint>

#include "extended_float.h"

namespace mathcomp::detail {

inline bool TryExactPowerInDouble(double a, double b, double& out) noexcept {
    if (!(b >= 1 && b <= 24)) return false;  // also NaN
    const int k = static_cast<int>(b);
    if (k != b) return false;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
    const int biased = static_cast<int>(bits >> 52);  // with the sign bit: a negative a is above 0x7FE
    if (biased == 0 || biased > 0x7FE) return false;  // zero, subnormal, negative, infinite, NaN
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
    const int length = 53 - std::countr_zero(significand);
    const int e = biased - 1023;
    if (k * length > 53 || k * ((e < 0 ? -e : e) + 1) > 24) return false;
    if (!FloatEnvironmentGuard::X87IsDefault()) return false;
    double power = a;
    for (int i = 1; i < k; ++i) power *= a;
    out = power;
    return true;
}

inline bool TryExactPower(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_EXACT_POWER)
    (void)a, (void)b, (void)out;
    return false;
#else
    return TryExactPowerInDouble(a, b, out);
#endif
}

}  // namespace mathcomp::detail
