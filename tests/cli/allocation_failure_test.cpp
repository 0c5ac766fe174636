// Memory running out at every allocation in turn: for each n, a fresh session
// runs a few commands with the n-th allocation failing, until a run meets no
// failure. Every command must be answered (an escaping exception or a crash
// ends the test program), the failure must show as "Out of memory." rather
// than as success, and the session must be whole and usable afterwards. Under
// AddressSanitizer the same runs also find leaks and stale pointers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "human_mode.h"
#include "mathcomp/tree_text.h"
#include "protocol.h"
#include "separator_guard.h"

using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {


// The tree, its tokens, the tree view and the list box agree.
void ExpectWhole(const commands::CommandLayer& bench) {
    ASSERT_NE(bench.ExprTree->Variables, nullptr);
    EXPECT_TRUE(bench.ExprTree->Tokens == bench.TokenLines);
    if (bench.TreeViewRoot()) {
        EXPECT_EQ(bench.TreeViewRoot(), bench.ExprTree->Root) << "tree view on an old root";
    }
    if (const auto* root = bench.ExprTree->Root) {
        EXPECT_EQ(root->Parent, nullptr);
        for (const auto& [depth, node] : mathcomp::DepthFirstNodes(root)) {
            EXPECT_EQ(node->Tree, bench.ExprTree.get());
            for (const auto* child : node->Children) EXPECT_EQ(child->Parent, node);
        }
    }
    const mathcomp::TVarList& list = *bench.ExprTree->Variables;
    ASSERT_LE(bench.VariableLines.size(), static_cast<std::size_t>(list.Count()));
    for (std::size_t i = 0; i < bench.VariableLines.size(); ++i) {
        const std::string name = list.Items(static_cast<int>(i))->Name + ": ";
        EXPECT_EQ(bench.VariableLines[i].compare(0, name.size(), name), 0) << "list box line " << i;
    }
}

bool SaysOutOfMemory(const json& reply) {
    if (reply.contains("protocol_error"))
        return reply["protocol_error"].get<std::string>().find("memory") != std::string::npos;
    return reply["error"] == "Out of memory.";
}

struct Script {
    const char* name;
    Lines setup;   // run whole first
    Lines failed;  // run with the n-th allocation failing
};

// The replies to the failed lines with the n-th allocation failing (0: none);
// checks the session afterwards.
std::vector<json> RunProtocolOnce(const Script& script, std::size_t n) {
    SeparatorGuard separator('.');
    cli::ProtocolSession session;
    bool valid = true;
    for (const std::string& line : script.setup) EXPECT_TRUE(json::parse(session.Handle(line, valid)).is_object());
    std::vector<json> replies;
    {
        failing_allocation::Scope fail(n);
        for (const std::string& line : script.failed) {
            const std::string_view reply = session.Handle(line, valid);
            failing_allocation::Pause pause;
            replies.push_back(json::parse(reply));
        }
    }
    ExpectWhole(session.Commands());

    // Usable afterwards.
    const Lines after = {R"(["clear"])", R"(["make","zz*2+1"])", R"(["set","zz","3"])", R"(["evaluate"])"};
    json last;
    for (const std::string& line : after) last = json::parse(session.Handle(line, valid));
    EXPECT_EQ(last["value"], "7");
    EXPECT_EQ(last["variables"], json::array({"zz: 3"}));
    ExpectWhole(session.Commands());
    return replies;
}

void RunProtocol(const Script& script) {
    SCOPED_TRACE(script.name);
    const std::vector<json> whole = RunProtocolOnce(script, 0);
    for (const json& reply : whole) EXPECT_TRUE(reply.contains("protocol_error") || reply["error"].is_null()) << reply;
    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const std::vector<json> replies = RunProtocolOnce(script, n);
        if (!failing_allocation::Happened()) {
            EXPECT_EQ(replies, whole);
            break;
        }
        int outOfMemory = 0;
        for (const json& reply : replies) {
            ASSERT_TRUE(reply.is_object()) << reply;
            if (SaysOutOfMemory(reply)) ++outOfMemory;
        }
        // An allocation whose failure the code may absorb (a shrink_to_fit) leaves
        // every reply as it is without the failure; any other shows where it happened.
        if (outOfMemory == 0) {
            EXPECT_EQ(replies, whole) << "a failure reported as success";
        }
        EXPECT_LE(outOfMemory, 1);
    }
    EXPECT_GT(n, 1u) << "the commands allocate nothing: the test tries nothing";
}

}  // namespace

TEST(AllocationFailure, ProtocolMake) {
    RunProtocol({"make", {R"(["make","a+b"])", R"(["evaluate"])"}, {R"(["make","(a+b)*c-d/2^e"])"}});
}

TEST(AllocationFailure, ProtocolEvaluate) {
    RunProtocol({"evaluate",
                 {R"(["set","a","2"])", R"(["set","b","3"])", R"(["set","c","4"])", R"(["make","a+b*c"])"},
                 {R"(["evaluate"])"}});
}

TEST(AllocationFailure, ProtocolSetDeleteClearSeparator) {
    RunProtocol({"set", {R"(["set","x","1"])", R"(["set","y","2"])", R"(["set","w","3"])"}, {R"(["set","x","5"])"}});
    RunProtocol({"delete", {R"(["set","x","1"])", R"(["set","y","2"])", R"(["set","w","3"])"}, {R"(["delete",1])"}});
    RunProtocol({"clear", {R"(["set","x","1"])", R"(["make","x+1"])", R"(["evaluate"])"}, {R"(["clear"])"}});
    RunProtocol({"separator and a protocol error",
                 {R"(["set","x","1.5"])"},
                 {R"(["delete",7])", R"(["separator",","])", R"(["make","x+0,25"])", R"(["evaluate"])"}});
}

TEST(AllocationFailure, ProtocolAppendingRecords) {
    RunProtocol({"set a new name", {}, {R"(["set","x","5"])"}});
    RunProtocol({"evaluate new names", {R"(["make","p+q"])"}, {R"(["evaluate"])"}});
}

namespace {

// Human mode's output and errors, each into memory.
struct Capture {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Capture() {
        std::fclose(file);
        std::free(data);
    }
    std::string Take() {
        std::fflush(file);
        std::string text(data, size);
        std::rewind(file);
        return text;
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

void RunHuman(const char* name, const Lines& setup, const Lines& failed, const std::string& expected) {
    SCOPED_TRACE(name);
    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        SeparatorGuard separator('.');
        Capture out, err;
        cli::HumanSession session(out.file, err.file);
        for (const std::string& line : setup) session.Line(line);
        out.Take();
        err.Take();
        {
            failing_allocation::Scope fail(n);
            for (const std::string& line : failed) session.Line(line);
        }
        const bool happened = failing_allocation::Happened();
        const std::string shown = out.Take(), errors = err.Take();
        const std::size_t outOfMemory = Count(errors, "error: Out of memory.\n");
        EXPECT_LE(outOfMemory, 1u) << errors;
        EXPECT_EQ(Count(errors, "error:"), outOfMemory) << errors;
        // Unless the code absorbed the failure (a shrink_to_fit), it shows.
        if (outOfMemory == 0) {
            EXPECT_EQ(shown, expected) << "a failure reported as success";
        }
        ExpectWhole(session.Commands());

        for (const char* line : {":clear", ":set zz 3", "zz*2+1", ":vars"}) session.Line(line);
        EXPECT_EQ(out.Take(),
                  "tokens:  zz  *  2  +  1\ntree:\n  +\n    *\n      zz  variable\n      2  constant\n"
                  "    1  constant\nvalue: 7\nzz: 3\n");
        ExpectWhole(session.Commands());
        if (!happened) break;
    }
    EXPECT_GT(n, 1u) << "the lines allocate nothing: the test tries nothing";
}

}  // namespace

TEST(AllocationFailure, HumanMode) {
    RunHuman("expressions", {":set a 2", ":set b 3", "a+b"}, {"(a+b)*2", "(a+"},
             "tokens:  (  a  +  b  )  *  2\ntree:\n  *\n    +\n      a  variable\n      b  variable\n    2  "
             "constant\nvalue: 10\n");
    RunHuman("variables", {":set a 2", ":set b 3", ":set c 4"}, {":set a 5", ":delete b", ":vars", ":clear", ":vars"},
             "a: 5\nc: 4\n");
}

TEST(AllocationFailure, SetExpressionLeavesATreeThatCanBuildAgain) {
    // Out of memory half-way leaves no text, tokens or Root, never a part of
    // one; the same text then builds whole.
    SeparatorGuard separator('.');
    mathcomp::TVarList variables;
    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        mathcomp::TExpressionTree tree;
        tree.Variables = &variables;
        tree.SetExpression("a+b");
        bool threw = false;
        {
            failing_allocation::Scope fail(n);
            try {
                tree.SetExpression("(a+b)*c-(d)");
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        if (threw) {
            if (tree.Expression.empty()) {
                EXPECT_EQ(tree.Root, nullptr);
                EXPECT_TRUE(tree.Tokens.empty());
            } else {  // failed before anything was released: all as it was
                EXPECT_EQ(tree.Expression, "a+b");
                EXPECT_TRUE(tree.Tokens == (Lines{"a", "+", "b"}));
                EXPECT_EQ(mathcomp::TreeNotation(tree.Root), "+(a, b)");
            }
            tree.SetExpression("(a+b)*c-(d)");
        }
        EXPECT_EQ(tree.Expression, "(a+b)*c-(d)");
        EXPECT_EQ(mathcomp::TreeNotation(tree.Root), "-(*(+(a, b), c), d)");
        EXPECT_EQ(tree.Root->Evaluate(true, true), 0.0);
        if (!failing_allocation::Happened()) break;
        EXPECT_TRUE(threw) << "a failed allocation the build did not report";
    }
    EXPECT_GT(n, 1u);
}
