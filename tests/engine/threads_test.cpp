// Separate trees on separate threads, each thread with its own variable list
// and its own message recorder. Meant for the ThreadSanitizer build as well:
// a shared handler or a shared node pool without care shows there as a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"

using namespace mathcomp;

namespace {

struct Result {
    int wrongValues = 0;
    std::vector<std::string> messages;
    std::unique_ptr<TExpressionTree> handedOver;  // released by the main thread
};

void Work(int id, int rounds, Result& result) {
    MessageRecorder recorder;
    TVarList list;
    list.SetVariable("x", id);
    const std::string bad = "bad" + std::to_string(id);
    for (int round = 0; round < rounds; ++round) {
        TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression("x*2+(y-" + std::to_string(round) + ")*(x+1)");
        list.SetVariable("y", round);
        if (tree.Root->Evaluate(false, true) != id * 2) ++result.wrongValues;
        // A constant that does not convert: one message, with this thread's text.
        delete tree.Root;
        tree.Root = new TExpressionNode(nullptr, &tree);
        tree.Root->NodeType = ttConstant;
        tree.Root->Text = bad;
        tree.Root->Evaluate(false, true);
        if (round % 10 == 0) list.DeleteVariable(list.IndexOfName("y"));
    }
    result.handedOver = std::make_unique<TExpressionTree>();
    result.handedOver->SetExpression("1+2*3");
    result.messages = recorder.Take();
}

}  // namespace

TEST(Threads, SeparateTreesOnSeparateThreadsWithTheirOwnMessages) {
    SetDecimalSeparator('.');
    constexpr int kThreads = 4, kRounds = 300;
    for (int wave = 0; wave < 2; ++wave) {  // the second wave takes over the pools of the first
        std::vector<Result> results(kThreads);
        std::vector<std::thread> threads;
        for (int id = 0; id < kThreads; ++id)
            threads.emplace_back(Work, id + 1, kRounds, std::ref(results[static_cast<std::size_t>(id)]));
        for (std::thread& thread : threads) thread.join();
        for (int id = 0; id < kThreads; ++id) {
            const Result& result = results[static_cast<std::size_t>(id)];
            EXPECT_EQ(result.wrongValues, 0) << "thread " << id + 1;
            ASSERT_EQ(result.messages.size(), static_cast<std::size_t>(kRounds)) << "thread " << id + 1;
            for (const std::string& message : result.messages)
                ASSERT_EQ(message, "Invalid numeric constant: bad" + std::to_string(id + 1));
        }
        // Nodes made on threads that have ended, released here.
        for (Result& result : results) {
            EXPECT_EQ(result.handedOver->Root->Evaluate(true, false), 7);
            result.handedOver.reset();
        }
    }
}

// Nodes taken out of a dead tree, deleted on two other threads, move on the
// generation slot that the dead tree gave back, while this thread's next trees
// take that slot, keep their orders and change. Whatever the interleaving,
// every change of this thread's tree must be seen: "+" left with one operand
// is not valid. (Under AddressSanitizer an order listed before the change
// would also write into the deleted operand.)
TEST(Threads, NodesOfADeadTreeDeletedElsewhereNeverSetANewTreesGenerationBack) {
    constexpr int kTerms = 400000;
    std::vector<TExpressionNode*> orphans;
    orphans.reserve(kTerms);
    {
        std::string text = "a";
        for (int i = 1; i < kTerms; ++i) text += "+a";
        TExpressionTree dead;
        dead.SetExpression(text);
        // A left-deep chain of "+": take every right operand out.
        for (TExpressionNode* node = dead.Root; node && !node->Children.empty(); node = node->Children[0]) {
            if (node->Children.size() == 2) {
                TExpressionNode* right = node->Children[1];
                ASSERT_EQ(node->RemoveChild(right), 1);
                orphans.push_back(right);
            }
        }
        ASSERT_EQ(orphans.size(), static_cast<std::size_t>(kTerms - 1));
    }
    std::atomic<int> running{2};
    auto release = [&orphans, &running](std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < orphans.size(); i += step) delete orphans[i];
        running.fetch_sub(1);
    };
    std::thread first(release, 0, 2), second(release, 1, 2);
    TVarList list;
    int rounds = 0, seenValid = 0;
    // At least a few thousand rounds, and on until both threads are done.
    while (rounds < 2000 || running.load() != 0) {
        TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression("a+b");
        tree.Root->Evaluate(true, true);
        tree.Root->Evaluate(true, true);
        TExpressionNode* plus = tree.Root->NodeType == ttOperator ? tree.Root : tree.Root->Children[0];
        TExpressionNode* right = plus->Children[1];
        plus->RemoveChild(right);
        delete right;
        tree.Root->Evaluate(true, true);
        seenValid += tree.Root->Valid ? 1 : 0;
        ++rounds;
    }
    first.join();
    second.join();
    EXPECT_EQ(seenValid, 0) << "of " << rounds << " rounds";
}

namespace {
// Builds and releases a tree in its destructor, after the engine's own
// thread-local state on its thread was released, and says where the tree's
// Root was.
struct BuildsAtThreadEnd {
    const TExpressionNode** where = nullptr;
    ~BuildsAtThreadEnd() {
        TExpressionTree tree;
        tree.SetExpression("a+b");
        *where = tree.Root;
        if (tree.Root->Evaluate(true, false) != 0) *where = nullptr;
    }
};
}  // namespace

// A thread whose last build runs in a thread-local destructor hands its node
// pool back: the next such thread takes the same pool, and its tree lies in
// the same blocks, instead of every thread keeping a pool of its own for good.
TEST(Threads, AThreadsLastBuildInAThreadLocalDestructorHandsItsPoolBack) {
    constexpr int kThreads = 20;
    std::vector<const TExpressionNode*> roots(kThreads, nullptr);
    for (int i = 0; i < kThreads; ++i) {
        std::thread([&roots, i] {
            thread_local BuildsAtThreadEnd builds;
            builds.where = &roots[static_cast<std::size_t>(i)];
            // The thread's own builds: its pool is handed back once before the
            // destructor above runs.
            TExpressionTree tree;
            tree.SetExpression("c*d");
        }).join();
    }
    std::vector<const TExpressionNode*> distinct(roots);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_NE(distinct.front(), nullptr);
    // The first thread may find the pool of an earlier test's thread.
    EXPECT_LE(distinct.size(), 2u) << "of " << kThreads << " threads";
}
