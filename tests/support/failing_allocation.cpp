/*
 * Each operator new below goes through Allocate or AllocateAligned, which first ask Fails and then
 * take memory from the C heap; each operator delete gives it back with free. The armed position,
 * the count and the result are atomics shared by all threads, while the pause depth is kept per
 * thread. The count moves only while a failure is armed and the calling thread is not paused.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_allocation {
namespace {

std::atomic<std::size_t> g_failAt{0};
std::atomic<std::size_t> g_count{0};
std::atomic<bool> g_happened{false};
// A depth, not a flag, so an inner Pause that ends leaves the outer one in force. Other threads go
// on counting.
thread_local int t_paused = 0;

// Whether this allocation is the one to fail.
bool Fails() noexcept {
    const std::size_t at = g_failAt.load(std::memory_order_relaxed);
    if (at == 0 || t_paused) return false;
    // fetch_add returns the old count, hence the + 1: with at = 3, the third call reads 2 and
    // fails. Later calls get higher numbers and succeed.
    if (g_count.fetch_add(1, std::memory_order_relaxed) + 1 != at) return false;
    g_happened.store(true, std::memory_order_relaxed);
    return true;
}

void* Allocate(std::size_t size) noexcept {
    if (Fails()) return nullptr;
    // malloc(0) may return null, which operator new would report as a failure.
    return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) noexcept {
    if (Fails()) return nullptr;
    const auto a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at 32
    // become 71 / 32 * 32 = 64.
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void FailNth(std::size_t n) noexcept {
    // Disarms before the resets and arms last, so the old position is not compared with the new
    // count.
    g_failAt.store(0, std::memory_order_relaxed);
    g_count.store(0, std::memory_order_relaxed);
    g_happened.store(false, std::memory_order_relaxed);
    g_failAt.store(n, std::memory_order_relaxed);
}

void Disarm() noexcept { g_failAt.store(0, std::memory_order_relaxed); }

Pause::Pause() noexcept { ++t_paused; }
Pause::~Pause() { --t_paused; }

bool Happened() noexcept { return g_happened.load(std::memory_order_relaxed); }

}  // namespace failing_allocation

using failing_allocation::Allocate;
using failing_allocation::AllocateAligned;

void* operator new(std::size_t size) {
    // Null becomes an exception here, without calling any new-handler; the nothrow forms pass it
    // on.
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}

// free accepts memory from both malloc and aligned_alloc, so every form can ignore its size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
