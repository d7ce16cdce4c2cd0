// The order of the explorer's items, the index tags of the cells lent to
// them, and the items filed by path.
#include <algorithm>

#include "ui/framework/advanced_button.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui {

namespace {

bool Smiling(const TZEMAdvancedSelectableResource& item) { return item.FullName.endsWith(":)"); }

// Type first, then the name by UTF-16 code units, case-sensitive.
bool KeyBefore(const TZEMAdvancedSelectableResource* a, const TZEMAdvancedSelectableResource* b) {
  if (a->Type != b->Type) return a->Type < b->Type;
  return QString::compare(a->FullName, b->FullName) < 0;
}

// Whether `candidate` is the order adding `added` one by one gives: the
// names other than ":)" ones strictly rising (with no two alike, so no tie
// is left to the order of adding), then the ":)" names as they came.
bool AsAddingPuts(const std::vector<TZEMAdvancedSelectableResource*>& candidate,
                  const std::vector<TZEMAdvancedSelectableResource*>& added) {
  if (candidate.size() != added.size()) return false;
  size_t at = 0;
  for (; at < candidate.size() && !Smiling(*candidate[at]); ++at) {
    if (at > 0 && !KeyBefore(candidate[at - 1], candidate[at])) return false;
  }
  for (const auto* item : added) {
    if (!Smiling(*item)) continue;
    if (at == candidate.size() || candidate[at] != item) return false;
    ++at;
  }
  return at == candidate.size();
}

}  // namespace

int32_t TZEMElementsExplorer::InsertPosition(const TZEMAdvancedSelectableResource& item) const {
  const auto count = static_cast<int32_t>(fVisualItems.size());
  if (Smiling(item)) return count;
  // Whether `item` goes in front of `other`.
  auto in_front_of = [&](const TZEMAdvancedSelectableResource* other) {
    // Names ending in ":)" stay behind everything else.
    if (other->Type > item.Type || Smiling(*other)) return true;
    // Ordinal comparison of UTF-16 code units, case-sensitive.
    return other->Type == item.Type && QString::compare(other->FullName, item.FullName) >= 0;
  };
  // Items only ever added stand sorted, the ":)" names behind: the first
  // place is found by halving. Once a name changed in place the order holds
  // no more, and the first place is looked for from the start.
  const auto place = names_in_order_
                         ? std::partition_point(fVisualItems.begin(), fVisualItems.end(),
                                                [&](const auto* other) { return !in_front_of(other); })
                         : std::find_if(fVisualItems.begin(), fVisualItems.end(), in_front_of);
  return static_cast<int32_t>(place - fVisualItems.begin());
}

void TZEMElementsExplorer::PlaceInOrder(std::vector<TZEMAdvancedSelectableResource*> items,
                                        bool made) {
  if (!made) {
    // A refill that lists only items already here, as a search narrowing
    // down does, mostly finds them in order already.
    std::vector<TZEMAdvancedSelectableResource*> kept;
    kept.reserve(items.size());
    for (auto* item : fVisualItems) {
      if (item->RefillRound == refill_round_) kept.push_back(item);
    }
    if (AsAddingPuts(kept, items)) {
      fVisualItems = std::move(kept);
      return;
    }
  }
  // Adding one by one puts an item in front of those with the same type and
  // name that came before it, and a ":)" name behind everything in the
  // order it came: a stable sort of the others taken last first, then the
  // ":)" names as they came.
  std::vector<TZEMAdvancedSelectableResource*> smiling;
  std::vector<TZEMAdvancedSelectableResource*> sorted;
  sorted.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    (Smiling(**it) ? smiling : sorted).push_back(*it);
  }
  std::stable_sort(sorted.begin(), sorted.end(), KeyBefore);
  sorted.insert(sorted.end(), smiling.rbegin(), smiling.rend());
  fVisualItems = std::move(sorted);
}

void TZEMElementsExplorer::Refill(tfs_taliq_adapter* adapter,
                                  const std::vector<TExplorerEntry>& entries) {
  // The items whose path comes again are kept and filled afresh, which
  // spares making, filing and freeing them.
  ResetView();
  const uint64_t round = ++refill_round_;
  std::vector<TZEMAdvancedSelectableResource*> listed;
  listed.reserve(entries.size());
  std::vector<TZEMAdvancedSelectableResource*> made;
  // Owners list their rows in the same order each time, so the item that
  // followed in the last refill is tried before the file of paths.
  size_t next = 0;
  // Whether every entry so far is an item of the last refill, under the
  // same name and in the same order as then: the order of the last refill
  // then stands, less the items that go.
  bool order_stands = names_in_order_;
  size_t last_at = 0;
  for (const TExplorerEntry& entry : entries) {
    TZEMAdvancedSelectableResource* item = nullptr;
    if (next < last_listed_.size() && last_listed_[next]->FullPath == entry.Path) {
      item = last_listed_[next++];
    } else {
      item = ItemAtPath(entry.Path);
      if (item != nullptr && item->ListedAt < last_listed_.size() &&
          last_listed_[item->ListedAt] == item) {
        next = item->ListedAt + 1;
      }
    }
    if (item != nullptr && item->RefillRound == round) {
      // A path that comes twice refreshes its first item in place, which
      // only adding one by one does as the owner expects.
      fVisualItems.insert(fVisualItems.end(), made.begin(), made.end());
      Clear();
      for (const TExplorerEntry& each : entries) InternalResourceAvailable(adapter, each);
      return;
    }
    if (item == nullptr) {
      item = NewItem(adapter, entry);
      FilePath(item);
      made.push_back(item);
      order_stands = false;
    } else {
      order_stands = order_stands && item->RefillRound + 1 == round && item->ListedAt >= last_at;
      last_at = item->ListedAt;
      const QString old_name = item->FullName;
      *item = TZEMAdvancedSelectableResource{};
      FillItem(*item, adapter, entry);
      order_stands = order_stands && item->FullName == old_name;
    }
    item->RefillRound = round;
    item->ListedAt = listed.size();
    listed.push_back(item);
  }
  std::vector<TZEMAdvancedSelectableResource*> dropped;
  for (auto* item : fVisualItems) {
    if (item->RefillRound != round) dropped.push_back(item);
  }
  last_listed_ = listed;
  if (order_stands) {
    std::erase_if(fVisualItems, [round](const auto* item) { return item->RefillRound != round; });
  } else {
    PlaceInOrder(std::move(listed), !made.empty());
  }
  names_in_order_ = true;
  for (auto* item : dropped) {
    UnfilePath(item);
    delete item;
  }
}

void TZEMElementsExplorer::NameChanged(const TZEMAdvancedSelectableResource& item,
                                       const QString& old_name) {
  if (item.FullName != old_name) names_in_order_ = false;
}

void TZEMElementsExplorer::Renumber(size_t from, int32_t shift) {
  // Only the items that hold a cell carry their index; spares carry -1.
  for (TExplorerCell* cell : cells_) {
    if (cell->Tag < static_cast<int64_t>(from)) continue;
    cell->Tag += shift;
    if (cell->Encrypt != nullptr) cell->Encrypt->TagInteger = cell->Tag;
    if (cell->Favorite != nullptr) cell->Favorite->TagInteger = cell->Tag;
  }
}

bool TZEMElementsExplorer::FullPathExists(const QString& full_path) const {
  return ItemAtPath(full_path) != nullptr;
}

TZEMAdvancedSelectableResource* TZEMElementsExplorer::ItemAtPath(const QString& path) const {
  const auto filed = paths_.constFind(path);
  if (filed == paths_.constEnd()) return nullptr;
  if (filed->count == 1 && filed->first->FullPath == path) return filed->first;
  // Several items share the path: the first in display order.
  const auto found = std::find_if(fVisualItems.begin(), fVisualItems.end(),
                                  [&](const auto* item) { return item->FullPath == path; });
  return found == fVisualItems.end() ? nullptr : *found;
}

void TZEMElementsExplorer::FilePath(TZEMAdvancedSelectableResource* item) {
  FiledPath& filed = paths_[item->FullPath];
  if (++filed.count == 1) filed.first = item;
}

void TZEMElementsExplorer::UnfilePath(const TZEMAdvancedSelectableResource* item) {
  const auto filed = paths_.find(item->FullPath);
  if (filed == paths_.end()) return;
  if (--filed->count <= 0) {
    paths_.erase(filed);
    return;
  }
  if (filed->count == 1) {
    const QString& path = item->FullPath;
    const auto other = std::find_if(fVisualItems.begin(), fVisualItems.end(), [&](const auto* i) {
      return i != item && i->FullPath == path;
    });
    if (other == fVisualItems.end()) {
      paths_.erase(filed);
    } else {
      filed->first = *other;
    }
  }
}

void TZEMElementsExplorer::RefilePaths() {
  paths_.clear();
  for (auto* item : fVisualItems) FilePath(item);
}

}  // namespace taliq::ui
