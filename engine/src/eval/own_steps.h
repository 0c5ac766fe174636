#pragma once
// Internal: the own steps of constants, of defects and of every other node
// that the interpreter takes case by case.
#include <cstddef>

#include "eval/evaluation_order.h"

namespace mathcomp::detail {

// A constant's own step: converted once, by the first evaluation; a message
// where its text is no number.
void EvaluateConstant(TExpressionNode& node, bool silent);

// A node that gives no value: an operator outside the table or with another
// number of operands than two, or a grouping node without children.
void ReportDefect(TExpressionNode& node, bool silent);

// Every other node: taken case by case, from its operands on the stack;
// returns the new stack top. (Takes no Operands, whose top two must stay in
// registers.)
std::size_t RunOther(const EvaluationStep& step, TExpressionNode** nodes, std::size_t sp, bool silent,
                     bool useVariables);

// Stands below the operands, so the top two can always be read.
// Never destroyed: an evaluation may run in an exit handler after the
// static objects' destructors.
TExpressionNode& Bottom();

}  // namespace mathcomp::detail
