// One formula over many rows: mathcomp::Rows (one thread and several) against
// muparser's bulk mode (Eval with a bulk size, variables as arrays) and a
// native loop over the same columns. ns per row.
//   OMP_NUM_THREADS=1 bench_rows   (muparser's bulk mode runs OpenMP threads otherwise)
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "mathcomp/rows.h"
#include "workloads.h"

namespace {

// The spans point into the buffers that data owns, so a column must not be resized once they are
// set. Moving a Columns keeps those buffers in place, but a copy's spans would still view the
// original's columns.
struct Columns {
    std::vector<std::string> names;
    std::vector<std::vector<double>> data;
    std::vector<std::span<const double>> spans;
};

// Values that keep every row valid and away from overflow.
Columns Make(const std::vector<std::string>& names, std::size_t n) {
    Columns c{names, {}, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<double> column(n);
        // The remainder is 0 to 999, so values run from 0.5 to 1.499; row 1 of column 1 gives (7 +
        // 13) % 1000 = 20, thus 0.52. A column repeats after 1000 rows.
        for (std::size_t r = 0; r < n; ++r) column[r] = 0.5 + static_cast<double>((r * 7 + i * 13) % 1000) / 1000.0;
        c.data.push_back(std::move(column));
    }
    c.spans.assign(c.data.begin(), c.data.end());
    return c;
}

struct Formula {
    std::string text;
    std::vector<std::string> names;
};
// The order of the names is the order of the columns Make builds, and NativeShort relies on it by
// index. Both formulas live at namespace scope because the registered benchmarks keep only
// pointers to them.
const Formula kShort{bench::Short().text, {"a", "b", "c", "d", "e"}};
const Formula kPolynomial{bench::StarPolynomial().text, {"x"}};

void PerRow(benchmark::State& state, std::size_t n) {
    // The library divides the count by the elapsed seconds and then inverts it, so the factor 1e-9
    // turns the result into nanoseconds. With 100 iterations of 1000 rows in 0.001 s, the count is
    // 1e-4, the rate 0.1 and the figure 10 ns per row.
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n) * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Ours(benchmark::State& state, const Formula* f, unsigned threads) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Columns c = Make(f->names, n);
    // Built once, with the result buffers, before the loop, so that only the evaluation is timed.
    mathcomp::Rows rows(f->text, f->names);
    std::vector<double> values(n);
    std::vector<mathcomp::RowOutcome> outcomes(n);
    for (auto _ : state) {
        rows.Evaluate(c.spans, values, outcomes, threads);
        benchmark::DoNotOptimize(values.data());
    }
    PerRow(state, n);
}

void MuparserBulk(benchmark::State& state, const Formula* f) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Columns c = Make(f->names, n);
    mu::Parser parser;
    // The parser keeps the address of each column's first element and steps through the rows from
    // there, so c has to stay alive and unmoved while it evaluates.
    for (std::size_t i = 0; i < f->names.size(); ++i) parser.DefineVar(f->names[i], c.data[i].data());
    parser.SetExpr(f->text);
    std::vector<double> values(n);
    for (auto _ : state) {
        parser.Eval(values.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(values.data());
    }
    PerRow(state, n);
}

// Native code in the engine's working precision, stored as double.
void NativeShort(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Columns c = Make(kShort.names, n);
    std::vector<double> values(n);
    const double *a = c.data[0].data(), *b = c.data[1].data(), *cc = c.data[2].data(), *d = c.data[3].data(),
                 *e = c.data[4].data();
    for (auto _ : state) {
        // Casting one factor of each product to long double carries both products and the sum in
        // that precision; the only rounding to double is on the store.
        for (std::size_t r = 0; r < n; ++r)
            values[r] = static_cast<double>(static_cast<long double>(a[r]) * b[r] +
                                            static_cast<long double>(cc[r]) * d[r] - e[r]);
        benchmark::DoNotOptimize(values.data());
    }
    PerRow(state, n);
}

void NativePolynomial(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Columns c = Make(kPolynomial.names, n);
    const std::vector<bench::PolynomialTerm> terms = bench::StarPolynomialTerms();
    std::vector<double> values(n);
    for (auto _ : state) {
        for (std::size_t r = 0; r < n; ++r) {
            const long double x = c.data[0][r];
            long double sum = 1.5L;
            for (const bench::PolynomialTerm& t : terms) {
                long double p = x;
                // Multiplies degree - 1 times: for degree 3, k takes 1 and 2, giving x * (x * x).
                for (int k = 1; k < t.degree; ++k) p = x * p;
                sum = t.minus ? sum - t.coefficient * p : sum + t.coefficient * p;
            }
            values[r] = static_cast<double>(sum);
        }
        benchmark::DoNotOptimize(values.data());
    }
    PerRow(state, n);
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Five sizes, 10^3 to 10^7 rows; the largest still fits the int that muparser's bulk Eval
    // takes.
    for (long n = 1000; n <= 10000000; n *= 10) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    struct Named {
        const char* name;
        const Formula* formula;
    };
    for (const Named& f : {Named{"short", &kShort}, Named{"polynomial", &kPolynomial}}) {
        const std::string w = f.name;
        benchmark::RegisterBenchmark(("rows/ours/" + w).c_str(), Ours, f.formula, 1u)->Apply(Sizes);
        // By default the library times the CPU use of the calling thread, which would miss work
        // done on other threads, hence wall-clock time here.
        benchmark::RegisterBenchmark(("rows/ours-4-threads/" + w).c_str(), Ours, f.formula, 4u)
            ->Apply(Sizes)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("rows/muparser-bulk/" + w).c_str(), MuparserBulk, f.formula)->Apply(Sizes);
    }
    benchmark::RegisterBenchmark("rows/native/short", NativeShort)->Apply(Sizes);
    benchmark::RegisterBenchmark("rows/native/polynomial", NativePolynomial)->Apply(Sizes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
