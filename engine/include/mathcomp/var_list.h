#pragma once
// The variable list: named doubles in order of creation. Records are allocated
// one by one and never move, so a pointer to a record stays good until that
// record is released.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mathcomp {

struct TVariableRecord {
    double Value = 0;
    // Fixed at creation: the list's name index relies on it.
    const std::string Name;

    TVariableRecord(std::string name, double value) : Value(value), Name(std::move(name)) {}
};

class TVarList {
public:
    TVarList() = default;
    TVarList(const TVarList&) = delete;
    TVarList& operator=(const TVarList&) = delete;
    ~TVarList();

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // Throws ListIndexError for a position outside 0 .. Count-1.
    TVariableRecord* Items(int index) const;
    // Position of the record with exactly this name (byte-wise), or -1.
    int IndexOfName(std::string_view name) const;
    TVariableRecord* FindVariable(std::string_view name) const;
    // Changes the value of the record with this name, or appends a new record.
    TVariableRecord* SetVariable(std::string_view name, double value);
    // Releases the record at index; the ones behind it move up by one.
    void DeleteVariable(int index);

    // Grows by one whenever any record of any list is released. A node that
    // bound a record under an older epoch binds again by name instead of
    // following its cached pointer, so a released record is never followed.
    static std::uint64_t ReleaseEpoch() noexcept { return releaseEpoch_.load(std::memory_order_relaxed); }

private:
    static void RecordReleased() noexcept { releaseEpoch_.fetch_add(1, std::memory_order_relaxed); }
    static inline std::atomic<std::uint64_t> releaseEpoch_{1};

    std::vector<TVariableRecord*> items_;
    // Name -> position. Keys view the records' own (immutable) names.
    std::unordered_map<std::string_view, int> index_;
};

}  // namespace mathcomp
