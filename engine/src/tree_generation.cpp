#include "tree_generation.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace mathcomp::detail {
namespace {

constexpr std::uint32_t kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kMaxChunks = 1u << 12;  // 16 million trees alive at once

std::atomic<GenerationSlot*> g_chunks[kMaxChunks];
std::mutex g_mutex;
std::vector<std::uint32_t> g_free;
std::uint32_t g_next = 0;

}  // namespace

std::uint32_t TakeGenerationSlot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_free.empty()) {
        const std::uint32_t index = g_free.back();
        g_free.pop_back();
        return index;
    }
    if (g_next % kChunkSize == 0) {
        const std::uint32_t chunk = g_next / kChunkSize;
        if (chunk >= kMaxChunks) throw std::bad_alloc();
        g_chunks[chunk].store(new GenerationSlot[kChunkSize], std::memory_order_release);
    }
    return g_next++;
}

void GiveGenerationSlot(std::uint32_t index) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        g_free.push_back(index);
    } catch (...) {
        // Out of memory: the slot stays unused, which costs only its eight bytes.
    }
}

GenerationSlot& GenerationSlotAt(std::uint32_t index) noexcept {
    return g_chunks[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSize - 1)];
}

}  // namespace mathcomp::detail
