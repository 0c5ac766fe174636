#pragma once
// Internal: proofs that need a fused multiply-add, for any double operands
// (fma_proofs.cpp has the arguments). Each returns false where it cannot
// prove its double equal to what the x87 reference stores, and the caller
// then takes the reference. Only processors where ProcessorHasFma() holds
// may run them; the inline wrappers (TryMultiplyWide in double_product.h,
// TryDivide in double_quotient.h, TryWholePower in whole_power.h) check.
namespace mathcomp::detail {

// Whether the processor runs FMA code; found once.
bool ProcessorHasFma() noexcept;

// a * b: the double product where it equals the extended product rounded to
// double.
bool TryMultiplyWithFma(double a, double b, double& out) noexcept;

// a / b likewise for the quotient.
bool TryDivideWithFma(double a, double b, double& out) noexcept;

// a ^ k for a whole k, 2 <= k <= 16: the double that e^(k ln a) in extended
// rounds to, where the exact power proves it; under the evaluator's float
// environment only (the caller checks).
bool TryWholePowerWithFma(double a, int k, double& out) noexcept;

}  // namespace mathcomp::detail
