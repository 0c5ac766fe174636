#include "mathcomp/expression_tree.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "eval/evaluation_order.h"
#include "node_pool.h"
#include "tree_generation.h"

namespace mathcomp {
TExpressionNode::TExpressionNode(TExpressionNode* parent, TExpressionTree* tree) noexcept
    : Parent(parent), Tree(tree), generationSlot_(tree ? tree->generationSlot_ : detail::kNoGenerationSlot) {
    if (tree) detail::MoveOn(*tree->generation_);
}

void* TExpressionNode::operator new(std::size_t size) {
    if (size == sizeof(TExpressionNode)) return detail::TakeNodeBlock();
    return ::operator new(size);
}

void TExpressionNode::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size == sizeof(TExpressionNode)) return detail::GiveNodeBlock(block);
    ::operator delete(block);
}

TExpressionNode::~TExpressionNode() {
    // Through the slot, not the tree: the tree may be gone by now.
    if (generationSlot_ != detail::kNoGenerationSlot) detail::MoveOn(detail::GenerationSlotAt(generationSlot_));
    if (Children.empty()) return;
    // Release the subtree with an explicit stack instead of one call per level:
    // each node's children are taken out before it is deleted, so no destructor
    // below this one ever has children left to release. Leaves, about half of
    // any tree, are deleted at once instead of passing through the stack. The
    // stack is linked through the pending nodes' own Parent fields, which
    // nothing reads any more: a release allocates nothing, so it cannot fail
    // when memory has run out. Out of line, so that the destructor stays
    // small enough to be inlined into the deletes below: a leaf then costs no
    // call.
    auto release = [](detail::TNodeList & children) __attribute__((noinline)) {
        TExpressionNode* pending = nullptr;
        // One step of the generation for the whole subtree is enough: the nodes
        // below are released without one of their own.
        auto take = [&pending](detail::TNodeList& list) {
            for (TExpressionNode* child : list) {
                child->generationSlot_ = detail::kNoGenerationSlot;
                if (child->Children.empty()) {
                    delete child;
                } else {
                    child->Parent = pending;
                    pending = child;
                }
            }
            list.ClearUnseen();
        };
        take(children);
        while (pending) {
            TExpressionNode* node = pending;
            pending = node->Parent;
            take(node->Children);
            delete node;
        }
    };
    release(Children);
}

// The node a field belongs to: the fields move its generation on without a
// pointer of their own, so a node stays 96 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define MATHCOMP_NODE_OF(field, member)                                                                      \
    reinterpret_cast<const TExpressionNode*>(reinterpret_cast<char*>(&(field)) - offsetof(TExpressionNode, member))

namespace {
inline void MoveOnFor(const std::uint32_t slot) noexcept {
    if (slot != detail::kNoGenerationSlot) detail::MoveOn(detail::GenerationSlotAt(slot));
}
}  // namespace

void TExpressionNode::ChildrenChanged(detail::TNodeList& children) noexcept {
    MoveOnFor(MATHCOMP_NODE_OF(children, Children)->generationSlot_);
}
void TExpressionNode::TextChanged(detail::TNodeText& text) noexcept {
    MoveOnFor(MATHCOMP_NODE_OF(text, Text)->generationSlot_);
}
void TExpressionNode::KindChanged(detail::TNodeKind& kind) noexcept {
    MoveOnFor(MATHCOMP_NODE_OF(kind, NodeType)->generationSlot_);
}
#undef MATHCOMP_NODE_OF
#pragma GCC diagnostic pop

TExpressionNode* TExpressionNode::AddChild() {
    auto* child = new TExpressionNode(this, Tree);  // (moves the generation on)
    try {
        Children.PushBackUnseen(child);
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
            if (Tree) detail::MoveOn(*Tree->generation_);
            return static_cast<int>(i);
        }
    }
    return -1;
}

TExpressionTree::TExpressionTree()
    : generationSlot_(detail::TakeGenerationSlot()), generation_(&detail::GenerationSlotAt(generationSlot_)) {}

TExpressionTree::~TExpressionTree() {
    evaluationOrder_.reset();
    delete Root;
    detail::GiveGenerationSlot(generationSlot_);
}

void TExpressionTree::InvalidateEvaluationCache() noexcept {
    evaluationOrder_.reset();
    detail::MoveOn(*generation_);
}

}  // namespace mathcomp
