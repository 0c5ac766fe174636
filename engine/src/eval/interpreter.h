#pragma once
// Internal: the one interpreter of evaluation steps, the text of every step
// kind written once and run in either mode (modes.h): Interpret<QuietMode>
// for the short entry, Interpret<WatchedMode> for every other run. Included
// by the entry only.
#include "eval/evaluation_order.h"
#include "eval/modes.h"
#include "eval/runs.h"
#include "eval/step_arithmetic.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail::steps {

using S = EvaluationStep;
#define MATHCOMP_STEP [[gnu::always_inline]] inline

// A bound variable's own step: its value and validity in the node, the value
// returned.
template <class M>
MATHCOMP_STEP double Read(M& mode, TExpressionNode& operand) {
    TVariableRecord*& bound = *mode.record++;
    if (mode.Hold()) [[likely]] {
        const double value = bound->Value;
        operand.Value = value;
        operand.Valid = true;
        return value;
    }
    return mode.Rebind(operand, bound);
}

// AddSub, Multiply, Binary: an operator with its operands on the stack.
template <int Op, class M>
MATHCOMP_STEP bool Operator(M& mode, const EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    const bool valid = mode.NosValid() && mode.TosValid();
    mode.Reduce(node, Operate<Op>(node, step, mode.nos, mode.tos), valid);
    return true;
}

// The ...Variable forms: the variable's own step first.
template <int Op, class M>
MATHCOMP_STEP bool WithVariable(M& mode, const EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    const double b = Read(mode, *step.operand);
    const bool valid = mode.TosValid() && M::Valid(step.operand->Valid);
    mode.ReplaceTop(node, Operate<Op>(node, step, mode.tos, b), valid);
    return true;
}

// The ...Constant forms: the constant's own step first (converted once).
template <int Op, class M>
MATHCOMP_STEP bool WithConstant(M& mode, const EvaluationStep& step) {
    TExpressionNode& operand = *step.operand;
    if (!operand.Valid && !mode.Convert(operand)) [[unlikely]]
        return false;
    TExpressionNode& node = *step.node;
    const bool valid = mode.TosValid() && M::Valid(operand.Valid);
    mode.ReplaceTop(node, Operate<Op>(node, step, mode.tos, operand.Value), valid);
    return true;
}

// The ...Group forms: the grouping node's own step first.
template <int Op, class M>
MATHCOMP_STEP bool WithGroup(M& mode, const EvaluationStep& step) {
    mode.SetGroup(*step.operand);
    return Operator<Op>(mode, step);
}

// The two leaves of a fused product, each taking its own step first: a
// variable is read, a constant converted once (where a message handler may
// run; then the first is taken as it stands after it).
template <bool SecondIsVariable, class M>
MATHCOMP_STEP bool Leaves(M& mode, TExpressionNode& first, TExpressionNode& second, double& a, double& b) {
    a = Read(mode, first);
    if constexpr (SecondIsVariable) {
        b = Read(mode, second);
    } else {
        if (!second.Valid) [[unlikely]] {
            if (!mode.Convert(second)) return false;
            a = first.Value;
        }
        b = second.Value;
    }
    return true;
}

// VariableTimesVariable, VariableTimesConstant: the product goes on top.
template <bool SecondIsVariable, class M>
MATHCOMP_STEP bool VariableTimes(M& mode, const EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    TExpressionNode& first = *step.operand;
    TExpressionNode& second = **mode.further++;
    double a, b;
    if (!Leaves<SecondIsVariable>(mode, first, second, a, b)) return false;
    const bool valid = M::Valid(first.Valid & second.Valid);
    const double product = Multiply(node, a, b);
    node.Valid = valid;
    mode.Push(node, product, valid);
    return true;
}

// TermVariable, TermConstant: tos +- v*w, tos +- (v*c), replacing the top.
template <bool SecondIsVariable, class M>
MATHCOMP_STEP bool Term(M& mode, const EvaluationStep& step) {
    TExpressionNode& first = *step.operand;
    TExpressionNode& second = *mode.further[0];
    TExpressionNode& product = *mode.further[1];
    TExpressionNode& group = *mode.further[2];
    mode.further += 3;
    double a, b;
    if (!Leaves<SecondIsVariable>(mode, first, second, a, b)) return false;
    const bool valid = M::Valid(first.Valid & second.Valid);
    const double p = Multiply(product, a, b);
    product.Valid = valid;
    group.Value = p;  // the product itself again when there is no group
    group.Valid = valid;
    TExpressionNode& node = *step.node;
    const bool sumValid = mode.TosValid() & valid;
    mode.ReplaceTop(node, Operate<S::AddSub>(node, step, mode.tos, p), sumValid);
    return true;
}

template <class M>
MATHCOMP_STEP bool Variable(M& mode, const EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    const double value = Read(mode, node);
    mode.Push(node, value, M::Valid(node.Valid));
    return true;
}

template <class M>
MATHCOMP_STEP bool Constant(M& mode, const EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    if (!node.Valid && !mode.Convert(node)) [[unlikely]]  // converted once, by the first evaluation
        return false;
    mode.Push(node, node.Value, M::Valid(node.Valid));
    return true;
}

#undef MATHCOMP_STEP
}  // namespace mathcomp::detail::steps

namespace mathcomp::detail {

// Runs the steps of order in mode M, made from args. True when all ran; false
// where the mode ends the run early (quiet: a constant to convert; watched: a
// message handler changed the tree). Each step's code ends in the dispatch to
// the next (one indirect jump per step, rather than a jump back to one shared
// dispatch and the test of the loop's end there). A run of sums is taken by
// its loop where the mode takes runs, else as its first step.
// (Labels as values are a GNU extension, which -Wpedantic names.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
template <class M, class... Args>
bool Interpret(EvaluationOrder& order, Args&&... args) {
    using namespace steps;
    M mode(order, args...);
    static_assert(S::AddSub == 0 && S::Multiply == 1 && S::Binary == 2 && S::AddSubVariable == 3 &&
                  S::MultiplyVariable == 4 && S::BinaryVariable == 5 && S::AddSubConstant == 6 &&
                  S::MultiplyConstant == 7 && S::BinaryConstant == 8 && S::AddSubGroup == 9 && S::MultiplyGroup == 10 &&
                  S::BinaryGroup == 11 && S::VariableTimesVariable == 12 && S::VariableTimesConstant == 13 &&
                  S::TermVariable == 14 && S::TermConstant == 15 && S::Variable == 16 && S::Constant == 17 &&
                  S::Group == 18 && S::AddSubVariableRun == 19 && S::TermConstantRun == 20 && S::Other == 21);
    // clang-format off
    static const void* const kCode[] = {
        &&addSub,         &&multiply,         &&binary,
        &&addSubVariable, &&multiplyVariable, &&binaryVariable,
        &&addSubConstant, &&multiplyConstant, &&binaryConstant,
        &&addSubGroup,    &&multiplyGroup,    &&binaryGroup,
        &&variableTimesVariable, &&variableTimesConstant, &&termVariable, &&termConstant,
        &&variable, &&constant, &&group, &&addSubVariableRun, &&termConstantRun, &&other};
    // clang-format on
    const EvaluationStep* step = order.steps.data();
    const EvaluationStep* const end = step + order.steps.size();
#define MATHCOMP_TAKE(...)                           \
    do {                                             \
        if (!(__VA_ARGS__)) [[unlikely]]             \
            return false;                            \
        if (++step == end) return true;              \
        goto* kCode[step->kind];                     \
    } while (false)
    goto* kCode[step->kind];
addSub:
    MATHCOMP_TAKE(Operator<S::AddSub>(mode, *step));
multiply:
    MATHCOMP_TAKE(Operator<S::Multiply>(mode, *step));
binary:
    MATHCOMP_TAKE(Operator<S::Binary>(mode, *step));
addSubVariable:
    MATHCOMP_TAKE(WithVariable<S::AddSub>(mode, *step));
multiplyVariable:
    MATHCOMP_TAKE(WithVariable<S::Multiply>(mode, *step));
binaryVariable:
    MATHCOMP_TAKE(WithVariable<S::Binary>(mode, *step));
addSubConstant:
    MATHCOMP_TAKE(WithConstant<S::AddSub>(mode, *step));
multiplyConstant:
    MATHCOMP_TAKE(WithConstant<S::Multiply>(mode, *step));
binaryConstant:
    MATHCOMP_TAKE(WithConstant<S::Binary>(mode, *step));
addSubGroup:
    MATHCOMP_TAKE(WithGroup<S::AddSub>(mode, *step));
multiplyGroup:
    MATHCOMP_TAKE(WithGroup<S::Multiply>(mode, *step));
binaryGroup:
    MATHCOMP_TAKE(WithGroup<S::Binary>(mode, *step));
variableTimesVariable:
    MATHCOMP_TAKE(VariableTimes<true>(mode, *step));
variableTimesConstant:
    MATHCOMP_TAKE(VariableTimes<false>(mode, *step));
termVariable:
    MATHCOMP_TAKE(Term<true>(mode, *step));
termConstant:
    MATHCOMP_TAKE(Term<false>(mode, *step));
variable:
    MATHCOMP_TAKE(Variable(mode, *step));
constant:
    MATHCOMP_TAKE(Constant(mode, *step));
group:
    mode.GroupStep(*step->node);
    MATHCOMP_TAKE(true);
addSubVariableRun:
    if (!mode.TakeRun(RunSums, step)) goto addSubVariable;
    MATHCOMP_TAKE(true);
termConstantRun:
    if (!mode.TakeRun(RunProductSums, step)) goto termConstant;
    MATHCOMP_TAKE(true);
other:
    MATHCOMP_TAKE(mode.Other(*step));
#undef MATHCOMP_TAKE
}
#pragma GCC diagnostic pop

}  // namespace mathcomp::detail
