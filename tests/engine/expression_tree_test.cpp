#include "mathcomp/expression_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "mathcomp/var_list.h"

using namespace mathcomp;

namespace {

// Checks the invariants of a built tree: parents in step with children lists,
// every node in this tree, grouping nodes without text.
void ExpectTreeInvariants(const TExpressionTree& tree) {
    ASSERT_NE(tree.Root, nullptr);
    EXPECT_EQ(tree.Root->Parent, nullptr);
    std::vector<const TExpressionNode*> stack{tree.Root};
    while (!stack.empty()) {
        const TExpressionNode* node = stack.back();
        stack.pop_back();
        EXPECT_EQ(node->Tree, &tree);
        if (node->NodeType == ttUnknown) {
            EXPECT_TRUE(node->Text.empty());
        }
        for (const TExpressionNode* child : node->Children) {
            EXPECT_EQ(child->Parent, node);
            stack.push_back(child);
        }
    }
}

}  // namespace

TEST(TExpressionTree, StartsEmpty) {
    TExpressionTree tree;
    EXPECT_EQ(tree.Root, nullptr);
    EXPECT_TRUE(tree.Expression.empty());
    EXPECT_TRUE(tree.CheckParentheses);
    EXPECT_TRUE(tree.Tokens.empty());
    EXPECT_EQ(tree.Variables, nullptr);
    static_assert(sizeof(TTokenType) == 1);
    static_assert(sizeof(TExpressionNode) <= 104, "a node's size counts for every token");
}

TEST(TExpressionNode, NewNodeAndAddChild) {
    TExpressionTree tree;
    auto* root = new TExpressionNode(nullptr, &tree);
    tree.Root = root;
    EXPECT_TRUE(root->Text.empty());
    EXPECT_EQ(root->NodeType, ttUnknown);
    EXPECT_TRUE(root->Children.empty());
    EXPECT_FALSE(root->Valid);
    EXPECT_EQ(root->Value, 0);
    EXPECT_EQ(root->Variable, nullptr);
    EXPECT_EQ(root->Tree, &tree);

    TExpressionNode* first = root->AddChild();
    TExpressionNode* second = root->AddChild();
    TExpressionNode* third = root->AddChild();
    ASSERT_EQ(root->Children.size(), 3u);
    EXPECT_EQ(root->Children[0], first);
    EXPECT_EQ(root->Children[1], second);
    EXPECT_EQ(root->Children[2], third);
    EXPECT_EQ(third->Parent, root);
    EXPECT_EQ(third->Tree, &tree);

    EXPECT_EQ(root->RemoveChild(second), 1);
    EXPECT_EQ(root->RemoveChild(second), -1);
    EXPECT_EQ(std::vector<TExpressionNode*>(root->Children.begin(), root->Children.end()),
              (std::vector<TExpressionNode*>{first, third}));
    delete second;  // taken out of its list, so released alone
}

TEST(TExpressionTree, DestroyingTheTreeLeavesItsVariableList) {
    TVarList list;
    list.SetVariable("a", 4);
    {
        TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression("a + b * c");
        ExpectTreeInvariants(tree);
        tree.Root->Evaluate(true, true);
    }
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->Value, 4);
    TExpressionTree other;
    other.Variables = &list;
    other.SetExpression("a");
    EXPECT_EQ(other.Root->Evaluate(true, true), 4);
}

TEST(TExpressionTree, MillionLevelsDeepIsDestroyedWithoutRecursion) {
    // A hand-built chain one million levels deep, with a side child on every
    // level; the destructor must not use one stack frame per level.
    auto* tree = new TExpressionTree;
    tree->Root = new TExpressionNode(nullptr, tree);
    TExpressionNode* node = tree->Root;
    for (int i = 0; i < 1000000; ++i) {
        node->NodeType = ttOperator;
        node->Text = "^";
        node->AddChild()->Text = "a";
        node = node->AddChild();
    }
    delete tree;  // a stack overflow, or a leak under the sanitizers, fails here
}

TEST(TExpressionTree, TreesReleasedOnAnotherThreadLeaveLaterTreesWhole) {
    // Nodes come from a pool per thread; a tree may still be released on any
    // thread, and the nodes it gives back serve later builds on their own.
    auto sum = [](int terms) {
        std::string text = "1";
        for (int i = 1; i < terms; ++i) text += "+1";
        return text;
    };
    auto check = [](TExpressionTree& tree, int terms) {
        tree.Root->Evaluate(true, false);
        EXPECT_TRUE(tree.Root->Valid);
        EXPECT_EQ(tree.Root->Value, terms);
    };
    for (int round = 0; round < 3; ++round) {
        auto* built = new TExpressionTree;
        built->SetExpression(sum(5000));
        check(*built, 5000);
        std::thread other([&] {
            delete built;  // released away from the thread that built it
            TExpressionTree there;
            there.SetExpression(sum(3000));
            check(there, 3000);
        });
        other.join();
        TExpressionTree here;
        here.SetExpression(sum(20000));  // takes the blocks released over there
        ExpectTreeInvariants(here);
        check(here, 20000);
    }
}

TEST(TExpressionTree, ReleasedNodeBlocksComeBackLowestFirst) {
    // A build after a release must get the freed blocks in pool order, not in
    // the order they were freed: that keeps a rebuilt tree laid out in the
    // order of its building. Blocks below the last one taken here are all in
    // use, so the freed ones are exactly what the next nodes get.
    constexpr int kCount = 3000;  // more than one chunk of the pool
    std::vector<TExpressionNode*> taken(kCount);
    for (auto& node : taken) node = new TExpressionNode(nullptr, nullptr);
    std::vector<int> freed;
    for (int i = 0; i < kCount; ++i)
        if (i % 3 != 0) freed.push_back(i);
    std::vector<int> order = freed;
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) delete taken[static_cast<std::size_t>(i)];
    for (int i : freed) {
        auto* node = new TExpressionNode(nullptr, nullptr);
        ASSERT_EQ(node, taken[static_cast<std::size_t>(i)]) << "block " << i;
        taken[static_cast<std::size_t>(i)] = node;
    }
    for (auto* node : taken) delete node;
}

#if defined(__SANITIZE_ADDRESS__)
TEST(TExpressionTreeDeathTest, ReleasedNodeBlockIsPoisoned) {
    // The sanitizer build runs the release allocator; a freed block is marked.
    auto* node = new TExpressionNode(nullptr, nullptr);
    node->Value = 1;
    delete node;
    EXPECT_DEATH(
        {
            volatile double value = node->Value;
            (void)value;
        },
        "use-after-poison");
}
#endif

TEST(ChildrenList, KeepsOrderInPlaceAndOnTheHeap) {
    using detail::TNodeList;
    // Up to two entries live in the list itself, more on the heap; appending,
    // deleting, swapping and moving keep the entries and their order either way.
    TExpressionNode n[6] = {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
                            {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
    auto entries = [](const TNodeList& list) { return std::vector<TExpressionNode*>(list.begin(), list.end()); };
    TNodeList small;
    small.push_back(&n[0]);
    small.push_back(&n[1]);
    TNodeList big;
    for (auto& node : n) big.push_back(&node);
    EXPECT_EQ(entries(big), (std::vector<TExpressionNode*>{&n[0], &n[1], &n[2], &n[3], &n[4], &n[5]}));
    big.erase(big.begin() + 1);
    EXPECT_EQ(entries(big), (std::vector<TExpressionNode*>{&n[0], &n[2], &n[3], &n[4], &n[5]}));
    big.swap(small);
    EXPECT_EQ(entries(small), (std::vector<TExpressionNode*>{&n[0], &n[2], &n[3], &n[4], &n[5]}));
    EXPECT_EQ(entries(big), (std::vector<TExpressionNode*>{&n[0], &n[1]}));
    TNodeList moved(std::move(small));
    EXPECT_TRUE(small.empty());
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved.back(), &n[5]);
    big.erase(big.begin());
    big.erase(big.begin());
    EXPECT_TRUE(big.empty());
    big.push_back(&n[3]);
    EXPECT_EQ(entries(big), (std::vector<TExpressionNode*>{&n[3]}));
}

TEST(TExpressionNode, OutlivesItsTree) {
    // A subtree taken out of a tree, or a Root taken from it, may be deleted
    // after the tree is gone: destroying it must not touch that tree (the
    // sanitizer build sees the freed or out-of-scope memory otherwise).
    std::unique_ptr<TExpressionNode> root;
    auto* tree = new TExpressionTree;
    tree->SetExpression("(1+2)*3");
    TExpressionNode* group = tree->Root->Children[0];
    ASSERT_EQ(tree->Root->RemoveChild(group), 0);
    std::unique_ptr<TExpressionNode> detached(group);
    {
        TExpressionTree local;
        local.SetExpression("4-5");
        root.reset(local.Root);
        local.Root = nullptr;
    }
    delete tree;
    detached.reset();
    root.reset();
    // The slots those trees held serve new trees, whose kept orders still work.
    TExpressionTree fresh;
    fresh.SetExpression("6/3");
    EXPECT_EQ(fresh.Root->Evaluate(true, false), 2);
    delete fresh.Root;
    fresh.Root = new TExpressionNode(nullptr, &fresh);
    fresh.Root->NodeType = ttConstant;
    fresh.Root->Text = "42";
    EXPECT_EQ(fresh.Root->Evaluate(true, false), 42);
}
