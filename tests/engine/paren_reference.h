#pragma once
// Test-only: the parentheses scan written step by step as described, with its
// restart after every deletion. Quadratic; the engine's linear form must give
// the same lists.
#include <string>
#include <vector>

inline void ReferenceRemoveRedundantParentheses(std::vector<std::string>& tokens) {
    if (tokens.size() < 3) return;
    std::size_t m = 1;
    for (;;) {
        if (tokens[m - 1] == "(" && tokens[m + 1] == ")") {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(m - 1));
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(m));
            m = 1;
        }
        ++m;
        if (!(tokens.size() >= 2 && m <= tokens.size() - 2)) return;
    }
}
