/*
 * Builds the formula texts the benchmarks measure and, for the sums and polynomials, the same
 * terms as plain data that native code can compute. Every text goes through Make, which counts its
 * tokens and operators and notes which of the variables a to e and x occur in it. The sums and
 * polynomials are written from the term functions below, so text and data agree when both are
 * asked for the same size. FormulaGenerator writes random short formulas by splitting a number of
 * operators recursively. Its seed is given by the caller; the other random data starts from
 * constants.
 */
#include "workloads.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace bench {

namespace {

std::string VariableName(int i) { return "v" + std::to_string(i); }

// Numbers, names and one-character signs; the counts are taken from the text
// so that every workload is measured per the same units.
Workload Make(std::string name, std::string text, bool evaluated = true) {
    // The text is moved into w first, so the scan below has to read w.text: the parameter no
    // longer holds it.
    Workload w{std::move(name), std::move(text), 0, 0, evaluated, {}};
    const std::string& t = w.text;
    for (std::size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == ' ') {
            ++i;
            continue;
        }
        // A run of letters, digits and points is one token, and so is any other character except a
        // space. "a*b+c*d-e" gives 9 tokens and 4 operators.
        ++w.tokens;
        if (std::isalnum(c) || c == '.') {
            const std::size_t start = i;
            while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
            // a..e are Variables()[0..4], x is [5]
            if (i - start == 1 && ((c >= 'a' && c <= 'e') || c == 'x')) {
                const std::size_t index = c == 'x' ? 5 : static_cast<std::size_t>(c - 'a');
                // Each index is listed once, in order of first appearance. The list never exceeds
                // six entries, so a linear search is enough.
                if (std::find(w.variables.begin(), w.variables.end(), index) == w.variables.end())
                    w.variables.push_back(index);
            }
        } else {
            if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') ++w.operators;
            ++i;
        }
    }
    return w;
}

// std::to_string writes six decimals: 1.25 becomes "1.250000" and is cut to "1.25", while 2.0 is
// cut to "2." and then to "2". The point stops the first loop, so zeros of the whole part survive.
std::string Number(double v) {
    std::string s = std::to_string(v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// x, (x*x), (x*(x*x)), ...
std::string Power(int degree) { return degree == 1 ? "x" : "(x*" + Power(degree - 1) + ")"; }

// The generator of short formulas. Kinds of what a piece of text is, for
// deciding where it needs brackets as an operand.
enum class Kind { Atom, Power, Additive, Multiplicative };
// The kind describes the outermost operation of the text, and an operand's brackets are decided
// from it without parsing the text again.
struct Piece {
    std::string text;
    Kind kind;
};

// All choices draw from one random engine, so adding, dropping or reordering a single draw changes
// the rest of the formulas for a given seed.
class FormulaGenerator {
public:
    explicit FormulaGenerator(unsigned long long seed) : rng_(seed) {}
    std::string Formula() {
        const int operators = Between(3, 15);
        return Build(operators).text;
    }

private:
    std::mt19937_64 rng_;

    // Both ends are included, and lo must not exceed hi. The remainder maps the engine's
    // standardised output the same way everywhere; std::uniform_int_distribution may give other
    // numbers in another library.
    int Between(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<unsigned long long>(hi - lo + 1)); }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

    std::string Variable() {
        static const char* const names[] = {"a", "b", "c", "d", "e", "x"};
        return names[Between(0, 5)];
    }
    // 2 or 3 decimals, never zero: 0.25, 1.94, 3.125, ...
    std::string Constant() {
        const bool three = Chance(40);
        const int scale = three ? 1000 : 100;
        // Starting at 1 keeps the constant above zero. With scale 100, v = 305 leaves "5" as its
        // fraction, which is padded to "05" and gives 3.05; without the padding it would read 3.5.
        const int v = Between(1, 5 * scale - 1);
        std::string frac = std::to_string(v % scale);
        frac.insert(0, (three ? 3 : 2) - frac.size(), '0');
        return std::to_string(v / scale) + "." + frac;
    }
    Piece Atom() { return Chance(65) ? Piece{Variable(), Kind::Atom} : Piece{Constant(), Kind::Atom}; }
    std::string Exponent() {
        // 2 and 3 are listed twice, so each is drawn twice as often as any other exponent.
        static const char* const exponents[] = {"2", "2", "3", "3", "4", "0.5", "1.5", "2.5", "0.25"};
        return exponents[Between(0, 8)];
    }
    // A positive base, so that every exponent has a real power: x^2, (x+1.25)^0.5.
    Piece Power(int operators) {
        // Callers pass 1 or 2 operators only: x^2 has one, (x+1.25)^2 has two.
        if (operators == 1) return {Variable() + "^" + Exponent(), Kind::Power};
        return {"(" + Variable() + (Chance(50) ? "+" : "*") + Constant() + ")^" + Exponent(), Kind::Power};
    }
    static std::string Group(const Piece& p) { return "(" + p.text + ")"; }

    // A piece with exactly `operators` binary operators.
    Piece Build(int operators) {
        // Binary spends one operator before it calls back here, so the recursion ends at atoms and
        // is never deeper than the operator count.
        if (operators == 0) return Atom();
        if (operators <= 2 && Chance(35)) return Power(operators);
        Piece p = Binary(operators);
        if (p.kind != Kind::Atom && Chance(8)) p = {Group(p), Kind::Atom};  // a nested group ((...))
        return p;
    }

    Piece Binary(int operators) {
        const int pick = Between(1, 100);
        const char op = pick <= 30 ? '+' : pick <= 50 ? '-' : pick <= 80 ? '*' : '/';
        const int rest = operators - 1;
        if (op == '/') {
            // A denominator that stays away from zero for positive variables:
            // an atom, a power or a bracketed sum with a constant.
            Piece right = rest >= 2 && Chance(30) ? Power(2) : rest >= 1 && Chance(30) ? Power(1) : Atom();
            // The number of operators in the denominator is read back from its text: only the
            // two-operator power starts with a bracket. For 4 operators, rest is 3; a denominator
            // (x+1.25)^2 uses 2 and leaves 1 for the left side, which with the "/" makes 4 again.
            const int used = right.kind == Kind::Power ? (right.text[0] == '(' ? 2 : 1) : 0;
            const Piece left = Build(rest - used);
            // a/b/c would group differently between engines: ((a/b)/c)
            return {(left.kind == Kind::Atom ? left.text : Group(left)) + "/" + right.text, Kind::Multiplicative};
        }
        // The remaining operators are split at random: with rest = 4 and leftOps = 1, the right
        // side gets 3. Either side may get none and become an atom.
        const int leftOps = Between(0, rest);
        const Piece left = Build(leftOps);
        const Piece right = Build(rest - leftOps);
        std::string l, r;
        if (op == '+' || op == '-') {
            // Left to right in every engine: a+b-c needs no brackets on its left.
            l = left.text;
            // Without these brackets a-(b+c) would turn into a-b+c, another value.
            r = right.kind == Kind::Additive ? Group(right) : right.text;
            return {l + op + r, Kind::Additive};
        }
        // "*": operands bracketed unless atoms; a power only on the right (c*x^2),
        // since a^b*c groups by a rule of its own here.
        l = left.kind == Kind::Atom ? left.text : Group(left);
        r = right.kind == Kind::Atom || right.kind == Kind::Power ? right.text : Group(right);
        return {l + op + r, Kind::Multiplicative};
    }
};

}  // namespace

const std::vector<double>& UserValues() {
    // Filled on the first call and shared afterwards, so one call before timing starts keeps the
    // cost of the generator out of the measurement.
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(20270102);
        std::vector<double> v(kUserValues);
        // 53 random bits each: a full significand, spread over [0.5, 2.5)
        for (double& d : v) d = 0.5 + 2.0 * static_cast<double>(rng() >> 11) * 0x1p-53;
        return v;
    }();
    return values;
}

// One generator runs through the whole loop, so a smaller count gives the first formulas of a
// larger one with the same seed.
std::vector<Workload> GeneratedFormulas(std::size_t count, unsigned long long seed) {
    FormulaGenerator generator(seed);
    std::vector<Workload> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = generator.Formula();
        out.push_back(Make("formula " + std::to_string(i), std::move(text)));
    }
    return out;
}

const std::vector<Variable>& Variables() {
    static const std::vector<Variable> all = [] {
        // Positions matter: Make hard-codes a to e as 0 to 4 and x as 5. The v names start at 6,
        // which puts v1 at 7, the value of kChangedV1. v0 is 1, v1 is 1.5 and v999 is 500.5.
        std::vector<Variable> v = {{"a", 1.25}, {"b", 1.5}, {"c", 1.75}, {"d", 2.0}, {"e", 2.25}, {"x", 1.25}};
        for (int i = 0; i < kVariables; ++i) v.push_back({VariableName(i), i * 0.5 + 1});
        return v;
    }();
    return all;
}

Workload Short() { return Make("short a*b+c*d-e", "a*b+c*d-e"); }

std::vector<PolynomialTerm> StarPolynomialTerms() {
    std::vector<PolynomialTerm> out;
    // 29 terms of degree 1 to 5, every fourth one subtracted. k = 3 gives coefficient 3.25, degree
    // 4 and a minus.
    for (int k = 1; k < 30; ++k) out.push_back({k + 0.25, k % 5 + 1, k % 4 == 3});
    return out;
}

Workload StarPolynomial() {
    // The text starts 1.5 + 1.25*(x*x) + 2.25*(x*(x*x)) - 3.25*(x*(x*(x*x))).
    std::string text = "1.5";
    for (const PolynomialTerm& t : StarPolynomialTerms())
        text += std::string(t.minus ? " - " : " + ") + Number(t.coefficient) + "*" + Power(t.degree);
    return Make("polynomial, + - * only", text);
}

std::vector<PolynomialTerm> PowerPolynomialTerms() {
    std::vector<PolynomialTerm> out;
    // minus stays false here because PowerPolynomial writes " + " before each term without looking
    // at the flag. Degrees run from 1 to 7, so k = 7 is written with x^1.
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
        // The unsigned arithmetic wraps by design, which is well defined. The first term is never
        // negative, since the text builders write no sign in front of it.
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
    return Make("sum of " + std::to_string(terms), text);
}

Workload PlusSum(std::size_t terms) {
    std::string text;
    // The variables are those of Sum in the same order, but the minus flags are dropped; a native
    // loop to compare with this text has to ignore them too.
    for (const Term& t : SumTerms(terms)) {
        if (!text.empty()) text += '+';
        text += VariableName(t.variable);
    }
    return Make("sum of " + std::to_string(terms) + ", + only", text);
}

// Cycles through 1.25, 1.5 up to 2.75 and starts again at term 7. These values are exact in binary
// and within Number's six decimals, so the text carries the very same coefficients.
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
    return Make("nested groups " + std::to_string(depth), std::string(depth, '(') + "x+1" + std::string(depth, ')'));
}

// The length counts the x's: 3 gives x^x^x with 5 tokens and 2 operators. Lengths 0 and 1 both
// give a single x.
Workload PowerChain(std::size_t length) {
    std::string text = "x";
    for (std::size_t i = 1; i < length; ++i) text += "^x";
    return Make("power chain " + std::to_string(length), text);
}

Workload SideBySideGroups(std::size_t count) {
    std::string text;
    text.reserve(5 * count);
    for (std::size_t i = 0; i < count; ++i) text += "(a+a)";
    return Make("side-by-side groups " + std::to_string(count), text, false);
}

}  // namespace bench
