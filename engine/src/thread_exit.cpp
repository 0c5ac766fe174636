// AtThreadExit (thread_exit.h) on a thread key of its own: a key's value
// sits in the thread's own descriptor and its destructor runs when the thread
// ends, after the thread-local destructors, so a registration allocates
// nothing and cannot abort the process when memory has run out. When no key
// is left to make one (other code holds them all), the C++ runtime's own
// registration takes over: it allocates, but the engine keeps working.
#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "thread_exit.h"

extern "C" void* __dso_handle;

namespace mathcomp::detail {
namespace {

struct Exit {
    void (*release)(void*);
    void* argument;
};
// Releases waiting on one thread at once: the node pool and the listing's
// scratch take one each.
constexpr std::size_t kMostExits = 8;
struct Exits {
    Exit entries[kMostExits];
    std::size_t count;
};
constinit thread_local Exits t_exits{};

// The thread's releases, the latest first; one registered meanwhile runs in
// the same loop.
void RunExits(void* value) noexcept {
    auto& exits = *static_cast<Exits*>(value);
    while (exits.count != 0) {
        const Exit exit = exits.entries[--exits.count];
        exit.release(exit.argument);
    }
}

// The process's key, made on first use. It is deleted when the engine's code
// is unloaded (a plug-in closed) or the process exits, so that no thread's
// end calls into code that is gone; a registration after that is refused
// (ThreadExitsEnded tells why), so that nothing is kept for a release that
// would never run.
struct Key {
    pthread_key_t key{};
    bool made = false;
    std::atomic<bool> ended{false};
    Key() noexcept { made = pthread_key_create(&key, &RunExits) == 0; }
    ~Key() {
        ended.store(true, std::memory_order_relaxed);
        if (made) pthread_key_delete(key);
    }
};

Key& TheKey() noexcept {
    static Key key;
    return key;
}

}  // namespace

bool AtThreadExit(void (*release)(void*), void* argument) noexcept {
    Key& key = TheKey();
    if (key.ended.load(std::memory_order_relaxed)) return false;
    if (!key.made) return __cxxabiv1::__cxa_thread_atexit(release, argument, &__dso_handle) == 0;
    Exits& exits = t_exits;
    if (exits.count == kMostExits) return false;
    if (exits.count == 0 && pthread_setspecific(key.key, &exits) != 0) return false;
    exits.entries[exits.count++] = Exit{release, argument};
    return true;
}

bool ThreadExitsEnded() noexcept { return TheKey().ended.load(std::memory_order_relaxed); }

}  // namespace mathcomp::detail
