#include "operators.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>

#include "arith/exact_power.h"
#include "arith/extended_float.h"
#include "arith/whole_power.h"
#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"

namespace mathcomp::detail {
namespace {

[[noreturn]] void Fault(ArithmeticFault::Kind kind) { throw ArithmeticFault(kind); }

// a / b in extended precision, with the faults of a zero divisor.
Extended Quotient(double a, double b) {
    if (b == 0) Fault(a == 0 ? ArithmeticFault::Kind::InvalidOperation : ArithmeticFault::Kind::FloatDivisionByZero);
    return static_cast<Extended>(a) / b;
}

// ---- The logarithm of the last base ----------------------------------------
// a ^ b is e^(b ln a) in extended. A formula's powers mostly share their base
// (x^2, x^3, ...) and its value does not change within an evaluation, so ln a
// is kept for the last base on each thread and taken again while the base and
// the x87 control word it was computed under (precision, rounding, masks) are
// the same: logl is a function of those alone, and the costliest part of a
// power. PowerReference is the plain way; engine_internals_test and the
// expression fuzz target compare.
Extended LogOfBase(double a) noexcept {
#if defined(MATHCOMP_REFERENCE_POWER)  // the reference preset
    return std::log(static_cast<Extended>(a));
#else
    struct Memo {
        std::uint64_t base = 0;
        std::uint16_t controlWord = 0;  // 0: nothing kept (the default word is 0x037F)
        Extended log = 0;
    };
    thread_local Memo memo;
    std::uint16_t controlWord;
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
    const std::uint64_t base = std::bit_cast<std::uint64_t>(a);
    if (memo.controlWord == controlWord && memo.base == base) return memo.log;
    const Extended log = std::log(static_cast<Extended>(a));
    memo.base = base;
    memo.controlWord = controlWord;
    memo.log = log;
    return log;
#endif
}
// ---- end of the logarithm of the last base ----------------------------------

}  // namespace

namespace {
// e^(b ln a): ln of 0 divides by zero, ln of a negative number is invalid.
void CheckBase(double a) {
    if (a == 0) Fault(ArithmeticFault::Kind::FloatDivisionByZero);
    if (a < 0) Fault(ArithmeticFault::Kind::InvalidOperation);
}
}  // namespace

// A whole power of a short significand is taken by multiplying where that
// provably gives the reference's double (exact_power.h): a few
// multiplications instead of a logarithm and an exponential. A small whole
// power of a full significand, or one in quarters (x^0.5, x^2.5, x^-1),
// likewise where the exact power proves the reference's double
// (whole_power.h); other powers take the logarithm.
double Power(double a, double b) {
    double exact;
    if (TryExactPower(a, b, exact) || TryWholePower(a, b, exact) || TryQuarterPower(a, b, exact)) return exact;
    CheckBase(a);
    return RoundToDouble(std::exp(b * LogOfBase(a)));
}

double PowerReference(double a, double b) {
    CheckBase(a);
    return RoundToDouble(std::exp(b * std::log(static_cast<Extended>(a))));
}

std::int32_t RoundToInt32(Extended x) {
    // floor and the fraction are exact in the extended format, so this does not
    // depend on the rounding mode.
    Extended r = std::floor(x);
    const Extended fraction = x - r;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
    if (!(r >= static_cast<Extended>(INT32_MIN) && r <= static_cast<Extended>(INT32_MAX)))
        Fault(ArithmeticFault::Kind::InvalidOperation);
    return static_cast<std::int32_t>(r);
}

double ApplyOther(Op op, double a, double b) {
    switch (op) {
        case Op::Divide: return RoundToDouble(Quotient(a, b));
        case Op::IntDiv: return RoundToInt32(Quotient(a, b));
        case Op::Mod: {
            const std::int32_t i = RoundToInt32(a);
            const std::int32_t j = RoundToInt32(b);
            if (j == 0) Fault(ArithmeticFault::Kind::IntegerDivisionByZero);
            if (j == -1) return 0;  // also INT32_MIN mod -1, whose quotient does not fit
            return i % j;
        }
        case Op::And:
        case Op::Or:
        case Op::Xor: {
            const std::int32_t i = RoundToInt32(a);
            const std::int32_t j = RoundToInt32(b);
            return op == Op::And ? (i & j) : op == Op::Or ? (i | j) : (i ^ j);
        }
        case Op::Power: return Power(a, b);
        case Op::Equal:  // inline in Apply
        case Op::Add:    // steps of their own
        case Op::Subtract:
        case Op::Multiply:
        case Op::None: break;  // no row computes it
    }
    Fault(ArithmeticFault::Kind::InvalidOperation);
}

}  // namespace mathcomp::detail

namespace mathcomp {

bool IsLowPrecedenceOperator(std::string_view token) noexcept { return detail::RoleOf(token) == detail::Role::Low; }
bool IsMultiplicativeOperator(std::string_view token) noexcept {
    return detail::RoleOf(token) == detail::Role::Multiplicative;
}

}  // namespace mathcomp
