#pragma once
// Internal: per-thread state that stays sound wherever the engine is called
// from, thread-local destructors and the process's exit included.
//
// A thread_local object with a destructor dies when the thread's
// thread-local destructors reach it, and a tree released or evaluated in a
// destructor that runs later (another thread_local, a static object, an
// atexit handler) would then use it after its release. So the state is a
// plain pointer (no destructor of its own) and its release is registered
// with the thread's exit each time it is taken (AtThreadExit).
#include <new>
#include <type_traits>
#include <utility>

namespace mathcomp::detail {

// Runs release(argument) when the calling thread ends, after its
// thread-local destructors (a registration made while the releases run runs
// too); the process's main thread keeps what it holds until the process
// ends. False when the registration could not be made.
// It allocates nothing: the C++ runtime's own registration allocates, and
// aborts the process when memory has run out (thread_exit.cpp; that one is
// used only when no thread key is left).
bool AtThreadExit(void (*release)(void*), void* argument) noexcept;
// True once the engine's statics are destroyed (process exit, plug-in
// closed): AtThreadExit then refuses every registration.
bool ThreadExitsEnded() noexcept;

// Scratch kept between calls on one thread: Take() hands it out (a fresh one
// when none is kept), Keep() puts it back. It lives in the thread-local
// storage itself (no allocation of its own) and is destroyed by the thread's
// exit; once that ran, nothing is kept again: a call made that late gets a
// fresh one each time, so nothing is left behind when the thread is gone.
// Meant as a constinit thread_local.
template <class T>
class ThreadScratch {
public:
    T Take() noexcept(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_move_constructible_v<T>) {
        if (!held_) return T();
        return std::move(*Held());
    }
    // Puts scratch back for the next call (dropped when that cannot be done).
    void Keep(T&& scratch) noexcept {
        if (!held_) {
            if (ended_ || !AtThreadExit(&Release, this)) return;
            ::new (static_cast<void*>(storage_)) T();
            held_ = true;
        }
        *Held() = std::move(scratch);
    }

private:
    T* Held() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
    static void Release(void* self) noexcept {
        auto* scratch = static_cast<ThreadScratch*>(self);
        if (scratch->held_) scratch->Held()->~T();
        scratch->held_ = false;
        scratch->ended_ = true;
    }
    alignas(T) unsigned char storage_[sizeof(T)] = {};
    bool held_ = false;
    bool ended_ = false;
};

}  // namespace mathcomp::detail
