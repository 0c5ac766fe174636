// Separate trees on separate threads, each thread with its own variable list
// and its own message recorder. Meant for the ThreadSanitizer build as well:
// a shared handler or a shared node pool without care shows there as a race.
#include <gtest/gtest.h>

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
