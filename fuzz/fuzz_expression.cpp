// SetExpression then Evaluate on arbitrary bytes: the first byte picks the
// mode (silent or not, with or without variables, balance check on or off,
// decimal separator, which values the variables take), the rest is the text. Checks the tree invariants after
// every build and the variable list after every evaluation that ran to its
// end.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "arith/double_product.h"
#include "arith/double_quotient.h"
#include "arith/double_sum.h"
#include "eval/evaluation_order.h"
#include "eval/native.h"
#include "invariants.h"
#include "operators.h"
#include "mathcomp/errors.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"

namespace {
int g_messages = 0;

// Bit for bit (a NaN equal to itself, 0 not equal to -0), without the
// sanitizer's interceptor call that memcmp costs.
MATHCOMP_FUZZ_CHECKER inline bool SameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
void Count(const std::string&, void*) { ++g_messages; }

// After an evaluation that ran to its end, every valid "+", "-", "*", "/" and
// "^" node holds what the plain x87 reference gives for its operands' values:
// the double sum, product and quotient fast paths, the whole and quarter
// powers (x^3, x^0.5, x^-1) and the power's kept logarithm must never part
// from it.
MATHCOMP_FUZZ_CHECKER void CheckAgainstReference(const mathcomp::TExpressionNode* node) {
    using namespace mathcomp::detail;
    if (node->NodeType != mathcomp::ttOperator || node->Children.size() != 2 || !node->Valid) return;
    const double a = node->Children[0]->Value, b = node->Children[1]->Value;
    double expected;
    try {
        if (node->Text == "+")
            expected = SumReference(a, b);
        else if (node->Text == "-")
            expected = SumReference(a, -b);
        else if (node->Text == "*")
            expected = ProductReference(a, b);
        else if (node->Text == "/" && b != 0)  // a zero divisor faults before the quotient
            expected = QuotientReference(a, b);
        else if (node->Text == "^")
            expected = PowerReference(a, b);
        else
            return;
    } catch (const mathcomp::ArithmeticFault&) {
        FUZZ_CHECK(false && "the reference faults where the fast path gave a value");
    }
    FUZZ_CHECK(SameBits(expected, node->Value));
}

// Values for the variables after the first round (where they are all 0, and
// every sum is exact): ones whose sums land on or near a midpoint between two
// doubles, so that the double sums' proofs refuse some terms of a run and not
// others, besides the extremes of the format.
constexpr double kValues[] = {1.0,
                              -1.0,
                              0.1,
                              1.0 / 3,
                              0x1p-53,                // 1 + this is a midpoint
                              0x1.0000000000001p-53,  // just past it
                              0x1.ffcp-54,            // between the proofs' band and the midpoint
                              0x1p-64,                // below the extended grid at 1
                              0x1p53,
                              -0x1p53,
                              0x1.fffffffffffffp1023,
                              -0x1.fffffffffffffp1023,
                              0x1p-1074,
                              0x1p-1022,
                              -0.0,
                              INFINITY};

// Every variable of both lists the same value, drawn from kValues by its
// name, the mode byte and the round.
void SetValues(mathcomp::TVarList& list, mathcomp::TVarList& twin, std::uint8_t mode, int round) {
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& name = list.Items(i)->Name;
        const std::size_t pick = std::hash<std::string>{}(name) + (mode >> 5) + 7u * static_cast<unsigned>(round);
        const double value = kValues[pick % std::size(kValues)];
        mathcomp::TVariableRecord* other = twin.FindVariable(name);
        FUZZ_CHECK(other != nullptr);
        list.Items(i)->Value = other->Value = value;
    }
}

// After a round: the tree's invariants, its variables listed and its
// operators against the references (where its evaluation ran to its end), and
// every node against the twin's: one walk over both trees in step, each node
// before its children, through a stack kept from one input to the next.
MATHCOMP_FUZZ_CHECKER void CheckRound(const mathcomp::TExpressionTree& tree, const mathcomp::TExpressionTree& twin,
                                      bool ranToItsEnd, bool useVariables) {
    using Pair = std::pair<const mathcomp::TExpressionNode*, const mathcomp::TExpressionNode*>;
    static std::vector<Pair> stack;
    stack.clear();
    FUZZ_CHECK(tree.Root->Parent == nullptr);
    stack.push_back({tree.Root, twin.Root});
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        CheckNodeInvariants(tree, x);
        if (ranToItsEnd) {
            if (useVariables) CheckVariableListed(tree, x);
            CheckAgainstReference(x);
        }
        FUZZ_CHECK(x->Valid == y->Valid);
        FUZZ_CHECK(SameBits(x->Value, y->Value));
        // The same shape: the same number of children at every node.
        FUZZ_CHECK(x->Children.size() == y->Children.size());
        for (std::size_t i = x->Children.size(); i-- > 0;) stack.push_back({x->Children[i], y->Children[i]});
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    mathcomp::SetMessageHandler(&Count);
    mathcomp::SetDecimalSeparator((data[0] & 8) ? ',' : '.');
    const bool silent = data[0] & 1;
    const bool useVariables = data[0] & 2;
    const bool checkParentheses = !(data[0] & 4);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    mathcomp::TVarList list;
    mathcomp::TExpressionTree tree;
    tree.Variables = &list;
    tree.CheckParentheses = checkParentheses;
    g_messages = 0;
    tree.SetExpression(text);
    const bool openLeft = CheckTreeInvariants(tree);
    long balance = 0;
    for (char c : text) balance += (c == '(') - (c == ')');
    // A pass of a balanced text that ran to its end (no message) leaves no "(" node.
    if (g_messages == 0 && balance == 0 && !text.empty()) FUZZ_CHECK(!openLeft);

    // A twin tree takes the plain form at every evaluation: its steps listed
    // afresh, every node its own step (no fused kind, no kept order, no short
    // entry); both must end in the same state every time. The tree's kept
    // order is compiled to native code after its first quiet run, so the
    // later rounds take that code.
    mathcomp::detail::g_nativeAfter = 1;
    mathcomp::TVarList twinList;
    mathcomp::TExpressionTree twin;
    twin.Variables = &twinList;
    twin.CheckParentheses = checkParentheses;
    twin.SetExpression(text);
    for (int round = 0; round < 4 && tree.Root; ++round) {
        if (round > 0 && useVariables) SetValues(list, twinList, data[0], round);
        const int before = g_messages;
        std::string fault, twinFault;
        try {
            tree.Root->Evaluate(silent, useVariables);
        } catch (const mathcomp::ArithmeticFault& f) {
            fault = f.what();
        }
        const int messages = g_messages - before;
        if (silent) FUZZ_CHECK(messages == 0);
        try {
            mathcomp::detail::EvaluateUnfused(*twin.Root, silent, useVariables);
        } catch (const mathcomp::ArithmeticFault& f) {
            twinFault = f.what();
        }
        FUZZ_CHECK(fault == twinFault);
        FUZZ_CHECK(g_messages - before == 2 * messages);
        FUZZ_CHECK(list.Count() == twinList.Count());
        CheckRound(tree, twin, fault.empty(), useVariables);
    }
    mathcomp::SetMessageHandler(nullptr);
    return 0;
}
