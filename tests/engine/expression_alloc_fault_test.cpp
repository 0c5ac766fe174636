// Memory running out at each allocation of compiling and evaluating in turn:
// an outcome every time (never an exception out of Evaluate), and the same
// expression evaluates correctly once memory is back.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <optional>

#include "failing_allocation.h"
#include "mathcomp/expression.h"

TEST(ExpressionAllocationFaults, EveryAllocationMayFail) {
    const char* text = "a*b + c*(d - e) + f";
    bool failedSomewhere = false;
    for (std::size_t n = 1;; ++n) {
        std::optional<mathcomp::Expression> e;
        mathcomp::Outcome outcome;
        bool happened = false;
        {
            failing_allocation::Scope scope(n);
            try {
                e.emplace(text, std::initializer_list<const char*>{"a", "b", "c", "d", "e", "f"});
                outcome = e->Evaluate({1, 2, 3, 4, 5, 6});
            } catch (const std::bad_alloc&) {
                // Only the constructor may throw: it has nothing to answer with.
                ASSERT_FALSE(outcome.error.has_value());
            }
            happened = failing_allocation::Happened();
        }
        if (!happened) {
            ASSERT_TRUE(outcome.ok());
            EXPECT_EQ(outcome.value, 2 + 3 * (4 - 5) + 6);
            break;
        }
        failedSomewhere = true;
        if (!e) continue;
        if (outcome.error) {
            EXPECT_EQ(outcome.error->kind, mathcomp::ExpressionError::Kind::OutOfMemory) << n;
            EXPECT_TRUE(std::isnan(outcome.value));
        }
        // Memory is back: a compiled expression evaluates; one whose compiling ran out says so.
        const mathcomp::Outcome again = e->Evaluate({1, 2, 3, 4, 5, 6});
        if (e->Compiled()) {
            ASSERT_TRUE(again.ok()) << n << ": " << again.error->message;
            EXPECT_EQ(again.value, 5);
        } else {
            EXPECT_EQ(again.error->kind, mathcomp::ExpressionError::Kind::OutOfMemory) << n;
        }
        ASSERT_LT(n, 10000u);
    }
    EXPECT_TRUE(failedSomewhere);
}
