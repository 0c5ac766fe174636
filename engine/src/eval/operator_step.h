#pragma once
// Internal: the step an operator node with two operands takes, found from its
// text. OperatorStepReference is the plain way (the row of FindOperator);
// OperatorStep gives the same answer with one table read for a sign, the
// table generated from the operator table, and the reference for a word, so
// that the listing's walk finds a sign's step without a search.
#include <array>
#include <cstdint>
#include <string_view>

#include "eval/evaluation_order.h"
#include "operators.h"

namespace mathcomp::detail {

struct OperatorStepOf {
    EvaluationStep::Kind kind;  // Other for a text that is no operator of the evaluator
    std::uint8_t op;            // as EvaluationStep::op
    bool operator==(const OperatorStepOf&) const = default;
};

constexpr OperatorStepOf StepOfOp(Op op) noexcept {
    if (op == Op::None) return {EvaluationStep::Other, 0};
    if (op == Op::Add || op == Op::Subtract)
        return {EvaluationStep::AddSub, static_cast<std::uint8_t>(op == Op::Subtract ? 1 : 0)};
    if (op == Op::Multiply) return {EvaluationStep::Multiply, 0};
    return {EvaluationStep::Binary, static_cast<std::uint8_t>(op)};
}

inline OperatorStepOf OperatorStepReference(std::string_view text) noexcept {
    const OperatorRow* row = FindOperator(text);
    return row ? StepOfOp(row->op) : OperatorStepOf{EvaluationStep::Other, 0};
}

namespace table {
// The step of each one-character text.
inline constexpr std::array<OperatorStepOf, 256> kSignSteps = [] {
    std::array<OperatorStepOf, 256> steps{};
    for (OperatorStepOf& step : steps) step = {EvaluationStep::Other, 0};
    for (const OperatorRow& row : kOperatorTable)
        if (row.text.size() == 1) steps[static_cast<unsigned char>(row.text[0])] = StepOfOp(row.op);
    return steps;
}();
}  // namespace table

inline OperatorStepOf OperatorStep(std::string_view text) noexcept {
    if (text.size() == 1) [[likely]]
        return table::kSignSteps[static_cast<unsigned char>(text[0])];
    return OperatorStepReference(text);
}

}  // namespace mathcomp::detail
