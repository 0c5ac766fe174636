// The whole power and the power in quarters by the exact power: a ^ b as a
// sum of two doubles from fused multiply-adds and square roots, and its
// nearest double where the reference's error bound proves e^(b ln a) in
// extended rounds to it. What it buys: x^2, x^3, x^0.5, x^2.5, x^-1 ... of a
// full significand without logl and expl, the costliest part of a "^": the
// bench's polynomial with "^" over a full-precision x takes about a third of
// the time, a short formula with whole powers about half, one with a power in
// quarters about two fifths.
#include "whole_power.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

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

// The reference is R = expl(fl(b logl(a))) in extended, then rounded to
// double. Every double and every midpoint between neighbouring doubles is an
// extended number, and rounding is monotone, so R rounds to the double h
// nearest to X = a^b when R lies strictly between the midpoints beside h.
// Where R can lie: its error bound, which the tests check against this libm:
// logl and expl each within 4 ulps of extended (relative 2^-61), the product
// within half an ulp (2^-64). With y = b ln a, R = X e^delta (1 + eps),
// |delta| <= |y| (2^-61 + 2^-64 + 2^-122), |eps| <= 2^-61, so
// |R / X - 1| <= 1.13 |y| 2^-61 + 2^-61 (+ products of those, far smaller);
// nothing in it asks for a whole b. For a = m 2^e, 1 <= m < 2, log2 m lies in
// [m - 1, m - 1 + 0.0861], so |y| <= Y = |b| ln 2 (|e + m - 1| + 0.09), and
// the proof takes rho = (Y + 1) 1.25 2^-61, above the bound by 2^-63 of X and
// more, which covers the double-double's own error (below 2^-95 of X, see
// each step) and the roundings of Y.
// X is taken as an unevaluated sum h + l of doubles (h the leading part, |l|
// at most a few units of 2^-53 h until NearestIfProved renormalises it).
namespace {

struct DoubleDouble {
    double h, l;
};

// a^n for n >= 1: each step multiplies by a with its exact error (fma) and l
// times a (rounded): n^2 2^-104 of a^n in all at most, |l| below n 2^-53 h.
[[gnu::target("fma")]] inline DoubleDouble WholePowerOf(double a, int n) noexcept {
    if (n == 1) return {a, 0};
    double h = a * a;
    double l = std::fma(a, a, -h);
    for (int i = 2; i < n; ++i) {
        const double next = h * a;
        l = std::fma(h, a, -next) + l * a;
        h = next;
    }
    return {h, l};
}

// x y: the leading product with its exact error, the cross terms rounded and
// x.l y.l left out: (cx cy + 3 (cx + cy) + 1) 2^-106 of the product at most
// for |x.l| <= cx 2^-53 x.h, |y.l| <= cy 2^-53 y.h (cx <= 16, cy <= 1.6
// here: below 80 2^-106), on top of the operands' own relative errors; the
// product's |l| stays below 1.01 2^-53 h.
[[gnu::target("fma")]] inline DoubleDouble Times(DoubleDouble x, DoubleDouble y) noexcept {
    const double h = x.h * y.h;
    return {h, std::fma(x.h, y.h, -h) + (x.h * y.l + x.l * y.h)};
}

// The square root of x.h + x.l: s = sqrt(x.h) is correctly rounded, so
// x.h - s^2 is a double, taken exactly by the fma; with the low part added
// (one rounding) it is d, and sqrt(s^2 + d) = s + d / (2 s) - s rho^2 / 8 ...
// for rho = d / s^2, |rho| <= (2 + cx) 2^-53 (a little more) for
// |x.l| <= cx 2^-53 x.h. With the roundings of d and of the quotient the
// error is ((2 + cx)^2 / 8 + 2 + cx) 2^-106 s at most, less the 1 + cx / 2
// of d's rounding for x.l = 0: 1.5 2^-106 s for a double, 4.2 2^-106 s for
// cx <= 1.01, plus half the relative error of x itself. |l| stays below
// 1.6 2^-53 h.
[[gnu::target("fma")]] inline DoubleDouble SquareRoot(DoubleDouble x) noexcept {
    // The instruction itself: std::sqrt would also call libm for errno where x.h < 0, which never happens here.
    const double s = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x.h)));
    return {s, (std::fma(-s, s, x.h) + x.l) / (s + s)};
}

// 1 / (x.h + x.l): q = 1 / x.h is correctly rounded, so r = 1 - q x.h is a
// double, taken exactly by the fma; 1 / (x.h + x.l) = q (1 + r - q x.l) up
// to q (r - x.l / x.h)^2: with |r| <= 2^-53 (a little more), |x.l| <=
// c 2^-53 x.h and the two roundings of the low part, at most
// ((1 + c)^2 + 2 (1 + c)) 2^-106 of X (323 of those after a^16, c < 16;
// about 8 after a product), plus the relative error of x itself.
[[gnu::target("fma")]] inline DoubleDouble Reciprocal(DoubleDouble x) noexcept {
    const double q = 1 / x.h;
    return {q, std::fma(-q, x.l, std::fma(-q, x.h, 1)) * q};
}

// The nearest double to x where the bound above proves that the reference
// rounds to it; y is Y, the bound of |b ln a|. A last exact renormalisation
// (Fast2Sum) makes h the nearest double to h + l. R then lies in
// [X - rho h', X + rho h'] for h' = h (1 + 2^-52), and the reference gives h
// when that interval lies strictly between the midpoints beside h:
// l + rho h' < u/2 and rho h' - l < u/2 (u/4 when h is a power of two), each
// with a margin of 2^-10 of the bound for the test's own roundings.
// 2^-960 <= h <= 2^1000 keeps every error term exact or normal and the result
// far from overflow; rho h < u/2 needs Y < 101, so the callers refuse larger
// Y before any work, which also keeps every intermediate power within 2^+-146.
[[gnu::target("fma")]] inline bool NearestIfProved(DoubleDouble x, double y, double& out) noexcept {
    const double sum = x.h + x.l;  // |l| is far below |h|: Fast2Sum is exact
    const double l = x.l - (sum - x.h);
    const double h = sum;
    const double power = PowerOfTwoBelow(h);
    if (!(power >= 0x1p-960 && power <= 0x1p1000)) return false;
    const double rho = (y + 1) * 0x1.4p-61 * (h * (1 + 0x1p-52));
    const double half = power * 0x1p-53 * (1 - 0x1p-10);  // u/2, less the margin
    const double below = h == power ? half / 2 : half;
    out = h;
    return (l + rho < half) & (rho - l < below);
}

// Y for a ^ b over |b| = magnitude (ln 2 rounded up); NaN for a base the
// proofs refuse (zero, subnormal, negative, infinite, NaN), which fails every
// Y <= 100.
inline double BoundOfLog(double a, double magnitude) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
    const int biased = static_cast<int>(bits >> 52);  // with the sign bit: a negative a is above 0x7FE
    if (biased == 0 || biased > 0x7FE) return NAN;
    const double m = std::bit_cast<double>((bits & ~kExponentBits) | 0x3FF0'0000'0000'0000u);
    return magnitude * 0.6932 * (std::fabs((biased - 1023) + (m - 1)) + 0.09);
}

}  // namespace

[[gnu::target("fma")]] bool TryWholePowerWithFma(double a, int k, double& out) noexcept {
    if (k < 2 || k > 16) return false;
    const double y = BoundOfLog(a, k);
    if (!(y <= 100)) return false;
    return NearestIfProved(WholePowerOf(a, k), y, out);
}

// a ^ (j / 4) = a^n a^(f/4) for |j| = 4 n + f (a^(f/4): the square root, the
// fourth root as the square root of that, or their product), then the
// reciprocal for j < 0. The double-double's own error in all, in units of
// 2^-106 of X: a^n 4 n^2 (1024 for n = 16), the square root 1.5, the fourth
// root 5 (half the square root's included), their product 11, the product
// with a^n 80, the reciprocal 323 after a^16 alone and 8 after a product:
// below 1400 in every case, under 2^-95 of X, far inside the 2^-63 of X that
// rho leaves beyond the reference's bound.
[[gnu::target("fma")]] bool TryQuarterPowerWithFma(double a, int j, double& out) noexcept {
    const int quarters = j < 0 ? -j : j;
    if (quarters < 1 || quarters > 64) return false;
    const double y = BoundOfLog(a, quarters * 0.25);
    if (!(y <= 100)) return false;
    const int n = quarters / 4, f = quarters % 4;
    DoubleDouble x = n > 0 ? WholePowerOf(a, n) : DoubleDouble{1, 0};
    if (f != 0) {
        const DoubleDouble root = SquareRoot({a, 0});
        DoubleDouble part = root;  // a^(f/4)
        if (f != 2) {
            const DoubleDouble fourth = SquareRoot(root);
            part = f == 1 ? fourth : Times(root, fourth);
        }
        x = n > 0 ? Times(x, part) : part;
    }
    if (j < 0) x = Reciprocal(x);
    return NearestIfProved(x, y, out);
}

}  // namespace mathcomp::detail
