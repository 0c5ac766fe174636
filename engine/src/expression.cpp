// The short way in (expression.h): only the public classes underneath.
#include "mathcomp/expression.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "mathcomp/messages.h"

namespace mathcomp {

namespace {

constexpr const char* kEmpty = "The expression is empty.";
constexpr const char* kNotValid = "The value is not valid.";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ExpressionError Refusal(std::string message, std::vector<std::string> messages, std::size_t position) {
    ExpressionError e;
    e.kind = ExpressionError::Kind::Refused;
    e.message = std::move(message);
    e.messages = std::move(messages);
    e.position = position;
    return e;
}

ExpressionError OutOfMemory() {
    ExpressionError e;
    e.kind = ExpressionError::Kind::OutOfMemory;
    e.message = std::bad_alloc().what();
    return e;
}

// The first ")" that closes nothing, else the first "(" never closed; 1-based.
std::size_t UnbalancedAt(std::string_view text) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            open.push_back(i);
        } else if (text[i] == ')') {
            if (open.empty()) return i + 1;
            open.pop_back();
        }
    }
    return open.empty() ? 0 : open.front() + 1;
}

bool IsSign(char c) {
    switch (c) {
        case '(': case ')': case '*': case '+': case '-': case '/': case '=': case '^': return true;
        default: return false;
    }
}

// The ends of the text's tokens (split at spaces and signs), in order.
std::vector<std::size_t> TokenEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (IsSign(text[i])) {
            ends.push_back(++i);
        } else {
            while (i < text.size() && text[i] != ' ' && !IsSign(text[i])) ++i;
            ends.push_back(i);
        }
    }
    return ends;
}

// Whether text, built by itself with the parentheses left unchecked, makes
// the builder show a message.
bool BuildFails(std::string_view text) {
    MessageRecorder quiet;
    TExpressionTree scratch;
    scratch.CheckParentheses = false;
    scratch.SetExpression(text);
    return !quiet.messages.empty();
}

// Where a text that the builder stopped on went wrong: the end of the
// shortest start of it, cut at a token's end, that fails by itself. The
// builder reads tokens once from left to right, so a start that fails makes
// every longer start fail: a binary search, about log2(tokens) builds of
// starts of the text, paid only by a text refused this way (2 million
// characters: 0.8 s against 0.1 s for its one build).
std::size_t StoppedAt(std::string_view text) {
    const std::vector<std::size_t> ends = TokenEnds(text);
    if (ends.empty()) return 0;
    std::size_t lo = 0, hi = ends.size() - 1;  // the whole text fails
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (BuildFails(text.substr(0, ends[mid])))
            hi = mid;
        else
            lo = mid + 1;
    }
    return ends[lo];
}

}  // namespace

Expression::Expression(std::string_view text, std::initializer_list<const char*> names)
    : text_(text), ownVariables_(std::make_unique<TVarList>()), variables_(ownVariables_.get()) {
    names_.assign(names.begin(), names.end());
    Compile();
}

Expression::Expression(std::string_view text, std::span<const std::string> names)
    : text_(text), ownVariables_(std::make_unique<TVarList>()), variables_(ownVariables_.get()) {
    names_.assign(names.begin(), names.end());
    Compile();
}

Expression::Expression(std::string_view text, std::initializer_list<std::pair<std::string_view, double>> variables)
    : text_(text), ownVariables_(std::make_unique<TVarList>()), variables_(ownVariables_.get()) {
    for (const auto& [name, value] : variables) {
        names_.emplace_back(name);
        variables_->SetVariable(name, value);
    }
    Compile();
}

Expression::Expression(std::string_view text, TVarList& variables) : text_(text), variables_(&variables) {
    Compile();
}

void Expression::Compile() {
    tree_.Variables = variables_;
    if (ownVariables_) {
        records_.reserve(names_.size());
        for (const std::string& name : names_) {
            TVariableRecord* record = variables_->FindVariable(name);
            records_.push_back(record ? record : variables_->SetVariable(name, 0));
        }
        stamp_ = variables_->Stamp();
    }
    if (text_.empty()) {
        compileError_ = Refusal(kEmpty, {}, 0);
        return;
    }
    try {
        MessageRecorder recorder;
        tree_.SetExpression(text_);
        if (tree_.Root == nullptr) {
            // Refused before anything was built: its parentheses.
            std::vector<std::string> messages = recorder.Take();
            std::string first = messages.empty() ? std::string(kEmpty) : messages.front();
            compileError_ = Refusal(std::move(first), std::move(messages), UnbalancedAt(text_));
        } else if (!recorder.messages.empty()) {
            std::vector<std::string> messages = recorder.Take();
            std::string first = messages.front();
            compileError_ = Refusal(std::move(first), std::move(messages), StoppedAt(text_));
        }
    } catch (const std::bad_alloc&) {
        compileError_ = OutOfMemory();
    }
}

Outcome Expression::Evaluate(std::span<const double> values) {
    if (!ownVariables_ || values.size() != names_.size())
        throw std::invalid_argument("mathcomp::Expression::Evaluate: one value per name given to the constructor");
    // A record released through Variables() is made again, by its name.
    if (variables_->Stamp() != stamp_) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            TVariableRecord* record = variables_->FindVariable(names_[i]);
            if (record == nullptr) {
                try {
                    record = variables_->SetVariable(names_[i], 0);
                } catch (const std::bad_alloc&) {
                    return {kNaN, OutOfMemory()};
                }
            }
            records_[i] = record;
        }
        stamp_ = variables_->Stamp();
    }
    for (std::size_t i = 0; i < values.size(); ++i) records_[i]->Value = values[i];
    return Evaluate();
}

Outcome Expression::Evaluate() {
    if (compileError_) return {kNaN, compileError_};
    if (tree_.Root == nullptr) return {kNaN, Refusal(kEmpty, {}, 0)};
    try {
        MessageRecorder recorder;
        double value;
        try {
            value = tree_.Root->Evaluate(/*Silent=*/false, /*UseVariables=*/true);
        } catch (const ArithmeticFault& fault) {
            ExpressionError e;
            e.kind = ExpressionError::Kind::Fault;
            e.message = fault.what();
            e.fault = fault.kind();
            return {kNaN, std::move(e)};
        }
        if (recorder.messages.empty() && tree_.Root->Valid) return {value, std::nullopt};
        ExpressionError e;
        e.kind = ExpressionError::Kind::Defect;
        e.messages = recorder.Take();
        e.message = e.messages.empty() ? std::string(kNotValid) : e.messages.front();
        return {value, std::move(e)};
    } catch (const std::bad_alloc&) {
        return {kNaN, OutOfMemory()};
    }
}

Outcome Evaluate(std::string_view text, std::initializer_list<std::pair<std::string_view, double>> variables) {
    try {
        Expression expression(text, variables);
        return expression.Evaluate();
    } catch (const std::bad_alloc&) {
        return {std::nan(""), OutOfMemory()};
    }
}

}  // namespace mathcomp
