// The string-keyed table that holds bencoded dictionaries: `THash` (128 fixed buckets, a
// free-index stack, compaction, a restartable iterator) and `TObjectHash`, which owns the
// decoded values stored in it. `HashThis` is the key hash.
//
// Misuse raises the `EHashError` family: a missing key (`EHashFindError`), iteration after a
// change of the key set (`EHashIterateError`), an empty key (`EHashInvalidKeyError`).
//
// A table belongs to one thread at a time; nothing here locks.
#ifndef TALIQ_BITTORRENT_HASH_TABLE_H_
#define TALIQ_BITTORRENT_HASH_TABLE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bittorrent/bencode_value.h"

namespace taliq::bittorrent {

class EHashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EHashFindError : public EHashError {
 public:
  using EHashError::EHashError;
};
class EHashIterateError : public EHashError {
 public:
  using EHashError::EHashError;
};
class EHashInvalidKeyError : public EHashError {
 public:
  using EHashError::EHashError;
};

// The 32-bit hash of a key; the bucket is its low 7 bits. Throws EHashInvalidKeyError for an
// empty key.
uint32_t HashThis(std::string_view key);

struct THashRecord {
  uint32_t Hash = 0;
  int32_t ItemIndex = 0;
  std::string Key;
};

// Bucket index and position in the bucket; (-1, 0) before the first Next.
struct THashIterator {
  int32_t ck = -1;
  int32_t cx = 0;
};

// Keys and the index of each key's item; the item store itself is the derived class's.
class THash {
 public:
  static constexpr uint32_t kShift = 7;
  static constexpr uint32_t kBuckets = 1u << kShift;

  THash() = default;
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;
  virtual ~THash() = default;

  bool Exists(std::string_view key) const;
  // Frees the key's item. Throws EHashFindError when the key is missing.
  void Delete(std::string_view key);
  // Moves the item of `key` under `new_name`, freeing an item already stored there. Throws
  // EHashFindError when `key` is missing.
  void Rename(std::string_view key, std::string_view new_name);

  // Starts an iteration over the keys in bucket order. Any change of the key set ends it:
  // Next, Previous and CurrentKey then throw EHashIterateError until the next Restart.
  void Restart();
  bool Next();
  bool Previous();
  std::string CurrentKey() const;

  // Moves the items down into the free cells and cuts the store to the occupied ones.
  void Compact();
  void Clear();
  static THashIterator NewIterator() { return THashIterator{}; }

  int ItemCount() const;
  bool AllowCompact() const { return allow_compact_; }
  void SetAllowCompact(bool allow) { allow_compact_ = allow; }
  THashIterator CurrentIterator() const { return iterator_; }
  // Free item indexes waiting for reuse.
  size_t SpareCount() const { return spare_.size(); }

 protected:
  // The item store: free the item at an index, move one cell to another, cut the store to a
  // length, free everything, and the highest index (-1 when empty).
  virtual void FDeleteIndex(int32_t index) = 0;
  virtual void FMoveIndex(int32_t from, int32_t to) = 0;
  virtual void FTrimIndexes(int32_t count) = 0;
  virtual void FClearItems() = 0;
  virtual int32_t FIndexMax() const = 0;

  // The item index of `key`, or -1. Throws EHashInvalidKeyError for an empty key.
  int32_t FindIndex(std::string_view key) const;
  // Records `key` (not yet present) under a fresh index (a spare one first) and returns it.
  int32_t AddKey(std::string_view key);
  // Empties keys and spare stack without touching the store (for Clear and destruction).
  void ForgetKeys();

 private:
  const THashRecord* Find(std::string_view key, uint32_t* bucket, size_t* position) const;
  void RemoveRecord(uint32_t bucket, size_t position);
  void AutoCompact();

  std::array<std::vector<THashRecord>, kBuckets> keys_;
  std::vector<int32_t> spare_;
  bool next_allowed_ = false;
  bool has_current_ = false;
  std::string current_key_;
  bool allow_compact_ = true;
  THashIterator iterator_;
};

// A table that owns its items: a bencoded dictionary.
class TObjectHash final : public THash, public BObject {
 public:
  TObjectHash() : BObject(Kind::kDictionary) {}
  ~TObjectHash() override;

  // The item of `key`. Throws EHashFindError ("Key "<key>" not found") when missing.
  BObject& Items(std::string_view key) const;
  // Stores `item` under `key`, freeing the one it replaces.
  void SetItem(std::string_view key, std::unique_ptr<BObject> item);
  // The item of `key`, or nullptr when missing (no throw for a missing key).
  BObject* Get(std::string_view key) const;
  // Cells in the item store, free ones included.
  size_t StoreSize() const { return items_.size(); }

 protected:
  void FDeleteIndex(int32_t index) override;
  void FMoveIndex(int32_t from, int32_t to) override;
  void FTrimIndexes(int32_t count) override;
  void FClearItems() override;
  int32_t FIndexMax() const override { return static_cast<int32_t>(items_.size()) - 1; }

 private:
  std::vector<std::unique_ptr<BObject>> items_;
};

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_HASH_TABLE_H_
