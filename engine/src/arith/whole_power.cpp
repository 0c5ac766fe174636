// The whole power by the exact power: a ^ k as a sum of two doubles from k - 1
// fused multiply-adds, and its nearest double where the reference's error
// bound proves e^(k ln a) in extended rounds to it. What it buys: x^2, x^3,
// ... of a full significand without logl and expl, the costliest part of a
// "^": the bench's polynomial with "^" over a full-precision x takes about a
// third of the time, a short formula with whole powers about half.
#include "whole_power.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace mathcomp::detail {
namespace {

constexpr std::uint64_t kExponentBits = 0x7FF0'0000'0000'0000u;

// 2^E for x in [2^E, 2^(E+1)); 0 for a zero or subnormal x, infinity for an
// infinite or NaN one.
inline double PowerOfTwoBelow(double x) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & kExponentBits);
}

}  // namespace

bool ProcessorHasFma() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();  // also when called before the constructors that set up what it reads
        return __builtin_cpu_supports("fma") != 0;
    }();
    return has;
}

// The power: the reference is R = expl(fl(k logl(a))) in extended, then
// rounded to double. Every double and every midpoint between neighbouring
// doubles is an extended number, and rounding is monotone, so R rounds to the
// double h nearest to a^k when R lies strictly between the midpoints beside
// h. Where R can lie: its error bound, which the tests check against this
// libm: logl and expl each within 4 ulps of extended (relative 2^-61), the
// product within half an ulp (2^-64). With y = k ln a, R = X e^delta (1 + eps),
// |delta| <= |y| (2^-61 + 2^-64 + 2^-122), |eps| <= 2^-61, so
// |R / X - 1| <= 1.13 |y| 2^-61 + 2^-61 (+ products of those, far smaller).
// For a = m 2^e, 1 <= m < 2, log2 m lies in [m - 1, m - 1 + 0.0861], so
// |y| <= Y = k ln 2 (|e + m - 1| + 0.09), and the proof takes
// rho = (Y + 1) 1.25 2^-61, above the bound by a tenth and more, which also
// covers its own roundings.
// X = a^k is taken as an unevaluated sum h + l of doubles: each step
// multiplies by a with its exact error (fma) and l times a (rounded), k^2
// 2^-104 of X in all at most; a last exact renormalisation (Fast2Sum) makes h
// the nearest double to h + l. R then lies in [X - rho h', X + rho h'] for
// h' = h (1 + 2^-52), and the reference gives h when that interval lies
// strictly between the midpoints beside h: l + rho h' < u/2 and
// rho h' - l < u/2 (u/4 when h is a power of two), each with a margin of
// 2^-10 of the bound for the test's own roundings. 2^-960 <= h <= 2^1000
// keeps every error term exact or normal and the result far from overflow;
// rho h < u/2 needs Y < 101, so larger Y are refused before any work.
[[gnu::target("fma")]] bool TryWholePowerWithFma(double a, int k, double& out) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
    const int biased = static_cast<int>(bits >> 52);  // with the sign bit: a negative a is above 0x7FE
    if (biased == 0 || biased > 0x7FE || k < 2 || k > 16) return false;
    const double m = std::bit_cast<double>((bits & ~kExponentBits) | 0x3FF0'0000'0000'0000u);
    const double y = k * 0.6932 * (std::fabs((biased - 1023) + (m - 1)) + 0.09);
    if (!(y <= 100)) return false;
    double h = a * a;
    double l = std::fma(a, a, -h);
    for (int i = 2; i < k; ++i) {
        const double next = h * a;
        l = std::fma(h, a, -next) + l * a;
        h = next;
    }
    const double sum = h + l;  // |l| is far below |h|: Fast2Sum is exact
    l = l - (sum - h);
    h = sum;
    const double power = PowerOfTwoBelow(h);
    if (!(power >= 0x1p-960 && power <= 0x1p1000)) return false;
    const double rho = (y + 1) * 0x1.4p-61 * (h * (1 + 0x1p-52));
    const double half = power * 0x1p-53 * (1 - 0x1p-10);  // u/2, less the margin
    const double below = h == power ? half / 2 : half;
    out = h;
    return (l + rho < half) & (rho - l < below);
}

}  // namespace mathcomp::detail
