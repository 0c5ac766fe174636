#pragma once
// Internal: the native tier of the short entry. A kept quiet order that has
// run quietly often enough is compiled once to machine code that takes its
// steps straight through: no dispatch, no operand stack, the operands in
// registers, the proofs of the double results beside the chain that waits for
// them. Its reference is the interpreter (interpreter.h): the code writes the
// same nodes with the same values in the same order; wherever it cannot prove
// a result without the extended format, a reference it calls faults, or a
// constant is no longer converted, it stops before writing that node, and the
// interpreter runs the whole order again from the start, which ends exactly
// as it would have (tests/engine/native_test.cpp and the expression fuzz
// target compare the two).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "eval/code_memory.h"

namespace mathcomp::detail {

struct EvaluationOrder;

// True when every step ran; false where the interpreter must run the order
// again from its start.
using NativeRun = bool (*)();

// The machine code of one order, released with it.
class NativeCode {
public:
    NativeCode() = default;
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;
    ~NativeCode() { Release(); }
    void Release() noexcept;
    NativeRun run = nullptr;
    CodePlace place;
    // The code reads the records the order was bound to under this stamp
    // (EvaluationOrder::boundStamp) at their addresses: it runs only while
    // the order's bindings are those.
    std::uint64_t stamp = 0;
    // What the short entry checks before it runs the code: MXCSR (code that
    // calls a reference, without the EVEX forms, or with a constant off the
    // grid, see native.cpp) and the x87 control word (code that calls a
    // reference).
    bool sse = true;
    bool x87 = false;
    std::uint32_t stops = 0;  // runs in a row that stopped for the interpreter
};

// Stops in a row after which an order's code is dropped.
inline constexpr std::uint32_t kMostStops = 16;

// Quiet runs of a kept order before the short entry compiles it (0: never):
// about as long as the compile takes (a few microseconds for a short formula,
// a few hundred interpreted evaluations), so that a tree evaluated fewer
// times than that never pays for it. The tests and the fuzz target lower it
// to reach the code at once.
inline std::atomic<std::uint32_t> g_nativeAfter{256};

// Whether orders compiled from now on take the EVEX forms where the
// processor has them (the tests turn it off to reach the VEX forms too).
inline std::atomic<bool> g_nativeEvex{true};

// Compiles order, which has just run quietly to its end (so its folded
// constants' nodes hold their values): false where it is not compiled (a
// processor without AVX and FMA, a step the code does not take, too many
// steps, no memory), and the order stays with the interpreter.
bool CompileNative(EvaluationOrder& order) noexcept;

// This build and this processor compile orders at all (for the tests).
bool NativeTierAvailable() noexcept;
// Orders compiled now take the EVEX forms (for the tests).
bool NativeTakesEvex() noexcept;

}  // namespace mathcomp::detail
