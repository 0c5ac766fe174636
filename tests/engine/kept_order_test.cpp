// The kept order of evaluation steps against edits of a built tree, of its
// variable list and of both from a message handler. Each scenario runs twice:
// with the order the tree keeps between evaluations, and with the order
// dropped before every evaluation; both must leave the same outcome. Under
// AddressSanitizer a step over a released node or record is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"

using namespace mathcomp;
using Strings = std::vector<std::string>;

namespace {

struct Bench {
    TVarList* list = new TVarList;
    TVarList spare;  // a second live list
    TExpressionTree tree;
    // Nodes an edit took out of the tree, released while the tree lives.
    std::vector<std::unique_ptr<TExpressionNode> > taken;
    Strings messages;
    std::function<void()> onMessage;  // runs inside the message handler
    Bench() { tree.Variables = list; }
    ~Bench() { delete list; }
};

void Handler(const std::string& text, void* context) {
    auto* bench = static_cast<Bench*>(context);
    bench->messages.push_back(text);
    if (bench->onMessage) bench->onMessage();
}

TExpressionNode* AddConstant(TExpressionNode* parent, const char* text) {
    TExpressionNode* node = parent->AddChild();
    node->NodeType = ttConstant;
    node->Text = text;
    return node;
}

struct Outcome {
    std::vector<double> values;
    std::vector<bool> valid;
    Strings messages, variables;
    bool operator==(const Outcome& o) const {
        if (values.size() != o.values.size()) return false;
        for (std::size_t i = 0; i < values.size(); ++i)  // same bits: NaN equals NaN
            if (std::memcmp(&values[i], &o.values[i], sizeof(double)) != 0) return false;
        return valid == o.valid && messages == o.messages && variables == o.variables;
    }
    friend void PrintTo(const Outcome& o, std::ostream* out) {
        for (std::size_t i = 0; i < o.values.size(); ++i)
            *out << o.values[i] << (o.valid[i] ? " valid; " : " not valid; ");
        for (const std::string& m : o.messages) *out << "[" << m << "] ";
        for (const std::string& v : o.variables) *out << v << " ";
    }
};

struct Scenario {
    const char* name;
    const char* text;
    std::function<void(Bench&)> edit;  // after the first evaluation
};

Outcome RunScenario(const Scenario& scenario, bool keepOrder) {
    Bench b;
    void* previousContext = nullptr;
    const MessageHandler previous = SetMessageHandler(&Handler, &b, &previousContext);
    b.list->SetVariable("a", 1);
    b.list->SetVariable("b", 2);
    b.spare.SetVariable("a", 10);
    b.tree.SetExpression(scenario.text);
    Outcome out;
    auto evaluate = [&] {
        if (!keepOrder) b.tree.InvalidateEvaluationCache();
        if (!b.tree.Root) return;
        out.values.push_back(b.tree.Root->Evaluate(false, true));
        out.valid.push_back(b.tree.Root->Valid);
    };
    evaluate();
    scenario.edit(b);
    evaluate();
    b.onMessage = nullptr;
    evaluate();
    out.messages = b.messages;
    for (const TVarList* list : {static_cast<const TVarList*>(b.list), static_cast<const TVarList*>(&b.spare)})
        for (int i = 0; i < list->Count(); ++i)
            out.variables.push_back(list->Items(i)->Name + "=" + std::to_string(list->Items(i)->Value));
    SetMessageHandler(previous, previousContext);
    return out;
}

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"root replaced by a new constant", "a*b+5",
         [](Bench& b) {
             delete b.tree.Root;
             b.tree.Root = new TExpressionNode(nullptr, &b.tree);
             b.tree.Root->NodeType = ttConstant;
             b.tree.Root->Text = "42";
         }},
        {"root replaced by a hand-built sum", "a*b+5",
         [](Bench& b) {
             delete b.tree.Root;
             b.tree.Root = new TExpressionNode(nullptr, &b.tree);
             b.tree.Root->NodeType = ttOperator;
             b.tree.Root->Text = "+";
             AddConstant(b.tree.Root, "3");
             AddConstant(b.tree.Root, "4");
         }},
        {"child added to a built node", "1+2", [](Bench& b) { AddConstant(b.tree.Root, "5"); }},
        {"child removed and deleted, another added", "(1+2)*a",
         [](Bench& b) {
             TExpressionNode* first = b.tree.Root->Children[0];
             EXPECT_EQ(b.tree.Root->RemoveChild(first), 0);
             delete first;
             AddConstant(b.tree.Root, "10");
         }},
        {"children written directly with delete and new", "a*b+c",
         [](Bench& b) {
             TExpressionNode* root = b.tree.Root;
             delete root->Children[1];
             root->Children[1] = new TExpressionNode(root, &b.tree);
             root->Children[1]->NodeType = ttConstant;
             root->Children[1]->Text = "8";
         }},
        {"text and kind written, then the order dropped", "2*a",
         [](Bench& b) {
             b.tree.Root->Text = "-";
             b.tree.Root->Children[1]->NodeType = ttConstant;
             b.tree.Root->Children[1]->Text = "7";
             b.tree.InvalidateEvaluationCache();
         }},
        {"a subtree evaluated in between", "2*a+b", [](Bench& b) { b.tree.Root->Children[0]->Evaluate(false, true); }},
        {"list replaced by another live list", "a+b", [](Bench& b) { b.tree.Variables = &b.spare; }},
        {"list released and a new one put in", "a+b",
         [](Bench& b) {
             delete b.list;
             b.list = new TVarList;
             b.tree.Variables = b.list;
             b.list->SetVariable("b", 5);
         }},
        {"bound record deleted", "a+b", [](Bench& b) { b.list->DeleteVariable(0); }},
        {"handler deletes a bound record mid-run", "(a+b*)+b*a",
         [](Bench& b) {
             b.onMessage = [&b] {
                 if (b.list->Count() > 0) b.list->DeleteVariable(0);
             };
         }},
        {"handler switches lists mid-run and back", "(a+b*)+a*b",
         [](Bench& b) { b.onMessage = [&b] { b.tree.Variables = b.tree.Variables == b.list ? &b.spare : b.list; }; }},
        {"handler builds another expression mid-run", "(a+b*)+b",
         [](Bench& b) { b.onMessage = [&b] { b.tree.SetExpression("6*7"); }; }},
        // A constant to convert again ends the short entry of a kept order:
        // the run starts again on the general path, which converts it.
        {"constant to convert again", "a*b+2.5", [](Bench& b) { b.tree.Root->Children[1]->Valid = false; }},
        {"constant that no longer converts, handler deletes a bound record", "a*b+2.5",
         [](Bench& b) {
             const char previous = DecimalSeparator();
             SetDecimalSeparator(previous == ',' ? '.' : ',');
             b.tree.Root->Children[1]->Valid = false;
             b.onMessage = [&b, previous] {
                 SetDecimalSeparator(previous);
                 if (b.list->Count() > 0) b.list->DeleteVariable(0);
             };
         }},
        // Nodes that SetExpression made move the generation on when deleted,
        // like any other, though their making moved it on only once.
        {"built leaf taken out directly and deleted", "a*b+a",
         [](Bench& b) {
             TExpressionNode* root = b.tree.Root;
             TExpressionNode* leaf = root->Children[1];
             root->Children.erase(root->Children.begin() + 1);
             delete leaf;
         }},
        {"built operator taken out directly and deleted", "(a-b)*a",
         [](Bench& b) {
             TExpressionNode* root = b.tree.Root;
             TExpressionNode* difference = root->Children[0];
             root->Children.erase(root->Children.begin());
             delete difference;
         }},
        // The builder takes nodes out of groups and deletes them without a
        // step of the generation of their own: the build's one step at its
        // end, and every later edit of what stays, still drop the kept order.
        {"groups built again in place, the same shape", "((a-b)+(b*a))*a",
         [](Bench& b) { b.tree.SetExpression("((b-a)+(a*a))*b"); }},
        {"operator of a built group taken out and deleted", "((a-b)+(b*a))*a",
         [](Bench& b) {
             TExpressionNode* sum = b.tree.Root->Children[0];
             TExpressionNode* product = sum->Children[1];
             sum->Children.erase(sum->Children.begin() + 1);
             delete product;
             AddConstant(sum, "5");
         }},
        // Edits through the Children list's own operations, with no call that
        // drops the order: each is evaluated as it stands.
        {"entry deleted at a position through the list", "a+b",
         [](Bench& b) {
             TExpressionNode* root = b.tree.Root;
             b.taken.emplace_back(root->Children[1]);
             root->Children.erase(root->Children.begin() + 1);
         }},
        {"entry appended through the list", "1+2",
         [](Bench& b) {
             auto* extra = new TExpressionNode(b.tree.Root, nullptr);  // moves no generation on
             extra->NodeType = ttConstant;
             extra->Text = "5";
             b.tree.Root->Children.push_back(extra);
         }},
        {"entry moved from one list to another", "(a-b)*a",
         [](Bench& b) {
             TExpressionNode* root = b.tree.Root;
             TExpressionNode* difference = root->Children[0];
             TExpressionNode* moved = difference->Children[0];
             difference->Children.erase(difference->Children.begin());
             root->Children.push_back(moved);
             moved->Parent = root;
         }},
        {"list cleared", "a*b+1",
         [](Bench& b) {
             for (TExpressionNode* child : b.tree.Root->Children) b.taken.emplace_back(child);
             b.tree.Root->Children.clear();
         }},
        // Writes to Text and NodeType, with no call that drops the order.
        {"operator text written", "a+b*c", [](Bench& b) { b.tree.Root->Text = "*"; }},
        {"operator text written to one outside the table", "a+b", [](Bench& b) { b.tree.Root->Text = "%"; }},
        {"variable renamed", "a+b", [](Bench& b) { b.tree.Root->Children[1]->Text = "c"; }},
        {"variable made a constant", "2*a",
         [](Bench& b) {
             b.tree.Root->Children[1]->NodeType = ttConstant;
             b.tree.Root->Children[1]->Text = "7";
         }},
        {"operator made a group", "(a-b)*c", [](Bench& b) { b.tree.Root->Children[0]->NodeType = ttUnknown; }},
        {"leaf made a childless group", "a+b", [](Bench& b) { b.tree.Root->Children[0]->NodeType = ttUnknown; }},
        {"converted constant given a new text", "a*2", [](Bench& b) { b.tree.Root->Children[1]->Text = "3"; }},
        {"operator texts swapped in a long sum", "a+b+c+d+e+f+g+h+i+j",
         [](Bench& b) {
             TExpressionNode* node = b.tree.Root;
             for (int i = 0; i < 4; ++i) node = node->Children[0];
             node->Text += "";  // a write, though the text stays
             node->Text = "*";
         }},
    };
    return scenarios;
}

}  // namespace

TEST(KeptOrder, EditsOfABuiltTreeGiveWhatAFreshOrderGives) {
    for (const Scenario& scenario : Scenarios()) {
        const Outcome kept = RunScenario(scenario, true);
        EXPECT_EQ(kept, RunScenario(scenario, false)) << scenario.name;
    }
}

TEST(KeptOrder, ReplacedRootIsEvaluatedNotTheOldSteps) {
    // The old root's block is handed out again for the new root: only the
    // tree's generation tells the kept steps are stale.
    const Outcome out = RunScenario(Scenarios()[0], true);
    ASSERT_EQ(out.values.size(), 3u);
    EXPECT_EQ(out.values[0], 7);
    EXPECT_EQ(out.values[1], 42);
    EXPECT_EQ(out.values[2], 42);
}

TEST(KeptOrder, AnotherListIsReadNotTheFirstOnesRecords) {
    const Outcome out = RunScenario(Scenarios()[7], true);
    ASSERT_EQ(out.values.size(), 3u);
    EXPECT_EQ(out.values[0], 3);
    EXPECT_EQ(out.values[1], 10) << "a from the second list, b new there with 0";
}

TEST(KeptOrder, ChangingTheTreeFromAHandlerStopsTheEvaluation) {
    const Outcome out = RunScenario(Scenarios()[12], true);
    ASSERT_EQ(out.values.size(), 3u);
    EXPECT_TRUE(std::isnan(out.values[1]));
    EXPECT_EQ(out.values[2], 42);
}

TEST(KeptOrder, ConstantThatNoLongerConvertsIsReportedAtItsStep) {
    const Outcome out = RunScenario(Scenarios()[14], true);
    ASSERT_EQ(out.values.size(), 3u);
    EXPECT_EQ(out.values[0], 4.5);
    EXPECT_FALSE(out.valid[1]);
    EXPECT_EQ(out.messages, Strings{"Invalid numeric constant: 2.5"});
    EXPECT_EQ(out.values[2], 2.5) << "a deleted by the handler, made again with 0";
}

TEST(KeptOrder, RepeatedNameIsBoundByNameAgainAfterAHandlerReleasesItsRecord) {
    // A run binds a name it met before to the same record only while the
    // list has released nothing: here the handler releases "a" and makes it
    // again between the first and the last two of its nodes. (Where the new
    // record takes the old one's block only AddressSanitizer tells.)
    Bench b;
    void* previousContext = nullptr;
    const MessageHandler previous = SetMessageHandler(&Handler, &b, &previousContext);
    b.list->SetVariable("a", 1);
    b.tree.SetExpression("a*a+(a+a*)+a*a");  // the inner a* reports
    b.onMessage = [&b] {
        b.list->DeleteVariable(b.list->IndexOfName("a"));
        b.list->SetVariable("a", 3);
    };
    b.tree.Root->Evaluate(false, true);
    SetMessageHandler(previous, previousContext);
    ASSERT_EQ(b.messages.size(), 1u);
    // The variable nodes in the order of the text.
    std::vector<const TExpressionNode*> as, open{b.tree.Root};
    while (!open.empty()) {
        const TExpressionNode* node = open.back();
        open.pop_back();
        if (node->NodeType == ttVariable) as.push_back(node);
        for (std::size_t i = node->Children.size(); i-- > 0;) open.push_back(node->Children[i]);
    }
    ASSERT_EQ(as.size(), 6u);
    EXPECT_EQ(as[0]->Value, 1);
    for (std::size_t i = 4; i < 6; ++i) {
        EXPECT_EQ(as[i]->Variable, b.list->FindVariable("a")) << i;
        EXPECT_EQ(as[i]->Value, 3) << i;
    }
}

// Faults and handlers that leave a run with records of another list, or with
// steps never bound: the next runs must bind by name again, never read those.
TEST(KeptOrder, AFaultWhileBoundInAnotherListLeavesNoForeignRecords) {
    TVarList a, b;
    a.SetVariable("x", 1);
    a.SetVariable("z", 2);
    b.SetVariable("x", 1);
    b.SetVariable("z", 0);
    TExpressionTree tree;
    tree.Variables = &a;
    tree.SetExpression("x/z");
    EXPECT_EQ(tree.Root->Evaluate(true, true), 0.5);
    tree.Variables = &b;
    EXPECT_THROW(tree.Root->Evaluate(true, true), ArithmeticFault);
    tree.Variables = &a;
    EXPECT_EQ(tree.Root->Evaluate(true, true), 0.5);
    b.DeleteVariable(1);  // (under AddressSanitizer: no read of this record after)
    EXPECT_EQ(tree.Root->Evaluate(true, true), 0.5);
}

TEST(KeptOrder, AVariableMetWhileTheTreeHadNoListIsBoundLater) {
    const char previous = DecimalSeparator();
    Bench b;
    void* previousContext = nullptr;
    const MessageHandler previousHandler = SetMessageHandler(&Handler, &b, &previousContext);
    b.list->SetVariable("x", 5);
    SetDecimalSeparator(',');
    b.tree.SetExpression("1,5 + x + 2,5");
    SetDecimalSeparator('.');  // both constants now give a message at their step
    int calls = 0;
    b.onMessage = [&] { b.tree.Variables = calls++ % 2 == 0 ? nullptr : b.list; };
    b.tree.Root->Evaluate(false, true);  // x met while there was no list
    b.onMessage = nullptr;
    const double kept = b.tree.Root->Evaluate(false, true);
    const bool keptValid = b.tree.Root->Valid;
    const double x = b.tree.Root->Children[0]->Children[1]->Value;
    b.tree.InvalidateEvaluationCache();
    const double fresh = b.tree.Root->Evaluate(false, true);
    EXPECT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0);
    EXPECT_EQ(keptValid, b.tree.Root->Valid);
    EXPECT_EQ(x, 5);
    SetMessageHandler(previousHandler, previousContext);
    SetDecimalSeparator(previous);
}

TEST(KeptOrder, AHandlerThatDeletesTheRootAndThrowsLeavesNothingToRead) {
    const char previous = DecimalSeparator();
    Bench b;
    void* previousContext = nullptr;
    const MessageHandler previousHandler = SetMessageHandler(&Handler, &b, &previousContext);
    SetDecimalSeparator(',');
    b.tree.SetExpression("a + 1,5");
    SetDecimalSeparator('.');
    b.onMessage = [&b] {
        delete b.tree.Root;  // (under AddressSanitizer: no read of it after)
        b.tree.Root = nullptr;
        throw std::runtime_error("handler gave up");
    };
    EXPECT_THROW(b.tree.Root->Evaluate(false, true), std::runtime_error);
    EXPECT_EQ(b.tree.Root, nullptr);
    b.onMessage = nullptr;
    b.tree.SetExpression("a + 1.5");
    EXPECT_EQ(b.tree.Root->Evaluate(false, true), 1.5);
    SetMessageHandler(previousHandler, previousContext);
    SetDecimalSeparator(previous);
}

TEST(KeptOrder, EditsThroughTheChildrenListAreEvaluatedWithNoCallOfTheTree) {
    TVarList list;
    list.SetVariable("a", 2);
    list.SetVariable("b", 3);
    TExpressionTree tree;
    tree.Variables = &list;
    tree.SetExpression("a+b");
    MessageRecorder recorder;
    EXPECT_EQ(tree.Root->Evaluate(false, true), 5);
    EXPECT_EQ(tree.Root->Evaluate(false, true), 5);
    std::unique_ptr<TExpressionNode> taken(tree.Root->Children[1]);
    tree.Root->Children.erase(tree.Root->Children.begin() + 1);
    tree.Root->Evaluate(false, true);
    EXPECT_FALSE(tree.Root->Valid);
    EXPECT_EQ(recorder.Take(), (Strings{"Error: addition operation with 1 values."}));
    tree.Root->Children.push_back(taken.release());
    EXPECT_EQ(tree.Root->Evaluate(false, true), 5);
    EXPECT_TRUE(tree.Root->Valid);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST(KeptOrder, GroupsBuiltAgainInPlaceAreEvaluatedNotTheOldSteps) {
    // a = 1, b = 2: ((1-2)+(2*1))*1, then ((2-1)+(1*1))*2; the new nodes take
    // the old blocks, and the groups' own nodes came and went within the build.
    const auto& all = Scenarios();
    const auto it = std::find_if(all.begin(), all.end(), [](const Scenario& s) {
        return std::strcmp(s.name, "groups built again in place, the same shape") == 0;
    });
    ASSERT_NE(it, all.end());
    const Outcome out = RunScenario(*it, true);
    ASSERT_EQ(out.values.size(), 3u);
    EXPECT_EQ(out.values[0], 1);
    EXPECT_EQ(out.values[1], 4);
    EXPECT_EQ(out.values[2], 4);
}
