/*
 * Pairs each list item with its 64-bit id in an array of its own, so a search compares plain
 * integers and leaves the items alone. Index i of the id array belongs to item i: inserting,
 * setting, swapping and removing make the same move on both sides. Lookups and the duplicate test
 * share findId, which takes no lock itself and relies on its caller to hold one. The id array is
 * sized apart from the item count, so entries at or past count() carry no id of an item.
 */
#include "media/base/id_list.h"

#include <algorithm>
#include <cstring>

namespace taliq::media {
namespace {

constexpr int32_t kAddTimeout = 300;
// An unforced shrink to nothing keeps an array of up to this many entries for reuse.
constexpr int32_t kKeptIds = 4096;
// New entries of the id array are filled with this byte.
constexpr int64_t kFreshId = static_cast<int64_t>(0xFEFEFEFEFEFEFEFEull);

}  // namespace

unaIdList::unaIdList(unaListDataType dataType, bool sorted) : unaList(dataType, sorted) {}

// Clearing here, while the id array still exists, lets list hooks reach this class's overrides.
// The subclass part is already destroyed, so its getId can no longer be called.
unaIdList::~unaIdList() { clear(2, true); }

void unaIdList::doSetCapacity(int32_t newCapacity, bool force) {
  unaList::doSetCapacity(newCapacity, force);
  // Rounds up to whole blocks of 256: 1 gives 256, 256 stays 256 and 257 gives 512. Most single
  // additions therefore leave the array alone.
  const int32_t rounded = newCapacity <= 0 ? 0 : (newCapacity + 255) / 256 * 256;
  const int32_t current = idCapacity();
  if (rounded == current) return;
  if (rounded == 0 && !force && current <= kKeptIds) return;
  f_idList64.resize(static_cast<size_t>(rounded), kFreshId);
  f_idList64.shrink_to_fit();
  f_idList64Capacity.store(rounded);
}

int32_t unaIdList::compare(void* a, void* b) {
  // Compares instead of subtracting, because a 64-bit difference can overflow and would not fit
  // the 32-bit result.
  const int64_t x = getId(a);
  const int64_t y = getId(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

void unaIdList::swapSlots(int32_t a, int32_t b) {
  unaList::swapSlots(a, b);
  std::swap(f_idList64[static_cast<size_t>(a)], f_idList64[static_cast<size_t>(b)]);
}

int32_t unaIdList::doAdd(void* item) {
  if (!lock(false, kAddTimeout)) return -1;
  int32_t index = -1;
  // The duplicate test and the addition share one exclusive lock, so no other thread can add the
  // same id in between.
  if (allowDuplicateId() || findId(getId(item), 0) < 0) index = unaList::doAdd(item);
  unlockWO();
  return index;
}

int32_t unaIdList::doInsert(int32_t index, void* item, bool clearSorted) {
  if (!lock(false, kAddTimeout)) return -1;
  const int32_t n = count();
  if (index < 0 || index > n) {
    unlockWO();
    return -2;
  }
  doSetCapacity(n + 1, false);
  if (idCapacity() < n + 1) {
    unlockWO();
    return -1;
  }
  // Copies from the back because the ranges overlap: a forward copy would overwrite ids before
  // moving them. Inserting at 1 into {5, 7, 9} leaves {5, -1, 7, 9} after the next statement.
  std::copy_backward(f_idList64.begin() + index, f_idList64.begin() + n,
                     f_idList64.begin() + n + 1);
  f_idList64[static_cast<size_t>(index)] = -1;
  const int32_t result = unaList::doInsert(index, item, clearSorted);
  unlockWO();
  return result;
}

void unaIdList::doSetItem(int32_t index, void* item, bool clearSorted, uintptr_t doFree) {
  if (!lockNonEmptyList_r(this, false)) return;
  if (index >= 0 && index < count()) {
    f_idList64[static_cast<size_t>(index)] = getId(item);
    unaList::doSetItem(index, item, clearSorted, doFree);
  }
  unlockWO();
}

void unaIdList::notifyBeforeRemove(int32_t index) {
  const int32_t n = count();
  if (index >= 0 && index < n) {
    // The count still includes the departing item here. Removing index 1 of {5, 7, 9} closes the
    // gap and leaves {5, 9, -1}.
    std::copy(f_idList64.begin() + index + 1, f_idList64.begin() + n, f_idList64.begin() + index);
    f_idList64[static_cast<size_t>(n - 1)] = -1;
  }
  unaList::notifyBeforeRemove(index);
}

void unaIdList::afterRawCopy() {
  for (int32_t i = 0; i < count(); ++i) f_idList64[static_cast<size_t>(i)] = getId(slotItem(i));
}

int32_t unaIdList::findId(int64_t id, int32_t startingIndex) {
  const int32_t n = count();
  if (startingIndex < 0) startingIndex = 0;
  if (startingIndex >= n) return -1;
  if (!sorted()) {
    for (int32_t i = startingIndex; i < n; ++i) {
      if (f_idList64[static_cast<size_t>(i)] == id) return i;
    }
    return -1;
  }
  // Halving needs ids in ascending order. For id 9 in {2, 5, 9}, middle is 1, 5 is too small, low
  // becomes 2 and the next probe matches.
  int32_t low = startingIndex;
  int32_t high = n - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int64_t seen = f_idList64[static_cast<size_t>(middle)];
    if (seen == id) return middle;
    if (seen < id) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

int32_t unaIdList::indexOfId(int64_t id, int32_t startingIndex) {
  if (!lock(true)) return -1;
  const int32_t index = findId(id, startingIndex);
  unlockRO();
  return index;
}

void* unaIdList::itemById(int64_t id, int32_t startingIndex) {
  return get(indexOfId(id, startingIndex));
}

bool unaIdList::removeById(int64_t id, uint32_t doFree) {
  if (!lock(false)) return false;
  // The exclusive lock spans search and removal, so the index found still names the same item.
  const int32_t index = findId(id, 0);
  const bool removed = index >= 0 && removeByIndex(index, doFree);
  unlockWO();
  return removed;
}

bool unaIdList::updateId(int32_t index) {
  if (!lock(false)) return true;
  if (index >= 0 && index < count()) {
    f_idList64[static_cast<size_t>(index)] = getId(slotItem(index));
  }
  unlockWO();
  return true;
}

int32_t unaIdList::updateIds() {
  if (count() == 0 || !lock(false)) return 0;
  afterRawCopy();
  const int32_t n = count();
  unlockWO();
  return n;
}

}  // namespace taliq::media
