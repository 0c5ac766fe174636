#pragma once
// Internal: the general loop, included by the entry only.
#include "eval/bindings.h"
#include "eval/own_steps.h"
#include "eval/step_arithmetic.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

// The steps run as a stack machine over the nodes whose parents have not had
// their step yet. The top two values and validities stay in registers, so a
// chain of operations never waits on a store to a node and a load back.
// Deeper entries are read from their nodes when they come up; after any step
// that may have run a message handler the top two are read from their nodes
// again: every operand is the operand node's Value and Valid as they stand
// when its parent's step needs them.

// Runs the steps of order; false when a message handler changed the tree
// (through its own operations) and the run stopped there, its nodes perhaps gone.
inline bool RunSteps(EvaluationOrder& order, const TExpressionTree* tree, bool silent, bool useVariables) {
    if (order.stack.size() < order.depth + 2) {
        order.stack.resize(order.depth + 2);
        order.stack[0] = order.stack[1] = &Bottom();  // never written by a step
    }
    TExpressionNode** const nodes = order.stack.data();
    // Locals, so that they stay in registers from step to step.
    std::size_t sp = 2;
    double tos = 0, nos = 0;
    bool tosValid = false, nosValid = false;
    Bindings bindings(order, tree, useVariables);
    bool hold = bindings.Hold();
    TVariableRecord** record = order.records.data();
    TExpressionNode* const* further = order.further.data();
    const std::uint64_t generation = tree ? TreeGeneration::Of(*tree) : 0;

    // An operator's value and validity take the place of both operands.
    auto reduce = [&](TExpressionNode& node, double value, bool valid) {
        node.Valid = valid;
        nodes[--sp - 1] = &node;
        tos = value;
        tosValid = valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
    };
    // A fused step: the second operand never came on the stack.
    auto replaceTop = [&](TExpressionNode& node, double value, bool valid) {
        node.Valid = valid;
        nodes[sp - 1] = &node;
        tos = value;
        tosValid = valid;
    };
    auto push = [&](TExpressionNode& node, double value, bool valid) {
        nodes[sp++] = &node;
        nos = tos;
        nosValid = tosValid;
        tos = value;
        tosValid = valid;
    };
    // A variable's own step: its value and validity in the node, the value returned.
    auto read = [&](TExpressionNode& operand) {
        TVariableRecord*& bound = *record++;
        if (hold) [[likely]] {
            const double value = bound->Value;
            operand.Value = value;
            operand.Valid = true;
            return value;
        }
        const double value = bindings.Bind(operand, bound);
        hold = bindings.Hold();
        return value;
    };
    // After a step that may have run a message handler: false when it changed the tree.
    auto afterHandler = [&] {
        if (tree && TreeGeneration::Of(*tree) != generation) return false;
        hold = bindings.Hold();
        tos = nodes[sp - 1]->Value;
        tosValid = nodes[sp - 1]->Valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
        return true;
    };

    // The two leaves of a fused product, each taking its own step first: a
    // variable is read, a constant converted once (where a message handler
    // may run; false when it changed the tree).
    auto leaves = [&](TExpressionNode& first, TExpressionNode& second, bool secondIsVariable, double& a, double& b) {
        a = read(first);
        if (secondIsVariable) {
            b = read(second);
            return true;
        }
        if (!second.Valid) {  // its own step, as for a Constant
            EvaluateConstant(second, silent);
            if (!afterHandler()) return false;
            a = first.Value;  // as it stands now
        }
        b = second.Value;
        return true;
    };

    for (EvaluationStep& step : order.steps) {
        TExpressionNode& node = *step.node;
        switch (step.kind) {
            case EvaluationStep::AddSub: reduce(node, AddSub(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::Multiply: reduce(node, Multiply(node, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::Binary: reduce(node, Binary(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::AddSubVariable:
            case EvaluationStep::AddSubVariableRun: {
                const double b = read(*step.operand);
                replaceTop(node, AddSub(node, step, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::MultiplyVariable: {
                const double b = read(*step.operand);
                replaceTop(node, Multiply(node, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::BinaryVariable: {
                const double b = read(*step.operand);
                replaceTop(node, Binary(node, step, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::AddSubConstant:
            case EvaluationStep::MultiplyConstant:
            case EvaluationStep::BinaryConstant: {
                TExpressionNode& operand = *step.operand;
                if (!operand.Valid) [[unlikely]] {  // its own step first, as for a Constant
                    EvaluateConstant(operand, silent);
                    if (!afterHandler()) return false;
                }
                const double b = operand.Value;
                const bool valid = tosValid & operand.Valid;
                if (step.kind == EvaluationStep::MultiplyConstant)
                    replaceTop(node, Multiply(node, tos, b), valid);
                else if (step.kind == EvaluationStep::AddSubConstant)
                    replaceTop(node, AddSub(node, step, tos, b), valid);
                else
                    replaceTop(node, Binary(node, step, tos, b), valid);
                break;
            }
            case EvaluationStep::AddSubGroup:
            case EvaluationStep::MultiplyGroup:
            case EvaluationStep::BinaryGroup: {
                TExpressionNode& group = *step.operand;  // its own step first, as for a Group
                group.Value = tos;
                group.Valid = tosValid;
                if (step.kind == EvaluationStep::MultiplyGroup)
                    reduce(node, Multiply(node, nos, tos), nosValid & tosValid);
                else if (step.kind == EvaluationStep::AddSubGroup)
                    reduce(node, AddSub(node, step, nos, tos), nosValid & tosValid);
                else
                    reduce(node, Binary(node, step, nos, tos), nosValid & tosValid);
                break;
            }
            case EvaluationStep::VariableTimesVariable:
            case EvaluationStep::VariableTimesConstant: {
                TExpressionNode& first = *step.operand;
                TExpressionNode& second = **further++;
                double a, b;
                if (!leaves(first, second, step.kind == EvaluationStep::VariableTimesVariable, a, b)) return false;
                const bool valid = first.Valid & second.Valid;
                push(node, Multiply(node, a, b), valid);
                node.Valid = valid;
                break;
            }
            case EvaluationStep::TermVariable:
            case EvaluationStep::TermConstant:
            case EvaluationStep::TermConstantRun: {
                TExpressionNode& first = *step.operand;
                TExpressionNode& second = *further[0];
                TExpressionNode& product = *further[1];
                TExpressionNode& group = *further[2];
                further += 3;
                double a, b;
                if (!leaves(first, second, step.kind == EvaluationStep::TermVariable, a, b)) return false;
                const bool valid = first.Valid & second.Valid;
                const double p = Multiply(product, a, b);
                product.Valid = valid;
                group.Value = p;  // the product itself again when there is no group
                group.Valid = valid;
                replaceTop(node, AddSub(node, step, tos, p), tosValid & valid);
                break;
            }
            case EvaluationStep::Variable: {
                const double value = read(node);
                push(node, value, node.Valid);
                break;
            }
            case EvaluationStep::Constant:
                if (!node.Valid) {  // converted once, by the first evaluation
                    EvaluateConstant(node, silent);
                    if (!afterHandler()) return false;
                }
                push(node, node.Value, node.Valid);
                break;
            case EvaluationStep::Group:
                node.Value = tos;
                node.Valid = tosValid;
                nodes[sp - 1] = &node;
                break;
            case EvaluationStep::Other:
                sp = RunOther(step, nodes, sp, silent, useVariables);
                if (!afterHandler()) return false;
                break;
        }
    }
    bindings.Finish();
    return true;
}

}  // namespace mathcomp::detail
