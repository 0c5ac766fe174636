#pragma once
// Everything an evaluation leaves, for comparing two ways of evaluating: node
// states in tree order, messages, the variable list, and the fault if one
// ended it. Values compare by their bits, so -0 and 0 differ and NaN equals
// itself.
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct EvaluationState {
    std::vector<std::pair<bool, double>> nodes;
    std::vector<std::string> messages, variables;
    std::string fault;
    bool operator==(const EvaluationState& o) const {
        if (nodes.size() != o.nodes.size() || messages != o.messages || variables != o.variables || fault != o.fault)
            return false;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].first != o.nodes[i].first ||
                std::memcmp(&nodes[i].second, &o.nodes[i].second, sizeof(double)) != 0)
                return false;
        return true;
    }
};

// Readable in a failed comparison: each node's validity and value in hex.
inline void PrintTo(const EvaluationState& state, std::ostream* out) {
    *out << "{nodes";
    for (const auto& [valid, value] : state.nodes) {
        char text[40];
        std::snprintf(text, sizeof text, " %d:%a", valid, value);
        *out << text;
    }
    *out << "; messages";
    for (const std::string& message : state.messages) *out << " [" << message << "]";
    *out << "; variables";
    for (const std::string& name : state.variables) *out << " " << name;
    *out << "; fault [" << state.fault << "]}";
}
