#include "tree_generation.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace mathcomp::detail {

std::atomic<GenerationSlot*> g_generationChunks[kGenerationChunks];

namespace {

std::mutex g_mutex;
// Never destroyed: a tree may be released after the static objects'
// destructors ran (one in static storage, or in an exit handler).
struct FreeSlots {
    union {
        std::vector<std::uint32_t> list;
    };
    constexpr FreeSlots() : list() {}
    ~FreeSlots() {}
};
constinit FreeSlots g_free;
std::uint32_t g_next = 0;

}  // namespace

std::uint32_t TakeGenerationSlot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_free.list.empty()) {
        const std::uint32_t index = g_free.list.back();
        g_free.list.pop_back();
        return index;
    }
    if (g_next % kGenerationChunkSize == 0) {
        const std::uint32_t chunk = g_next / kGenerationChunkSize;
        if (chunk >= kGenerationChunks) throw std::bad_alloc();
        g_generationChunks[chunk].store(new GenerationSlot[kGenerationChunkSize], std::memory_order_release);
    }
    return g_next++;
}

void GiveGenerationSlot(std::uint32_t index) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        g_free.list.push_back(index);
    } catch (...) {
        // Out of memory: the slot stays unused, which costs only its eight bytes.
    }
}

}  // namespace mathcomp::detail
