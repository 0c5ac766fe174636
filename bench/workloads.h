#pragma once
// Formulas that mean the same in every engine measured: coefficients before
// powers, no unary minus, no chains of * or / whose grouping would differ.
#include <string>
#include <vector>

namespace bench {

struct Workload {
    std::string name;
    std::string text;
    std::size_t tokens;     // tokens of the text
    std::size_t operators;  // binary operators
};

constexpr int kVariables = 1000;  // v0 .. v999 for the sums
std::string VariableName(int i);

Workload Short();                          // a*b+c*d-e
Workload Polynomial();                     // about 200 tokens: c0 + c1*x + c2*x^2 + ...
Workload Sum(std::size_t terms);           // v.. + v.. - v.. over 1000 variables
Workload NestedGroups(std::size_t depth);  // ((..(x+1)..))
Workload PowerChain(std::size_t length);   // x^x^...^x

// Operand sequence of a sum: variable index and sign of each term.
struct Term {
    int variable;
    bool minus;
};
std::vector<Term> SumTerms(std::size_t terms);

}  // namespace bench
