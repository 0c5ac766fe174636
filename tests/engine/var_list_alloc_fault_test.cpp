// SetVariable when memory runs out: the list stays as it was and nothing leaks.
// Every allocation of this program goes through the counting operator new below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "mathcomp/var_list.h"

namespace {
long g_live = 0;        // allocations not yet released
long g_failAfter = -1;  // allocations left before one fails; -1: none fails
}  // namespace

void* operator new(std::size_t size) {
    if (g_failAfter == 0) throw std::bad_alloc();
    if (g_failAfter > 0) --g_failAfter;
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    ++g_live;
    return block;
}
// (This delete frees what the new above took from malloc.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    if (!block) return;
    --g_live;
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

using namespace mathcomp;

TEST(TVarListFaults, FailedSetVariableLeavesTheListAndLeaksNothing) {
    TVarList list;
    for (int i = 0; i < 7; ++i) list.SetVariable("v" + std::to_string(i), i);  // the next one grows the list
    bool succeeded = false;
    for (long fail = 0; fail < 50 && !succeeded; ++fail) {
        const long live = g_live;
        g_failAfter = fail;
        try {
            list.SetVariable("a name long enough to be allocated on its own", 42);
            succeeded = true;
        } catch (const std::bad_alloc&) {
        }
        g_failAfter = -1;
        if (succeeded) break;
        EXPECT_EQ(g_live, live) << "leak when allocation " << fail << " fails";
        EXPECT_EQ(list.Count(), 7);
        EXPECT_EQ(list.FindVariable("a name long enough to be allocated on its own"), nullptr);
        EXPECT_EQ(list.IndexOfName("v6"), 6);
    }
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(list.FindVariable("a name long enough to be allocated on its own")->Value, 42);
}
