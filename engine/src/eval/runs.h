#pragma once
// Internal: the loops that take a run of sums (AddSubVariableRun,
// TermConstantRun) in the short entry.
#include <cstdint>

#include "eval/evaluation_order.h"

namespace mathcomp::detail {

// Where the short entry stands when a run starts (see QuietMode in modes.h).
struct RunAt {
    const EvaluationStep* step;
    TVariableRecord** record;
    TExpressionNode* const* further;
    const std::uint8_t* signs;
    double tos;
    bool prefetch;  // the order has detail::kPrefetchRunsFrom steps or more
};

// An AddSubVariableRun from at; true when the whole run is done (at.step then
// its last step), false when one step is left over for its own code.
bool RunSums(RunAt& at);
// A TermConstantRun from at; likewise, and also false at a constant not
// converted yet.
bool RunProductSums(RunAt& at);

}  // namespace mathcomp::detail
