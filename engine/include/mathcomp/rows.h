#pragma once
// One expression over many rows: the variables' values come as columns (one
// span of doubles per name), and each row's value and outcome go to a column
// of their own. Each row is what Evaluate gives with that row's values, to the
// bit, faults included.
//
//   mathcomp::Rows rows("a*b + c", {"a", "b", "c"});
//   rows.Evaluate({a, b, c}, values, outcomes);       // a, b, c: spans of doubles
//
// With threads > 1 the rows are cut into one block per thread, and each
// thread evaluates its block on a tree of its own built from the same text
// (a tree is used by one thread at a time); the results are the same.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mathcomp/expression.h"

namespace mathcomp {

namespace detail {
class ColumnProgram;
}  // namespace detail

enum class RowOutcome : std::uint8_t {
    Valid,
    // The tree has defects: value is the root's Value, not valid; the
    // evaluator's messages are Rows::DefectMessages() (the same for every row).
    Defect,
    // The four arithmetic faults; value is NaN.
    InvalidOperation,
    FloatDivisionByZero,
    Overflow,
    IntegerDivisionByZero,
    OutOfMemory,  // value is NaN
    Refused,      // the text was not built (Rows::CompileError()); value is NaN
};

// "valid", the fault's message ("Floating point division by zero", ...),
// "not valid", "out of memory" or "refused".
const char* RowOutcomeText(RowOutcome outcome) noexcept;

class Rows {
public:
    Rows(std::string_view text, std::initializer_list<const char*> names);
    Rows(std::string_view text, std::span<const std::string> names);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    const std::optional<ExpressionError>& CompileError() const noexcept { return first_.CompileError(); }
    const std::vector<std::string>& Names() const noexcept { return first_.Names(); }

    // columns[i] holds the values of Names()[i]; every column, values and
    // outcomes have the same length (else std::invalid_argument). threads 0
    // or 1: this thread only. Throws nothing else; a row that runs out of
    // memory says so in its outcome.
    void Evaluate(std::span<const std::span<const double>> columns, std::span<double> values,
                  std::span<RowOutcome> outcomes, unsigned threads = 1);
    void Evaluate(std::initializer_list<std::span<const double>> columns, std::span<double> values,
                  std::span<RowOutcome> outcomes, unsigned threads = 1) {
        Evaluate(std::span<const std::span<const double>>(columns.begin(), columns.size()), values, outcomes,
                 threads);
    }

    // The evaluator's messages for a row whose outcome is Defect; empty when
    // no such row has been evaluated yet.
    const std::vector<std::string>& DefectMessages() const noexcept { return defectMessages_; }

private:
    struct Worker;
    // Evaluates rows [begin, end) on worker w.
    void Block(Worker& w, std::span<const std::span<const double>> columns, std::span<double> values,
               std::span<RowOutcome> outcomes, std::size_t begin, std::size_t end) noexcept;
    Worker& WorkerAt(std::size_t i);

    std::string text_;
    Expression first_;
    std::vector<std::unique_ptr<Worker>> workers_;  // [0] is over first_
    std::vector<std::string> defectMessages_;
    // The fast path for trees of + - * / (rows_columns.h), or none.
    std::unique_ptr<detail::ColumnProgram> program_;
};

}  // namespace mathcomp
