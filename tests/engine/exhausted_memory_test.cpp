// Memory running out on a thread that has not used the engine yet: the
// engine's per-thread state must answer with std::bad_alloc or do without,
// never end the process. Run in a child process whose address space is
// capped and then filled, as a machine out of memory would be. Likewise a
// process whose thread keys are all taken by other code: the engine must
// still work there.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs the address space the cap takes away
#else
constexpr bool kSanitized = false;
#endif

// The process's address space in bytes (/proc/self/statm's first field).
long AddressSpace() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    if (!statm) return -1;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages * 4096;
}

// Caps the address space just above its use and takes what is left, big
// blocks first; the blocks are linked through themselves, so holding them
// needs nothing more. Returns the list for Give.
void* TakeAllMemory() {
    const long used = AddressSpace();
    if (used <= 0) std::_Exit(10);
    const rlimit cap{static_cast<rlim_t>(used + (64L << 20)), static_cast<rlim_t>(used + (64L << 20))};
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(11);
    void* held = nullptr;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{64}, std::size_t{16}})
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = held;
            held = block;
        }
    return held;
}
void Give(void* held) {
    while (held) {
        void* next = *static_cast<void**>(held);
        std::free(held);
        held = next;
    }
}

// On a fresh thread, with no memory left: a tree built elsewhere released and
// evaluated, a new one built; each either works or throws std::bad_alloc.
// Exits 0 when the process came through, and with the number of calls that
// threw anything else.
[[noreturn]] void UseTheEngineWithNoMemoryLeft() {
    mathcomp::TVarList list;
    list.SetVariable("a", 2);
    auto released = std::make_unique<mathcomp::TExpressionTree>();
    released->SetExpression("((a+1)*(a-1))/(a*a+3)");
    auto evaluated = std::make_unique<mathcomp::TExpressionTree>();
    evaluated->Variables = &list;
    evaluated->SetExpression("(a+1)*(a-2)+a/3");
    std::atomic<bool> go{false};
    int wrong = 0;
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        auto attempt = [&](auto&& call) {
            try {
                call();
            } catch (const std::bad_alloc&) {
            } catch (...) {
                ++wrong;
            }
        };
        attempt([&] { released.reset(); });
        attempt([&] { evaluated->Root->Evaluate(true, true); });
        attempt([&] {
            mathcomp::TExpressionTree fresh;
            fresh.Variables = &list;
            fresh.SetExpression("a*a-1");
            if (fresh.Root) fresh.Root->Evaluate(true, true);
        });
    });
    void* held = TakeAllMemory();
    go.store(true);
    worker.join();
    Give(held);
    std::_Exit(wrong);
}

TEST(ExhaustedMemory, AFreshThreadGetsBadAllocNotAnAbort) {
    if (kSanitized) GTEST_SKIP() << "address-space cap under a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UseTheEngineWithNoMemoryLeft(), testing::ExitedWithCode(0), "");
}

// Every thread key taken before the engine's first use, then trees built,
// evaluated and released on the main thread and on threads that end (and so
// run the engine's thread-exit releases). Exits with the number of uses that
// failed.
[[noreturn]] void UseTheEngineWithNoThreadKeyLeft() {
    pthread_key_t key;
    while (pthread_key_create(&key, nullptr) == 0) {
    }
    int failed = 0;
    auto use = [&failed] {
        try {
            mathcomp::TVarList list;
            list.SetVariable("a", 2);
            mathcomp::TExpressionTree tree;
            tree.Variables = &list;
            tree.SetExpression("(a+1)*(a-1)");
            if (!tree.Root || tree.Root->Evaluate(true, true) != 3) ++failed;
        } catch (...) {
            ++failed;
        }
    };
    use();
    for (int i = 0; i < 3; ++i) std::thread(use).join();
    std::_Exit(failed);
}

TEST(ExhaustedThreadKeys, TheEngineStillWorksOnEveryThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UseTheEngineWithNoThreadKeyLeft(), testing::ExitedWithCode(0), "");
}

}  // namespace
