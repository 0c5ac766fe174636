// Evaluate: children first, every node once, each node's own step after its
// subtree. The steps are listed once (listing.cpp) and then run as a loop. A
// tree's Root keeps its list for later evaluations while the tree's
// generation says it still fits.
#include <limits>
#include <memory>

#include "arith/extended_float.h"
#include "eval/bindings.h"
#include "eval/interpreter.h"
#include "eval/listing.h"
#include "eval/own_steps.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "tree_generation.h"

namespace mathcomp {

std::uint64_t detail::TreeGeneration::Of(const TExpressionTree& tree) noexcept {
    return tree.generation_->value.load(std::memory_order_relaxed);
}

const detail::EvaluationOrder* detail::TreeGeneration::KeptOrder(const TExpressionTree& tree) noexcept {
    return tree.evaluationOrder_.get();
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

// Runs the steps of order watched (messages, bindings, generation checks);
// false when a message handler changed the tree and the run stopped there.
bool RunWatched(detail::EvaluationOrder& order, const TExpressionTree* tree, bool silent, bool useVariables) {
    // (The operand stack came sized with the order: EvaluationOrder::Make.)
    detail::Bindings bindings(order, tree, useVariables);
    if (!detail::Interpret<detail::WatchedMode>(order, tree, bindings, silent, useVariables)) return false;
    bindings.Finish();
    return true;
}

// The short entry's run of a tree's kept order that fits, is quiet and whose
// bindings hold from the start (see QuietMode). It therefore neither takes the
// order out of the tree nor sets up bindings or checks the generation again;
// it runs the same steps as RunWatched (KeptOrder.* and the expression fuzz
// target compare the two). False at the first constant that needs
// converting: the caller then runs the order watched from the start. A short
// formula's evaluation is mostly the set-up and the checks that this skips.
bool RunQuietly(detail::EvaluationOrder& order) { return detail::Interpret<detail::QuietMode>(order); }

}  // namespace

double detail::EvaluateUnfused(TExpressionNode& root, bool silent, bool useVariables) {
    FloatEnvironmentGuard guard;
    const std::unique_ptr<EvaluationOrder> order = MakeUnfusedOrder(&root);
    if (!RunWatched(*order, root.Tree, silent, useVariables)) return std::numeric_limits<double>::quiet_NaN();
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
            list->Stamp() == kept->boundStamp) {
            // Native code checks what of the environment it hangs on (see
            // NativeCode::sse).
            detail::NativeCode& native = kept->native;
            if (native.run && native.stamp == kept->boundStamp &&
                (!native.sse || detail::FloatEnvironmentGuard::SseIsDefault()) &&
                (!native.x87 || detail::FloatEnvironmentGuard::X87IsDefault())) {
                if (native.run()) {
                    native.stops = 0;
                    return Value;
                }
                // Code that stops at every evaluation (a constant edited since
                // it was folded, operands outside its proofs' ranges) costs
                // more than the interpreter alone: dropped for good.
                if (++native.stops == detail::kMostStops) native.Release();
            }
            if (native.run && native.stamp != kept->boundStamp) [[unlikely]] {
                // Bound anew since it was compiled: compiled again later.
                native.Release();
                kept->quietRuns = 0;
            }
            if (detail::FloatEnvironmentGuard::IsDefault() && RunQuietly(*kept)) {
                // Compiled once, right after a whole quiet run (native.h).
                if (++kept->quietRuns == detail::g_nativeAfter.load(std::memory_order_relaxed))
                    detail::CompileNative(*kept);
                return Value;
            }
        }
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
            done = RunWatched(*order, tree, Silent, UseVariables);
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
