#pragma once
// The short way in: compile a text once, evaluate it as often as needed, and
// get either a value or one error that says what went wrong.
//
//   mathcomp::Expression e("a*b + c", {"a", "b", "c"});
//   mathcomp::Outcome r = e.Evaluate({2, 0.5, 10});
//   if (r) use(r.value); else report(r.error->message);
//
// It is built on TExpressionTree, TVarList and the message handler and gives
// the same values as they do, to the bit: Evaluate is Root->Evaluate(false,
// true) with the messages of the call collected instead of shown. The thread's
// own message handler is put back after every call. An Expression, like a
// tree, is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"

namespace mathcomp {

struct ExpressionError {
    enum class Kind {
        // The text was not built: empty, unbalanced parentheses, or malformed
        // ("Error in expression: ..."). Nothing can be evaluated.
        Refused,
        // The tree was built but has defects (an operator short of operands, a
        // group with nothing in it, ...): the evaluator's messages, and the
        // value is not valid.
        Defect,
        // The evaluation ended in an arithmetic fault (ArithmeticFault).
        Fault,
        // Memory ran out (std::bad_alloc); the Expression stays usable.
        OutOfMemory,
    };
    Kind kind = Kind::Refused;
    // The first message: the engine's own text, the fault's what(), or for an
    // empty text "The expression is empty.".
    std::string message;
    // Every message of the call, in order (the first is message), for a
    // refused text or a defect; empty for a fault.
    std::vector<std::string> messages;
    // For Refused: 1-based position in the text of what the engine stopped at,
    // 0 when there is none (an empty text). Unbalanced parentheses: the first
    // ")" that closes nothing, else the first "(" never closed. A malformed
    // text: the end of the shortest start of the text (taken at a token's end)
    // that fails to build by itself, i.e. the last character of the token at
    // which the tree builder stopped (finding it costs about log2(tokens)
    // more builds of parts of the text).
    std::size_t position = 0;
    // For Fault: which one.
    std::optional<ArithmeticFault::Kind> fault;
};

// A value, or what went wrong. For a Defect, value is the root's Value as
// Evaluate left it (not valid); for a fault, out of memory or a refused text
// it is NaN.
struct Outcome {
    double value = 0;
    std::optional<ExpressionError> error;

    bool ok() const noexcept { return !error; }
    explicit operator bool() const noexcept { return ok(); }
};

class Expression {
public:
    // Compiles text with its own variable list holding names (each 0) in this
    // order; Evaluate(values) gives them their values.
    Expression(std::string_view text, std::initializer_list<const char*> names);
    Expression(std::string_view text, std::span<const std::string> names);
    // Compiles text with its own variable list holding these names and values.
    Expression(std::string_view text, std::initializer_list<std::pair<std::string_view, double>> variables);
    // Compiles text over the caller's list, which must outlive the Expression
    // (or the next call of Evaluate). Evaluating adds the variables the list
    // lacks, with the value 0, as Evaluate does.
    Expression(std::string_view text, TVarList& variables);

    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // The refusal, when the text was not built.
    const std::optional<ExpressionError>& CompileError() const noexcept { return compileError_; }
    bool Compiled() const noexcept { return !compileError_; }

    // Evaluates with the variables as they stand.
    Outcome Evaluate();
    // Gives the names of the constructor their values first, in order; throws
    // std::invalid_argument when the count differs from the names' (or when
    // the Expression was made over the caller's list).
    Outcome Evaluate(std::span<const double> values);
    Outcome Evaluate(std::initializer_list<double> values) {
        return Evaluate(std::span<const double>(values.begin(), values.size()));
    }

    // The variable names given to the constructor, in order.
    const std::vector<std::string>& Names() const noexcept { return names_; }
    // The classes underneath, for whatever the short way does not offer. A
    // change made through them shows in the next Evaluate.
    TExpressionTree& Tree() noexcept { return tree_; }
    TVarList& Variables() noexcept { return *variables_; }
    const std::string& Text() const noexcept { return text_; }

private:
    void Compile();

    std::string text_;
    std::unique_ptr<TVarList> ownVariables_;
    TVarList* variables_;
    std::vector<std::string> names_;
    std::vector<TVariableRecord*> records_;  // of names_, in the own list
    std::uint64_t stamp_ = 0;                // the list's Stamp() when records_ were taken
    TExpressionTree tree_;
    std::optional<ExpressionError> compileError_;
};

// One text, once: compile with these variables and evaluate.
Outcome Evaluate(std::string_view text, std::initializer_list<std::pair<std::string_view, double>> variables = {});

}  // namespace mathcomp
