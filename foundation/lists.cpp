/*
 * Implements a growable array of untyped pointers. Add and Insert call Grow when the array is
 * full, and each reallocation goes through SetCapacity, which enforces the size limit. Index
 * checks come before slots are changed, so a raised error leaves the contents intact. Remove,
 * Move, Pack and Clear are composed from the simpler operations and rely on their checks.
 */
#include "foundation/lists.h"

#include <algorithm>
#include <utility>

namespace taliq {

// From an empty list the steps run 0, 8, 16 up to 64, then 96 up to 256, then 320 up to 1024, then
// 1152.
int GrownCapacity(int capacity) {
  int delta = 128;
  if (capacity < 64) {
    delta = 8;
  } else if (capacity < 256) {
    delta = 32;
  } else if (capacity < 1024) {
    delta = 64;
  }
  // Computed in 64 bits so a list at the limit asks for more than the limit
  // (and is refused) instead of wrapping.
  return static_cast<int>(std::min<int64_t>(int64_t{capacity} + delta, int64_t{kMaxListSize} + 1));
}

TMyList::TMyList() = default;

TMyList::~TMyList() = default;

void TMyList::Error() { throw EListError(std::string()); }

int TMyList::Add(void* item) {
  if (count_ == capacity_) Grow();
  items_[count_] = item;
  return count_++;
}

void TMyList::Insert(int index, void* item) {
  if (index < 0 || index > count_) Error();
  if (count_ == capacity_) Grow();
  // Copies from the end, because the ranges overlap and a forward copy would overwrite items not
  // yet moved.
  std::move_backward(items_.get() + index, items_.get() + count_, items_.get() + count_ + 1);
  items_[index] = item;
  ++count_;
}

void TMyList::Delete(int index) {
  if (index < 0 || index >= count_) Error();
  std::move(items_.get() + index + 1, items_.get() + count_, items_.get() + index);
  --count_;
}

void* TMyList::Get(int index) const {
  if (index < 0 || index >= count_) Error();
  return items_[index];
}

void TMyList::Put(int index, void* item) {
  if (index < 0 || index >= count_) Error();
  items_[index] = item;
}

void* TMyList::First() const { return Get(0); }

void* TMyList::Last() const { return Get(count_ - 1); }

int TMyList::IndexOf(const void* item) const {
  for (int i = 0; i < count_; ++i) {
    if (items_[i] == item) return i;
  }
  return -1;
}

int TMyList::Remove(const void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TMyList::Exchange(int index1, int index2) {
  if (index1 < 0 || index1 >= count_) Error();
  if (index2 < 0 || index2 >= count_) Error();
  std::swap(items_[index1], items_[index2]);
}

void TMyList::Move(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  // Checked before Delete, and Get checks cur_index, so a bad index changes nothing. With items a,
  // b, c, Move(0, 2) deletes a and inserts it at the end: b, c, a.
  if (new_index < 0 || new_index >= count_) Error();
  void* item = Get(cur_index);
  Delete(cur_index);
  Insert(new_index, item);
}

void TMyList::Pack() {
  // Runs backwards, so a deletion shifts only slots already examined.
  for (int i = count_ - 1; i >= 0; --i) {
    if (items_[i] == nullptr) Delete(i);
  }
}

TMyList& TMyList::Expand() {
  if (count_ == capacity_) Grow();
  return *this;
}

void TMyList::Clear() {
  // The count must drop first, since SetCapacity refuses a capacity below it.
  SetCount(0);
  SetCapacity(0);
}

void TMyList::SetCount(int value) {
  if (value < 0 || value > kMaxListSize) Error();
  if (value > capacity_) SetCapacity(value);
  // Slots past the count can still hold pointers of deleted items, so they are cleared before
  // coming into use.
  if (value > count_) std::fill(items_.get() + count_, items_.get() + value, nullptr);
  count_ = value;
}

void TMyList::SetCapacity(int value) {
  if (value < count_ || value > kMaxListSize) Error();
  if (value == capacity_) return;
  std::unique_ptr<void*[]> items;
  if (value > 0) {
    // Allocated before the old array is released, so a failed allocation leaves the list as it
    // was.
    items = std::make_unique<void*[]>(value);
    std::copy(items_.get(), items_.get() + count_, items.get());
  }
  items_ = std::move(items);
  capacity_ = value;
}

void TMyList::Grow() { SetCapacity(GrownCapacity(capacity_)); }

void TMyList::Sort(const TListSortCompare& compare) {
  if (items_ && count_ > 1) QuickSort(0, count_ - 1, compare);
}

void TMyList::QuickSort(int left, int right, const TListSortCompare& compare) {
  do {
    int i = left;
    int j = right;
    // The item itself is kept, not its index, since the swaps may move it to another slot.
    void* pivot = items_[static_cast<unsigned>(left + right) >> 1];
    do {
      // The bounds keep a comparison function that is not a strict order from
      // walking off the range; a sound one stops at the pivot anyway.
      while (i < right && compare(items_[i], pivot) < 0) ++i;
      while (j > left && compare(items_[j], pivot) > 0) --j;
      // Equal indexes also count, so that both move on and the loop ends.
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurses into the left part only; the outer loop continues with the right part.
    if (left < j) QuickSort(left, j, compare);
    left = i;
  } while (left < right);
}

}  // namespace taliq
