#include "mathcomp/expression_tree.h"

#include <utility>

#include "evaluation_order.h"

namespace mathcomp {
namespace {
// The destructor's stack, kept between calls: growing a fresh one while a
// tree's nodes are being freed makes the allocator merge all those small
// blocks just before the next build asks for them again.
thread_local std::vector<TExpressionNode*> t_sparePending;
}  // namespace

TExpressionNode::~TExpressionNode() {
    // Release the subtree with an explicit stack instead of one call per level:
    // each node's children are taken out before it is deleted, so no destructor
    // below this one ever has children left to release. Order: depth first,
    // children from the first to the last.
    if (Children.empty()) return;
    std::vector<TExpressionNode*> pending = std::move(t_sparePending);
    pending.assign(Children.rbegin(), Children.rend());
    Children.clear();
    while (!pending.empty()) {
        TExpressionNode* node = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), node->Children.rbegin(), node->Children.rend());
        node->Children.clear();
        delete node;
    }
    if (pending.capacity() <= 65536) t_sparePending = std::move(pending);
}

TExpressionNode* TExpressionNode::AddChild() {
    auto* child = new TExpressionNode(this, Tree);
    try {
        Children.push_back(child);
    } catch (...) {
        delete child;
        throw;
    }
    return child;
}

int TExpressionNode::RemoveChild(const TExpressionNode* child) {
    // A node stands in a list at most once, so the search may go from the end,
    // where the builder's removals happen.
    for (std::size_t i = Children.size(); i-- > 0;) {
        if (Children[i] == child) {
            Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

TExpressionTree::TExpressionTree() = default;

TExpressionTree::~TExpressionTree() {
    evaluationOrder_.reset();
    delete Root;
}

void TExpressionTree::InvalidateEvaluationCache() noexcept {
    evaluationOrder_.reset();
    builtRoot_ = nullptr;
}

}  // namespace mathcomp
