#pragma once
// Internal: a + b as the engine stores it, the sum rounded to the extended
// format and then to double. SumReference is the plain x87 way; Sum finds the
// same double with one double addition and its exact error wherever that
// provably gives the same, and falls back to the reference elsewhere.
//
// Buys (scripts/bench.sh, evaluation ns/operator, two runs each): the sum of
// 1000 terms 4.4 against 9.3-9.9 with SumReference alone, the sum of 10000
// terms 5.2-5.8 against 9.5-11.1, the short expression 8.8-9.6 against 12.1-12.7.
// Build with -DMATHCOMP_REFERENCE_SUM to measure it again.
#include <bit>
#include <cmath>
#include <cstdint>

#include "extended_float.h"

namespace mathcomp::detail {

inline double SumReference(double a, double b) { return RoundToDouble(static_cast<long double>(a) + b); }

// The extended rounding keeps the sum on its side of every midpoint between
// two doubles (midpoints are extended numbers), so the two results differ only
// when it lands on a midpoint that the exact sum is not on. 2Sum gives the
// exact error e of the double sum s; a midpoint is half an ulp of s from s,
// and the extended grid near it is 2^-11 of that. So |e| below that band
// proves s right; otherwise this returns false and the caller takes the
// reference.
//
// One test covers every edge, so that a step pays one predictable branch
// rather than three (with the evaluator's stores saved, the sum of 1000
// terms, + only, 5.7 -> 3.8 ns/operator: see RunKeptQuietly in evaluator.cpp):
// 2^E <= |s| < 2^(E+1) gives the band from s's exponent bits alone (at s = 2^E
// the midpoint below is nearer, but a tie there rounds to s itself, the even
// one). A zero or subnormal s has a zero band: the reference takes it. Where
// the band itself is subnormal (the lowest two binades) it rounds to 0 or to
// 2^-1074, and e, a multiple of 2^-1074 there, is then proved only when 0. An
// infinite or NaN s makes e NaN, which no comparison passes.
inline bool TryAddInDouble(double a, double b, double& out) noexcept {
    const double s = a + b;
    const double bv = s - a;
    const double e = (a - (s - bv)) + (b - bv);  // a + b - s exactly
    const double power = std::bit_cast<double>(std::bit_cast<std::uint64_t>(s) & 0x7FF0'0000'0000'0000u);
    out = s;
    return std::fabs(e) < power * 0x1.ff8p-54;
}

// The fast path alone, for callers that take the reference themselves
// (false: take it). Under MATHCOMP_REFERENCE_SUM it never succeeds.
inline bool TryAdd(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_SUM)  // to measure what the fast path buys; no preset sets it
    (void)a, (void)b, (void)out;
    return false;
#else
    return TryAddInDouble(a, b, out);
#endif
}

// a - b is Sum(a, -b) exactly. Raises the overflow fault as the reference does.
inline double Sum(double a, double b) {
    double result;
    if (TryAdd(a, b, result)) [[likely]]
        return result;
    return SumReference(a, b);
}

}  // namespace mathcomp::detail
