#pragma once
// Internal: the evaluation steps of a subtree in the order the evaluation
// takes them (children first), each with what its node's own step needs, so
// evaluations run as one loop over an array. A tree keeps the order of its
// Root between evaluations while it still fits (see Fits).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "eval/native.h"
#include "mathcomp/expression_tree.h"

namespace mathcomp {
class TExpressionNode;
class TExpressionTree;
struct TVariableRecord;
}  // namespace mathcomp

namespace mathcomp::detail {

struct EvaluationStep {
    // AddSub: "+" or "-" with two operands. Multiply: "*" with two. Binary:
    // any other operator of the table with two operands. The ...Variable and
    // ...Constant forms: the same with a leaf variable or constant as the
    // second operand (operand), whose own step they take first, so that a
    // term costs one dispatch less. The ...Group forms: the same with a
    // Group step's node as the second operand (operand), whose step they take
    // first, likewise. Variable, Constant: leaves. Group: a grouping node with one child. Other: every
    // other node (defects, groups of several children, leaves that have
    // children), taken case by case. VariableTimesVariable,
    // VariableTimesConstant: a "*" of two leaves, the first a variable
    // (operand), the second the next entry of EvaluationOrder::further; the
    // step takes both leaves' steps first and puts the product on top.
    // TermVariable, TermConstant: "+" or "-" whose second operand is such a
    // product, or a grouping node whose one child is (a term tos +- v*w,
    // tos +- (v*c)): further holds the second leaf, the product and the
    // grouping node (the product again when there is none); the step takes
    // all their steps and replaces the top, one dispatch for four or five
    // nodes. AddSubVariableRun, TermConstantRun: an AddSubVariable or
    // TermConstant step that starts a run of them one after the other
    // (children: how many, itself included, the rest listed as AddSubVariable
    // or TermConstant; an AddSubVariableRun's nodes lie at one stride, each
    // variable at one offset from its node); the short entry takes the run in
    // one loop, every other run takes it step by step.
    enum Kind : std::uint8_t {
        AddSub,
        Multiply,
        Binary,
        AddSubVariable,
        MultiplyVariable,
        BinaryVariable,
        AddSubConstant,
        MultiplyConstant,
        BinaryConstant,
        AddSubGroup,
        MultiplyGroup,
        BinaryGroup,
        VariableTimesVariable,
        VariableTimesConstant,
        TermVariable,
        TermConstant,
        Variable,
        Constant,
        Group,
        AddSubVariableRun,
        TermConstantRun,
        Other
    };
    // The number of records of the variable list that a step reads.
    static constexpr int VariablesBound(Kind kind) noexcept {
        if (kind == VariableTimesVariable || kind == TermVariable) return 2;
        return kind == Variable || kind == AddSubVariable || kind == AddSubVariableRun || kind == MultiplyVariable ||
               kind == BinaryVariable || kind == VariableTimesConstant || kind == TermConstant ||
               kind == TermConstantRun;
    }
    TExpressionNode* node;
    // The variable node of a Variable step, the second operand (a leaf or a
    // grouping node) of a fused step, else none.
    TExpressionNode* operand;
    // Number of children, taken when the step was listed; of an
    // AddSubVariableRun or a TermConstantRun, the length of its run.
    std::uint32_t children;
    Kind kind;
    std::uint8_t op;  // Binary: the operator (detail::Op); AddSub: 1 for "-"
};

static_assert(sizeof(EvaluationStep) <= 24);
// A fused form is its operator's kind plus the first form of its leaf.
static_assert(EvaluationStep::AddSubVariable + EvaluationStep::Multiply == EvaluationStep::MultiplyVariable &&
              EvaluationStep::AddSubVariable + EvaluationStep::Binary == EvaluationStep::BinaryVariable &&
              EvaluationStep::AddSubConstant + EvaluationStep::Multiply == EvaluationStep::MultiplyConstant &&
              EvaluationStep::AddSubConstant + EvaluationStep::Binary == EvaluationStep::BinaryConstant &&
              EvaluationStep::AddSubGroup + EvaluationStep::Multiply == EvaluationStep::MultiplyGroup &&
              EvaluationStep::AddSubGroup + EvaluationStep::Binary == EvaluationStep::BinaryGroup);

// Orders of this many steps or more keep their nodes in memory beyond the
// second-level cache, where fetching a run's nodes ahead pays; below it, the
// fetches only cost (see RunSumsLoop in runs.cpp).
inline constexpr std::size_t kPrefetchRunsFrom = std::size_t{1} << 15;

// One of the order's arrays: a fixed count of entries, sized when the steps
// are listed, in the order's own block or, in a large order, an allocation of
// its own (see EvaluationOrder::Make); the order releases them.
template <class T>
class OrderArray {
public:
    OrderArray() noexcept = default;
    OrderArray(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() const noexcept { return data_[size_ - 1]; }
    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

struct EvaluationOrder {
    OrderArray<EvaluationStep> steps;  // 24 bytes a step: large trees stream them
    // The record each Variable or fused step's variable node was bound to, in
    // the order of those steps; valid while the bindings hold (boundStamp).
    OrderArray<TVariableRecord*> records;
    // The further nodes of the VariableTimes... and Term... steps, in the
    // order of those steps.
    OrderArray<TExpressionNode*> further;
    // The signs of the AddSubVariableRun steps' terms (1: "-"), in the
    // order of those steps.
    OrderArray<std::uint8_t> signs;
    // The most operand values waiting at once while the steps run.
    std::size_t depth = 0;
    // No step runs a message handler in a run while every constant is
    // converted and the bindings hold (no Other step): such an order may take
    // the short entry (see QuietMode in modes.h).
    bool quiet = false;
    // The values waiting below the top two in the short entry (see
    // QuietMode), depth + 2 of them.
    OrderArray<double> values;
    // The operand stack of the watched runs, depth + 2 entries, the first two
    // Bottom(), reused between evaluations. (A tree's kept order is taken out
    // of the tree while it runs, or runs where no message handler can start
    // another run, so no two runs share one.)
    OrderArray<TExpressionNode*> stack;

    // What the steps were listed from: the tree (none when a node of the
    // subtree names another tree or none) and its generation then. Every
    // change to the tree through its own operations, every node made or
    // deleted in it, moves the generation on; while it stays, every node in
    // the steps is alive and the steps still fit the tree.
    const TExpressionTree* tree = nullptr;
    std::uint64_t generation = 0;

    // The one binding mechanism: every variable step's record was taken from
    // the list whose TVarList::Stamp() is boundStamp (0: none), and a list's
    // stamp moves on with every release, so while the tree's list still shows
    // it those records are alive and are read without a look-up by name.
    std::uint64_t boundStamp = 0;

    // The native tier (native.h): the order's code once compiled, and the
    // quiet runs before that.
    NativeCode native;
    std::uint32_t quietRuns = 0;

    // The counts of the arrays, known once the steps are listed.
    struct Counts {
        std::size_t steps, records, further, signs;
        std::size_t depth;  // values and stack: depth + 2 each
    };
    // An order with its arrays behind it in one allocation (a short formula's
    // first evaluation otherwise spends about as much on its seven separate
    // ones as on its listing); the arrays' entries left unset but for the
    // values (zero), the records (none) and the stack's Bottom() entries.
    static std::unique_ptr<EvaluationOrder> Make(const Counts& counts);
    // Whether Make takes one block for these counts. A larger order's arrays
    // each get an allocation of their own (MakeApart, OwnArray), made by the
    // listing in turn with the release of its scratch: one block of them all
    // would outgrow what the allocator keeps for reuse and go back to the
    // system at every release, and holding all at once with the listing's
    // scratch leaves the allocator's heap worse for the builds after.
    static bool OneBlock(const Counts& counts) noexcept;
    // An order without arrays; those OwnArray makes are set by the caller
    // and released with the order.
    static std::unique_ptr<EvaluationOrder> MakeApart();
    template <class T>
    static OrderArray<T> OwnArray(std::size_t count) {
        if (count == 0) return {};
        return OrderArray<T>(static_cast<T*>(::operator new(count * sizeof(T))), count);
    }
    // Every member has an initialiser of its own: Make and MakeApart
    // default-initialise the order, which sets nothing else.
    EvaluationOrder() noexcept = default;
    EvaluationOrder(const EvaluationOrder&) = delete;
    EvaluationOrder& operator=(const EvaluationOrder&) = delete;
    ~EvaluationOrder();
    // The block Make took, whole.
    static void operator delete(void* block) noexcept { ::operator delete(block); }

private:
    bool separate_ = false;  // the arrays in allocations of their own
};
// Make puts the order in its block without a way back should that throw.
static_assert(std::is_nothrow_default_constructible_v<EvaluationOrder>);

// The plain form of Evaluate, the reference of the kept and fused forms: the
// steps of the subtree under root listed afresh, each node's its own (no
// fused kind), run watched. Leaves the tree's kept order as it is. In the
// library because the expression fuzz target, built without the tests,
// compares with it; Evaluate never reaches it (its listing is an instantiation
// of its own).
double EvaluateUnfused(TExpressionNode& root, bool silent, bool useVariables);

}  // namespace mathcomp::detail

namespace mathcomp::detail {
// The tree's generation, for the evaluator.
struct TreeGeneration {
    static std::uint64_t Of(const TExpressionTree& tree) noexcept;
    // The tree's kept order, if any (for the tests of the native tier).
    static const EvaluationOrder* KeptOrder(const TExpressionTree& tree) noexcept;
};
}  // namespace mathcomp::detail
