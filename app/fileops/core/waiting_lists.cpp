#include "app/fileops/core/waiting_lists.h"

#include <algorithm>
#include <utility>

namespace taliq::fileops {

uint8_t ZEMProcessTypeToInt(TZEMProcessType type) { return static_cast<uint8_t>(type); }

TZEMProcessType ZEMIntToProcessType(int value) {
  if (value < 1 || value >= static_cast<int>(kWaitingListKinds)) return TZEMProcessType::ptCopy;
  return kProcessTypes[static_cast<size_t>(value)];
}

int32_t QueueEntryTag(TZEMProcessType type, size_t index) {
  return static_cast<int32_t>(index) + 1000 * ZEMProcessTypeToInt(type);
}

QueueAddResult WaitingLists::Add(TZEMProcessType type, TZEMFilesQuenue entry) {
  std::vector<TZEMFilesQuenue>& list = lists_[ZEMProcessTypeToInt(type)];
  const auto same = [&](const TZEMFilesQuenue& e) { return e.Filename == entry.Filename; };
  if (std::any_of(list.begin(), list.end(), same)) return QueueAddResult::kAlreadyInList;
  if (Holder(entry.Filename)) return QueueAddResult::kInOtherList;
  list.push_back(std::move(entry));
  return QueueAddResult::kAdded;
}

std::optional<TZEMProcessType> WaitingLists::Holder(const std::string& filename) const {
  std::optional<TZEMProcessType> holder;
  for (TZEMProcessType type : kProcessTypes) {
    const std::vector<TZEMFilesQuenue>& list = List(type);
    if (std::any_of(list.begin(), list.end(),
                    [&](const TZEMFilesQuenue& e) { return e.Filename == filename; })) {
      holder = type;
    }
  }
  return holder;
}

bool WaitingLists::Any() const {
  return std::any_of(lists_.begin(), lists_.end(), [](const auto& list) { return !list.empty(); });
}

std::optional<size_t> WaitingLists::FindTag(TZEMProcessType type, int32_t tag) const {
  const size_t size = List(type).size();
  for (size_t i = 0; i < size; ++i) {
    if (QueueEntryTag(type, i) == tag) return i;
  }
  return std::nullopt;
}

bool WaitingLists::Remove(TZEMProcessType type, size_t index) {
  std::vector<TZEMFilesQuenue>& list = lists_[ZEMProcessTypeToInt(type)];
  if (index >= list.size()) return false;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::vector<TZEMFilesQuenue> WaitingLists::Take(TZEMProcessType type) {
  return std::exchange(lists_[ZEMProcessTypeToInt(type)], {});
}

std::vector<TAdapterFileInfo> WaitingLists::AsItems(const std::vector<TZEMFilesQuenue>& entries) {
  std::vector<TAdapterFileInfo> items;
  items.reserve(entries.size());
  for (const TZEMFilesQuenue& entry : entries) {
    TAdapterFileInfo item;
    item.FileName = entry.Filename;
    item.Source = entry.Source;
    item.Adapter = entry.Adapter;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace taliq::fileops
