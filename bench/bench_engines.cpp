// One run, the same workloads, side by side:
//   ours/parse, ours/eval   - SetExpression per token; Evaluate per node
//   muparser/parse, /eval   - SetExpr + first Eval per token; Eval per operator
//   native/eval             - the formula compiled as C++ over long double
//   floor/parse             - tokenize + convert numbers + hash look-up of names
//   floor/eval              - one read and write per node-sized block: memory traffic
// Counters: ns_per_token, ns_per_node, ns_per_operator; bytes_per_node for the
// memory of the largest tree.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <malloc.h>
#include <muParser.h>
#include <new>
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

struct OurEngine {
    mathcomp::TVarList list;
    mathcomp::TExpressionTree tree;
    OurEngine() {
        tree.Variables = &list;
        for (int i = 0; i < bench::kVariables; ++i) list.SetVariable(bench::VariableName(i), i * 0.5 + 1);
        for (const char* v : {"a", "b", "c", "d", "e", "x"}) list.SetVariable(v, 1.25);
    }
};

std::size_t CountNodes(const mathcomp::TExpressionNode* root) { return mathcomp::DepthFirstNodes(root).size(); }

void OursParse(benchmark::State& state, const Workload& w) {
    OurEngine engine;
    for (auto _ : state) {
        engine.tree.Expression.clear();  // so the same text is built again
        engine.tree.SetExpression(w.text);
        benchmark::DoNotOptimize(engine.tree.Root);
    }
    state.counters["ns_per_token"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.tokens),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void OursEval(benchmark::State& state, const Workload& w) {
    OurEngine engine;
    engine.tree.SetExpression(w.text);
    engine.tree.Root->Evaluate(true, true);
    const std::size_t nodes = CountNodes(engine.tree.Root);
    mathcomp::TVariableRecord* changed = engine.list.FindVariable("v1");
    mathcomp::TVariableRecord* x = engine.list.FindVariable("x");
    double k = 0;
    for (auto _ : state) {
        changed->Value = k;  // variables change between evaluations
        x->Value = 1 + k * 1e-9;
        k += 1;
        benchmark::DoNotOptimize(engine.tree.Root->Evaluate(true, true));
    }
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * nodes),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_operator"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.operators),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void OursMemory(benchmark::State& state, const Workload& w) {
    long long bytes = 0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        g_counting = true;
        const long long before = g_allocated.load();
        auto engine = std::make_unique<OurEngine>();
        engine->tree.SetExpression(w.text);
        engine->tree.Root->Evaluate(true, true);
        bytes = g_allocated.load() - before;
        nodes = CountNodes(engine->tree.Root);
        // Freed blocks that were counted while live must not be subtracted later.
        engine->tree.Variables = nullptr;
        state.PauseTiming();
        g_counting = true;
        engine.reset();
        g_counting = false;
        state.ResumeTiming();
    }
    state.counters["bytes_per_node"] = static_cast<double>(bytes) / static_cast<double>(nodes);
}

struct MuEngine {
    mu::Parser parser;
    std::vector<double> values = std::vector<double>(static_cast<std::size_t>(bench::kVariables) + 6, 1.25);
    MuEngine() {
        for (int i = 0; i < bench::kVariables; ++i) parser.DefineVar(bench::VariableName(i), &values[static_cast<std::size_t>(i)]);
        std::size_t k = static_cast<std::size_t>(bench::kVariables);
        for (const char* v : {"a", "b", "c", "d", "e", "x"}) parser.DefineVar(v, &values[k++]);
    }
};

void MuParse(benchmark::State& state, const Workload& w) {
    MuEngine engine;
    for (auto _ : state) {
        engine.parser.SetExpr(w.text);
        benchmark::DoNotOptimize(engine.parser.Eval());
    }
    state.counters["ns_per_token"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.tokens),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MuEval(benchmark::State& state, const Workload& w) {
    MuEngine engine;
    engine.parser.SetExpr(w.text);
    engine.parser.Eval();
    double k = 0;
    for (auto _ : state) {
        engine.values[1] = k;
        engine.values[bench::kVariables + 5] = 1 + k * 1e-9;
        k += 1;
        benchmark::DoNotOptimize(engine.parser.Eval());
    }
    state.counters["ns_per_operator"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.operators),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Native code: the short formula and the polynomial written out, the sums as
// a loop over their terms.
long double NativeShort(const long double* v) { return v[0] * v[1] + v[2] * v[3] - v[4]; }

template <typename F>
void NativeEval(benchmark::State& state, const Workload& w, F&& f) {
    for (auto _ : state) benchmark::DoNotOptimize(f());
    state.counters["ns_per_operator"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.operators),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Tokenize, convert numbers, look names up: the least a parser does.
void FloorParse(benchmark::State& state, const Workload& w) {
    std::unordered_map<std::string_view, double> names;
    std::vector<std::string> keep;
    for (int i = 0; i < bench::kVariables; ++i) keep.push_back(bench::VariableName(i));
    for (const char* v : {"a", "b", "c", "d", "e", "x"}) keep.push_back(v);
    for (const std::string& k : keep) names.emplace(k, 1.0);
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
    state.counters["ns_per_token"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * w.tokens),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The least that an evaluation storing a result in every node costs in memory
// traffic: one read and one write of a double in each block of a node's size,
// in order, as many blocks as the workload's tree has nodes.
void FloorEval(benchmark::State& state, const Workload& w) {
    std::size_t nodes = 0;
    {
        OurEngine engine;
        engine.tree.SetExpression(w.text);
        nodes = CountNodes(engine.tree.Root);
    }
    struct Block {
        alignas(mathcomp::TExpressionNode) unsigned char bytes[sizeof(mathcomp::TExpressionNode)];
    };
    std::vector<Block> blocks(nodes, Block{});
    constexpr std::size_t kAt = 64;  // where a node's Value lies, give or take
    for (auto _ : state) {
        double acc = 0;
        for (Block& b : blocks) {
            double v;
            std::memcpy(&v, b.bytes + kAt, sizeof v);
            acc += v + 1;
            std::memcpy(b.bytes + kAt, &acc, sizeof acc);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * nodes),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// muparser refuses texts of 20000 characters or more.
bool MuAccepts(const Workload& w) { return w.text.size() < 20000; }

void Register() {
    mathcomp::SetMessageHandler(&Quiet);
    mathcomp::SetDecimalSeparator('.');
    // First and once: node blocks stay in the engine's pool once released, so
    // only a build into a fresh process shows its whole footprint.
    benchmark::RegisterBenchmark("ours/memory/sum of 1000000", OursMemory, bench::Sum(1000000))
        ->Iterations(1)
        ->Repetitions(1);
    std::vector<Workload> workloads = {bench::Short(), bench::Polynomial()};
    for (std::size_t n : {1000u, 10000u, 100000u, 1000000u}) workloads.push_back(bench::Sum(n));
    for (const Workload& w : workloads) {
        benchmark::RegisterBenchmark(("ours/parse/" + w.name).c_str(), OursParse, w);
        benchmark::RegisterBenchmark(("ours/eval/" + w.name).c_str(), OursEval, w);
        if (MuAccepts(w)) {
            benchmark::RegisterBenchmark(("muparser/parse/" + w.name).c_str(), MuParse, w);
            benchmark::RegisterBenchmark(("muparser/eval/" + w.name).c_str(), MuEval, w);
        }
        benchmark::RegisterBenchmark(("floor/parse/" + w.name).c_str(), FloorParse, w);
    }
    const Workload shortW = bench::Short();
    benchmark::RegisterBenchmark(("native/eval/" + shortW.name).c_str(), [shortW](benchmark::State& s) {
        static long double v[5] = {1.25L, 1.5L, 1.75L, 2.0L, 2.25L};
        NativeEval(s, shortW, [] {
            v[0] += 1e-9L;
            return NativeShort(v);
        });
    });
    const Workload poly = bench::Polynomial();
    benchmark::RegisterBenchmark(("native/eval/" + poly.name).c_str(), [poly](benchmark::State& s) {
        static long double x = 1.25L;
        NativeEval(s, poly, [] {
            x += 1e-12L;
            long double r = 1.5L;
            for (int k = 1; k <= 33; ++k) r += (k + 0.25L) * std::exp((k % 7 + 1) * std::log(x));
            return r;
        });
    });
    for (std::size_t n : {1000u, 10000u, 100000u, 1000000u}) {
        const Workload w = bench::Sum(n);
        benchmark::RegisterBenchmark(("floor/eval/" + w.name).c_str(), FloorEval, w);
        auto terms = std::make_shared<std::vector<bench::Term>>(bench::SumTerms(n));
        benchmark::RegisterBenchmark(("native/eval/" + w.name).c_str(), [w, terms](benchmark::State& s) {
            static std::vector<long double> values(bench::kVariables, 1.25L);
            NativeEval(s, w, [&] {
                values[1] += 1;
                long double r = 0;
                for (const bench::Term& t : *terms)
                    r = t.minus ? r - values[static_cast<std::size_t>(t.variable)]
                                : r + values[static_cast<std::size_t>(t.variable)];
                return r;
            });
        });
    }
    for (std::size_t n : {10000u, 100000u, 1000000u}) {
        for (const Workload& w : {bench::NestedGroups(n), bench::PowerChain(n)}) {
            benchmark::RegisterBenchmark(("ours/parse/" + w.name).c_str(), OursParse, w);
            benchmark::RegisterBenchmark(("ours/eval/" + w.name).c_str(), OursEval, w);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
