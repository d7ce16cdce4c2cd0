// unaList: the media runtime's locked container of one data type, and the list lock helpers.
//
// A list holds 32-bit values, 64-bit values, pointers, strings, memory blocks or objects in a
// growable array of slots (capacity in steps of 256), guarded by its own unaObject lock:
// readers take it shared, writers exclusive, each within a time-out (most operations use
// `timeout`, 1000 ms at creation). A list can keep itself sorted (binary insertion and
// search), signal its data event while it holds items, tell a listener before an item goes,
// and free what it owns.
//
// Items. Each operation comes in forms for a 32-bit value, a 64-bit value and a pointer. The
// raw item that the protected operations pass around is a void*: a 32-bit value in its low
// bits, a pointer to the 8 bytes of a 64-bit value (uldt_int64 lists store the value in their
// 8-byte slots), or the pointer itself. Slots are 4 bytes for uldt_int32, 8 for the others.
//
// Ownership. doFree arguments: 0 keeps the item, 1 frees it, 2 follows `autoFree`, anything
// else keeps it. An owning uldt_record list frees its items with std::free; an owning uldt_obj
// list (unaObjectList) with unaFree, so its items must be unaRootObject pointers. autoFree is
// on at creation for those two types. A raw copy of slots (copyFrom, assign) into a list that
// owns its items is refused (0): both lists would free the same items.
//
// Thread safety: any thread may call any operation, except on a list made `singleThreaded`,
// which takes no locks and serves one thread. Locks of items are taken after the list's lock
// (lock order: list before item). Handlers run on the thread that changes the list, under its
// exclusive lock. A list whose subclass overrides releaseItem or notifyBeforeRemove is freed
// with unaFree, so those run before the subclass goes.
#ifndef TALIQ_MEDIA_BASE_LIST_H_
#define TALIQ_MEDIA_BASE_LIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/object.h"

namespace taliq::media {

enum unaListDataType : uint8_t {
  uldt_int32 = 0,
  uldt_int64 = 1,
  uldt_ptr = 2,
  uldt_string = 3,
  uldt_record = 4,
  uldt_obj = 5,
};

enum unaListCopyOpEnum : int32_t {
  unaco_add = 0,
  unaco_replaceExisting = 1,
  unaco_insert = 2,
  unaco_assign = 3,
};

class unaList;

// Fires before an item is released; the handler may change doFree.
using unaListOnItemReleaseEvent =
    std::function<void(unaList* sender, intptr_t index, uintptr_t& doFree)>;
// Fires before an item leaves the list.
using unaListOnItemBeforeRemoveEvent = std::function<void(unaList* sender, intptr_t index)>;

// As a time-out: the list's own `timeout`.
inline constexpr int32_t kListOwnTimeout = -1002;

class unaList : public unaObject {
 public:
  explicit unaList(unaListDataType dataType = uldt_ptr, bool sorted = false);
  ~unaList() override;
  // Removes every item (doFree 2) and frees the slots.
  void BeforeDestruction() override;

  // ---- locking ----
  // Takes the list's lock; at once for a single-threaded list. kListOwnTimeout means `timeout`.
  bool lock(bool ro, int32_t timeout = kListOwnTimeout);
  void unlockRO();
  void unlockWO();
  // The object at `index` with its own lock taken (`ro`, within `timeout`), found under the
  // list's shared lock (100 ms), which is given back before returning. Null when a lock fails,
  // the index is out of range, or the list is no uldt_obj list of unaObjects. The caller
  // releases the item's lock.
  unaObject* lockObject(int32_t index, bool ro, int32_t timeout);

  // ---- reading ----
  // The raw item at `index` (see Items above; for uldt_int64 the address of the slot, valid
  // while the list is unchanged); nullptr out of range or when the shared lock fails (100 ms).
  void* get(int32_t index);
  unaRootObject* getObject(int32_t index) { return static_cast<unaRootObject*>(get(index)); }
  // The value at `index` (0 when get fails).
  int32_t getInt32(int32_t index);
  int64_t getInt64(int32_t index);
  // The index of the first equal item (binary search in a sorted list; any of equal items);
  // -1 when absent or when the shared lock fails. A 32-bit value given to an uldt_int64 list
  // is sign-extended; a pointer given to it points to the 8 bytes of the value.
  int32_t indexOf(int32_t item);
  int32_t indexOf(int64_t item);
  int32_t indexOf(const void* item);
  // The items as numbers in `base`, joined by `delimiter`.
  std::string asString(std::string_view delimiter, bool treatAsSigned = true, uint32_t base = 10);
  // A new block (std::malloc; the caller frees it) with the raw slots, after one slot holding
  // the count when includeZeroIndexCount. Returns its size; -1 when the shared lock fails (100
  // ms).
  int32_t copyTo(void*& block, bool includeZeroIndexCount);
  // The slot array and one slot; valid until the list changes.
  void* getListPtr() { return f_list; }
  void* getListPtrAt(int32_t index);
  unaListDataType getDT() const { return f_dataType; }
  // Signals or resets the data event by whether the list holds items; returns that.
  bool checkDataEvent();
  // Waits up to `timeout` ms for the data event (automatic reset: one waiter per signal).
  bool waitForData(int32_t timeout) { return f_dataEvent.waitFor(timeout); }

  // ---- changing ----
  // Adds the item (in order when sorted); returns its index, -1 when the lock fails (300 ms).
  int32_t add(int32_t item);
  int32_t add(int64_t item);
  int32_t add(const void* item);
  // Inserts before `index` (0..count) and clears `sorted`; returns the index, -1 for an index
  // out of range, -2 when the lock fails.
  int32_t insert(int32_t index, int32_t item);
  int32_t insert(int32_t index, int64_t item);
  int32_t insert(int32_t index, const void* item);
  // Replaces the item at `index` (releasing the old one by doFree) and clears `sorted`.
  void setItem(int32_t index, int32_t item, uint32_t doFree = 2);
  void setItem(int32_t index, int64_t item, uint32_t doFree = 2);
  void setItem(int32_t index, const void* item, uint32_t doFree = 2);
  // Replaces the first item equal to `itemToReplace`, or adds `newItem` when none is;
  // returns its index, 0 when the lock fails (100 ms).
  int32_t setItem(const void* itemToReplace, const void* newItem, uint32_t doFree);
  void internalSetItem(int32_t index, const void* value) { setItem(index, value, 2); }
  // Removes the item at `index`; false when out of range or the lock fails.
  bool removeByIndex(int32_t index, uint32_t doFree = 2);
  // Removes the first or the last item (doFree 2); false for an empty list.
  bool removeFromEdge(bool removeFromBegining = true);
  // Removes the first equal item; false when absent.
  bool removeItem(int32_t item, uint32_t doFree = 2);
  bool removeItem(int64_t item, uint32_t doFree = 2);
  bool removeItem(const void* item, uint32_t doFree = 2);
  // Removes every item, last first (within 200 ms); with `force` frees the slots too.
  void clear(uint32_t doFree = 2, bool force = false);
  // Grows the slots to hold `value` items (never shrinks).
  void setCapacity(int32_t value);
  // Takes the raw slots and count of `list` (same slot size); the items dropped are released
  // by doFree 2. Returns the new count; 0 when refused (this list owns its items) or a lock
  // fails.
  int32_t assign(unaList* list);
  // Copies raw slots from an array (a negative size means it starts with its own count in one
  // slot) or from another list, by `copyOperation`, at `startIndex` (clipped to count).
  // Returns the new count; 0 when refused, empty or a lock fails.
  int32_t copyFrom(const void* source, int32_t sizeInBytes, unaListCopyOpEnum copyOperation,
                   int32_t startIndex = 0);
  int32_t copyFrom(unaList* source, unaListCopyOpEnum copyOperation, int32_t startIndex = 0);
  void reverse();
  // Sorts (quicksort) and sets `sorted`; an empty list is sorted; a lock failure on a
  // non-empty list clears `sorted`. Returns `sorted`.
  bool sort();

  // ---- properties ----
  int32_t count() const { return f_count.load(); }
  int32_t capacity() const { return f_capacity.load(); }
  bool autoFree() const { return f_autoFree.load() != 0; }
  void setAutoFree(bool value) { f_autoFree.store(value ? -1 : 0); }
  int32_t timeout() const { return f_timeout.load(); }
  void setTimeout(int32_t value) { f_timeout.store(value); }
  bool singleThreaded() const { return f_singleThreaded.load() != 0; }
  // Set only while no other thread uses the list.
  void setSingleThreaded(bool value) { f_singleThreaded.store(value ? -1 : 0); }
  bool sorted() const { return f_sorted.load() != 0; }
  unaListDataType dataType() const { return f_dataType; }
  // Set before other threads use the list.
  void setOnItemRelease(unaListOnItemReleaseEvent handler) { f_onItemRelease = std::move(handler); }
  void setOnItemBeforeRemove(unaListOnItemBeforeRemoveEvent handler) {
    f_onItemBeforeRemove = std::move(handler);
  }

 protected:
  // Grows the slots to `newCapacity` rounded up to 256 (with `force`: to exactly that, which
  // may shrink or free them). New slots are zero.
  virtual void doSetCapacity(int32_t newCapacity, bool force);
  // Fires onItemRelease, then frees an uldt_record or uldt_obj item when doFree says so and
  // zeroes its slot. Nothing at or above count.
  virtual void releaseItem(int32_t index, uintptr_t doFree);
  // Fires onItemBeforeRemove.
  virtual void notifyBeforeRemove(int32_t index);
  virtual int32_t doAdd(void* item);
  virtual int32_t doInsert(int32_t index, void* item, bool clearSorted);
  virtual void doSetItem(int32_t index, void* item, bool clearSorted, uintptr_t doFree);
  virtual void doReverse();
  virtual int32_t doCopyFrom(const void* source, int32_t sizeInBytes,
                             unaListCopyOpEnum copyOperation, int32_t startIndex);
  // -1, 0 or 1 as `a` ranks below, with or above `b` (raw items).
  virtual int32_t compare(void* a, void* b);
  // Swaps two slots; an id list swaps their ids too.
  virtual void swapSlots(int32_t a, int32_t b);
  // Whether removing an item may free it (raw copies into such a list are refused).
  virtual bool ownsItems() const;
  // Called under the exclusive lock after raw slots were copied in.
  virtual void afterRawCopy() {}
  int32_t destroyTimeout() const override { return timeout(); }

  // Whether doFree asks for freeing.
  bool shouldFree(uintptr_t doFree) const;
  // The raw item in a slot, and storing one.
  void* slotItem(int32_t index) const;
  void storeItem(int32_t index, void* item);
  void zeroSlot(int32_t index);
  uint8_t* slotAddress(int32_t index) const {
    return f_list + static_cast<size_t>(index) * f_dataItemSize;
  }
  int32_t binarySearch(void* item);

  std::atomic<int32_t> f_count{0};
  std::atomic<int32_t> f_capacity{0};
  std::atomic<int32_t> f_timeout{1000};
  std::atomic<int32_t> f_autoFree{0};
  std::atomic<int32_t> f_singleThreaded{0};
  const unaListDataType f_dataType;
  // The slot array, guarded by the list's lock.
  uint8_t* f_list = nullptr;
  const uint32_t f_dataItemSize;
  unaEvent f_dataEvent{false, false};
  std::atomic<int32_t> f_sorted{0};
  unaListOnItemReleaseEvent f_onItemRelease;
  unaListOnItemBeforeRemoveEvent f_onItemBeforeRemove;

 private:
  void quickSort(int32_t left, int32_t right);
  void* valueItem(int32_t value, int64_t& wide) const;
  int32_t indexOfRaw(void* item);
  bool removeRaw(void* item, uint32_t doFree);
};

// lock on a list that may be null (false for null).
bool lockList_r(unaList* list, bool ro, int32_t timeout = kListOwnTimeout);
// lock on a list that is non-null and non-empty; false otherwise, also when the list became
// empty while the lock was taken (it is then released again).
bool lockNonEmptyList_r(unaList* list, bool ro, int32_t timeout = kListOwnTimeout);
void unlockListRO(unaList* list);
void unlockListWO(unaList* list);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_LIST_H_
