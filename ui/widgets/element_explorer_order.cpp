// The order of the explorer's items, the index tags of the cells lent to
// them, and the items filed by path.
#include <algorithm>

#include "ui/framework/advanced_button.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui {

namespace {

bool Smiling(const TZEMAdvancedSelectableResource& item) { return item.FullName.endsWith(":)"); }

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
