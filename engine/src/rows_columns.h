#pragma once
// Internal: Rows' fast path. A tree of only "+", "-", "*" and "/" (each with
// two operands) over variables and constants, with groups of one child, is
// evaluated a block of rows at a time, one operator over the whole block
// before the next, instead of one whole tree walk per row. Each result is
// taken in the extended format and rounded to double as the evaluator does;
// a row where some stored result is not finite (where the evaluator faults)
// is marked, and Rows evaluates that row the plain way, so faults, their
// kinds and their messages are the evaluator's own.
//
// One operator over a block runs without a walk or a dispatch per node. The
// plain per-row loop in rows.cpp is the reference; the rows test compares
// both with the one-row loop over the classes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mathcomp {
class TExpressionTree;
class TVarList;
}  // namespace mathcomp

namespace mathcomp::detail {

class ColumnProgram {
public:
    static constexpr std::size_t kBlock = 128;

    // The program for tree's Root, or none when the tree holds anything else
    // (or has no Root). names[i] is the variable of columns[i]; a variable not
    // among them reads its value from list now (it does not change).
    static std::unique_ptr<ColumnProgram> Compile(const TExpressionTree& tree, std::span<const std::string> names,
                                                  const TVarList& list);

    // Rows [begin, begin + count), count <= kBlock: values[r - begin] and
    // bad[r - begin] (1: evaluate this row the plain way). scratch is the
    // caller's, one per thread.
    void Run(std::span<const std::span<const double>> columns, std::size_t begin, std::size_t count, double* values,
             std::uint8_t* bad, std::vector<double>& scratch) const;

    struct Operand {
        enum Kind : std::uint8_t { Column, Constant, Slot } kind;
        std::uint32_t index;
    };
    struct Step {
        char op;  // '+', '-', '*', '/'
        Operand a, b;
        std::uint32_t slot;  // where the result goes
    };

private:
    std::vector<Step> steps_;
    Operand result_{};
    std::vector<double> constants_;  // kBlock copies of each constant
    std::uint32_t slots_ = 0;
};

}  // namespace mathcomp::detail
