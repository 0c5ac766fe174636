// Many rows at once against the one-row loop over the classes: each row's
// value to the bit, its outcome, its fault and the defect's messages, on one
// thread and on several.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mathcomp/rows.h"
#include "message_capture.h"

using mathcomp::RowOutcome;

namespace {

// What the reference gives for one row. When Evaluate throws, value keeps its initial 0, so it
// means nothing for a row with a fault and is not compared there.
struct Row {
    double value = 0;
    RowOutcome outcome = RowOutcome::Valid;
    std::vector<std::string> messages;
};

// The one-row loop: one tree, one SetVariable per name and row, Evaluate.
std::vector<Row> OneRowAtATime(const std::string& text, const std::vector<std::string>& names,
                               const std::vector<std::vector<double>>& columns, std::size_t n) {
    // The list is declared before the tree, so it is destroyed after it and tree.Variables never
    // points at a dead list.
    mathcomp::TVarList list;
    mathcomp::TExpressionTree tree;
    tree.Variables = &list;
    tree.SetExpression(text);
    std::vector<Row> rows(n);
    for (std::size_t r = 0; r < n; ++r) {
        // The text is parsed once, above; only the variables change from row to row. Column i
        // belongs to names[i], the same pairing that Rows is given.
        for (std::size_t i = 0; i < names.size(); ++i) list.SetVariable(names[i], columns[i][r]);
        // A fresh capture for each row keeps one row's messages from being counted with the next
        // row's.
        MessageCapture capture;
        try {
            rows[r].value = tree.Root->Evaluate(false, true);
            // Valid is read after Evaluate, and the value is kept for a defective row too, because
            // the comparison checks its bits as well.
            rows[r].outcome = tree.Root->Valid ? RowOutcome::Valid : RowOutcome::Defect;
        } catch (const mathcomp::ArithmeticFault& fault) {
            // The last arm takes every kind not named before it as IntegerDivisionByZero. A kind
            // added later would land there unnoticed unless its text differs, which the check
            // below would show.
            rows[r].outcome = fault.kind() == mathcomp::ArithmeticFault::Kind::InvalidOperation ? RowOutcome::InvalidOperation
                              : fault.kind() == mathcomp::ArithmeticFault::Kind::FloatDivisionByZero
                                  ? RowOutcome::FloatDivisionByZero
                              : fault.kind() == mathcomp::ArithmeticFault::Kind::Overflow ? RowOutcome::Overflow
                                                                                          : RowOutcome::IntegerDivisionByZero;
            EXPECT_STREQ(mathcomp::RowOutcomeText(rows[r].outcome), fault.what());
        }
        // Taken after the try block, so a row that ended in a fault keeps its messages too.
        rows[r].messages = capture.Take();
    }
    return rows;
}

// Comparing bits tells 0.0 from -0.0, which == does not, and lets a NaN equal a NaN of the same
// pattern, which == never does.
std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Columns of values that land on every fault: zeros, negatives under ^, the
// 32-bit edge, huge products, infinities and NaN; small binary fractions; and
// values with full significands.
std::vector<std::vector<double>> Columns(std::size_t count, std::size_t n, unsigned seed) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double pool[] = {0, -0.0, 1, -1, 2, 0.5, -2.5, 3, 1e308, -1e308, 2147483647.5, 1e-320, 7, 0.1,
                           inf, -inf, nan, 4.9e-324, 1.7976931348623157e308};
    std::mt19937_64 random(seed);
    std::vector<std::vector<double>> columns(count, std::vector<double>(n));
    for (auto& column : columns)
        for (double& x : column)
            switch (random() % 3) {
                case 0: x = pool[random() % std::size(pool)]; break;
                // A whole number from -1000 to 999 divided by a power of two from 1 to 128: draws
                // of 1500 and 3 give 500 / 8 = 62.5, which a double holds exactly.
                case 1: x = std::ldexp(static_cast<double>(random() % 2000) - 1000, -static_cast<int>(random() % 8)); break;
                // Full significands, where rounding the extended result to double shows.
                default: x = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60));
            }
    return columns;
}

// Each row against the one-row loop: outcome, value to the bit, messages.
void ExpectRowsAsWanted(const mathcomp::Rows& rows, const std::vector<Row>& want, const std::vector<double>& values,
                        const std::vector<RowOutcome>& outcomes) {
    for (std::size_t r = 0; r < want.size(); ++r) {
        // A failed ASSERT leaves only this helper, at the first wrong row; the calling test goes
        // on with its next text or thread count.
        ASSERT_EQ(outcomes[r], want[r].outcome) << "row " << r;
        switch (outcomes[r]) {
            case RowOutcome::Valid:
                ASSERT_EQ(Bits(values[r]), Bits(want[r].value)) << "row " << r;
                ASSERT_TRUE(want[r].messages.empty());
                break;
            case RowOutcome::Defect:
                ASSERT_EQ(Bits(values[r]), Bits(want[r].value)) << "row " << r;
                // DefectMessages takes no row number: there is one list for the text, so every
                // defective row of the reference must have raised just these messages in this
                // order.
                ASSERT_EQ(rows.DefectMessages(), want[r].messages) << "row " << r;
                break;
            // A row with a fault has no value to compare; Rows must mark it with NaN. Its messages
            // are not compared.
            default: ASSERT_TRUE(std::isnan(values[r])) << "row " << r;
        }
    }
}

}  // namespace

TEST(Rows, EachRowIsWhatEvaluateGives) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    std::vector<std::string> texts = {
        "a*b+c*d-e",  "a*a*a - 3*a*b + b*b - c*d*e + 7", "a/b", "a div b", "a mod b", "a^b",
        "(a+b)*(c-d)/e", "a and b or c xor d", "a = b", "a*b + z", "a+", "a + b c", "(*a)", "1E400 + a",
        "a*1e300*1e300", "  ", "a", "(((a)))", "a*b*c*d*e*1e200", "e/d/c/b/a", "1e-5*a", "a + 0.1 - 0.1",
    };
    // Random trees of + - * / over the variables and a few constants, with groups.
    std::mt19937 shapes(2029);
    // z has no column and is never set in the reference's list. The 0 brings divisions by zero,
    // and 1e300 drives products past the range of a double.
    const char* leaves[] = {"a", "b", "c", "d", "e", "0.1", "3", "1e300", "0", "z"};
    const char* signs[] = {"+", "-", "*", "/"};
    for (int t = 0; t < 40; ++t) {
        std::string text = leaves[shapes() % std::size(leaves)];
        // The count is drawn once, in the loop's initialiser, so 1 to 12 terms follow the first
        // leaf.
        for (int k = 0, terms = 1 + static_cast<int>(shapes() % 12); k < terms; ++k) {
            std::string leaf = leaves[shapes() % std::size(leaves)];
            if (shapes() % 4 == 0) leaf = "(" + leaf + signs[shapes() % 4] + leaves[shapes() % std::size(leaves)] + ")";
            text += signs[shapes() % 4] + leaf;
            // Grouping all the text so far makes the next sign apply to the whole of it: a+b
            // followed by *c becomes (a+b)*c, a shape that plain precedence would not give.
            if (shapes() % 5 == 0) text = "(" + text + ")";
        }
        texts.push_back(text);
    }
    const std::size_t n = 5000;
    const std::vector<std::vector<double>> columns = Columns(names.size(), n, 29);
    // The spans only point into columns, which must stay alive and keep its size as long as they
    // are used.
    std::vector<std::span<const double>> spans(columns.begin(), columns.end());

    std::set<RowOutcome> seen;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<Row> want = OneRowAtATime(text, names, columns, n);
        for (const Row& row : want) seen.insert(row.outcome);
        mathcomp::Rows rows(text, names);
        // Even malformed texts such as "a+" and "(*a)" must compile here; what is wrong with them
        // shows in the outcomes of the rows.
        ASSERT_TRUE(rows.CompileError() == std::nullopt);
        std::vector<double> values(n);
        std::vector<RowOutcome> outcomes(n);
        rows.Evaluate(spans, values, outcomes);
        ExpectRowsAsWanted(rows, want, values, outcomes);
    }
    // The table reaches every outcome a row can have.
    EXPECT_EQ(seen, (std::set<RowOutcome>{RowOutcome::Valid, RowOutcome::Defect, RowOutcome::InvalidOperation,
                                          RowOutcome::FloatDivisionByZero, RowOutcome::Overflow,
                                          RowOutcome::IntegerDivisionByZero}));
}

// Enough rows for several threads: each thread's block is what the one-row
// loop gives, whichever path the text takes.
TEST(Rows, SeveralThreadsGiveTheSameRows) {
    const std::vector<std::string> names = {"a", "b", "c"};
    const std::size_t n = 40000;
    const std::vector<std::vector<double>> columns = Columns(names.size(), n, 7);
    std::vector<std::span<const double>> spans(columns.begin(), columns.end());
    // The first two texts use only the four operators, which ColumnProgram takes; it leaves the
    // other three, with ^, mod and a missing operand, to the other path.
    for (const char* text : {"a*b+c*a-b", "a/b - c", "a^b + c", "a mod b", "a+"}) {
        SCOPED_TRACE(text);
        const std::vector<Row> want = OneRowAtATime(text, names, columns, n);
        // 40000 rows divide evenly by 2 and 8 but leave one over for 3, so blocks of unequal size
        // are covered too.
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            // A new object for each thread count, so that no result or defect message of an
            // earlier run can stand in for this one.
            mathcomp::Rows rows(text, names);
            std::vector<double> values(n);
            std::vector<RowOutcome> outcomes(n);
            rows.Evaluate(spans, values, outcomes, threads);
            ExpectRowsAsWanted(rows, want, values, outcomes);
        }
    }
}

TEST(Rows, RefusedTextsAndWrongShapes) {
    // The constructor does not throw for a text it refuses; the error is kept for CompileError,
    // and Evaluate can still be called.
    mathcomp::Rows refused("a+*b", {"a", "b"});
    ASSERT_TRUE(refused.CompileError().has_value());
    const double a[] = {1, 2}, b[] = {3, 4};
    std::vector<double> values(2);
    std::vector<RowOutcome> outcomes(2);
    refused.Evaluate({a, b}, values, outcomes);
    EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::Refused, RowOutcome::Refused}));
    EXPECT_TRUE(std::isnan(values[0]));

    mathcomp::Rows rows("a-b", {"a", "b"});
    // One column for two names is a wrong shape, and so is a second column with fewer rows than
    // the first, below.
    EXPECT_THROW(rows.Evaluate({a}, values, outcomes), std::invalid_argument);
    const double shorter[] = {1};
    EXPECT_THROW(rows.Evaluate({a, shorter}, values, outcomes), std::invalid_argument);
    rows.Evaluate({a, b}, values, outcomes, 4);  // fewer rows than a thread's share: one block
    // 1 - 3 and 2 - 4 are both -2; the two calls that threw have left the object usable.
    EXPECT_EQ(values, (std::vector<double>{-2, -2}));
    // No rows at all.
    rows.Evaluate({std::span<const double>(), std::span<const double>()}, {}, {});
}
