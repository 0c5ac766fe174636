#pragma once
// Internal: the two modes of the interpreter (interpreter.h). A mode keeps the
// operands of the steps whose parents have not had their step yet and says
// what a step may meet: the quiet mode carries values only, the watched mode
// validities, bindings, message handlers and the tree's generation. The top
// two operands stay in registers in both, so a chain of operations never
// waits on a store to a node and a load back.
#include <cstddef>
#include <cstdint>

#include "eval/bindings.h"
#include "eval/evaluation_order.h"
#include "eval/own_steps.h"
#include "eval/runs.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

// Where a run stands, in both modes: the top two operand values and the next
// record and further node of the order.
struct Cursor {
    double tos = 0, nos = 0;
    TVariableRecord** record;
    TExpressionNode* const* further;
};

// A tree's kept order that fits, is quiet and whose bindings hold from the
// start: while every constant is converted no step can run a message handler,
// so neither the tree nor its list can change during the run. Every value is
// then valid (each variable bound, each constant converted, no step a defect;
// an arithmetic fault ends the run by its exception, the node it faults at
// left not valid), so no validity is carried, and nothing can change a node
// between its step and its parent's: the values below the top two wait on a
// stack of values, one load to take one back.
class QuietMode : public Cursor {
public:
    explicit QuietMode(EvaluationOrder& order) noexcept
        : Cursor{0, 0, order.records.data(), order.further.data()},
          values_(order.values.data()),
          signs_(order.signs.data()),
          prefetch_(order.steps.size() >= kPrefetchRunsFrom) {}
    static bool Valid(bool) noexcept { return true; }
    bool TosValid() const noexcept { return true; }
    bool NosValid() const noexcept { return true; }
    // A leaf's value goes on top; an operator's takes the place of both
    // operands; a fused step's replaces the top.
    void Push(TExpressionNode&, double value, bool) noexcept {
        values_[sp_++] = nos;
        nos = tos;
        tos = value;
    }
    void Reduce(TExpressionNode& node, double value, bool) noexcept {
        node.Valid = true;
        tos = value;
        nos = values_[--sp_];
    }
    void ReplaceTop(TExpressionNode& node, double value, bool) noexcept {
        node.Valid = true;
        tos = value;
    }
    // A grouping node's own step: the value below it, passed on.
    void SetGroup(TExpressionNode& group) noexcept {
        group.Value = tos;
        group.Valid = true;
    }
    void GroupStep(TExpressionNode& node) noexcept { SetGroup(node); }
    // Every binding holds for the whole run.
    static constexpr bool Hold() noexcept { return true; }
    double Rebind(TExpressionNode&, TVariableRecord*&) noexcept { __builtin_unreachable(); }
    // A constant that needs converting ends the run, before anything but node
    // values and validities was written: the caller runs the order watched
    // from the start, which writes the same values again and converts it.
    static bool Convert(TExpressionNode&) noexcept { return false; }
    static bool Other(const EvaluationStep&) noexcept { __builtin_unreachable(); }  // no Other step in a quiet order
    // A run of sums in one loop (runs.cpp); false when it leaves a step over,
    // which step then points to for that step's own code.
    bool TakeRun(bool (*loop)(RunAt&), const EvaluationStep*& step) {
        RunAt at{step, record, further, signs_, tos, prefetch_};
        const bool done = loop(at);
        step = at.step, record = at.record, further = at.further, signs_ = at.signs, tos = at.tos;
        return done;
    }

private:
    double* const values_;  // depth + 2 of them
    std::size_t sp_ = 0;
    const std::uint8_t* signs_;
    const bool prefetch_;
};

// Every other run. Deeper operands are read from their nodes when they come
// up; after any step that may have run a message handler the top two are read
// from their nodes again: every operand is the operand node's Value and Valid
// as they stand when its parent's step needs them. A handler that changes the
// tree through its own operations ends the run (its nodes perhaps gone).
class WatchedMode : public Cursor {
public:
    WatchedMode(EvaluationOrder& order, const TExpressionTree* tree, Bindings& bindings, bool silent,
                bool useVariables)
        : Cursor{0, 0, order.records.data(), order.further.data()},
          nodes_(order.stack.data()),
          tree_(tree),
          generation_(tree ? TreeGeneration::Of(*tree) : 0),
          bindings_(bindings),
          hold_(bindings.Hold()),
          silent_(silent),
          useVariables_(useVariables) {}
    static bool Valid(bool valid) noexcept { return valid; }
    bool TosValid() const noexcept { return tosValid_; }
    bool NosValid() const noexcept { return nosValid_; }
    void Push(TExpressionNode& node, double value, bool valid) noexcept {
        nodes_[sp_++] = &node;
        nos = tos;
        nosValid_ = tosValid_;
        tos = value;
        tosValid_ = valid;
    }
    void Reduce(TExpressionNode& node, double value, bool valid) noexcept {
        node.Valid = valid;
        nodes_[--sp_ - 1] = &node;
        tos = value;
        tosValid_ = valid;
        nos = nodes_[sp_ - 2]->Value;
        nosValid_ = nodes_[sp_ - 2]->Valid;
    }
    void ReplaceTop(TExpressionNode& node, double value, bool valid) noexcept {
        node.Valid = valid;
        nodes_[sp_ - 1] = &node;
        tos = value;
        tosValid_ = valid;
    }
    void SetGroup(TExpressionNode& group) noexcept {
        group.Value = tos;
        group.Valid = tosValid_;
    }
    void GroupStep(TExpressionNode& node) noexcept {
        SetGroup(node);
        nodes_[sp_ - 1] = &node;
    }
    bool Hold() const noexcept { return hold_; }
    // A variable's own step while the bindings do not hold: bound by name.
    double Rebind(TExpressionNode& operand, TVariableRecord*& bound) {
        const double value = bindings_.Bind(operand, bound);
        hold_ = bindings_.Hold();
        return value;
    }
    bool Convert(TExpressionNode& constant) {
        EvaluateConstant(constant, silent_);
        return AfterHandler();
    }
    bool Other(const EvaluationStep& step) {
        sp_ = RunOther(step, nodes_, sp_, silent_, useVariables_);
        return AfterHandler();
    }
    // Runs are taken step by step here.
    static bool TakeRun(bool (*)(RunAt&), const EvaluationStep*&) noexcept { return false; }

private:
    bool AfterHandler() {
        if (tree_ && TreeGeneration::Of(*tree_) != generation_) return false;
        hold_ = bindings_.Hold();
        tos = nodes_[sp_ - 1]->Value;
        tosValid_ = nodes_[sp_ - 1]->Valid;
        nos = nodes_[sp_ - 2]->Value;
        nosValid_ = nodes_[sp_ - 2]->Valid;
        return true;
    }
    TExpressionNode** const nodes_;  // two Bottom() entries below the operands
    std::size_t sp_ = 2;
    bool tosValid_ = false, nosValid_ = false;
    const TExpressionTree* const tree_;
    const std::uint64_t generation_;
    Bindings& bindings_;
    bool hold_;
    const bool silent_;
    const bool useVariables_;
};

}  // namespace mathcomp::detail
