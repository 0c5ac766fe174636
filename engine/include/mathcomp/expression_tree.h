#pragma once
// The expression tree: a text, its tokens, a tree of nodes built from them, and
// a reference to the variable list that evaluation reads and extends.
//
// Fields are open: the tree builder, the evaluator and the front ends read and
// set them directly. Ownership: a tree owns its Root (and through it every
// node) and its Tokens; a node owns the nodes in its Children; neither owns the
// variable list nor its records. A node's Tree is the tree it was made for; a
// node taken out of that tree may outlive it (deleting it then is safe), but
// its Tree is then no tree, and the node must not be evaluated.
//
// Evaluating a Root keeps the order of its evaluation steps for the next
// evaluation. Making or deleting a node of the tree, AddChild, RemoveChild,
// SetExpression, a write to a node's Text or NodeType and the operations of a
// node's Children list (append, delete at a position, clear, swap) drop it on
// their own, so such edits are evaluated as they stand. Code that writes Root,
// Parent or Tree of a node of the tree, or an entry of a Children list in
// place, calls InvalidateEvaluationCache before the next evaluation; without
// that call the kept order may still evaluate the old shape (over live nodes
// only).
//
// Threads: separate trees, each with its own variable list, may be built,
// evaluated and released on separate threads at the same time; a tree, its
// nodes and its variable list are used by one thread at a time. Each thread
// has its own message handler (messages.h). The decimal separator is one
// setting for the whole process (number_text.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mathcomp/detail/node_fields.h"
#include "mathcomp/detail/node_list.h"
#include "mathcomp/detail/token_list.h"

namespace mathcomp {

class TExpressionTree;
class TVarList;
struct TVariableRecord;
namespace detail {
struct EvaluationOrder;
struct TreeGeneration;
struct GenerationSlot;
struct BuildNodes;
}  // namespace detail

enum TTokenType : std::uint8_t {
    ttUnknown = 0,   // grouping node: stands for its first child
    ttOperator = 1,  // binary operator, or the builder's transient "(" node
    ttVariable = 2,
    ttConstant = 3,
};

class TExpressionNode {
public:
    // (The two one-byte fields stand last so that a node takes 96 bytes.)
    detail::TNodeText Text;   // token; empty for a grouping node (reads as a std::string)
    TExpressionNode* Parent;  // none for the Root
    // Owned, in operand order.
    detail::TNodeList Children{detail::NodeListOfANode{}};
    double Value = 0;
    // The record evaluation last bound this variable node to. Written by the
    // evaluator for others to read; the evaluator itself never follows it
    // (the record may have been released since).
    TVariableRecord* Variable = nullptr;
    TExpressionTree* Tree;
    detail::TNodeKind NodeType;  // ttUnknown at first (reads as a TTokenType)
    bool Valid = false;  // for a constant: also "already converted"

    // The node moves on the generation of the tree it was made for when it is
    // made and when it is destroyed, also after that tree is gone.
    TExpressionNode(TExpressionNode* parent, TExpressionTree* tree) noexcept;
    TExpressionNode(const TExpressionNode&) = delete;
    TExpressionNode& operator=(const TExpressionNode&) = delete;
    // Nodes come from the engine's own allocator; out of memory is std::bad_alloc.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    // Releases the whole subtree without recursion: depth has no limit.
    ~TExpressionNode();

    // Appends a new node below this one and returns it.
    TExpressionNode* AddChild();

    // Evaluates this node's subtree, children first, and returns Value.
    // Silent: show no message. UseVariables: bind variable nodes to Tree->Variables.
    // A message handler that changes the tree (through its operations) stops
    // the evaluation, which then returns NaN; one must not delete the tree.
    double Evaluate(bool Silent, bool UseVariables);

    // Removes the entry that refers to child (not destroying it); returns its
    // former position, or -1 when child is not in Children.
    int RemoveChild(const TExpressionNode* child);

private:
    friend struct detail::BuildNodes;
    friend class detail::TNodeList;
    friend class detail::TNodeText;
    friend class detail::TNodeKind;
    // Move on the generation of the tree the node was made for.
    static void ChildrenChanged(detail::TNodeList& children) noexcept;
    static void TextChanged(detail::TNodeText& text) noexcept;
    static void KindChanged(detail::TNodeKind& kind) noexcept;
    // A node of the tree whose generation slot is slot, made without moving
    // the generation on: SetExpression moves it on once for all the nodes it
    // makes.
    TExpressionNode(TExpressionNode* parent, TExpressionTree* tree, std::uint32_t slot) noexcept
        : Parent(parent), Tree(tree), generationSlot_(slot) {}

    // The generation slot of the tree the node was made for (in what would
    // otherwise be padding); a node never reads its Tree to find it.
    std::uint32_t generationSlot_;
};

class TExpressionTree {
public:
    TExpressionNode* Root = nullptr;  // owned
    std::string Expression;
    bool CheckParentheses = true;
    detail::TTokenList Tokens;
    TVarList* Variables = nullptr;  // not owned

    TExpressionTree();
    TExpressionTree(const TExpressionTree&) = delete;
    TExpressionTree& operator=(const TExpressionTree&) = delete;
    ~TExpressionTree();

    // Takes a new text and builds the tree from it (or refuses it).
    void SetExpression(std::string_view Text);
    // Splits Expression into Tokens.
    void Tokenize();
    // Drops "(" ")" pairs that enclose exactly one token.
    void RemoveRedundantParentheses();

    // Drops the kept order of evaluation steps; the next evaluation of the
    // Root lists them afresh. See the top of this header for when to call it.
    void InvalidateEvaluationCache() noexcept;

private:
    friend class TExpressionNode;
    friend struct detail::TreeGeneration;
    friend struct detail::BuildNodes;
    // Moves on with every change the tree sees through its own operations; a
    // kept order only runs while it still shows the value it was made at.
    std::uint32_t generationSlot_;
    detail::GenerationSlot* generation_;
    std::unique_ptr<detail::EvaluationOrder> evaluationOrder_;
};

inline void detail::TNodeList::Changed() noexcept {
    if (capacity_ & kOfANode) TExpressionNode::ChildrenChanged(*this);
}
inline void detail::TNodeText::Changed() noexcept { TExpressionNode::TextChanged(*this); }
inline void detail::TNodeKind::Changed() noexcept { TExpressionNode::KindChanged(*this); }

// Whether token is exactly one of "+", "-", "=", "or", "and", "xor".
bool IsLowPrecedenceOperator(std::string_view token) noexcept;
// Whether token is exactly one of "*", "/", "div", "mod".
bool IsMultiplicativeOperator(std::string_view token) noexcept;

}  // namespace mathcomp
