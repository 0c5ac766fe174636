/*
 * Evaluates expression trees and checks the value, validity, messages and variable records they
 * leave behind. Trees are built from text through Bench or, where operands must be exact doubles,
 * by hand in ApplyByTree. Arithmetic that cannot be done surfaces as an ArithmeticFault exception,
 * whereas a malformed expression yields a message and a node that is not Valid. The decimal
 * separator, the message handler and the rounding mode live outside the tree, so the order in
 * which a test sets them, builds and evaluates matters. The closing test compares evaluation with
 * the kept steps against evaluation with the cache dropped.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"
#include "message_capture.h"
#include "evaluation_state.h"
#include "separator_guard.h"

using namespace mathcomp;
using Strings = std::vector<std::string>;
using Kind = ArithmeticFault::Kind;

namespace {

// A tree with a variable list, evaluated as the window does.
struct Bench {
    // Held by pointer and owned by Bench, so a test can delete the list and put another in its
    // place. Whoever does so must also reset tree.Variables, and the destructor then frees the
    // list that is current.
    TVarList* list = new TVarList;
    TExpressionTree tree;
    Bench() { tree.Variables = list; }
    ~Bench() { delete list; }

    void Make(const std::string& text) { tree.SetExpression(text); }
    double Eval(bool silent = false, bool useVariables = true) { return tree.Root->Evaluate(silent, useVariables); }
};

// One operator node with two constant children holding a and b.
struct OperatorCase {
    const char* op;
    double a, b;
    std::optional<double> result;  // nullopt: faults
    // Each row fills exactly one of result and fault; the test dereferences fault without a check
    // whenever result is empty.
    std::optional<Kind> fault;
};

// Operands go in as doubles and not as text, so a value such as 2^-53 + 2^-80 reaches the operator
// without passing through a conversion. A fault leaves as an exception, and the tree, being a
// local, is still destroyed.
double ApplyByTree(const char* op, double a, double b) {
    TExpressionTree tree;
    tree.Root = new TExpressionNode(nullptr, &tree);
    tree.Root->NodeType = ttOperator;
    tree.Root->Text = op;
    for (double v : {a, b}) {
        TExpressionNode* child = tree.Root->AddChild();
        child->NodeType = ttConstant;
        child->Text = "unused";
        child->Value = v;
        // Evaluation converts a constant only while it is not Valid. Without this flag it would
        // try to read "unused" as a number.
        child->Valid = true;  // already converted
    }
    tree.Root->Evaluate(false, true);
    EXPECT_TRUE(tree.Root->Valid);
    return tree.Root->Value;
}

}  // namespace

// Several rows pin roundings. div rounds the quotient to the nearest integer, ties to even: 7/2 =
// 3.5 gives 4, 5/2 = 2.5 gives 2. mod and the bit operators round each operand first: 2.5 mod 2 is
// 2 mod 2 = 0, and 7 mod 0.4 is 7 mod 0, an integer division by zero. The rounded operand must fit
// 32 signed bits: 2147483647.5 goes to 2147483648 and faults, while -2147483648.5 goes to the even
// -2147483648 and still fits.
TEST(Evaluate, OperatorTable) {
    const double sqrt2 = std::sqrt(2.0);
    const OperatorCase cases[] = {
        {"+", 1, 2, 3, {}},
        {"-", 1, 2, -1, {}},
        {"*", 3, 4, 12, {}},
        {"/", 1, 4, 0.25, {}},
        {"div", 7, 2, 4, {}},
        {"div", 5, 2, 2, {}},
        {"div", -7, 2, -4, {}},
        {"div", 7.4, 2, 4, {}},
        {"div", 1e10, 1, {}, Kind::InvalidOperation},
        {"div", 0, 0, {}, Kind::InvalidOperation},
        {"div", 1, 0, {}, Kind::FloatDivisionByZero},
        {"mod", 7, 2, 1, {}},
        {"mod", -7, 2, -1, {}},
        {"mod", 7, -2, 1, {}},
        {"mod", 2.5, 2, 0, {}},
        {"mod", 3.5, 2, 0, {}},
        {"mod", 7, 0.4, {}, Kind::IntegerDivisionByZero},
        {"mod", -2147483648.0, -1, 0, {}},
        {"mod", 3e9, 2, {}, Kind::InvalidOperation},
        {"and", 6, 3, 2, {}},
        {"or", 6, 3, 7, {}},
        {"xor", 6, 3, 5, {}},
        {"and", -1, 5, 5, {}},
        {"or", 2.5, 1, 3, {}},
        {"xor", -1, 0, -1, {}},
        {"and", 2147483647.5, 1, {}, Kind::InvalidOperation},
        {"and", -2147483648.5, -1, -2147483648.0, {}},
        {"=", 2, 2, 1, {}},
        {"=", 2, 3, 0, {}},
        {"=", 0.1 + 0.2, 0.3, 0, {}},
        {"=", 0.0, -0.0, 1, {}},
        {"^", 2, 3, 8, {}},
        {"^", 2, 0.5, sqrt2, {}},
        {"^", 5, 0, 1, {}},
        {"^", 10, -400, 0, {}},
        {"^", 0, 2, {}, Kind::FloatDivisionByZero},
        {"^", 0, 0, {}, Kind::FloatDivisionByZero},
        {"^", -2, 2, {}, Kind::InvalidOperation},
        {"^", 10, 400, {}, Kind::Overflow},
        {"/", 1, 0, {}, Kind::FloatDivisionByZero},
        {"/", 0, 0, {}, Kind::InvalidOperation},
        {"/", 1e300, 1e-300, {}, Kind::Overflow},
        {"+", 1e308, 1e308, {}, Kind::Overflow},
        {"*", 1e200, 1e200, {}, Kind::Overflow},
        {"-", -1e308, 1e308, {}, Kind::Overflow},
    };
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " with " + std::to_string(c.a) + " and " + std::to_string(c.b));
        if (c.result) {
            EXPECT_EQ(ApplyByTree(c.op, c.a, c.b), *c.result);
        } else {
            // ADD_FAILURE records the failure without throwing, so a missing fault cannot end up
            // in the handler below. An exception of another type is not caught here and fails the
            // test by itself.
            try {
                ApplyByTree(c.op, c.a, c.b);
                ADD_FAILURE() << "no fault";
            } catch (const ArithmeticFault& f) {
                EXPECT_EQ(f.kind(), *c.fault);
                EXPECT_STREQ(f.what(), ArithmeticFault::MessageOf(*c.fault));
            }
        }
    }
}

// The operator table compares what() only with MessageOf, which would hold for any wording, so the
// texts themselves are pinned here. The floating point and the integer division by zero have
// different messages.
TEST(Evaluate, FaultMessages) {
    EXPECT_STREQ(ArithmeticFault(Kind::InvalidOperation).what(), "Invalid floating point operation");
    EXPECT_STREQ(ArithmeticFault(Kind::FloatDivisionByZero).what(), "Floating point division by zero");
    EXPECT_STREQ(ArithmeticFault(Kind::Overflow).what(), "Floating point overflow");
    EXPECT_STREQ(ArithmeticFault(Kind::IntegerDivisionByZero).what(), "Division by zero");
}

TEST(Evaluate, ArithmeticIsExtendedThenRoundedToDouble) {
    // 1 + (2^-53 + 2^-80): rounded once to double the sum would go up to
    // 1 + 2^-52; held in extended first it becomes the tie 1 + 2^-53, which
    // rounds to even when stored.
    EXPECT_EQ(ApplyByTree("+", 1, std::ldexp(1.0, -53) + std::ldexp(1.0, -80)), 1.0);
}

TEST(Evaluate, SumsAndDifferencesAgreeWithExtendedArithmeticBitForBit) {
    // Sums are found in double arithmetic where that is provably the same;
    // every result must still be the extended sum rounded to double.
    // Operands come from variables, so the kept order's fused steps run.
    auto reference = [](double a, double b, bool minus) {
        // The volatile load keeps the operation in long double at run time. The cast then rounds a
        // second time, to double, and that double rounding is what the tree has to reproduce.
        volatile long double x = a;
        return static_cast<double>(minus ? x - b : x + b);
    };
    std::vector<std::pair<double, double>> operands;
    const double half = std::ldexp(1.0, -53), tiny = std::ldexp(1.0, -80);
    for (double a : {1.0, -1.0, 1.5, 0.75, 0x1.fffffffffffffp0, 3.0, 1e300}) {
        // Exact error near half an ulp on either side, at and off powers of two.
        for (double d : {half, half + tiny, half - tiny, half / 2, half / 2 + tiny, half / 2 - tiny,
                         half + std::ldexp(1.0, -105), half * 1.5, half / 2 - std::ldexp(1.0, -107)}) {
            for (double scale : {1.0, -1.0, 0x1p-100, 0x1p+100}) operands.emplace_back(a * scale, d * a * scale);
        }
    }
    for (double a : {0.0, -0.0, 0x1p-1074, 0x1p-1022, 0x1.8p-1021, 1.7976931348623157e308, 0.1, 0.2})
        for (double b : {0.0, -0.0, 0x1p-1074, -0x1p-1022, 0x1p-1060, 1e292, 0.3, -0.1}) operands.emplace_back(a, b);
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (int i = 0; i < 20000; ++i) {
        std::uniform_real_distribution<double> unit(-1, 1);
        const double a = std::ldexp(unit(rng), exponent(rng));
        // b near a or near half an ulp of a, where roundings tie most often.
        const double b = i % 2 ? std::ldexp(unit(rng), exponent(rng)) : a * std::ldexp(1.0 + unit(rng) * 0x1p-40, -53);
        operands.emplace_back(a, b);
    }
    Bench b;
    // One tree serves every pair: values are written straight into the records, and the tree is
    // not rebuilt in between. For a sum r is 0 and the work is in p + q; for a difference q is 0
    // and the work is in the subtraction of r.
    b.Make("p + q - r");
    TVariableRecord* p = b.list->SetVariable("p", 0);
    TVariableRecord* q = b.list->SetVariable("q", 0);
    TVariableRecord* r = b.list->SetVariable("r", 0);
    const TExpressionNode* sum = b.tree.Root->Children[0];
    for (const auto& [x, y] : operands) {
        for (const bool minus : {false, true}) {
            p->Value = x;
            q->Value = minus ? 0 : y;
            r->Value = minus ? y : 0;
            // The first step is computed even when y is replaced by 0, because it can change the
            // operand: -0.0 + 0 is +0.0. It is rounded to double before the second step, as the
            // node stores a double.
            const double first = reference(x, minus ? 0 : y, false);
            const double expected = reference(first, minus ? y : 0, true);
            SCOPED_TRACE(testing::Message() << std::hexfloat << x << (minus ? " - " : " + ") << y);
            // Where the reference gets infinity the tree must fault. This includes operands that
            // are infinite from the start, since 1e300 scaled by 2^100 is already beyond the
            // largest double.
            if (std::isinf(first) || std::isinf(expected)) {
                EXPECT_THROW(b.Eval(true), ArithmeticFault);
                continue;
            }
            b.Eval(true);
            // Bytes are compared because == takes 0.0 and -0.0 for equal.
            EXPECT_EQ(std::memcmp(&sum->Value, &first, sizeof first), 0) << std::hexfloat << sum->Value;
            EXPECT_EQ(std::memcmp(&b.tree.Root->Value, &expected, sizeof expected), 0)
                << std::hexfloat << b.tree.Root->Value << " expected " << expected;
        }
    }
}

TEST(Evaluate, OperandsAreReadAsTheyStandWhenTheParentNeedsThem) {
    // A message handler runs in the middle of an evaluation; whatever it does
    // to nodes already evaluated (here: change a value) is what their parent
    // reads, as in a children-first walk. It may even evaluate the same tree
    // again.
    struct Handler {
        TExpressionTree* tree;
        TExpressionNode* changed;
        int calls = 0;
        static void Show(const std::string&, void* self) {
            auto* h = static_cast<Handler*>(self);
            // Only the first message acts, and the counter goes up before the nested evaluation.
            // That evaluation is silent, so it does not call the handler again.
            if (h->calls++ == 0) {
                h->tree->Root->Evaluate(true, true);
                // The change comes after the nested evaluation, which sets the node of x back to
                // 1. The outer evaluation has already passed x and must pick up 40 when it reaches
                // the root.
                h->changed->Value = 40;
            }
        }
    };
    Bench b;
    b.list->SetVariable("x", 1);
    b.Make("x + (y * (2 + (3 - )))");  // the inner "-" has one operand; its "(" stays
    Handler handler{&b.tree, b.tree.Root->Children[0]};
    void* previousContext = nullptr;
    const MessageHandler previous = SetMessageHandler(&Handler::Show, &handler, &previousContext);
    b.Eval();
    // The handler's context is a local of this test, so the previous handler and context go back
    // before it goes out of scope.
    SetMessageHandler(previous, previousContext);
    EXPECT_EQ(handler.calls, 2);  // also "invalid operation (" for the "(" left open
    EXPECT_EQ(b.tree.Root->Value, 40) << "x + (y * ...) with x changed to 40 and y 0";
    EXPECT_FALSE(b.tree.Root->Valid);
}

TEST(Evaluate, ResultsDoNotDependOnTheHostFloatEnvironment) {
    // The rounding mode belongs to the thread and not to the test, so it is saved here and put
    // back at the end; otherwise later tests would run with downward rounding.
    const int saved = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    EXPECT_EQ(ApplyByTree("/", 1, 3), 1.0 / 3);  // nearest, not downward
    EXPECT_EQ(ApplyByTree("div", 5, 2), 2);
    std::fesetround(saved);
}

TEST(Evaluate, ExpressionsFromText) {
    SeparatorGuard sep('.');
    // Operators of the division kind group to the right: 8/4/2 is 8/(4/2) = 4, and 7 div 2 mod 3
    // is 7 div (2 mod 3) = 7 div 2 = 4, where grouping to the left would give 1 in both. The minus
    // in 1e-5 is a subtraction, 1 - 5 = -4, and not the sign of an exponent.
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"8/4/2", "4"},
        {"1e-5", "-4"},
        {"1 + 2 * 3 - 4 / 2", "5"},
        {"(1+2)*3", "9"},
        {"2^10", "1024"},
        {"7 div 2 mod 3", "4"},
        {"1 = 1", "1"},
        {"0.1+0.2 = 0.3", "0"},
        {"((((((3))))))", "3"},
        {"3.14*2^2", "12.56"},
        {"1/3", "0.333333333333333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bench b;
        MessageCapture capture;
        b.Make(c.text);
        b.Eval();
        EXPECT_EQ(NumberToText(b.tree.Root->Value), c.value);
        EXPECT_TRUE(b.tree.Root->Valid);
        EXPECT_TRUE(capture.messages.empty());
    }
}

TEST(Evaluate, DefectsAreReportedInEvaluationOrderAndPropagateValidity) {
    // The spelling of each message is part of what is checked, "multiplacation" included. In
    // "(a+b)c" the trailing c becomes a third operand of the addition. In "2 + (a+)" the inner sum
    // fails and counts as 0, so the root still computes 2 but is not valid.
    const struct {
        const char* text;
        Strings messages;
        const char* value;
        bool valid;
    } cases[] = {
        {"a+", {"Error: addition operation with 1 values."}, "0", false},
        {"a-", {"Error: subtraction operation with 1 values."}, "0", false},
        {"a*", {"Error: multiplacation operation with 1 values."}, "0", false},
        {"a/", {"Error: division operation with 1 values."}, "0", false},
        {"a div", {"Error: integer division operation with 1 values."}, "0", false},
        {"a mod", {"Error: modulo operation with 1 values."}, "0", false},
        {"a and", {"Error: and operation with 1 values."}, "0", false},
        {"a or", {"Error: or operation with 1 values."}, "0", false},
        {"a xor", {"Error: xor operation with 1 values."}, "0", false},
        {"a =", {"Error: equative operation with 1 values."}, "0", false},
        {"a ^", {"Error: exponential operation with 1 values."}, "0", false},
        {"(a+b)c", {"Error: addition operation with 3 values."}, "0", false},
        {"   ", {"Error in evaluation tree: ttUnknown node with no children."}, "0", false},
        {"(*a)", {"Error in evaluation tree: ttUnknown node with no children."}, "0", false},
        {"a+b*-c", {"Error: multiplacation operation with 1 values."}, "0", false},
        {"a*+b", {"Error: multiplacation operation with 1 values."}, "0", false},
        {"2 + (a+)", {"Error: addition operation with 1 values.", "Error: invalid operation ("}, "2", false},
        {"a b", {}, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bench b;
        MessageCapture capture;
        b.Make(c.text);
        capture.Take();  // build messages are not under test here
        b.Eval();
        EXPECT_EQ(capture.Take(), c.messages);
        EXPECT_EQ(NumberToText(b.tree.Root->Value), c.value);
        EXPECT_EQ(b.tree.Root->Valid, c.valid);
        // Silent: the same state, no message.
        b.Eval(true);
        EXPECT_TRUE(capture.messages.empty());
        EXPECT_EQ(b.tree.Root->Valid, c.valid);
    }
}

TEST(Evaluate, WrongCountLeavesValueAndNotValid) {
    Bench b;
    MessageCapture capture;
    b.Make("a+");
    // 42 is planted because a fresh node holds 0, which could not tell a value left alone from one
    // that was reset.
    b.tree.Root->Value = 42;
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 42);
    EXPECT_FALSE(b.tree.Root->Valid);
}

// y heads the list because it was set before the evaluation; x and z follow as they are first
// read, and the second x adds nothing. Both start at 0, so the first result is 0*3 + 0 - 0.
TEST(Evaluate, VariablesAreAddedInEvaluationOrderAndRead) {
    Bench b;
    b.list->SetVariable("y", 3);
    b.Make("x * y + z - x");
    EXPECT_EQ(b.Eval(), 0);
    ASSERT_EQ(b.list->Count(), 3);
    EXPECT_EQ(b.list->Items(0)->Name, "y");
    EXPECT_EQ(b.list->Items(1)->Name, "x");
    EXPECT_EQ(b.list->Items(2)->Name, "z");
    b.list->SetVariable("x", 2);
    b.list->SetVariable("z", 1);
    EXPECT_EQ(b.Eval(), 5);  // 2*3 + 1 - 2
    EXPECT_TRUE(b.tree.Root->Valid);
}

// Only the node that reads the variable and those above it lose validity; the constant beside it
// keeps its own.
TEST(Evaluate, WithoutVariablesEveryVariableIsNotValidAndTheListStays) {
    Bench b;
    b.Make("x + 1");
    b.Eval(false, false);
    EXPECT_FALSE(b.tree.Root->Valid);
    EXPECT_FALSE(b.tree.Root->Children[0]->Valid);
    EXPECT_TRUE(b.tree.Root->Children[1]->Valid);
    EXPECT_EQ(b.list->Count(), 0);
}

// In "a b" the second operand is a child of the first: b is evaluated and gets its record, yet the
// node keeps the value of a. Likewise 2(a+b) is not a product and stays 2.
TEST(Evaluate, OperandsWithChildrenEvaluateTheirChildrenFirst) {
    Bench b;
    b.Make("a b");
    b.list->SetVariable("a", 7);
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 7);
    ASSERT_EQ(b.list->Count(), 2);
    EXPECT_EQ(b.list->Items(1)->Name, "b");
    b.Make("2(a+b)");
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 2);
}

TEST(Evaluate, ConstantsAreConvertedOnce) {
    SeparatorGuard sep('.');
    Bench b;
    b.Make("3.5 + 1");
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 4.5);
    // A converted constant keeps its value even when its text would no longer convert.
    SetDecimalSeparator(',');
    MessageCapture capture;
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 4.5);
    EXPECT_TRUE(capture.messages.empty());
    // A constant never converted is converted under the separator of the moment.
    SetDecimalSeparator('.');
    b.Make("1.5 * 2");
    // The text was split under the point, but its constants are not converted until Eval, which
    // now expects a comma. The failed constant counts as 0, so the product is 0.
    SetDecimalSeparator(',');
    b.Eval();
    EXPECT_EQ(capture.Take(), Strings{"Invalid numeric constant: 1.5"});
    EXPECT_FALSE(b.tree.Root->Valid);
    EXPECT_EQ(b.tree.Root->Value, 0);
}

TEST(Evaluate, LeafSecondOperandsAreTakenInTheirPlace) {
    // A leaf second operand is evaluated just before its operator, whatever
    // the operator: messages come in the walk's order on every evaluation.
    SeparatorGuard sep('.');
    Bench b;
    b.list->SetVariable("y", 3);
    MessageCapture capture;
    b.Make("1.5 - y * 2.5 = 3.5 + y");
    SetDecimalSeparator(',');  // none of the constants converts now
    // A constant that fails to convert is not marked as converted, so the second round tries it
    // again and reports the same three messages.
    for (int round = 0; round < 2; ++round) {
        b.Eval();
        EXPECT_EQ(capture.Take(), (Strings{"Invalid numeric constant: 1.5", "Invalid numeric constant: 2.5",
                                           "Invalid numeric constant: 3.5"}));
        EXPECT_FALSE(b.tree.Root->Valid);
    }
    SetDecimalSeparator('.');
    // With y = 3 the left side is 0.75*2 - 0.5 + 0.75 = 1.75. Each of these numbers is exact in
    // binary, so the comparison can be exact.
    b.Make("(y / 4) * 2 - 0.5 + y * 0.25 = 1.75");
    EXPECT_EQ(b.Eval(), 1);
    EXPECT_TRUE(b.tree.Root->Valid);
    EXPECT_TRUE(capture.messages.empty());
}

TEST(Evaluate, ConstantBeyondDoubleFaultsEveryTime) {
    SeparatorGuard sep('.');
    Bench b;
    b.Make("1E400 + 1");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        try {
            b.Eval();
            FAIL() << "no fault";
        } catch (const ArithmeticFault& f) {
            EXPECT_EQ(f.kind(), Kind::Overflow);
        }
        // If the overflowing constant were left Valid, the second round would take it as converted
        // and not fault.
        EXPECT_FALSE(b.tree.Root->Children[0]->Valid);
    }
}

// The first evaluation gives 6 + 0.5 = 6.5. In the second, the left sum is finished at 11 before
// 1/0 faults; the quotient has lost its Valid flag but not its 0.5, and the root is not reached at
// all. A caller that catches the fault therefore can't rely on the root's Valid.
TEST(Evaluate, FaultLeavesFinishedNodesAndOldStateAbove) {
    Bench b;
    b.Make("(x + 1) + 1 / y");
    b.list->SetVariable("x", 5);
    b.list->SetVariable("y", 2);
    b.Eval();
    EXPECT_EQ(b.tree.Root->Value, 6.5);
    b.list->SetVariable("x", 10);
    b.list->SetVariable("y", 0);
    EXPECT_THROW(b.Eval(), ArithmeticFault);
    const TExpressionNode* root = b.tree.Root;
    const TExpressionNode* sum = root->Children[0];
    const TExpressionNode* quotient = root->Children[1];
    EXPECT_EQ(sum->Value, 11) << "finished before the fault";
    EXPECT_EQ(quotient->Value, 0.5) << "faulted node keeps its value";
    EXPECT_FALSE(quotient->Valid);
    EXPECT_EQ(root->Value, 6.5) << "above the fault: previous evaluation";
    EXPECT_TRUE(root->Valid);
}

// Without variables x counts as 0 and is not valid. An operand that is not valid does not stop its
// operator, so the division takes place and faults.
TEST(Evaluate, NotValidDivisorStillDivides) {
    Bench b;
    b.Make("1 / x");
    try {
        b.Eval(false, false);
        FAIL() << "no fault";
    } catch (const ArithmeticFault& f) {
        EXPECT_EQ(f.kind(), Kind::FloatDivisionByZero);
    }
}

// A single message shows that the groups around the operator pass its result up without evaluating
// it again.
TEST(Evaluate, NestedGroupsEvaluateTheOperatorOnce) {
    Bench b;
    MessageCapture capture;
    b.Make("((((a+b*))))");
    EXPECT_TRUE(capture.messages.empty());
    b.Eval();
    EXPECT_EQ(capture.messages, Strings{"Error: multiplacation operation with 1 values."});
}

TEST(Evaluate, BindingSurvivesDeleteAndClearOfRecords) {
    // A node bound to a record that was released binds again by name in the
    // current list; it never follows the released record.
    Bench b;
    b.Make("a + b");
    b.list->SetVariable("a", 1);
    b.list->SetVariable("b", 2);
    EXPECT_EQ(b.Eval(), 3);

    b.list->DeleteVariable(0);  // releases a
    // a is added again at the end of the list with value 0, so the sum is 0 + 2 and its record now
    // stands behind b.
    EXPECT_EQ(b.Eval(), 2);
    ASSERT_EQ(b.list->Count(), 2);
    EXPECT_EQ(b.list->Items(1)->Name, "a");
    EXPECT_EQ(b.list->Items(1)->Value, 0);

    delete b.list;  // as CLEAR does
    b.list = new TVarList;
    b.tree.Variables = b.list;
    b.list->SetVariable("b", 40);
    EXPECT_EQ(b.Eval(), 40);
    EXPECT_EQ(b.list->Count(), 2);
}

TEST(Evaluate, ReturnsTheNodeValueForAnySubtree) {
    Bench b;
    b.Make("2 * 3 + 4");
    const double v = b.tree.Root->Children[0]->Evaluate(true, true);
    EXPECT_EQ(v, 6);
    EXPECT_FALSE(b.tree.Root->Valid) << "the root was not evaluated";
}

namespace {

using Outcome = EvaluationState;

// Evaluates the text twice and gathers what can be observed. Faults and messages accumulate over
// both rounds, while nodes and variables are recorded as they stand after the second. With
// keepOrder false the cache is dropped before each round, so nothing learnt in the first is
// reused.
Outcome EvaluateTwice(const std::string& text, bool keepOrder, bool silent, bool useVariables) {
    Bench b;
    MessageCapture capture;
    b.list->SetVariable("y", 2);
    b.Make(text);
    capture.Take();
    Outcome out;
    for (int round = 0; round < 2 && b.tree.Root; ++round) {  // unbalanced texts build nothing
        if (!keepOrder) b.tree.InvalidateEvaluationCache();
        try {
            b.Eval(silent, useVariables);
        } catch (const ArithmeticFault& f) {
            out.fault += f.what();
        }
        // Going from 2 to 0.5 shows whether a kept binding reads the record afresh or repeats the
        // old value.
        if (round == 0) b.list->SetVariable("y", 0.5);  // variables change between evaluations
    }
    for (const auto& [depth, node] : DepthFirstNodes(b.tree.Root)) out.nodes.emplace_back(node->Valid, node->Value);
    out.messages = capture.Take();
    for (int i = 0; i < b.list->Count(); ++i) out.variables.push_back(b.list->Items(i)->Name);
    return out;
}

}  // namespace

TEST(Evaluate, KeptOrderOfStepsAgreesWithTheWalk) {
    // The Root that SetExpression built keeps its steps and the bindings they
    // made; a tree whose cache was dropped lists its steps afresh at every
    // evaluation. Both must leave the same state every time.
    SeparatorGuard sep('.');
    // The fixed seed makes the same texts come up on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {"x", "y", "2", "0",   "1e400", "3.5",  "+",  "-",
                                             "*", "/", "^", "div", "mod",   "and",  "or", "xor",
                                             "=", "(", ")", " ",   "z",     "1.5.", "-1"};
    std::vector<std::string> texts = {"a+b*c",       "(a+b)*y^2", "1/y", "y div 0", "a b c", "(a+)",         "1E400+1",
                                      "x mod y - 7", "((y))",     "   ", "2(a+b)",  "-5",    "y^0.5 = 2^0.5"};
    for (int i = 0; i < 1500; ++i) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 14)(rng);
        for (int k = 0; k < length; ++k)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        // Balance the parentheses, so the text is built rather than refused.
        long balance = 0;
        // Only the counts are evened out: "x)" has balance -1 and gets one "(" in front. A text
        // like ")x(" has balance 0 and passes unchanged, which is why EvaluateTwice checks for a
        // Root.
        for (char c : text) balance += (c == '(') - (c == ')');
        text = std::string(static_cast<std::size_t>(balance < 0 ? -balance : 0), '(') + text +
               std::string(static_cast<std::size_t>(balance > 0 ? balance : 0), ')');
        texts.push_back(text);
    }
    MessageCapture quiet;
    for (const std::string& text : texts) {
        // The two low bits of mode run through the four combinations: 0 is neither, 1 silent, 2
        // with variables, 3 both.
        for (int mode = 0; mode < 4; ++mode) {
            const bool silent = mode & 1, useVariables = mode & 2;
            ASSERT_EQ(EvaluateTwice(text, true, silent, useVariables), EvaluateTwice(text, false, silent, useVariables))
                << "text: [" << text << "] silent " << silent << " variables " << useVariables;
        }
    }
}
