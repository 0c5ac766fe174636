#pragma once
#include <string>
#include <utility>
#include <vector>

namespace cli {

// One-shot when expressions are given, else a line-by-line session on standard
// input (with a prompt when interactive). Returns the exit status.
int RunHumanMode(const std::vector<std::string>& expressions,
                 const std::vector<std::pair<std::string, std::string>>& variables, bool interactive);

}  // namespace cli
