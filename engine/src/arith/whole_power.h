#pragma once
// Internal: a ^ b for a base with a full significand without the logarithm
// and the exponential, where b is a whole k from 2 to 16 (TryWholePower) or
// any other multiple of 1/4 up to 16 either way (TryQuarterPower: x^0.5,
// x^2.5, x^0.25, x^-1, ...): the exact power, taken as a sum of two doubles
// from fused multiply-adds and correctly rounded square roots, where the
// reference's error bound proves that e^(b ln a) in extended rounds to its
// nearest double (the bound and the argument are in whole_power.cpp). Short
// significands take TryExactPower first. Only under the evaluator's float
// environment (the reference's result hangs on the x87 control word, the
// roots and products on the SSE one) and on processors with FMA (chosen at
// run time). -DMATHCOMP_REFERENCE_WHOLE_POWER and
// -DMATHCOMP_REFERENCE_QUARTER_POWER (both in the reference preset) refuse
// every power of their kind; the tests take the ...WithFma proofs themselves.
#include "extended_float.h"

namespace mathcomp::detail {

// Whether the processor runs FMA code; found once.
bool ProcessorHasFma() noexcept;

// The proof itself; only where ProcessorHasFma() holds. False: take the
// reference.
bool TryWholePowerWithFma(double a, int k, double& out) noexcept;
// a ^ (j / 4) for 1 <= |j| <= 64 likewise (the whole powers too).
bool TryQuarterPowerWithFma(double a, int j, double& out) noexcept;

inline bool TryWholePower(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_WHOLE_POWER)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    if (!(b >= 2 && b <= 16)) return false;  // also NaN
    const int k = static_cast<int>(b);
    return k == b && FloatEnvironmentGuard::IsDefault() && ProcessorHasFma() && TryWholePowerWithFma(a, k, out);
#endif
}

inline bool TryQuarterPower(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_QUARTER_POWER)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    const double quarters = b * 4;  // exact: a power of two
    if (!(quarters >= -64 && quarters <= 64)) return false;  // also NaN
    const int j = static_cast<int>(quarters);
    const bool whole = j >= 8 && j % 4 == 0;  // TryWholePower's, refused there
    return j == quarters && j != 0 && !whole && FloatEnvironmentGuard::IsDefault() && ProcessorHasFma() &&
           TryQuarterPowerWithFma(a, j, out);
#endif
}

}  // namespace mathcomp::detail
