#pragma once
// A test-only replacement of the global operator new and delete that counts
// allocations and can make one of them fail, as memory running out would.
// Linked only into test programs.
#include <cstddef>

namespace failing_allocation {

// From now on, the n-th allocation (counting from 1) throws std::bad_alloc
// (or returns null for the nothrow forms); 0 fails none. Resets the count.
void FailNth(std::size_t n) noexcept;
// Fails no more allocations; Happened keeps its answer.
void Disarm() noexcept;
// Whether the armed failure has happened since FailNth.
bool Happened() noexcept;

// Allocations inside a Pause are neither counted nor failed (the test's own
// bookkeeping between the commands under test).
class Pause {
public:
    Pause() noexcept;
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// Arms FailNth(n) for a scope and disarms it at the end.
class Scope {
public:
    explicit Scope(std::size_t n) noexcept { FailNth(n); }
    ~Scope() { Disarm(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace failing_allocation
