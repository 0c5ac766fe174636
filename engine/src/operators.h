#pragma once
// Internal: the operator table the evaluator reads. Row order is the table's
// order; texts are compared exactly.
#include <cstdint>
#include <string_view>

#include "extended_float.h"
#include "mathcomp/number_text.h"

namespace mathcomp::detail {

enum class Op : std::uint8_t { Add, Subtract, Multiply, Divide, IntDiv, Mod, And, Or, Xor, Equal, Power };

struct OperatorRow {
    std::string_view text;
    Op op;
    std::string_view countMessage;  // beginning of the wrong-operand-count message
};

// nullptr when text is in no row.
const OperatorRow* FindOperator(std::string_view text) noexcept;

// Rounds to a signed 32-bit integer, to nearest with ties to even; a result
// outside the 32-bit range is an invalid-operation fault.
std::int32_t RoundToInt32(Extended x);

// Apply for the operators that divide, round to integers or take powers.
double ApplyOther(Op op, double a, double b);

// a + b in extended precision, rounded to double as it is stored; found in
// double arithmetic where that gives the same (TryAddInDouble). a - b is
// Sum(a, -b) exactly.
inline double Sum(double a, double b) {
    double sum;
    if (TryAddInDouble(a, b, sum)) [[likely]]
        return sum;
    return RoundToDouble(static_cast<long double>(a) + b);
}

// The row's result for operands a and b, rounded to double as it is stored.
// Raises ArithmeticFault at the points of the fault table. The common
// operators are inline.
inline double Apply(Op op, double a, double b) {
    const long double x = a;
    switch (op) {
        case Op::Add: return Sum(a, b);
        case Op::Subtract: return Sum(a, -b);
        case Op::Multiply: return RoundToDouble(x * b);
        case Op::Equal: return a == b ? 1 : 0;
        default: return ApplyOther(op, a, b);
    }
}

}  // namespace mathcomp::detail
