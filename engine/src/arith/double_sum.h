#pragma once
// Internal: a + b as the engine stores it, the sum rounded to the extended
// format and then to double. SumReference is the plain x87 way; TryAdd finds
// the same double with one double addition and its exact error wherever that
// provably gives the same, and the caller takes the reference elsewhere.
//
// The x87 way passes both operands through memory, which a chain of sums
// waits on; the double sum stays in registers. -DMATHCOMP_REFERENCE_SUM (the
// reference preset) takes the reference for every sum.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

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
// rather than three:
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
#if defined(MATHCOMP_REFERENCE_SUM)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    return TryAddInDouble(a, b, out);
#endif
}

// Sums in a row, s[0] = a + b[0], s[i] = s[i-1] + b[i], each proved as
// TryAddInDouble proves one, the proofs two at a time in the two lanes of an
// SSE2 register: the same operations on the same values, so the same outcome
// as N calls of TryAddInDouble (true only when all succeed; the differential
// test compares them), in about half the instructions and one branch.
template <std::size_t N>
inline bool TryAddInRowInDouble(double a, const double (&b)[N], double (&s)[N]) noexcept {
    static_assert(N % 2 == 0);
    double before = a;
    for (std::size_t i = 0; i < N; ++i) before = s[i] = before + b[i];
    const __m128d exponent = _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0'0000'0000'0000));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    __m128d proved = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (std::size_t i = 0; i < N; i += 2) {
        const __m128d first = _mm_set_pd(s[i], i == 0 ? a : s[i - 1]);
        const __m128d second = _mm_set_pd(b[i + 1], b[i]);
        const __m128d sum = _mm_set_pd(s[i + 1], s[i]);
        const __m128d bv = _mm_sub_pd(sum, first);
        const __m128d e = _mm_add_pd(_mm_sub_pd(first, _mm_sub_pd(sum, bv)), _mm_sub_pd(second, bv));
        const __m128d band = _mm_mul_pd(_mm_and_pd(sum, exponent), _mm_set1_pd(0x1.ff8p-54));
        proved = _mm_and_pd(proved, _mm_cmplt_pd(_mm_and_pd(e, magnitude), band));
    }
    return _mm_movemask_pd(proved) == 3;
}

// The row form of TryAdd, under the same switch.
template <std::size_t N>
inline bool TryAddInRow(double a, const double (&b)[N], double (&s)[N]) noexcept {
#if defined(MATHCOMP_REFERENCE_SUM)
    (void)a, (void)b, (void)s;
    return false;
#else
    return TryAddInRowInDouble(a, b, s);
#endif
}

}  // namespace mathcomp::detail
