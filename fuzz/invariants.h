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

// The data model's invariants on a built tree. Returns whether a "(" node is left.
inline bool CheckTreeInvariants(const mathcomp::TExpressionTree& tree) {
    bool openNodeLeft = false;
    if (!tree.Root) return false;
    FUZZ_CHECK(tree.Root->Parent == nullptr);
    for (const auto& [depth, node] : mathcomp::DepthFirstNodes(tree.Root)) {
        FUZZ_CHECK(node->Tree == &tree);
        FUZZ_CHECK(node->NodeType <= mathcomp::ttConstant);
        if (node->NodeType == mathcomp::ttUnknown) FUZZ_CHECK(node->Text.empty());
        if (node->Text == "(") openNodeLeft = true;
        for (const mathcomp::TExpressionNode* child : node->Children) FUZZ_CHECK(child->Parent == node);
    }
    return openNodeLeft;
}

// After an evaluation with variables that ran to its end, every variable node
// names a record of the list.
inline void CheckVariablesListed(const mathcomp::TExpressionTree& tree) {
    if (!tree.Root || !tree.Variables) return;
    for (const auto& [depth, node] : mathcomp::DepthFirstNodes(tree.Root))
        if (node->NodeType == mathcomp::ttVariable) FUZZ_CHECK(tree.Variables->FindVariable(node->Text) != nullptr);
}
