#pragma once
// Standard output for both modes. A write that fails ends the run with a
// status that says so; a reader that went away (a closed pipe) ends it quietly.
#include <cstdio>
#include <string_view>

namespace cli {

constexpr int kExitWriteError = 3;
constexpr int kExitClosedPipe = 141;  // as a shell reports a death by SIGPIPE

// Writes text and a newline to standard output and flushes it; false when
// standard output failed (now or before).
bool WriteLine(std::string_view text) noexcept;
// Flushes out (standard output unless a test gives another); false when an
// output failed (now or before).
bool FlushOutput(std::FILE* out = stdout) noexcept;
// After a failure: shows the cause on standard error (except for a closed
// pipe) and returns the exit status for it.
int OutputFailureStatus() noexcept;

}  // namespace cli
