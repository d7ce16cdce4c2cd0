// TMyList: the runtime's growable list of untyped pointers, and the list error.
//
// Every pointer list of the overlay, transfer, DHT and BitTorrent code is a
// TMyList or derives from one. The list owns only its slot array: the items it
// holds belong to the caller, and neither Delete, Clear nor the destructor
// frees them. Capacity grows in the fixed steps of Grow(), so capacities are
// the same on every run; tests and callers may rely on them.
//
// Thread safety: none. A list takes no lock; code that shares one list between
// threads guards it itself.
#ifndef TALIQ_FOUNDATION_LISTS_H_
#define TALIQ_FOUNDATION_LISTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace taliq {

// Raised by TMyList (and lists built on it) for an index or size out of range.
// The list is unchanged when it is raised.
class EListError : public std::runtime_error {
 public:
  explicit EListError(const std::string& message) : std::runtime_error(message) {}
};

// Orders two items: negative when `item1` sorts first, 0 when equal, positive
// when `item2` sorts first.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

// The largest count and capacity of a list.
inline constexpr int kMaxListSize = 134217727;  // 0x7FFFFFF

class TMyList {
 public:
  TMyList();
  virtual ~TMyList();
  TMyList(const TMyList&) = delete;
  TMyList& operator=(const TMyList&) = delete;

  // Appends `item`, growing first when full. Returns the new item's index.
  int Add(void* item);
  // Inserts `item` before `index` (0..Count); later items move up.
  // Raises EListError for any other index.
  void Insert(int index, void* item);
  // Removes the item at `index` (0..Count-1); later items move down. The
  // capacity stays. Raises EListError for any other index.
  void Delete(int index);
  // The item at `index` (0..Count-1); raises EListError for any other index.
  void* Get(int index) const;
  // Replaces the item at `index` (0..Count-1); raises EListError otherwise.
  void Put(int index, void* item);
  // Get(0) and Get(Count-1); an empty list raises EListError.
  void* First() const;
  void* Last() const;
  // The first index holding `item`, searching from 0; -1 when absent.
  int IndexOf(const void* item) const;
  // Deletes the first slot holding `item`. Returns its index, or -1 when absent.
  int Remove(const void* item);
  // Swaps two items; raises EListError when either index is out of range.
  void Exchange(int index1, int index2);
  // Moves the item at `cur_index` to `new_index`; nothing when they are equal.
  // Raises EListError, leaving the list as it was, when either is out of range.
  void Move(int cur_index, int new_index);
  // Deletes every null item.
  void Pack();
  // Grows when full; returns this list.
  TMyList& Expand();
  // Count 0, then capacity 0: the slot array is released. A derived list that
  // owns its items frees them in its override and in its own destructor (the
  // base destructor cannot reach the override).
  virtual void Clear();
  // Sorts in place with `compare` (quicksort around the middle item; equal
  // items end in no defined order). Lists of fewer than 2 items stay as they
  // are. `compare` must not change the list.
  void Sort(const TListSortCompare& compare);

  int Count() const { return count_; }
  // Sets the count; new slots are null. Raises EListError outside
  // 0..kMaxListSize. The capacity rises when needed.
  void SetCount(int value);
  int Capacity() const { return capacity_; }
  // Reallocates the slot array to `value` slots. Raises EListError, the list
  // unchanged, when `value` is below Count or above kMaxListSize, so that a
  // capacity change never loses an item.
  void SetCapacity(int value);
  // The slot array (Count items in use); null while the capacity is 0. Valid
  // until the next change of the capacity.
  void* const* List() const { return items_.get(); }

 protected:
  // Enlarges the capacity: by 8 below 64, by 32 below 256, by 64 below 1024,
  // then by 128.
  virtual void Grow();
  // Raises EListError. List errors carry an empty message: callers tell them apart by type.
  [[noreturn]] static void Error();

 private:
  void QuickSort(int left, int right, const TListSortCompare& compare);

  std::unique_ptr<void*[]> items_;
  int count_ = 0;
  int capacity_ = 0;
};

// The capacity step shared by TMyList and TMyStringList when an insert finds
// the list full: the new capacity for a list of `capacity` slots.
int GrownCapacity(int capacity);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_LISTS_H_
