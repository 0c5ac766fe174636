/*
 * Carries out evaluation steps by node type: RunOther takes a node's operands off the stack, has
 * the node filled in or its defect reported, and pushes the node itself. Results travel in each
 * node's Value and Valid, so a failure reaches the parent as an invalid operand.
 */
#include "eval/own_steps.h"

#include <new>
#include <string>

#include "arith/extended_float.h"
#include "arith/short_decimal.h"
#include "eval/bindings.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "operators.h"

namespace mathcomp::detail {

// A text neither reader accepts leaves Valid false, so the next evaluation tries it again and,
// unless silent, reports it again.
void EvaluateConstant(TExpressionNode& node, bool silent) {
    if (node.Valid) return;  // converted by an earlier evaluation
    Extended value;
    // The short form first (short_decimal.h); the reading in place is its
    // reference (the run has set up the engine's environment).
    if (!TryShortDecimal(node.Text, DecimalSeparator(), value) &&
        !ReadNumberTextInPlace(node.Text, value)) {
        if (!silent) ShowMessage("Invalid numeric constant: " + node.Text);
        return;
    }
    node.Value = RoundToDouble(value);
    node.Valid = true;
}

void ReportDefect(TExpressionNode& node, bool silent) {
    if (node.NodeType == ttOperator) {
        // Cleared before the silent test, so that a silent run also leaves the operator invalid.
        node.Valid = false;
        if (silent) return;
        if (const OperatorRow* row = FindOperator(node.Text))
            ShowMessage(std::string(row->countMessage) + std::to_string(node.Children.size()) + " values.");
        else
            ShowMessage("Error: invalid operation " + node.Text);
    } else if (node.NodeType == ttUnknown && !silent) {
        ShowMessage("Error in evaluation tree: ttUnknown node with no children.");
    }
}

// Returns the new stack height. With sp 5 and three children, the first operand is nodes[2]; the
// node overwrites it and 3 is returned. Without children the node lands in nodes[5], giving 6, so
// a free slot is needed.
std::size_t RunOther(const EvaluationStep& step, TExpressionNode** nodes, std::size_t sp, bool silent,
                     bool useVariables) {
    TExpressionNode& node = *step.node;
    const std::size_t count = step.children;
    const TExpressionNode* first = count ? nodes[sp - count] : nullptr;
    switch (node.NodeType) {
        case ttUnknown:
            if (first) {
                node.Value = first->Value;
                node.Valid = first->Valid;
            } else {
                ReportDefect(node, silent);
            }
            break;
        case ttOperator: ReportDefect(node, silent); break;  // two operands in the table: AddSub, Binary
        case ttVariable: EvaluateVariable(node, useVariables); break;
        case ttConstant: EvaluateConstant(node, silent); break;
    }
    sp -= count;
    nodes[sp++] = &node;
    return sp;
}

TExpressionNode& Bottom() {
    // Raw storage keeps the node's destructor from running at exit, so references to it stay
    // valid.
    alignas(TExpressionNode) static unsigned char storage[sizeof(TExpressionNode)];
    static TExpressionNode* const bottom = ::new (static_cast<void*>(storage)) TExpressionNode(nullptr, nullptr);
    return *bottom;
}

}  // namespace mathcomp::detail
