#pragma once
// Internal: a ^ k for a whole k from 2 to 16 and a base with a full
// significand, without the logarithm and the exponential: the exact power,
// taken as a sum of two doubles, where the reference's error bound proves
// that e^(k ln a) in extended rounds to its nearest double (the bound and the
// argument are at TryWholePowerWithFma in whole_power.cpp). Short
// significands take TryExactPower first. Only under the evaluator's float
// environment (the reference's result hangs on the x87 control word) and on
// processors with FMA (chosen at run time). -DMATHCOMP_REFERENCE_WHOLE_POWER
// (the reference preset) refuses every power; the tests take
// TryWholePowerWithFma itself.
#include "extended_float.h"

namespace mathcomp::detail {

// Whether the processor runs FMA code; found once.
bool ProcessorHasFma() noexcept;

// The proof itself; only where ProcessorHasFma() holds. False: take the
// reference.
bool TryWholePowerWithFma(double a, int k, double& out) noexcept;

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

}  // namespace mathcomp::detail
