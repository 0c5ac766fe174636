#include "mathcomp/var_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "mathcomp/errors.h"

namespace mathcomp {
namespace {
// Stamps for all lists of all threads, so no two lists share one.
std::atomic<std::uint64_t> g_stamps{0};
std::uint64_t NewStamp() noexcept { return g_stamps.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

TVarList::TVarList() noexcept : stamp_(NewStamp()) {}

TVarList::~TVarList() = default;  // the index owns the records

TVariableRecord* TVarList::Items(int index) const {
    if (index < 0 || index >= Count()) throw ListIndexError();
    return items_[static_cast<std::size_t>(index)];
}

int TVarList::IndexOfName(std::string_view name) const {
    const TVariableRecord* record = FindVariable(name);
    if (!record) return -1;
    // Records stand in the order of their serials.
    const auto it =
        std::lower_bound(items_.begin(), items_.end(), record->serial_,
                         [](const TVariableRecord* item, std::uint64_t serial) { return item->serial_ < serial; });
    return static_cast<int>(it - items_.begin());
}

// ---- The name index -------------------------------------------------------
// Open addressing with linear probing, at most half full, each slot with its
// name's hash so a probe compares names only on equal hashes: no division by
// a bucket count, no node to follow. Binding a formula's variables on its
// first evaluation is mostly look-ups. FindByScan below is the plain
// reference; the TVarList tests compare the two through the public operations.
namespace {

// SipHash-1-3 under a key drawn once per process: names chosen to share the
// slot of a fixed hash (the table's slot is the hash's low bits) would make
// every insertion probe past all the others, quadratic in the names; under a
// secret key no set of names can be made to crowd the table more than random
// names do. (A fixed multiply-xorshift per word, seeded or not, has whole-hash
// collisions whatever its seed: flipping the top bit of one word and bits 31
// and 63 of the next leaves its state as it was; the TVarList tests build
// such names.)
struct HashKey {
    std::uint64_t k0, k1;
};

HashKey DrawKey() noexcept {
    HashKey key{0x736f6d6570736575u, 0x646f72616e646f6du};
    try {
        std::random_device device;
        key.k0 ^= static_cast<std::uint64_t>(device()) << 32 | device();
        key.k1 ^= static_cast<std::uint64_t>(device()) << 32 | device();
    } catch (...) {
        // No entropy source: the clock and an address, still unknown to a
        // caller who chose the names beforehand.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k0 ^= now;
        key.k1 ^= reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15u;
    }
    return key;
}

inline std::uint64_t Rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void Round() noexcept {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(std::uint64_t m) noexcept {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

std::uint64_t HashOfName(std::string_view name) noexcept {
    static const HashKey key = DrawKey();
    SipState s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du, key.k0 ^ 0x6c7967656e657261u,
               key.k1 ^ 0x7465646279746573u};
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        s.Absorb(word);
    }
    std::uint64_t last = static_cast<std::uint64_t>(name.size()) << 56;
    for (std::size_t i = 0; i < n; ++i) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    s.Absorb(last);
    s.v2 ^= 0xFF;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Names are mostly short: a byte loop there, no call.
bool SameBytes(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

TVariableRecord* TVarList::Lookup(std::string_view name, std::uint64_t hash) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.record) return nullptr;
        if (slot.hash == hash && SameBytes(slot.record->Name, name)) return slot.record.get();
    }
}

void TVarList::MakeRoom() {
    if ((items_.size() + 1) * 2 <= slots_.size()) return;
    std::vector<Slot> grown(std::max<std::size_t>(16, slots_.size() * 2));
    grown.swap(slots_);
    for (Slot& slot : grown)
        if (slot.record) Insert(std::move(slot.record), slot.hash);
}

void TVarList::Insert(std::unique_ptr<TVariableRecord> record, std::uint64_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].record) i = (i + 1) & mask;
    slots_[i] = Slot{hash, std::move(record)};
}

std::unique_ptr<TVariableRecord> TVarList::Erase(const TVariableRecord* record) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = HashOfName(record->Name) & mask;
    while (slots_[i].record.get() != record) i = (i + 1) & mask;
    std::unique_ptr<TVariableRecord> taken = std::move(slots_[i].record);
    // Backward shift: each later slot of the run moves into the hole unless
    // its home slot lies cyclically after the hole, up to where it stands.
    for (std::size_t j = (i + 1) & mask; slots_[j].record; j = (j + 1) & mask) {
        const std::size_t home = slots_[j].hash & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        slots_[i] = std::move(slots_[j]);
        i = j;
    }
    slots_[i] = Slot{};
    return taken;
}

#if defined(MATHCOMP_REFERENCE_NAME_INDEX)  // the reference preset
namespace {
TVariableRecord* FindByScan(const std::vector<TVariableRecord*>& items, std::string_view name) noexcept {
    for (TVariableRecord* record : items)
        if (record->Name == name) return record;
    return nullptr;
}
}  // namespace
TVariableRecord* TVarList::FindVariable(std::string_view name) const { return FindByScan(items_, name); }
#else
TVariableRecord* TVarList::FindVariable(std::string_view name) const { return Lookup(name, HashOfName(name)); }
#endif
// ---- end of the name index -------------------------------------------------

TVariableRecord* TVarList::SetVariable(std::string_view name, double value) {
    if (TVariableRecord* record = FindVariable(name)) {
        record->Value = value;
        return record;
    }
    // Everything that may fail comes first; the list changes only after it.
    auto record = std::make_unique<TVariableRecord>(std::string(name), value, nextSerial_);
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() * 2 + 8);
    MakeRoom();
    TVariableRecord* added = record.get();
    Insert(std::move(record), HashOfName(added->Name));
    ++nextSerial_;
    items_.push_back(added);  // within capacity: cannot fail
    return added;
}

void TVarList::DeleteVariable(int index) {
    TVariableRecord* record = Items(index);
    items_.erase(items_.begin() + index);
    Erase(record).reset();  // releases the record
    stamp_ = NewStamp();
}

}  // namespace mathcomp
