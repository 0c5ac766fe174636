#include "mathcomp/var_list.h"

#include <gtest/gtest.h>

#include "mathcomp/errors.h"

using namespace mathcomp;

namespace {
std::vector<std::string> Names(const TVarList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->Name);
    return names;
}
}  // namespace

TEST(TVarList, EmptyListFindsNothing) {
    TVarList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOfName("x"), -1);
    EXPECT_EQ(list.IndexOfName(""), -1);
    EXPECT_EQ(list.FindVariable("x"), nullptr);
}

TEST(TVarList, SetAppendsNewNamesAndUpdatesExistingOnesInPlace) {
    TVarList list;
    TVariableRecord* x = list.SetVariable("x", 1);
    TVariableRecord* y = list.SetVariable("y", 2);
    EXPECT_EQ(list.Items(1), y);
    EXPECT_EQ(list.SetVariable("x", 5), x);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), x);
    EXPECT_EQ(x->Value, 5);
    EXPECT_EQ(x->Name, "x");
    EXPECT_EQ(list.IndexOfName("y"), 1);
    EXPECT_EQ(list.FindVariable("y")->Value, 2);
}

TEST(TVarList, NamesCompareExactlyByteForByte) {
    TVarList list;
    list.SetVariable("x", 1);
    list.SetVariable("X", 2);
    list.SetVariable("", 3);
    list.SetVariable(std::string("a\0b", 3), 4);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.FindVariable("x")->Value, 1);
    EXPECT_EQ(list.FindVariable("X")->Value, 2);
    EXPECT_EQ(list.FindVariable("")->Value, 3);
    EXPECT_EQ(list.FindVariable(std::string("a\0b", 3))->Value, 4);
    EXPECT_EQ(list.FindVariable("x "), nullptr);
    EXPECT_EQ(list.FindVariable("a"), nullptr);
}

TEST(TVarList, DeleteMovesLaterRecordsUpAndKeepsThemInPlace) {
    TVarList list;
    list.SetVariable("x", 1);
    TVariableRecord* y = list.SetVariable("y", 2);
    TVariableRecord* z = list.SetVariable("z", 3);
    list.DeleteVariable(0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(list.Items(0), y);
    EXPECT_EQ(list.Items(1), z);
    EXPECT_EQ(list.IndexOfName("z"), 1);
    EXPECT_EQ(list.IndexOfName("x"), -1);
    EXPECT_EQ(y->Value, 2);
    // A name deleted and set again is appended at the end.
    list.SetVariable("x", 9);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"y", "z", "x"}));
    EXPECT_EQ(list.IndexOfName("x"), 2);
}

TEST(TVarList, PositionsOutsideTheListFailWithTheIndexError) {
    TVarList list;
    list.SetVariable("a", 1);
    for (int bad : {-1, 1, 2}) {
        SCOPED_TRACE(bad);
        try {
            list.Items(bad);
            FAIL() << "no error";
        } catch (const ListIndexError& e) {
            EXPECT_STREQ(e.what(), "List index out of bounds");
        }
        EXPECT_THROW(list.DeleteVariable(bad), ListIndexError);
    }
    EXPECT_EQ(Names(list), std::vector<std::string>{"a"});
}

TEST(TVarList, ReleasingRecordsMovesTheReleaseEpoch) {
    const auto start = TVarList::ReleaseEpoch();
    auto* list = new TVarList;
    list->SetVariable("a", 1);
    list->SetVariable("a", 2);
    EXPECT_EQ(TVarList::ReleaseEpoch(), start) << "setting releases nothing";
    list->SetVariable("b", 1);
    list->DeleteVariable(1);
    const auto afterDelete = TVarList::ReleaseEpoch();
    EXPECT_GT(afterDelete, start);
    delete list;
    EXPECT_GT(TVarList::ReleaseEpoch(), afterDelete);
}

TEST(TVarList, ManyDistinctNamesKeepCreationOrder) {
    TVarList list;
    for (int i = 0; i < 100000; ++i) list.SetVariable("v" + std::to_string(i), i);
    ASSERT_EQ(list.Count(), 100000);
    EXPECT_EQ(list.IndexOfName("v99999"), 99999);
    EXPECT_EQ(list.Items(31415)->Name, "v31415");
    list.DeleteVariable(10);
    EXPECT_EQ(list.IndexOfName("v99999"), 99998);
    EXPECT_EQ(list.FindVariable("v11")->Value, 11);
}
