// TableStore: the identity store's tables on SQLite. One connection holds an in-memory database
// with the in-memory copy "<table>_cache" of every schema table; the settings file is attached
// as "settings" and, while a user is signed in, the profile file as "profile". Every read and
// write of the accessors goes to the in-memory copies; the synchronisation pass carries them to
// the files.
//
// Several programs of the suite share the settings file (WAL journal, busy time-out). The pass
// therefore merges instead of copying: rows that this program appended are written through to
// the file at once (or, when the file is busy, at the next pass), rows that it edited are
// written at the pass unless the file holds a newer "_upd_", and the in-memory copies are then
// reloaded from the file, so the rows of the other programs are kept and arrive here. The
// setup program (application id 0) never writes a file after building its tables, except the
// settings keys of config_keys::IsSetupWrittenKey, which it writes through at once.
//
// A pair whose disk table cannot be built (another program held the file for longer than the
// wait) is not lost: every pass tries it again, reads that need it wait for it (AwaitPair),
// and writes to it are kept (Defer) and applied once it is built.
//
// Rows are never deleted: "_del_" 0 or null marks a live row, a time a soft-deleted one.
//
// Ownership: the store owns its connection. Threads: every member takes the store's lock, so
// any thread may call them; a caller that needs several calls as one step holds Lock() around
// them (the lock is recursive).
#ifndef TALIQ_IDENTITY_TABLE_STORE_H_
#define TALIQ_IDENTITY_TABLE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity/row_text.h"
#include "identity/sqlite_db.h"
#include "identity/value.h"

namespace taliq::identity {

// The database names of the attached files.
inline constexpr std::string_view kSettingsDatabase = "settings";
inline constexpr std::string_view kProfileDatabase = "profile";
// The extension of the settings and profile files.
inline constexpr std::string_view kDatabaseExtension = ".vfs";
// How long a write waits for another program that holds the settings file.
inline constexpr int kBusyTimeoutMs = 1000;
// How long the store waits for the file at creation, and a read for a table pair that could
// not be built yet.
inline constexpr int kStartWaitMs = 10000;

// The settings file of this computer: `cache_folder` (ending in "/"), the name derived from
// the device identifier, ".vfs".
std::string SettingsFilePath(std::string_view cache_folder, std::string_view device_id);

// Which rows a lookup admits.
enum class RowFilter { kLive, kDeleted, kAny };

// The SQL condition that holds for the rows `filter` selects ("1" for all).
std::string RowFilterSql(RowFilter filter);

// One "column = value" test of a lookup.
using Condition = std::pair<std::string, Value>;

class TableStore {
 public:
  // Attaches the settings file (made with mode 0600 when missing) and builds the local pairs
  // (ProfileCheck(true)), waiting up to `start_wait_ms` for other programs that hold the file;
  // reads wait as long for a pair that is not built. `application_id` 0 makes a store that
  // writes only the setup program's keys. Throws SqliteError when the file cannot be opened.
  TableStore(const std::string& settings_file, uint8_t application_id,
             int start_wait_ms = kStartWaitMs);
  ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  std::unique_lock<std::recursive_mutex> Lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

  uint8_t application_id() const { return application_id_; }
  const std::string& settings_file() const { return settings_file_; }

  // Builds the pairs of the local (true) or profile schema and appends them: each disk table is
  // made or brought to the schema's columns ("_upd_", "_del_", "id", the schema's; "_sync_" and
  // "_la_" dropped), then copied into its in-memory copy. A table that fails is left as far as
  // it got and the next one is built. The profile schema needs AttachProfile first.
  void ProfileCheck(bool local);

  // Whether the store has a pair for `table` that is not built yet.
  bool Pending(std::string_view table) const;
  // Tries to build the pair of `table` while it is pending, for up to the start wait; true
  // when the table can be used afterwards.
  bool AwaitPair(std::string_view table);
  // Keeps `write` until the pending pair of `table` is built, then runs it under the lock.
  void Defer(std::string_view table, std::function<void()> write);
  // Tries once to build every pending pair (each pass does).
  void RetryPendingPairs();

  // The position of the in-memory copy "<name>_cache" among the table objects (disk table at
  // 2k, copy at 2k+1), -1 when there is none.
  int32_t AllTableIndex(std::string_view name) const;
  // The names of the table objects in order: "config", "config_cache", "routers", ...
  std::vector<std::string> TableNames() const;
  // Drops every in-memory copy and forgets every pair (the files keep their tables).
  void DropPairs();

  // Attaches `path` (made with mode 0600 when missing) as "profile"; DetachProfile undoes it
  // and drops the profile pairs. Throws SqliteError.
  void AttachProfile(const std::string& path);
  void DetachProfile();
  bool profile_attached() const;

  // What a synchronisation pass did.
  enum class PassResult {
    kStopped,  // the setup program: its own keys are in the file, nothing else is written
    kDone,     // the files hold this program's changes and the copies were reloaded
    kBusy,     // another program held a file too long, or a write failed: nothing changed
  };
  // One pass: this program's appended and edited rows to the files, the copies reloaded, then
  // this program's "apps" row refreshed ("quit" 0, "status" from `locked`) in the copy and the
  // file. `quit_requested` is set when the row asked this program to end.
  PassResult SyncPass(bool locked, bool* quit_requested);

  // Asks the program with `app_id` to end: "quit" 1 in its live "apps" rows of the file.
  // False when no such row exists, the file is busy, or this is the setup program.
  bool RequestQuit(uint8_t app_id);

  // Row access on the in-memory copy of schema table `table`. A table that the store does not
  // hold (or that failed to build) behaves as missing: lookups find nothing, counts are -1,
  // HasTable is false.
  bool HasTable(std::string_view table) const;
  // Whether the table has the column.
  bool HasColumn(std::string_view table, std::string_view column) const;
  // The "id" of the first row, in table order, that passes `filter` and all (or, with
  // `any_of`, one) of `conditions`.
  std::optional<int64_t> FindRow(std::string_view table, const std::vector<Condition>& conditions,
                                 bool any_of, RowFilter filter) const;
  // The "id" of every row, in table order, that passes `filter` and all of `conditions`.
  std::vector<int64_t> FindRows(std::string_view table, const std::vector<Condition>& conditions,
                                RowFilter filter) const;
  // The "id" of the index-th (from 0) row that passes `filter`.
  std::optional<int64_t> RowAt(std::string_view table, int64_t index, RowFilter filter) const;
  // The number of rows that pass `filter`; -1 for a missing table.
  int64_t CountRows(std::string_view table, RowFilter filter) const;
  // The stored cell; null for a column the table lacks or a row that does not exist.
  Value ReadCell(std::string_view table, int64_t id, std::string_view column) const;
  // The "data_value" of the first live row of key table `table` whose "data" is `key`; nullopt
  // when there is none, or no such table (which `has_table`, when given, tells apart). One kept
  // statement per table, served by an index that holds every column it reads.
  std::optional<Value> ReadKeyValue(std::string_view table, std::string_view key,
                                    bool* has_table = nullptr);

  // Told of the changes of the in-memory copies of the key tables ("config", "profile"), for a
  // caller that keeps what it read: `key` names the key whose rows changed, nullopt that rows
  // of any key may have (a build or drop of the copy, a rolled-back transaction, a set-based
  // write). A pass tells only the keys whose rows it changed. Called under the store's lock on
  // the thread that makes the change; it must not call the store. Set it before other threads
  // use the store.
  using KeyChangeListener =
      std::function<void(std::string_view table, std::optional<std::string_view> key)>;
  void SetKeyChangeListener(KeyChangeListener listener);
  // `columns` of every row, in table order, that passes `filter`, read in one statement; a
  // column the table lacks reads as null. Empty for a missing table.
  std::vector<std::vector<Value>> ReadColumns(std::string_view table,
                                              const std::vector<std::string>& columns,
                                              RowFilter filter) const;
  // Every column of the row (empty when there is none).
  Row ReadRow(std::string_view table, int64_t id) const;
  // The first row, in table order, with an "id" above `after` that passes `filter` and all of
  // `conditions`, in one statement.
  std::optional<int64_t> FindRowAfter(std::string_view table, int64_t after,
                                      const std::vector<Condition>& conditions,
                                      RowFilter filter) const;
  // The largest "id" of the table's in-memory copy; 0 when it is empty or missing.
  int64_t LastRowId(std::string_view table) const;
  // A count that changes whenever rows of the in-memory copy of `table` may have changed
  // (SqliteDb::ChangeMark): equal counts let a caller keep what it read from the table.
  uint64_t ChangeMark(std::string_view table) const;
  // The connection, for a caller that watches the statements it runs (sqlite3_trace_v2); it
  // must run nothing on it. Use it under Lock().
  sqlite3* connection() { return db_.handle(); }
  // Sets columns of a row; the pass writes them to the file. Throws SqliteError (for example
  // for a column the table lacks).
  void UpdateRow(std::string_view table, int64_t id, const Row& values);
  // Appends a row with `values` and returns its "id"; written through to the file unless this
  // is the setup program (when the file is busy, the next pass writes it).
  int64_t AppendRow(std::string_view table, const Row& values);

  // The in-memory copy of `table` through the row interface of row_text.h; null when missing.
  // Use it under Lock().
  std::unique_ptr<RowTable> RowTableOf(std::string_view table);

  class ScopedTransaction;

  // Sets `values` in every row of `table` that passes `filter`, as UpdateRow does for each row,
  // in one statement; returns their ids in table order. Throws SqliteError.
  std::vector<int64_t> UpdateRows(std::string_view table, RowFilter filter, const Row& values);

  // A database file attached to the store's connection as "merge_copy" for MergeRowsFrom, and
  // detached when this object goes. The file came from outside: while it is attached the
  // connection runs in defensive mode and trusts no function of a schema. Holds the store's
  // lock for its lifetime; make it before the ScopedTransaction it is read in (ATTACH cannot run
  // inside a transaction). Throws SqliteError when the file cannot be attached.
  class AttachedCopy {
   public:
    AttachedCopy(TableStore& store, const std::string& path);
    ~AttachedCopy();
    AttachedCopy(const AttachedCopy&) = delete;
    AttachedCopy& operator=(const AttachedCopy&) = delete;

   private:
    TableStore& store_;
    std::unique_lock<std::recursive_mutex> lock_;
    int defensive_ = 0;
    int trusted_schema_ = 1;
  };

  // How MergeRowsFrom matches and takes the rows of a table of the attached copy.
  struct RowMerge {
    // The columns that name a row on every device; a row with one of them null or empty names
    // none, so it is neither matched nor taken.
    std::vector<std::string> key_columns;
    // The copy's columns that the store's table has too ("id" left out); they hold the keys.
    std::vector<std::string> columns;
    // A column whose change in an updated row is reported (empty for none).
    std::string watch_column;
  };
  struct RowMergeResult {
    int64_t updated = 0;
    int64_t appended = 0;
    // Ids of the updated rows whose watch column changed, in table order.
    std::vector<int64_t> watched;
  };
  // Within `transaction`, merges table `table` of the AttachedCopy into the store's table as a
  // few set-based statements. The first of the copy's rows with a key (in record order) stands
  // for that key. Every row of the store with that key takes its columns when the copy's
  // "_upd_" is newer (a tie keeps the store's row); they are written at the next pass like
  // UpdateRow's. The copy's keys the store lacks are appended in the copy's order with ids of
  // this store ("_del_" null taken as 0), written through to the file like AppendRow's. Ids of
  // the copy are never used. Throws SqliteError; the caller's transaction then takes back what
  // SQLite has not.
  RowMergeResult MergeRowsFrom(std::string_view table, const RowMerge& merge,
                               const ScopedTransaction& transaction);

  // One SQL transaction around many changes of the store (a merge of thousands of rows), so
  // the rows written through to the files cost one commit, and a failure takes back all of
  // them. It holds the store's lock for its lifetime. Row writes inside it nest as savepoints.
  // Destroyed without Commit, or after a failed Commit, it rolls the copies and the files back
  // and restores which rows the next pass must write. Make it on the thread that makes the
  // changes; not for the setup program's store (its writes go to the file by key).
  class ScopedTransaction {
   public:
    // Throws SqliteError when the transaction cannot begin (a file held by another program).
    explicit ScopedTransaction(TableStore& store);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;
    // Throws SqliteError when the commit fails; the destructor then rolls back.
    void Commit();
    // False once SQLite itself ended the transaction after an error (disk full, I/O); what
    // runs after that would no longer be part of it.
    bool active() const;

   private:
    struct Marks {
      std::set<int64_t> dirty;
      std::set<int64_t> pending;
    };
    TableStore& store_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::map<std::string, Marks, std::less<>> marks_;
    std::unique_ptr<Transaction> transaction_;
    bool committed_ = false;
  };

 private:
  struct Pair {
    std::string name;
    std::string database;
    bool ready = false;
    // A key table: one row per key in "data", its value in "data_value".
    bool key_table = false;
    // Columns of the in-memory copy other than "id", in order.
    std::vector<std::string> columns;
    // Rows edited here since the last reload.
    std::set<int64_t> dirty;
    // Rows appended here that the file does not hold yet.
    std::set<int64_t> pending;
    // The kept read of ReadKeyValue; owned by the connection, cleared with its statements.
    Statement* key_read = nullptr;
  };

  void BuildPair(Pair& pair, bool key_table, const std::vector<std::string>& schema_columns,
                 const std::vector<std::string>& schema_types);
  // Builds `pair` from its schema table, swallowing a failure; runs its deferred writes once it
  // is built.
  void TryBuildPair(Pair& pair);
  // The setup program's keys changed in memory, written to the file by key; false when the
  // file was busy (they stay queued).
  bool FlushSetupKeys();
  // Queues the key of config row `id` for FlushSetupKeys when it is a setup program's key.
  void NoteSetupWrite(std::string_view table, int64_t id);
  std::vector<int64_t> QueryIds(std::string_view table, const std::vector<Condition>& conditions,
                                bool any_of, RowFilter filter, bool first_only) const;
  Pair* FindPair(std::string_view table);
  const Pair* FindPair(std::string_view table) const;
  bool writes_files() const { return application_id_ != 0; }
  // Attaches `path` as `database` in WAL mode with synchronous NORMAL. A file that was empty
  // (just made) is left at synchronous OFF for its first tables, and the call answers true:
  // the caller then calls SyncNormally before anything else is written to it.
  bool AttachFile(const std::string& path, std::string_view database);
  void SyncNormally(std::string_view database);
  // Switches the attached `database` to WAL, trying again while another program holds the
  // file, until the start-up wait is over.
  void EnableWal(std::string_view database);
  // Within a pass's transaction: this program's rows of `pair` into its file, then the copy
  // reloaded from the file.
  void MergePair(Pair& pair);
  void RefreshAppsRow(bool locked, bool* quit_requested);
  // Tells the listener that the rows of `key` (nullopt: of any key) of `pair` changed, when it
  // is a key table.
  void KeyChanged(const Pair& pair, std::optional<std::string_view> key) const;
  // KeyChanged for `key` when it is a text.
  void KeyChanged(const Pair& pair, const Value& key) const;
  // KeyChanged of any key for every key table.
  void AllKeysChanged() const;
  // Within a pass, before `pair`'s copy is reloaded from `file`: KeyChanged for every key whose
  // rows the reload changes.
  void ReloadedKeysChanged(const Pair& pair, const std::string& file, const std::string& cache);

  const std::string settings_file_;
  const uint8_t application_id_;
  const int start_wait_ms_;
  // Writes to pairs that are not built yet, by table name.
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> deferred_;
  // The setup program's keys waiting to be written to the file.
  std::set<std::string, std::less<>> setup_dirty_;
  mutable std::recursive_mutex mutex_;
  mutable SqliteDb db_;
  std::vector<Pair> pairs_;
  bool profile_attached_ = false;
  KeyChangeListener key_listener_;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_TABLE_STORE_H_
