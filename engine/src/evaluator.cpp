// Evaluate: children first, every node once, each node's own step after its
// subtree. The walk uses an explicit stack, so it visits nodes in the order of
// the recursive description (messages, new variables and faults come in that
// order) at any depth.
#include <string>
#include <vector>

#include "extended_float.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"
#include "operators.h"

namespace mathcomp {
namespace {

void EvaluateOperator(TExpressionNode& node, bool silent) {
    node.Valid = false;
    const detail::OperatorRow* row = detail::FindOperator(node.Text);
    if (!row) {
        if (!silent) ShowMessage("Error: invalid operation " + node.Text);
        return;
    }
    if (node.Children.size() != 2) {
        if (!silent)
            ShowMessage(std::string(row->countMessage) + std::to_string(node.Children.size()) +
                        " values.");
        return;
    }
    const TExpressionNode& a = *node.Children[0];
    const TExpressionNode& b = *node.Children[1];
    node.Value = detail::Apply(row->op, a.Value, b.Value);
    node.Valid = a.Valid && b.Valid;
}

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

void EvaluateOwnStep(TExpressionNode& node, bool silent, bool useVariables) {
    switch (node.NodeType) {
        case ttUnknown:
            if (!node.Children.empty()) {
                node.Value = node.Children.front()->Value;
                node.Valid = node.Children.front()->Valid;
            } else if (!silent) {
                ShowMessage("Error in evaluation tree: ttUnknown node with no children.");
            }
            break;
        case ttOperator: EvaluateOperator(node, silent); break;
        case ttVariable: EvaluateVariable(node, useVariables); break;
        case ttConstant: EvaluateConstant(node, silent); break;
    }
}

}  // namespace

namespace {
struct Frame {
    TExpressionNode* node;
    std::size_t next;   // next child to evaluate
    std::size_t count;  // number of children, taken once
};
// The walk's stack, kept between calls to spare an allocation per evaluation.
// Taken out while in use, so an evaluation started from a message handler
// gets a stack of its own.
thread_local std::vector<Frame> t_spareStack;

struct StackLease {
    std::vector<Frame> stack = std::move(t_spareStack);
    ~StackLease() {
        stack.clear();
        if (stack.capacity() <= 4096) t_spareStack = std::move(stack);
    }
};
}  // namespace

double TExpressionNode::Evaluate(bool Silent, bool UseVariables) {
    detail::FloatEnvironmentGuard guard;
    StackLease lease;
    std::vector<Frame>& stack = lease.stack;
    stack.push_back({this, 0, Children.size()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.count) {
            TExpressionNode* child = top.node->Children[top.next++];
            if (child->Children.empty())
                EvaluateOwnStep(*child, Silent, UseVariables);
            else
                stack.push_back({child, 0, child->Children.size()});
            continue;
        }
        TExpressionNode* node = top.node;
        stack.pop_back();
        EvaluateOwnStep(*node, Silent, UseVariables);
    }
    return Value;
}

}  // namespace mathcomp
