// Rows' fast path takes the trees it is for and no other; the rows test
// compares its results with the one-row loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "message_capture.h"
#include "rows_columns.h"

// Compile answers with a null pointer for a tree it does not take, so each case comes down to one
// comparison with nullptr.
TEST(RowsColumns, TakesOnlyTreesOfTheFourOperators) {
    const std::vector<std::string> names = {"a", "b"};
    struct Case {
        const char* text;
        bool taken;
    };
    // The name z is in neither names nor the list, yet its tree is taken. The literal 1E400 lies
    // beyond the largest double, about 1.8E308, and its tree is not.
    const Case cases[] = {
        {"a*b+3*a-b", true}, {"((a+b))/(a-b)", true}, {"a", true},      {"2.5", true},   {"a + z", true},
        {"a^b", false},      {"a div b", false},      {"a mod b", false}, {"a = b", false}, {"a and b", false},
        {"a+", false},       {"a b", false},          {"(*a)", false},   {"1E400*a", false}, {"  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MessageCapture quiet;
        mathcomp::TVarList list;
        mathcomp::TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression(c.text);
        EXPECT_EQ(mathcomp::detail::ColumnProgram::Compile(tree, names, list) != nullptr, c.taken);
    }
    // A tree that was never given a text must also be answered with null.
    mathcomp::TVarList list;
    mathcomp::TExpressionTree empty;
    EXPECT_EQ(mathcomp::detail::ColumnProgram::Compile(empty, names, list), nullptr);
}
