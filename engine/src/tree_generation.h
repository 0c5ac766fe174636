#pragma once
// Internal: where a tree's generation lives. A kept evaluation order runs only
// while its tree's generation still shows the value the order was listed at,
// and every node made or destroyed in the tree moves it on (the nodes one
// SetExpression makes all at once, when the build ends). The generations
// live in a table whose memory is never given back, so a node that outlives
// its tree (taken out of it and deleted later) still moves a valid counter on
// without reading the tree: at worst the slot is free or another tree's, which
// then lists its order afresh once.
#include <atomic>
#include <cstdint>

namespace mathcomp::detail {

struct GenerationSlot {
    std::atomic<std::uint64_t> value{0};
};

constexpr std::uint32_t kNoGenerationSlot = UINT32_MAX;

// A free slot for a new tree; throws std::bad_alloc when none can be had.
std::uint32_t TakeGenerationSlot();
// The slot of a tree being destroyed.
void GiveGenerationSlot(std::uint32_t index) noexcept;

constexpr std::uint32_t kGenerationChunkBits = 12;
constexpr std::uint32_t kGenerationChunkSize = 1u << kGenerationChunkBits;
constexpr std::uint32_t kGenerationChunks = 1u << 12;  // 16 million trees alive at once
extern std::atomic<GenerationSlot*> g_generationChunks[kGenerationChunks];

// Inline: every node destroyed outside its parent's release asks for it.
inline GenerationSlot& GenerationSlotAt(std::uint32_t index) noexcept {
    return g_generationChunks[index >> kGenerationChunkBits].load(
        std::memory_order_acquire)[index & (kGenerationChunkSize - 1)];
}

// One read-modify-write: a node of a dead tree, deleted on another thread,
// may move the slot on while the slot's next tree moves it on too, and a
// load and a store could then set the counter back to a value a kept order
// was listed at. An atomic increment never loses a step, so the counter only
// moves forward and a value once left is never shown again.
inline void MoveOn(GenerationSlot& slot) noexcept { slot.value.fetch_add(1, std::memory_order_relaxed); }

}  // namespace mathcomp::detail
