#pragma once
// Internal: the arithmetic of the operator steps, each written once, used
// by the interpreter and the run loops alike.
#include <cstdint>

#include "arith/double_product.h"
#include "arith/double_quotient.h"
#include "arith/double_sum.h"
#include "eval/evaluation_order.h"
#include "mathcomp/expression_tree.h"
#include "operators.h"

namespace mathcomp::detail {

// The operator's result from operands a and b, stored in node and returned,
// so that the next step takes it from a register rather than waiting for the
// store. A fault leaves the node not valid. Only the x87 reference can fault,
// so only its out-of-line path marks the node before it runs; the caller
// stores the validity after a result, and a step pays no store before it.
[[gnu::noinline]] inline double SumByReference(TExpressionNode& node, double a, double b) {
    node.Valid = false;
    return SumReference(a, b);
}
[[gnu::noinline]] inline double ProductByReference(TExpressionNode& node, double a, double b) {
    node.Valid = false;
    return ProductReference(a, b);
}
// b, or -b for a "-" (op 1): a - b is a + (-b), the product exact (a NaN b
// faults either way).
inline double Signed(double b, std::uint8_t op) noexcept {
    static constexpr double kSign[2] = {1.0, -1.0};
    return b * kSign[op];
}
inline double AddSub(TExpressionNode& node, const EvaluationStep& step, double a, double b) {
    b = Signed(b, step.op);
    double result;
    if (!TryAdd(a, b, result)) [[unlikely]]
        result = SumByReference(node, a, b);
    node.Value = result;
    return result;
}
inline double Multiply(TExpressionNode& node, double a, double b) {
    double result;
    if (!TryMultiply(a, b, result)) [[unlikely]]
        result = ProductByReference(node, a, b);
    node.Value = result;
    return result;
}
inline double Binary(TExpressionNode& node, const EvaluationStep& step, double a, double b) {
    double result;  // a "/" whose double quotient is proved needs no call (double_quotient.h)
    if (step.op != static_cast<std::uint8_t>(Op::Divide) || !TryDivide(a, b, result)) {
        node.Valid = false;
        result = Apply(static_cast<Op>(step.op), a, b);
    }
    node.Value = result;
    return result;
}

// The operation of the operator kind Op (EvaluationStep::AddSub, Multiply or
// Binary) on a and b, stored in node and returned.
template <int Op>
[[gnu::always_inline]] inline double Operate(TExpressionNode& node, const EvaluationStep& step, double a, double b) {
    if constexpr (Op == EvaluationStep::AddSub)
        return AddSub(node, step, a, b);
    else if constexpr (Op == EvaluationStep::Multiply)
        return Multiply(node, a, b);
    else
        return Binary(node, step, a, b);
}

}  // namespace mathcomp::detail
