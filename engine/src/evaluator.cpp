// Evaluate: children first, every node once, each node's own step after its
// subtree. One walk with an explicit stack lists the steps in the order of the
// recursive description (so messages, new variables and faults come in that
// order) at any depth; the steps then run as a loop. The Root that
// SetExpression built keeps its list for later evaluations.
#include <bit>
#include <cmath>
#include <algorithm>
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
    std::size_t depth = 0;
    auto add = [&](TExpressionNode* node, std::size_t count) {
        EvaluationStep step{node, nullptr, static_cast<std::uint32_t>(count), EvaluationStep::Other, 0};
        switch (node->NodeType) {
            case ttOperator:
                if (const detail::OperatorRow* row = detail::FindOperator(node->Text); row && count == 2) {
                    if (row->op == detail::Op::Add || row->op == detail::Op::Subtract) {
                        step.kind = EvaluationStep::AddSub;
                        step.op = row->op == detail::Op::Subtract ? 1 : 0;
                    } else {
                        step.kind = EvaluationStep::Binary;
                        step.op = static_cast<std::uint8_t>(row->op);
                    }
                }
                break;
            case ttVariable:
                if (count == 0) step.kind = EvaluationStep::Variable;
                break;
            case ttConstant:
                if (count == 0) step.kind = EvaluationStep::Constant;
                break;
            case ttUnknown:
                if (count == 1) step.kind = EvaluationStep::Group;
                break;
        }
        // A variable second operand is the step just before its operator's.
        if ((step.kind == EvaluationStep::AddSub || step.kind == EvaluationStep::Binary) && !order->steps.empty() &&
            order->steps.back().kind == EvaluationStep::Variable && order->steps.back().node == node->Children[1]) {
            step.kind =
                step.kind == EvaluationStep::AddSub ? EvaluationStep::AddSubVariable : EvaluationStep::BinaryVariable;
            order->steps.pop_back();
        }
        order->steps.push_back(step);
        // The node's value takes the place of its children's.
        depth = depth + 1 - count;
        order->depth = std::max(order->depth, depth);
    };
    std::vector<Frame> stack{{root, 0, root->Children.size()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.count) {
            TExpressionNode* child = top.node->Children[top.next++];
            if (child->Children.empty())
                add(child, 0);
            else
                stack.push_back({child, 0, child->Children.size()});
            continue;
        }
        const Frame done = top;
        stack.pop_back();
        add(done.node, done.count);
    }
    order->steps.shrink_to_fit();
    return order;
}

// The steps run as a stack machine over the values of the nodes whose parents
// have not had their step yet. The top two values and validities stay in
// registers, so a chain of operations never waits on a store to a node and a
// load back. Deeper entries are kept as their nodes and read from them when
// they come up, and after any step that may have run a message handler the
// top two are read from their nodes again: every operand is the operand
// node's Value and Valid as they stand when its parent's step needs them.
class StackMachine {
public:
    StackMachine(detail::EvaluationOrder& order, const TExpressionTree* tree, bool silent, bool useVariables)
        : order_(order), tree_(tree), silent_(silent), useVariables_(useVariables) {
        if (order.running) {
            own_.resize(order.depth + 2);
            nodes_ = own_.data();
        } else {
            if (order.stack.size() < order.depth + 2) order.stack.resize(order.depth + 2);
            nodes_ = order.stack.data();
            order.running = true;
            releases_ = true;
        }
        nodes_[0] = nodes_[1] = &Bottom();
    }
    ~StackMachine() {
        if (releases_) order_.running = false;
    }
    StackMachine(const StackMachine&) = delete;
    StackMachine& operator=(const StackMachine&) = delete;

    void Run();

private:
    // Stands below the operands, so the top two can always be read.
    static TExpressionNode& Bottom() {
        static TExpressionNode bottom(nullptr, nullptr);
        return bottom;
    }
    // Variables in use and the order's bindings alive: a variable step whose
    // node is still bound to the record the order bound it to reads it. Asked
    // again after anything that may have run a message handler, which may
    // release records or replace the list.
    bool BindingsHold() const {
        return useVariables_ && tree_ && tree_->Variables && TVarList::ReleaseEpoch() == order_.boundEpoch;
    }
    void RunOther(const detail::EvaluationStep& step);

    detail::EvaluationOrder& order_;
    const TExpressionTree* tree_;
    const bool silent_;
    const bool useVariables_;
    bool releases_ = false;
    std::vector<TExpressionNode*> own_;
    TExpressionNode** nodes_ = nullptr;
    std::size_t sp_ = 2;  // entries 0 and 1 are the bottom
};

void StackMachine::Run() {
    using detail::EvaluationStep;
    // Locals, so that they stay in registers from step to step.
    double tos = 0, nos = 0;
    bool tosValid = false, nosValid = false;
    std::size_t sp = sp_;
    TExpressionNode** const nodes = nodes_;
    const std::uint64_t startEpoch = TVarList::ReleaseEpoch();
    bool bindingsHold = BindingsHold();
    // An operator's validity and result take the place of its operands: both
    // on the stack, or (fused) the first on the stack.
    auto reduce = [&](TExpressionNode& node, double value, bool valid) {
        node.Valid = valid;
        nodes[--sp - 1] = &node;
        tos = value;
        tosValid = valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
    };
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
    // After a step that may have run a message handler.
    auto reloadTop = [&] {
        tos = nodes[sp - 1]->Value;
        tosValid = nodes[sp - 1]->Valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
    };
    // A variable's own step; its value and validity are then in the node, and
    // the value is returned.
    auto variable = [&](TExpressionNode& node, EvaluationStep& step) {
        // A binding this order made itself, by name, to a record still alive,
        // is followed without looking at the name again: record names never
        // change and node texts are fixed after a build.
        if (bindingsHold && node.Variable == step.bound && step.bound) [[likely]] {
            const double value = step.bound->Value;
            node.Value = value;
            node.Valid = true;
            return value;
        }
        EvaluateVariable(node, useVariables_);
        step.bound = node.Valid ? node.Variable : nullptr;
        bindingsHold = BindingsHold();
        return node.Value;
    };
    // The operator's result from operands a and b, stored in node and
    // returned, so that the next step takes it from a register rather than
    // waiting for the store. A fault leaves the node not valid.
    static constexpr double kSign[2] = {1.0, -1.0};
    auto addSub = [](TExpressionNode& node, const EvaluationStep& step, double a, double b) {
        node.Valid = false;
        const double result = detail::Sum(a, b * kSign[step.op]);  // a - b is a + (-b), the product exact
        node.Value = result;
        return result;
    };
    auto binary = [](TExpressionNode& node, const EvaluationStep& step, double a, double b) {
        node.Valid = false;
        const double result = detail::Apply(static_cast<detail::Op>(step.op), a, b);
        node.Value = result;
        return result;
    };
    for (EvaluationStep& step : order_.steps) {
        TExpressionNode& node = *step.node;
        switch (step.kind) {
            case EvaluationStep::AddSub: reduce(node, addSub(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::Binary: reduce(node, binary(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::AddSubVariable: {
                TExpressionNode& operand = *node.Children[1];
                const double b = variable(operand, step);
                replaceTop(node, addSub(node, step, tos, b), tosValid & operand.Valid);
                break;
            }
            case EvaluationStep::BinaryVariable: {
                TExpressionNode& operand = *node.Children[1];
                const double b = variable(operand, step);
                replaceTop(node, binary(node, step, tos, b), tosValid & operand.Valid);
                break;
            }
            case EvaluationStep::Variable: {
                const double value = variable(node, step);
                push(node, value, node.Valid);
                break;
            }
            case EvaluationStep::Constant:
                if (!node.Valid) {
                    EvaluateConstant(node, silent_);
                    bindingsHold = BindingsHold();
                    reloadTop();
                }
                push(node, node.Value, node.Valid);
                break;
            case EvaluationStep::Group:
                node.Value = tos;
                node.Valid = tosValid;
                nodes[sp - 1] = &node;
                break;
            case EvaluationStep::Other:
                sp_ = sp;
                RunOther(step);
                sp = sp_;
                bindingsHold = BindingsHold();
                reloadTop();
                break;
        }
    }
    // Each binding was made or followed in this epoch; if none was released
    // meanwhile, all of them are alive now.
    if (TVarList::ReleaseEpoch() == startEpoch) order_.boundEpoch = startEpoch;
}

void StackMachine::RunOther(const detail::EvaluationStep& step) {
    TExpressionNode& node = *step.node;
    const std::size_t count = step.children;
    const TExpressionNode* first = count ? nodes_[sp_ - count] : nullptr;
    switch (node.NodeType) {
        case ttUnknown:
            if (first) {
                node.Value = first->Value;
                node.Valid = first->Valid;
            } else {
                ReportDefect(node, silent_);
            }
            break;
        case ttOperator: ReportDefect(node, silent_); break;  // two operands in the table: AddSub, Binary
        case ttVariable: EvaluateVariable(node, useVariables_); break;
        case ttConstant: EvaluateConstant(node, silent_); break;
    }
    sp_ -= count;
    nodes_[sp_++] = &node;
}

}  // namespace

double TExpressionNode::Evaluate(bool Silent, bool UseVariables) {
    detail::FloatEnvironmentGuard guard;
    if (Tree && Tree->Root == this && Tree->builtRoot_ == this && Parent == nullptr) {
        // The Root as SetExpression built it: run the kept order of steps.
        if (!Tree->evaluationOrder_) Tree->evaluationOrder_ = MakeEvaluationOrder(this);
        StackMachine(*Tree->evaluationOrder_, Tree, Silent, UseVariables).Run();
        return Value;
    }
    // Any other node: list its subtree's steps for this evaluation only.
    const auto order = MakeEvaluationOrder(this);
    StackMachine(*order, Tree, Silent, UseVariables).Run();
    return Value;
}

}  // namespace mathcomp
