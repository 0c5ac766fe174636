#include "workloads.h"

namespace bench {

std::string VariableName(int i) { return "v" + std::to_string(i); }

Workload Short() { return {"short a*b+c*d-e", "a*b+c*d-e", 9, 4}; }

Workload Polynomial() {
    std::string text = "1.5";
    std::size_t tokens = 1, operators = 0;
    for (int k = 1; k <= 33; ++k) {
        text += " + " + std::to_string(k) + ".25*x^" + std::to_string(k % 7 + 1);
        tokens += 6;
        operators += 3;
    }
    return {"polynomial", text, tokens, operators};
}

std::vector<Term> SumTerms(std::size_t terms) {
    std::vector<Term> out;
    out.reserve(terms);
    unsigned state = 12345;
    for (std::size_t i = 0; i < terms; ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back({static_cast<int>((state >> 8) % kVariables), i > 0 && (state >> 20) % 3 == 0});
    }
    return out;
}

Workload Sum(std::size_t terms) {
    std::string text;
    for (const Term& t : SumTerms(terms)) {
        if (!text.empty()) text += t.minus ? '-' : '+';
        text += VariableName(t.variable);
    }
    return {"sum of " + std::to_string(terms), text, 2 * terms - 1, terms - 1};
}

Workload NestedGroups(std::size_t depth) {
    return {"nested groups " + std::to_string(depth), std::string(depth, '(') + "x+1" + std::string(depth, ')'),
            2 * depth + 3, 1};
}

Workload PowerChain(std::size_t length) {
    std::string text = "x";
    for (std::size_t i = 1; i < length; ++i) text += "^x";
    return {"power chain " + std::to_string(length), text, 2 * length - 1, length - 1};
}

}  // namespace bench
