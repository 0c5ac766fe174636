// The fused steps (an operator taking a leaf's or a group's step as its own,
// a product of two leaves in one step) and the short entry of a kept order
// against the plain form: every node its own step, through the general loop
// (detail::EvaluateUnfused). Each evaluation must leave the same node values
// to the bit, validities, messages, variables and faults.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eval/evaluation_order.h"
#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"
#include "message_capture.h"
#include "evaluation_state.h"
#include "separator_guard.h"

using namespace mathcomp;
using Strings = std::vector<std::string>;

namespace {

using State = EvaluationState;

// One evaluation of the tree's Root, through its own fused steps or through
// the plain form; a fault that ends it is kept in state.
void EvaluateOneWay(TExpressionTree& tree, bool unfused, bool silent, bool useVariables, State& state) {
    try {
        if (unfused)
            detail::EvaluateUnfused(*tree.Root, silent, useVariables);
        else
            tree.Root->Evaluate(silent, useVariables);
    } catch (const ArithmeticFault& f) {
        state.fault = f.what();
    }
}

// Values that put sums and products on every side of the double fast paths:
// exact, inexact, near midpoints, subnormal, near overflow, zeros.
const std::vector<double>& Values() {
    static const std::vector<double> values = {1.5,
                                               -2.25,
                                               0.1,
                                               1.0 / 3,
                                               0x1.0000000000001p0,
                                               0x1.fffffffffffffp-1,
                                               1e-310,
                                               -0x1p-1022,
                                               1e300,
                                               -1e300,
                                               1e160,
                                               DBL_MAX,
                                               0.0,
                                               -0.0,
                                               3.0,
                                               0x1p-537,
                                               0x1p481,
                                               1 + 1e-9,
                                               7e15,
                                               -0x1p-60,
                                               0x1.8p52};
    return values;
}

// Every node but the constants (whose validity says they are converted)
// left not valid and holding a value no evaluation gives, so that a value or
// validity that an evaluation fails to write shows in the comparison rather
// than passing as the one the evaluation before wrote.
void Unwrite(TExpressionNode* root) {
    std::vector<TExpressionNode*> stack = {root};
    while (!stack.empty()) {
        TExpressionNode* node = stack.back();
        stack.pop_back();
        if (node->NodeType != ttConstant) {
            node->Valid = false;
            node->Value = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'DEAD'BEEF});
        }
        for (std::size_t i = 0; i < node->Children.size(); ++i) stack.push_back(node->Children[i]);
    }
}

// Evaluates text three times, the variables set anew before each (the same
// picks for both ways, from values) and every node unwritten; unfused:
// through the plain form every time. separator: the decimal separator while
// it is evaluated, when not the one it was built under (constants then may
// not convert).
std::vector<State> EvaluateThrice(const std::string& text, bool unfused, bool silent, bool useVariables, unsigned seed,
                                  char separator = 0, const std::vector<double>& values = Values()) {
    TVarList list;
    TExpressionTree tree;
    tree.Variables = &list;
    MessageCapture capture;
    tree.SetExpression(text);
    capture.Take();
    SeparatorGuard evaluatedUnder(separator ? separator : DecimalSeparator());
    std::mt19937 rng(seed);
    std::vector<State> out;
    for (int round = 0; round < 3 && tree.Root; ++round) {
        for (const char* name : {"a", "b", "c", "v", "w", "x"})
            list.SetVariable(name, values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)]);
        Unwrite(tree.Root);
        State state;
        EvaluateOneWay(tree, unfused, silent, useVariables, state);
        for (const auto& [depth, node] : DepthFirstNodes(tree.Root)) state.nodes.emplace_back(node->Valid, node->Value);
        state.messages = capture.Take();
        for (int i = 0; i < list.Count(); ++i) state.variables.push_back(list.Items(i)->Name);
        out.push_back(std::move(state));
    }
    return out;
}

}  // namespace

TEST(FusedSteps, AgreeWithEveryNodeItsOwnStep) {
    SeparatorGuard sep('.');
    // Each fused form, first and second operands of every kind, faults in a
    // fused step and in the leaf it takes, constants that do not convert.
    std::vector<std::string> texts = {"a*b+c*v-w",
                                      "(v*2.5)+(w*1.5)-(v*x)",
                                      "1.5+1.25*(x*(x*x))-2.25*(x*x)",
                                      "a*3",
                                      "3*a",
                                      "a*b",
                                      "(a)*(b)",
                                      "a-(b)",
                                      "a+(b*c)",
                                      "a^(b)",
                                      "a/(2)",
                                      "a div (b)",
                                      "a*b*c",
                                      "a*(b*c)",
                                      "((a*b))*((c))",
                                      "a*1E400",
                                      "a*2.5.",
                                      "(a*1.5.)+b",
                                      "x*y",
                                      "y*x+z",
                                      "a*b/(c*v)",
                                      "(a+b)*(c-v)",
                                      "a*b = c*v",
                                      "a*(b)+(c)*v",
                                      "1E300*a*1E300",
                                      "(a*b)-(a*b)",
                                      "a*-1",
                                      "-a*b",
                                      "a+(b*1E400)+(c*2)",
                                      "a-(b*2)+(c*1E300)-(v*3)",
                                      "a+b*1E300+c*2-v*0.1"};
    std::mt19937 rng(20261222);
    // Runs of "+ variable" terms of every length up to nine, signs mixed, a
    // run cut by other terms, and one longer than a block of the node
    // allocator (so that its nodes do not all lie in one), where a proof
    // refused or a fault may come at any term.
    // Likewise runs of "+ (v*c)" terms, grouped or not, with constants that
    // are exact, inexact, huge or do not convert.
    const Strings names = {"a", "b", "c", "v", "w", "x"};
    const Strings constants = {"2", "2.5", "0.1", "1E300", "3", "1E400"};
    auto sum = [&](int terms, bool products) {
        std::string text;
        for (int k = 0; k < terms; ++k) {
            if (k) text += rng() % 3 == 0 ? "-" : "+";
            std::string term = names[rng() % names.size()];
            if (products) {
                term += "*" + constants[rng() % (rng() % 8 == 0 ? constants.size() : constants.size() - 1)];
                // One pair of brackets makes no node; two make a grouping node.
                if (rng() % 4 != 0) term = rng() % 2 ? "(" + term + ")" : "((" + term + "))";
            }
            text += term;
        }
        return text;
    };
    for (const bool products : {false, true}) {
        for (int terms = 2; terms <= 9; ++terms)
            for (int k = 0; k < 3; ++k) texts.push_back(sum(terms, products));
        texts.push_back(sum(3, products) + "*2+" + sum(4, products) + "-(" + sum(5, products) + ")+" +
                        sum(3, products));
        texts.push_back(sum(1600, products));
    }
    const Strings pieces = {"a", "b", "x", "v", "2", "0.5", "1E300", "+", "-", "*", "*", "/", "^", "(", ")", "2.5."};
    for (int i = 0; i < 400; ++i) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int k = 0; k < length; ++k)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        long balance = 0;
        for (char c : text) balance += (c == '(') - (c == ')');
        if (balance < 0) text.insert(0, static_cast<std::size_t>(-balance), '(');
        if (balance > 0) text.append(static_cast<std::size_t>(balance), ')');
        texts.push_back(text);
    }
    // Runs of both kinds in one formula, each kind first.
    for (int k = 0; k < 3; ++k) {
        texts.push_back(sum(4, true) + "+" + sum(5, false) + "-" + sum(3, true) + "+" + sum(4, false));
        texts.push_back(sum(5, false) + "-" + sum(4, true) + "+" + sum(6, false));
    }
    for (const std::string& text : texts) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            for (int mode = 0; mode < 4; ++mode) {
                const bool silent = mode & 1, useVariables = mode & 2;
                ASSERT_EQ(EvaluateThrice(text, false, silent, useVariables, seed),
                          EvaluateThrice(text, true, silent, useVariables, seed))
                    << "text: [" << text << "] seed " << seed << " silent " << silent << " variables " << useVariables;
            }
        }
    }
}

TEST(FusedSteps, AgreeOverARunWhoseProofsAllHold) {
    // Values whose sums and products are all exact: proofs are refused only
    // where a partial sum is zero, so the pairs run to the end of runs longer
    // than a block of the node allocator, odd and even.
    SeparatorGuard sep('.');
    const std::vector<double> exact = {1.5, -2.25, 3.0, 0.5, 7.0, -0.75};
    const char* const names[] = {"a", "b", "c", "v", "w", "x"};
    std::string sums = "a", products = "(a*2)";
    for (int k = 1; k < 1601; ++k) {
        const std::string name = names[k % 6];
        sums += std::string(k % 3 ? "+" : "-") + name;
        products += std::string(k % 3 ? "+" : "-") + (k % 2 ? "((" : "(") + name + (k % 4 ? "*2.5" : "*3") +
                    (k % 2 ? "))" : ")");
    }
    // And a sum of so many terms that its runs fetch their nodes ahead.
    std::string prefetched = sums;
    for (std::size_t k = 1601; k < detail::kPrefetchRunsFrom + 1601; ++k)
        prefetched += std::string(k % 3 ? "+" : "-") + names[k % 6];
    for (const std::string& text : {sums, products, sums + "-b", sums + "-b+c", sums + "-b+c-v", products + "+(c*2)",
                                    prefetched, prefetched + "-b", prefetched + "-b+c", prefetched + "-b+c-v"}) {
        for (unsigned seed = 0; seed < 2; ++seed)
            ASSERT_EQ(EvaluateThrice(text, false, true, true, seed, 0, exact),
                      EvaluateThrice(text, true, true, true, seed, 0, exact))
                << "length " << text.size() << " seed " << seed;
    }
}

TEST(FusedSteps, AgreeOverSumsBuiltNodeByNode) {
    // Sums built node by node. Top down with AddChild, each "+" node, its left
    // operand and its variable made in turn: the terms' nodes lie at a stride
    // that runs down in memory. Bottom up, each term's "+" node and variable
    // made together: a node of another tree made between two terms moves the
    // stride on while each variable stays at its offset. The values put a
    // term of just over half an ulp after 1, where the double sum and the
    // reference differ (so pairs are refused and the sums after them show
    // what a refused pair left), zeros of both signs, and a NaN that faults.
    const double h = 0x1.0000000000001p-53;
    const std::vector<std::vector<double>> rounds = {
        {1.0, h, 0.5, -h, 3.0, -0.0}, {1.0, h, h, -0.0, -h, 0.0}, {1.0, h, 0.5, std::nan(""), 3.0, -0.0}};
    const char* const names[] = {"a", "b", "c", "v", "w", "x"};
    auto evaluate = [&](bool topDown, int terms, int shiftEvery, unsigned seed, bool unfused) {
        TVarList list;
        TExpressionTree tree, other;
        tree.Variables = &list;
        other.Root = new TExpressionNode(nullptr, &other);
        std::mt19937 rng(seed);
        auto term = [&](TExpressionNode* sum, TExpressionNode* variable, int k) {
            sum->NodeType = ttOperator;
            sum->Text = rng() % 3 ? "+" : "-";
            variable->NodeType = ttVariable;
            variable->Text = names[rng() % 6];
            if (shiftEvery && k % shiftEvery == 0) other.Root->AddChild();
        };
        TExpressionNode* sum = new TExpressionNode(nullptr, &tree);
        if (topDown) {
            tree.Root = sum;
            for (int k = terms; k > 0; --k) {
                TExpressionNode* left = sum->AddChild();
                term(sum, sum->AddChild(), k);
                sum = left;
            }
            sum->NodeType = ttVariable;
            sum->Text = "a";
        } else {
            sum->NodeType = ttVariable;
            sum->Text = "a";
            for (int k = 1; k <= terms; ++k) {
                auto* parent = new TExpressionNode(nullptr, &tree);
                auto* variable = new TExpressionNode(parent, &tree);
                sum->Parent = parent;
                parent->Children.push_back(sum);
                parent->Children.push_back(variable);
                term(parent, variable, k);
                sum = parent;
            }
            tree.Root = sum;
        }
        std::vector<State> out;
        for (const std::vector<double>& values : rounds) {
            for (std::size_t i = 0; i < values.size(); ++i) list.SetVariable(names[i], values[i]);
            Unwrite(tree.Root);
            State state;
            EvaluateOneWay(tree, unfused, true, true, state);
            for (const auto& [depth, node] : DepthFirstNodes(tree.Root))
                state.nodes.emplace_back(node->Valid, node->Value);
            out.push_back(std::move(state));
        }
        return out;
    };
    for (const bool topDown : {true, false})
        for (const int terms : {40, 41, 42, 43})
            for (const int shiftEvery : {0, 5, 7})
                for (unsigned seed = 0; seed < 3; ++seed)
                    ASSERT_EQ(evaluate(topDown, terms, shiftEvery, seed, false),
                              evaluate(topDown, terms, shiftEvery, seed, true))
                        << (topDown ? "top down, " : "bottom up, ") << terms << " terms, shifted every " << shiftEvery
                        << ", seed " << seed;
}

TEST(FusedSteps, AgreeWhereARunMeetsAConstantThatDoesNotConvert) {
    // Built under one separator, evaluated under another: a constant written
    // with the first does not convert, at any term of a run.
    SeparatorGuard sep('.');
    for (const std::string text : {"a+(b*2.5)+(c*2)", "a-(b*2)+(c*2.5)-(v*3)+(w*0.5)", "a+b*2+c*2.5-v*3",
                                   "a+(b*2)-(c*3)+(v*0.5)-(w*4)+(x*2.5)", "(a*2)+(b*3)"}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            for (int mode = 0; mode < 4; ++mode) {
                const bool silent = mode & 1, useVariables = mode & 2;
                ASSERT_EQ(EvaluateThrice(text, false, silent, useVariables, seed, ','),
                          EvaluateThrice(text, true, silent, useVariables, seed, ','))
                    << "text: [" << text << "] seed " << seed << " silent " << silent << " variables " << useVariables;
            }
        }
    }
}

TEST(FusedSteps, TakeAnOperandAsItStandsAfterAHandler) {
    // A constant that no longer converts runs the handler in the middle of a
    // fused step (on the general path, where the kept order's short entry
    // hands it); the handler rewrites the variable operand's node, whose
    // value the operator must then take as it stands, as its own step would.
    SeparatorGuard sep('.');
    for (const std::string text : {"v*2.5", "a+v*2.5", "a-(v*2.5)", "(v*2.5)*a"}) {
        std::vector<State> outcomes;
        for (const bool unfused : {false, true}) {
            TVarList list;
            TExpressionTree tree;
            tree.Variables = &list;
            list.SetVariable("a", 3);
            list.SetVariable("v", 5);
            SetDecimalSeparator('.');
            tree.SetExpression(text);
            ASSERT_NE(tree.Root, nullptr) << text;
            tree.Root->Evaluate(true, true);  // converts 2.5 and keeps the order
            TExpressionNode *v = nullptr, *constant = nullptr;
            for (const auto& [depth, node] : DepthFirstNodes(tree.Root)) {
                if (node->Text == "v") v = const_cast<TExpressionNode*>(node);
                if (node->Text == "2.5") constant = const_cast<TExpressionNode*>(node);
            }
            ASSERT_TRUE(v && constant) << text;
            constant->Valid = false;   // to convert again, keeping its value 2.5
            SetDecimalSeparator(',');  // and it does not convert now
            void* previousContext = nullptr;
            const MessageHandler previous = SetMessageHandler(
                [](const std::string&, void* context) {
                    auto* node = static_cast<TExpressionNode*>(context);
                    node->Value = 7;
                    node->Valid = true;
                },
                v, &previousContext);
            State state;
            EvaluateOneWay(tree, unfused, false, true, state);
            SetMessageHandler(previous, previousContext);
            for (const auto& [depth, node] : DepthFirstNodes(tree.Root))
                state.nodes.emplace_back(node->Valid, node->Value);
            outcomes.push_back(std::move(state));
        }
        EXPECT_EQ(outcomes[0], outcomes[1]) << text;
    }
}
