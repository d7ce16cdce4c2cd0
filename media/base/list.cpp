/*
 * Stores items of one type in a packed slot array and signals waiting threads when there is data.
 * The public overloads turn their argument into a raw void* item and pass it to shared workers:
 * doAdd picks a position and calls doInsert, which opens a slot and fills it through doSetItem,
 * while removals go through releaseItem. Workers call one another with the lock already held, so
 * the inherited lock has to let its exclusive holder take it again, shared or exclusive. Outside
 * destruction, the slot array, count and capacity change under the exclusive lock.
 */
#include "media/base/list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/base/memory.h"
#include "media/base/numbers.h"

namespace taliq::media {
namespace {

// Growth is linear: adding 1000 items one by one to a new list reallocates four times, at items 1,
// 257, 513 and 769, and ends at capacity 1024.
constexpr int32_t kCapacityStep = 256;
// Fixed limits of the operations that do not use the list's own time-out.
constexpr int32_t kReadTimeout = 100;
constexpr int32_t kAddTimeout = 300;
constexpr int32_t kClearTimeout = 200;
constexpr int32_t kCopyTimeout = 100;

// Rounds up to whole steps: 1 gives 256, 256 stays 256, 257 gives 512. Zero and negative requests
// give 0, which is how a forced clear asks for no slots.
int32_t RoundCapacity(int32_t wanted) {
  if (wanted <= 0) return 0;
  return (wanted + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
}

uint32_t SlotSize(unaListDataType type) {
  if (type == uldt_int32) return 4;
  return 8;
}

// Sign-extends a narrower value to pointer width, so -1 becomes a pointer with all bits set;
// ToInt32 gets the value back from the low 32 bits.
void* FromInt(int64_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
int32_t ToInt32(const void* item) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(item)); }

}  // namespace

// Flags are kept as -1 for true and 0 for false, and readers test for non-zero. Only records and
// objects start out owned; releaseItem does not free strings or plain pointers even when autoFree
// is on.
unaList::unaList(unaListDataType dataType, bool sorted)
    : f_autoFree(dataType == uldt_record || dataType == uldt_obj ? -1 : 0),
      f_dataType(dataType),
      f_dataItemSize(SlotSize(dataType)),
      f_sorted(sorted ? -1 : 0) {}

// Virtual calls made here no longer reach subclass overrides, which is why BeforeDestruction
// clears first. This clear handles whatever is left, and the free covers a slot array that
// survived because clear could not take the lock.
unaList::~unaList() {
  clear(2, true);
  std::free(f_list);
}

void unaList::BeforeDestruction() {
  clear(2, true);
  unaObject::BeforeDestruction();
}

// ---- locking ----

bool unaList::lock(bool ro, int32_t timeout) {
  // The unlock methods test the same flag, so it must not change between a lock and its unlock, or
  // the two would no longer pair up.
  if (singleThreaded()) return true;
  return acquire(ro, timeout == kListOwnTimeout ? f_timeout.load() : timeout);
}

void unaList::unlockRO() {
  if (!singleThreaded()) releaseRO();
}

void unaList::unlockWO() {
  if (!singleThreaded()) releaseWO();
}

bool lockList_r(unaList* list, bool ro, int32_t timeout) {
  return list != nullptr && list->lock(ro, timeout);
}

// The first count test avoids waiting on an empty list. The second is needed because another
// thread may remove the last item while this one waits for the lock. On true the caller holds the
// lock and must release it in the same mode.
bool lockNonEmptyList_r(unaList* list, bool ro, int32_t timeout) {
  if (list == nullptr || list->count() <= 0) return false;
  if (!list->lock(ro, timeout)) return false;
  if (list->count() > 0) return true;
  if (ro) {
    list->unlockRO();
  } else {
    list->unlockWO();
  }
  return false;
}

void unlockListRO(unaList* list) {
  if (list != nullptr) list->unlockRO();
}

void unlockListWO(unaList* list) {
  if (list != nullptr) list->unlockWO();
}

unaObject* unaList::lockObject(int32_t index, bool ro, int32_t timeout) {
  if (!lock(true, kReadTimeout)) return nullptr;
  unaObject* object = nullptr;
  if (index >= 0 && index < count() && f_dataType == uldt_obj) {
    // The cast from void* is only valid if the item was stored as a unaRootObject pointer. The
    // dynamic_cast then gives null for an object that has no lock of its own.
    object = dynamic_cast<unaObject*>(static_cast<unaRootObject*>(slotItem(index)));
    // The item's lock is taken while the list's shared lock is still held, so no writer can remove
    // and free the object in between. The price is that writers to the list may wait as long as
    // this item's time-out.
    if (object != nullptr && !object->acquire(ro, timeout)) object = nullptr;
  }
  unlockRO();
  return object;
}

// ---- slots ----

bool unaList::shouldFree(uintptr_t doFree) const {
  return doFree == 1 || (doFree == 2 && autoFree());
}

// Callers must hold the lock and pass an index inside the slot array; nothing is checked here. For
// uldt_int64 the result points into the array, so a later swap, shift or reallocation changes what
// it refers to.
void* unaList::slotItem(int32_t index) const {
  const uint8_t* slot = slotAddress(index);
  switch (f_dataType) {
    case uldt_int32: {
      int32_t value;
      std::memcpy(&value, slot, sizeof(value));
      return FromInt(value);
    }
    case uldt_int64:
      return const_cast<uint8_t*>(slot);
    default: {
      void* pointer;
      std::memcpy(&pointer, slot, sizeof(pointer));
      return pointer;
    }
  }
}

// Overwrites the slot without releasing what was there, so doSetItem calls releaseItem first. A
// null item in an uldt_int64 list is stored as 0.
void unaList::storeItem(int32_t index, void* item) {
  uint8_t* slot = slotAddress(index);
  switch (f_dataType) {
    case uldt_int32: {
      const int32_t value = ToInt32(item);
      std::memcpy(slot, &value, sizeof(value));
      break;
    }
    case uldt_int64:
      if (item != nullptr) {
        std::memcpy(slot, item, 8);
      } else {
        std::memset(slot, 0, 8);
      }
      break;
    default:
      std::memcpy(slot, &item, sizeof(item));
      break;
  }
}

void unaList::zeroSlot(int32_t index) { std::memset(slotAddress(index), 0, f_dataItemSize); }

void* unaList::getListPtrAt(int32_t index) {
  if (index < 0 || index >= capacity()) return nullptr;
  return slotAddress(index);
}

// For uldt_int64 the result points at the caller's `wide`, which therefore has to outlive the use
// of the item. The other types carry the value in the pointer itself and leave `wide` untouched.
void* unaList::valueItem(int32_t value, int64_t& wide) const {
  if (f_dataType == uldt_int64) {
    wide = value;
    return &wide;
  }
  return FromInt(value);
}

// ---- capacity, release, notification ----

void unaList::doSetCapacity(int32_t newCapacity, bool force) {
  const int32_t rounded = RoundCapacity(newCapacity);
  const int32_t current = capacity();
  // Without force a request can only grow the array: with capacity 512, asking for 100 rounds to
  // 256 and returns. With force any different rounded size is applied.
  if (force ? rounded == current : rounded <= current) return;
  void* block = f_list;
  // On failure the old array and capacity stay as they were. Nothing is returned, so callers that
  // need the room compare capacity() afterwards.
  if (!mrealloc(block, static_cast<size_t>(rounded) * f_dataItemSize)) return;
  f_list = static_cast<uint8_t*>(block);
  if (rounded > current) {
    std::memset(f_list + static_cast<size_t>(current) * f_dataItemSize, 0,
                static_cast<size_t>(rounded - current) * f_dataItemSize);
  }
  f_capacity.store(rounded);
}

// Releases the contents of a slot but neither closes the gap nor changes the count; that is left
// to the caller. The index must still be below count, so callers lower the count only after this.
void unaList::releaseItem(int32_t index, uintptr_t doFree) {
  if (index < 0 || index >= count()) return;
  // Runs before the type test, so the handler also fires for numbers, strings and plain pointers.
  // It gets doFree by reference, and the decision to free below uses whatever value it leaves
  // there.
  if (f_onItemRelease) f_onItemRelease(this, index, doFree);
  if (f_dataType != uldt_record && f_dataType != uldt_obj) return;
  void* item = slotItem(index);
  if (item != nullptr && shouldFree(doFree)) {
    try {
      if (f_dataType == uldt_record) {
        std::free(item);
      } else {
        unaFree(static_cast<unaRootObject*>(item));
      }
    } catch (...) {
      // An item that fails while it goes is gone all the same.
    }
  }
  // Clears the pointer even when the item was kept, so a second release of the same slot finds
  // null and frees nothing.
  zeroSlot(index);
}

void unaList::notifyBeforeRemove(int32_t index) {
  if (f_onItemBeforeRemove) f_onItemBeforeRemove(this, index);
}

// Reads autoFree at the time of the call, so turning it off lets a record or object list accept
// raw copies.
bool unaList::ownsItems() const {
  return autoFree() && (f_dataType == uldt_record || f_dataType == uldt_obj);
}

// ---- comparing and searching ----

int32_t unaList::compare(void* a, void* b) {
  switch (f_dataType) {
    case uldt_int32: {
      const int32_t x = ToInt32(a);
      const int32_t y = ToInt32(b);
      return x > y ? 1 : (x < y ? -1 : 0);
    }
    case uldt_int64: {
      // A null operand ranks equal to any value, since there are no 8 bytes to read.
      if (a == nullptr || b == nullptr) return 0;
      int64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x > y ? 1 : (x < y ? -1 : 0);
    }
    case uldt_string: {
      if (a == nullptr || b == nullptr) return 0;
      // A string item starts with a 4-byte length followed by its bytes. The common prefix decides
      // first, as unsigned bytes, then the length: "ab" ranks below "abc" because the first two
      // bytes match and 2 is less than 3.
      uint32_t lengthA, lengthB;
      std::memcpy(&lengthA, a, 4);
      std::memcpy(&lengthB, b, 4);
      const int order = std::memcmp(static_cast<const uint8_t*>(a) + 4,
                                    static_cast<const uint8_t*>(b) + 4, std::min(lengthA, lengthB));
      if (order != 0) return order > 0 ? 1 : -1;
      return lengthA > lengthB ? 1 : (lengthA < lengthB ? -1 : 0);
    }
    default: {
      // Pointers, records and objects rank by address, not by content; a subclass that wants
      // another order overrides compare.
      const uintptr_t x = reinterpret_cast<uintptr_t>(a);
      const uintptr_t y = reinterpret_cast<uintptr_t>(b);
      return x > y ? 1 : (x < y ? -1 : 0);
    }
  }
}

// Needs the lock held and the slots in compare order. In 10, 20, 30, 40 a search for 30 tries
// index 1, finds 20 too low, then tries index 2 and returns it.
int32_t unaList::binarySearch(void* item) {
  int32_t low = 0;
  int32_t high = count() - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t order = compare(slotItem(middle), item);
    if (order == 0) return middle;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

int32_t unaList::indexOfRaw(void* item) {
  if (!lockNonEmptyList_r(this, true, f_timeout.load())) return -1;
  int32_t index = -1;
  // The two paths can differ for strings: the sorted search uses compare and so matches content,
  // while the scan looks for the same pointer value.
  if (sorted()) {
    index = binarySearch(item);
  } else {
    const size_t n = static_cast<size_t>(count());
    const uint8_t* found = nullptr;
    if (f_dataType == uldt_int32) {
      found =
          reinterpret_cast<const uint8_t*>(mscand(f_list, n, static_cast<uint32_t>(ToInt32(item))));
    } else {
      uint64_t value = reinterpret_cast<uintptr_t>(item);
      if (f_dataType == uldt_int64) {
        value = 0;
        if (item != nullptr) std::memcpy(&value, item, 8);
      }
      found = reinterpret_cast<const uint8_t*>(mscanq(f_list, n, value));
    }
    // The byte offset divided by the slot size gives the index: a match 24 bytes into a list of
    // 8-byte slots is index 3.
    if (found != nullptr) index = static_cast<int32_t>((found - f_list) / f_dataItemSize);
  }
  unlockRO();
  return index;
}

int32_t unaList::indexOf(int32_t item) {
  int64_t wide;
  return indexOfRaw(valueItem(item, wide));
}

int32_t unaList::indexOf(int64_t item) {
  // Taking the address of the parameter is enough, because it lives until the call returns. In an
  // uldt_int32 list only the low 32 bits count, so 4294967301 is looked up as 5.
  return indexOfRaw(f_dataType == uldt_int64 ? static_cast<void*>(&item) : FromInt(item));
}

int32_t unaList::indexOf(const void* item) { return indexOfRaw(const_cast<void*>(item)); }

// ---- reading ----

void* unaList::get(int32_t index) {
  // The test before the lock is a cheap way out; the count is tested again below because it may
  // have dropped while waiting.
  if (index < 0 || index >= count() || !lock(true, kReadTimeout)) return nullptr;
  void* item = index < count() ? slotItem(index) : nullptr;
  unlockRO();
  return item;
}

int32_t unaList::getInt32(int32_t index) { return static_cast<int32_t>(getInt64(index)); }

// Reads the slot itself instead of calling get, because for uldt_int64 get returns a slot address
// and the 8 bytes have to be copied while the lock is still held.
int64_t unaList::getInt64(int32_t index) {
  if (index < 0 || index >= count() || !lock(true, kReadTimeout)) return 0;
  int64_t value = 0;
  if (index < count()) {
    void* item = slotItem(index);
    if (f_dataType == uldt_int64) {
      std::memcpy(&value, item, 8);
    } else if (f_dataType == uldt_int32) {
      value = ToInt32(item);
    } else {
      value = static_cast<int64_t>(reinterpret_cast<intptr_t>(item));
    }
  }
  unlockRO();
  return value;
}

std::string unaList::asString(std::string_view delimiter, bool treatAsSigned, uint32_t base) {
  std::string out;
  if (!lock(true, f_timeout.load())) return out;
  for (int32_t i = 0; i < count(); ++i) {
    if (i > 0) out += delimiter;
    void* item = slotItem(i);
    if (f_dataType == uldt_int64) {
      int64_t value;
      std::memcpy(&value, item, 8);
      out += int2str(value, base);
    } else if (f_dataType == uldt_int32) {
      const int32_t value = ToInt32(item);
      // The signedness of the argument selects the format: in base 10 a stored -1 prints as -1
      // when signed and as 4294967295 when not.
      out += treatAsSigned ? int2str(value, base) : int2str(static_cast<uint32_t>(value), base);
    } else {
      const uintptr_t value = reinterpret_cast<uintptr_t>(item);
      out += treatAsSigned ? int2str(static_cast<int64_t>(value), base)
                           : int2str(static_cast<uint64_t>(value), base);
    }
  }
  unlockRO();
  return out;
}

int32_t unaList::copyTo(void*& block, bool includeZeroIndexCount) {
  block = nullptr;
  if (!lock(true, kReadTimeout)) return -1;
  const int32_t n = count();
  const size_t header = includeZeroIndexCount ? f_dataItemSize : 0;
  // Three 8-byte items with a leading count take 8 + 24 = 32 bytes. That layout is what doCopyFrom
  // reads when given a negative size.
  const size_t size = header + static_cast<size_t>(n) * f_dataItemSize;
  block = malloc(size, true);
  if (block != nullptr) {
    uint8_t* bytes = static_cast<uint8_t*>(block);
    if (includeZeroIndexCount) {
      const int64_t wide = n;
      // A 4-byte slot receives the first four bytes of the 64-bit count, which hold its value on a
      // little-endian machine.
      std::memcpy(bytes, &wide, f_dataItemSize == 8 ? 8 : 4);
    }
    if (n > 0) std::memcpy(bytes + header, f_list, static_cast<size_t>(n) * f_dataItemSize);
  }
  unlockRO();
  // The size is returned even when the allocation gave null, so the caller has to test block as
  // well.
  return static_cast<int32_t>(size);
}

// The event resets itself after letting one waiter through, so a consumer that leaves items behind
// can call this to signal it again.
bool unaList::checkDataEvent() {
  const bool has = count() > 0;
  f_dataEvent.setState(has);
  return has;
}

// ---- adding, inserting, setting ----

int32_t unaList::doAdd(void* item) {
  if (!lock(false, kAddTimeout)) return -1;
  int32_t index = count();
  // Finds the insertion point by bisection. Adding 30 to 10, 20, 40 tries index 1 (too low), then
  // index 2 (too high), and ends with low at 2, the first item ranking above the new one.
  if (sorted() && count() > 0) {
    int32_t low = 0;
    int32_t high = count() - 1;
    index = -1;
    while (low <= high) {
      const int32_t middle = (low + high) / 2;
      const int32_t order = compare(slotItem(middle), item);
      if (order < 0) {
        low = middle + 1;
      } else if (order > 0) {
        high = middle - 1;
      } else {
        index = middle;  // in front of the equal item
        break;
      }
    }
    if (index < 0) index = low;
  }
  // The position already respects the order, so `sorted` is kept. The lock stays held from search
  // to insertion, otherwise the index could be stale.
  index = doInsert(index, item, false);
  unlockWO();
  return index;
}

int32_t unaList::doInsert(int32_t index, void* item, bool clearSorted) {
  if (!lock(false, kAddTimeout)) return -2;
  const int32_t n = count();
  if (index < 0 || index > n) {
    unlockWO();
    return -1;
  }
  doSetCapacity(n + 1, false);
  // doSetCapacity reports no failure, so the capacity is checked before any slot moves; on failure
  // the list is unchanged.
  if (capacity() < n + 1) {
    unlockWO();
    return -1;
  }
  if (index < n) {
    // Shifts the tail up one slot, last part first where the ranges overlap, hence memmove.
    // Inserting at 1 in a list of 4 moves slots 1 to 3 into 2 to 4.
    std::memmove(slotAddress(index + 1), slotAddress(index),
                 static_cast<size_t>(n - index) * f_dataItemSize);
  }
  // The count has to rise before doSetItem, which ignores an index at or above count and refuses
  // an empty list.
  f_count.store(n + 1);
  // After the shift this slot still holds a copy of the item now at index + 1. Without zeroing it,
  // doSetItem would release that copy and could free an item still in the list.
  zeroSlot(index);
  doSetItem(index, item, clearSorted, 2);
  f_dataEvent.setState(true);
  unlockWO();
  return index;
}

void unaList::doSetItem(int32_t index, void* item, bool clearSorted, uintptr_t doFree) {
  if (!lockNonEmptyList_r(this, false, f_timeout.load())) return;
  if (index >= 0 && index < count()) {
    // The old item has to go before the new one is stored, because releaseItem reads it from the
    // slot and then zeroes the slot of a record or object.
    releaseItem(index, doFree);
    storeItem(index, item);
    if (clearSorted) f_sorted.store(0);
  }
  unlockWO();
}

int32_t unaList::add(int32_t item) {
  int64_t wide;
  return doAdd(valueItem(item, wide));
}

int32_t unaList::add(int64_t item) {
  return doAdd(f_dataType == uldt_int64 ? static_cast<void*>(&item) : FromInt(item));
}

int32_t unaList::add(const void* item) { return doAdd(const_cast<void*>(item)); }

int32_t unaList::insert(int32_t index, int32_t item) {
  int64_t wide;
  return doInsert(index, valueItem(item, wide), true);
}

int32_t unaList::insert(int32_t index, int64_t item) {
  return doInsert(index, f_dataType == uldt_int64 ? static_cast<void*>(&item) : FromInt(item),
                  true);
}

int32_t unaList::insert(int32_t index, const void* item) {
  return doInsert(index, const_cast<void*>(item), true);
}

void unaList::setItem(int32_t index, int32_t item, uint32_t doFree) {
  int64_t wide;
  doSetItem(index, valueItem(item, wide), true, doFree);
}

void unaList::setItem(int32_t index, int64_t item, uint32_t doFree) {
  doSetItem(index, f_dataType == uldt_int64 ? static_cast<void*>(&item) : FromInt(item), true,
            doFree);
}

void unaList::setItem(int32_t index, const void* item, uint32_t doFree) {
  doSetItem(index, const_cast<void*>(item), true, doFree);
}

int32_t unaList::setItem(const void* itemToReplace, const void* newItem, uint32_t doFree) {
  // Held across search and replacement so that the index found still names the same item when
  // doSetItem uses it.
  if (!lock(false, kReadTimeout)) return 0;
  int32_t index = indexOfRaw(const_cast<void*>(itemToReplace));
  if (index >= 0) {
    doSetItem(index, const_cast<void*>(newItem), true, doFree);
  } else {
    index = doAdd(const_cast<void*>(newItem));
  }
  unlockWO();
  return index;
}

// ---- removing ----

bool unaList::removeByIndex(int32_t index, uint32_t doFree) {
  if (!lockNonEmptyList_r(this, false, f_timeout.load())) return false;
  const int32_t n = count();
  if (index < 0 || index >= n) {
    unlockWO();
    return false;
  }
  // Called while the item is still in place, so the handler can read it at this index; the release
  // that follows may free it.
  notifyBeforeRemove(index);
  try {
    releaseItem(index, doFree);
  } catch (...) {
    // The item leaves the list whatever its release did.
  }
  // Closes the gap: removing index 1 of 4 moves slots 2 and 3 into 1 and 2. Slot 3 then holds a
  // duplicate of the last item, which is zeroed before the count drops to 3.
  if (index < n - 1) {
    std::memmove(slotAddress(index), slotAddress(index + 1),
                 static_cast<size_t>(n - 1 - index) * f_dataItemSize);
  }
  zeroSlot(n - 1);
  f_count.store(n - 1);
  doSetCapacity(n - 1, false);
  if (n - 1 == 0) f_dataEvent.setState(false);
  unlockWO();
  return true;
}

bool unaList::removeFromEdge(bool removeFromBegining) {
  if (!lockNonEmptyList_r(this, false, f_timeout.load())) return false;
  // The outer lock keeps count() - 1 naming the last item until removeByIndex has taken it out.
  const bool removed = removeByIndex(removeFromBegining ? 0 : count() - 1, 2);
  unlockWO();
  return removed;
}

bool unaList::removeRaw(void* item, uint32_t doFree) {
  if (!lockNonEmptyList_r(this, false, f_timeout.load())) return false;
  const int32_t index = indexOfRaw(item);
  const bool removed = index >= 0 && removeByIndex(index, doFree);
  unlockWO();
  return removed;
}

bool unaList::removeItem(int32_t item, uint32_t doFree) {
  int64_t wide;
  return removeRaw(valueItem(item, wide), doFree);
}

bool unaList::removeItem(int64_t item, uint32_t doFree) {
  return removeRaw(f_dataType == uldt_int64 ? static_cast<void*>(&item) : FromInt(item), doFree);
}

bool unaList::removeItem(const void* item, uint32_t doFree) {
  return removeRaw(const_cast<void*>(item), doFree);
}

void unaList::clear(uint32_t doFree, bool force) {
  if (!lock(false, kClearTimeout)) return;
  // Going from the end means nothing has to be shifted. The count drops only after each release,
  // so a handler sees a count that still includes the item it is told about.
  for (int32_t i = count(); i-- > 0;) {
    notifyBeforeRemove(i);
    try {
      releaseItem(i, doFree);
    } catch (...) {
      // As in removeByIndex: the item goes regardless.
    }
    f_count.store(i);
  }
  doSetCapacity(0, force);
  f_dataEvent.setState(false);
  unlockWO();
}

void unaList::setCapacity(int32_t value) {
  if (!lock(false, f_timeout.load())) return;
  doSetCapacity(value, false);
  unlockWO();
}

// ---- copying ----

int32_t unaList::doCopyFrom(const void* source, int32_t sizeInBytes,
                            unaListCopyOpEnum copyOperation, int32_t startIndex) {
  // Refused before the lock is taken, since two lists owning the same pointers would free them
  // twice.
  if (source == nullptr || ownsItems()) return 0;
  const uint8_t* slots = static_cast<const uint8_t*>(source);
  int64_t n;
  if (sizeInBytes < 0) {
    if (f_dataItemSize == 8) {
      std::memcpy(&n, slots, 8);
    } else {
      int32_t narrow;
      std::memcpy(&narrow, slots, 4);
      n = narrow;
    }
    slots += f_dataItemSize;
  } else {
    // A trailing partial slot is dropped: 20 bytes in a list of 8-byte slots count as 2 items.
    n = sizeInBytes / f_dataItemSize;
  }
  // With both counts at or below half of INT32_MAX, the sums below stay within int32_t.
  if (n <= 0 || n > INT32_MAX / 2) return 0;
  if (!lock(false, kCopyTimeout)) return 0;
  const int32_t count32 = static_cast<int32_t>(n);
  const int32_t current = count();
  // Clipping keeps the copy from leaving a gap of unset slots: with 5 items a start of 9 becomes
  // 5, and -1 becomes 0.
  const int32_t start = std::clamp(startIndex, 0, current);
  int32_t newCount;
  switch (copyOperation) {
    case unaco_add:
    case unaco_insert:
      newCount = current + count32;
      break;
    case unaco_replaceExisting:
      // Overwriting may run past the end: 5 items, start 3 and 4 new ones give 7, while a single
      // new one leaves 5.
      newCount = std::max(current, start + count32);
      break;
    case unaco_assign:
      newCount = count32;
      break;
    default:
      unlockWO();
      return 0;
  }
  if (copyOperation == unaco_assign) {
    // The items dropped are released as a removal would release them.
    for (int32_t i = current; i-- > 0;) releaseItem(i, 2);
  }
  // Growing may move the array, so slot addresses are computed only after this, and `source` must
  // not point into this list's own slots.
  doSetCapacity(newCount, false);
  if (capacity() < newCount) {
    unlockWO();
    return 0;
  }
  const size_t bytes = static_cast<size_t>(count32) * f_dataItemSize;
  switch (copyOperation) {
    case unaco_replaceExisting:
      std::memcpy(slotAddress(start), slots, bytes);
      break;
    case unaco_insert:
      // Opens a gap of count32 slots: with 5 items, start 2 and 3 new ones, slots 2 to 4 move to 5
      // to 7 before the gap is filled.
      std::memmove(slotAddress(start + count32), slotAddress(start),
                   static_cast<size_t>(current - start) * f_dataItemSize);
      std::memcpy(slotAddress(start), slots, bytes);
      break;
    case unaco_add:
      std::memcpy(slotAddress(current), slots, bytes);
      break;
    default:
      std::memcpy(slotAddress(0), slots, bytes);
      // A shorter assignment leaves old slots above the new count: going from 10 items to 4 zeroes
      // slots 4 to 9.
      if (current > count32) {
        std::memset(slotAddress(count32), 0,
                    static_cast<size_t>(current - count32) * f_dataItemSize);
      }
      break;
  }
  f_count.store(newCount);
  // Runs after the count is stored, so an override sees the new size while the lock is still held.
  afterRawCopy();
  if (newCount > 0) f_dataEvent.setState(true);
  unlockWO();
  return newCount;
}

int32_t unaList::copyFrom(const void* source, int32_t sizeInBytes, unaListCopyOpEnum copyOperation,
                          int32_t startIndex) {
  return doCopyFrom(source, sizeInBytes, copyOperation, startIndex);
}

int32_t unaList::copyFrom(unaList* source, unaListCopyOpEnum copyOperation, int32_t startIndex) {
  // Only the slot size has to match, not the data type, so pointer slots can be copied into an
  // uldt_int64 list as plain bits.
  if (source == nullptr || source == this || source->f_dataItemSize != f_dataItemSize) return 0;
  // The source stays locked until its slots are copied. If two lists copy from each other at once,
  // the wait for the target's lock in doCopyFrom ends after 100 ms and returns 0.
  if (!source->lock(true, f_timeout.load())) return 0;
  const int32_t result =
      source->count() > 0
          ? doCopyFrom(source->f_list,
                       static_cast<int32_t>(source->count() * static_cast<int32_t>(f_dataItemSize)),
                       copyOperation, startIndex)
          : 0;
  source->unlockRO();
  return result;
}

int32_t unaList::assign(unaList* list) {
  // Ownership is tested here as well because an empty source is handled below without reaching
  // doCopyFrom.
  if (list == nullptr || list == this || list->f_dataItemSize != f_dataItemSize || ownsItems()) {
    return 0;
  }
  if (!list->lock(true, f_timeout.load())) return 0;
  int32_t result = 0;
  if (lock(false, f_timeout.load())) {
    if (list->count() > 0) {
      result = doCopyFrom(list->f_list, list->count() * static_cast<int32_t>(f_dataItemSize),
                          unaco_assign, 0);
    } else {
      // An empty source empties this list, where copyFrom would leave it unchanged. The release
      // handler runs for each item, the before-remove handler does not.
      for (int32_t i = count(); i-- > 0;) releaseItem(i, 2);
      f_count.store(0);
      f_dataEvent.setState(false);
    }
    unlockWO();
  }
  list->unlockRO();
  return result;
}

// ---- order ----

void unaList::swapSlots(int32_t a, int32_t b) {
  // Eight bytes hold the largest slot size.
  uint8_t buffer[8];
  std::memcpy(buffer, slotAddress(a), f_dataItemSize);
  std::memcpy(slotAddress(a), slotAddress(b), f_dataItemSize);
  std::memcpy(slotAddress(b), buffer, f_dataItemSize);
}

void unaList::doReverse() {
  if (!lock(false, f_timeout.load())) return;
  const int32_t n = count();
  // Swaps pairs from both ends inwards; with 5 items it swaps 0 with 4 and 1 with 3, and the
  // middle one stays.
  for (int32_t i = 0; i < n / 2; ++i) swapSlots(i, n - 1 - i);
  unlockWO();
}

void unaList::reverse() { doReverse(); }

// Expects the lock held and left below right. Slots are exchanged through swapSlots, so an
// override can keep parallel data in step.
void unaList::quickSort(int32_t left, int32_t right) {
  int32_t i;
  do {
    i = left;
    int32_t j = right;
    // The pivot is kept as an index, not as a raw item, because an uldt_int64 item is a slot
    // address whose contents change with a swap.
    int32_t pivot = (left + right) / 2;
    do {
      while (compare(slotItem(i), slotItem(pivot)) < 0) ++i;
      while (compare(slotItem(j), slotItem(pivot)) > 0) --j;
      if (i <= j) {
        if (i != j) swapSlots(i, j);
        // The pivot is followed wherever a swap moves it.
        if (pivot == i) {
          // With 30, 10, 20 the pivot is 10 at index 1. Swapping slots 0 and 1 gives 10, 30, 20,
          // and the pivot index follows to 0; otherwise later comparisons would use 30.
          pivot = j;
        } else if (pivot == j) {
          pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurses into the left part and loops over the right one, so only left parts add stack
    // depth.
    if (left < j) quickSort(left, j);
    left = i;
  } while (i < right);
}

bool unaList::sort() {
  if (count() == 0) {
    f_sorted.store(-1);
    return true;
  }
  if (!lock(false, f_timeout.load())) {
    f_sorted.store(0);
    return false;
  }
  if (count() > 1) quickSort(0, count() - 1);
  // Set while the lock is still held, so that another thread's doAdd, which reads the flag under
  // the lock, does not bisect before the slots are in order.
  f_sorted.store(-1);
  unlockWO();
  return true;
}

}  // namespace taliq::media
