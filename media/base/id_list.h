// unaIdList: a list of items that each carry a 64-bit id, with an id index for search.
//
// A subclass says how to read an item's id (getId). The list keeps the ids in an array
// parallel to the items, updated as items are added, inserted, set, removed, reversed, sorted
// and copied, so indexOfId needs no call into the items. Unless `allowDuplicateId`, an item
// whose id is already present is refused. A sorted id list orders its items by id.
//
// If an item's id changes while it is in the list, call updateId or updateIds.
// Thread safety as for unaList; getId runs under the list's exclusive lock.
#ifndef TALIQ_MEDIA_BASE_ID_LIST_H_
#define TALIQ_MEDIA_BASE_ID_LIST_H_

#include <cstdint>
#include <vector>

#include "media/base/list.h"

namespace taliq::media {

class unaIdList : public unaList {
 public:
  explicit unaIdList(unaListDataType dataType = uldt_obj, bool sorted = false);
  ~unaIdList() override;

  // The first index at or after `startingIndex` whose id is `id` (binary search when sorted);
  // -1 when absent or when the shared lock fails.
  int32_t indexOfId(int64_t id, int32_t startingIndex = 0);
  // get(indexOfId(id, startingIndex)).
  void* itemById(int64_t id, int32_t startingIndex = 0);
  // Removes the item with that id; false when absent or a lock fails.
  bool removeById(int64_t id, uint32_t doFree = 2);
  // Stores getId of the item at `index` in the id array; true.
  bool updateId(int32_t index);
  // Recomputes every id; the count, or 0 for an empty list or a lock failure.
  int32_t updateIds();

  bool allowDuplicateId() const { return f_allowDI.load() != 0; }
  void setAllowDuplicateId(bool value) { f_allowDI.store(value ? -1 : 0); }
  // Entries of the id array (a multiple of 256).
  int32_t idCapacity() const { return f_idList64Capacity.load(); }

 protected:
  // The id of a raw item.
  virtual int64_t getId(void* item) = 0;

  // -1 when the lock fails (300 ms) or, unless duplicates are allowed, the id is present.
  int32_t doAdd(void* item) override;
  // -1 when the lock fails (300 ms), -2 for an index above count.
  int32_t doInsert(int32_t index, void* item, bool clearSorted) override;
  void doSetItem(int32_t index, void* item, bool clearSorted, uintptr_t doFree) override;
  void notifyBeforeRemove(int32_t index) override;
  void doSetCapacity(int32_t newCapacity, bool force) override;
  int32_t compare(void* a, void* b) override;
  void swapSlots(int32_t a, int32_t b) override;
  void afterRawCopy() override;

  std::atomic<int32_t> f_allowDI{0};
  // Guarded by the list's lock.
  std::vector<int64_t> f_idList64;
  std::atomic<int32_t> f_idList64Capacity{0};

 private:
  int32_t findId(int64_t id, int32_t startingIndex);
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_ID_LIST_H_
