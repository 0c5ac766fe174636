/*
 * Builds the formula texts that the benchmarks feed to the engines, and counts their tokens and
 * operators. The sums and polynomials start as lists of terms, which are turned into text here and
 * computed directly by the native code, so a change to a list reaches both, while a change to the
 * text alone makes them disagree. Nothing depends on a random seed from outside: the same size
 * gives the same formula on every call.
 */
#include "workloads.h"

#include <cctype>

namespace bench {

namespace {

std::string VariableName(int i) { return "v" + std::to_string(i); }

// Numbers, names and one-character signs; the counts are taken from the text
// so that every workload is measured per the same units.
Workload Make(std::string name, std::string text, bool evaluated = true) {
    Workload w{std::move(name), std::move(text), 0, 0, evaluated};
    // The parameter text has been moved from, so the count must read w.text.
    const std::string& t = w.text;
    for (std::size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == ' ') {
            ++i;
            continue;
        }
        // "(v12*1.25)+x" counts 7 tokens and 2 operators: a name or number is one token, and
        // brackets are no operators.
        ++w.tokens;
        if (std::isalnum(c) || c == '.') {
            while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
        } else {
            if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') ++w.operators;
            ++i;
        }
    }
    return w;
}

// to_string writes six decimals: 1.25 comes as "1.250000" and leaves as "1.25", 2 ends as "2". A
// finer value would be rounded and no longer match the native coefficient.
std::string Number(double v) {
    std::string s = std::to_string(v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// x, (x*x), (x*(x*x)), ...
std::string Power(int degree) { return degree == 1 ? "x" : "(x*" + Power(degree - 1) + ")"; }

}  // namespace

const std::vector<Variable>& Variables() {
    // Order matters: kChangedX and kChangedV1 are positions in this list, and v0 stands at 6.
    static const std::vector<Variable> all = [] {
        std::vector<Variable> v = {{"a", 1.25}, {"b", 1.5}, {"c", 1.75}, {"d", 2.0}, {"e", 2.25}, {"x", 1.25}};
        for (int i = 0; i < kVariables; ++i) v.push_back({VariableName(i), i * 0.5 + 1});
        return v;
    }();
    return all;
}

Workload Short() { return Make("short a*b+c*d-e", "a*b+c*d-e"); }

std::vector<PolynomialTerm> StarPolynomialTerms() {
    std::vector<PolynomialTerm> out;
    // k = 3 gives " - 3.25*(x*(x*(x*x)))": degree 4, subtracted.
    for (int k = 1; k < 30; ++k) out.push_back({k + 0.25, k % 5 + 1, k % 4 == 3});
    return out;
}

Workload StarPolynomial() {
    std::string text = "1.5";
    for (const PolynomialTerm& t : StarPolynomialTerms())
        text += std::string(t.minus ? " - " : " + ") + Number(t.coefficient) + "*" + Power(t.degree);
    return Make("polynomial, + - * only", text);
}

std::vector<PolynomialTerm> PowerPolynomialTerms() {
    std::vector<PolynomialTerm> out;
    for (int k = 1; k <= 33; ++k) out.push_back({k + 0.25, k % 7 + 1, false});
    return out;
}

Workload PowerPolynomial() {
    std::string text = "1.5";
    for (const PolynomialTerm& t : PowerPolynomialTerms())
        text += " + " + Number(t.coefficient) + "*x^" + std::to_string(t.degree);
    return Make("polynomial with ^", text);
}

std::vector<Term> SumTerms(std::size_t terms) {
    std::vector<Term> out;
    out.reserve(terms);
    unsigned state = 12345;
    for (std::size_t i = 0; i < terms; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is repeatable, and a shorter
        // sum is the beginning of a longer one.
        state = state * 1103515245u + 12345u;
        // The first term is never a minus, as its sign would not be written. The shifts pass over
        // the low bits, which repeat soonest in such a generator.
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
    return Make("sum of " + std::to_string(terms), text);
}

Workload PlusSum(std::size_t terms) {
    std::string text;
    // Same variables as Sum, with minus ignored; the native sum must ignore it too.
    for (const Term& t : SumTerms(terms)) {
        if (!text.empty()) text += '+';
        text += VariableName(t.variable);
    }
    return Make("sum of " + std::to_string(terms) + ", + only", text);
}

// Runs from 1.25 to 2.75 and starts again at term 7; quarters are exact in binary.
double ProductCoefficient(std::size_t term) { return 1.25 + 0.25 * static_cast<double>(term % 7); }

Workload ProductSum(std::size_t terms) {
    std::string text;
    std::size_t i = 0;
    for (const Term& t : SumTerms(terms)) {
        if (!text.empty()) text += t.minus ? '-' : '+';
        text += "(" + VariableName(t.variable) + "*" + Number(ProductCoefficient(i++)) + ")";
    }
    return Make("sum of " + std::to_string(terms) + " (v*c)", text);
}

Workload NestedGroups(std::size_t depth) {
    // Depth 3 gives "(((x+1)))": 9 tokens but one operator.
    return Make("nested groups " + std::to_string(depth), std::string(depth, '(') + "x+1" + std::string(depth, ')'));
}

Workload PowerChain(std::size_t length) {
    std::string text = "x";
    // length counts the x's: 3 gives "x^x^x".
    for (std::size_t i = 1; i < length; ++i) text += "^x";
    return Make("power chain " + std::to_string(length), text);
}

Workload SideBySideGroups(std::size_t count) {
    std::string text;
    text.reserve(5 * count);
    for (std::size_t i = 0; i < count; ++i) text += "(a+a)";
    // No operator joins the groups, so evaluation is switched off.
    return Make("side-by-side groups " + std::to_string(count), text, false);
}

}  // namespace bench
