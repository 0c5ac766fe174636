#pragma once
// Internal: the evaluation steps of a built tree in the order the evaluation
// takes them (children first), each with what its node's own step needs, so
// repeated evaluations run as one loop over an array.
#include <cstdint>
#include <vector>

namespace mathcomp {
class TExpressionNode;
struct TVariableRecord;
}

namespace mathcomp::detail {

struct EvaluationStep {
    // General: a node that gives no value and is only reported.
    enum Kind : std::uint8_t { Binary, Variable, Constant, Group, General };
    TExpressionNode* node;
    TExpressionNode* a;  // Binary: left operand; Group: first child
    union {
        TExpressionNode* b;      // Binary: right operand
        TVariableRecord* bound;  // Variable: the record this order bound the node to
    };
    Kind kind;
    std::uint8_t op;  // Binary: the operator (detail::Op)
};

struct EvaluationOrder {
    std::vector<EvaluationStep> steps;
};

}  // namespace mathcomp::detail
