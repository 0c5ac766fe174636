// The native tier's executable memory (code_memory.h). What it buys: a short
// formula's code takes a few hundred bytes of a shared chunk instead of a page
// of its own, about a quarter of a small compiled tree's memory.
#include "eval/code_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

namespace mathcomp::detail {

struct CodeChunk {
    std::uint8_t* writable;
    const std::uint8_t* executable;
    std::size_t size;
    std::size_t used = 0;
    std::size_t live = 0;  // functions in it not yet released
};

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

std::mutex& Lock() {
    static std::mutex* const lock = new std::mutex;  // never destroyed: code may be released at exit
    return *lock;
}
CodeChunk* g_current = nullptr;  // takes new code; under Lock()

// A forked child shares the chunks' memory with its parent: it takes its new
// code in chunks of its own, so that neither writes where the other's code is.
void ForgetCurrentChunk() noexcept { g_current = nullptr; }
const bool g_forkHandled = pthread_atfork(nullptr, nullptr, &ForgetCurrentChunk) == 0;

std::size_t PageSize() noexcept { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// A chunk of at least size bytes mapped twice over one memory file; null
// where the system refuses.
CodeChunk* NewChunk(std::size_t size) noexcept {
    if (!g_forkHandled) return nullptr;
    const int file = memfd_create("mathcomp-code", MFD_CLOEXEC);
    if (file < 0) return nullptr;
    void* writable = MAP_FAILED;
    void* executable = MAP_FAILED;
    if (ftruncate(file, static_cast<off_t>(size)) == 0) {
        writable = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        executable = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, file, 0);
    }
    close(file);
    CodeChunk* chunk = nullptr;
    if (writable != MAP_FAILED && executable != MAP_FAILED)
        chunk = new (std::nothrow) CodeChunk{static_cast<std::uint8_t*>(writable),
                                             static_cast<const std::uint8_t*>(executable), size};
    if (!chunk) {
        if (writable != MAP_FAILED) munmap(writable, size);
        if (executable != MAP_FAILED) munmap(executable, size);
    }
    return chunk;
}

void FreeChunk(CodeChunk* chunk) noexcept {
    munmap(chunk->writable, chunk->size);
    munmap(const_cast<std::uint8_t*>(chunk->executable), chunk->size);
    delete chunk;
}

// Pages of the function's own: written while writable, then executable and
// read-only.
CodePlace InstallInPages(const std::vector<std::uint8_t>& code) noexcept {
    const std::size_t page = PageSize();
    const std::size_t size = (code.size() + page - 1) / page * page;
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return {};
    std::memcpy(at, code.data(), code.size());
    if (mprotect(at, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(at, size);
        return {};
    }
    return {at, nullptr, size};
}

}  // namespace

CodePlace InstallCode(const std::vector<std::uint8_t>& code) noexcept {
    if (code.empty()) return {};
    const std::size_t need = (code.size() + 63) / 64 * 64;  // each function on its own cache lines
    {
        const std::lock_guard<std::mutex> hold(Lock());
        if (!g_current || g_current->size - g_current->used < need) {
            const std::size_t page = PageSize();
            CodeChunk* fresh = NewChunk(need > kChunk ? (need + page - 1) / page * page : kChunk);
            if (fresh) {
                if (g_current && g_current->live == 0) FreeChunk(g_current);
                g_current = fresh;
            }
        }
        if (g_current && g_current->size - g_current->used >= need) {
            CodeChunk* chunk = g_current;
            std::memcpy(chunk->writable + chunk->used, code.data(), code.size());
            const void* entry = chunk->executable + chunk->used;
            chunk->used += need;
            ++chunk->live;
            return {entry, chunk, 0};
        }
    }
    return InstallInPages(code);
}

void ReleaseCode(CodePlace& place) noexcept {
    if (!place.entry) return;
    if (place.chunk) {
        const std::lock_guard<std::mutex> hold(Lock());
        if (--place.chunk->live == 0 && place.chunk != g_current) FreeChunk(place.chunk);
    } else {
        munmap(const_cast<void*>(place.entry), place.size);
    }
    place = {};
}

}  // namespace mathcomp::detail
