// The FMA proofs: one fused multiply-add gives the exact error of a double
// product or quotient, and with it the side of the nearest midpoint between
// doubles; a few more give a whole power exactly enough to bound where the
// reference's logarithm and exponential can take it. What they buy: a
// quotient without the x87 round trip (about half of what a "/" step costs
// otherwise), a product of any operands beyond the integer proof's range, and
// x^2, x^3, ... of a full significand without logl and expl.
#include "fma_proofs.h"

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

// The common argument. The x87 reference rounds the exact result X to 64
// significant bits (the extended exponent range holds every product and
// quotient of doubles as a normal number), then to double. Every double and
// every midpoint between neighbouring doubles, subnormal ones and the
// midpoint 2^1024 - 2^970 above the largest included, is an extended number,
// and rounding is monotone, so the first rounding keeps X on its side of each
// midpoint or lands on one. The two ways part only when it lands on a
// midpoint that X is not on. Let d be the double result, 2^E <= |d| < 2^(E+1)
// with d normal, u = 2^(E-52) its ulp. The midpoints beside d lie u/2 from it
// (u/4 below when |d| = 2^E, where a tie rounds to d, the even one, anyway),
// and the extended grid there is u 2^-11 fine, so X within u/2 - u 2^-12 of d
// cannot reach one. The proofs ask |X - d| < u/2 - u 2^-11 = 2^E 0x1.ff8p-54,
// which leaves room for the rounding of their own test. A subnormal or zero d
// (double precision shrinks there, the extended one does not) and a d that is
// not finite (the reference faults) are refused.

// The product: e = fma(a, b, -p) is a*b - p exactly when |a*b| >= 2^-968:
// a*b has at most 106 significant bits, e the ones below p's last 53, and
// its last bit weighs at least ulp(a) ulp(b) > |a b| 2^-106 >= 2^-1074. So
// p >= 2^-967 (with p's own rounding) makes e exact.
[[gnu::target("fma")]] bool TryMultiplyWithFma(double a, double b, double& out) noexcept {
    const double p = a * b;
    const double e = std::fma(a, b, -p);
    const double power = PowerOfTwoBelow(p);
    out = p;
    // NaN or infinite p: power is infinite and e NaN or infinite, which fails.
    return (power >= 0x1p-967) & (std::fabs(e) < power * 0x1.ff8p-54);
}

// The quotient: r = fma(-q, b, a) = a - q b exactly. |r| = |b| |X - q| <=
// |b| u/2 < 2^(Eb+Eq-52), and r is a multiple of lsb(a) and of lsb(q) lsb(b),
// so of 2^(Eq+Eb-104) or of 2^-1074 where b is subnormal: at most 53 bits,
// none below 2^-1074 once |a| >= 2^-960. Then |X - q| = |r| / |b|, and the
// test is |r| < (|b| 2^Eq) 0x1.ff8p-54, computed in two roundings (relative
// 2^-52 together, well inside the margin of 2^-12 u); |a| <= 2^1020 keeps
// |b| 2^Eq (about |a|, within a factor of 4) finite and its product normal.
[[gnu::target("fma")]] bool TryDivideWithFma(double a, double b, double& out) noexcept {
    const double q = a / b;
    const double r = std::fma(-q, b, a);
    const double power = PowerOfTwoBelow(q);
    const double size = std::fabs(a);
    out = q;
    const bool inRange = (size >= 0x1p-960) & (size <= 0x1p1020) & (power >= 0x1p-1022) & (power <= 0x1p1023);
    return inRange & (std::fabs(r) < (std::fabs(b) * power) * 0x1.ff8p-54);
}

// The power: the reference is R = expl(fl(k logl(a))) in extended, then
// rounded to double. Its error bound, which the tests check against this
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
