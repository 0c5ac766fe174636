// Evaluate: children first, every node once, each node's own step after its
// subtree. The steps are listed once (listing.cpp) and then run as a loop. A
// tree's Root keeps its list for later evaluations while the tree's
// generation says it still fits.
#include <limits>
#include <memory>

#include "arith/extended_float.h"
#include "eval/listing.h"
#include "eval/quiet_run.h"
#include "eval/watched_run.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "tree_generation.h"

namespace mathcomp {

std::uint64_t detail::TreeGeneration::Of(const TExpressionTree& tree) noexcept {
    return tree.generation_->value.load(std::memory_order_relaxed);
}

namespace {

// The kept order still describes the subtree under root: made from root's
// tree, which has not changed through its operations since. The generation is
// asked first, through the order's tree (alive while it holds the order):
// while it stands no node of the tree was deleted, so root is read only then
// (a message handler may have deleted it).
bool Fits(const detail::EvaluationOrder& order, const TExpressionNode& root) noexcept {
    return order.tree && order.generation == detail::TreeGeneration::Of(*order.tree) && root.Tree == order.tree &&
           !order.steps.empty() && order.steps.back().node == &root;
}

}  // namespace

double detail::EvaluateUnfused(TExpressionNode& root, bool silent, bool useVariables) {
    FloatEnvironmentGuard guard;
    const std::unique_ptr<EvaluationOrder> order = MakeEvaluationOrder(&root, false);
    if (!RunSteps(*order, root.Tree, silent, useVariables)) return std::numeric_limits<double>::quiet_NaN();
    return root.Value;
}

double TExpressionNode::Evaluate(bool Silent, bool UseVariables) {
    // The short entry, in a frame of its own (the general path below is kept
    // out of line so that its set-up is not paid here): the environment is
    // already the one the guard would set up, and the bindings hold as
    // Bindings::Hold says (the list the order bound, nothing released since).
    if (Tree && Tree->Root == this && Parent == nullptr && UseVariables) {
        detail::EvaluationOrder* const kept = Tree->evaluationOrder_.get();
        const TVarList* const list = Tree->Variables;
        if (kept && kept->quiet && Fits(*kept, *this) && list && kept->boundStamp != 0 &&
            list->Stamp() == kept->boundStamp && detail::FloatEnvironmentGuard::IsDefault() && detail::RunKeptQuietly(*kept))
            return Value;
    }
    // Everything else: the reference path. A lambda keeps it within the
    // member's access to the tree.
    auto general = [ this, Silent, UseVariables ]() __attribute__((noinline))->double {
        detail::FloatEnvironmentGuard guard;
        const bool isRoot = Tree && Tree->Root == this && Parent == nullptr;
        // The tree's kept order is taken out while it runs: a message handler may
        // evaluate or change the tree meanwhile, and must not find it in use.
        std::unique_ptr<detail::EvaluationOrder> order;
        if (isRoot) order = std::move(Tree->evaluationOrder_);
        if (!order || !Fits(*order, *this)) order = detail::MakeEvaluationOrder(this);
        TExpressionTree* const tree = Tree;
        // (Fits reads nothing of this node once a handler deleted it.)
        auto keep = [&] {
            if (isRoot && !tree->evaluationOrder_ && Fits(*order, *this)) tree->evaluationOrder_ = std::move(order);
        };
        bool done;
        try {
            done = detail::RunSteps(*order, tree, Silent, UseVariables);
        } catch (...) {
            keep();
            throw;
        }
        if (!done) return std::numeric_limits<double>::quiet_NaN();
        keep();
        return Value;
    };
    return general();
}

}  // namespace mathcomp
