// Trees built, evaluated and released where a program ends: in a static
// object's destructor, in thread-local destructors of the main thread and of
// a worker, in an atexit handler. One case a run (the argument): each ends
// the process the way it means to test, so each is a process of its own.
// Run under AddressSanitizer, any use of the engine's per-thread state after
// the thread released it is reported and fails the run; a wrong value exits
// with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

using namespace mathcomp;

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "exit_paths: %s\n", what);
    std::_Exit(1);
}

// (a+b)*(c+d) with a..d = 1..4 is 21; built twice so that the release of a
// subtree and the listing of an order both run before the case's end.
void BuildAndEvaluate(TExpressionTree& tree, TVarList& list, const char* what) {
    tree.Variables = &list;
    for (const char* name : {"a", "b", "c", "d"}) list.SetVariable(name, name[0] - 'a' + 1);
    tree.SetExpression("(a+b)*(c+d)+0");
    tree.SetExpression("(a+b)*(c+d)");
    Check(tree.Root->Evaluate(true, true) == 21 && tree.Root->Valid, what);
    Check(tree.Root->Evaluate(true, true) == 21 && tree.Root->Valid, what);
}

void BuildEvaluateRelease(const char* what) {
    TVarList list;
    TExpressionTree tree;
    BuildAndEvaluate(tree, list, what);
    // A subtree taken out and released on its own, then the rest.
    TExpressionNode* product = tree.Root->NodeType == ttOperator ? tree.Root : tree.Root->Children[0];
    TExpressionNode* right = product->Children[1];
    product->RemoveChild(right);
    delete right;
    tree.Root->Evaluate(true, true);
    Check(!tree.Root->Valid, what);
}

// Released by the static objects' destructors, after the main thread's
// thread-local destructors.
TVarList g_list;
TExpressionTree g_tree;

struct BuildsWhenDestroyed {
    const char* what;
    ~BuildsWhenDestroyed() { BuildEvaluateRelease(what); }
};

struct HoldsATree {
    TVarList list;
    TExpressionTree tree;
};

void Worker() {
    // Made before the engine first runs on this thread, so its destructor
    // runs after the engine's own thread-local state is released.
    thread_local HoldsATree held;
    thread_local BuildsWhenDestroyed builds{"thread-local destructor of a worker"};
    (void)&builds;
    BuildAndEvaluate(held.tree, held.list, "worker");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "static") {
        BuildAndEvaluate(g_tree, g_list, "static tree");
        static BuildsWhenDestroyed builds{"static destructor"};
        BuildEvaluateRelease("main");
    } else if (which == "thread_local") {
        thread_local HoldsATree held;
        thread_local BuildsWhenDestroyed builds{"thread-local destructor of the main thread"};
        (void)&builds;
        BuildAndEvaluate(held.tree, held.list, "main thread");
    } else if (which == "worker") {
        for (int i = 0; i < 3; ++i) std::thread(Worker).join();
    } else if (which == "atexit") {
        std::atexit([] { BuildEvaluateRelease("atexit handler"); });
        BuildEvaluateRelease("main");
        std::atexit([] {
            BuildAndEvaluate(g_tree, g_list, "atexit handler with the static tree");
            BuildEvaluateRelease("atexit handler");
        });
    } else if (which == "late_threads") {
        // Registered before the engine's first use, so it runs after the
        // engine's own statics are gone: threads started then use the engine
        // one after another (each on the stack the last one left), and what
        // they keep must still be released when they end (a leak otherwise).
        std::atexit([] {
            for (int i = 0; i < 3; ++i) std::thread([] { BuildEvaluateRelease("thread started at exit"); }).join();
        });
        BuildEvaluateRelease("main");
    } else {
        std::fprintf(stderr, "exit_paths: static, thread_local, worker, atexit or late_threads\n");
        return 2;
    }
    return 0;
}
