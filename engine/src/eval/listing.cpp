// The listing: one walk with an explicit stack lists the steps in the order
// of the recursive description (so messages, new variables and faults come in
// that order) at any depth, fusing an operator with the leaf or grouping
// second operand listed just before it; a second pass marks the runs.
#include "eval/listing.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "eval/operator_step.h"
#include "eval/own_steps.h"
#include "mathcomp/expression_tree.h"
#include "thread_exit.h"

namespace mathcomp::detail {
namespace {

struct Frame {
    TExpressionNode* node;
    std::size_t next;   // next child to list
    std::size_t count;  // number of children, taken once
};

// The listing's working vectors, kept between listings on the thread so that
// a listing grows none of them by copies: the order then gets all its arrays
// in one allocation of the exact sizes (EvaluationOrder::Make). Kept only up
// to kKeptSteps entries each, so a thread holds little after a large tree.
// (No listing starts another: nothing it calls runs a message handler.) A
// short formula's compile is mostly its listing, which then allocates once.
struct ListingScratch {
    static constexpr std::size_t kKeptSteps = std::size_t{1} << 14;
    std::vector<detail::EvaluationStep> steps;
    std::vector<Frame> frames;
    std::vector<TExpressionNode*> further;
    std::vector<std::uint8_t> signs;
    void Clear() noexcept {
        steps.clear();
        frames.clear();
        further.clear();
        signs.clear();
    }
    void TrimSteps() noexcept {
        if (steps.capacity() > kKeptSteps) std::vector<detail::EvaluationStep>().swap(steps);
        if (frames.capacity() > kKeptSteps) std::vector<Frame>().swap(frames);
    }
    void Trim() noexcept {
        TrimSteps();
        if (further.capacity() > kKeptSteps) std::vector<TExpressionNode*>().swap(further);
        if (signs.capacity() > kKeptSteps) std::vector<std::uint8_t>().swap(signs);
    }
};
constinit thread_local detail::ThreadScratch<ListingScratch> t_listing;

// Two or more consecutive "+ variable" steps whose nodes lie at one stride
// in memory, each with its variable at one offset from it, make a run,
// counted in its first (the builder makes a sum's nodes so within each block
// of its allocator), their signs in signs; so do two or more
// consecutive "+ (v*c)" terms. A pass of its own over the listed steps: the
// same tests inside the listing's walk cost about three times the
// instructions (callgrind).
[[gnu::noinline]] void MarkRuns(std::vector<EvaluationStep>& steps, std::vector<std::uint8_t>& signs) {
    using detail::EvaluationStep;
    auto address = [](const TExpressionNode* node) { return reinterpret_cast<std::uintptr_t>(node); };
    constexpr unsigned kRunnable = 1u << EvaluationStep::AddSubVariable | 1u << EvaluationStep::TermConstant;
    EvaluationStep* step = steps.data();
    EvaluationStep* const end = step + steps.size();
    while (step != end) {
        const EvaluationStep::Kind kind = step->kind;
        if (!(kRunnable >> kind & 1)) {
            ++step;
            continue;
        }
        EvaluationStep* last = step + 1;  // one past the run
        if (kind == EvaluationStep::TermConstant) {
            while (last != end && last->kind == kind) ++last;
        } else if (last != end && last->kind == kind) {
            const std::uintptr_t stride = address(last->node) - address(step->node);
            const std::uintptr_t offset = address(step->operand) - address(step->node);
            while (last != end && last->kind == kind && address(last->node) == address(last[-1].node) + stride &&
                   address(last->operand) == address(last->node) + offset)
                ++last;
        }
        if (last - step >= 2) {
            step->children = static_cast<std::uint32_t>(last - step);
            if (kind == EvaluationStep::AddSubVariable)
                for (const EvaluationStep* term = step; term != last; ++term) signs.push_back(term->op);
            step->kind = kind == EvaluationStep::AddSubVariable ? EvaluationStep::AddSubVariableRun
                                                                : EvaluationStep::TermConstantRun;
        }
        step = last;
    }
}

// A node's own kind as its step, before fusion: an operator of the table with
// two operands, a leaf, a grouping node with one child; Other for the rest.
// (The fields stay apart in registers until the step is written in place: a
// step put together on the stack and copied whole makes every listing wait on
// a store forward.)
[[gnu::always_inline]] inline void Classify(TExpressionNode* node, std::size_t count, EvaluationStep::Kind& kind,
                                            std::uint8_t& op, TExpressionNode*& operand) {
    kind = EvaluationStep::Other;
    op = 0;
    operand = nullptr;
    switch (node->NodeType) {
        case ttOperator:
            if (count == 2) {
                const OperatorStepOf found = OperatorStep(node->Text);
                kind = found.kind;
                op = found.op;
            }
            break;
        case ttVariable:
            if (count == 0) {
                kind = EvaluationStep::Variable;
                operand = node;
            }
            break;
        case ttConstant:
            if (count == 0) kind = EvaluationStep::Constant;
            break;
        case ttUnknown:
            if (count == 1) kind = EvaluationStep::Group;
            break;
    }
}

// A "+" or "-" (kind AddSub, steps not empty: the caller tests both, which
// keeps the walk's registers) whose second operand is a product of two
// leaves, the first a variable, grouped or not: one step for the term (the
// product's steps and the group's taken off the list).
[[gnu::always_inline]] inline void FuseTerm(std::vector<EvaluationStep>& steps, std::vector<TExpressionNode*>& further,
                                            TExpressionNode* node, EvaluationStep::Kind& kind,
                                            TExpressionNode*& operand) {
    const EvaluationStep& last = steps.back();
    TExpressionNode* const group = last.kind == EvaluationStep::Group ? last.node : nullptr;
    const EvaluationStep* const product = group ? (steps.size() > 1 ? &last - 1 : nullptr) : &last;
    if (product &&
        (product->kind == EvaluationStep::VariableTimesVariable ||
         product->kind == EvaluationStep::VariableTimesConstant) &&
        product->node == (group ? group->Children[0] : node->Children[1]) && (!group || group == node->Children[1])) {
        kind = product->kind == EvaluationStep::VariableTimesVariable ? EvaluationStep::TermVariable
                                                                      : EvaluationStep::TermConstant;
        operand = product->operand;
        further.push_back(product->node);
        further.push_back(group ? group : product->node);
        if (group) steps.pop_back();
        steps.pop_back();
    }
}

// An operator of two operands whose second operand's step is the last listed
// (the caller tests that): a leaf or grouping second operand's step the
// operator takes first, as its own; a "*" whose first operand is a variable
// just before that takes both leaves' steps.
[[gnu::always_inline]] inline void FuseOperand(std::vector<EvaluationStep>& steps,
                                               std::vector<TExpressionNode*>& further, TExpressionNode* node,
                                               EvaluationStep::Kind& kind, TExpressionNode*& operand) {
    const EvaluationStep::Kind second = steps.back().kind;
    if (second != EvaluationStep::Variable && second != EvaluationStep::Constant && second != EvaluationStep::Group)
        return;
    const int form = second == EvaluationStep::Variable   ? EvaluationStep::AddSubVariable
                     : second == EvaluationStep::Constant ? EvaluationStep::AddSubConstant
                                                          : EvaluationStep::AddSubGroup;
    kind = static_cast<EvaluationStep::Kind>(form + kind);
    operand = node->Children[1];
    steps.pop_back();
    if ((kind == EvaluationStep::MultiplyVariable || kind == EvaluationStep::MultiplyConstant) && !steps.empty() &&
        steps.back().node == node->Children[0] && steps.back().kind == EvaluationStep::Variable) {
        kind = kind == EvaluationStep::MultiplyVariable ? EvaluationStep::VariableTimesVariable
                                                        : EvaluationStep::VariableTimesConstant;
        further.push_back(operand);
        operand = node->Children[0];
        steps.pop_back();
    }
}

// What the walk counted, and the order made ready to run: the runs marked
// (fused only), the steps, further nodes and signs copied into the order's
// one block, a record slot for every variable it binds, the tree and its
// generation.
template <bool Fuse>
std::unique_ptr<EvaluationOrder> FinishOrder(ListingScratch& scratch, std::size_t depth, std::size_t variables,
                                             bool other, const TExpressionTree* tree) {
    if constexpr (Fuse) MarkRuns(scratch.steps, scratch.signs);
#ifndef NDEBUG  // the counts against the steps themselves
    std::size_t bound = 0;
    for (const EvaluationStep& step : scratch.steps)
        bound += static_cast<std::size_t>(EvaluationStep::VariablesBound(step.kind));
    assert(bound == variables);
    assert(other == std::any_of(scratch.steps.begin(), scratch.steps.end(),
                                [](const EvaluationStep& step) { return step.kind == EvaluationStep::Other; }));
#endif
    const EvaluationOrder::Counts counts{scratch.steps.size(), variables, scratch.further.size(),
                                         scratch.signs.size(), depth};
    std::unique_ptr<EvaluationOrder> order;
    if (EvaluationOrder::OneBlock(counts)) {
        order = EvaluationOrder::Make(counts);
        std::copy(scratch.steps.begin(), scratch.steps.end(), order->steps.begin());
        std::copy(scratch.further.begin(), scratch.further.end(), order->further.begin());
        std::copy(scratch.signs.begin(), scratch.signs.end(), order->signs.begin());
        scratch.Trim();
    } else {
        // Each array made as the scratch it comes from goes (see OneBlock).
        order = EvaluationOrder::MakeApart();
        order->steps = EvaluationOrder::OwnArray<EvaluationStep>(counts.steps);
        std::copy(scratch.steps.begin(), scratch.steps.end(), order->steps.begin());
        scratch.TrimSteps();
        order->records = EvaluationOrder::OwnArray<TVariableRecord*>(counts.records);
        std::fill(order->records.begin(), order->records.end(), nullptr);
        order->further = EvaluationOrder::OwnArray<TExpressionNode*>(counts.further);
        std::copy(scratch.further.begin(), scratch.further.end(), order->further.begin());
        order->signs = EvaluationOrder::OwnArray<std::uint8_t>(counts.signs);
        std::copy(scratch.signs.begin(), scratch.signs.end(), order->signs.begin());
        scratch.Trim();
        order->values = EvaluationOrder::OwnArray<double>(depth + 2);
        std::fill(order->values.begin(), order->values.end(), 0.0);
        order->stack = EvaluationOrder::OwnArray<TExpressionNode*>(depth + 2);
        std::fill(order->stack.begin(), order->stack.end(), &Bottom());  // never written by a step
        order->depth = depth;
    }
    t_listing.Keep(std::move(scratch));
    order->quiet = !other;
    if (tree) {
        order->tree = tree;
        order->generation = TreeGeneration::Of(*tree);
    }
    return order;
}

// One pass, with one place that lists a node (so that the listing is inlined
// into the walk), the operator found by a table read of its sign
// (operator_step.h), the depth and the counts kept in registers: the walk is
// the listing's whole cost. Unfused: every node its own step.
template <bool Fuse>
std::unique_ptr<EvaluationOrder> List(TExpressionNode* root) {
    ListingScratch scratch = t_listing.Take();
    scratch.Clear();
    std::vector<EvaluationStep>& steps = scratch.steps;
    std::vector<Frame>& stack = scratch.frames;
    const TExpressionTree* tree = root->Tree;
    bool oneTree = tree != nullptr;
    std::size_t depth = 0, deepest = 0;
    // Counted as the nodes are classified: a fused step reads the records of
    // exactly the variable leaves it takes, and takes no Other step.
    std::size_t variables = 0;
    bool other = false;
    stack.push_back({root, 0, root->Children.size()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        TExpressionNode* node;
        std::size_t count;
        if (top.next < top.count) {
            node = top.node->Children[top.next++];
            count = node->Children.size();
            if (count != 0) {
                stack.push_back({node, 0, count});
                continue;
            }
        } else {
            node = top.node;
            count = top.count;
            stack.pop_back();
        }
        oneTree &= node->Tree == tree;
        EvaluationStep::Kind kind;
        std::uint8_t op;
        TExpressionNode* operand;
        Classify(node, count, kind, op, operand);
        variables += kind == EvaluationStep::Variable;
        other |= kind == EvaluationStep::Other;
        if constexpr (Fuse) {
            std::vector<TExpressionNode*>& further = scratch.further;
            if (kind == EvaluationStep::AddSub && !steps.empty()) FuseTerm(steps, further, node, kind, operand);
            if (kind <= EvaluationStep::Binary && !steps.empty() && steps.back().node == node->Children[1])
                FuseOperand(steps, further, node, kind, operand);
        }
        EvaluationStep& step = steps.emplace_back();
        step.node = node;
        step.operand = operand;
        step.children = static_cast<std::uint32_t>(count);
        step.kind = kind;
        step.op = op;
        // The node's value takes the place of its children's.
        depth = depth + 1 - count;
        deepest = std::max(deepest, depth);
    }
    return FinishOrder<Fuse>(scratch, deepest, variables, other, oneTree ? tree : nullptr);
}

}  // namespace

std::unique_ptr<EvaluationOrder> MakeEvaluationOrder(TExpressionNode* root) { return List<true>(root); }

std::unique_ptr<EvaluationOrder> MakeUnfusedOrder(TExpressionNode* root) { return List<false>(root); }

}  // namespace mathcomp::detail
