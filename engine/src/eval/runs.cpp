#include "eval/runs.h"

#include "arith/double_sum.h"
#include "arith/double_sum_wide.h"
#include "eval/step_arithmetic.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

bool ProcessorHasWideSums() noexcept {
    // Also when called before the constructors that set up what it reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

bool WideSums() noexcept {
#if defined(MATHCOMP_REFERENCE_WIDE_SUMS)  // the reference preset
    return false;
#else
    static const bool wide = ProcessorHasWideSums();
    return wide;
#endif
}

namespace {

// How many terms ahead the run loops of big orders fetch nodes (see
// RunSumsLoop).
constexpr std::uintptr_t kAhead = 32;

// Where a run's nodes lie: its first sum's node, the stride from one sum's
// node to the next, and the offsets of each term's variable and of Value.
struct RunLayout {
    std::uintptr_t start;
    std::uintptr_t stride;
    std::uintptr_t offset;
    std::uintptr_t valueAt;
};

// Stores the variables and sums of the N terms whose first sum's node is at
// `at` and whose proofs were tested together, and returns the sum after them.
// A refused proof takes the terms as their own steps take them (the
// reference where the single proof fails too, which may fault). Prefetch asks
// for the lines of Value (which the allocator's blocks put in one line with
// Valid) of the nodes and variables kAhead terms on.
template <bool Prefetch, std::size_t N>
[[gnu::always_inline]] inline double TakeTerms(std::uintptr_t at, const RunLayout& layout, const EvaluationStep* steps,
                                               const double (&v)[N], const double (&s)[N], bool proved, double tos) {
    if constexpr (Prefetch) {
        const std::uintptr_t ahead = at + kAhead * layout.stride + layout.valueAt;
        for (std::uintptr_t k = 0; k < N; ++k) {
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + k * layout.stride), 1);
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + k * layout.stride + layout.offset), 1);
        }
    }
    for (std::uintptr_t k = 0; k < N; ++k) {
        TExpressionNode& node = *reinterpret_cast<TExpressionNode*>(at + k * layout.stride);
        TExpressionNode& variable = *reinterpret_cast<TExpressionNode*>(at + k * layout.stride + layout.offset);
        variable.Value = v[k];
        variable.Valid = true;
        if (!proved) [[unlikely]]
            tos = AddSub(node, steps[k], tos, v[k]);
        else
            node.Value = s[k];
        node.Valid = true;
    }
    // A branch, not a select: the next sums must not wait for this proof.
    if (proved) [[likely]]
        tos = s[N - 1];
    return tos;
}

// The terms of a run four at a time, each four proved with one test
// (TryAddInRowWide), from its first term for as long as four are left;
// returns how many it took. A refused proof takes the four as their own
// steps take them, as RunSumsLoop takes a refused pair. Its own function,
// because only code compiled for AVX may hold the wide test. The proof's
// vector instructions, not its branch, are what the loop of pairs spends on
// a term; this halves them.
template <bool Prefetch>
[[gnu::target("avx"), gnu::noinline]] std::uint32_t TakeQuads(const EvaluationStep* first, std::uint32_t length,
                                                              const std::uint8_t* sign, TVariableRecord* const* record,
                                                              double& sum, const RunLayout& layout) {
    double tos = sum;  // a local, which no store to a node can alias
    std::uint32_t i = 0;
    for (std::uintptr_t at = layout.start; i + 4 <= length; i += 4, record += 4, at += 4 * layout.stride) {
        const double v[4] = {record[0]->Value, record[1]->Value, record[2]->Value, record[3]->Value};
        const double b[4] = {Signed(v[0], sign[i]), Signed(v[1], sign[i + 1]), Signed(v[2], sign[i + 2]),
                             Signed(v[3], sign[i + 3])};
        double s[4];
        const bool proved = detail::TryAddInRowWide(tos, b, s);
        tos = TakeTerms<Prefetch>(at, layout, first + i, v, s, proved, tos);
    }
    sum = tos;
    return i;
}

// The steps of an AddSubVariableRun, two at a time in one loop with no
// dispatch between them and one test for both sums' proofs (TryAddInRow);
// where wide, TakeQuads first takes them four at a time.
// The run's nodes lie at one stride and each variable at one offset from its
// node (the listing made sure of it), so the loop reads no step but the first
// two, only the records and the signs. A pair whose proof is refused is
// taken as its two steps take it, and the loop goes on. True when the whole
// run is done (at.step then its last step); false when one step is left
// over, which at.step's own code then takes. Out of line, so that its
// registers and constants cost the short entry nothing where there is no run.
// Reading the nodes by their stride spares the loads of the steps.
//
// Prefetch: each pair (and each four) also asks for the lines of the nodes
// kAhead terms on (past a run's end they may be any memory: a prefetch never
// faults).
// Orders that big (kPrefetchRunsFrom) keep their nodes beyond the
// second-level cache, where the hardware's own fetching falls behind the
// stores. In smaller orders the hardware keeps up and fetching ahead only
// costs instructions. The loop
// without it is the reference, which every smaller order runs.
template <bool Prefetch>
[[gnu::always_inline]] inline bool RunSumsLoop(RunAt& at, bool wide) {
    const EvaluationStep* const first = at.step;
    const std::uint32_t length = first->children;
    const std::uint8_t* const sign = at.signs;
    at.signs += length;
    TVariableRecord** record = at.record;
    double tos = at.tos;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(first->node);
    const RunLayout layout{start, reinterpret_cast<std::uintptr_t>(first[1].node) - start,
                           reinterpret_cast<std::uintptr_t>(first->operand) - start,
                           reinterpret_cast<std::uintptr_t>(&first->node->Value) - start};
    std::uint32_t i = 0;
    if (wide) {
        i = TakeQuads<Prefetch>(first, length, sign, record, tos, layout);
        record += i;
    }
    for (std::uintptr_t at0 = start + i * layout.stride; i + 2 <= length;
         i += 2, record += 2, at0 += 2 * layout.stride) {
        const double v[2] = {record[0]->Value, record[1]->Value};
        const double b[2] = {Signed(v[0], sign[i]), Signed(v[1], sign[i + 1])};
        double s[2];
        const bool proved = detail::TryAddInRow(tos, b, s);
        tos = TakeTerms<Prefetch>(at0, layout, first + i, v, s, proved, tos);
    }
    const bool done = i == length;
    at.step = done ? first + length - 1 : first + i;
    at.record = record;
    at.tos = tos;
    return done;
}

}  // namespace

bool RunSums(RunAt& at) {
    const bool wide = detail::WideSums();
    return at.prefetch ? RunSumsLoop<true>(at, wide) : RunSumsLoop<false>(at, wide);
}

// The terms of a TermConstantRun likewise, each product proved on its own
// and both sums with one test; also false at a constant not converted yet
// (at.step then the step of its term, whose own code returns to convert it).
bool RunProductSums(RunAt& at) {
    const EvaluationStep* step = at.step;
    TVariableRecord** record = at.record;
    TExpressionNode* const* further = at.further;
    double tos = at.tos;
    const EvaluationStep* const last = step + step->children;
    for (; last - step >= 2; step += 2, record += 2, further += 6) {
        const TExpressionNode& c0 = *further[0];
        const TExpressionNode& c1 = *further[3];
        if (!(c0.Valid & c1.Valid)) [[unlikely]]
            break;
        const double v[2] = {record[0]->Value, record[1]->Value};
        double p[2] = {}, s[2];
        const bool multiplied = detail::TryMultiply(v[0], c0.Value, p[0]) & detail::TryMultiply(v[1], c1.Value, p[1]);
        const double b[2] = {Signed(p[0], step[0].op), Signed(p[1], step[1].op)};
        const bool proved = multiplied && detail::TryAddInRow(tos, b, s);
        for (int i = 0; i < 2; ++i) {
            TExpressionNode& product = *further[3 * i + 1];
            TExpressionNode& grouping = *further[3 * i + 2];
            step[i].operand->Value = v[i];
            step[i].operand->Valid = true;
            // A refused proof: both terms as their own steps take them (the
            // reference where a single proof fails too, which may fault).
            if (!proved) [[unlikely]]
                p[i] = Multiply(product, v[i], (i ? c1 : c0).Value);
            else
                product.Value = p[i];
            product.Valid = true;
            grouping.Value = p[i];  // the product itself again when there is no group
            grouping.Valid = true;
            if (!proved) [[unlikely]]
                tos = AddSub(*step[i].node, step[i], tos, p[i]);
            else
                step[i].node->Value = s[i];
            step[i].node->Valid = true;
        }
        if (proved) [[likely]]
            tos = s[1];
    }
    const bool done = step == last;
    at.step = done ? step - 1 : step;
    at.record = record;
    at.further = further;
    at.tos = tos;
    return done;
}

}  // namespace mathcomp::detail
