// The short way in against the classes underneath: same values to the bit,
// same messages, one error of the right kind, and the caller's handler kept.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mathcomp/expression.h"
#include "mathcomp/messages.h"
#include "message_capture.h"
#include "separator_guard.h"

using mathcomp::ExpressionError;
using Kind = mathcomp::ExpressionError::Kind;

namespace {

// What the classes give for text with these variables: value, validity,
// messages of building and evaluating, or the fault.
struct Reference {
    bool built = false;  // SetExpression made a Root without a message
    double value = 0;
    bool valid = false;
    std::vector<std::string> messages;
    std::optional<mathcomp::ArithmeticFault::Kind> fault;
};

// Runs the text through TVarList and TExpressionTree directly, to give the result the Expression
// tests compare with. A message while building returns early with built still false, so a caller
// must check built before it reads value or valid.
Reference ClassesGive(const std::string& text, const std::vector<std::pair<std::string, double>>& vars) {
    Reference r;
    mathcomp::TVarList list;
    for (const auto& [name, value] : vars) list.SetVariable(name, value);
    mathcomp::TExpressionTree tree;
    tree.Variables = &list;
    MessageCapture capture;
    tree.SetExpression(text);
    r.messages = capture.Take();
    if (tree.Root == nullptr || !r.messages.empty()) return r;
    r.built = true;
    try {
        // If this throws, value stays 0 and valid stays false, so fault has to be looked at before
        // either of them.
        r.value = tree.Root->Evaluate(false, true);
        r.valid = tree.Root->Valid;
    } catch (const mathcomp::ArithmeticFault& fault) {
        r.fault = fault.kind();
    }
    // Reached after a fault as well. Nothing is lost by overwriting, since the building messages
    // were empty to get this far.
    r.messages = capture.Take();
    return r;
}

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == on doubles
// does.
std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

TEST(Expression, SameAsTheClassesToTheBit) {
    SeparatorGuard separator('.');
    // The same four values are written out again in both initializer lists below; change all three
    // together.
    const std::vector<std::pair<std::string, double>> vars = {{"a", 2.5}, {"b", -0.1}, {"c", 1e300}, {"d", 7}};
    const char* texts[] = {
        "a*b + c",        "a-b-c",     "a^b",           "8/4/2",        "d div 2",     "d mod 0.4",
        "c*c",            "a/(b-b)",   "(a+b)*(c+d)",   "a+",           "a b + c",     "(a+b)c",
        "   ",            "x + a",     "0.1+0.2 = 0.3", "(0-2)^2",      "1E400",       "a and b or d xor 3",
        "2x*a",           "(*a)",      "d/(a-a+0)",     "0/0",          "b^0.5",       "((a))+b",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Reference want = ClassesGive(text, vars);
        // Only texts that build without a message belong in this table. "a+" is one: its defect
        // shows on evaluating, not on building.
        ASSERT_TRUE(want.built);
        mathcomp::Expression e(text, {{"a", 2.5}, {"b", -0.1}, {"c", 1e300}, {"d", 7}});
        ASSERT_TRUE(e.Compiled());
        const mathcomp::Outcome got = e.Evaluate();
        // The fault is tested first because it also leaves valid false, and the next branch would
        // take it for a defect.
        if (want.fault) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error->kind, Kind::Fault);
            EXPECT_EQ(got.error->fault, want.fault);
            EXPECT_EQ(got.error->message, mathcomp::ArithmeticFault::MessageOf(*want.fault));
            EXPECT_TRUE(std::isnan(got.value));
        } else if (!want.valid || !want.messages.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error->kind, Kind::Defect);
            EXPECT_EQ(got.error->messages, want.messages);
            // Unlike a refusal or a fault, a defect still carries the value the classes computed.
            EXPECT_EQ(Bits(got.value), Bits(want.value));
        } else {
            ASSERT_TRUE(got.ok()) << got.error->message;
            EXPECT_EQ(Bits(got.value), Bits(want.value));
        }
        // The free function gives the same outcome.
        const mathcomp::Outcome once = mathcomp::Evaluate(text, {{"a", 2.5}, {"b", -0.1}, {"c", 1e300}, {"d", 7}});
        EXPECT_EQ(once.ok(), got.ok());
        // A fault's value is NaN, and its bits are not part of what is compared.
        if (!std::isnan(got.value)) {
            EXPECT_EQ(Bits(once.value), Bits(got.value));
        }
    }
}

TEST(Expression, RefusedTextsSayWhatAndWhere) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t position;
    };
    // Positions count characters from 1, and 0 stands for the empty text. The number inside a
    // parentheses message is openings less closings, not a place: "(a)(b" has 2 - 1 = 1, while its
    // unclosed parenthesis is character 4. ")a(" balances by count, so it is refused as an
    // expression instead.
    const Case cases[] = {
        {"", "The expression is empty.", 0},
        {"(1+", "Error in syntax: parentheses unbalanced at 1", 1},
        {"a))", "Error in syntax: parentheses unbalanced at -2", 2},
        {"(a)(b", "Error in syntax: parentheses unbalanced at 1", 4},
        {"-5", "Error in expression: -5", 1},
        {"+a", "Error in expression: +a", 1},
        {"a+*b", "Error in expression: a+*b", 3},
        {"a*+b", "Error in expression: a*+b", 3},
        {"2^-1", "Error in expression: 2^-1", 3},
        {"a+b*-c - * d", "Error in expression: a+b*-c - * d", 10},
        {"a div div b", "Error in expression: a div div b", 9},
        {"()", "Error in expression: ()", 2},
        {"a*()", "Error in expression: a*()", 4},
        {")a(", "Error in expression: )a(", 1},
        {"(a+)", "Error in expression: (a+)", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mathcomp::Expression e(c.text, {"a", "b"});
        ASSERT_FALSE(e.Compiled());
        const ExpressionError& error = *e.CompileError();
        EXPECT_EQ(error.kind, Kind::Refused);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.position, c.position);
        if (*c.text) {
            EXPECT_EQ(error.messages, std::vector<std::string>{c.message});
        }
        // Evaluating a refused text answers the refusal and never reaches a null Root.
        const mathcomp::Outcome r = e.Evaluate({1, 2});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->kind, Kind::Refused);
        EXPECT_EQ(r.error->message, c.message);
        EXPECT_TRUE(std::isnan(r.value));
    }
}

// The position of a malformed text is the end of its shortest start that
// fails to build: the binary search against a scan of every start.
TEST(Expression, StopPositionIsTheShortestFailingStart) {
    // Pieces are joined without spaces, so neighbours can merge into one token: "a" and "1" become
    // "a1", "a" and "div" become "adiv".
    const char* pieces[] = {"a", "1", "+", "-", "*", "/", "^", "(", ")", "div", " ", "b"};
    std::mt19937 random(29);
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 12);
        int balance = 0;
        for (int i = 0; i < n; ++i) {
            std::string piece = pieces[random() % std::size(pieces)];
            // A closing parenthesis with nothing open is turned into an opening one, so balance
            // never drops below zero. The append after the loop closes what is left: ")" then "a"
            // becomes "(a" and ends as "(a)".
            if (piece == ")" && balance == 0) piece = "(";
            balance += piece == "(" ? 1 : piece == ")" ? -1 : 0;
            text += piece;
        }
        text.append(static_cast<std::size_t>(balance), ')');
        mathcomp::Expression e(text, {"a", "b"});
        // Only refusals for a malformed expression are compared; texts that compile or are refused
        // with another message are passed over.
        if (e.Compiled() || e.CompileError()->message.rfind("Error in expression", 0) != 0) continue;
        ++refused;
        std::size_t shortest = 0;
        auto sign = [](char c) { return std::string_view("()*+-/=^").find(c) != std::string_view::npos; };
        for (std::size_t end = 1; end <= text.size() && shortest == 0; ++end) {
            // A start is tried only where a token ends, since a cut inside "div" would leave a
            // different word. For "a div" the ends tried are 1 and 5; for "a+*b" they are 1, 2, 3
            // and 4.
            const bool tokenEnd = text[end - 1] != ' ' &&
                                  (end == text.size() || text[end] == ' ' || sign(text[end]) || sign(text[end - 1]));
            if (!tokenEnd) continue;
            // A new capture for each start, so a message found below can only come from this one.
            MessageCapture quiet;
            mathcomp::TExpressionTree tree;
            // A start may cut off the closing half of a pair, as "(a" does from "(a)", and that
            // must not count as a failure.
            tree.CheckParentheses = false;
            tree.SetExpression(text.substr(0, end));
            if (!quiet.messages.empty()) shortest = end;
        }
        ASSERT_EQ(e.CompileError()->position, shortest) << text;
    }
    // Without this floor the test could pass having compared nothing, as skipped rounds are
    // silent.
    EXPECT_GT(refused, 200);
}

namespace {
int handlerCalls = 0;
void CountingHandler(const std::string&, void*) { ++handlerCalls; }
}  // namespace

TEST(Expression, KeepsTheCallersMessageHandler) {
    int context = 0;
    void* previousContext = nullptr;
    // The test's own handler goes in with a recognisable context; the previous pair is kept to be
    // put back at the end.
    const mathcomp::MessageHandler previous = mathcomp::SetMessageHandler(&CountingHandler, &context, &previousContext);
    handlerCalls = 0;
    {
        mathcomp::Expression refused("(a+", {"a"});
        mathcomp::Expression malformed("a+*b", {"a"});
        mathcomp::Expression defect("a+", {"a"});
        EXPECT_EQ(defect.Evaluate({1}).error->messages,
                  std::vector<std::string>{"Error: addition operation with 1 values."});
        EXPECT_EQ(mathcomp::Evaluate("1/0").error->kind, Kind::Fault);
    }
    EXPECT_EQ(handlerCalls, 0);
    // Shows that the handler is still reached, so the zero above does not just mean it was
    // disconnected.
    mathcomp::ShowMessage("still mine");
    EXPECT_EQ(handlerCalls, 1);
    void* contextNow = nullptr;
    // Restores the previous handler and, from what the call hands back, checks that ours and its
    // context were still installed.
    EXPECT_EQ(mathcomp::SetMessageHandler(previous, previousContext, &contextNow), &CountingHandler);
    EXPECT_EQ(contextNow, &context);
}

TEST(Expression, ValuesByNameAndOverTheCallersList) {
    // Values are matched to names by position: 3*3 - 1 = 8. A list of another length throws
    // instead of being padded.
    mathcomp::Expression e("x*x - y", {"x", "y"});
    EXPECT_EQ(e.Evaluate({3, 1}).value, 8);
    EXPECT_EQ(e.Evaluate({0.5, 0}).value, 0.25);
    EXPECT_THROW(e.Evaluate({1}), std::invalid_argument);
    // A record released underneath is made again by its name.
    e.Variables().DeleteVariable(0);
    EXPECT_EQ(e.Evaluate({4, 6}).value, 10);
    EXPECT_EQ(e.Variables().FindVariable("x")->Value, 4);

    mathcomp::TVarList list;
    list.SetVariable("p", 5);
    mathcomp::Expression over("p + q", list);
    EXPECT_EQ(over.Evaluate().value, 5);
    ASSERT_NE(list.FindVariable("q"), nullptr);  // added with 0, as Evaluate does
    list.SetVariable("q", 2);
    EXPECT_EQ(over.Evaluate().value, 7);
    // Two values for two variables, yet refused: an expression over the caller's list takes its
    // values from that list.
    EXPECT_THROW(over.Evaluate({1, 2}), std::invalid_argument);

    // After a fault the same expression goes on.
    mathcomp::Expression f("1/x", {"x"});
    const mathcomp::Outcome fault = f.Evaluate({0});
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.error->fault, mathcomp::ArithmeticFault::Kind::FloatDivisionByZero);
    EXPECT_EQ(fault.error->message, "Floating point division by zero");
    EXPECT_EQ(f.Evaluate({4}).value, 0.25);
}
