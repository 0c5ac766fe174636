#include "mathcomp/var_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mathcomp/errors.h"

using namespace mathcomp;

namespace {
// Reads by position, so comparing the result with an expected vector checks order, count and
// content in one step.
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
    // The second set must return the record made by the first, so a pointer kept by a caller sees
    // the new value.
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
    // The explicit length keeps the zero byte in the name. Built from the literal alone, the
    // string would stop at "a", a name the last check expects to be absent.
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
    // Position 0 goes, so y moves from 1 to 0 and z from 2 to 1. The pointer checks show that
    // positions change but record addresses do not.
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
    // With one record only position 0 exists: -1 is below it, 1 equals the count and 2 is past it.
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
    // The refused deletes must leave the list as it was.
    EXPECT_EQ(Names(list), std::vector<std::string>{"a"});
}

TEST(TVarList, StampMovesOnWithEveryReleaseAndDiffersBetweenLists) {
    TVarList list, other;
    EXPECT_NE(list.Stamp(), other.Stamp());
    const auto start = list.Stamp();
    // Covers both kinds of set, a new name and a new value for an existing one. Neither may change
    // the stamp.
    list.SetVariable("a", 1);
    list.SetVariable("a", 2);
    list.SetVariable("b", 1);
    EXPECT_EQ(list.Stamp(), start) << "setting releases nothing";
    list.DeleteVariable(1);
    const auto afterDelete = list.Stamp();
    EXPECT_NE(afterDelete, start);
    EXPECT_NE(afterDelete, other.Stamp());
    list.DeleteVariable(0);
    EXPECT_NE(list.Stamp(), afterDelete);
}

TEST(TVarList, PositionsStayRightThroughDeletesAnywhere) {
    // Against a plain vector of names: deletes at the front, the back and in
    // between, interleaved with new names and with names set again.
    TVarList list;
    std::vector<std::string> reference;
    std::vector<TVariableRecord*> records;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "v" + std::to_string(i);
        records.push_back(list.SetVariable(name, i));
        reference.push_back(name);
    }
    unsigned seed = 12345;
    // Five rounds delete five names and add one, so the 300 names shrink by four each time and run
    // out after round 374, which ends the loop before 400.
    for (int round = 0; round < 400 && !reference.empty(); ++round) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The
        // uses below shift it first because the lowest bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = reference.size();
        const std::size_t at = round % 3 == 0 ? 0 : round % 3 == 1 ? n - 1 : (seed >> 8) % n;
        list.DeleteVariable(static_cast<int>(at));
        reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
        if (round % 5 == 0) {
            const std::string name = "n" + std::to_string(round);
            list.SetVariable(name, round);
            reference.push_back(name);
        }
        if (!reference.empty()) list.SetVariable(reference[(seed >> 4) % reference.size()], -1);  // no move
        ASSERT_EQ(Names(list), reference) << "round " << round;
    }
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(list.IndexOfName(reference[i]), static_cast<int>(i));
    // Round 0 deletes position 0, which holds v0, and later rounds add only names beginning with
    // n.
    EXPECT_EQ(list.IndexOfName("v0"), -1);
}

TEST(TVarList, ManyDistinctNamesKeepCreationOrder) {
    TVarList list;
    for (int i = 0; i < 100000; ++i) list.SetVariable("v" + std::to_string(i), i);
    ASSERT_EQ(list.Count(), 100000);
    EXPECT_EQ(list.IndexOfName("v99999"), 99999);
    EXPECT_EQ(list.Items(31415)->Name, "v31415");
    // Removes v10, so v99999 moves from 99999 to 99998, while v11 keeps its value 11 although it
    // now stands at position 10.
    list.DeleteVariable(10);
    EXPECT_EQ(list.IndexOfName("v99999"), 99998);
    EXPECT_EQ(list.FindVariable("v11")->Value, 11);
}

TEST(TVarList, LookUpByNameAgreesWithAScanOfTheListThroughGrowthAndDeletes) {
    // The name index against the plain way, a scan of the records in list
    // order: names of every length around the 8-byte words the hash takes,
    // with zero bytes, sharing prefixes; the index grows, and deletes
    // anywhere shift runs of its slots.
    TVarList list;
    std::mt19937 random(7);
    // Gives lengths 0 to 19 over five characters. Short names come up again and again, so sets
    // also hit names already in the list.
    auto name = [&] {
        const std::size_t length = random() % 20;
        std::string text(length, 'v');
        for (char& c : text) c = "ab\0v9"[random() % 5];
        return text;
    };
    auto scan = [&](const std::string& text) -> TVariableRecord* {
        for (int i = 0; i < list.Count(); ++i)
            if (list.Items(i)->Name == text) return list.Items(i);
        return nullptr;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = name();
        // Half of the rounds set the name, a quarter delete a record at a random position, and the
        // rest only look up.
        switch (random() % 4) {
            case 0:
            case 1: list.SetVariable(text, round); break;
            case 2:
                if (list.Count() > 0)
                    list.DeleteVariable(static_cast<int>(random() % static_cast<unsigned>(list.Count())));
                break;
            default: break;
        }
        // Compares pointers, so both sides must give the same record, or null when the name is
        // absent.
        ASSERT_EQ(list.FindVariable(text), scan(text)) << "round " << round << " [" << text << "]";
        if (round % 500 == 0) {
            for (int i = 0; i < list.Count(); ++i) {
                ASSERT_EQ(list.FindVariable(list.Items(i)->Name), list.Items(i));
                ASSERT_EQ(list.IndexOfName(list.Items(i)->Name), i);
            }
        }
    }
}

namespace mathcomp::detail {
// Reads the name index's table: how far each record stands from the slot its
// hash names, summed. A successful look-up of every name probes that many
// slots beyond the first, and an insertion probes at most as far as the run
// it lands in.
struct NameIndexProbe {
    static std::size_t Displacement(const TVarList& list) {
        const std::size_t mask = list.slots_.size() - 1;
        std::size_t total = 0;
        for (std::size_t i = 0; i < list.slots_.size(); ++i)
            if (list.slots_[i].record) total += (i - (list.slots_[i].hash & mask)) & mask;
        return total;
    }
};
}  // namespace mathcomp::detail

namespace {
// A fixed multiply-xorshift over 8-byte words: the kind of hash that names
// can be chosen against.
std::uint64_t FixedWordHash(std::string_view name) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
    std::uint64_t h = name.size() * kOdd;
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i) tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53u;
    h ^= h >> 29;
    h *= kOdd;
    h ^= h >> 32;
    return h;
}
}  // namespace

TEST(TVarList, NamesChosenToCollideDoNotCrowdTheIndex) {
    // 2^12 names of 24 words; each of 12 pairs of words either as is or with
    // the top bit of its first word and bits 31 and 63 of its second flipped,
    // which leaves that hash's state after the pair unchanged: all the names
    // share one whole hash there, and with it one slot.
    constexpr int kPairs = 12;
    std::vector<std::string> names;
    for (unsigned variant = 0; variant < (1u << kPairs); ++variant) {
        std::string name(16 * kPairs, 'n');
        for (int pair = 0; pair < kPairs; ++pair) {
            if (!(variant >> pair & 1)) continue;
            char* words = name.data() + 16 * pair;
            words[7] = static_cast<char>(words[7] ^ 0x80);
            words[8 + 3] = static_cast<char>(words[8 + 3] ^ 0x80);
            words[8 + 7] = static_cast<char>(words[8 + 7] ^ 0x80);
        }
        names.push_back(std::move(name));
    }
    for (const std::string& name : names) ASSERT_EQ(FixedWordHash(name), FixedWordHash(names[0]));
    TVarList list;
    for (std::size_t i = 0; i < names.size(); ++i) list.SetVariable(names[i], static_cast<double>(i));
    ASSERT_EQ(list.Count(), static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); i += 97) ASSERT_EQ(list.IndexOfName(names[i]), static_cast<int>(i));
    // Random names stand about half a slot from home on average in a table at
    // most half full; sharing one slot they would stand n/2 from it.
    EXPECT_LE(detail::NameIndexProbe::Displacement(list), 4 * names.size());
}
