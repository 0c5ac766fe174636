#pragma once
// Internal: the extended format and the floating-point environment the engine
// computes in.
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384,
              "mathcomp needs long double to be the 80-bit x87 extended format "
              "(64-bit significand); build it with g++ or clang on x86-64");

namespace mathcomp::detail {

[[noreturn]] void RaiseStoreFault(bool invalid);

// StoreAsDouble without the environment guard, for callers that hold one.
inline double RoundToDouble(long double value) {
    const double stored = static_cast<double>(value);
    if (__builtin_expect(!std::isfinite(stored), 0)) RaiseStoreFault(std::isnan(stored));
    return stored;
}

// a + b rounded to the extended format and then to double, as the x87 path
// computes it, found in double arithmetic where that is provably the same.
// The extended rounding keeps the sum on its side of every midpoint between
// two doubles (midpoints are extended numbers), so the two results differ only
// when it lands on a midpoint that the exact sum is not on. 2Sum gives the
// exact error e of the double sum s; a midpoint is half an ulp of s from s,
// and the extended grid near it is 2^-11 of that. So |e| below that band
// proves s right; otherwise, or near either end of the double range, this
// returns false and the caller takes the x87 path.
inline bool TryAddInDouble(double a, double b, double& out) noexcept {
    const double s = a + b;
    const double bv = s - a;
    const double e = (a - (s - bv)) + (b - bv);  // a + b - s exactly
    const std::uint64_t exponent = std::bit_cast<std::uint64_t>(s) & 0x7FF0'0000'0000'0000u;
    if (e == 0) {
        out = s;
        return exponent != 0x7FF0'0000'0000'0000u;  // not inf or NaN
    }
    if (exponent < (3ull << 52) || exponent >= (0x7FEull << 52)) return false;
    // 2^E <= |s| < 2^(E+1): half an ulp is 2^(E-53). (At s = 2^E the midpoint
    // below is nearer, but a tie there rounds to s itself, the even one.)
    const double power = std::bit_cast<double>(exponent);
    if (std::fabs(e) >= power * 0x1.ff8p-54) return false;
    out = s;
    return true;
}

// Makes the engine's arithmetic independent of whatever floating-point
// environment the host process set up: for its lifetime, rounding is to
// nearest, x87 precision is the full 64-bit significand and no exception
// traps. The common case (the environment is already the default) costs two
// register reads.
class FloatEnvironmentGuard {
public:
    FloatEnvironmentGuard() noexcept {
        if (!IsDefault()) {
            changed_ = true;
            std::fegetenv(&saved_);
            std::fesetenv(FE_DFL_ENV);
        }
    }
    ~FloatEnvironmentGuard() {
        if (changed_) std::fesetenv(&saved_);
    }
    FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
    FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

private:
    static bool IsDefault() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        std::uint16_t cw;
        std::uint32_t mxcsr;
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        // x87: all exceptions masked, extended precision, round to nearest.
        // SSE: all masked, round to nearest, no flush-to-zero, no denormals-are-zero.
        return (cw & 0x0F3F) == 0x033F && (mxcsr & 0xFFC0) == 0x1F80;
#else
        return false;
#endif
    }

    bool changed_ = false;
    std::fenv_t saved_{};
};

}  // namespace mathcomp::detail
