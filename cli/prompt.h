#pragma once
#include "human_mode.h"

namespace cli {

struct PromptOptions {
    bool history = true;  // keep the lines typed across runs
    bool quiet = false;   // no greeting
};

// The prompt at a terminal, with line editing and an in-memory history of the
// lines typed. Returns 0 when the user quits (":quit" or end of input),
// whatever the commands met, or the status of a failed output.
int RunPrompt(HumanSession& session, const PromptOptions& options);

}  // namespace cli
