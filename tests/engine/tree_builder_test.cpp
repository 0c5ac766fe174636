/*
 * Checks what SetExpression builds, reports and keeps. The table tests go through CheckBuilds,
 * which gives each text to a new tree and compares the notation of the tree, the captured messages
 * and the stored text with the row. Others walk the nodes or reuse one tree over several calls. A
 * text can be refused before anything changes, be accepted with a pass that stops partway and
 * leaves what it built, or be built to its end. The decimal separator and the message capture lie
 * outside the tree, so they are set up before the calls that depend on them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/tree_text.h"
#include "message_capture.h"
#include "separator_guard.h"

using namespace mathcomp;
using Strings = std::vector<std::string>;

namespace {

// messages is the full expected list, so an empty one demands silence. In the notation "group" is
// a node without a token of its own, "+(a, b)" an operator over its children, and "a[b]" an
// operand with a child.
struct BuildCase {
    std::string text;
    std::string tree;  // notation of the tree under Root
    Strings messages;
};

void CheckBuilds(const std::vector<BuildCase>& cases) {
    SeparatorGuard sep('.');
    for (const BuildCase& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        MessageCapture capture;
        TExpressionTree tree;
        tree.SetExpression(c.text);
        EXPECT_EQ(TreeNotation(tree.Root), c.tree);
        EXPECT_EQ(capture.messages, c.messages);
        EXPECT_EQ(tree.Expression, c.text);
    }
}

std::string Err(const std::string& text) { return "Error in expression: " + text; }

}  // namespace

TEST(SetExpression, PrecedenceAndGrouping) {
    // Low operators nest to the left, "a-b-c" as (a-b)-c; multiplicative ones and "^" nest to the
    // right, so "8/4/2" is 8/(4/2) = 4. A multiplicative operator after a power takes what stands
    // before it: "a+b^c*d" has "*" on top and a+b^c as its left operand. "DIV" and "OR" are plain
    // words, and words in a row nest each under the one before.
    CheckBuilds({
        {"a+b*c", "+(a, *(b, c))", {}},
        {"a*b+c", "+(*(a, b), c)", {}},
        {"a-b-c", "-(-(a, b), c)", {}},
        {"a-b+c", "+(-(a, b), c)", {}},
        {"a*b*c", "*(a, *(b, c))", {}},
        {"8/4/2", "/(8, /(4, 2))", {}},
        {"a/b*c", "/(a, *(b, c))", {}},
        {"a mod b div c", "mod(a, div(b, c))", {}},
        {"a or b and c", "and(or(a, b), c)", {}},
        {"a = b + c", "+(=(a, b), c)", {}},
        {"a^b^c", "^(a, ^(b, c))", {}},
        {"a^b*c", "*(^(a, b), c)", {}},
        {"a*b^c*d", "*(*(a, ^(b, c)), d)", {}},
        {"a+b^c*d", "*(+(a, ^(b, c)), d)", {}},
        {"a+b*c^d*e", "*(+(a, *(b, ^(c, d))), e)", {}},
        {"1 + 2 * 3 - 4 / 2", "-(+(1, *(2, 3)), /(4, 2))", {}},
        {"a div b", "div(a, b)", {}},
        {"a DIV b", "group(a[DIV[b]])", {}},
        {"a xor b", "xor(a, b)", {}},
        {"a OR b", "group(a[OR[b]])", {}},
    });
}

TEST(SetExpression, Groups) {
    // Parentheses around an operator leave no node when another operator takes the group as its
    // operand, as in "(a+b)*c"; a pair around the whole sum stays as a group node. In "((a))+b"
    // one pair goes with the tokens and the other remains as group(a).
    CheckBuilds({
        {"(a+b)*c", "*(+(a, b), c)", {}},
        {"c*(a+b)", "*(c, +(a, b))", {}},
        {"(a+b)*(c+d)", "*(+(a, b), +(c, d))", {}},
        {"a*(b+c)*d", "*(a, *(+(b, c), d))", {}},
        {"(a+b)", "group(+(a, b))", {}},
        {"((a+b))", "group(group(+(a, b)))", {}},
        {"(a)", "group(a)", {}},
        {"((a))+b", "+(group(a), b)", {}},
        {"(*a)", "group(*(group(), a))", {}},
        {"(a+b*)", "group(+(a, *(b)))", {}},
        {"(a+b)-(c-d)*e", "-(+(a, b), *(-(c, d), e))", {}},
    });
}

TEST(SetExpression, OperandsAndMalformedTexts) {
    // A leading sign is reported and leaves a bare root; "a+*b" stops at "*" and keeps "+(a)".
    // Other rows expect no message: a missing right operand leaves an operator with one child, and
    // in "a+b*-c" the "-" goes above the half-filled "*".
    CheckBuilds({
        {"2x", "group(2x)", {}},
        {"1e-5", "-(1e, 5)", {}},
        {"3.14*r^2", "*(3.14, ^(r, 2))", {}},
        {"-5", "group()", {Err("-5")}},
        {"+a", "group()", {Err("+a")}},
        {"*a", "group()", {Err("*a")}},
        {"^a", "group()", {Err("^a")}},
        {"a+*b", "+(a)", {Err("a+*b")}},
        {"a*+b", "*(a)", {Err("a*+b")}},
        {"2^-1", "^(2)", {Err("2^-1")}},
        {"a+b*-c", "-(+(a, *(b)), c)", {}},
        {"a+", "+(a)", {}},
        {"a*", "*(a)", {}},
        {"a b", "group(a[b])", {}},
        {"a b + c", "group(+(b, c))", {}},
        {"(a+b)c", "group(+(a, b, c))", {}},
        {"2(a+b)", "group(2[+(a, b)])", {}},
        {"   ", "group()", {}},
        {"a <b> c", "group(a[<b>[c]])", {}},
    });
}

TEST(SetExpression, CloseWithoutAnOpenGroupEndsThePass) {
    // A ")" whose climb finds no "(" node is reported like other malformed input;
    // the tree built so far stays.
    CheckBuilds({
        {")a(", "group()", {Err(")a(")}},
        {"a+)(b", "+(a)", {Err("a+)(b")}},
        {"()", "group(((group()))", {Err("()")}},
        {"a*()", "*(a, ((group()))", {Err("a*()")}},
        {"(a+)", "group(((+(a)))", {Err("(a+)")}},
        {"(a*)", "group(((*(a)))", {Err("(a*)")}},
        {"(a^)", "group(((^(a)))", {Err("(a^)")}},
        {"(-a)", "-(((group()), a)", {Err("(-a)")}},
        {"b*(-a)", "-(*(b, ((group())), a)", {Err("b*(-a)")}},
        {"(a+-b)", "-(((+(a)), b)", {Err("(a+-b)")}},
    });
}

TEST(SetExpression, ConstantOrVariableFollowsTheSeparator) {
    SeparatorGuard sep(',');
    TExpressionTree tree;
    tree.SetExpression("3.14*r");
    // The root is the "*", so its first child is the left operand. With ',' as the separator
    // "3.14" is no number and becomes a variable.
    EXPECT_EQ(tree.Root->Children[0]->NodeType, ttVariable);
    tree.SetExpression("3,14*r");
    EXPECT_EQ(tree.Root->Children[0]->NodeType, ttConstant);
}

// Every operand is a constant exactly when the number text rules accept it,
// whatever the separator (a letter or a digit too): the builder passes over
// tokens that cannot start a number text without converting them.
TEST(SetExpression, OperandKindsFollowTheNumberTextRules) {
    const std::string alphabet = "0123456789.,eExa_\t\xe9";
    std::mt19937 rng(2027);
    for (const char separator : {'.', ',', 'e', 'x', '7'}) {
        SeparatorGuard sep(separator);
        for (int round = 0; round < 2000; ++round) {
            std::string text;
            const int operands = std::uniform_int_distribution<int>(1, 4)(rng);
            for (int k = 0; k < operands; ++k) {
                // The alphabet has no blanks, signs or parentheses, so each operand stays one
                // token and ends as one leaf under the '*' nodes.
                if (k) text += '*';
                const int length = std::uniform_int_distribution<int>(1, 5)(rng);
                for (int i = 0; i < length; ++i)
                    text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
            }
            SCOPED_TRACE("separator " + std::string(1, separator) + ", text " + text);
            MessageCapture capture;
            TExpressionTree tree;
            tree.SetExpression(text);
            ASSERT_TRUE(capture.messages.empty());
            int leaves = 0;
            std::vector<const TExpressionNode*> pending = {tree.Root};
            while (!pending.empty()) {
                const TExpressionNode* node = pending.back();
                pending.pop_back();
                for (const TExpressionNode* child : node->Children) pending.push_back(child);
                // A childless root is passed over, not taken for an operand, so a lost operand
                // shows in the leaf count below.
                if (!node->Children.empty() || node == tree.Root) continue;
                ++leaves;
                Extended ignored;
                EXPECT_EQ(node->NodeType, TryTextToNumber(node->Text, ignored) ? ttConstant : ttVariable)
                    << "operand " << node->Text.str();
            }
            EXPECT_EQ(leaves, operands);
        }
    }
}

TEST(SetExpression, RefusedTextsChangeNothing) {
    MessageCapture capture;
    TExpressionTree tree;
    tree.SetExpression("(a");
    EXPECT_EQ(tree.Root, nullptr) << "no text accepted yet";
    // The number is the count of "(" less that of ")": 1 for "(a", and 0 - 2 = -2 for "a))".
    EXPECT_EQ(capture.Take(), Strings{"Error in syntax: parentheses unbalanced at 1"});

    tree.SetExpression("a + b");
    TExpressionNode* root = tree.Root;
    const Strings tokens = tree.Tokens;
    // The empty text is refused without a message, so three refusals give two messages. The root
    // is compared by address: the old node itself must stay, not an equal rebuilt one.
    for (const char* refused : {"(a", "a))", ""}) {
        tree.SetExpression(refused);
        EXPECT_EQ(tree.Expression, "a + b");
        EXPECT_EQ(tree.Root, root);
        EXPECT_EQ(tree.Tokens, tokens);
    }
    EXPECT_EQ(capture.Take(), (Strings{"Error in syntax: parentheses unbalanced at 1",
                                       "Error in syntax: parentheses unbalanced at -2"}));
    // Refused texts are reported again at every call.
    tree.SetExpression("a))");
    EXPECT_EQ(capture.Take(), Strings{"Error in syntax: parentheses unbalanced at -2"});
    // Only the counts matter.
    tree.SetExpression(")a(");
    EXPECT_EQ(tree.Expression, ")a(");
}

TEST(SetExpression, SameTextTwiceDoesNothingEvenAfterAStoppedPass) {
    MessageCapture capture;
    TExpressionTree tree;
    tree.SetExpression("-5");
    EXPECT_EQ(capture.Take(), Strings{"Error in expression: -5"});
    EXPECT_EQ(tree.Tokens, (Strings{"-", "5"}));
    TExpressionNode* root = tree.Root;
    // A rebuild would report "-5" again, so the silence shows that the repeated text was skipped
    // although its first pass had stopped.
    tree.SetExpression("-5");
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(tree.Root, root);

    tree.SetExpression("a + b");
    root = tree.Root;
    tree.SetExpression("a + b");
    EXPECT_EQ(tree.Root, root);
    EXPECT_TRUE(capture.messages.empty());
}

TEST(SetExpression, StoppedPassKeepsTextTokensAndPartialTree) {
    MessageCapture capture;
    TExpressionTree tree;
    tree.SetExpression("a+*b");
    EXPECT_EQ(tree.Expression, "a+*b");
    EXPECT_EQ(tree.Tokens, (Strings{"a", "+", "*", "b"}));
    EXPECT_EQ(TreeNotation(tree.Root), "+(a)");
}

TEST(SetExpression, WithoutTheBalanceCheckAnOpenGroupStays) {
    TExpressionTree tree;
    tree.CheckParentheses = false;
    tree.SetExpression("(a");
    EXPECT_EQ(TreeNotation(tree.Root), "group(((group(a)))");
    // Set up after the first call, so only messages from "a)" are caught. With the check off, the
    // unmatched ")" is reported by the build and not as a syntax error.
    MessageCapture capture;
    tree.SetExpression("a)");
    EXPECT_EQ(capture.messages, Strings{"Error in expression: a)"});
}

TEST(SetExpression, WellFormedTextsGiveBinaryOperatorsAndNoOpenNodes) {
    // Every operator between two operands, every group well formed: no message,
    // two children per operator, one per grouping node, none per operand.
    MessageCapture capture;
    for (const char* text : {"a+b*c-d/e", "(a+b)*((c))-(d div (e mod f))^2", "x=1 or y and 2 xor z", "((a))",
                             "a^(b+c)^d*e", "(((1)))+(((2)*3))"}) {
        SCOPED_TRACE(text);
        TExpressionTree tree;
        tree.SetExpression(text);
        std::vector<const TExpressionNode*> stack{tree.Root};
        while (!stack.empty()) {
            const TExpressionNode* node = stack.back();
            stack.pop_back();
            EXPECT_NE(node->Text, "(");
            const std::size_t expected = node->NodeType == ttOperator ? 2 : node->NodeType == ttUnknown ? 1 : 0;
            EXPECT_EQ(node->Children.size(), expected) << node->Text;
            for (const TExpressionNode* child : node->Children) {
                EXPECT_EQ(child->Parent, node);
                EXPECT_EQ(child->Tree, &tree);
                stack.push_back(child);
            }
        }
    }
    EXPECT_TRUE(capture.messages.empty());
}

TEST(Operators, PrecedenceClasses) {
    for (const char* t : {"+", "-", "=", "or", "and", "xor"}) {
        EXPECT_TRUE(IsLowPrecedenceOperator(t)) << t;
        EXPECT_FALSE(IsMultiplicativeOperator(t)) << t;
    }
    for (const char* t : {"*", "/", "div", "mod"}) {
        EXPECT_TRUE(IsMultiplicativeOperator(t)) << t;
        EXPECT_FALSE(IsLowPrecedenceOperator(t)) << t;
    }
    // The whole text must match, case included, so "OR" and "+ " fail. "^" belongs to neither
    // class, so code that sorts operators by these two functions has to treat it separately.
    for (const char* t : {"^", "(", "OR", "Div", "+ ", ""}) {
        EXPECT_FALSE(IsLowPrecedenceOperator(t)) << t;
        EXPECT_FALSE(IsMultiplicativeOperator(t)) << t;
    }
}
