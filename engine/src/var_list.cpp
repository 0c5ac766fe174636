#include "mathcomp/var_list.h"

#include "mathcomp/errors.h"

namespace mathcomp {
TVarList::~TVarList() {
    if (!items_.empty()) RecordReleased();
    index_.clear();
    for (TVariableRecord* record : items_) delete record;
}

TVariableRecord* TVarList::Items(int index) const {
    if (index < 0 || index >= Count()) throw ListIndexError();
    return items_[static_cast<std::size_t>(index)];
}

int TVarList::IndexOfName(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

TVariableRecord* TVarList::FindVariable(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : items_[static_cast<std::size_t>(it->second)];
}

TVariableRecord* TVarList::SetVariable(std::string_view name, double value) {
    if (TVariableRecord* record = FindVariable(name)) {
        record->Value = value;
        return record;
    }
    auto* record = new TVariableRecord(std::string(name), value);
    items_.push_back(record);
    try {
        index_.emplace(std::string_view(record->Name), Count() - 1);
    } catch (...) {
        items_.pop_back();
        delete record;
        throw;
    }
    return record;
}

void TVarList::DeleteVariable(int index) {
    TVariableRecord* record = Items(index);
    index_.erase(std::string_view(record->Name));
    items_.erase(items_.begin() + index);
    for (std::size_t i = static_cast<std::size_t>(index); i < items_.size(); ++i) {
        index_[std::string_view(items_[i]->Name)] = static_cast<int>(i);
    }
    delete record;
    RecordReleased();
}

}  // namespace mathcomp
