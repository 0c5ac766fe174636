#pragma once
// The variable list: named doubles in order of creation. Records are allocated
// one by one and never move, so a pointer to a record stays good until that
// record is released.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mathcomp {
namespace detail {
struct NameIndexProbe;
}  // namespace detail

struct TVariableRecord {
    double Value = 0;
    // Fixed at creation: the list's name index relies on it.
    const std::string Name;

    TVariableRecord(std::string name, double value, std::uint64_t serial)
        : Value(value), Name(std::move(name)), serial_(serial) {}

private:
    friend class TVarList;
    // Grows with every record a list makes, so the list is sorted by it.
    const std::uint64_t serial_;
};

class TVarList {
public:
    TVarList() noexcept;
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
    // On std::bad_alloc the list is as it was.
    TVariableRecord* SetVariable(std::string_view name, double value);
    // Releases the record at index; the ones behind it move up by one.
    void DeleteVariable(int index);

    // Changes whenever a record of this list is released, and no two lists
    // ever show the same value: while it stays, every record taken from this
    // list earlier is still alive.
    std::uint64_t Stamp() const noexcept { return stamp_; }

private:
    friend struct detail::NameIndexProbe;
    // The records in list order; a deletion shifts plain pointers.
    std::vector<TVariableRecord*> items_;
    // Name -> record, and the owner of the records: an open-addressing table
    // over the records' own (immutable) names, a power of two of slots or
    // none. A record's position is found by its serial, so a deletion changes
    // no other entry.
    struct Slot {
        std::uint64_t hash = 0;
        std::unique_ptr<TVariableRecord> record;  // none: a free slot
    };
    std::vector<Slot> slots_;
    TVariableRecord* Lookup(std::string_view name, std::uint64_t hash) const noexcept;
    // Room in the table for one more record; on std::bad_alloc the table is as it was.
    void MakeRoom();
    void Insert(std::unique_ptr<TVariableRecord> record, std::uint64_t hash) noexcept;  // there is room
    // Takes the record out of the table and hands it back.
    std::unique_ptr<TVariableRecord> Erase(const TVariableRecord* record) noexcept;
    std::uint64_t nextSerial_ = 0;
    std::uint64_t stamp_;
};

}  // namespace mathcomp
