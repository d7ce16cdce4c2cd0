// ProfileRecords: the identity store's members over the profile's own rows: contacts, groups,
// favourites and locations, messages, the URI and encrypted-block registries, and the merge of
// a remote copy of the profile. The store (tuid) derives from it, so these are the store's own
// members; their definitions reach the store's tables through that derivation.
//
// Guards: "open" is a profile database attached to the store, "signed in" the sign-in states
// 2, 7, 9 and 11. A member whose guard fails does nothing: lookups answer false or -1, reads
// leave their result unchanged, writers write nothing.
//
// Rows are never removed: a soft delete sets "_del_" and "_upd_" to now. Rows are walked in
// record order ("id" order); texts compare exactly.
//
// Threads: every member is one step under the store's lock, so any thread may call it (the
// folder listing and the file operations use the registries from their own threads). The
// events and hooks are set on the main thread before they can fire; DoOnRemoteProfileSync runs
// on the main thread.
#ifndef TALIQ_IDENTITY_PROFILE_RECORDS_H_
#define TALIQ_IDENTITY_PROFILE_RECORDS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/enum_names.h"
#include "fs/listing_thumbnail.h"
#include "identity/table_store.h"
#include "identity/value.h"

namespace taliq {

class tuid;

// Overlay command that asks the supernodes for a file of the account (an avatar).
inline constexpr uint8_t CMD_PROFILE_LOOKUP = 185;

// One block of the encrypted-block registry ("crypto" row).
struct TZEMCryptoRecord {
  uint16_t Algorithm = 0;
  // Block hashes (see ProfileRecords::BlockHash) of the plain and the stored block.
  std::string OriginalSHA1;
  std::string CryptoSHA1;
  // The block's AES-128 key text.
  std::string Key;
  bool Encrypted = false;
  int64_t Size = 0;
};

// One logged message as the chat and history views read it.
struct TZEMUniversalMessage {
  TUniversalMessageType Type = mtSystem;
  std::string FromPIN;
  std::string ToPIN;
  std::string Msg;
  std::string Unique;
  int64_t Time = 0;
  bool isread = false;
};
using TZEMMessaginResult = std::vector<TZEMUniversalMessage>;

namespace identity {

class SqliteDb;

// The size of the blocks an encrypted item is cut into.
inline constexpr int64_t kCryptoBlockSize = 1048576;

class ProfileRecords : public EncryptedItemRegistry {
 public:
  // --- Locations, contacts, groups, favourites ---

  // Whether a live location row has `location_id` `id`. Guards: open, signed in.
  bool location_exists(std::string_view id);
  // Soft-deletes the first live location row with `location_id` `id`. Guards: open, signed in.
  void location_delete(std::string_view id);

  // del false: whether a live contact has `pin`; del true: whether a soft-deleted one has. False
  // for the own PIN. Guards: open, signed in, contact table present.
  bool contact_exists(std::string_view pin, bool del);
  // Position (from 0, counting live and deleted rows) of the first soft-deleted contact with
  // `pin`; -1 when there is none. Guards: open, signed in, contact table present.
  int32_t deleted_contacts_index(std::string_view pin);
  // Revives the soft-deleted row of `pin` in place, or appends a contact when there is no live
  // one; a live contact stays unchanged. Never adds the own PIN.
  void contact_add(std::string_view pin, std::string_view alias, std::string_view text,
                   uint8_t access_level, bool ocp);
  // Soft-deletes the first live contact with `pin`, then every live group mapping of `pin` and
  // every live message from or to `pin`. Guards: open, signed in.
  void contact_delete(std::string_view pin);

  // Whether a live group has `name` or `group_id` equal to `name`. Guards: open, signed in.
  bool group_exists(std::string_view name);
  // Appends a group named `name` with a new group id ("@" and 10 hex digits) unless such a
  // group exists; with `do_log`, logs "Group <b>NAME</b> created." (the name escaped). Signed in.
  void group_add(std::string_view name, bool do_log);
  // Soft-deletes the first live group named or numbered `name` and every live mapping of its
  // id, then logs "Group <b>NAME</b> deleted.". Guards: open, signed in.
  void group_delete(std::string_view name);
  // True for an empty filter; false when no live group is named or numbered `filter`; true when
  // that group's id is empty; else whether a live mapping links its id and `pin`.
  bool group_in(std::string_view filter, std::string_view pin);
  // Whether a live mapping has `group_map_id` `group` and `pin`. Guards: open, signed in.
  bool group_map_pin(std::string_view group, std::string_view pin);
  // Appends a mapping of `pin` into group id `group` unless it is mapped. Signed in.
  void group_map(std::string_view group, std::string_view pin);
  // Soft-deletes every live mapping of `pin` into `group`. Guards: open, signed in.
  void group_unmap(std::string_view group, std::string_view pin);
  // Sets `column` of the first live group whose "group_id" or "name" is `id`, stamps "_upd_"
  // and sends the row to the user's online devices. Guards: open, signed in; nothing when no
  // group matches.
  void SetGroupValue(std::string_view id, std::string_view column, const Value& value);

  // Whether a live favourite has `favorite_id` `name`. Guards: open, signed in.
  bool favorite_exists(std::string_view name);
  // Appends a favourite unless `full_path` is one. Signed in.
  void favorite_add(std::string_view full_path, std::string_view full_name, int64_t size,
                    uint32_t time);
  // Soft-deletes every live favourite with `favorite_id` `name`. Guards: authorised, open,
  // signed in.
  void favorite_delete(std::string_view name);

  // --- Messages ---

  // Appends a message row (`_upd_` now, `timing` kept as given) when signed in and authorised,
  // and sends it to the user's devices when one of them is online.
  void log_message(uint8_t app_id, std::string_view pin_from, std::string_view pin_to,
                   std::string_view msg, uint32_t timing, TUniversalMessageType type, bool isread,
                   std::string_view unique);
  // Sends a chat message to `pin`: logs it unconfirmed under a new id with the time now, then
  // sends "instant_pm|" session "|" id "|" message. Signed in.
  void contact_SendMessage(std::string_view pin, std::string_view message);
  // Resends to `pin` the oldest live unconfirmed chat message to it that this run of the
  // program has not resent yet, as "instant_sync|" session "|" id "|" time "|" message; nothing
  // when there is none. Signed in. Main thread.
  void send_unread_messages(std::string_view pin);
  // Confirms the message with id `id` sent to `pin` (isread 1), the contact whose read receipt
  // named it. Signed in.
  void mark_read(std::string_view id, std::string_view pin);
  // The live messages of this application exchanged with `pin` whose time lies in
  // [time_from, time_to], newest first. A non-empty `filter` keeps rows whose contact's alias
  // or PIN, or whose text, contains it (ASCII case ignored). Rows with nobody known (no live
  // contact, not from the own PIN, not to a group) are left out. Empty when not signed in.
  TZEMMessaginResult get_messages(std::string_view pin, std::string_view filter, double time_from,
                                  double time_to);
  // The number of live messages of any application from or to `pin`; 0 when not signed in.
  int32_t get_messages_count(std::string_view pin);
  // Hands a received contact text to the session dispatcher (IncomingCommand). Main thread.
  void contact_ReceiveMessage(std::string_view pin, std::string_view message);

  // --- URI and encrypted-block registries ---

  // Row ids count every row of the table from 0 in record order, soft-deleted ones included;
  // -1 is no row.
  //
  // The id of the first live uri row whose "original" or "obfuscated" is the file name of
  // `path`; -1 when none, not open or not signed in.
  int32_t uri_Path2ID(const std::string& path) override;
  // Reads live row `index`; false (result unchanged) otherwise. Guards: open, signed in.
  bool uri(int32_t index, TZEMURIRegistry& result) override;
  // Appends a row for the file names of `entry` unless its plain name is registered. Signed in.
  void uri_add(const TZEMURIRegistry& entry);
  // Rewrites (and revives) the row of `entry`'s plain name. Signed in.
  void uri_update(const TZEMURIRegistry& entry);
  // Rows of the registry are never removed: always throws std::logic_error.
  [[noreturn]] void uri_delete(const TZEMURIRegistry& entry);
  // The id of the first live crypto row whose "original" or "crypto" is `hash`; -1 when none,
  // not open or not signed in.
  int32_t crypto_Hash2ID(std::string_view hash);
  // Reads live row `index`; false (result unchanged) otherwise. Guards: open, signed in.
  bool crypto(int32_t index, TZEMCryptoRecord& result);
  // Appends a row for `block` unless its stored hash is registered. Signed in.
  void crypto_add(const TZEMCryptoRecord& block);
  // Rewrites live row `index` with `block`. Signed in.
  void crypto_update(int32_t index, const TZEMCryptoRecord& block);
  // Appends the plain content of the encrypted item `path` to `ms`, block by block: a block
  // whose hash names a row marked encrypted is deciphered with the row's key, any other block
  // is taken as stored. Throws std::system_error when the file cannot be read (and
  // std::runtime_error when the cipher fails); `ms` then holds nothing of it. Nothing is written
  // to the standard output. Calls are serialised.
  void decrypt_file(const std::string& path, std::string& ms) override;
  // The block hash: Base64 of SHA-1 over the item's size and the block's offset in decimal and
  // the block's bytes, every "/" a blank (28 characters).
  static std::string BlockHash(int64_t item_size, int64_t offset, std::string_view block);

  // Whether the "zelk://" address (prefix in any case, quotes ignored) names this device: the
  // 16 characters after the prefix equal this device's live location id.
  bool isCurrentZELK(std::string_view address);

  // --- Merge of a remote copy of the profile ---

  // Merges the plain profile database `plain` (the bytes of an SQLite file) into the signed-in
  // profile's tables: newer "_upd_" wins row by row and key by key, ties keep the local value,
  // rows and keys only the copy has are added with local ids, nothing local is removed; then
  // every live contact goes offline and OnRemoteProfileSync is raised. Bytes that are not an
  // SQLite file are dropped: false, nothing merged, no event. The working file is private
  // (0600) and deleted in every outcome. Main thread.
  bool SynchronizeProfiles(std::string_view plain);

  // --- Events ---

  // Raised after a merge changed the own avatar key, and by the contact family's users.
  std::function<void()> OnContactsChanged;
  // Raised at the end of every merge of a database copy, also one that failed halfway.
  std::function<void()> OnRemoteProfileSync;
  // The session dispatcher: takes every received contact text with the PIN it came from (the
  // dispatcher checks the sender against it). The overlay fills it.
  std::function<void(const std::string& pin, const std::string& text)> IncomingCommand;

 protected:
  ProfileRecords() = default;
  ~ProfileRecords() override = default;
  ProfileRecords(const ProfileRecords&) = delete;
  ProfileRecords& operator=(const ProfileRecords&) = delete;

 private:
  // The ids of the messages send_unread_messages has resent in this run. Main thread.
  std::set<std::string, std::less<>> SendIDs;
  // Per contact PIN, the message row "id" up to which send_unread_messages has looked: every
  // row at or below it was resent or could not be, so each call reads only newer rows and its
  // cost does not grow with the log. Rows only move up when a pass renumbers them. Main thread.
  std::map<std::string, int64_t, std::less<>> resend_after_;
  // The row "id" of each text this run sent, by its message id, so a receipt (a text may get
  // several: one per sending) finds its row without reading the log; checked against the row
  // before use. At most kSentRowsKept entries. Main thread.
  static constexpr size_t kSentRowsKept = 65536;
  std::map<std::string, int64_t, std::less<>> sent_rows_;
  void NoteSentRow(std::string_view unique, int64_t id);
  tuid& self();
  // A new record id: the first 10 upper-case hex digits of SHA-1 of a new short GUID.
  static std::string NewRecordId();
  // Sends row `id` of `table` to the user's online devices (CMD_SYNC) when authorised.
  void SendRow(std::string_view table, int64_t id);
  // The row's position among all rows of `table`, -1 when it has none.
  int32_t PositionOf(std::string_view table, int64_t id);
  // The "id" of the row at position `index` among all rows when it is live.
  bool LiveRowAt(std::string_view table, int32_t index, int64_t* id);
  // Soft-deletes the given rows.
  void SoftDelete(std::string_view table, const std::vector<int64_t>& ids);

  // The merge of the working database `copy` into the store's tables, inside `transaction`.
  // Returns the avatar requests to send and whether a contact or the own avatar changed.
  struct MergeOutcome;
  void MergeTables(SqliteDb& copy, const TableStore::ScopedTransaction& transaction,
                   MergeOutcome& outcome);

  std::mutex decrypt_mutex_;
};

}  // namespace identity
}  // namespace taliq

#endif  // TALIQ_IDENTITY_PROFILE_RECORDS_H_
