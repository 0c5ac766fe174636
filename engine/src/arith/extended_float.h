#pragma once
// Internal: the extended format and the floating-point environment the engine
// computes in.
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

    // The environment the guard sets up is already in place.
    static bool IsDefault() noexcept { return X87IsDefault() && SseIsDefault(); }
    // Its SSE half: all masked, round to nearest, no flush-to-zero, no
    // denormals-are-zero.
    static bool SseIsDefault() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        std::uint32_t mxcsr;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        return (mxcsr & 0xFFC0) == 0x1F80;
#else
        return false;
#endif
    }
    // Its x87 half: all exceptions masked, extended precision, round to nearest.
    static bool X87IsDefault() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        std::uint16_t cw;
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        return (cw & 0x0F3F) == 0x033F;
#else
        return false;
#endif
    }

private:
    bool changed_ = false;
    std::fenv_t saved_{};
};

}  // namespace mathcomp::detail
