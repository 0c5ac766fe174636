#pragma once
// Internal: a / b as the engine stores it, the quotient rounded to the
// extended format and then to double. QuotientReference is the plain x87 way
// (the operator adds the faults of a zero divisor before it); TryDivide takes
// the double quotient wherever the FMA proof (fma_proofs.cpp) shows it the
// same, on processors with FMA. -DMATHCOMP_REFERENCE_QUOTIENT (the reference
// preset) takes the reference for every quotient.
#include "extended_float.h"
#include "fma_proofs.h"

namespace mathcomp::detail {

inline double QuotientReference(double a, double b) { return RoundToDouble(static_cast<long double>(a) / b); }

// False: take the reference (also for a zero divisor, whose faults it raises).
inline bool TryDivide(double a, double b, double& out) noexcept {
#if defined(MATHCOMP_REFERENCE_QUOTIENT)  // the reference preset
    (void)a, (void)b, (void)out;
    return false;
#else
    return ProcessorHasFma() && TryDivideWithFma(a, b, out);
#endif
}

}  // namespace mathcomp::detail
