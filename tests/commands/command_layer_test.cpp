/*
 * Drives the command layer in-process, with no window: a test fills the public text fields, calls
 * a command as a button would, and reads back the label, the token and variable lines and the tree
 * shown. Refusals arrive as captured messages, while faults leave a command as exceptions, which
 * RunCommand turns into the text a user would see. Evaluating is what adds missing variables to
 * the list, so many expectations depend on whether Evaluate has run since the last change.
 */
#include "command_layer.h"

#include <gtest/gtest.h>

#include "mathcomp/errors.h"
#include "mathcomp/tree_text.h"
#include "message_capture.h"
#include "separator_guard.h"

using namespace commands;
using Strings = std::vector<std::string>;

namespace {

// Members are built in this order and destroyed in reverse, so the separator and the message
// capture are in place for the whole life of bench.
struct Fixture : ::testing::Test {
    SeparatorGuard sep{'.'};
    MessageCapture capture;
    CommandLayer bench;

    void Make(const std::string& text) {
        bench.ExpressionText = text;
        bench.MakeTree();
    }
    void Set(const std::string& name, const std::string& value) {
        bench.VarNameText = name;
        bench.VarDataText = value;
        bench.Set();
    }
    // Reads the root the tree view shows rather than ExprTree->Root, so a view left on another
    // tree would be noticed.
    std::string Tree() const { return mathcomp::TreeNotation(bench.TreeViewRoot()); }
};

}  // namespace

using CommandLayerTest = Fixture;

TEST_F(CommandLayerTest, StartsAsTheWindowDoes) {
    EXPECT_EQ(bench.ExprTree->Root, nullptr);
    ASSERT_NE(bench.ExprTree->Variables, nullptr);
    EXPECT_EQ(bench.ExprTree->Variables->Count(), 0);
    EXPECT_FALSE(bench.EvaluateEnabled);
    EXPECT_EQ(bench.VarDataText, "0");
    EXPECT_TRUE(bench.ValueLabel.empty());
}

// Empty text is accepted without a message but builds no root, and Evaluate then leaves the label
// alone. Blank text behaves differently, see below.
TEST_F(CommandLayerTest, EmptyMakeTreeEnablesEvaluateWhichThenDoesNothing) {
    Make("");
    EXPECT_TRUE(bench.EvaluateEnabled);
    EXPECT_TRUE(bench.TokenLines.empty());
    EXPECT_EQ(bench.TreeViewRoot(), nullptr);
    bench.Evaluate();
    EXPECT_TRUE(bench.ValueLabel.empty());
    EXPECT_TRUE(capture.messages.empty());
}

TEST_F(CommandLayerTest, MakeEvaluateSetEvaluate) {
    Make("x * 2");
    EXPECT_EQ(bench.TokenLines, (Strings{"x", "*", "2"}));
    EXPECT_EQ(Tree(), "*(x, 2)");
    bench.Evaluate();
    // x is not in the list yet; Evaluate adds it with 0, and 0 * 2 is 0.
    EXPECT_EQ(bench.ValueLabel, "0");
    EXPECT_EQ(bench.VariableLines, Strings{"x: 0"});
    Set("x", "3");
    EXPECT_EQ(bench.VariableLines, Strings{"x: 3"});
    EXPECT_EQ(bench.ValueLabel, "0") << "SET does not evaluate";
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "6");
}

TEST_F(CommandLayerTest, RefusedTextKeepsAndShowsTheOldTree) {
    Make("a + b");
    const auto* root = bench.TreeViewRoot();
    Make("( a + b");
    EXPECT_EQ(capture.Take(), Strings{"Error in syntax: parentheses unbalanced at 1"});
    EXPECT_EQ(bench.TokenLines, (Strings{"a", "+", "b"}));
    // The same pointer, not just an equal tree: refused text must not cause a rebuild.
    EXPECT_EQ(bench.TreeViewRoot(), root);
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "0");
    EXPECT_EQ(bench.VariableLines, (Strings{"a: 0", "b: 0"}));
}

// Spaces give no tokens but, unlike empty text, do give a root: a group without children, which
// evaluates to 0 and is marked as not valid.
TEST_F(CommandLayerTest, BlankExpressionShowsAnEmptyGroupNotValid) {
    Make("   ");
    EXPECT_TRUE(bench.TokenLines.empty());
    EXPECT_EQ(Tree(), "group()");
    bench.Evaluate();
    EXPECT_EQ(capture.Take(), Strings{"Error in evaluation tree: ttUnknown node with no children."});
    EXPECT_EQ(bench.ValueLabel, "0 [Not valid]");
}

TEST_F(CommandLayerTest, SetRules) {
    // An empty name ends the command before the value is looked at, so even abc brings no message.
    Set("", "abc");
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_TRUE(bench.VariableLines.empty());

    Set("y", "abc");
    Set("y", "");
    // The message starts with the text as typed, so an empty value leaves it starting with a
    // space.
    EXPECT_EQ(capture.Take(), (Strings{"abc is not a valid numeric value.", " is not a valid numeric value."}));
    EXPECT_EQ(bench.ExprTree->Variables->Count(), 0);

    try {
        // 1E400 is well formed but beyond the largest double, about 1.8E308, so it ends in a fault
        // instead of a message. The list must be unchanged after it.
        Set("y", "1E400");
        FAIL() << "no fault";
    } catch (const mathcomp::ArithmeticFault& f) {
        EXPECT_EQ(LastChanceText(f), "Floating point overflow.");
    }
    EXPECT_EQ(bench.ExprTree->Variables->Count(), 0);

    Set("x", "1");
    Set("z", "2");
    // A known name is updated in its place, and spaces around the number are accepted. Names are
    // case-sensitive, so X becomes a third variable.
    Set("x", " 5 ");
    Set("X", "7");
    EXPECT_EQ(bench.VariableLines, (Strings{"x: 5", "z: 2", "X: 7"}));
    // Spaces in a name are kept, even the trailing one, while the value is shown in the engine's
    // own format.
    Set("a b ", "1.5e-10");
    EXPECT_EQ(bench.VariableLines.back(), "a b : 1.5E-10");
}

TEST_F(CommandLayerTest, DeleteAndClear) {
    Set("a", "1");
    Set("b", "2");
    Set("c", "3");
    bench.SelectedVariable = 1;
    bench.Delete();
    EXPECT_EQ(bench.VariableLines, (Strings{"a: 1", "c: 3"}));
    // Delete drops the selection, so a second call does nothing, and the later deletions have to
    // select again each time.
    EXPECT_EQ(bench.SelectedVariable, -1);
    bench.Delete();  // nothing selected
    EXPECT_EQ(bench.VariableLines, (Strings{"a: 1", "c: 3"}));

    Make("a + b");
    bench.Clear();
    EXPECT_TRUE(bench.VariableLines.empty());
    EXPECT_EQ(bench.ExprTree->Variables->Count(), 0);
    EXPECT_EQ(Tree(), "+(a, b)") << "CLEAR leaves the tree";
    bench.Evaluate();
    EXPECT_EQ(bench.VariableLines, (Strings{"a: 0", "b: 0"}));

    bench.SelectedVariable = 0;
    bench.Delete();
    bench.SelectedVariable = 0;
    bench.Delete();
    EXPECT_TRUE(bench.VariableLines.empty());
    bench.SelectedVariable = 0;
    bench.Delete();  // empty list: nothing
    EXPECT_TRUE(bench.VariableLines.empty());
}

TEST_F(CommandLayerTest, FaultKeepsTheLabelAndTheListBox) {
    Make("a + 1");
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "1");
    // Both names are new and start at 0, and 0 / 0 is an invalid operation rather than a division
    // by zero.
    Make("q / z");
    const auto error = RunCommand([&] { bench.Evaluate(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Invalid floating point operation.");
    EXPECT_EQ(bench.ValueLabel, "1");
    EXPECT_EQ(bench.VariableLines, Strings{"a: 0"}) << "not refilled";
    EXPECT_EQ(bench.ExprTree->Variables->Count(), 3) << "q and z were added";
    Set("z", "2");
    // Set refills the lines from the list, which brings in the q that the failed evaluation had
    // added unseen.
    EXPECT_EQ(bench.VariableLines, (Strings{"a: 0", "q: 0", "z: 2"}));
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "0");
}

TEST_F(CommandLayerTest, ListIndexErrorReachesTheLastChanceHandler) {
    // Lines shown for records the list no longer has cannot happen through the
    // commands; a selection past the list still ends in the index error.
    Set("a", "1");
    // The list holds one record, so 5 is out of range and raises an error, unlike index 0 on an
    // empty list, which is ignored.
    bench.SelectedVariable = 5;
    const auto error = RunCommand([&] { bench.Delete(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "List index out of bounds.");
    EXPECT_EQ(bench.VariableLines, Strings{"a: 1"});
}

// The tree is built once and outlives the variables its nodes refer to, so each evaluation after a
// deletion has to find them by name again.
TEST_F(CommandLayerTest, DeletedAndClearedBindingsAreLookedUpAgain) {
    Make("a * b");
    Set("a", "2");
    Set("b", "3");
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "6");
    bench.SelectedVariable = 0;
    bench.Delete();
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "0");
    // The deleted a comes back at the end of the list with 0, so the product is 0 * 3.
    EXPECT_EQ(bench.VariableLines, (Strings{"b: 3", "a: 0"}));
    bench.Clear();
    Set("b", "4");
    Set("a", "5");
    bench.Evaluate();
    EXPECT_EQ(bench.ValueLabel, "20");
}

// A parent comes before its children; the dots stand for the depth, so ..b is two levels below the
// root.
TEST(TreeViewItems, DepthFirstInChildOrder) {
    mathcomp::TExpressionTree tree;
    tree.SetExpression("a + b * c");
    Strings lines;
    for (const TreeViewItem& item : TreeViewItems(tree.Root))
        lines.push_back(std::string(item.depth, '.') + item.node->Text);
    EXPECT_EQ(lines, (Strings{"+", ".a", ".*", "..b", "..c"}));
    EXPECT_TRUE(TreeViewItems(nullptr).empty());
}

TEST(RunCommand, LastChanceTextAddsAFullStop) {
    // The full stop is added even where the text already ends in one.
    EXPECT_EQ(RunCommand([] { throw std::runtime_error("Ends here."); }), "Ends here..");
    EXPECT_EQ(RunCommand([] {}), std::nullopt);
    // Running out of memory has a fixed text of its own; what() is not shown.
    EXPECT_EQ(RunCommand([] { throw std::bad_alloc(); }), "Out of memory.");
    EXPECT_EQ(RunCommand([] { throw 42; }), "Unknown error.");  // not a std::exception
}
