// Evaluate: children first, every node once, each node's own step after its
// subtree. One walk with an explicit stack lists the steps in the order of the
// recursive description (so messages, new variables and faults come in that
// order) at any depth; the steps then run as a loop. A tree's Root keeps its
// list for later evaluations while the tree's generation says it still fits.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arith/double_product.h"
#include "arith/double_quotient.h"
#include "arith/double_sum.h"
#include "arith/double_sum_wide.h"
#include "evaluation_order.h"
#include "arith/extended_float.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"
#include "operator_step.h"
#include "operators.h"
#include "arith/short_decimal.h"
#include "thread_exit.h"
#include "tree_generation.h"

namespace mathcomp {
namespace {

// A variable node outside the kept steps (one with children): bound by name
// every time.
void EvaluateVariable(TExpressionNode& node, bool useVariables) {
    TVarList* list = node.Tree ? node.Tree->Variables : nullptr;
    if (!useVariables || !list) {
        node.Valid = false;
        return;
    }
    TVariableRecord* record = list->FindVariable(node.Text);
    if (!record) record = list->SetVariable(node.Text, 0);
    node.Variable = record;
    node.Value = record->Value;
    node.Valid = true;
}

void EvaluateConstant(TExpressionNode& node, bool silent) {
    if (node.Valid) return;  // converted by an earlier evaluation
    Extended value;
    // The short form first (short_decimal.h); the reading in place is its
    // reference (the run has set up the engine's environment).
    if (!detail::TryShortDecimal(node.Text, DecimalSeparator(), value) &&
        !detail::ReadNumberTextInPlace(node.Text, value)) {
        if (!silent) ShowMessage("Invalid numeric constant: " + node.Text);
        return;
    }
    node.Value = detail::RoundToDouble(value);
    node.Valid = true;
}

// A node that gives no value: an operator outside the table or with another
// number of operands than two, or a grouping node without children.
void ReportDefect(TExpressionNode& node, bool silent) {
    if (node.NodeType == ttOperator) {
        node.Valid = false;
        if (silent) return;
        if (const detail::OperatorRow* row = detail::FindOperator(node.Text))
            ShowMessage(std::string(row->countMessage) + std::to_string(node.Children.size()) + " values.");
        else
            ShowMessage("Error: invalid operation " + node.Text);
    } else if (node.NodeType == ttUnknown && !silent) {
        ShowMessage("Error in evaluation tree: ttUnknown node with no children.");
    }
}

}  // namespace

namespace {

struct Frame {
    TExpressionNode* node;
    std::size_t next;   // next child to list
    std::size_t count;  // number of children, taken once
};

// The listing's working vectors, kept between listings on the thread so that
// a listing neither grows its step vector by copies nor shrinks it by one
// more: the order gets its steps in one allocation of the exact size. Kept
// only up to kKeptSteps, so a thread holds little after a large tree. (No
// listing starts another: nothing it calls runs a message handler.) A short
// formula's compile is mostly its listing, which then allocates once.
struct ListingScratch {
    static constexpr std::size_t kKeptSteps = std::size_t{1} << 14;
    std::vector<detail::EvaluationStep> steps;
    std::vector<Frame> frames;
    void Trim() noexcept {
        if (steps.capacity() > kKeptSteps) std::vector<detail::EvaluationStep>().swap(steps);
        if (frames.capacity() > kKeptSteps) std::vector<Frame>().swap(frames);
    }
};
constinit thread_local detail::ThreadScratch<ListingScratch> t_listing;

// Two or more consecutive "+ variable" steps whose nodes lie at one stride
// in memory, each with its variable at one offset from it, make a run,
// counted in its first (the builder makes a sum's nodes so within each block
// of its allocator), their signs in order.signs; so do two or more
// consecutive "+ (v*c)" terms. A pass of its own over the listed steps: the
// same tests inside the listing's walk cost about three times the
// instructions (callgrind).
[[gnu::noinline]] void MarkRuns(detail::EvaluationOrder& order) {
    using detail::EvaluationStep;
    auto address = [](const TExpressionNode* node) { return reinterpret_cast<std::uintptr_t>(node); };
    constexpr unsigned kRunnable = 1u << EvaluationStep::AddSubVariable | 1u << EvaluationStep::TermConstant;
    EvaluationStep* step = order.steps.data();
    EvaluationStep* const end = step + order.steps.size();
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
                for (const EvaluationStep* term = step; term != last; ++term) order.signs.push_back(term->op);
            step->kind = kind == EvaluationStep::AddSubVariable ? EvaluationStep::AddSubVariableRun
                                                                : EvaluationStep::TermConstantRun;
        }
        step = last;
    }
}

// The steps of the subtree under root in evaluation order, made from the
// tree of root (order->tree: none when a node of the subtree names another).
// Unfused: every node its own step, the plain form the fused ones are
// compared with.
std::unique_ptr<detail::EvaluationOrder> MakeEvaluationOrder(TExpressionNode* root, bool fuse = true) {
    using detail::EvaluationStep;
    auto order = std::make_unique<detail::EvaluationOrder>();
    ListingScratch scratch = t_listing.Take();
    std::vector<EvaluationStep>& steps = scratch.steps;
    std::vector<Frame>& stack = scratch.frames;
    steps.clear();
    stack.clear();
    const TExpressionTree* tree = root->Tree;
    bool oneTree = tree != nullptr;
    std::size_t depth = 0, deepest = 0;
    // Counted as the nodes are classified: a fused step reads the records of
    // exactly the variable leaves it takes, and takes no Other step.
    std::size_t variables = 0;
    bool other = false;
    // One pass, with one place that lists a node (so that the listing is
    // inlined into the walk), the operator found by a table read of its sign
    // (operator_step.h), the depth and the counts kept in registers: the
    // walk is the listing's whole cost, and a listing called from two places
    // is not inlined into it.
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
        // The fields stay apart in registers until the step is written in
        // place: a step put together on the stack and copied whole makes
        // every listing wait on a store forward.
        EvaluationStep::Kind kind = EvaluationStep::Other;
        std::uint8_t op = 0;
        TExpressionNode* operand = nullptr;
        switch (node->NodeType) {
            case ttOperator:
                if (count == 2) {
                    const detail::OperatorStepOf found = detail::OperatorStep(node->Text);
                    kind = found.kind;
                    op = found.op;
                }
                break;
            case ttVariable:
                if (count == 0) {
                    kind = EvaluationStep::Variable;
                    operand = node;
                    ++variables;
                }
                break;
            case ttConstant:
                if (count == 0) kind = EvaluationStep::Constant;
                break;
            case ttUnknown:
                if (count == 1) kind = EvaluationStep::Group;
                break;
        }
        other |= kind == EvaluationStep::Other;
        // A leaf or grouping second operand is the step just before its
        // operator's: the operator takes that step first, as its own.
        // A "+" or "-" whose second operand is a product of two leaves, the
        // first a variable, grouped or not: one step for the term.
        if (fuse && kind == EvaluationStep::AddSub && !steps.empty()) {
            const EvaluationStep& last = steps.back();
            TExpressionNode* const group = last.kind == EvaluationStep::Group ? last.node : nullptr;
            const EvaluationStep* const product = group ? (steps.size() > 1 ? &last - 1 : nullptr) : &last;
            if (product &&
                (product->kind == EvaluationStep::VariableTimesVariable ||
                 product->kind == EvaluationStep::VariableTimesConstant) &&
                product->node == (group ? group->Children[0] : node->Children[1]) &&
                (!group || group == node->Children[1])) {
                kind = product->kind == EvaluationStep::VariableTimesVariable ? EvaluationStep::TermVariable
                                                                              : EvaluationStep::TermConstant;
                operand = product->operand;
                order->further.push_back(product->node);
                order->further.push_back(group ? group : product->node);
                if (group) steps.pop_back();
                steps.pop_back();
            }
        }
        if (fuse && kind <= EvaluationStep::Binary && !steps.empty() && steps.back().node == node->Children[1]) {
            const EvaluationStep::Kind second = steps.back().kind;
            if (second == EvaluationStep::Variable || second == EvaluationStep::Constant ||
                second == EvaluationStep::Group) {
                const int form = second == EvaluationStep::Variable   ? EvaluationStep::AddSubVariable
                                 : second == EvaluationStep::Constant ? EvaluationStep::AddSubConstant
                                                                      : EvaluationStep::AddSubGroup;
                kind = static_cast<EvaluationStep::Kind>(form + kind);
                operand = node->Children[1];
                steps.pop_back();
                // A variable first operand just before: one step for both leaves.
                if ((kind == EvaluationStep::MultiplyVariable || kind == EvaluationStep::MultiplyConstant) &&
                    !steps.empty() && steps.back().node == node->Children[0] &&
                    steps.back().kind == EvaluationStep::Variable) {
                    kind = kind == EvaluationStep::MultiplyVariable ? EvaluationStep::VariableTimesVariable
                                                                    : EvaluationStep::VariableTimesConstant;
                    order->further.push_back(operand);
                    operand = node->Children[0];
                    steps.pop_back();
                }
            }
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
    order->depth = deepest;
    order->steps.assign(steps.begin(), steps.end());
    scratch.Trim();
    t_listing.Keep(std::move(scratch));
    order->records.assign(variables, nullptr);
#ifndef NDEBUG  // the counts against the steps themselves
    std::size_t bound = 0;
    for (const EvaluationStep& step : order->steps)
        bound += static_cast<std::size_t>(EvaluationStep::VariablesBound(step.kind));
    assert(bound == variables);
    assert(other == std::any_of(order->steps.begin(), order->steps.end(),
                                [](const EvaluationStep& step) { return step.kind == EvaluationStep::Other; }));
#endif
    order->further.shrink_to_fit();
    if (fuse) MarkRuns(*order);
    order->values.assign(order->depth + 2, 0);
    order->quiet = !other;
    if (oneTree) {
        order->tree = tree;
        order->generation = detail::TreeGeneration::Of(*tree);
    }
    return order;
}

}  // namespace

bool detail::ProcessorHasWideSums() noexcept {
    // Also when called before the constructors that set up what it reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

bool detail::WideSums() noexcept {
#if defined(MATHCOMP_REFERENCE_WIDE_SUMS)  // the reference preset
    return false;
#else
    static const bool wide = ProcessorHasWideSums();
    return wide;
#endif
}

std::uint64_t detail::TreeGeneration::Of(const TExpressionTree& tree) noexcept {
    return tree.generation_->value.load(std::memory_order_relaxed);
}

namespace {

using detail::EvaluationStep;

// The steps run as a stack machine over the nodes whose parents have not had
// their step yet. The top two values and validities stay in registers, so a
// chain of operations never waits on a store to a node and a load back.
// Deeper entries are read from their nodes when they come up; after any step
// that may have run a message handler the top two are read from their nodes
// again: every operand is the operand node's Value and Valid as they stand
// when its parent's step needs them.

// Stands below the operands, so the top two can always be read.
// Never destroyed: an evaluation may run in an exit handler after the
// static objects' destructors.
TExpressionNode& Bottom() {
    alignas(TExpressionNode) static unsigned char storage[sizeof(TExpressionNode)];
    static TExpressionNode* const bottom = ::new (static_cast<void*>(storage)) TExpressionNode(nullptr, nullptr);
    return *bottom;
}

// The bindings of one run (see EvaluationOrder::boundStamp). A variable step
// reads its record directly while the bindings hold: the tree's list is the
// one the order bound, released nothing since, and is the one this run began
// with. Otherwise the step binds by name in the tree's current list.
class Bindings {
public:
    Bindings(detail::EvaluationOrder& order, const TExpressionTree* tree, bool useVariables)
        : order_(order), tree_(tree), useVariables_(useVariables) {
        const TVarList* list = tree && useVariables ? tree->Variables : nullptr;
        start_ = list ? list->Stamp() : 0;
        // A run whose bindings do not hold rebinds steps by name, perhaps in
        // another list, and may end at a fault before Finish: until Finish
        // says otherwise the records no longer belong to the list they showed.
        if (!Hold()) order_.boundStamp = 0;
    }
    // Asked again after anything that may have run a message handler, which
    // may release records or replace the list.
    bool Hold() const noexcept { return start_ != 0 && start_ == order_.boundStamp && CurrentStamp() == start_; }
    // A variable's own step while the bindings do not hold: binds it by name
    // in the tree's current list; its value and validity are then in the
    // node, and the value is returned.
    double Bind(TExpressionNode& node, TVariableRecord*& record);
    // After the last step: every step now holds a record of the list as it
    // was at the start, if nothing was released or replaced meanwhile.
    void Finish() noexcept {
        if (clean_ && start_ != 0 && CurrentStamp() == start_) order_.boundStamp = start_;
    }

private:
    std::uint64_t CurrentStamp() const noexcept {
        const TVarList* list = tree_ ? tree_->Variables : nullptr;
        return list ? list->Stamp() : 0;
    }
    detail::EvaluationOrder& order_;
    const TExpressionTree* tree_;
    const bool useVariables_;
    std::uint64_t start_ = 0;
    bool clean_ = true;  // every binding of this run was made in the list as it was at the start
    // The record bound last by name, from lastList_ while it showed lastStamp_.
    TVariableRecord* last_ = nullptr;
    const TVarList* lastList_ = nullptr;
    std::uint64_t lastStamp_ = 0;
};

double Bindings::Bind(TExpressionNode& node, TVariableRecord*& record) {
    // The record bound last stands for its name while its list is still the
    // node's and released nothing since (names are unique in a list, records
    // never move): what EvaluateVariable, the reference, would find again by
    // name. The same variable all through a formula then costs one look-up.
    const TVarList* list = node.Tree ? node.Tree->Variables : nullptr;
    if (last_ && useVariables_ && list == lastList_ && list->Stamp() == lastStamp_ && node.Text == last_->Name) {
        node.Variable = last_;
        node.Value = last_->Value;
        node.Valid = true;
    } else {
        EvaluateVariable(node, useVariables_);
        if (!node.Valid) {  // no list to bind in: the step's record is not written
            clean_ = false;
            order_.boundStamp = 0;
            return node.Value;
        }
        last_ = node.Variable;
        lastList_ = list;
        lastStamp_ = list->Stamp();
    }
    record = node.Variable;
    if (CurrentStamp() != start_) {
        // A record of another list, or of this one after a release: the
        // order's records no longer all come from one list as it was.
        clean_ = false;
        order_.boundStamp = 0;
    }
    return node.Value;
}

// The operator's result from operands a and b, stored in node and returned,
// so that the next step takes it from a register rather than waiting for the
// store. A fault leaves the node not valid. Only the x87 reference can fault,
// so only its out-of-line path marks the node before it runs; the caller
// stores the validity after a result, and a step pays no store before it.
[[gnu::noinline]] double SumByReference(TExpressionNode& node, double a, double b) {
    node.Valid = false;
    return detail::SumReference(a, b);
}
[[gnu::noinline]] double ProductByReference(TExpressionNode& node, double a, double b) {
    node.Valid = false;
    return detail::ProductReference(a, b);
}
// b, or -b for a "-" (op 1): a - b is a + (-b), the product exact (a NaN b
// faults either way).
inline double Signed(double b, std::uint8_t op) noexcept {
    static constexpr double kSign[2] = {1.0, -1.0};
    return b * kSign[op];
}
inline double AddSub(TExpressionNode& node, const EvaluationStep& step, double a, double b) {
    b = Signed(b, step.op);
    double result;
    if (!detail::TryAdd(a, b, result)) [[unlikely]]
        result = SumByReference(node, a, b);
    node.Value = result;
    return result;
}
inline double Multiply(TExpressionNode& node, double a, double b) {
    double result;
    if (!detail::TryMultiply(a, b, result)) [[unlikely]]
        result = ProductByReference(node, a, b);
    node.Value = result;
    return result;
}
inline double Binary(TExpressionNode& node, const EvaluationStep& step, double a, double b) {
    double result;  // a "/" whose double quotient is proved needs no call (double_quotient.h)
    if (step.op != static_cast<std::uint8_t>(detail::Op::Divide) || !detail::TryDivide(a, b, result)) {
        node.Valid = false;
        result = detail::Apply(static_cast<detail::Op>(step.op), a, b);
    }
    node.Value = result;
    return result;
}

// Every other node: taken case by case, from its operands on the stack;
// returns the new stack top. (Takes no Operands, whose top two must stay in
// registers.)
std::size_t RunOther(const EvaluationStep& step, TExpressionNode** nodes, std::size_t sp, bool silent,
                     bool useVariables) {
    TExpressionNode& node = *step.node;
    const std::size_t count = step.children;
    const TExpressionNode* first = count ? nodes[sp - count] : nullptr;
    switch (node.NodeType) {
        case ttUnknown:
            if (first) {
                node.Value = first->Value;
                node.Valid = first->Valid;
            } else {
                ReportDefect(node, silent);
            }
            break;
        case ttOperator: ReportDefect(node, silent); break;  // two operands in the table: AddSub, Binary
        case ttVariable: EvaluateVariable(node, useVariables); break;
        case ttConstant: EvaluateConstant(node, silent); break;
    }
    sp -= count;
    nodes[sp++] = &node;
    return sp;
}

// Runs the steps of order; false when a message handler changed the tree
// (through its own operations) and the run stopped there, its nodes perhaps gone.
bool RunSteps(detail::EvaluationOrder& order, const TExpressionTree* tree, bool silent, bool useVariables) {
    if (order.stack.size() < order.depth + 2) {
        order.stack.resize(order.depth + 2);
        order.stack[0] = order.stack[1] = &Bottom();  // never written by a step
    }
    TExpressionNode** const nodes = order.stack.data();
    // Locals, so that they stay in registers from step to step.
    std::size_t sp = 2;
    double tos = 0, nos = 0;
    bool tosValid = false, nosValid = false;
    Bindings bindings(order, tree, useVariables);
    bool hold = bindings.Hold();
    TVariableRecord** record = order.records.data();
    TExpressionNode* const* further = order.further.data();
    const std::uint64_t generation = tree ? detail::TreeGeneration::Of(*tree) : 0;

    // An operator's value and validity take the place of both operands.
    auto reduce = [&](TExpressionNode& node, double value, bool valid) {
        node.Valid = valid;
        nodes[--sp - 1] = &node;
        tos = value;
        tosValid = valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
    };
    // A fused step: the second operand never came on the stack.
    auto replaceTop = [&](TExpressionNode& node, double value, bool valid) {
        node.Valid = valid;
        nodes[sp - 1] = &node;
        tos = value;
        tosValid = valid;
    };
    auto push = [&](TExpressionNode& node, double value, bool valid) {
        nodes[sp++] = &node;
        nos = tos;
        nosValid = tosValid;
        tos = value;
        tosValid = valid;
    };
    // A variable's own step: its value and validity in the node, the value returned.
    auto read = [&](TExpressionNode& operand) {
        TVariableRecord*& bound = *record++;
        if (hold) [[likely]] {
            const double value = bound->Value;
            operand.Value = value;
            operand.Valid = true;
            return value;
        }
        const double value = bindings.Bind(operand, bound);
        hold = bindings.Hold();
        return value;
    };
    // After a step that may have run a message handler: false when it changed the tree.
    auto afterHandler = [&] {
        if (tree && detail::TreeGeneration::Of(*tree) != generation) return false;
        hold = bindings.Hold();
        tos = nodes[sp - 1]->Value;
        tosValid = nodes[sp - 1]->Valid;
        nos = nodes[sp - 2]->Value;
        nosValid = nodes[sp - 2]->Valid;
        return true;
    };

    // The two leaves of a fused product, each taking its own step first: a
    // variable is read, a constant converted once (where a message handler
    // may run; false when it changed the tree).
    auto leaves = [&](TExpressionNode& first, TExpressionNode& second, bool secondIsVariable, double& a, double& b) {
        a = read(first);
        if (secondIsVariable) {
            b = read(second);
            return true;
        }
        if (!second.Valid) {  // its own step, as for a Constant
            EvaluateConstant(second, silent);
            if (!afterHandler()) return false;
            a = first.Value;  // as it stands now
        }
        b = second.Value;
        return true;
    };

    for (EvaluationStep& step : order.steps) {
        TExpressionNode& node = *step.node;
        switch (step.kind) {
            case EvaluationStep::AddSub: reduce(node, AddSub(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::Multiply: reduce(node, Multiply(node, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::Binary: reduce(node, Binary(node, step, nos, tos), nosValid & tosValid); break;
            case EvaluationStep::AddSubVariable:
            case EvaluationStep::AddSubVariableRun: {
                const double b = read(*step.operand);
                replaceTop(node, AddSub(node, step, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::MultiplyVariable: {
                const double b = read(*step.operand);
                replaceTop(node, Multiply(node, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::BinaryVariable: {
                const double b = read(*step.operand);
                replaceTop(node, Binary(node, step, tos, b), tosValid & step.operand->Valid);
                break;
            }
            case EvaluationStep::AddSubConstant:
            case EvaluationStep::MultiplyConstant:
            case EvaluationStep::BinaryConstant: {
                TExpressionNode& operand = *step.operand;
                if (!operand.Valid) [[unlikely]] {  // its own step first, as for a Constant
                    EvaluateConstant(operand, silent);
                    if (!afterHandler()) return false;
                }
                const double b = operand.Value;
                const bool valid = tosValid & operand.Valid;
                if (step.kind == EvaluationStep::MultiplyConstant)
                    replaceTop(node, Multiply(node, tos, b), valid);
                else if (step.kind == EvaluationStep::AddSubConstant)
                    replaceTop(node, AddSub(node, step, tos, b), valid);
                else
                    replaceTop(node, Binary(node, step, tos, b), valid);
                break;
            }
            case EvaluationStep::AddSubGroup:
            case EvaluationStep::MultiplyGroup:
            case EvaluationStep::BinaryGroup: {
                TExpressionNode& group = *step.operand;  // its own step first, as for a Group
                group.Value = tos;
                group.Valid = tosValid;
                if (step.kind == EvaluationStep::MultiplyGroup)
                    reduce(node, Multiply(node, nos, tos), nosValid & tosValid);
                else if (step.kind == EvaluationStep::AddSubGroup)
                    reduce(node, AddSub(node, step, nos, tos), nosValid & tosValid);
                else
                    reduce(node, Binary(node, step, nos, tos), nosValid & tosValid);
                break;
            }
            case EvaluationStep::VariableTimesVariable:
            case EvaluationStep::VariableTimesConstant: {
                TExpressionNode& first = *step.operand;
                TExpressionNode& second = **further++;
                double a, b;
                if (!leaves(first, second, step.kind == EvaluationStep::VariableTimesVariable, a, b)) return false;
                const bool valid = first.Valid & second.Valid;
                push(node, Multiply(node, a, b), valid);
                node.Valid = valid;
                break;
            }
            case EvaluationStep::TermVariable:
            case EvaluationStep::TermConstant:
            case EvaluationStep::TermConstantRun: {
                TExpressionNode& first = *step.operand;
                TExpressionNode& second = *further[0];
                TExpressionNode& product = *further[1];
                TExpressionNode& group = *further[2];
                further += 3;
                double a, b;
                if (!leaves(first, second, step.kind == EvaluationStep::TermVariable, a, b)) return false;
                const bool valid = first.Valid & second.Valid;
                const double p = Multiply(product, a, b);
                product.Valid = valid;
                group.Value = p;  // the product itself again when there is no group
                group.Valid = valid;
                replaceTop(node, AddSub(node, step, tos, p), tosValid & valid);
                break;
            }
            case EvaluationStep::Variable: {
                const double value = read(node);
                push(node, value, node.Valid);
                break;
            }
            case EvaluationStep::Constant:
                if (!node.Valid) {  // converted once, by the first evaluation
                    EvaluateConstant(node, silent);
                    if (!afterHandler()) return false;
                }
                push(node, node.Value, node.Valid);
                break;
            case EvaluationStep::Group:
                node.Value = tos;
                node.Valid = tosValid;
                nodes[sp - 1] = &node;
                break;
            case EvaluationStep::Other:
                sp = RunOther(step, nodes, sp, silent, useVariables);
                if (!afterHandler()) return false;
                break;
        }
    }
    bindings.Finish();
    return true;
}

// Where the short entry stands when a run starts (see RunKeptQuietly).
struct RunAt {
    const EvaluationStep* step;
    TVariableRecord* const* record;
    TExpressionNode* const* further;
    const std::uint8_t* signs;
    double tos;
    bool prefetch;  // the order has detail::kPrefetchRunsFrom steps or more
};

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
    TVariableRecord* const* record = at.record;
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

[[gnu::noinline]] bool RunSums(RunAt& at) {
    const bool wide = detail::WideSums();
    return at.prefetch ? RunSumsLoop<true>(at, wide) : RunSumsLoop<false>(at, wide);
}

// The terms of a TermConstantRun likewise, each product proved on its own
// and both sums with one test; also false at a constant not converted yet
// (at.step then the step of its term, whose own code returns to convert it).
[[gnu::noinline]] bool RunProductSums(RunAt& at) {
    const EvaluationStep* step = at.step;
    TVariableRecord* const* record = at.record;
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

// The short entry for a tree's kept order that fits, is quiet and whose
// bindings hold from the start: while every constant is converted no step can
// run a message handler, so the tree and its list cannot change during the
// run. It therefore neither takes the order out of the tree nor sets up
// bindings or checks the generation again; it runs the same steps as
// RunSteps, which stays the reference (a fresh order, any order that is not
// quiet, and every run that meets an unconverted constant take it;
// KeptOrder.* and the expression fuzz target compare the two). Returns false,
// before anything but node values and validities was written, at the first
// constant that needs converting: the caller then runs RunSteps from the
// start, which writes the same values again and converts it there. A short
// formula's evaluation is mostly the set-up and the checks that this skips.
bool RunKeptQuietly(detail::EvaluationOrder& order) {
    // Every value of a quiet run is valid: each variable is bound, each
    // constant converted (else the run ends here), no step is a defect, and
    // an arithmetic fault ends the run by its exception (the node it faults
    // at left not valid). So every node's Valid is true, and no validity
    // needs carrying. Nor can anything change a node between its step and
    // its parent's, so the values below the top two wait on a stack of
    // values: one load to take one back, instead of a node's address and
    // then its fields.
    double* const values = order.values.data();  // depth + 2 of them
    std::size_t sp = 0;
    double tos = 0, nos = 0;
    TVariableRecord* const* record = order.records.data();
    TExpressionNode* const* further = order.further.data();
    const std::uint8_t* signs = order.signs.data();
    // As in RunSteps: an operator's value takes the place of both operands; a
    // fused step's replaces the top; a leaf's goes on top.
    auto reduce = [&](TExpressionNode& node, double value) {
        node.Valid = true;
        tos = value;
        nos = values[--sp];
    };
    auto replaceTop = [&](TExpressionNode& node, double value) {
        node.Valid = true;
        tos = value;
    };
    auto push = [&](double value) {
        values[sp++] = nos;
        nos = tos;
        tos = value;
    };
    // A bound variable's own step: every binding holds for the whole run.
    auto read = [&](TExpressionNode& operand) {
        const double value = (*record++)->Value;
        operand.Value = value;
        operand.Valid = true;
        return value;
    };
    // A grouping node's own step: the value below it, passed on.
    auto group = [&](TExpressionNode& node) {
        node.Value = tos;
        node.Valid = true;
    };
    // Each step's code ends in the dispatch to the next (one indirect jump
    // per step, rather than a jump back to one shared dispatch and the test
    // of the loop's end there). The table follows EvaluationStep::Kind.
    using S = EvaluationStep;
    static_assert(S::AddSub == 0 && S::Multiply == 1 && S::Binary == 2 && S::AddSubVariable == 3 &&
                  S::MultiplyVariable == 4 && S::BinaryVariable == 5 && S::AddSubConstant == 6 &&
                  S::MultiplyConstant == 7 && S::BinaryConstant == 8 && S::AddSubGroup == 9 && S::MultiplyGroup == 10 &&
                  S::BinaryGroup == 11 && S::VariableTimesVariable == 12 && S::VariableTimesConstant == 13 &&
                  S::TermVariable == 14 && S::TermConstant == 15 && S::Variable == 16 && S::Constant == 17 &&
                  S::Group == 18 && S::AddSubVariableRun == 19 && S::TermConstantRun == 20 && S::Other == 21);
    // clang-format off
    __extension__ static const void* const kCode[] = {
        &&addSub,         &&multiply,         &&binary,
        &&addSubVariable, &&multiplyVariable, &&binaryVariable,
        &&addSubConstant, &&multiplyConstant, &&binaryConstant,
        &&addSubGroup,    &&multiplyGroup,    &&binaryGroup,
        &&variableTimesVariable, &&variableTimesConstant, &&termVariable, &&termConstant,
        &&variable, &&constant, &&groupStep, &&addSubVariableRun, &&termConstantRun, &&other};
    // clang-format on
    const EvaluationStep* step = order.steps.data();
    const EvaluationStep* const end = step + order.steps.size();
    TExpressionNode* node = step->node;
#define MATHCOMP_NEXT_STEP                           \
    do {                                             \
        if (++step == end) return true;              \
        node = step->node;                           \
        __extension__({ goto* kCode[step->kind]; }); \
    } while (false)
    __extension__({ goto* kCode[step->kind]; });
addSub:
    reduce(*node, AddSub(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
multiply:
    reduce(*node, Multiply(*node, nos, tos));
    MATHCOMP_NEXT_STEP;
binary:
    reduce(*node, Binary(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
addSubVariable:
    replaceTop(*node, AddSub(*node, *step, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
multiplyVariable:
    replaceTop(*node, Multiply(*node, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
binaryVariable:
    replaceTop(*node, Binary(*node, *step, tos, read(*step->operand)));
    MATHCOMP_NEXT_STEP;
addSubConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, AddSub(*node, *step, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
multiplyConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, Multiply(*node, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
binaryConstant:
    if (!step->operand->Valid) [[unlikely]]
        return false;
    replaceTop(*node, Binary(*node, *step, tos, step->operand->Value));
    MATHCOMP_NEXT_STEP;
addSubGroup:
    group(*step->operand);
    reduce(*node, AddSub(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
multiplyGroup:
    group(*step->operand);
    reduce(*node, Multiply(*node, nos, tos));
    MATHCOMP_NEXT_STEP;
binaryGroup:
    group(*step->operand);
    reduce(*node, Binary(*node, *step, nos, tos));
    MATHCOMP_NEXT_STEP;
variableTimesVariable : {
    const double a = read(*step->operand);
    const double b = read(**further++);
    const double product = Multiply(*node, a, b);
    node->Valid = true;
    push(product);
    MATHCOMP_NEXT_STEP;
}
variableTimesConstant : {
    const TExpressionNode& second = **further++;
    if (!second.Valid) [[unlikely]]
        return false;
    const double a = read(*step->operand);
    const double product = Multiply(*node, a, second.Value);
    node->Valid = true;
    push(product);
    MATHCOMP_NEXT_STEP;
}
termVariable : {
    TExpressionNode& product = *further[1];
    TExpressionNode& grouping = *further[2];
    const double a = read(*step->operand);
    const double p = Multiply(product, a, read(*further[0]));
    further += 3;
    product.Valid = true;
    grouping.Value = p;  // the product itself again when there is no group
    grouping.Valid = true;
    replaceTop(*node, AddSub(*node, *step, tos, p));
    MATHCOMP_NEXT_STEP;
}
termConstant : {
    const TExpressionNode& second = *further[0];
    TExpressionNode& product = *further[1];
    TExpressionNode& grouping = *further[2];
    further += 3;
    if (!second.Valid) [[unlikely]]
        return false;
    const double p = Multiply(product, read(*step->operand), second.Value);
    product.Valid = true;
    grouping.Value = p;
    grouping.Valid = true;
    replaceTop(*node, AddSub(*node, *step, tos, p));
    MATHCOMP_NEXT_STEP;
}
// A run's loop, out of line; a step it leaves over to that step's own code.
#define MATHCOMP_RUN(loop, single)                                                                    \
    do {                                                                                              \
        RunAt at{step, record, further, signs, tos, order.steps.size() >= detail::kPrefetchRunsFrom}; \
        const bool done = loop(at);                                                                   \
        step = at.step, record = at.record, further = at.further, signs = at.signs, tos = at.tos;     \
        if (!done) {                                                                                  \
            node = step->node;                                                                        \
            goto single;                                                                              \
        }                                                                                             \
        MATHCOMP_NEXT_STEP;                                                                           \
    } while (false)
addSubVariableRun:
    MATHCOMP_RUN(RunSums, addSubVariable);
termConstantRun:
    MATHCOMP_RUN(RunProductSums, termConstant);
#undef MATHCOMP_RUN
variable:
    push(read(*node));
    MATHCOMP_NEXT_STEP;
constant:
    if (!node->Valid) [[unlikely]]
        return false;
    push(node->Value);
    MATHCOMP_NEXT_STEP;
groupStep:
    group(*node);
    MATHCOMP_NEXT_STEP;
other:
    __builtin_unreachable();  // no Other step in a quiet order
#undef MATHCOMP_NEXT_STEP
}

// The kept order still describes the subtree under root: made from root's
// tree, which has not changed through its operations since. The generation is
// asked first, through the order's tree (alive while it holds the order):
// while it stands no node of the tree was deleted, so root is read only then
// (a message handler may have deleted it).
bool Fits(const detail::EvaluationOrder& order, const TExpressionNode& root) noexcept {
    return order.tree && order.generation == detail::TreeGeneration::Of(*order.tree) && root.Tree == order.tree &&
           !order.steps.empty() && order.steps.back().node == &root;
}

}  // namespace

double detail::EvaluateUnfused(TExpressionNode& root, bool silent, bool useVariables) {
    FloatEnvironmentGuard guard;
    const std::unique_ptr<EvaluationOrder> order = MakeEvaluationOrder(&root, false);
    if (!RunSteps(*order, root.Tree, silent, useVariables)) return std::numeric_limits<double>::quiet_NaN();
    return root.Value;
}

double TExpressionNode::Evaluate(bool Silent, bool UseVariables) {
    // The short entry, in a frame of its own (the general path below is kept
    // out of line so that its set-up is not paid here): the environment is
    // already the one the guard would set up, and the bindings hold as
    // Bindings::Hold says (the list the order bound, nothing released since).
    if (Tree && Tree->Root == this && Parent == nullptr && UseVariables) {
        detail::EvaluationOrder* const kept = Tree->evaluationOrder_.get();
        const TVarList* const list = Tree->Variables;
        if (kept && kept->quiet && Fits(*kept, *this) && list && kept->boundStamp != 0 &&
            list->Stamp() == kept->boundStamp && detail::FloatEnvironmentGuard::IsDefault() && RunKeptQuietly(*kept))
            return Value;
    }
    // Everything else: the reference path. A lambda keeps it within the
    // member's access to the tree.
    auto general = [ this, Silent, UseVariables ]() __attribute__((noinline))->double {
        detail::FloatEnvironmentGuard guard;
        const bool isRoot = Tree && Tree->Root == this && Parent == nullptr;
        // The tree's kept order is taken out while it runs: a message handler may
        // evaluate or change the tree meanwhile, and must not find it in use.
        std::unique_ptr<detail::EvaluationOrder> order;
        if (isRoot) order = std::move(Tree->evaluationOrder_);
        if (!order || !Fits(*order, *this)) order = MakeEvaluationOrder(this);
        TExpressionTree* const tree = Tree;
        // (Fits reads nothing of this node once a handler deleted it.)
        auto keep = [&] {
            if (isRoot && !tree->evaluationOrder_ && Fits(*order, *this)) tree->evaluationOrder_ = std::move(order);
        };
        bool done;
        try {
            done = RunSteps(*order, tree, Silent, UseVariables);
        } catch (...) {
            keep();
            throw;
        }
        if (!done) return std::numeric_limits<double>::quiet_NaN();
        keep();
        return Value;
    };
    return general();
}

}  // namespace mathcomp
