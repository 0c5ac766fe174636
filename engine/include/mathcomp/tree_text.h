#pragma once
// Text forms of a tree for the console, tests and debugging. Both walk the
// tree with an explicit stack, so any depth works.
#include <string>

namespace mathcomp {

class TExpressionNode;

// One-line notation: +(a, *(b, c)), group(...), a[b] for an operand with children.
std::string TreeNotation(const TExpressionNode* root);

// Indented outline, one node a line, two blanks per level.
std::string TreeOutline(const TExpressionNode* root);

const char* NodeKindName(unsigned char nodeType) noexcept;

}  // namespace mathcomp
