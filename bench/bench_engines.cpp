// One run, the same workloads, every engine doing the same work:
//   <engine>/compile   - ours: SetExpression + the first Evaluate (which keeps the
//                        evaluation order); muparser, muparserx: SetExpr + first
//                        Eval; fparser: Parse + first Eval. Per token.
//   ours/setexpr       - SetExpression alone. Per token.
//   <engine>/eval      - one evaluation after two variables changed. Per binary
//                        operator written in the text (the same count for every
//                        engine, whatever steps it makes of them).
//   native/eval        - the formula as C++ over long double
//   floor/parse        - tokenize + convert numbers + hash look-up of names
//   floor/eval         - one read and write per node-sized block: memory traffic
// The users' case, first in the report:
//   <engine>/users/    - one evaluation after every variable of the formula
//                        changed to a full-precision value. Per operator.
//   <engine>/fresh/    - compile into a new tree (a new parser object for the
//                        peers) per formula, thousands kept alive. Per formula.
//   generated/...      - the same two over a table of generated short formulas.
// Before anything is timed, every engine that accepts a workload must give our
// answer for it; a mismatch stops the run with exit status 1.
#include <benchmark/benchmark.h>
#include <fparser.hh>
#include <malloc.h>
#include <muParser.h>
#include <mpParser.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"
#include "workloads.h"

// Counts live heap bytes (as the allocator hands them out) for the memory
// figure, only while g_counting is set so the timings pay nothing for it.
static std::atomic<long long> g_allocated{0};
static bool g_counting = false;
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n)) {
        if (g_counting) g_allocated.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}
static void Release(void* p) noexcept {
    if (p && g_counting)
        g_allocated.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
// The engine's node pool takes aligned chunks.
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = std::aligned_alloc(
            static_cast<std::size_t>(a),
            (n + static_cast<std::size_t>(a) - 1) / static_cast<std::size_t>(a) * static_cast<std::size_t>(a))) {
        if (g_counting) g_allocated.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

using bench::Workload;

void Quiet(const std::string&, void*) {}

double PerUnit(benchmark::State& state, std::size_t units) {
    return static_cast<double>(static_cast<std::size_t>(state.iterations()) * units);
}
benchmark::Counter Inverted(double count) {
    return benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each engine: Compile(text) does what "compile" means for it, Evaluate() one
// evaluation, Set(i, v) changes variable i of bench::Variables(); Answer(text)
// is the value, or nothing when the engine refuses the text.
struct Ours {
    mathcomp::TVarList list;
    mathcomp::TExpressionTree tree;
    std::vector<mathcomp::TVariableRecord*> records;
    Ours() {
        tree.Variables = &list;
        for (const bench::Variable& v : bench::Variables()) records.push_back(list.SetVariable(v.name, v.value));
    }
    void SetExpression(const std::string& text) {
        tree.Expression.clear();  // so the same text is built again
        tree.SetExpression(text);
    }
    void Compile(const std::string& text) {
        SetExpression(text);
        if (tree.Root) tree.Root->Evaluate(true, true);
    }
    double Evaluate() { return tree.Root->Evaluate(true, true); }
    void Set(std::size_t i, double v) { records[i]->Value = v; }
    std::optional<double> Answer(const std::string& text) {
        Compile(text);
        if (!tree.Root || !tree.Root->Valid) return std::nullopt;
        return tree.Root->Value;
    }
};

struct Mu {
    mu::Parser parser;
    std::vector<double> values;
    Mu() {
        for (const bench::Variable& v : bench::Variables()) values.push_back(v.value);
        for (std::size_t i = 0; i < values.size(); ++i) parser.DefineVar(bench::Variables()[i].name, &values[i]);
    }
    void Compile(const std::string& text) {
        parser.SetExpr(text);
        benchmark::DoNotOptimize(parser.Eval());
    }
    double Evaluate() { return parser.Eval(); }
    void Set(std::size_t i, double v) { values[i] = v; }
    std::optional<double> Answer(const std::string& text) try {
        parser.SetExpr(text);
        return parser.Eval();
    } catch (const mu::Parser::exception_type&) {
        return std::nullopt;
    }
};

struct MuX {
    mup::ParserX parser{mup::pckCOMMON | mup::pckNON_COMPLEX};
    std::vector<mup::Value> values;
    MuX() {
        parser.ClearConst();                        // its "e" would hide the variable e
        values.reserve(bench::Variables().size());  // the parser keeps their addresses
        for (const bench::Variable& v : bench::Variables()) values.emplace_back(v.value);
        for (std::size_t i = 0; i < values.size(); ++i)
            parser.DefineVar(bench::Variables()[i].name, mup::Variable(&values[i]));
    }
    void Compile(const std::string& text) {
        parser.SetExpr(text);
        benchmark::DoNotOptimize(parser.Eval().GetFloat());
    }
    double Evaluate() { return parser.Eval().GetFloat(); }
    void Set(std::size_t i, double v) { values[i] = v; }
    std::optional<double> Answer(const std::string& text) try {
        parser.SetExpr(text);
        return parser.Eval().GetFloat();
    } catch (const mup::ParserError&) {
        return std::nullopt;
    }
};

struct FParser {
    FunctionParser parser;
    std::string names;
    std::vector<double> values;
    FParser() {
        for (const bench::Variable& v : bench::Variables()) {
            names += (names.empty() ? "" : ",") + v.name;
            values.push_back(v.value);
        }
    }
    void Compile(const std::string& text) {
        parser.Parse(text, names);
        benchmark::DoNotOptimize(parser.Eval(values.data()));
    }
    double Evaluate() { return parser.Eval(values.data()); }
    void Set(std::size_t i, double v) { values[i] = v; }
    std::optional<double> Answer(const std::string& text) {
        if (parser.Parse(text, names) != -1) return std::nullopt;
        const double r = parser.Eval(values.data());
        if (parser.EvalError() != 0) return std::nullopt;
        return r;
    }
};

// Compile as a sheet of formulas does: each formula into a tree of its own,
// every tree kept alive. Variables: ours one shared list, as a sheet has;
// muparser defines the formula's variables on each new parser; fparser
// names them in each Parse.
struct OursFresh {
    mathcomp::TVarList list;
    std::vector<std::unique_ptr<mathcomp::TExpressionTree>> trees;  // after list: destroyed first
    OursFresh() {
        for (const bench::Variable& v : bench::Variables()) list.SetVariable(v.name, v.value);
    }
    void Compile(const Workload& w) {
        auto tree = std::make_unique<mathcomp::TExpressionTree>();
        tree->Variables = &list;
        tree->SetExpression(w.text);
        if (tree->Root) benchmark::DoNotOptimize(tree->Root->Evaluate(true, true));
        trees.push_back(std::move(tree));
    }
    void Clear() { trees.clear(); }
};

struct MuFresh {
    std::vector<double> values;
    std::vector<std::unique_ptr<mu::Parser>> parsers;
    MuFresh() {
        for (const bench::Variable& v : bench::Variables()) values.push_back(v.value);
    }
    void Compile(const Workload& w) {
        auto parser = std::make_unique<mu::Parser>();
        for (std::size_t i : w.variables) parser->DefineVar(bench::Variables()[i].name, &values[i]);
        parser->SetExpr(w.text);
        benchmark::DoNotOptimize(parser->Eval());
        parsers.push_back(std::move(parser));
    }
    void Clear() { parsers.clear(); }
};

struct FParserFresh {
    std::string names = "a,b,c,d,e,x";
    std::vector<double> values;
    std::vector<std::unique_ptr<FunctionParser>> parsers;
    FParserFresh() {
        for (std::size_t i = 0; i < 6; ++i) values.push_back(bench::Variables()[i].value);
    }
    void Compile(const Workload& w) {
        auto parser = std::make_unique<FunctionParser>();
        parser->Parse(w.text, names);
        benchmark::DoNotOptimize(parser->Eval(values.data()));
        parsers.push_back(std::move(parser));
    }
    void Clear() { parsers.clear(); }
};

constexpr std::size_t kAlive = 2000;  // trees alive at once

// Each iteration builds kAlive new trees from `texts` in turn; the previous
// batch is released untimed.
template <typename E>
void CompileFresh(benchmark::State& state, const std::vector<Workload>& texts) {
    E engine;
    for (auto _ : state) {
        state.PauseTiming();
        engine.Clear();
        state.ResumeTiming();
        for (std::size_t i = 0; i < kAlive; ++i) engine.Compile(texts[i % texts.size()]);
    }
    engine.Clear();  // the timing stopped with the loop
    state.counters["ns_per_formula"] = Inverted(PerUnit(state, kAlive));
}

// Every variable of the formula gets the next full-precision value of the
// ring before each evaluation, in every engine alike.
template <typename E>
void EvalUsers(benchmark::State& state, const Workload& w) {
    E engine;
    engine.Compile(w.text);
    const std::vector<double>& ring = bench::UserValues();
    std::size_t r = 0;
    for (auto _ : state) {
        for (std::size_t i : w.variables) engine.Set(i, ring[r++ & (bench::kUserValues - 1)]);
        benchmark::DoNotOptimize(engine.Evaluate());
    }
    state.counters["ns_per_operator"] = Inverted(PerUnit(state, w.operators));
    state.counters["ns_per_eval"] = Inverted(PerUnit(state, 1));
}

template <typename E>
void Compile(benchmark::State& state, const Workload& w) {
    E engine;
    for (auto _ : state) engine.Compile(w.text);
    state.counters["ns_per_token"] = Inverted(PerUnit(state, w.tokens));
    state.counters["ns_per_formula"] = Inverted(PerUnit(state, 1));
}

void SetExpressionAlone(benchmark::State& state, const Workload& w) {
    Ours engine;
    for (auto _ : state) {
        engine.SetExpression(w.text);
        benchmark::DoNotOptimize(engine.tree.Root);
    }
    state.counters["ns_per_token"] = Inverted(PerUnit(state, w.tokens));
}

std::size_t CountNodes(const mathcomp::TExpressionNode* root) { return mathcomp::DepthFirstNodes(root).size(); }

template <typename E>
void Eval(benchmark::State& state, const Workload& w) {
    E engine;
    engine.Compile(w.text);
    double k = 0;
    for (auto _ : state) {
        // Variables change between evaluations, for every engine alike.
        engine.Set(bench::kChangedV1, bench::ChangedV1(k));
        engine.Set(bench::kChangedX, bench::ChangedX(k));
        k += 1;
        benchmark::DoNotOptimize(engine.Evaluate());
    }
    state.counters["ns_per_operator"] = Inverted(PerUnit(state, w.operators));
    if constexpr (std::is_same_v<E, Ours>)
        state.counters["ns_per_node"] = Inverted(PerUnit(state, CountNodes(engine.tree.Root)));
}

// Native code over long double: the formulas written out or as a loop over
// their terms, with the same variables changed between evaluations.
struct Native {
    std::vector<long double> v;
    Native() {
        for (const bench::Variable& var : bench::Variables()) v.push_back(var.value);
    }
    long double& x() { return v[bench::kChangedX]; }
    long double& Var(int i) { return v[6 + static_cast<std::size_t>(i)]; }
};

template <typename F>
void NativeEval(benchmark::State& state, const Workload& w, F f) {
    Native n;
    double k = 0;
    for (auto _ : state) {
        n.v[bench::kChangedV1] = bench::ChangedV1(k);
        n.v[bench::kChangedX] = bench::ChangedX(k);
        k += 1;
        benchmark::DoNotOptimize(f(n));
    }
    state.counters["ns_per_operator"] = Inverted(PerUnit(state, w.operators));
}

template <typename F>
void NativeEvalUsers(benchmark::State& state, const Workload& w, F f) {
    Native n;
    const std::vector<double>& ring = bench::UserValues();
    std::size_t r = 0;
    for (auto _ : state) {
        for (std::size_t i : w.variables) n.v[i] = ring[r++ & (bench::kUserValues - 1)];
        benchmark::DoNotOptimize(f(n));
    }
    state.counters["ns_per_operator"] = Inverted(PerUnit(state, w.operators));
}

long double NativeShort(Native& n) { return n.v[0] * n.v[1] + n.v[2] * n.v[3] - n.v[4]; }

long double NativeStarPolynomial(Native& n) {
    static const std::vector<bench::PolynomialTerm> terms = bench::StarPolynomialTerms();
    const long double x = n.x();
    long double r = 1.5L;
    for (const bench::PolynomialTerm& t : terms) {
        long double p = x;
        for (int d = 1; d < t.degree; ++d) p = x * p;
        r = t.minus ? r - t.coefficient * p : r + t.coefficient * p;
    }
    return r;
}

// "^" two ways: the library's powl, and e^(b*ln a) as our engine defines it.
long double NativePowerPolynomial(Native& n) {
    static const std::vector<bench::PolynomialTerm> terms = bench::PowerPolynomialTerms();
    const long double x = n.x();
    long double r = 1.5L;
    for (const bench::PolynomialTerm& t : terms) r += t.coefficient * std::pow(x, static_cast<long double>(t.degree));
    return r;
}
long double NativePowerPolynomialExpLog(Native& n) {
    static const std::vector<bench::PolynomialTerm> terms = bench::PowerPolynomialTerms();
    const long double x = n.x();
    long double r = 1.5L;
    for (const bench::PolynomialTerm& t : terms) r += t.coefficient * std::exp(t.degree * std::log(x));
    return r;
}

// The kind of sum is fixed at compile time, so that the loop is what a
// programmer would write for that one sum.
template <bool PlusOnly, bool Products>
struct NativeSum {
    std::shared_ptr<const std::vector<bench::Term>> terms;
    std::shared_ptr<const std::vector<long double>> coefficients;  // of the (v*c) terms
    long double operator()(Native& n) const {
        long double r = 0;
        std::size_t i = 0;
        for (const bench::Term& t : *terms) {
            long double term = n.Var(t.variable);
            if constexpr (Products) term *= (*coefficients)[i++];
            if constexpr (PlusOnly)
                r += term;
            else
                r = t.minus ? r - term : r + term;
        }
        return r;
    }
};
std::shared_ptr<const std::vector<bench::Term>> Terms(std::size_t n) {
    return std::make_shared<const std::vector<bench::Term>>(bench::SumTerms(n));
}
std::shared_ptr<const std::vector<long double>> Coefficients(std::size_t n) {
    auto c = std::make_shared<std::vector<long double>>();
    for (std::size_t i = 0; i < n; ++i) c->push_back(bench::ProductCoefficient(i));
    return c;
}

// Tokenize, convert numbers, look names up: the least a parser does.
void FloorParse(benchmark::State& state, const Workload& w) {
    std::unordered_map<std::string_view, double> names;
    for (const bench::Variable& v : bench::Variables()) names.emplace(v.name, v.value);
    for (auto _ : state) {
        double acc = 0;
        const char* p = w.text.data();
        const char* end = p + w.text.size();
        while (p < end) {
            const char c = *p;
            if (c == ' ') {
                ++p;
                continue;
            }
            if ((c >= '0' && c <= '9') || c == '.') {
                double v;
                p = std::from_chars(p, end, v).ptr;
                acc += v;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                const char* s = p;
                while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) ++p;
                auto it = names.find(std::string_view(s, static_cast<std::size_t>(p - s)));
                if (it != names.end()) acc += it->second;
            } else {
                ++p;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_token"] = Inverted(PerUnit(state, w.tokens));
}

// A block of a node's size, and where in it a node's Value lies, give or
// take: what the memory floors below read and write.
struct NodeBlock {
    alignas(mathcomp::TExpressionNode) unsigned char bytes[sizeof(mathcomp::TExpressionNode)];
};
constexpr std::size_t kValueAt = 64;

// The least that an evaluation storing a result in every node costs in memory
// traffic: one read and one write of a double in each block of a node's size,
// in order, as many blocks as the workload's tree has nodes.
void FloorEval(benchmark::State& state, const Workload& w) {
    std::size_t nodes = 0;
    {
        Ours engine;
        engine.SetExpression(w.text);
        nodes = CountNodes(engine.tree.Root);
    }
    std::vector<NodeBlock> blocks(nodes, NodeBlock{});
    for (auto _ : state) {
        double acc = 0;
        for (NodeBlock& b : blocks) {
            double v;
            std::memcpy(&v, b.bytes + kValueAt, sizeof v);
            acc += v + 1;
            std::memcpy(b.bytes + kValueAt, &acc, sizeof acc);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_node"] = Inverted(PerUnit(state, nodes));
}

// The same traffic, plus what any evaluation of a sum of variables reads
// besides: each term's variable, through a pointer per term, from the records
// of the engine's own variable list (where a user writes them). The sums draw
// their terms from 1000 variables, so at 10^3 to 10^5 terms those reads do not
// stay in the first-level cache from one evaluation to the next.
void FloorEvalWithVariables(benchmark::State& state, const Workload& w, std::size_t terms) {
    Ours engine;
    engine.SetExpression(w.text);
    const std::size_t nodes = CountNodes(engine.tree.Root);
    std::vector<const double*> values;
    for (const bench::Term& t : bench::SumTerms(terms))
        values.push_back(&engine.records[6 + static_cast<std::size_t>(t.variable)]->Value);  // after a..e, x
    std::vector<NodeBlock> blocks(nodes, NodeBlock{});
    for (auto _ : state) {
        double acc = 0;
        // The first term's node, then an operator's and its variable's for each other term.
        for (std::size_t i = 0, b = 0; i < values.size() && b < blocks.size(); ++i) {
            const double v = *values[i];
            for (int k = 0; k < (i == 0 ? 1 : 2) && b < blocks.size(); ++k, ++b) {
                double old;
                std::memcpy(&old, blocks[b].bytes + kValueAt, sizeof old);
                acc += v + old;
                std::memcpy(blocks[b].bytes + kValueAt, &acc, sizeof acc);
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_node"] = Inverted(PerUnit(state, nodes));
}

// Live heap bytes per node of the 10^6-term tree with its tokens and the
// variable list. Measured first in the process: node blocks stay in the
// engine's pool once released, so only a build into a fresh process shows its
// whole footprint.
double MemoryPerNode() {
    const Workload w = bench::Sum(1000000);
    g_counting = true;
    const long long before = g_allocated.load();
    auto engine = std::make_unique<Ours>();
    engine->Compile(w.text);
    const long long bytes = g_allocated.load() - before;
    const std::size_t nodes = CountNodes(engine->tree.Root);
    engine->tree.Variables = nullptr;
    engine.reset();
    g_counting = false;
    return static_cast<double>(bytes) / static_cast<double>(nodes);
}

bool Agree(double a, double b) {
    return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// Where a peer accepts the text, our answer must be its answer; prints each
// mismatch. Returns whether the peer accepted.
template <typename E>
bool Accepts(const char* engineName, const Workload& w, bool& agree) {
    const std::optional<double> answer = E().Answer(w.text);
    if (!answer) return false;
    const std::optional<double> ours = Ours().Answer(w.text);
    if (!ours || !Agree(*answer, *ours)) {
        std::fprintf(stderr, "bench: %s answers %.17g for \"%s\", ours is %.17g\n", engineName, *answer, w.name.c_str(),
                     ours.value_or(NAN));
        agree = false;
    }
    return true;
}

template <typename F>
void RegisterNative(const std::string& engine, const Workload& w, F f) {
    benchmark::RegisterBenchmark((engine + "/eval/" + w.name).c_str(),
                                 [w, f](benchmark::State& s) { NativeEval(s, w, f); });
    if (!w.variables.empty())  // the formulas over a b c d e x
        benchmark::RegisterBenchmark((engine + "/users/" + w.name).c_str(),
                                     [w, f](benchmark::State& s) { NativeEvalUsers(s, w, f); });
}

// The generated formulas that mean the same here and in muparser: both give
// the same value, within a relative 1e-12, at one point of full-precision
// values. The first `count` of them, in the generator's order.
std::vector<Workload> AgreedFormulas(std::size_t count, std::size_t& dropped) {
    const std::vector<double>& ring = bench::UserValues();
    Ours ours;
    Mu mu;
    for (std::size_t i = 0; i < 6; ++i) {
        ours.Set(i, ring[i]);
        mu.Set(i, ring[i]);
    }
    std::vector<Workload> kept;
    dropped = 0;
    for (const Workload& w : bench::GeneratedFormulas(2 * count, 0x5eed2027)) {
        if (kept.size() == count) break;
        const std::optional<double> a = ours.Answer(w.text), b = mu.Answer(w.text);
        if (a && b && std::isfinite(*a) && Agree(*a, *b)) {
            kept.push_back(w);
            kept.back().name = "generated " + std::to_string(kept.size() - 1);
        } else {
            ++dropped;
        }
    }
    return kept;
}

constexpr std::size_t kGenerated = 300;

void RegisterUsersCase(bool& agree) {
    const std::vector<Workload> rows = {bench::Short(), bench::StarPolynomial(), bench::PowerPolynomial()};
    for (const Workload& w : rows) {
        benchmark::RegisterBenchmark(("ours/users/" + w.name).c_str(), EvalUsers<Ours>, w);
        if (Accepts<Mu>("muparser", w, agree)) benchmark::RegisterBenchmark(("muparser/users/" + w.name).c_str(), EvalUsers<Mu>, w);
        if (Accepts<FParser>("fparser", w, agree))
            benchmark::RegisterBenchmark(("fparser/users/" + w.name).c_str(), EvalUsers<FParser>, w);
        const std::vector<Workload> one = {w};
        benchmark::RegisterBenchmark(("ours/fresh/" + w.name).c_str(), CompileFresh<OursFresh>, one);
        benchmark::RegisterBenchmark(("muparser/fresh/" + w.name).c_str(), CompileFresh<MuFresh>, one);
        benchmark::RegisterBenchmark(("fparser/fresh/" + w.name).c_str(), CompileFresh<FParserFresh>, one);
    }

    std::size_t dropped = 0;
    const std::vector<Workload> formulas = AgreedFormulas(kGenerated, dropped);
    benchmark::AddCustomContext("generated_formulas", std::to_string(formulas.size()));
    benchmark::AddCustomContext("generated_dropped", std::to_string(dropped));
    // The whole table in one batch, each tree its own formula.
    benchmark::RegisterBenchmark("ours/fresh/generated, all", CompileFresh<OursFresh>, formulas);
    benchmark::RegisterBenchmark("muparser/fresh/generated, all", CompileFresh<MuFresh>, formulas);
    benchmark::RegisterBenchmark("fparser/fresh/generated, all", CompileFresh<FParserFresh>, formulas);
    // Per formula: shorter and fewer runs, or a few hundred rows would take an hour.
    auto brief = [](benchmark::internal::Benchmark* b) { b->MinTime(0.02)->Repetitions(3); };
    bool fparserAgrees = true;  // its disagreements are reported, not fatal: muparser chose the table
    for (const Workload& w : formulas) {
        benchmark::AddCustomContext("text/" + w.name, w.text);
        const std::vector<Workload> one = {w};
        brief(benchmark::RegisterBenchmark(("ours/users/" + w.name).c_str(), EvalUsers<Ours>, w));
        brief(benchmark::RegisterBenchmark(("muparser/users/" + w.name).c_str(), EvalUsers<Mu>, w));
        brief(benchmark::RegisterBenchmark(("ours/fresh/" + w.name).c_str(), CompileFresh<OursFresh>, one));
        brief(benchmark::RegisterBenchmark(("muparser/fresh/" + w.name).c_str(), CompileFresh<MuFresh>, one));
        if (Accepts<FParser>("fparser", w, fparserAgrees)) {
            brief(benchmark::RegisterBenchmark(("fparser/users/" + w.name).c_str(), EvalUsers<FParser>, w));
            brief(benchmark::RegisterBenchmark(("fparser/fresh/" + w.name).c_str(), CompileFresh<FParserFresh>, one));
        }
    }
}

bool Register() {
    mathcomp::SetMessageHandler(&Quiet);
    mathcomp::SetDecimalSeparator('.');
    benchmark::AddCustomContext("ours_memory_bytes_per_node_sum_1000000", std::to_string(MemoryPerNode()));

    std::vector<Workload> formulas = {bench::Short(), bench::StarPolynomial(), bench::PowerPolynomial(),
                                      bench::PlusSum(1000)};
    for (std::size_t n : {1000u, 10000u, 100000u, 1000000u}) formulas.push_back(bench::Sum(n));
    for (std::size_t n : {1000u, 100000u}) formulas.push_back(bench::ProductSum(n));
    for (std::size_t n : {10000u, 100000u, 1000000u}) formulas.push_back(bench::SideBySideGroups(n));
    std::vector<Workload> deep;
    for (std::size_t n : {10000u, 100000u, 1000000u}) {
        deep.push_back(bench::NestedGroups(n));
        deep.push_back(bench::PowerChain(n));
    }

    bool agree = true;
    RegisterUsersCase(agree);
    for (const Workload& w : formulas) {
        benchmark::RegisterBenchmark(("ours/compile/" + w.name).c_str(), Compile<Ours>, w);
        benchmark::RegisterBenchmark(("ours/setexpr/" + w.name).c_str(), SetExpressionAlone, w);
        if (w.evaluated) benchmark::RegisterBenchmark(("ours/eval/" + w.name).c_str(), Eval<Ours>, w);
        if (Accepts<Mu>("muparser", w, agree)) {
            benchmark::RegisterBenchmark(("muparser/compile/" + w.name).c_str(), Compile<Mu>, w);
            benchmark::RegisterBenchmark(("muparser/eval/" + w.name).c_str(), Eval<Mu>, w);
        }
        if (Accepts<MuX>("muparserx", w, agree)) {
            benchmark::RegisterBenchmark(("muparserx/compile/" + w.name).c_str(), Compile<MuX>, w);
            benchmark::RegisterBenchmark(("muparserx/eval/" + w.name).c_str(), Eval<MuX>, w);
        }
        if (Accepts<FParser>("fparser", w, agree)) {
            benchmark::RegisterBenchmark(("fparser/compile/" + w.name).c_str(), Compile<FParser>, w);
            benchmark::RegisterBenchmark(("fparser/eval/" + w.name).c_str(), Eval<FParser>, w);
        }
        benchmark::RegisterBenchmark(("floor/parse/" + w.name).c_str(), FloorParse, w);
    }
    for (const Workload& w : deep) {
        benchmark::RegisterBenchmark(("ours/compile/" + w.name).c_str(), Compile<Ours>, w);
        benchmark::RegisterBenchmark(("ours/setexpr/" + w.name).c_str(), SetExpressionAlone, w);
        benchmark::RegisterBenchmark(("ours/eval/" + w.name).c_str(), Eval<Ours>, w);
    }

    // Native code, checked against our answer like the peers.
    auto checkNative = [&](const Workload& w, auto f, const std::string& engine = "native") {
        Ours ours;
        const std::optional<double> answer = ours.Answer(w.text);
        Native n;
        const double native = static_cast<double>(f(n));
        if (!answer || !Agree(native, *answer)) {
            std::fprintf(stderr, "bench: native code answers %.17g for \"%s\", ours is %.17g\n", native, w.name.c_str(),
                         answer.value_or(NAN));
            agree = false;
        }
        RegisterNative(engine, w, f);
    };
    checkNative(bench::Short(), NativeShort);
    checkNative(bench::StarPolynomial(), NativeStarPolynomial);
    checkNative(bench::PowerPolynomial(), NativePowerPolynomial);
    checkNative(bench::PowerPolynomial(), NativePowerPolynomialExpLog, "native-explog");
    for (std::size_t n : {1000u, 10000u, 100000u, 1000000u}) {
        const Workload w = bench::Sum(n);
        checkNative(w, NativeSum<false, false>{Terms(n), nullptr});
        benchmark::RegisterBenchmark(("floor/eval/" + w.name).c_str(), FloorEval, w);
        benchmark::RegisterBenchmark(("floor/evalvariables/" + w.name).c_str(), FloorEvalWithVariables, w, n);
    }
    checkNative(bench::PlusSum(1000), NativeSum<true, false>{Terms(1000), nullptr});
    for (std::size_t n : {1000u, 100000u})
        checkNative(bench::ProductSum(n), NativeSum<false, true>{Terms(n), Coefficients(n)});
    return agree;
}

}  // namespace

int main(int argc, char** argv) {
    if (!Register()) {
        std::fprintf(stderr, "bench: the engines disagree; nothing was timed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
