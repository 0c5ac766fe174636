// The operator table drives the tokenizer, the builder and the evaluator;
// every row must come out of all three as the row says.
#include "operators.h"
#include "eval/operator_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/tree_text.h"
#include "message_capture.h"

using namespace mathcomp;
using detail::kOperatorTable;
using detail::Op;
using detail::OperatorRow;

namespace {

const OperatorRow* FindByScan(std::string_view text) {
    for (const OperatorRow& row : kOperatorTable)
        if (row.text == text) return &row;
    return nullptr;
}

// Every text of up to two bytes, and the rows' texts with a byte changed,
// added or taken away.
std::vector<std::string> NearTexts() {
    std::vector<std::string> texts = {""};
    for (int c = 0; c < 256; ++c) {
        texts.emplace_back(1, static_cast<char>(c));
        for (int d = 0; d < 256; ++d) texts.push_back({static_cast<char>(c), static_cast<char>(d)});
    }
    for (const OperatorRow& row : kOperatorTable) {
        const std::string text(row.text);
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (const char c : {'x', 'D', 'v', '\0', '\xff', ' '}) {
                std::string changed = text;
                changed[i] = c;
                texts.push_back(changed);
            }
            texts.push_back(text.substr(0, i));
        }
        texts.push_back(text + "r");
        texts.push_back("x" + text);
        texts.push_back(text + text);
    }
    return texts;
}

}  // namespace

TEST(OperatorTable, LookUpAgreesWithAScanOfTheRows) {
    for (const std::string& text : NearTexts())
        ASSERT_EQ(detail::FindRow(text), FindByScan(text)) << "[" << text << "]";
}

TEST(OperatorTable, ListingsStepOfAnOperatorIsItsRows) {
    // The sign table of the listing against the row the look-up finds.
    for (const std::string& text : NearTexts())
        ASSERT_EQ(detail::OperatorStep(text), detail::OperatorStepReference(text)) << "[" << text << "]";
    // And the reference itself, row by row.
    using detail::EvaluationStep;
    for (const OperatorRow& row : kOperatorTable) {
        const detail::OperatorStepOf step = detail::OperatorStepReference(row.text);
        switch (row.op) {
            case Op::Add: EXPECT_EQ(step, (detail::OperatorStepOf{EvaluationStep::AddSub, 0})); break;
            case Op::Subtract: EXPECT_EQ(step, (detail::OperatorStepOf{EvaluationStep::AddSub, 1})); break;
            case Op::Multiply: EXPECT_EQ(step, (detail::OperatorStepOf{EvaluationStep::Multiply, 0})); break;
            case Op::None: EXPECT_EQ(step.kind, EvaluationStep::Other) << row.text; break;
            default:
                EXPECT_EQ(step.kind, EvaluationStep::Binary) << row.text;
                EXPECT_EQ(static_cast<Op>(step.op), row.op) << row.text;
        }
    }
}

TEST(OperatorTable, EveryOperatorIsATokenAnOperatorNodeAndItsOwnWrongCountMessage) {
    for (const OperatorRow& row : kOperatorTable) {
        if (row.op == Op::None) continue;
        const std::string text(row.text);
        SCOPED_TRACE(text);
        MessageCapture capture;
        TExpressionTree tree;
        // Signs split without blanks; words need them.
        tree.SetExpression(text.size() == 1 ? "6" + text + "3" : "6 " + text + " 3");
        EXPECT_EQ(tree.Tokens, (std::vector<std::string>{"6", text, "3"}));
        EXPECT_EQ(TreeNotation(tree.Root), text + "(6, 3)");
        tree.Root->Evaluate(false, false);
        EXPECT_TRUE(tree.Root->Valid);
        EXPECT_EQ(detail::FindOperator(text), &row);

        tree.SetExpression("6 " + text);
        tree.Root->Evaluate(false, false);
        EXPECT_FALSE(tree.Root->Valid);
        EXPECT_EQ(capture.Take(), (std::vector<std::string>{std::string(row.countMessage) + "1 values."}));
    }
}
