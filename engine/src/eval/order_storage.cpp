// The order's storage: a small order and all its arrays in one block, laid
// out in the order of their alignment so that no padding falls between them;
// a large order's arrays each in an allocation of their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "eval/evaluation_order.h"
#include "eval/own_steps.h"

namespace mathcomp::detail {
namespace {

template <class T>
OrderArray<T> Carve(unsigned char*& at, std::size_t count) noexcept {
    T* const data = reinterpret_cast<T*>(at);
    at += count * sizeof(T);
    return OrderArray<T>(data, count);
}

// Bytes for count entries of T after a block of used bytes, which stay a
// multiple of T's alignment; SIZE_MAX past what size_t holds.
template <class T>
std::size_t Add(std::size_t used, std::size_t count) noexcept {
    if (used == SIZE_MAX || count >= (SIZE_MAX - used) / sizeof(T)) return SIZE_MAX;
    return used + count * sizeof(T);
}

}  // namespace

// Orders up to this many bytes take one block; beyond it the arrays are
// large enough that an allocation each costs nothing to speak of.
constexpr std::size_t kOneBlock = std::size_t{1} << 16;

namespace {
// The block's bytes for counts, or SIZE_MAX past what size_t holds.
std::size_t BlockBytes(const EvaluationOrder::Counts& counts) noexcept {
    if (counts.depth > SIZE_MAX / 2 - 2) return SIZE_MAX;
    const std::size_t operands = counts.depth + 2;
    std::size_t bytes = sizeof(EvaluationOrder);
    bytes = Add<EvaluationStep>(bytes, counts.steps);
    bytes = Add<TVariableRecord*>(bytes, counts.records);
    bytes = Add<TExpressionNode*>(bytes, counts.further);
    bytes = Add<TExpressionNode*>(bytes, operands);
    bytes = Add<double>(bytes, operands);
    return Add<std::uint8_t>(bytes, counts.signs);
}
}  // namespace

bool EvaluationOrder::OneBlock(const Counts& counts) noexcept { return BlockBytes(counts) <= kOneBlock; }

std::unique_ptr<EvaluationOrder> EvaluationOrder::Make(const Counts& counts) {
    static_assert(alignof(EvaluationStep) <= alignof(EvaluationOrder) && sizeof(EvaluationOrder) % 8 == 0 &&
                  alignof(EvaluationStep) == 8 && sizeof(EvaluationStep) % 8 == 0 && alignof(double) == 8 &&
                  alignof(TExpressionNode*) == 8 && alignof(TVariableRecord*) == 8);
    const std::size_t bytes = BlockBytes(counts);
    if (bytes == SIZE_MAX) throw std::bad_alloc();
    const std::size_t operands = counts.depth + 2;
    auto* const block = static_cast<unsigned char*>(::operator new(bytes));
    // Default-initialised, each member by its own initialiser: value
    // initialisation would first clear the whole header with one long string
    // store, whose start-up cost is a tenth of a short formula's listing.
    std::unique_ptr<EvaluationOrder> order(::new (block) EvaluationOrder);
    unsigned char* at = block + sizeof(EvaluationOrder);
    order->steps = Carve<EvaluationStep>(at, counts.steps);
    order->records = Carve<TVariableRecord*>(at, counts.records);
    order->further = Carve<TExpressionNode*>(at, counts.further);
    order->stack = Carve<TExpressionNode*>(at, operands);
    order->values = Carve<double>(at, operands);
    order->signs = Carve<std::uint8_t>(at, counts.signs);
    std::fill(order->records.begin(), order->records.end(), nullptr);
    std::fill(order->values.begin(), order->values.end(), 0.0);
    // Never written by a step: the top two can always be read.
    std::fill(order->stack.begin(), order->stack.end(), &Bottom());
    order->depth = counts.depth;
    return order;
}

std::unique_ptr<EvaluationOrder> EvaluationOrder::MakeApart() {
    std::unique_ptr<EvaluationOrder> order(::new (::operator new(sizeof(EvaluationOrder))) EvaluationOrder);
    order->separate_ = true;
    return order;
}

EvaluationOrder::~EvaluationOrder() {
    if (!separate_) return;
    ::operator delete(steps.data());
    ::operator delete(records.data());
    ::operator delete(further.data());
    ::operator delete(stack.data());
    ::operator delete(values.data());
    ::operator delete(signs.data());
}

}  // namespace mathcomp::detail
