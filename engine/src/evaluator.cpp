// Evaluate: children first, every node once, each node's own step after its
// subtree. One walk with an explicit stack lists the steps in the order of the
// recursive description (so messages, new variables and faults come in that
// order) at any depth; the steps then run as a loop. The Root that
// SetExpression built keeps its list for later evaluations.
#include <memory>
#include <string>
#include <vector>

#include "evaluation_order.h"
#include "extended_float.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"
#include "operators.h"

namespace mathcomp {
namespace {

void EvaluateVariable(TExpressionNode& node, bool useVariables) {
    TVarList* list = node.Tree ? node.Tree->Variables : nullptr;
    if (!useVariables || !list) {
        node.Valid = false;
        return;
    }
    const std::uint64_t epoch = TVarList::ReleaseEpoch();
    TVariableRecord* record = node.VariableEpoch == epoch ? node.Variable : nullptr;
    if (!record || record->Name != node.Text) {
        record = list->FindVariable(node.Text);
        if (!record) record = list->SetVariable(node.Text, 0);
        node.Variable = record;
        node.VariableEpoch = epoch;
    }
    node.Value = record->Value;
    node.Valid = true;
}

void EvaluateConstant(TExpressionNode& node, bool silent) {
    if (node.Valid) return;  // converted by an earlier evaluation
    Extended value;
    if (!TryTextToNumber(node.Text, value)) {
        if (!silent) ShowMessage("Invalid numeric constant: " + node.Text);
        return;
    }
    node.Value = detail::RoundToDouble(value);
    node.Valid = true;
}

// A node that gives no value: an operator outside the table or with another
// number of operands than two, or a grouping node without children.
void ReportDefect(TExpressionNode& node, bool silent) {
    if (node.NodeType == ttOperator) {
        node.Valid = false;
        if (silent) return;
        if (const detail::OperatorRow* row = detail::FindOperator(node.Text))
            ShowMessage(std::string(row->countMessage) + std::to_string(node.Children.size()) + " values.");
        else
            ShowMessage("Error: invalid operation " + node.Text);
    } else if (node.NodeType == ttUnknown && !silent) {
        ShowMessage("Error in evaluation tree: ttUnknown node with no children.");
    }
}

}  // namespace

namespace {

struct Frame {
    TExpressionNode* node;
    std::size_t next;   // next child to list
    std::size_t count;  // number of children, taken once
};

// The steps of the subtree under root in evaluation order.
std::unique_ptr<detail::EvaluationOrder> MakeEvaluationOrder(TExpressionNode* root) {
    using detail::EvaluationStep;
    auto order = std::make_unique<detail::EvaluationOrder>();
    auto add = [&order](TExpressionNode* node) {
        EvaluationStep step{node, nullptr, {nullptr}, EvaluationStep::General, 0};
        const auto& children = node->Children;
        switch (node->NodeType) {
            case ttOperator:
                if (const detail::OperatorRow* row = detail::FindOperator(node->Text); row && children.size() == 2) {
                    step.kind = EvaluationStep::Binary;
                    step.op = static_cast<std::uint8_t>(row->op);
                    step.a = children[0];
                    step.b = children[1];
                }
                break;
            case ttVariable: step.kind = EvaluationStep::Variable; break;
            case ttConstant: step.kind = EvaluationStep::Constant; break;
            case ttUnknown:
                if (!children.empty()) {
                    step.kind = EvaluationStep::Group;
                    step.a = children.front();
                }
                break;
        }
        order->steps.push_back(step);
    };
    std::vector<Frame> stack{{root, 0, root->Children.size()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.count) {
            TExpressionNode* child = top.node->Children[top.next++];
            if (child->Children.empty())
                add(child);
            else
                stack.push_back({child, 0, child->Children.size()});
            continue;
        }
        TExpressionNode* node = top.node;
        stack.pop_back();
        add(node);
    }
    order->steps.shrink_to_fit();
    return order;
}

void RunEvaluationOrder(detail::EvaluationOrder& order, bool silent, bool useVariables) {
    using detail::EvaluationStep;
    for (EvaluationStep& step : order.steps) {
        TExpressionNode& node = *step.node;
        switch (step.kind) {
            case EvaluationStep::Binary:
                node.Valid = false;
                node.Value = detail::Apply(static_cast<detail::Op>(step.op), step.a->Value, step.b->Value);
                node.Valid = step.a->Valid && step.b->Valid;
                break;
            case EvaluationStep::Variable:
                // A binding this order made itself, by name and in this epoch,
                // is followed without looking at the name again: record names
                // never change and node texts are fixed after a build.
                // (A message handler may release records mid-evaluation, so the
                // epoch is read at each step.)
                if (useVariables && node.Variable == step.bound && step.bound &&
                    node.VariableEpoch == TVarList::ReleaseEpoch() && node.Tree->Variables) {
                    node.Value = step.bound->Value;
                    node.Valid = true;
                } else {
                    EvaluateVariable(node, useVariables);
                    step.bound = node.Valid ? node.Variable : nullptr;
                }
                break;
            case EvaluationStep::Constant:
                if (!node.Valid) EvaluateConstant(node, silent);
                break;
            case EvaluationStep::Group:
                node.Value = step.a->Value;
                node.Valid = step.a->Valid;
                break;
            case EvaluationStep::General: ReportDefect(node, silent); break;
        }
    }
}

}  // namespace

double TExpressionNode::Evaluate(bool Silent, bool UseVariables) {
    detail::FloatEnvironmentGuard guard;
    if (Tree && Tree->Root == this && Tree->builtRoot_ == this && Parent == nullptr) {
        // The Root as SetExpression built it: run the kept order of steps.
        if (!Tree->evaluationOrder_) Tree->evaluationOrder_ = MakeEvaluationOrder(this);
        RunEvaluationOrder(*Tree->evaluationOrder_, Silent, UseVariables);
        return Value;
    }
    // Any other node: list its subtree's steps for this evaluation only.
    RunEvaluationOrder(*MakeEvaluationOrder(this), Silent, UseVariables);
    return Value;
}

}  // namespace mathcomp
