// The supernode server's in-memory index: bucket tables (`Thashlist`), the keyword and hash
// entries with the share links that hang from them, the 450 result-id slots of connected users,
// and the routines that link and unlink them.
//
// Ownership: an `IndexTables` owns every keyword entry, hash entry and share link in its
// tables and frees them when it goes. Shared files (`record_user_share`) belong to their user;
// the slot table only points at users. Everything is touched by the server thread only; no
// locks. The routines validate nothing: the handlers that feed them check lengths and counts.
#ifndef TALIQ_OVERLAY_SERVER_INDEX_TABLES_H_
#define TALIQ_OVERLAY_SERVER_INDEX_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::overlay::server {

struct tlocal;
struct record_user_share;

// A table of `numitems` cells (at most 65,535), each the head of a chain or nil.
template <typename Cell>
class Thashlist {
 public:
  explicit Thashlist(uint16_t numitems) : bkt(numitems, nullptr) {}
  size_t numitems() const { return bkt.size(); }
  std::vector<Cell*> bkt;
};

inline constexpr uint16_t kHashIndexCells = 4001;
inline constexpr uint16_t kKeywordIndexCells = 4001;
inline constexpr uint16_t kUserSlots = 450;
inline constexpr size_t kSha1Bytes = 20;
// Sharers one SHA-1 may have.
inline constexpr uint8_t kMaxHashSharers = 30;

// One node of the doubly linked chain of shares hanging from a keyword or hash entry.
struct record_share_link {
  record_user_share* share = nullptr;
  record_share_link* prev = nullptr;
  record_share_link* next = nullptr;
};

struct record_keyword {
  std::string bytes;
  uint32_t share_count = 0;
  uint16_t check = 0;
  record_share_link* first = nullptr;  // newest first
  record_keyword* prev = nullptr;
  record_keyword* next = nullptr;
};

struct record_hash {
  std::array<uint8_t, kSha1Bytes> sha1{};
  uint16_t check = 0;  // bytes 2 and 3 of the SHA-1, little-endian
  uint8_t sharers = 0;
  record_share_link* first = nullptr;  // newest first
  record_hash* prev = nullptr;
  record_hash* next = nullptr;
};

// The metadata field a keyword of a shared file came from, numbered as users send them.
inline constexpr uint8_t rfield_title = 1;
inline constexpr uint8_t rfield_artist = 2;
inline constexpr uint8_t rfield_album = 3;
inline constexpr uint8_t rfield_category = 4;
inline constexpr uint8_t rfield_language = 5;
inline constexpr uint8_t rfield_date = 6;

// One keyword of a shared file. `link` is nil for a keyword that occurred earlier in the same
// file: only its first occurrence is linked.
struct record_share_keyword {
  record_keyword* keyword = nullptr;
  record_share_link* link = nullptr;
  uint8_t field = 0;  // rfield_*
};

// One file a user offers; owned by the user's shared-file list.
struct record_user_share {
  uint8_t media_type = 0;
  record_hash* hash = nullptr;
  record_share_link* hash_link = nullptr;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  uint32_t size = 0;
  std::string result;
  std::vector<record_share_keyword> keywords;  // at most 20
  tlocal* owner = nullptr;
};

// The hits one linked supernode delivered for one search.
struct record_server_hits {
  uint32_t ip = 0;  // first octet in the low byte
  uint32_t hits = 0;
};

// One open search of a user, with the hits each linked supernode sent for it.
struct record_user_search {
  uint16_t search_id = 0;
  std::vector<record_server_hits> hit_counters;
};

class IndexTables {
 public:
  IndexTables();
  ~IndexTables();
  IndexTables(const IndexTables&) = delete;
  IndexTables& operator=(const IndexTables&) = delete;

  // The cell of a check word, and of a SHA-1 (its first two bytes, little-endian).
  static size_t KeywordCell(uint16_t check) { return check % kKeywordIndexCells; }
  static size_t HashCell(const std::array<uint8_t, kSha1Bytes>& sha1) {
    return (sha1[0] | (size_t{sha1[1]} << 8)) % kHashIndexCells;
  }

  // Keyword index.
  // The entry in `check`'s cell with that check word and exactly these bytes; nil when none.
  record_keyword* KWList_Findkey(std::string_view text, uint16_t check) const;
  // The entry in `check`'s cell with exactly these bytes, whatever its check word.
  record_keyword* KWList_Findkey_dabuffer(std::string_view text, uint16_t check) const;
  // A new entry with no shares at the head of its cell.
  record_keyword* KWList_Addkey(std::string_view text, uint16_t check);
  static bool KWList_ShareExists(const record_keyword& entry, const record_user_share* share);
  // A new link at the head of the entry's chain; nil when the head already is this share.
  record_share_link* KWList_AddShare(record_keyword* entry, record_user_share* share);
  // Unlinks and frees `link` (nothing for nil); frees the entry once its chain is empty.
  void KWList_DeleteShare(record_keyword* entry, record_share_link* link);
  void KWList_Deletekey(record_keyword* entry);
  // Unlinks every keyword reference of `share` and empties its reference list.
  void DeleteKeywordsItem(record_user_share* share);

  // Hash index, on `current_hash`.
  record_hash* HashList_FindHashkey(uint16_t check) const;
  record_hash* HashList_AddHashKey(uint16_t check);
  record_share_link* KWList_AddSharehash(record_hash* entry, record_user_share* share);
  void KWList_DeletehashShare(record_hash* entry, record_share_link* link);
  void HashList_DeleteHashkey(record_hash* entry);

  // Shares of `current_hash`: whether one more may be indexed for a user at `ip` (first octet
  // in the low byte). False when the hash has 30 sharers already or one of them has that
  // address.
  bool can_share_this_hash(uint32_t ip, uint16_t check) const;
  // Links `share` at the head of `current_hash`'s entry, which it makes when missing.
  void add_hash_key(record_user_share* share, uint16_t check);
  // Unlinks `share` from its hash and its keywords; the share itself stays the caller's.
  void RemoveShare(record_user_share* share);

  // Gives `user` the lowest free slot and sets its result id; -1 stays when all are taken.
  void assign_result_id(tlocal& user);
  // Clears the user's slot when it still points at the user.
  void release_result_id(tlocal& user);
  tlocal* slot_user(int16_t slot) const;

  // Frees every chain; the tables stay usable and empty.
  void FreeHashLists();

  size_t keyword_entries() const;
  size_t hash_entries() const;

  // The SHA-1 the hash routines work on; callers copy it here first.
  std::array<uint8_t, kSha1Bytes> current_hash{};

 private:
  Thashlist<record_hash> hash_index_{kHashIndexCells};
  Thashlist<record_keyword> keyword_index_{kKeywordIndexCells};
  Thashlist<tlocal> user_slots_{kUserSlots};
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_INDEX_TABLES_H_
