#pragma once
// Everything an evaluation leaves, for comparing two ways of evaluating: node
// states in tree order, messages, the variable list, and the fault if one
// ended it. Values compare by their bits, so -0 and 0 differ and NaN equals
// itself.
#include <cstring>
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
