// Many rows at once (rows.h): the one-row evaluation in a loop, over the
// public classes only, on one tree per thread.
#include "mathcomp/rows.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "mathcomp/errors.h"
#include "mathcomp/messages.h"
#include "rows_columns.h"

namespace mathcomp {

namespace {

// Evaluates one expression over columns of variable values, giving each row a value and an
// outcome. The constructors build a first tree and, if it compiled, a column program; further
// trees are built on demand and kept for later calls. Evaluate checks the shapes, cuts the rows
// into contiguous blocks and gives each block a worker of its own, because a worker's variable
// records are overwritten row by row. Block runs the column program where there is one and repeats
// the rows it flags on the tree. Two Evaluate calls on one object must not overlap, since they
// share the workers and the defect messages.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fewer rows than this per thread are not worth a thread (starting one costs
// about as much as evaluating this many rows of a*b+c*d-e).
constexpr std::size_t kRowsPerThread = 8192;

RowOutcome OutcomeOf(ArithmeticFault::Kind kind) noexcept {
    switch (kind) {
        case ArithmeticFault::Kind::InvalidOperation: return RowOutcome::InvalidOperation;
        case ArithmeticFault::Kind::FloatDivisionByZero: return RowOutcome::FloatDivisionByZero;
        case ArithmeticFault::Kind::Overflow: return RowOutcome::Overflow;
        case ArithmeticFault::Kind::IntegerDivisionByZero: return RowOutcome::IntegerDivisionByZero;
    }
    // Reached only by a kind that is none of the enumerators above.
    return RowOutcome::InvalidOperation;
}

}  // namespace

// Arithmetic outcomes borrow the fault's own message, so the wording stays the same as that of a
// thrown ArithmeticFault.
const char* RowOutcomeText(RowOutcome outcome) noexcept {
    switch (outcome) {
        case RowOutcome::Valid: return "valid";
        case RowOutcome::Defect: return "not valid";
        case RowOutcome::InvalidOperation: return ArithmeticFault::MessageOf(ArithmeticFault::Kind::InvalidOperation);
        case RowOutcome::FloatDivisionByZero:
            return ArithmeticFault::MessageOf(ArithmeticFault::Kind::FloatDivisionByZero);
        case RowOutcome::Overflow: return ArithmeticFault::MessageOf(ArithmeticFault::Kind::Overflow);
        case RowOutcome::IntegerDivisionByZero:
            return ArithmeticFault::MessageOf(ArithmeticFault::Kind::IntegerDivisionByZero);
        case RowOutcome::OutOfMemory: return "out of memory";
        case RowOutcome::Refused: return "refused";
    }
    return "?";
}

// One tree with its variable list, and the records the columns go to.
struct Rows::Worker {
    std::unique_ptr<Expression> own;  // none for the first worker, which is over first_
    Expression* expression;
    // In the order of the names, so records[i] takes its value from columns[i].
    std::vector<TVariableRecord*> records;
    std::vector<double> scratch;  // the fast path's

    explicit Worker(Expression& e) : expression(&e) {
        // The records were made by the Expression and the list is not handed
        // out, so they stay where they are.
        for (const std::string& name : e.Names()) records.push_back(e.Variables().FindVariable(name));
    }
};

Rows::Rows(std::string_view text, std::initializer_list<const char*> names) : text_(text), first_(text, names) {
    workers_.push_back(std::make_unique<Worker>(first_));
    if (first_.Compiled())
        program_ = detail::ColumnProgram::Compile(first_.Tree(), first_.Names(), first_.Variables());
}

Rows::Rows(std::string_view text, std::span<const std::string> names) : text_(text), first_(text, names) {
    workers_.push_back(std::make_unique<Worker>(first_));
    if (first_.Compiled())
        program_ = detail::ColumnProgram::Compile(first_.Tree(), first_.Names(), first_.Variables());
}

// Defined here because destroying the workers needs the complete Worker type.
Rows::~Rows() = default;

Rows::Worker& Rows::WorkerAt(std::size_t i) {
    while (workers_.size() <= i) {
        auto own = std::make_unique<Expression>(text_, std::span<const std::string>(first_.Names()));
        // The worker refers to the Expression on the heap, so moving the owning pointer into it
        // afterwards leaves expression and records pointing at the same objects.
        auto worker = std::make_unique<Worker>(*own);
        worker->own = std::move(own);
        workers_.push_back(std::move(worker));
    }
    return *workers_[i];
}

// Handles rows begin up to but not including end. It is noexcept, so an exception that plain does
// not catch ends the program.
void Rows::Block(Worker& w, std::span<const std::span<const double>> columns, std::span<double> values,
                 std::span<RowOutcome> outcomes, std::size_t begin, std::size_t end) noexcept {
    TExpressionNode* root = w.expression->Tree().Root;
    const std::size_t names = w.records.size();
    // The reference: one row at a time, as Evaluate gives it.
    auto plain = [&](std::size_t r) {
        for (std::size_t i = 0; i < names; ++i) w.records[i]->Value = columns[i][r];
        try {
            values[r] = root->Evaluate(/*Silent=*/true, /*UseVariables=*/true);
            outcomes[r] = root->Valid ? RowOutcome::Valid : RowOutcome::Defect;
        } catch (const ArithmeticFault& fault) {
            values[r] = kNaN;
            outcomes[r] = OutcomeOf(fault.kind());
        } catch (const std::bad_alloc&) {
            values[r] = kNaN;
            outcomes[r] = RowOutcome::OutOfMemory;
        }
    };
    if (!program_) {
        for (std::size_t r = begin; r < end; ++r) plain(r);
        return;
    }
    std::uint8_t bad[detail::ColumnProgram::kBlock];
    for (std::size_t b = begin; b < end; b += detail::ColumnProgram::kBlock) {
        const std::size_t count = std::min(end - b, detail::ColumnProgram::kBlock);
        program_->Run(columns, b, count, values.data() + b, bad, w.scratch);
        for (std::size_t k = 0; k < count; ++k) {
            // A flagged row is computed again on the tree, which replaces the program's value and
            // finds the exact outcome.
            if (bad[k])
                plain(b + k);
            else
                outcomes[b + k] = RowOutcome::Valid;
        }
    }
}

void Rows::Evaluate(std::span<const std::span<const double>> columns, std::span<double> values,
                    std::span<RowOutcome> outcomes, unsigned threads) {
    const std::size_t n = values.size();
    // All shape checks come before the first write, so a rejected call leaves values and outcomes
    // untouched.
    if (columns.size() != Names().size() || outcomes.size() != n)
        throw std::invalid_argument("mathcomp::Rows::Evaluate: one column per name, all of one length");
    for (const std::span<const double>& column : columns)
        if (column.size() != n) throw std::invalid_argument("mathcomp::Rows::Evaluate: columns of different lengths");
    if (!first_.Compiled()) {
        const RowOutcome outcome =
            CompileError()->kind == ExpressionError::Kind::OutOfMemory ? RowOutcome::OutOfMemory : RowOutcome::Refused;
        for (std::size_t r = 0; r < n; ++r) values[r] = kNaN, outcomes[r] = outcome;
        return;
    }

    std::size_t blocks = threads > 1 ? threads : 1;
    // Rounded up: 20000 rows allow (20000 + 8191) / 8192 = 3 blocks, even if 8 threads were asked
    // for. No rows give 0, which the next line raises to 1.
    if (blocks > 1) blocks = std::min(blocks, (n + kRowsPerThread - 1) / kRowsPerThread);
    if (blocks < 1) blocks = 1;
    // Trees for the other threads; with too little memory for one, fewer threads.
    try {
        for (std::size_t i = 1; i < blocks; ++i) WorkerAt(i);
    } catch (const std::bad_alloc&) {
        // The workers made so far stay usable. The constructor made the first, so at least one
        // block remains.
        blocks = workers_.size();
    }
    std::vector<std::thread> running;
    std::size_t begin = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        // Dividing what is left by the blocks left spreads the remainder: 10 rows in 3 blocks
        // become 3, 3 and 4, and the last block ends exactly at n.
        const std::size_t end = begin + (n - begin) / (blocks - b);
        Worker& w = *workers_[b];
        bool started = false;
        // The last block is kept for the calling thread.
        if (b + 1 < blocks) {
            try {
                // begin and end are captured by value because the loop moves on while the thread
                // runs.
                running.emplace_back([this, &w, columns, values, outcomes, begin, end] {
                    Block(w, columns, values, outcomes, begin, end);
                });
                started = true;
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
        // Also takes over a block whose thread could not be started, so no row is left out.
        if (!started) Block(w, columns, values, outcomes, begin, end);
        begin = end;
    }
    // The message pass below uses the first worker's records again, so every thread must have
    // finished.
    for (std::thread& t : running) t.join();

    // The messages of a defect are the tree's, whatever the values: once.
    if (defectMessages_.empty()) {
        for (std::size_t r = 0; r < n; ++r) {
            if (outcomes[r] != RowOutcome::Defect) continue;
            try {
                Worker& w = *workers_[0];
                for (std::size_t i = 0; i < w.records.size(); ++i) w.records[i]->Value = columns[i][r];
                MessageRecorder recorder;
                first_.Tree().Root->Evaluate(/*Silent=*/false, /*UseVariables=*/true);
                defectMessages_ = recorder.Take();
            } catch (const ArithmeticFault&) {
            } catch (const std::bad_alloc&) {
            }
            // Only the first defective row is tried. If that yields no messages, the list stays
            // empty and a later call tries again.
            break;
        }
    }
}

}  // namespace mathcomp
