#pragma once
// Errors that no engine code handles: they end the running command and reach
// the front end's last-chance handler, which shows what() followed by ".".
#include <stdexcept>
#include <string>

namespace mathcomp {

// The four arithmetic faults of an evaluation (or of storing a converted
// number as a double). Each kind has one fixed message.
class ArithmeticFault : public std::runtime_error {
public:
    enum class Kind { InvalidOperation, FloatDivisionByZero, Overflow, IntegerDivisionByZero };
    explicit ArithmeticFault(Kind kind);
    Kind kind() const noexcept { return kind_; }
    static const char* MessageOf(Kind kind) noexcept;

private:
    Kind kind_;
};

// A list position outside 0 .. Count-1.
class ListIndexError : public std::out_of_range {
public:
    ListIndexError() : std::out_of_range("List index out of bounds") {}
};

}  // namespace mathcomp
