#include "mathcomp/var_list.h"

#include <algorithm>
#include <atomic>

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

TVariableRecord* TVarList::FindVariable(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second.get();
}

TVariableRecord* TVarList::SetVariable(std::string_view name, double value) {
    if (TVariableRecord* record = FindVariable(name)) {
        record->Value = value;
        return record;
    }
    // Everything that may fail comes first; the list changes only after it.
    auto record = std::make_unique<TVariableRecord>(std::string(name), value, nextSerial_);
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() * 2 + 8);
    TVariableRecord* added = record.get();
    index_.emplace(std::string_view(added->Name), std::move(record));
    ++nextSerial_;
    items_.push_back(added);  // within capacity: cannot fail
    return added;
}

void TVarList::DeleteVariable(int index) {
    const TVariableRecord* record = Items(index);
    items_.erase(items_.begin() + index);
    index_.erase(std::string_view(record->Name));  // releases the record
    stamp_ = NewStamp();
}

}  // namespace mathcomp
