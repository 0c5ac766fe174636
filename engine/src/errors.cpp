/*
 * Maps each kind of arithmetic fault to a fixed message, which the constructor passes to
 * std::runtime_error while keeping the kind.
 */
#include "mathcomp/errors.h"

namespace mathcomp {

const char* ArithmeticFault::MessageOf(Kind kind) noexcept {
    switch (kind) {
        case Kind::InvalidOperation: return "Invalid floating point operation";
        case Kind::FloatDivisionByZero: return "Floating point division by zero";
        case Kind::Overflow: return "Floating point overflow";
        case Kind::IntegerDivisionByZero: return "Division by zero";
    }
    // A kind that no case names still gets a text: std::runtime_error must not be built from a
    // null pointer.
    return "Invalid floating point operation";
}

ArithmeticFault::ArithmeticFault(Kind kind) : std::runtime_error(MessageOf(kind)), kind_(kind) {}

}  // namespace mathcomp
