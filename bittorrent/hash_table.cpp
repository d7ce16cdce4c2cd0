/*
 * Keeps string keys in 128 buckets of records, each record holding the index of its item in a
 * store that the derived class owns. A write goes from SetItem through FindIndex and, for a new
 * key, AddKey, which hands out a spare index or the one just past the store. Delete and Rename
 * free items through the virtual FDeleteIndex and push their indexes on spare_; Compact closes
 * those gaps and rewrites the indexes in the records. AddKey, Delete and Rename drop
 * next_allowed_, so a walk over the keys needs a new Restart after them.
 */
#include "bittorrent/hash_table.h"

#include <utility>

namespace taliq::bittorrent {
namespace {

std::string NotFound(std::string_view key) {
  return "Key \"" + std::string(key) + "\" not found";
}

constexpr char kNextAfterChange[] =
    "Cannot get Next as the hash has been modified since Restart was called";

}  // namespace

// Shifts each byte in by four bits and ORs the top nibble back into bits 4 to 7. Different keys
// can share the whole hash: "A" (0x41) gives 0x23456741, the OR with 0x20 makes it 0x23456761, and
// "a" ends at the same value, so both land in bucket 97.
uint32_t HashThis(std::string_view key) {
  if (key.empty()) throw EHashInvalidKeyError("Key cannot be an empty string");
  // The seed and the missing clear of the top nibble are the table's historical form; bucket
  // choice depends on them.
  uint32_t h = 0x12345670u;
  for (unsigned char b : key) {
    h = (h << 4) + b;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= g >> 24;
  }
  return h;
}

// Compares the key text, since hashes collide. The outputs are written only on a hit, and the
// returned pointer holds only until the bucket's records change.
const THashRecord* THash::Find(std::string_view key, uint32_t* bucket, size_t* position) const {
  const uint32_t b = HashThis(key) & (kBuckets - 1);
  const auto& records = keys_[b];
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].Key == key) {
      if (bucket) *bucket = b;
      if (position) *position = i;
      return &records[i];
    }
  }
  return nullptr;
}

int32_t THash::FindIndex(std::string_view key) const {
  const THashRecord* record = Find(key, nullptr, nullptr);
  return record ? record->ItemIndex : -1;
}

bool THash::Exists(std::string_view key) const { return Find(key, nullptr, nullptr) != nullptr; }

int32_t THash::AddKey(std::string_view key) {
  // Hashed before the spare stack is touched, so an empty key throws with nothing changed.
  const uint32_t h = HashThis(key);
  int32_t index;
  if (!spare_.empty()) {
    index = spare_.back();
    spare_.pop_back();
  } else {
    // The store has not grown yet, so the caller must fill this cell before another key is added,
    // or the same index would be handed out twice.
    index = FIndexMax() + 1;
  }
  keys_[h & (kBuckets - 1)].push_back(THashRecord{h, index, std::string(key)});
  next_allowed_ = false;
  return index;
}

void THash::RemoveRecord(uint32_t bucket, size_t position) {
  auto& records = keys_[bucket];
  // The last record fills the gap, which avoids shifting the rest but changes the order within the
  // bucket.
  if (position + 1 != records.size()) records[position] = std::move(records.back());
  records.pop_back();
}

void THash::Delete(std::string_view key) {
  next_allowed_ = false;
  uint32_t bucket = 0;
  size_t position = 0;
  const THashRecord* record = Find(key, &bucket, &position);
  if (!record) throw EHashFindError(NotFound(key));
  // Copied out because RemoveRecord overwrites or destroys the record that the pointer refers to.
  const int32_t index = record->ItemIndex;
  FDeleteIndex(index);
  spare_.push_back(index);
  RemoveRecord(bucket, position);
  AutoCompact();
}

void THash::Rename(std::string_view key, std::string_view new_name) {
  next_allowed_ = false;
  uint32_t bucket = 0;
  size_t position = 0;
  const THashRecord* record = Find(key, &bucket, &position);
  if (!record) throw EHashFindError(NotFound(key));
  const int32_t index = record->ItemIndex;
  // The old record goes first, so renaming a key to itself finds no target below and gets its
  // index back in a new record.
  RemoveRecord(bucket, position);
  uint32_t new_bucket = 0;
  size_t new_position = 0;
  if (Find(new_name, &new_bucket, &new_position)) {
    THashRecord& target = keys_[new_bucket][new_position];
    FDeleteIndex(target.ItemIndex);
    spare_.push_back(target.ItemIndex);
    target.ItemIndex = index;
  } else {
    const uint32_t h = HashThis(new_name);
    keys_[h & (kBuckets - 1)].push_back(THashRecord{h, index, std::string(new_name)});
  }
  AutoCompact();
}

void THash::AutoCompact() {
  const int64_t spare = static_cast<int64_t>(spare_.size());
  if (allow_compact_ && spare >= 100 && 2 * static_cast<int64_t>(FIndexMax()) > spare) Compact();
}

void THash::Compact() {
  if (!allow_compact_) return;
  const int32_t max = FIndexMax();
  if (max < 0) {
    spare_.clear();
    return;
  }
  std::vector<bool> free_cell(static_cast<size_t>(max) + 1, false);
  for (int32_t index : spare_) {
    if (index >= 0 && index <= max) free_cell[index] = true;
  }
  std::vector<int32_t> new_index(static_cast<size_t>(max) + 1);
  for (int32_t i = 0; i <= max; ++i) new_index[i] = i;
  int32_t j = 0;
  int32_t top = max;
  // Fills the lowest free cell from the highest occupied one until the cursors meet. With cells 0
  // to 4 and 1 and 3 free, item 4 moves to cell 1, top then falls to 3, and the store is cut to
  // three cells.
  while (j < top) {
    if (free_cell[j]) {
      while (top > j && free_cell[top]) --top;
      if (top > j) {
        FMoveIndex(top, j);
        free_cell[j] = false;
        free_cell[top] = true;
        new_index[top] = j;
      }
    } else {
      ++j;
    }
  }
  int32_t occupied = max;
  while (occupied >= 0 && free_cell[occupied]) --occupied;
  FTrimIndexes(occupied + 1);
  spare_.clear();
  // The records still carry the old indexes; new_index maps a moved item to its new cell and
  // leaves the others as they were.
  for (auto& records : keys_) {
    for (auto& record : records) {
      if (record.ItemIndex >= 0 && record.ItemIndex <= max) {
        record.ItemIndex = new_index[record.ItemIndex];
      }
    }
  }
}

void THash::ForgetKeys() {
  spare_.clear();
  for (auto& records : keys_) records.clear();
}

void THash::Clear() {
  FClearItems();
  ForgetKeys();
}

int THash::ItemCount() const {
  size_t count = 0;
  for (const auto& records : keys_) count += records.size();
  return static_cast<int>(count);
}

void THash::Restart() {
  iterator_ = THashIterator{};
  next_allowed_ = true;
  has_current_ = false;
  current_key_.clear();
}

bool THash::Next() {
  if (!next_allowed_) throw EHashIterateError(kNextAfterChange);
  // Covers a fresh Restart and also a Previous that ran off the front, which leaves ck at -1.
  if (iterator_.ck == -1) iterator_ = THashIterator{0, 0};
  while (iterator_.ck < static_cast<int32_t>(kBuckets)) {
    const auto& records = keys_[iterator_.ck];
    if (iterator_.cx < static_cast<int32_t>(records.size())) {
      current_key_ = records[iterator_.cx].Key;
      has_current_ = true;
      // The cursor rests one past the key just returned, while current_key_ keeps a copy of it for
      // CurrentKey.
      ++iterator_.cx;
      return true;
    }
    ++iterator_.ck;
    iterator_.cx = 0;
  }
  return false;
}

bool THash::Previous() {
  if (!next_allowed_) throw EHashIterateError(kNextAfterChange);
  if (iterator_.ck < 0) return false;
  // A Next that ran off the end leaves ck at 128, so stepping back starts after the last record of
  // bucket 127.
  if (iterator_.ck >= static_cast<int32_t>(kBuckets)) {
    iterator_.ck = kBuckets - 1;
    iterator_.cx = static_cast<int32_t>(keys_[iterator_.ck].size());
  }
  --iterator_.cx;
  while (iterator_.cx < 0) {
    --iterator_.ck;
    if (iterator_.ck < 0) return false;
    iterator_.cx = static_cast<int32_t>(keys_[iterator_.ck].size()) - 1;
  }
  current_key_ = keys_[iterator_.ck][iterator_.cx].Key;
  has_current_ = true;
  return true;
}

std::string THash::CurrentKey() const {
  if (!next_allowed_) {
    throw EHashIterateError(
        "Cannot find CurrentKey as the hash has been modified since Restart was called");
  }
  if (!has_current_) {
    throw EHashIterateError("Cannot find CurrentKey as Next has not yet been called after Restart");
  }
  return current_key_;
}

TObjectHash::~TObjectHash() { ForgetKeys(); }

BObject& TObjectHash::Items(std::string_view key) const {
  BObject* item = Get(key);
  // A key stored with a null item also ends here, although Exists reports it as present.
  if (!item) throw EHashFindError(NotFound(key));
  return *item;
}

BObject* TObjectHash::Get(std::string_view key) const {
  const int32_t index = FindIndex(key);
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return nullptr;
  return items_[index].get();
}

void TObjectHash::SetItem(std::string_view key, std::unique_ptr<BObject> item) {
  int32_t index = FindIndex(key);
  if (index < 0) index = AddKey(key);
  // AddKey may have returned the index just past the end; growing here keeps FIndexMax in step
  // with the indexes handed out.
  if (index >= static_cast<int32_t>(items_.size())) items_.resize(static_cast<size_t>(index) + 1);
  items_[index] = std::move(item);
}

void TObjectHash::FDeleteIndex(int32_t index) {
  if (index >= 0 && index < static_cast<int32_t>(items_.size())) items_[index].reset();
}

void TObjectHash::FMoveIndex(int32_t from, int32_t to) { items_[to] = std::move(items_[from]); }

void TObjectHash::FTrimIndexes(int32_t count) { items_.resize(static_cast<size_t>(count)); }

void TObjectHash::FClearItems() { items_.clear(); }

}  // namespace taliq::bittorrent
