#pragma once
// Internal: per-thread state that stays sound wherever the engine is called
// from, thread-local destructors and the process's exit included.
//
// A thread_local object with a destructor dies when the thread's
// thread-local destructors reach it, and a tree released or evaluated in a
// destructor that runs later (another thread_local, a static object, an
// atexit handler) would then use it after its release. So the state is a
// plain pointer (no destructor of its own) and its release is registered
// with the thread's exit each time it is taken: a registration made while
// the thread's destructors run runs too, in the same pass.
#include <cxxabi.h>

#include <new>
#include <type_traits>
#include <utility>

extern "C" void* __dso_handle;

namespace mathcomp::detail {

// Runs release(argument) when the calling thread ends (for the process's
// main thread: at exit). False when the registration could not be made.
inline bool AtThreadExit(void (*release)(void*), void* argument) noexcept {
    return __cxxabiv1::__cxa_thread_atexit(release, argument, &__dso_handle) == 0;
}

// Scratch kept between calls on one thread: Take() hands it out (a fresh one
// when none is kept), Keep() puts it back. Once the thread's exit has released
// it, nothing is kept again: a call made that late gets a fresh one each time,
// so nothing is left behind when the thread is gone. Meant as a constinit
// thread_local.
template <class T>
class ThreadScratch {
public:
    T Take() noexcept(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_move_constructible_v<T>) {
        if (!kept_) return T();
        T taken = std::move(*kept_);
        return taken;
    }
    // Puts scratch back for the next call (dropped when that cannot be done).
    void Keep(T&& scratch) noexcept {
        if (!kept_) {
            if (ended_) return;
            T* kept = new (std::nothrow) T();
            if (!kept) return;
            if (!AtThreadExit(&Release, this)) {
                delete kept;
                return;
            }
            kept_ = kept;
        }
        *kept_ = std::move(scratch);
    }

private:
    static void Release(void* self) noexcept {
        auto* scratch = static_cast<ThreadScratch*>(self);
        delete std::exchange(scratch->kept_, nullptr);
        scratch->ended_ = true;
    }
    T* kept_ = nullptr;
    bool ended_ = false;
};

}  // namespace mathcomp::detail
