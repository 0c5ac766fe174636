#pragma once
// Internal: where expression nodes live. TExpressionNode's class-specific
// operator new and delete hand every node-sized block to these two.
#include <cstddef>

namespace mathcomp::detail {

// A block of sizeof(TExpressionNode) bytes, aligned for a node; throws
// std::bad_alloc when there is no memory for one.
void* TakeNodeBlock();
// Gives back a block from TakeNodeBlock; any thread may give back any block.
void GiveNodeBlock(void* block) noexcept;

}  // namespace mathcomp::detail
