// Deep and long inputs are normal inputs: building, evaluating, printing and
// destroying them must not recurse per level. Each case also checks the result,
// so a wrong shape fails as well as a crash.
#include <gtest/gtest.h>

#include "mathcomp/expression_tree.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"
#include "message_capture.h"
#include "separator_guard.h"

using namespace mathcomp;

namespace {

std::string Repeat(const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The walk keeps its own stack on the heap, because a recursive measure would itself overflow on
// the million-level trees it is given. Levels are counted in nodes, so a root without children has
// depth 1.
std::size_t Depth(const TExpressionNode* root) {
    std::size_t best = 0;
    std::vector<std::pair<const TExpressionNode*, std::size_t>> stack{{root, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        best = std::max(best, depth);
        for (const TExpressionNode* child : node->Children) stack.emplace_back(child, depth + 1);
    }
    return best;
}

// The list is declared before the tree, so the tree is destroyed first and its Variables pointer
// stays good until then.
struct Bench {
    TVarList list;
    TExpressionTree tree;
    Bench() { tree.Variables = &list; }
};

constexpr std::size_t kMillion = 1000000;

}  // namespace

TEST(DeepInputs, LongSumIsLeftDeep) {
    SeparatorGuard sep('.');
    Bench b;
    b.tree.SetExpression("1" + Repeat("+1", kMillion - 1));
    EXPECT_EQ(b.tree.Tokens.size(), 2 * kMillion - 1);
    // In a chain each operator adds one level: 999999 operators and the deepest operand below them
    // make a million levels.
    EXPECT_EQ(Depth(b.tree.Root), kMillion);
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 1e6);
}

TEST(DeepInputs, LongProductAndPowerChainsAreRightDeep) {
    SeparatorGuard sep('.');
    Bench b;
    b.tree.SetExpression("1" + Repeat("*1", kMillion - 1));
    EXPECT_EQ(Depth(b.tree.Root), kMillion);
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 1);

    b.tree.SetExpression("a" + Repeat("^a", kMillion - 1));
    EXPECT_EQ(Depth(b.tree.Root), kMillion);
    // The value has to be set before evaluating: a variable missing from the list counts as 0, and
    // 0 as the base of a power faults.
    b.list.SetVariable("a", 1);
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 1);
    const std::string notation = TreeNotation(b.tree.Root);
    EXPECT_EQ(notation.substr(0, 8), "^(a, ^(a");
    // Each operator prints "^(a, " and a closing ")", which is 6 characters, and the innermost
    // operand adds the last one.
    EXPECT_EQ(notation.size(), 6 * (kMillion - 1) + 1);
}

TEST(DeepInputs, NestedGroups) {
    SeparatorGuard sep('.');
    MessageCapture capture;
    Bench b;
    const std::size_t n = 100000;
    b.tree.SetExpression(Repeat("(", n) + "x+1" + Repeat(")", n));
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(Depth(b.tree.Root), n + 2);  // n grouping nodes, "+", its operands
    // x is not in the list yet, so it is read as 0 and the sum is 0 + 1.
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 1);
    EXPECT_TRUE(b.tree.Root->Valid);

    // A million nested groups around an operator.
    b.tree.SetExpression(Repeat("(", kMillion) + "x*2" + Repeat(")", kMillion));
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(Depth(b.tree.Root), kMillion + 2);
    b.list.SetVariable("x", 21);
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 42);

    // A million pairs around one token: the scan keeps the outer pair, so a
    // million parentheses go and one group remains.
    b.tree.SetExpression(Repeat("(", kMillion) + "x" + Repeat(")", kMillion));
    EXPECT_EQ(b.tree.Tokens, (std::vector<std::string>{"(", "x", ")"}));
    EXPECT_EQ(TreeNotation(b.tree.Root), "group(group(x))");
}

TEST(DeepInputs, AdjacentOperandsHangOneBelowTheOther) {
    SeparatorGuard sep('.');
    Bench b;
    b.tree.SetExpression(Repeat("v ", kMillion));
    // The operands form a single chain with one further node in it, hence a level more than there
    // are operands.
    EXPECT_EQ(Depth(b.tree.Root), kMillion + 1);
    b.tree.Root->Evaluate(true, true);
    // A million reads of the same name must share one record.
    EXPECT_EQ(b.list.Count(), 1);
    EXPECT_TRUE(b.tree.Root->Valid);
}

// The leftmost operand is evaluated first, so records are added in the order of the text and
// v99999 lands at index 99999. New records hold 0, which makes the whole sum 0.
TEST(DeepInputs, ManyDistinctVariables) {
    Bench b;
    std::string text = "v0";
    for (int i = 1; i < 100000; ++i) text += "+v" + std::to_string(i);
    b.tree.SetExpression(text);
    b.tree.Root->Evaluate(true, true);
    ASSERT_EQ(b.list.Count(), 100000);
    EXPECT_EQ(b.list.Items(99999)->Name, "v99999");
    EXPECT_EQ(b.tree.Root->Value, 0);
}
