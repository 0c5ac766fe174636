// The native tier against the interpreter, its reference: the same texts,
// values and edits in two trees, one compiled to native code after its first
// quiet run, one never; after every evaluation both trees' nodes, messages,
// variable lists and faults must agree bit for bit.
#include <gtest/gtest.h>
#include <fpu_control.h>
#include <xmmintrin.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eval/evaluation_order.h"
#include "eval/native.h"
#include "evaluation_state.h"
#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"
#include "message_capture.h"
#include "arith/whole_power.h"
#include "operators.h"

using namespace mathcomp;
using State = EvaluationState;
using Strings = std::vector<std::string>;

namespace {

// The quiet runs before a compile set for a scope, then the shipped number again.
// MATHCOMP_NATIVE_VEX set: the suite compiles with the VEX forms, as on a
// processor without AVX-512 (a second run of it in the test command).
const bool g_vexForms = [] {
    if (std::getenv("MATHCOMP_NATIVE_VEX")) detail::g_nativeEvex = false;
    return true;
}();

class NativeAfter {
public:
    explicit NativeAfter(std::uint32_t runs) : saved_(detail::g_nativeAfter) { detail::g_nativeAfter = runs; }
    ~NativeAfter() { detail::g_nativeAfter = saved_; }

private:
    const std::uint32_t saved_;
};

// Values on every side of the double proofs: exact, ties (sums of one
// binade, products with short significands), near midpoints, zeros of both
// signs, subnormals, the proofs' range limits, near overflow, and values that
// fault in "/", "^" and the integer operators.
const std::vector<double>& Values() {
    static const std::vector<double> values = {
        1.5,       -2.25,  0.1,   1.0 / 3, 0x1.0000000000001p0, 0x1.fffffffffffffp-1, 1e-310, -0x1p-1022,
        1e300,     -1e300, 1e160, DBL_MAX, 0.0,                 -0.0,                  3.0,    0x1p-537,
        0x1p481,   0x1p-480, 0x1p-968, 0x1.8p-968, 1 + 1e-9, 7e15, -0x1p-60, 0x1.8p52, 2.0, 4.0, 1e10,
        0x1.5555555555555p1, -1.0, 0.5};
    return values;
}

// Values that seldom fault, so that most texts run quietly to their end and
// reach the native code.
const std::vector<double>& Friendly() {
    static const std::vector<double> values = {1.5, -2.25, 0.1, 1.0 / 3, 3.0, 2.0, 0.5, 1 + 1e-9, 4.0, 0x1.8p52};
    return values;
}

// Zero or at least 2^-969 in magnitude: the operands the EVEX forms take
// without reading MXCSR (native.cpp).
bool OnGrid(double v) { return v == 0 || !(std::fabs(v) < 0x1p-969); }

// Every node but the constants left not valid and holding a value no
// evaluation gives, so that a write the native code leaves out shows.
void Unwrite(TExpressionNode* root) {
    for (const auto& [depth, at] : DepthFirstNodes(root)) {
        auto* node = const_cast<TExpressionNode*>(at);
        if (node->NodeType != ttConstant) {
            node->Valid = false;
            node->Value = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'DEAD'BEEF});
        }
    }
}

// Every constant node given the value v (edit 1) or marked not converted
// (edit 2), as a caller may between evaluations.
void Edit(TExpressionNode* root, int edit) {
    for (const auto& [depth, at] : DepthFirstNodes(root)) {
        auto* node = const_cast<TExpressionNode*>(at);
        if (node->NodeType != ttConstant) continue;
        if (edit == 1) node->Value = 0.75;
        if (edit == 2) node->Valid = false;
    }
}

struct Run {
    std::vector<State> states;
    bool compiled = false;  // the tree's order had native code at the end
};

// Eight evaluations of text in a tree of its own; native: compiled after its
// first quiet run (the third evaluation is the first native one), else
// never. Before each, the variables get values picked by seed; some rounds
// edit the constants, one runs under another rounding mode.
Run Evaluate(const std::string& text, bool native, bool silent, unsigned seed, const std::vector<double>& values) {
    TVarList list;
    TExpressionTree tree;
    tree.Variables = &list;
    MessageCapture capture;
    tree.SetExpression(text);
    capture.Take();
    std::mt19937 rng(seed);
    Run run;
    for (int round = 0; round < 8 && tree.Root; ++round) {
        for (const char* name : {"a", "b", "c", "d", "x"})
            list.SetVariable(name, values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)]);
        Unwrite(tree.Root);
        if (round == 5) Edit(tree.Root, 1);
        if (round == 6) Edit(tree.Root, 2);
        State state;
        if (round == 7) std::fesetround(FE_UPWARD);
        try {
            const NativeAfter after(native ? 1 : 0);
            tree.Root->Evaluate(silent, true);
        } catch (const ArithmeticFault& f) {
            state.fault = f.what();
        }
        std::fesetround(FE_TONEAREST);
        for (const auto& [depth, node] : DepthFirstNodes(tree.Root)) state.nodes.emplace_back(node->Valid, node->Value);
        state.messages = capture.Take();
        for (int i = 0; i < list.Count(); ++i) state.variables.push_back(list.Items(i)->Name);
        run.states.push_back(std::move(state));
    }
    const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
    run.compiled = order && order->native.run;
    return run;
}

// Each text against the interpreter over several value picks (from values,
// and every other one from the friendly values); returns the texts that never
// reached native code.
Strings Compare(const Strings& texts, const std::vector<double>& values, unsigned seeds) {
    Strings interpretedOnly;
    for (const std::string& text : texts) {
        bool compiled = false;
        for (unsigned seed = 0; seed < seeds; ++seed) {
            const bool silent = seed % 2;
            const std::vector<double>& picks = seed % 2 ? Friendly() : values;
            const Run native = Evaluate(text, true, silent, seed, picks);
            const Run interpreted = Evaluate(text, false, silent, seed, picks);
            EXPECT_FALSE(interpreted.compiled);
            const bool same = native.states == interpreted.states;
            EXPECT_TRUE(same) << "text: [" << text << "] seed " << seed << "\nnative: "
                              << testing::PrintToString(native.states)
                              << "\ninterpreter: " << testing::PrintToString(interpreted.states);
            if (!same) return interpretedOnly;
            compiled |= native.compiled;
        }
        if (!compiled) interpretedOnly.push_back(text);
    }
    return interpretedOnly;
}

// Each (a, b) of cases through text, compiled (native) or never, after three
// evaluations with a = ordinary, b = 2.5; every node after each case. (The
// cases stop the code; an ordinary pair between them keeps it from being
// dropped as stopping every time.)
std::vector<State> EvaluateCases(const char* text, bool native, const std::vector<std::pair<double, double>>& cases,
                                 double ordinary = 1.5) {
    TVarList list;
    TExpressionTree tree;
    tree.Variables = &list;
    tree.SetExpression(text);
    list.SetVariable("a", ordinary);
    list.SetVariable("b", 2.5);
    const NativeAfter after(native ? 1 : 0);
    for (int round = 0; round < 3; ++round) tree.Root->Evaluate(true, true);
    std::vector<State> states;
    for (const auto& [a, b] : cases) {
        list.SetVariable("a", ordinary);
        list.SetVariable("b", 2.5);
        tree.Root->Evaluate(true, true);
        list.SetVariable("a", a);
        list.SetVariable("b", b);
        Unwrite(tree.Root);
        State state;
        tree.Root->Evaluate(true, true);
        for (const auto& [depth, node] : DepthFirstNodes(tree.Root)) state.nodes.emplace_back(node->Valid, node->Value);
        states.push_back(std::move(state));
    }
    const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
    EXPECT_EQ(order && order->native.run, native);
    return states;
}

// A silent evaluation of root: its fault, then every node.
State Evaluated(TExpressionNode* root) {
    State state;
    try {
        root->Evaluate(true, true);
    } catch (const ArithmeticFault& f) {
        state.fault = f.what();
    }
    for (const auto& [depth, node] : DepthFirstNodes(root)) state.nodes.emplace_back(node->Valid, node->Value);
    return state;
}

}  // namespace

// Every step kind the native code takes, each operator, folded constant
// subtrees (alone, under groups, beside variables), runs of sums, and texts
// it does not take (defects), with values that refuse proofs and fault.
TEST(Native, AgreesWithTheInterpreter) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    const Strings taken = {"a",
                           "2.5",
                           "(a)",
                           "((a))",
                           "a+b",
                           "a-b",
                           "a*b",
                           "a/b",
                           "a^b",
                           "a^2",
                           "a^3+b^4-c^16",
                           "a^0.5",
                           "a div b",
                           "a mod b",
                           "a and b",
                           "a or b",
                           "a xor b",
                           "a=b",
                           "a*b+c*d-x",
                           "a-(b*2.5)+(c*0.1)-((d*3))",
                           "a+b*c-d*x+a*b",
                           "(a+b)*(c-d)/(x+1)",
                           "a+b+c+d+x-a-b",
                           "a-a",
                           "a*0",
                           "a+1-2/3",
                           "((7-2)+(2-3)*(3-4))/((4-5)*(5-6)+(6-9))",
                           "(1.810+(c-c))/b^3+(2.11+(b+c))",
                           "(3.46+d/0.49)*(1.63+3.144)",
                           "2^0.5*a+(1+2)^2",
                           "1/0+a",
                           "a+1E300*1E300",
                           "a*1E400",
                           "((((a+b)*c)-d)/x)^2",
                           "1.5+0.25*x-0.125*x*x+2.5*x*x*x",
                           "a/b/c/d/x",
                           "(a+b)+(c+d)",
                           "a+(b)+((c))",
                           "x^2-a*(3.96*0.998)",
                           "b-(2.694+c/b)+((d+2.18*(((d+4.99)^2.5)*0.45)+(a+1.86)^0.5)/1.585)*b^2.5",
                           "a+(b*(c+(d*(x+(a*(b+(c*(d+x))))))))",
                           // eight operands waiting, six of them kept across a call
                           "a-(b/(c-(d*(x-(a-(b^c))))))",
                           "a*b-(c*d-(x*a-(b*c-(d*x-(a*b-(c^2-d))))))"};
    // All of them reach the native code but those that fault at every
    // evaluation (never a quiet run to its end) and one with more operands
    // waiting at once than the code keeps in registers.
    EXPECT_EQ(Compare(taken, Values(), 6),
              (Strings{"1/0+a", "a+1E300*1E300", "a*1E400", "a+(b*(c+(d*(x+(a*(b+(c*(d+x))))))))"}));

    // Random formulas over every operator, nested groups and constants (a
    // few with a constant that does not convert).
    std::mt19937 rng(20270102);
    auto pick = [&](const Strings& from) { return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)]; };
    const Strings operands = {"a", "b", "c", "x", "2", "0.5", "3.25", "1E300", "0.1", "2.5."};
    const Strings operators = {"+", "-", "*", "*", "/", "^", " div ", " mod ", "=", " and ", " xor ", "+", "-"};
    auto formula = [&](auto& self, int depth) -> std::string {
        std::string text;
        const int terms = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int k = 0; k < terms; ++k) {
            if (k) text += pick(operators);
            text += depth > 0 && rng() % 3 == 0 ? "(" + self(self, depth - 1) + ")" : pick(operands);
        }
        return text;
    };
    Strings texts;
    for (int i = 0; i < 300; ++i) texts.push_back(formula(formula, 3));
    EXPECT_LT(Compare(texts, Values(), 3).size(), texts.size() * 3 / 4);
}

// Full-precision values, where the proofs hold but for about one operation in
// a thousand and the code runs to its end: many picks of few texts.
TEST(Native, AgreesOverFullPrecisionValues) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    std::mt19937_64 rng(7);
    std::vector<double> values;
    for (int i = 0; i < 512; ++i)
        values.push_back(0.5 + 2 * std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u) - 2);
    const Strings texts = {"a*b+c*d-x", "1.5+2.25*x-0.75*x*x+3.5*x*x*x-1.25*x*x*x*x", "(a+b)/(c-d)*x",
                           "a^2+b^3-c^4/d", "(a-1.1)/1.1+(b-2.2)/2.2+(c-3.3)/3.3",
                           "a^0.5+b^1.5-c^2.5/d^0.25"};
    EXPECT_EQ(Compare(texts, values, 200), Strings{});  // (odd seeds: the friendly values)
}

// Products whose double rounding through the extended format parts from the
// double product, found by search in three ranges: ordinary, about 2^-1022
// (subnormal or lowest normal results, where the error term of an FMA is no
// longer exact) and large; each through the native code against the
// interpreter.
TEST(Native, TakesProductsWhereDoubleRoundingParts) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    std::mt19937_64 rng(11);
    auto significand = [&] { return std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u); };
    std::vector<std::pair<double, double>> pairs;
    for (const int scale : {0, -511, 480}) {
        int found = 0;
        for (int tries = 0; tries < 2'000'000 && found < 8; ++tries) {
            const double a = std::ldexp(significand(), scale), b = std::ldexp(significand(), scale - 1);
            const double extended = static_cast<double>(static_cast<long double>(a) * b);
            if (extended != a * b) {
                pairs.emplace_back(a, b);
                ++found;
            }
        }
        ASSERT_EQ(found, 8) << "scale " << scale;
    }
    EXPECT_EQ(EvaluateCases("a*b+0.5*(a*b)", true, pairs), EvaluateCases("a*b+0.5*(a*b)", false, pairs));
}

// The code reads the records it was compiled with at their addresses: after a
// record is released and made again, or the tree takes another list, the
// values come from the records bound anew (the code is dropped and compiled
// again), as the interpreter reads them.
TEST(Native, FollowsVariablesBoundAnew) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    auto run = [](bool native) {
        TVarList first, second;
        TExpressionTree tree;
        tree.Variables = &first;
        tree.SetExpression("a*b+c");
        const NativeAfter after(native ? 2 : 0);
        std::vector<double> values;
        bool compiled = false;
        auto evaluate = [&](int times) {
            for (int k = 0; k < times; ++k) values.push_back(tree.Root->Evaluate(true, true));
            const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
            compiled |= order && order->native.run;
        };
        first.SetVariable("a", 1.5);
        first.SetVariable("b", 2.5);
        first.SetVariable("c", 0.1);
        evaluate(4);
        first.DeleteVariable(0);  // a released, then made anew elsewhere
        first.SetVariable("a", 3.25);
        evaluate(4);
        second.SetVariable("a", 7);
        second.SetVariable("b", 0.5);
        tree.Variables = &second;  // c made in the second list, 0
        evaluate(4);
        second.Items(0)->Value = 11;
        evaluate(4);
        EXPECT_EQ(compiled, native);
        return values;
    };
    const std::vector<double> native = run(true);
    EXPECT_EQ(native, run(false));
    EXPECT_EQ(native.back(), 11 * 0.5 + 0);
}

// Squares whose reference (e^(2 ln a) in extended) is not the nearest double
// to a^2, which only the whole power's margin keeps the code from taking,
// over bases near 1 and far from it: through the native code against the
// interpreter.
TEST(Native, TakesSquaresWhereTheReferencePartsFromTheNearest) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    std::mt19937_64 rng(5);
    std::vector<std::pair<double, double>> bases;  // (b unused)
    for (const int scale : {0, 3, 7}) {
        int found = 0;
        for (int tries = 0; tries < 1'000'000 && found < 8; ++tries) {
            const double a = std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u), scale);
            if (detail::PowerReference(a, 2) != a * a) {
                bases.emplace_back(a, 0.0);
                ++found;
            }
        }
        ASSERT_EQ(found, 8) << "scale " << scale;
    }
    EXPECT_EQ(EvaluateCases("a^2+a^3*0.5", true, bases), EvaluateCases("a^2+a^3*0.5", false, bases));
}

// The written-out powers in quarters likewise: bases whose reference is not
// the double nearest the exact power (the double-double's h, which the proof
// gives even where it refuses), which only the proof's margin keeps the code
// from taking; and plain full-precision bases, which it takes. Each exponent
// alone and beside a whole power, through the native code against the
// interpreter; between the cases a base whose power the proof takes.
TEST(Native, TakesQuarterPowersOnlyWhereTheReferenceIsTheNearest) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    struct Case {
        const char* text;
        double b;
    };
    for (const Case c : {Case{"a^0.5", 0.5}, Case{"a^1.5+a^2", 1.5}, Case{"a^2.5", 2.5}, Case{"a^0.25*a^3", 0.25}}) {
        SCOPED_TRACE(c.text);
        const int j = static_cast<int>(c.b * 4);
        double ordinary = 1.25, h;
        while (!detail::TryQuarterPowerWithFma(ordinary, j, h)) ordinary += 0.125;
        std::mt19937_64 rng(11);
        std::vector<std::pair<double, double>> bases;  // (b unused)
        int parting = 0;
        for (const int scale : {0, 5, -9}) {
            for (int tries = 0; tries < 2'000'000 && parting < 8 * (scale == 0 ? 1 : scale == 5 ? 2 : 3); ++tries) {
                const double a = std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u), scale);
                h = std::numeric_limits<double>::quiet_NaN();
                if (!detail::TryQuarterPowerWithFma(a, j, h) && !std::isnan(h) && detail::PowerReference(a, c.b) != h) {
                    bases.emplace_back(a, 0.0);
                    ++parting;
                }
                if (tries % 50'000 == 0) bases.emplace_back(a, 0.0);
            }
        }
        ASSERT_EQ(parting, 24);
        EXPECT_EQ(EvaluateCases(c.text, true, bases, ordinary), EvaluateCases(c.text, false, bases, ordinary));
    }
}

// An exact zero operand of "*" or a zero dividend of "/" is proved (the
// result a zero of the operands' signs), so the code runs to its end rather
// than stopping at every evaluation for the interpreter to take the order
// again; where the other operand makes the result NaN it still stops. Each
// case also against the interpreter.
TEST(Native, TakesZeroOperandsToTheEnd) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    struct Case {
        const char* text;
        double a, b;
        bool runs;  // the code runs to its end
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a*b+c", 0.0, 1.1, true},     {"a*b+c", -0.0, 1.1, true},    {"a*b+c", 0.0, -2.5, true},
        {"a*b+c", 1e-310, -0.0, true}, {"a*b+c", DBL_MAX, 0.0, true}, {"a*b+c", 0.0, inf, false},
        {"a*b+c", nan, 0.0, false},    {"c-0*a", 7.0, 1.0, true},     {"c-b*0.00", 1.0, -3.0, true},
        {"a/b+c", 0.0, 1.1, true},     {"a/b+c", -0.0, 3.0, true},    {"a/b+c", 0.0, -1e-310, true},
        {"a/b+c", 0.0, DBL_MAX, true}, {"a/b+c", 0.0, 0.0, false},    {"a/b+c", -0.0, inf, false},
        {"a/b+c", 0.0, nan, false},    {"b*c-(a/b)*a", 0.0, 0.1, true}, {"b*c-a/b*a", 0.0, 0.1, false}, {"a*b", -0.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " a=" << c.a << " b=" << c.b);
        std::vector<State> states;
        for (const bool native : {true, false}) {
            TVarList list;
            TExpressionTree tree;
            tree.Variables = &list;
            tree.SetExpression(c.text);
            list.SetVariable("a", 1.5);
            list.SetVariable("b", 2.5);
            list.SetVariable("c", 0.25);
            detail::g_nativeAfter = native ? 1 : 0;
            for (int round = 0; round < 2; ++round) tree.Root->Evaluate(true, true);
            detail::g_nativeAfter = 64;
            list.Items(0)->Value = c.a;
            list.Items(1)->Value = c.b;
            Unwrite(tree.Root);
            auto* order = const_cast<detail::EvaluationOrder*>(detail::TreeGeneration::KeptOrder(tree));
            ASSERT_TRUE(order);
            ASSERT_EQ(order->native.run != nullptr, native);
            State state;
            // With the EVEX forms an operand off the grid of 2^-1021 (a
            // subnormal) stops the code.
            const bool runs = c.runs && (!detail::NativeTakesEvex() || (OnGrid(c.a) && OnGrid(c.b)));
            if (native) {
                EXPECT_EQ(order->native.run(), runs);
                if (!runs) Unwrite(tree.Root);
            }
            if (!native || !runs) {
                try {
                    tree.Root->Evaluate(false, true);
                } catch (const ArithmeticFault& f) {
                    state.fault = f.what();
                }
            }
            for (const auto& [depth, node] : DepthFirstNodes(tree.Root)) state.nodes.emplace_back(node->Valid, node->Value);
            states.push_back(std::move(state));
        }
        EXPECT_EQ(states[0], states[1]);
    }
}

// The code without a read of MXCSR (the EVEX forms) under whatever MXCSR the
// host set: flush-to-zero, denormals-are-zero, each rounding direction, every
// exception unmasked. Each case runs the compiled code straight and, where it
// stops, the evaluation the short entry makes; every node and the fault are
// those of an interpreter-only tree. Values: full precision, tiny ones on the
// grid whose sums cancel to below 2^-1000 and whose products and quotients
// sit at the proofs' limits (error terms subnormal), off the grid, zeros,
// and ones that fault.
TEST(Native, KeepsToItsResultsWhateverMxcsrHolds) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    const Strings texts = {"a*b+c*d-x", "(a-b)*c+d", "a-b", "(a+b)/(c-d)*x", "a/b-c", "a^2+b^0.5-c^2.5/d^0.25+x^3"};
    std::mt19937_64 rng(3);
    auto full = [&](int scale) {
        return std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u), scale);
    };
    std::vector<std::vector<double>> sets;  // a b c d x
    for (int i = 0; i < 40; ++i) sets.push_back({full(0), full(1), full(-1), full(0), full(2)});
    for (int i = 0; i < 40; ++i) {
        const double a = full(-960);
        sets.push_back({a, std::nextafter(a, 0.0), full(-484), full(-485), full(-30)});
        sets.push_back({full(-484), full(-485), full(-960), std::nextafter(-full(-960), 0.0), full(-480)});
    }
    sets.push_back({1e-310, 2.0, 3.0, 1.0, 0.5});
    sets.push_back({3e-310, 1e-310, 1.5, 0.25, 1.0});
    sets.push_back({0.0, -0.0, 1.5, 1.5, 0.0});
    sets.push_back({1e300, 1e300, 1e300, -1e300, 1e10});
    sets.push_back({1.0, 0.0, 0.0, 0.0, 1.0});
    const unsigned mxcsrs[] = {0x9FC0, 0x9F80, 0x1FC0, 0x5F80, 0x3F80, 0x7F80, 0x0000, 0x8040};
    const bool evex = detail::NativeTakesEvex();
    for (const std::string& text : texts) {
        for (const unsigned mxcsr : mxcsrs) {
            SCOPED_TRACE(testing::Message() << text << " MXCSR " << std::hex << mxcsr);
            TVarList nativeList, plainList;
            TExpressionTree native, plain;
            native.Variables = &nativeList;
            plain.Variables = &plainList;
            native.SetExpression(text);
            plain.SetExpression(text);
            double start = 1.25;
            for (const char* name : {"a", "b", "c", "d", "x"}) {
                nativeList.SetVariable(name, start);
                plainList.SetVariable(name, start);
                start += 0.5;
            }
            {
                const NativeAfter after(1);
                for (int round = 0; round < 2; ++round) native.Root->Evaluate(true, true);
            }
            auto* order = const_cast<detail::EvaluationOrder*>(detail::TreeGeneration::KeptOrder(native));
            ASSERT_TRUE(order && order->native.run);
            // (Powers are written in the VEX forms, which read MXCSR.)
            const bool powers = text.find('^') != std::string::npos;
            EXPECT_EQ(order->native.sse, !evex || powers);
            int ran = 0;
            for (const std::vector<double>& set : sets) {
                State got;
                for (std::size_t i = 0; i < set.size(); ++i) {
                    nativeList.Items(static_cast<int>(i))->Value = set[i];
                    plainList.Items(static_cast<int>(i))->Value = set[i];
                }
                Unwrite(native.Root);
                Unwrite(plain.Root);
                order->native.stops = 0;  // kept, however many cases stop it
                ASSERT_TRUE(order->native.run);
                const unsigned saved = _mm_getcsr();
                bool done = false;
                try {
                    _mm_setcsr(mxcsr);
                    done = !order->native.sse && order->native.run();
                    if (!done) {
                        Unwrite(native.Root);
                        native.Root->Evaluate(true, true);
                    }
                    _mm_setcsr(saved);
                } catch (const ArithmeticFault& f) {
                    _mm_setcsr(saved);
                    got.fault = f.what();
                }
                ran += done && &set - sets.data() < 40;
                for (const auto& [depth, node] : DepthFirstNodes(native.Root)) got.nodes.emplace_back(node->Valid, node->Value);
                ASSERT_EQ(got, Evaluated(plain.Root));
            }
            // The full-precision cases run the code to its end (with the EVEX
            // forms; the proofs fail about one sum or product in a thousand).
            if (evex && !powers) {
                EXPECT_GE(ran, 38);
            }
        }
    }
}

// Trees on threads of their own, each compiled there, and a tree compiled on
// one thread and then evaluated on another: every evaluation's nodes against
// the plain evaluation of a twin on the same thread (the code keeps no state
// of its own between runs, nor any shared by threads).
TEST(Native, AgreesOnOtherThreads) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    using Nodes = std::vector<std::pair<bool, double>>;
    struct Pair {
        TVarList list, twinList;
        TExpressionTree tree, twin;
        explicit Pair(const std::string& text) {
            tree.Variables = &list;
            twin.Variables = &twinList;
            tree.SetExpression(text);
            twin.SetExpression(text);
        }
        static Nodes NodesOf(TExpressionNode* root) {
            Nodes out;
            for (const auto& [depth, node] : DepthFirstNodes(root)) out.emplace_back(node->Valid, node->Value);
            return out;
        }
        // Evaluations with values from seed; the number of them whose nodes
        // differ from the twin's, and whether the tree's order ended compiled.
        std::pair<int, bool> Run(unsigned seed, int times) {
            std::mt19937_64 rng(seed);
            int differ = 0;
            for (int k = 0; k < times; ++k) {
                for (const char* name : {"a", "b", "c"}) {
                    const double v = 0.5 + 2 * std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u) - 2;
                    list.SetVariable(name, v);
                    twinList.SetVariable(name, v);
                }
                std::string fault, twinFault;
                try {
                    tree.Root->Evaluate(true, true);
                } catch (const ArithmeticFault& f) {
                    fault = f.what();
                }
                try {
                    detail::EvaluateUnfused(*twin.Root, true, true);
                } catch (const ArithmeticFault& f) {
                    twinFault = f.what();
                }
                differ += NodesOf(tree.Root) != NodesOf(twin.Root) || fault != twinFault;
            }
            const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
            return {differ, order && order->native.run};
        }
    };
    const Strings texts = {"a*b+c*a-b", "(a+b)/(c-a)*b", "a^2+b^3-c/a", "a*b-(c*(a-(b/(c+2.5))))", "a mod 3+b"};
    detail::g_nativeAfter = 1;
    std::vector<std::pair<int, bool>> results(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            Pair pair(texts[t % texts.size()]);
            results[t] = pair.Run(t, 2000);
        });
    for (std::thread& thread : threads) thread.join();
    for (const auto& [differ, compiled] : results) {
        EXPECT_EQ(differ, 0);
        EXPECT_TRUE(compiled);
    }
    // Compiled here, evaluated on another thread, then here again.
    Pair moved(texts[0]);
    const auto here = moved.Run(100, 50);
    std::pair<int, bool> there;
    std::thread([&] { there = moved.Run(101, 2000); }).join();
    const auto back = moved.Run(102, 50);
    detail::g_nativeAfter = 256;
    EXPECT_EQ(here, (std::pair<int, bool>{0, true}));
    EXPECT_EQ(there, (std::pair<int, bool>{0, true}));
    EXPECT_EQ(back, (std::pair<int, bool>{0, true}));
}

// Code that stops at every evaluation (here: a folded constant a caller
// edited) is dropped after detail::kMostStops of them; the values stay the
// interpreter's all along.
TEST(Native, DropsCodeThatStopsEveryTime) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    TVarList list;
    TExpressionTree tree;
    tree.Variables = &list;
    tree.SetExpression("a+(2*3)");
    list.SetVariable("a", 1.5);
    const NativeAfter after(1);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(tree.Root->Evaluate(true, true), 7.5);
    const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
    ASSERT_TRUE(order && order->native.run);
    TExpressionNode* three = nullptr;
    for (const auto& [depth, node] : DepthFirstNodes(tree.Root))
        if (node->NodeType == ttConstant && node->Value == 3) three = const_cast<TExpressionNode*>(node);
    ASSERT_NE(three, nullptr);
    three->Value = 4;
    for (std::uint32_t round = 0; round < detail::kMostStops; ++round) {
        EXPECT_TRUE(order->native.run);
        EXPECT_EQ(tree.Root->Evaluate(true, true), 9.5);
    }
    EXPECT_FALSE(order->native.run);
    EXPECT_EQ(tree.Root->Evaluate(true, true), 9.5);
}

// The written-out powers take each base exactly as their proofs in
// arith/whole_power.cpp do: the code runs to its end where the proof proves
// the power, with its value, and stops where it refuses (a refusal the
// interpreter then makes good would not show in its values alone). Exponents
// as constants and folded; bases at every scale, at the proofs' limits (zero,
// subnormal, negative, infinite, NaN, 2^-960 .. 2^1000 results, bounds of the
// logarithm near 100) and many near 1, where most are proved.
TEST(Native, WritesOutPowersAsTheirProofsTakeThem) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    struct Case {
        const char* text;
        int quarters;
    };
    const Case cases[] = {{"a^0.5", 2},     {"a^1.5", 6},     {"a^2.5", 10},    {"a^0.25", 1},   {"a^2", 8},
                          {"a^3", 12},      {"a^4", 16},      {"a^(1/2)", 2},   {"a^(5/2)", 10}, {"a^(1/4)", 1},
                          {"a^(1+1)", 8}};
    std::mt19937_64 rng(13);
    std::vector<double> bases = {0.0,     -0.0,      1.0,      -1.0,     DBL_MAX,  DBL_MIN,  1e-310,
                                 0x1p-969, 0x1p-960, 0x1p1000, -2.5,     0x1p-1074,
                                 std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int scale = -1080; scale <= 1023; scale += 3)
        for (int k = 0; k < (std::abs(scale) < 40 ? 40 : 2); ++k)
            bases.push_back(std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u), scale));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TVarList list;
        TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression(c.text);
        list.SetVariable("a", 1.5);
        {
            const NativeAfter after(1);
            for (int round = 0; round < 2; ++round) tree.Root->Evaluate(true, true);
        }
        const detail::EvaluationOrder* order = detail::TreeGeneration::KeptOrder(tree);
        ASSERT_TRUE(order && order->native.run);
        int proved = 0;
        for (const double a : bases) {
            list.Items(0)->Value = a;
            Unwrite(tree.Root);
            double want = 0;
            const bool proves = c.quarters % 4 == 0 ? detail::TryWholePowerWithFma(a, c.quarters / 4, want)
                                                    : detail::TryQuarterPowerWithFma(a, c.quarters, want);
            ASSERT_EQ(order->native.run(), proves) << std::hexfloat << a;
            if (proves) {
                EXPECT_TRUE(tree.Root->Valid);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(tree.Root->Value), std::bit_cast<std::uint64_t>(want))
                    << std::hexfloat << a;
            }
            proved += proves;
        }
        EXPECT_GT(proved, static_cast<int>(bases.size()) / 8);
    }
}

// Through the short entry, as a host calls it, under whatever the host set:
// MXCSR (flush-to-zero, denormals-are-zero, each rounding, exceptions
// unmasked one by one) and the x87 control word (precision, rounding,
// exceptions unmasked). Constants on the grid of 2^-1021 and off it (which
// sends the code to the VEX forms and the MXCSR check), values at the proofs'
// limits, and a constant written off the grid between evaluations: every
// node and fault as an interpreter-only twin's under the default environment.
TEST(Native, KeepsToItsResultsWhateverTheHostSet) {
    if (!detail::NativeTierAvailable()) GTEST_SKIP() << "no native tier in this build or on this processor";
    const std::string offGrid = "0." + std::string(299, '0') + "1";  // 1e-300, below 2^-969
    const std::string onGrid = "0." + std::string(290, '0') + "1";   // 1e-291
    struct Case {
        std::string text;
        bool sse;  // the code checks MXCSR (with the EVEX forms)
    };
    const Case cases[] = {{"a*b+c*" + onGrid, false},         {"(a-b)*c+" + offGrid, true},
                          {"a/(b+" + offGrid + "*3)", true},  {"(a-b)/c-" + onGrid + "*c", false},
                          {"a*b-c/" + onGrid, false},         {"a+0*" + offGrid, false},
                          {"a+c*" + offGrid, true}};
    const unsigned mxcsrs[] = {0x1F80, 0x9FC0, 0x9F80, 0x1FC0, 0x5F80, 0x3F80, 0x7F80,
                               0x1F00, 0x1E80, 0x1D80, 0x1B80, 0x1780, 0x0F80, 0x0000};
    const fpu_control_t words[] = {0x037F, 0x027F, 0x007F, 0x0B7F, 0x077F, 0x0F7F, 0x0372, 0x0360};
    std::mt19937_64 rng(17);
    auto full = [&](int scale) {
        return std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0'0000'0000'0000u), scale);
    };
    const bool evex = detail::NativeTakesEvex();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TVarList nativeList, plainList;
        TExpressionTree native, plain;
        native.Variables = &nativeList;
        plain.Variables = &plainList;
        native.SetExpression(c.text);
        plain.SetExpression(c.text);
        for (const char* name : {"a", "b", "c"}) {
            nativeList.SetVariable(name, 1.25);
            plainList.SetVariable(name, 1.25);
        }
        {
            const NativeAfter after(1);
            for (int round = 0; round < 2; ++round) native.Root->Evaluate(true, true);
        }
        const NativeAfter after(0);
        plain.Root->Evaluate(true, true);
        auto* order = const_cast<detail::EvaluationOrder*>(detail::TreeGeneration::KeptOrder(native));
        ASSERT_TRUE(order && order->native.run);
        EXPECT_EQ(order->native.sse, !evex || c.sse);
        TExpressionNode *nativeConstant = nullptr, *plainConstant = nullptr;
        const auto nativeNodes = DepthFirstNodes(native.Root), plainNodes = DepthFirstNodes(plain.Root);
        for (std::size_t i = 0; i < nativeNodes.size(); ++i)
            if (nativeNodes[i].node->NodeType == ttConstant && nativeNodes[i].node->Value != 0) {
                nativeConstant = const_cast<TExpressionNode*>(nativeNodes[i].node);
                plainConstant = const_cast<TExpressionNode*>(plainNodes[i].node);
            }
        ASSERT_TRUE(nativeConstant && plainConstant);
        const double constant = nativeConstant->Value;
        for (std::size_t round = 0; round < 4 * std::size(mxcsrs) * std::size(words); ++round) {
            const double picks[] = {full(0),    full(-969),    -full(-969), full(-968), full(-480),
                                    full(-484), full(60),      0.0,         -0.0,       1e-310,
                                    DBL_MAX,    full(-30),     std::numeric_limits<double>::infinity()};
            // Each MXCSR and control word pair with full-precision values
            // (which run the code to its end) and with the picks.
            const bool fullValues = round / (std::size(mxcsrs) * std::size(words)) % 2 == 0;
            for (int i = 0; i < 3; ++i) {
                const double v = fullValues ? full(i) : picks[rng() % std::size(picks)];
                nativeList.Items(i)->Value = v;
                plainList.Items(i)->Value = v;
            }
            // Every eighth round a constant written off the grid, then back.
            nativeConstant->Value = plainConstant->Value = round % 8 == 7 ? 3e-310 : constant;
            order->native.stops = 0;  // kept, however many rounds stop it
            Unwrite(native.Root);
            Unwrite(plain.Root);
            const unsigned mxcsr = mxcsrs[round % std::size(mxcsrs)];
            const fpu_control_t word = words[round / std::size(mxcsrs) % std::size(words)];
            const unsigned savedMxcsr = _mm_getcsr();
            fpu_control_t savedWord;
            _FPU_GETCW(savedWord);
            std::feclearexcept(FE_ALL_EXCEPT);  // an unmasked pending exception would trap at once
            _FPU_SETCW(word);
            _mm_setcsr(mxcsr);
            const State got = Evaluated(native.Root);
            _mm_setcsr(savedMxcsr);
            std::feclearexcept(FE_ALL_EXCEPT);
            _FPU_SETCW(savedWord);
            ASSERT_EQ(got, Evaluated(plain.Root)) << "round " << round << " MXCSR " << std::hex << mxcsr << " x87 " << word;
            ASSERT_TRUE(order->native.run);
        }
    }
}
