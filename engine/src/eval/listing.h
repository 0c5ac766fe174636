#pragma once
// Internal: the listing, a subtree turned into its evaluation steps.
#include <memory>

#include "eval/evaluation_order.h"

namespace mathcomp::detail {

// The steps of the subtree under root in evaluation order, made from the
// tree of root (order->tree: none when a node of the subtree names another).
std::unique_ptr<EvaluationOrder> MakeEvaluationOrder(TExpressionNode* root);

// The same with every node its own step (no fused kind, no runs): the plain
// form the fused ones are compared with (EvaluateUnfused).
std::unique_ptr<EvaluationOrder> MakeUnfusedOrder(TExpressionNode* root);

}  // namespace mathcomp::detail
