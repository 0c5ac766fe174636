#pragma once
// Internal: the evaluation steps of a built tree in the order the evaluation
// takes them (children first), each with what its node's own step needs, so
// repeated evaluations run as one loop over an array.
#include <cstdint>
#include <vector>

namespace mathcomp {
class TExpressionNode;
struct TVariableRecord;
}  // namespace mathcomp

namespace mathcomp::detail {

struct EvaluationStep {
    // AddSub: "+" or "-" with two operands. Binary: any other operator of the
    // table with two operands. AddSubVariable, BinaryVariable: the same with a
    // variable without children as the second operand, whose own step they
    // take first. Variable, Constant: without children. Group: a grouping node
    // with one child. Other: every other node (defects, groups of several
    // children, leaves that have children), taken case by case.
    enum Kind : std::uint8_t { AddSub, Binary, AddSubVariable, BinaryVariable, Variable, Constant, Group, Other };
    TExpressionNode* node;
    // The record this order bound the step's variable node to: the node itself,
    // or for a fused step the operator's second operand.
    TVariableRecord* bound;
    std::uint32_t children;  // number of children, taken when the step was listed
    Kind kind;
    std::uint8_t op;  // Binary: the operator (detail::Op); AddSub: 1 for "-"
};

struct EvaluationOrder {
    std::vector<EvaluationStep> steps;
    // The most operand values waiting at once while the steps run.
    std::size_t depth = 0;
    // Reused between evaluations; an evaluation that starts while another of
    // the same order runs (from a message handler) takes a stack of its own.
    std::vector<TExpressionNode*> stack;
    bool running = false;
    // Every step's bound record, where it has one, was alive at this release
    // epoch (TVarList::ReleaseEpoch), so while the epoch stays there the
    // records can be followed without a check of their own.
    std::uint64_t boundEpoch = 0;
};

}  // namespace mathcomp::detail
