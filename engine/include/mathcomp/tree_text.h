#pragma once
// Text forms of a tree for the console, tests and debugging. Both walk the
// tree with an explicit stack, so any depth works.
#include <cstddef>
#include <string>
#include <vector>

namespace mathcomp {

class TExpressionNode;

// The nodes under root in depth-first order (a node before its subtree,
// children from first to last), each with its depth (0 for root).
struct NodeAtDepth {
    std::size_t depth;
    const TExpressionNode* node;
};
std::vector<NodeAtDepth> DepthFirstNodes(const TExpressionNode* root);

// One-line notation: +(a, *(b, c)), group(...), a[b] for an operand with children.
std::string TreeNotation(const TExpressionNode* root);

// Indented outline, one node a line, two blanks per level.
std::string TreeOutline(const TExpressionNode* root);

const char* NodeKindName(unsigned char nodeType) noexcept;

}  // namespace mathcomp
