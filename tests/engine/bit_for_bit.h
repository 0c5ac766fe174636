#pragma once
// A fast path against its plain reference: the same double to the bit, or the
// same arithmetic fault.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ios>
#include <optional>

#include "mathcomp/errors.h"

template <class F>
std::optional<double> OutcomeOf(F f, double a, double b) {
    try {
        return f(a, b);
    } catch (const mathcomp::ArithmeticFault&) {
        return std::nullopt;
    }
}

template <class Fast, class Plain>
void ExpectBitForBit(Fast fast, Plain plain, double a, double b, const char* sign) {
    const std::optional<double> x = OutcomeOf(fast, a, b), y = OutcomeOf(plain, a, b);
    ASSERT_EQ(x.has_value(), y.has_value()) << std::hexfloat << a << sign << b;
    if (x) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*x), std::bit_cast<std::uint64_t>(*y))
            << std::hexfloat << a << sign << b << ": " << *x << " against " << *y;
    }
}
