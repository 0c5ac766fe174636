// Rows' fast path (rows_columns.h).
#include "rows_columns.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "arith/extended_float.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/number_text.h"
#include "mathcomp/var_list.h"

namespace mathcomp::detail {

namespace {

// Returns the operator's character when Run can compute the node, else 0, which Compile takes as a
// reason to give up on the whole tree. A longer name such as "div" fails the length test, and a
// one-character operator outside the four, such as "^", fails the last line.
char OperatorOf(const TExpressionNode& node) {
    if (node.NodeType != ttOperator || node.Text.size() != 1 || node.Children.size() != 2) return 0;
    const char c = node.Text[0];
    return c == '+' || c == '-' || c == '*' || c == '/' ? c : 0;
}

}  // namespace

// Turns the tree into a flat list of steps. The stack holds where each value will be found at run
// time, not the value itself, so a leaf costs no step and only operators add one.
std::unique_ptr<ColumnProgram> ColumnProgram::Compile(const TExpressionTree& tree, std::span<const std::string> names,
                                                      const TVarList& list) {
    if (tree.Root == nullptr) return nullptr;
    auto program = std::unique_ptr<ColumnProgram>(new ColumnProgram);
    std::unordered_map<std::string_view, std::uint32_t> column;
    // A name given twice takes the later column, as setting the records in order does.
    for (std::size_t i = 0; i < names.size(); ++i) column[names[i]] = static_cast<std::uint32_t>(i);
    // Returns the index of the constant's block, not of its first double: the first constant fills
    // entries 0 to 127 and gets 128 / 128 - 1 = 0. The copies let Run index a constant by row like
    // a column.
    auto constant = [&](double value) {
        program->constants_.insert(program->constants_.end(), kBlock, value);
        return Operand{Operand::Constant, static_cast<std::uint32_t>(program->constants_.size() / kBlock - 1)};
    };

    // Children before their parent, without recursion: the operands of each
    // operator are the top two entries of the stack.
    std::vector<Operand> stack;
    std::vector<bool> slotInUse;
    auto freeSlot = [&](const Operand& o) {
        if (o.kind == Operand::Slot) slotInUse[o.index] = false;
    };
    // Each entry is a node and the index of its next child to visit.
    std::vector<std::pair<const TExpressionNode*, std::size_t>> walk{{tree.Root, 0}};
    while (!walk.empty()) {
        auto& [node, next] = walk.back();
        const char op = OperatorOf(*node);
        if (node->NodeType == ttUnknown) {
            if (node->Children.size() != 1) return nullptr;
        } else if (node->NodeType == ttOperator) {
            if (op == 0) return nullptr;
        } else if (!node->Children.empty()) {
            return nullptr;
        }
        if (next < node->Children.size()) {
            // next must move on before emplace_back, which may reallocate walk and leave node and
            // next dangling.
            const TExpressionNode* child = node->Children[next++];
            walk.emplace_back(child, 0);
            continue;
        }
        if (node->NodeType == ttVariable) {
            const auto it = column.find(node->Text);
            if (it != column.end()) {
                stack.push_back({Operand::Column, it->second});
            } else {
                // A name found neither among the columns nor in the list counts as 0.
                const TVariableRecord* record = list.FindVariable(node->Text);
                stack.push_back(constant(record ? record->Value : 0));
            }
        } else if (node->NodeType == ttConstant) {
            Extended x;
            if (!TryTextToNumber(node->Text, x)) return nullptr;
            const double value = static_cast<double>(x);
            // A number beyond double's range, such as 1e400, gets no program.
            if (!std::isfinite(value)) return nullptr;
            stack.push_back(constant(value));
        } else if (node->NodeType == ttOperator) {
            // Children are pushed left to right, so the right operand comes off first; swapping
            // the two would turn x - y into y - x.
            const Operand b = stack.back();
            stack.pop_back();
            const Operand a = stack.back();
            stack.pop_back();
            // Operand slots are freed before the result's slot is picked, so a result may
            // overwrite its own operand. In (a+b)*(c+d) the sums take slots 0 and 1 and the
            // product reuses 0, so two slots are enough.
            freeSlot(a);
            freeSlot(b);
            const auto slot = static_cast<std::uint32_t>(std::find(slotInUse.begin(), slotInUse.end(), false) -
                                                         slotInUse.begin());
            if (slot == slotInUse.size()) slotInUse.push_back(true);
            slotInUse[slot] = true;
            program->steps_.push_back({op, a, b, slot});
            stack.push_back({Operand::Slot, slot});
        }
        // A group of one child stands for it: its operand stays on the stack.
        walk.pop_back();
    }
    program->result_ = stack.back();
    program->slots_ = static_cast<std::uint32_t>(slotInUse.size());
    return program;
}

void ColumnProgram::Run(std::span<const std::span<const double>> columns, std::size_t begin, std::size_t count,
                        double* values, std::uint8_t* bad, std::vector<double>& scratch) const {
    // Old contents need no clearing, since a slot is written by its step before a later one reads
    // it. The resize comes before any pointer into scratch is taken.
    scratch.resize(static_cast<std::size_t>(slots_) * kBlock);
    auto at = [&](const Operand& o) -> const double* {
        switch (o.kind) {
            // Adding begin lets the loops use the same r for columns, constants and slots: with
            // begin 256, r = 3 reads row 259.
            case Operand::Column: return columns[o.index].data() + begin;
            case Operand::Constant: return constants_.data() + static_cast<std::size_t>(o.index) * kBlock;
            case Operand::Slot: break;
        }
        return scratch.data() + static_cast<std::size_t>(o.index) * kBlock;
    };
    std::fill(bad, bad + count, std::uint8_t{0});
    FloatEnvironmentGuard guard;  // rounding to nearest, extended precision, no traps
    for (const Step& s : steps_) {
        const double* a = at(s.a);
        const double* b = at(s.b);
        double* out = scratch.data() + static_cast<std::size_t>(s.slot) * kBlock;
        // Each result as the evaluator stores it: extended, then double; not
        // finite is where the evaluator would fault.
        auto loop = [&](auto f) {
            for (std::size_t r = 0; r < count; ++r) {
                // Row r of both operands is read before out[r] is written, which keeps a slot
                // shared with an operand correct. 1e308 * 10 fits the extended format but becomes
                // infinite here, so the row is marked.
                const double stored = static_cast<double>(f(static_cast<long double>(a[r]), static_cast<long double>(b[r])));
                out[r] = stored;
                // The mark accumulates over the steps because a later result can look finite
                // again: in 1/(1/x) with x = 0 the inner step gives infinity and the outer one 0.
                bad[r] |= static_cast<std::uint8_t>(!std::isfinite(stored));
            }
        };
        switch (s.op) {
            case '+': loop([](long double x, long double y) { return x + y; }); break;
            case '-': loop([](long double x, long double y) { return x - y; }); break;
            case '*': loop([](long double x, long double y) { return x * y; }); break;
            default: loop([](long double x, long double y) { return x / y; }); break;
        }
    }
    const double* result = at(result_);
    std::copy(result, result + count, values);
}

}  // namespace mathcomp::detail
