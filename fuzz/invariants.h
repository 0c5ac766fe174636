#pragma once
// Checks shared by the fuzz targets; a broken invariant aborts, which the
// fuzzer reports with the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"

#define FUZZ_CHECK(condition)                                                                       \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

// The checking code takes no part in guiding the fuzzer: its comparisons are
// not traced (which costs every comparison a call) and its branches are no
// coverage of the engine.
#if defined(__clang__)
#define MATHCOMP_FUZZ_CHECKER __attribute__((no_sanitize("coverage")))
#else
#define MATHCOMP_FUZZ_CHECKER
#endif

// The data model's invariants at one node of a built tree.
MATHCOMP_FUZZ_CHECKER inline void CheckNodeInvariants(const mathcomp::TExpressionTree& tree,
                                                      const mathcomp::TExpressionNode* node) {
    FUZZ_CHECK(node->Tree == &tree);
    FUZZ_CHECK(node->NodeType <= mathcomp::ttConstant);
    if (node->NodeType == mathcomp::ttUnknown) FUZZ_CHECK(node->Text.empty());
    for (const mathcomp::TExpressionNode* child : node->Children) FUZZ_CHECK(child->Parent == node);
}

// The data model's invariants on a built tree. Returns whether a "(" node is left.
MATHCOMP_FUZZ_CHECKER inline bool CheckTreeInvariants(const mathcomp::TExpressionTree& tree) {
    bool openNodeLeft = false;
    if (!tree.Root) return false;
    FUZZ_CHECK(tree.Root->Parent == nullptr);
    for (const auto& [depth, node] : mathcomp::DepthFirstNodes(tree.Root)) {
        CheckNodeInvariants(tree, node);
        if (node->Text == "(") openNodeLeft = true;
    }
    return openNodeLeft;
}

// After an evaluation with variables that ran to its end, every variable node
// names a record of the list.
MATHCOMP_FUZZ_CHECKER inline void CheckVariableListed(const mathcomp::TExpressionTree& tree,
                                                      const mathcomp::TExpressionNode* node) {
    if (!tree.Variables) return;
    if (node->NodeType == mathcomp::ttVariable) FUZZ_CHECK(tree.Variables->FindVariable(node->Text) != nullptr);
}
