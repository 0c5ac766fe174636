#pragma once
// Internal: the short entry's loop, included by the entry only.
#include "eval/runs.h"
#include "eval/step_arithmetic.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

// The short entry for a tree's kept order that fits, is quiet and whose
// bindings hold from the start: while every constant is converted no step can
// run a message handler, so the tree and its list cannot change during the
// run. It therefore neither takes the order out of the tree nor sets up
// bindings or checks the generation again; it runs the same steps as
// RunSteps, which stays the reference (a fresh order, any order that is not
// quiet, and every run that meets an unconverted constant take it;
// KeptOrder.* and the expression fuzz target compare the two). Returns false,
// before anything but node values and validities was written, at the first
// constant that needs converting: the caller then runs RunSteps from the
// start, which writes the same values again and converts it there. A short
// formula's evaluation is mostly the set-up and the checks that this skips.
inline bool RunKeptQuietly(EvaluationOrder& order) {
    // Every value of a quiet run is valid: each variable is bound, each
    // constant converted (else the run ends here), no step is a defect, and
    // an arithmetic fault ends the run by its exception (the node it faults
    // at left not valid). So every node's Valid is true, and no validity
    // needs carrying. Nor can anything change a node between its step and
    // its parent's, so the values below the top two wait on a stack of
    // values: one load to take one back, instead of a node's address and
    // then its fields.
    double* const values = order.values.data();  // depth + 2 of them
    std::size_t sp = 0;
    double tos = 0, nos = 0;
    TVariableRecord* const* record = order.records.data();
    TExpressionNode* const* further = order.further.data();
    const std::uint8_t* signs = order.signs.data();
    // As in RunSteps: an operator's value takes the place of both operands; a
    // fused step's replaces the top; a leaf's goes on top.
    auto reduce = [&](TExpressionNode& node, double value) {
        node.Valid = true;
        tos = value;
        nos = values[--sp];
    };
    auto replaceTop = [&](TExpressionNode& node, double value) {
        node.Valid = true;
        tos = value;
    };
    auto push = [&](double value) {
        values[sp++] = nos;
        nos = tos;
        tos = value;
    };
    // A bound variable's own step: every binding holds for the whole run.
    auto read = [&](TExpressionNode& operand) {
        const double value = (*record++)->Value;
        operand.Value = value;
        operand.Valid = true;
        return value;
    };
    // A grouping node's own step: the value below it, passed on.
    auto group = [&](TExpressionNode& node) {
        node.Value = tos;
        node.Valid = true;
    };
    // Each step's code ends in the dispatch to the next (one indirect jump
    // per step, rather than a jump back to one shared dispatch and the test
    // of the loop's end there). The table follows EvaluationStep::Kind.
    using S = EvaluationStep;
    static_assert(S::AddSub == 0 && S::Multiply == 1 && S::Binary == 2 && S::AddSubVariable == 3 &&
                  S::MultiplyVariable == 4 && S::BinaryVariable == 5 && S::AddSubConstant == 6 &&
                  S::MultiplyConstant == 7 && S::BinaryConstant == 8 && S::AddSubGroup == 9 && S::MultiplyGroup == 10 &&
                  S::BinaryGroup == 11 && S::VariableTimesVariable == 12 && S::VariableTimesConstant == 13 &&
                  S::TermVariable == 14 && S::TermConstant == 15 && S::Variable == 16 && S::Constant == 17 &&
                  S::Group == 18 && S::AddSubVariableRun == 19 && S::TermConstantRun == 20 && S::Other == 21);
    // clang-format off
    __extension__ static const void* const kCode[] = {
        &&addSub,         &&multiply,         &&binary,
        &&addSubVariable, &&multiplyVariable, &&binaryVariable,
        &&addSubConstant, &&multiplyConstant, &&binaryConstant,
        &&addSubGroup,    &&multiplyGroup,    &&binaryGroup,
        &&variableTimesVariable, &&variableTimesConstant, &&termVariable, &&termConstant,
        &&variable, &&constant, &&groupStep, &&addSubVariableRun, &&termConstantRun, &&other};
    // clang-format on
    const EvaluationStep* step = order.steps.data();
    const EvaluationStep* const end = step + order.steps.size();
    TExpressionNode* node = step->node;
#define MATHCOMP_NEXT_STEP                           \
    do {                                             \
        if (++step == end) return true;              \
        node = step->node;                           \
        __extension__({ goto* kCode[step->kind]; }); \
    } while (false)
    __extension__({ goto* kCode[step->kind]; });
addSub:
    reduce(*node, AddSub(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
multiply:
    reduce(*node, Multiply(*node, nos, tos));
    MATHCOMP_NEXT_STEP;
binary:
    reduce(*node, Binary(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
addSubVariable:
    replaceTop(*node, AddSub(*node, *step, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
multiplyVariable:
    replaceTop(*node, Multiply(*node, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
binaryVariable:
    replaceTop(*node, Binary(*node, *step, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
addSubConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, AddSub(*node, *step, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
multiplyConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, Multiply(*node, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
binaryConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, Binary(*node, *step, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
addSubGroup:
    group(*step->operand);
    reduce(*node, AddSub(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
multiplyGroup:
    group(*step->operand);
    reduce(*node, Multiply(*node, nos, tos));
    MATHCOMP_NEXT_STEP;
binaryGroup:
    group(*step->operand);
    reduce(*node, Binary(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
variableTimesVariable : {
    const double a = read(*step->operand);
    const double b = read(**further++);
    const double product = Multiply(*node, a, b);
    node->Valid = true;
    push(product);
    MATHCOMP_NEXT_STEP;
}
variableTimesConstant : {
    const TExpressionNode& second = **further++;
    if (!second.Valid) [[unlikely]]
        return false;
    const double a = read(*step->operand);
    const double product = Multiply(*node, a, second.Value);
    node->Valid = true;
    push(product);
    MATHCOMP_NEXT_STEP;
}
termVariable : {
    TExpressionNode& product = *further[1];
    TExpressionNode& grouping = *further[2];
    const double a = read(*step->operand);
    const double p = Multiply(product, a, read(*further[0]));
    further += 3;
    product.Valid = true;
    grouping.Value = p;  // the product itself again when there is no group
    grouping.Valid = true;
    replaceTop(*node, AddSub(*node, *step, tos, p));
    MATHCOMP_NEXT_STEP;
}
termConstant : {
    const TExpressionNode& second = *further[0];
    TExpressionNode& product = *further[1];
    TExpressionNode& grouping = *further[2];
    further += 3;
    if (!second.Valid) [[unlikely]]
        return false;
    const double p = Multiply(product, read(*step->operand), second.Value);
    product.Valid = true;
    grouping.Value = p;
    grouping.Valid = true;
    replaceTop(*node, AddSub(*node, *step, tos, p));
    MATHCOMP_NEXT_STEP;
}
// A run's loop, out of line; a step it leaves over to that step's own code.
#define MATHCOMP_RUN(loop, single)                                                                    \
    do {                                                                                              \
        RunAt at{step, record, further, signs, tos, order.steps.size() >= kPrefetchRunsFrom}; \
        const bool done = loop(at);                                                                   \
        step = at.step, record = at.record, further = at.further, signs = at.signs, tos = at.tos;     \
        if (!done) {                                                                                  \
            node = step->node;                                                                        \
            goto single;                                                                              \
        }                                                                                             \
        MATHCOMP_NEXT_STEP;                                                                           \
    } while (false)
addSubVariableRun:
    MATHCOMP_RUN(RunSums, addSubVariable);
termConstantRun:
    MATHCOMP_RUN(RunProductSums, termConstant);
#undef MATHCOMP_RUN
variable:
    push(read(*node));
    MATHCOMP_NEXT_STEP;
constant:
    if (!node->Valid) [[unlikely]]
        return false;
    push(node->Value);
    MATHCOMP_NEXT_STEP;
groupStep:
    group(*node);
    MATHCOMP_NEXT_STEP;
other:
    __builtin_unreachable();  // no Other step in a quiet order
#undef MATHCOMP_NEXT_STEP
}

}  // namespace mathcomp::detail
