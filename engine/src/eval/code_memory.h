#pragma once
// Internal: executable memory for the native tier's code. Many functions
// share one chunk: each chunk is mapped twice, writable and executable, never
// both in one mapping, and is filled from its start without reuse, so that no
// byte that has run is ever written again. A chunk goes back to the system
// when its last function is released and a newer chunk takes the new code.
// Where the system offers no such shared memory, each function gets pages of
// its own, written and then made executable.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mathcomp::detail {

struct CodeChunk;

// Where one function's code lives.
struct CodePlace {
    const void* entry = nullptr;  // null: nothing installed
    CodeChunk* chunk = nullptr;   // none for pages of its own
    std::size_t size = 0;         // of those pages
};

// An executable copy of code; entry is null where no memory is to be had.
CodePlace InstallCode(const std::vector<std::uint8_t>& code) noexcept;
// Gives the place back (its chunk when that held its last function).
void ReleaseCode(CodePlace& place) noexcept;

}  // namespace mathcomp::detail
