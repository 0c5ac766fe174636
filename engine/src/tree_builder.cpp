// SetExpression: one pass over the tokens, left to right, no look-ahead.
//
// Each token attaches at, below or above one moving "current" node:
//   "("                 Open:    a "(" node below current, a grouping node below it; current = group
//   + - = or and xor    Low:     climb over operator nodes to the top of the enclosing group and
//                                become (or go above) that top; left-associative
//   * / div mod         Low as well when current's parent is a "^" node, so a^b*c is (a^b)*c
//   * / div mod ^       High:    take the place of the last operand, which becomes the left
//                                operand; right-associative: a*b*c is a*(b*c)
//   ")"                 Close:   climb to the top of the open group and put it where its "(" stood
//   anything else       Operand: a constant when it reads as a number, else a variable
// Each token's rule is its role in the operator table (operators.h).
// A rule that meets malformed input shows a message and ends the pass; the
// tree built so far stays. Every step works on one node or climbs; no recursion.
#include <string>

#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "node_pool.h"
#include "operators.h"
#include "tree_generation.h"

namespace mathcomp {

// ---- How the builder makes and moves its nodes ----
// Fast path: a node takes its block from the pool's inline path and its tree's
// generation slot, so deleting it later moves the generation on as always,
// but its making does not; nor do the builder's own removals (a child taken
// out of a "(" node or of the group a ")" closes, that group deleted).
// SetExpression moves the generation on once when the build ends (no
// evaluation can start in between that the build does not end right after),
// which spares a build an atomic step per node and up to five per group:
// nested groups build in about two thirds of the time.
// Reference (MATHCOMP_PLAIN_NODES, the test build's second engine, which the
// node digest test compares with this one): the public constructor,
// RemoveChild and delete, each with its own step of the generation.
struct detail::BuildNodes {
    static TExpressionNode* Make(TExpressionNode* parent, TExpressionTree& tree) {
#ifdef MATHCOMP_PLAIN_NODES
        return new TExpressionNode(parent, &tree);
#else
        // The block straight from the pool's inline path, as the class's
        // operator new would take it (its delete gives it back).
        return ::new (detail::TakeNodeBlock()) TExpressionNode(parent, &tree, tree.generationSlot_);
#endif
    }
    // Takes child, which stands in parent's Children, out of them.
    static void Unlink(TExpressionNode* parent, const TExpressionNode* child) noexcept {
#ifdef MATHCOMP_PLAIN_NODES
        parent->RemoveChild(child);
#else
        // From the end, as RemoveChild searches: the builder's removals are there.
        detail::TNodeList& children = parent->Children;
        for (std::size_t i = children.size(); i-- > 0;) {
            if (children[i] == child) {
                children.EraseUnseen(children.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
#endif
    }
    // Deletes a node of the build that has no children left.
    static void Drop(TExpressionNode* node) noexcept {
#ifndef MATHCOMP_PLAIN_NODES
        node->generationSlot_ = detail::kNoGenerationSlot;
#endif
        delete node;
    }
    static void Finish(TExpressionTree& tree) noexcept { MoveOn(*tree.generation_); }
};

namespace {

using detail::Role;

constexpr std::string_view kOpenText = detail::TextOf(Role::Open);
bool IsOpenNode(const TExpressionNode* node) { return node && node->Text == kOpenText; }

class TreeBuilder {
public:
    explicit TreeBuilder(TExpressionTree& tree) : tree_(tree), current_(tree.Root), separator_(DecimalSeparator()) {}

    // Returns false when a rule showed a message and the pass must end.
    bool Apply(std::string_view token) {
        switch (detail::RoleOf(token)) {
            case Role::Open: return Open();
            case Role::Close: return Close();
            case Role::Low: return Low(token);
            case Role::Multiplicative:
                if (current_->Parent && detail::RoleOf(current_->Parent->Text) == Role::Power) return Low(token);
                return High(token);
            case Role::Power: return High(token);
            case Role::Operand: break;
        }
        return Operand(token);
    }

private:
    // A token holds no blank and no sign, so a number text among tokens
    // starts its mantissa at once: with a digit or the decimal separator
    // (read once a build). Every other token, a name as a rule, is a
    // variable without the call.
    bool CanBeNumber(std::string_view token) const noexcept {
        const char first = token[0];
        return (first >= '0' && first <= '9') || first == separator_;
    }

    bool ExpressionError() {
        ShowMessage("Error in expression: " + tree_.Expression);
        return false;
    }

    // As TExpressionNode::AddChild, through the builder's way of making nodes.
    TExpressionNode* AddChild(TExpressionNode* parent) {
        TExpressionNode* child = detail::BuildNodes::Make(parent, tree_);
        try {
            parent->Children.PushBackUnseen(child);
        } catch (...) {
            delete child;
            throw;
        }
        return child;
    }

    bool Open() {
        TExpressionNode* open = AddChild(current_);
        open->Text.AssignUnseen(kOpenText);
        open->NodeType.AssignUnseen(ttOperator);
        current_ = AddChild(open);
        return true;
    }

    bool Low(std::string_view token) {
        if (!current_->Parent) return ExpressionError();
        TExpressionNode* x = current_->Parent;
        while (x->Parent && x->NodeType == ttOperator && !IsOpenNode(x->Parent)) x = x->Parent;

        if (x->NodeType != ttOperator) {
            x->NodeType.AssignUnseen(ttOperator);
            x->Text.AssignUnseen(token);
            x->Children.reserve(2);  // an operator's two operands
            current_ = x;
        } else if (TExpressionNode* p = x->Parent) {
            // p is a "(" node and x its only child: put the new operator between them.
            TExpressionNode* n = detail::BuildNodes::Make(p, tree_);
            n->Children.reserve(2);
            n->Children.PushBackUnseen(x);
            detail::BuildNodes::Unlink(p, x);
            p->Children.PushBackUnseen(n);
            x->Parent = n;
            n->NodeType.AssignUnseen(ttOperator);
            n->Text.AssignUnseen(token);
            current_ = n;
        } else {
            if (x != tree_.Root) {
                ShowMessage("Expression Evaluator Error: Node with nil parent is not top node!");
                return false;
            }
            TExpressionNode* r = detail::BuildNodes::Make(nullptr, tree_);
            tree_.Root = r;
            r->Children.reserve(2);
            r->Children.PushBackUnseen(x);
            x->Parent = r;
            r->NodeType.AssignUnseen(ttOperator);
            r->Text.AssignUnseen(token);
            current_ = r;
        }
        return true;
    }

    bool High(std::string_view token) {
        if (!current_->Parent) return ExpressionError();
        if (current_->Parent->NodeType == ttOperator) {
            // Push the current node down into a copy that takes over its children.
            TExpressionNode* n = detail::BuildNodes::Make(current_, tree_);
            n->Children.SwapUnseen(current_->Children);
            for (TExpressionNode* child : n->Children) child->Parent = n;
            n->Text.SwapUnseen(current_->Text);  // current_ takes the new token below
            n->NodeType.AssignUnseen(current_->NodeType);
            current_->Children.PushBackUnseen(n);
        } else {
            current_ = current_->Parent;
        }
        current_->NodeType.AssignUnseen(ttOperator);
        current_->Text.AssignUnseen(token);
        current_->Children.reserve(2);
        return true;
    }

    bool Close() {
        TExpressionNode* s = current_->Parent;
        while (s && !IsOpenNode(s->Parent)) s = s->Parent;
        // No open group above: a ")" before its "(", an empty group, or a group
        // that an operator left. Reported like every other malformed input.
        if (!s) return ExpressionError();

        TExpressionNode* g = s->Parent;
        TExpressionNode* q = g->Parent;
        q->Children.reserve(q->Children.size() - 1 + g->Children.size());  // the moves below cannot fail
        detail::BuildNodes::Unlink(q, g);
        for (TExpressionNode* child : g->Children) {
            child->Parent = q;
            q->Children.PushBackUnseen(child);
        }
        g->Children.ClearUnseen();
        detail::BuildNodes::Drop(g);
        current_ = s;
        return true;
    }

    bool Operand(std::string_view token) {
        const bool constant = CanBeNumber(token) && IsNumberText(token);
        TExpressionNode* node = AddChild(current_);
        node->NodeType.AssignUnseen(constant ? ttConstant : ttVariable);
        node->Text.AssignUnseen(token);
        current_ = node;
        return true;
    }

    TExpressionTree& tree_;
    TExpressionNode* current_;
    const char separator_;
};

}  // namespace

void TExpressionTree::SetExpression(std::string_view Text) {
    if (Text == Expression) return;
    if (Text.empty()) return;
    if (CheckParentheses) {
        long long balance = 0;
        for (char c : Text) balance += (c == '(') - (c == ')');
        if (balance != 0) {
            ShowMessage("Error in syntax: parentheses unbalanced at " + std::to_string(balance));
            return;
        }
    }
    // In the order the design gives: the old nodes go before the new ones are
    // made, so a rebuilt tree takes the blocks the old one left. Should an
    // allocation fail half-way, the tree is left with no text, tokens or Root
    // (the same text can then be made again) and the failure goes on to the
    // caller; the command layer builds in a tree of its own and so keeps the
    // previous one.
    Expression.assign(Text);
    InvalidateEvaluationCache();
    delete Root;
    Root = nullptr;
    try {
        Root = detail::BuildNodes::Make(nullptr, *this);
        Tokenize();
        RemoveRedundantParentheses();
        if (Tokens.empty()) return;

        TreeBuilder builder(*this);
        const std::size_t count = Tokens.size();
        std::size_t i = 0;
        while (i < count && builder.Apply(Tokens[i])) ++i;
        detail::BuildNodes::Finish(*this);  // for the nodes the builder made
    } catch (...) {
        delete Root;  // (moves the generation on)
        Root = nullptr;
        detail::TTokenList().swap(Tokens);
        std::string().swap(Expression);
        throw;
    }
}

}  // namespace mathcomp
