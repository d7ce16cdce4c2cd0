/*
 * Keeps one ordered list per operation kind and a map from each waiting path to the kind that
 * holds it. Add, Remove and Take change both together; if they drifted apart, a path could be
 * refused though no list holds it, or be queued twice. List positions double as button tags, so a
 * removal shifts the tags of the entries behind it.
 */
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
  // Index 12 of the kind with ordinal 3 gives 3012. From index 1000 on, the number reaches into
  // the next kind's range, so a tag is looked up together with its type.
  return static_cast<int32_t>(index) + 1000 * ZEMProcessTypeToInt(type);
}

QueueAddResult WaitingLists::Add(TZEMProcessType type, TZEMFilesQuenue entry) {
  // One lookup both tests and reserves the path. It copies Filename, so the entry can still be
  // moved into the list below.
  const auto [held, added] = holders_.try_emplace(entry.Filename, type);
  if (!added) {
    return held->second == type ? QueueAddResult::kAlreadyInList : QueueAddResult::kInOtherList;
  }
  lists_[ZEMProcessTypeToInt(type)].push_back(std::move(entry));
  return QueueAddResult::kAdded;
}

std::optional<TZEMProcessType> WaitingLists::Holder(const std::string& filename) const {
  const auto held = holders_.find(filename);
  if (held == holders_.end()) return std::nullopt;
  return held->second;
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
  // The map goes first, while the entry that supplies the path still exists.
  holders_.erase(list[index].Filename);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::vector<TZEMFilesQuenue> WaitingLists::Take(TZEMProcessType type) {
  std::vector<TZEMFilesQuenue> taken = std::exchange(lists_[ZEMProcessTypeToInt(type)], {});
  for (const TZEMFilesQuenue& entry : taken) holders_.erase(entry.Filename);
  return taken;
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
