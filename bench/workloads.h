#pragma once
// Formulas that mean the same in every engine measured: coefficients before
// powers, no unary minus, products grouped by brackets, no chains of ^.
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Workload {
    std::string name;
    std::string text;
    std::size_t tokens = 0;     // tokens of the text
    std::size_t operators = 0;  // binary operators written in the text
    bool evaluated = true;      // false: only its build is measured
    std::vector<std::size_t> variables;  // of a b c d e x in the text, by index into Variables()
};

// The variables every engine defines, in this order: a b c d e x v0 .. v999.
struct Variable {
    std::string name;
    double value;
};
constexpr int kVariables = 1000;  // v0 .. v999 for the sums
const std::vector<Variable>& Variables();
// The two that change between evaluations (v1 and x), by index into Variables().
constexpr std::size_t kChangedV1 = 7;
constexpr std::size_t kChangedX = 5;
inline double ChangedV1(double k) { return k; }
inline double ChangedX(double k) { return 1 + k * 1e-9; }

Workload Short();                              // a*b+c*d-e
Workload StarPolynomial();                     // 30 terms, + - * only: c*(x*(x*x)) ...
Workload PowerPolynomial();                    // 34 terms: c0 + c1*x^2 + c2*x^3 ...
Workload Sum(std::size_t terms);               // v.. + v.. - v.. over 1000 variables
Workload PlusSum(std::size_t terms);           // v.. + v.. + v..: the same without minus
Workload ProductSum(std::size_t terms);        // (v..*c) + (v..*c) - (v..*c)
Workload NestedGroups(std::size_t depth);      // ((..(x+1)..))
Workload PowerChain(std::size_t length);       // x^x^...^x
Workload SideBySideGroups(std::size_t count);  // (a+a)(a+a)...: malformed, our builder accepts it

// The users' case: full-precision values, a fixed-seed ring of them, filled
// before anything is timed so that no generator's cost is timed.
constexpr std::size_t kUserValues = 4096;  // a power of two
const std::vector<double>& UserValues();   // in [0.5, 2.5)
// Short formulas of 3 to 15 operators as users write them: constants of 2 or
// 3 decimals, nested groups, "^" with small whole and fractional exponents,
// "/" chains, over a b c d e x. Every binary operation is bracketed where its
// meaning would depend on grouping rules that differ between engines; the
// caller still checks each one against a peer and drops any that differ.
// Deterministic: the same seed gives the same texts.
std::vector<Workload> GeneratedFormulas(std::size_t count, unsigned long long seed);

// What the native code computes, term by term.
struct Term {
    int variable;  // index into v0 .. v999
    bool minus;
};
std::vector<Term> SumTerms(std::size_t terms);
double ProductCoefficient(std::size_t term);  // c of the term-th (v*c)
struct PolynomialTerm {
    double coefficient;
    int degree;
    bool minus;
};
std::vector<PolynomialTerm> StarPolynomialTerms();   // after the constant 1.5
std::vector<PolynomialTerm> PowerPolynomialTerms();  // after the constant 1.5

}  // namespace bench
