#pragma once
// Internal: how variable steps find their records (see
// EvaluationOrder::boundStamp).
#include <cstdint>

#include "eval/evaluation_order.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

// A variable node outside the kept steps (one with children): bound by name
// every time.
inline void EvaluateVariable(TExpressionNode& node, bool useVariables) {
    TVarList* list = node.Tree ? node.Tree->Variables : nullptr;
    if (!useVariables || !list) {
        node.Valid = false;
        return;
    }
    TVariableRecord* record = list->FindVariable(node.Text);
    if (!record) record = list->SetVariable(node.Text, 0);
    node.Variable = record;
    node.Value = record->Value;
    node.Valid = true;
}

// The bindings of one run (see EvaluationOrder::boundStamp). A variable step
// reads its record directly while the bindings hold: the tree's list is the
// one the order bound, released nothing since, and is the one this run began
// with. Otherwise the step binds by name in the tree's current list.
class Bindings {
public:
    Bindings(EvaluationOrder& order, const TExpressionTree* tree, bool useVariables)
        : order_(order), tree_(tree), useVariables_(useVariables) {
        const TVarList* list = tree && useVariables ? tree->Variables : nullptr;
        start_ = list ? list->Stamp() : 0;
        // A run whose bindings do not hold rebinds steps by name, perhaps in
        // another list, and may end at a fault before Finish: until Finish
        // says otherwise the records no longer belong to the list they showed.
        if (!Hold()) order_.boundStamp = 0;
    }
    // Asked again after anything that may have run a message handler, which
    // may release records or replace the list.
    bool Hold() const noexcept { return start_ != 0 && start_ == order_.boundStamp && CurrentStamp() == start_; }
    // A variable's own step while the bindings do not hold: binds it by name
    // in the tree's current list; its value and validity are then in the
    // node, and the value is returned.
    double Bind(TExpressionNode& node, TVariableRecord*& record);
    // After the last step: every step now holds a record of the list as it
    // was at the start, if nothing was released or replaced meanwhile.
    void Finish() noexcept {
        if (clean_ && start_ != 0 && CurrentStamp() == start_) order_.boundStamp = start_;
    }

private:
    std::uint64_t CurrentStamp() const noexcept {
        const TVarList* list = tree_ ? tree_->Variables : nullptr;
        return list ? list->Stamp() : 0;
    }
    EvaluationOrder& order_;
    const TExpressionTree* tree_;
    const bool useVariables_;
    std::uint64_t start_ = 0;
    bool clean_ = true;  // every binding of this run was made in the list as it was at the start
    // The record bound last by name, from lastList_ while it showed lastStamp_.
    TVariableRecord* last_ = nullptr;
    const TVarList* lastList_ = nullptr;
    std::uint64_t lastStamp_ = 0;
};

}  // namespace mathcomp::detail
