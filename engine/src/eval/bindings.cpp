#include "eval/bindings.h"

#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

double Bindings::Bind(TExpressionNode& node, TVariableRecord*& record) {
    // The record bound last stands for its name while its list is still the
    // node's and released nothing since (names are unique in a list, records
    // never move): what EvaluateVariable, the reference, would find again by
    // name. The same variable all through a formula then costs one look-up.
    const TVarList* list = node.Tree ? node.Tree->Variables : nullptr;
    if (last_ && useVariables_ && list == lastList_ && list->Stamp() == lastStamp_ && node.Text == last_->Name) {
        node.Variable = last_;
        node.Value = last_->Value;
        node.Valid = true;
    } else {
        EvaluateVariable(node, useVariables_);
        if (!node.Valid) {  // no list to bind in: the step's record is not written
            clean_ = false;
            order_.boundStamp = 0;
            return node.Value;
        }
        last_ = node.Variable;
        lastList_ = list;
        lastStamp_ = list->Stamp();
    }
    record = node.Variable;
    if (CurrentStamp() != start_) {
        // A record of another list, or of this one after a release: the
        // order's records no longer all come from one list as it was.
        clean_ = false;
        order_.boundStamp = 0;
    }
    return node.Value;
}

}  // namespace mathcomp::detail
