#pragma once
// The expression tree: a text, its tokens, a tree of nodes built from them, and
// a reference to the variable list that evaluation reads and extends.
//
// Fields are open: the tree builder, the evaluator and the front ends read and
// set them directly. Ownership: a tree owns its Root (and through it every
// node) and its Tokens; a node owns the nodes in its Children; neither owns the
// variable list nor its records.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mathcomp/detail/node_list.h"
#include "mathcomp/detail/token_list.h"

namespace mathcomp {

class TExpressionTree;
class TVarList;
struct TVariableRecord;
namespace detail {
struct EvaluationOrder;
}

enum TTokenType : std::uint8_t {
    ttUnknown = 0,   // grouping node: stands for its first child
    ttOperator = 1,  // binary operator, or the builder's transient "(" node
    ttVariable = 2,
    ttConstant = 3,
};

class TExpressionNode {
public:
    // (The two one-byte fields stand last so that a node takes 104 bytes.)
    std::string Text;         // token; empty for a grouping node
    TExpressionNode* Parent;  // none for the Root
    // Owned, in operand order.
    detail::TNodeList Children;
    double Value = 0;
    // Cache of the record this variable node was last bound to. Only followed
    // while VariableEpoch equals TVarList::ReleaseEpoch(): any release of a
    // record moves the epoch on, and the node then binds again by name.
    TVariableRecord* Variable = nullptr;
    std::uint64_t VariableEpoch = 0;
    TExpressionTree* Tree;
    TTokenType NodeType = ttUnknown;
    bool Valid = false;  // for a constant: also "already converted"

    TExpressionNode(TExpressionNode* parent, TExpressionTree* tree) : Parent(parent), Tree(tree) {}
    TExpressionNode(const TExpressionNode&) = delete;
    TExpressionNode& operator=(const TExpressionNode&) = delete;
    // Nodes come from a pool of equal blocks (one per thread), so building
    // and releasing a tree costs no general allocation per node.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    // Releases the whole subtree without recursion: depth has no limit.
    ~TExpressionNode();

    // Appends a new node below this one and returns it.
    TExpressionNode* AddChild();

    // Evaluates this node's subtree, children first, and returns Value.
    // Silent: show no message. UseVariables: bind variable nodes to Tree->Variables.
    double Evaluate(bool Silent, bool UseVariables);

    // Removes the entry that refers to child (not destroying it); returns its
    // former position, or -1 when child is not in Children.
    int RemoveChild(const TExpressionNode* child);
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

    // Evaluating the Root that SetExpression built keeps the order of the
    // evaluation steps, so later evaluations run as one loop over an array.
    // Kinds, texts, shape and the nodes' Tree are fixed once a build has
    // ended; code that changes them by hand afterwards calls this to drop
    // that order.
    void InvalidateEvaluationCache() noexcept;

private:
    friend class TExpressionNode;
    const TExpressionNode* builtRoot_ = nullptr;  // the Root as SetExpression left it
    std::unique_ptr<detail::EvaluationOrder> evaluationOrder_;
};

// Whether token is exactly one of "+", "-", "=", "or", "and", "xor".
bool IsLowPrecedenceOperator(std::string_view token) noexcept;
// Whether token is exactly one of "*", "/", "div", "mod".
bool IsMultiplicativeOperator(std::string_view token) noexcept;

}  // namespace mathcomp
