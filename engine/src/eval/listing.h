#pragma once
// Internal: the listing, a subtree turned into its evaluation steps.
#include <memory>

#include "eval/evaluation_order.h"

namespace mathcomp::detail {

// The steps of the subtree under root in evaluation order, made from the
// tree of root (order->tree: none when a node of the subtree names another).
// Unfused: every node its own step, the plain form the fused ones are
// compared with.
std::unique_ptr<EvaluationOrder> MakeEvaluationOrder(TExpressionNode* root, bool fuse = true);

}  // namespace mathcomp::detail
