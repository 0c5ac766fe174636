#pragma once
// Internal: four sums in a row proved with one 256-bit test, on processors
// with AVX. The same operations on the same values as TryAddInRowInDouble<4>,
// so the same outcome and the same sums (the differential test compares
// them), in half its vector instructions. The run loop of sums of variables
// takes its terms four at a time with it where WideSums() holds; the loop of
// two at a time stays the reference, which every other processor runs and
// which takes the last two or three terms of a run everywhere.
#include <immintrin.h>

namespace mathcomp::detail {

[[gnu::target("avx")]] inline bool TryAddInRowWideInDouble(double a, const double (&b)[4], double (&s)[4]) noexcept {
    s[0] = a + b[0];
    s[1] = s[0] + b[1];
    s[2] = s[1] + b[2];
    s[3] = s[2] + b[3];
    const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0'0000'0000'0000));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d first = _mm256_set_pd(s[2], s[1], s[0], a);
    const __m256d second = _mm256_set_pd(b[3], b[2], b[1], b[0]);
    const __m256d sum = _mm256_set_pd(s[3], s[2], s[1], s[0]);
    const __m256d bv = _mm256_sub_pd(sum, first);
    const __m256d e = _mm256_add_pd(_mm256_sub_pd(first, _mm256_sub_pd(sum, bv)), _mm256_sub_pd(second, bv));
    const __m256d band = _mm256_mul_pd(_mm256_and_pd(sum, exponent), _mm256_set1_pd(0x1.ff8p-54));
    // _CMP_LT_OS is the predicate of the SSE2 form's cmplt: false on a NaN.
    return _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(e, magnitude), band, _CMP_LT_OS)) == 15;
}

// The wide form of TryAddInRow, under the same switch (the differential test
// takes the proof itself, which the switch leaves alone).
[[gnu::target("avx")]] inline bool TryAddInRowWide(double a, const double (&b)[4], double (&s)[4]) noexcept {
#if defined(MATHCOMP_REFERENCE_SUM)  // as TryAddInRow: the reference takes every sum
    (void)a, (void)b, (void)s;
    return false;
#else
    return TryAddInRowWideInDouble(a, b, s);
#endif
}

// Whether the processor runs AVX code (the operating system keeping its
// registers included).
bool ProcessorHasWideSums() noexcept;

// Whether run loops take their sums four at a time: where the processor can,
// except under MATHCOMP_REFERENCE_WIDE_SUMS (the reference preset), where the
// loop of two at a time, the reference, takes every run.
bool WideSums() noexcept;

}  // namespace mathcomp::detail
