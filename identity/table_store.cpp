/*
 * Keeps each table of the settings and profile files as a pair: the table in its attached file,
 * and a copy named with "_cache" in the in-memory main database. Reads go to the copy; edits
 * change the copy and note the row's id in the pair's dirty or pending set, and SyncPass merges
 * those rows into the file and reloads the copy from it. A pair whose file was locked stays not
 * ready, and FindPair hides it until a later try builds it. Methods that lock mutex_ call one
 * another, so it has to be recursive.
 */
#include "identity/table_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "identity/account_keys.h"
#include "identity/config_keys.h"
#include "identity/schema.h"

namespace taliq::identity {
namespace {

constexpr std::string_view kCopySuffix = "_cache";

struct ColumnInfo {
  std::string name;
  std::string type;
};

std::vector<ColumnInfo> TableColumns(SqliteDb& db, std::string_view database,
                                     std::string_view table) {
  std::unique_ptr<Statement> st = db.PrepareOnce("PRAGMA " + QuoteIdentifier(database) +
                                                 ".table_info(" + QuoteIdentifier(table) + ")");
  std::vector<ColumnInfo> columns;
  while (st->Step()) columns.push_back({st->Column(1).AsText(), st->Column(2).AsText()});
  return columns;
}

bool Contains(const std::vector<ColumnInfo>& columns, std::string_view name) {
  for (const ColumnInfo& c : columns) {
    if (c.name == name) return true;
  }
  return false;
}

std::string SqlType(ColumnType type) { return type == ColumnType::kString ? "TEXT" : "INTEGER"; }

// "a", "b", ... for the statements that copy rows between a file and a copy.
std::string ColumnList(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) {
    if (!out.empty()) out += ", ";
    out += QuoteIdentifier(c);
  }
  return out;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Runs an INSERT of `values` into `target` (prefixed with "id" when `id` is given).
int64_t InsertValues(SqliteDb& db, const std::string& target, const Row& values,
                     std::optional<int64_t> id) {
  std::string names, marks;
  int n = 0;
  // Names and marks grow together: with an id and values for two columns, n runs from 1 to 3 and
  // the marks read "?1, ?2, ?3". The binding below must follow the same order, the id first and
  // then the row's entries.
  auto add = [&](std::string_view name) {
    if (n++) {
      names += ", ";
      marks += ", ";
    }
    names += QuoteIdentifier(name);
    marks += "?" + std::to_string(n);
  };
  if (id) add("id");
  for (const auto& entry : values) add(entry.first);
  std::string sql = n == 0 ? "INSERT INTO " + target + " DEFAULT VALUES"
                           : "INSERT INTO " + target + " (" + names + ") VALUES (" + marks + ")";
  Statement& st = db.Prepare(sql);
  int index = 1;
  if (id) st.Bind(index++, Value(*id));
  for (const auto& entry : values) st.Bind(index++, entry.second);
  st.Run();
  return db.LastInsertRowId();
}

// Presents one table's copy as a RowTable by forwarding to the store, which must outlive it.
// FindRows uses kAny, so a row marked deleted is found as well. AppendRow adds a row without
// values, to be filled with UpdateRow under the handle it returned.
class CacheRowTable final : public RowTable {
 public:
  CacheRowTable(TableStore& store, std::string table) : store_(store), table_(std::move(table)) {}

  std::vector<int64_t> FindRows(const RowKey& key) override {
    return store_.FindRows(table_, key, RowFilter::kAny);
  }
  Value ReadCell(int64_t handle, std::string_view column) override {
    return store_.ReadCell(table_, handle, column);
  }
  int64_t AppendRow() override { return store_.AppendRow(table_, {}); }
  void UpdateRow(int64_t handle, const Row& values) override {
    store_.UpdateRow(table_, handle, values);
  }

 private:
  TableStore& store_;
  std::string table_;
};

}  // namespace

// A null "_del_" counts as live, which covers rows that were there before the column was added. In
// SQL null > 0 is not true, so kDeleted leaves them out: null and 0 are live, 1 is deleted, and
// kAny gives the constant "1" that lets each row through.
std::string RowFilterSql(RowFilter filter) {
  switch (filter) {
    case RowFilter::kLive:
      return "IFNULL(\"_del_\", 0) = 0";
    case RowFilter::kDeleted:
      return "\"_del_\" > 0";
    case RowFilter::kAny:
      break;
  }
  return "1";
}

std::string SettingsFilePath(std::string_view cache_folder, std::string_view device_id) {
  return std::string(cache_folder) + LocalSettingsName(device_id) + std::string(kDatabaseExtension);
}

TableStore::TableStore(const std::string& settings_file, uint8_t application_id, int start_wait_ms)
    : settings_file_(settings_file),
      application_id_(application_id),
      start_wait_ms_(start_wait_ms),
      db_(":memory:") {
  // Several programs share the file: at start-up a longer hold by one of them is waited out.
  db_.SetBusyTimeout(start_wait_ms_);
  const bool made = AttachFile(settings_file_, kSettingsDatabase);
  ProfileCheck(true);
  // A new file keeps synchronous = OFF until its tables exist, so this comes after ProfileCheck.
  // For a file that had content, AttachFile has already set NORMAL.
  if (made) SyncNormally(kSettingsDatabase);
  db_.SetBusyTimeout(kBusyTimeoutMs);
}

// Runs no pass, so rows still in the dirty or pending sets are not written to the files here; a
// last SyncPass has to come before.
TableStore::~TableStore() = default;

bool TableStore::AttachFile(const std::string& path, std::string_view database) {
  // SQLite would make the file with the umask's mode; the settings and profile are private.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw SqliteError(SQLITE_CANTOPEN, path + ": " + std::strerror(errno));
  struct stat st {};
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  ::close(fd);
  // The descriptor above is closed before SQLite opens the file: POSIX locks belong to the
  // process, and closing a second descriptor later would drop the ones SQLite holds.
  db_.Prepare("ATTACH DATABASE ?1 AS " + QuoteIdentifier(database)).Bind(1, Value(path)).Run();
  try {
    // An empty file holds nothing a power cut could lose: its first header and the empty
    // tables built on it need no flush to the disk (a lost header leaves an empty file again,
    // and WAL frames that did not reach the disk fail their checksums and are dropped). The
    // flushes would cost a fresh home tens of milliseconds at start-up, more while other
    // writes fill the disk's journal.
    if (empty) db_.Exec("PRAGMA " + QuoteIdentifier(database) + ".synchronous = OFF");
    EnableWal(database);
    if (!empty) SyncNormally(database);
  } catch (const SqliteError&) {
    db_.Exec("DETACH DATABASE " + QuoteIdentifier(database));
    throw;
  }
  return empty;
}

void TableStore::EnableWal(std::string_view database) {
  // Two programs that find the file new both hold its read lock while each asks for the
  // exclusive one the switch needs. SQLite answers one of them "busy" at once, without the
  // busy handler, since waiting could never end; that one lets go and tries again.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(start_wait_ms_);
  while (true) {
    try {
      db_.Exec("PRAGMA " + QuoteIdentifier(database) + ".journal_mode = WAL");
      return;
    } catch (const SqliteError& e) {
      if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TableStore::SyncNormally(std::string_view database) {
  // With WAL, NORMAL never corrupts the file; a power cut can only lose the last passes.
  db_.Exec("PRAGMA " + QuoteIdentifier(database) + ".synchronous = NORMAL");
}

void TableStore::ProfileCheck(bool local) {
  std::unique_lock lock(mutex_);
  const Schema& schema = SchemaFor(local);
  bool waited = false;
  for (const SchemaTable& table : schema.tables) {
    Pair pair;
    pair.name = table.name;
    pair.database = std::string(local ? kSettingsDatabase : kProfileDatabase);
    // Once one table had to give up, the others would wait as long in vain: they stay pending
    // for the next pass or the first read that needs them.
    if (!waited) {
      TryBuildPair(pair);
      waited = !pair.ready;
    }
    // The pair is listed even when it is not ready, so TableNames and AllTableIndex keep the
    // schema's order, and Pending can tell a table that waits from one that does not exist.
    pairs_.push_back(std::move(pair));
  }
}

void TableStore::TryBuildPair(Pair& pair) {
  const SchemaTable* table = SchemaFor(pair.database == kSettingsDatabase).Find(pair.name);
  if (table == nullptr) return;
  std::vector<std::string> names, types;
  if (table->row_table) {
    for (const SchemaAttribute& a : table->attributes) {
      names.push_back(a.name);
      types.push_back(SqlType(a.type));
    }
  }
  try {
    BuildPair(pair, !table->row_table, names, types);
  } catch (const SqliteError&) {
    // Left pending: the next pass, or a read that needs it, tries again.
    return;
  }
  KeyChanged(pair, std::nullopt);
  auto waiting = deferred_.find(pair.name);
  if (waiting == deferred_.end()) return;
  // The list is moved out and its entry erased before the writes run, so a write that calls Defer
  // again starts a new list instead of changing the one being walked. The writes run under mutex_,
  // in the order they were deferred.
  std::vector<std::function<void()>> writes = std::move(waiting->second);
  deferred_.erase(waiting);
  for (const std::function<void()>& write : writes) write();
}

bool TableStore::Pending(std::string_view table) const {
  std::unique_lock lock(mutex_);
  for (const Pair& pair : pairs_) {
    if (pair.name == table) return !pair.ready;
  }
  return false;
}

// Holds mutex_ while it keeps trying, so other threads' calls wait too. A table that is ready or
// not listed at all returns at once with HasTable's answer. The deadline is checked after a try,
// so a pending table gets at least one, and the wait can pass start_wait_ms_ by the length of the
// last try.
bool TableStore::AwaitPair(std::string_view table) {
  std::unique_lock lock(mutex_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(start_wait_ms_);
  while (true) {
    Pair* pending = nullptr;
    for (Pair& pair : pairs_) {
      if (pair.name == table) pending = pair.ready ? nullptr : &pair;
    }
    if (pending == nullptr) return HasTable(table);
    // Each try waits up to the busy time-out for the other program.
    TryBuildPair(*pending);
    if (pending->ready) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void TableStore::Defer(std::string_view table, std::function<void()> write) {
  std::unique_lock lock(mutex_);
  deferred_[std::string(table)].push_back(std::move(write));
}

void TableStore::RetryPendingPairs() {
  std::unique_lock lock(mutex_);
  for (Pair& pair : pairs_) {
    if (pair.ready) continue;
    TryBuildPair(pair);
    // The file is still held: the others would only wait as long.
    if (!pair.ready) return;
  }
}

// First brings the file's table up to the wanted columns inside one transaction, then makes the
// in-memory copy from the columns the file ended up with. An exception leaves ready false, and a
// later call can start over, because columns already there are skipped and a half-made copy is
// dropped. Columns that only another program knows are copied too, so that merging a whole row
// keeps them.
void TableStore::BuildPair(Pair& pair, bool key_table,
                           const std::vector<std::string>& schema_columns,
                           const std::vector<std::string>& schema_types) {
  const std::string file = QuoteIdentifier(pair.database) + "." + QuoteIdentifier(pair.name);
  const std::string alter = "ALTER TABLE " + file + " ";
  std::vector<ColumnInfo> columns;
  {
    // Other programs may upgrade the same file at the same moment: read and change the
    // columns under the file's write lock.
    Transaction transaction(db_);
    std::vector<std::string> wanted = schema_columns;
    std::vector<std::string> wanted_types = schema_types;
    if (key_table) {
      wanted = {"data", "data_value"};
      wanted_types = {"TEXT", "TEXT"};
    }
    columns = TableColumns(db_, pair.database, pair.name);
    if (columns.empty()) {
      // A new table gets its columns in the order that adding them one by one would give,
      // in one statement: each ALTER TABLE has SQLite rewrite and parse the file's whole
      // schema again, which made creating a fresh settings file cost milliseconds a table.
      std::vector<std::string> made = {"id", "_upd_", "_del_"};
      std::string definition =
          "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"_upd_\" INTEGER, \"_del_\" INTEGER";
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (std::find(made.begin(), made.end(), wanted[i]) != made.end()) continue;
        made.push_back(wanted[i]);
        definition += ", " + QuoteIdentifier(wanted[i]) + " " + wanted_types[i];
      }
      db_.Exec("CREATE TABLE " + file + " (" + definition + ")");
    } else if (!Contains(columns, "id")) {
      // "id" must be the auto-increment key, which ALTER TABLE cannot add: rebuild the table.
      std::vector<std::string> kept;
      for (const ColumnInfo& c : columns) kept.push_back(c.name);
      // The rows are copied without an id, so each gets a fresh one from the new key. The rename,
      // copy and drop share one transaction, so a failure brings the table back as it was.
      const std::string old_name = pair.name + "_restructure";
      db_.Exec(alter + "RENAME TO " + QuoteIdentifier(old_name));
      std::string definition = "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
      for (const ColumnInfo& c : columns) {
        definition += ", " + QuoteIdentifier(c.name) + (c.type.empty() ? "" : " " + c.type);
      }
      db_.Exec("CREATE TABLE " + file + " (" + definition + ")");
      db_.Exec("INSERT INTO " + file + " (" + ColumnList(kept) + ") SELECT " + ColumnList(kept) +
               " FROM " + QuoteIdentifier(pair.database) + "." + QuoteIdentifier(old_name));
      db_.Exec("DROP TABLE " + QuoteIdentifier(pair.database) + "." + QuoteIdentifier(old_name));
    }
    columns = TableColumns(db_, pair.database, pair.name);
    for (std::string_view stamp : {"_upd_", "_del_"}) {
      if (!Contains(columns, stamp))
        db_.Exec(alter + "ADD COLUMN " + QuoteIdentifier(stamp) + " INTEGER");
    }
    for (std::string_view old : {"_sync_", "_la_"}) {
      if (!Contains(columns, old)) continue;
      try {
        db_.Exec(alter + "DROP COLUMN " + QuoteIdentifier(old));
      } catch (const SqliteError&) {
        // A column that SQLite cannot drop (indexed by another program) is merely unused.
      }
    }
    columns = TableColumns(db_, pair.database, pair.name);
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (Contains(columns, wanted[i])) continue;
      db_.Exec(alter + "ADD COLUMN " + QuoteIdentifier(wanted[i]) + " " + wanted_types[i]);
    }
    columns = TableColumns(db_, pair.database, pair.name);
    transaction.Commit();
  }

  pair.key_table = key_table;
  pair.columns.clear();
  std::string definition = "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const ColumnInfo& c : columns) {
    if (c.name == "id") continue;
    pair.columns.push_back(c.name);
    definition += ", " + QuoteIdentifier(c.name) + (c.type.empty() ? "" : " " + c.type);
  }
  const std::string cache = "main." + QuoteIdentifier(pair.name + std::string(kCopySuffix));
  // A try that failed after making the copy leaves it behind, so it is dropped first, and its
  // index goes with it.
  db_.Exec("DROP TABLE IF EXISTS " + cache);
  db_.Exec("CREATE TABLE " + cache + " (" + definition + ")");
  const std::string list = "\"id\", " + ColumnList(pair.columns);
  db_.Exec("INSERT INTO " + cache + " (" + list + ") SELECT " + list + " FROM " + file);
  if (key_table) {
    // Holds every column of a read by key in the order it wants: the read never visits the
    // table itself.
    db_.Exec("CREATE INDEX main." + QuoteIdentifier(pair.name + "_cache_data") + " ON " +
             QuoteIdentifier(pair.name + std::string(kCopySuffix)) +
             " (\"data\", \"id\", \"_del_\", \"data_value\")");
  } else if (std::find(pair.columns.begin(), pair.columns.end(), "pin") != pair.columns.end()) {
    // Contacts and group members are looked up by PIN for every avatar shown; without an
    // index each lookup walks the whole copy.
    db_.Exec("CREATE INDEX main." + QuoteIdentifier(pair.name + "_cache_pin") + " ON " +
             QuoteIdentifier(pair.name + std::string(kCopySuffix)) + " (\"pin\")");
  }
  pair.ready = true;
}

// Gives the place of the copy in TableNames' list, where pair k has its file table at 2k and its
// copy at 2k + 1: the second pair (k = 1) has its copy at 3. Pending pairs count as well, and an
// unknown name gives -1.
int32_t TableStore::AllTableIndex(std::string_view name) const {
  std::unique_lock lock(mutex_);
  for (size_t k = 0; k < pairs_.size(); ++k) {
    if (pairs_[k].name == name) return static_cast<int32_t>(2 * k + 1);
  }
  return -1;
}

std::vector<std::string> TableStore::TableNames() const {
  std::unique_lock lock(mutex_);
  std::vector<std::string> names;
  for (const Pair& pair : pairs_) {
    names.push_back(pair.name);
    names.push_back(pair.name + std::string(kCopySuffix));
  }
  return names;
}

// Removes only the copies; the tables in the files stay. The listener is told while the pairs are
// still listed, and the statements are finalised before the tables they read are dropped. Edits
// not yet merged are lost with the pairs.
void TableStore::DropPairs() {
  std::unique_lock lock(mutex_);
  AllKeysChanged();
  db_.ForgetStatements();
  for (const Pair& pair : pairs_) {
    db_.Exec("DROP TABLE IF EXISTS main." + QuoteIdentifier(pair.name + std::string(kCopySuffix)));
  }
  pairs_.clear();
}

// A database name can be attached only once at a time, so a profile that is still attached goes
// first. No pairs are made here: that takes ProfileCheck(false), by which time the flushing mode
// is already NORMAL.
void TableStore::AttachProfile(const std::string& path) {
  std::unique_lock lock(mutex_);
  if (profile_attached_) DetachProfile();
  if (AttachFile(path, kProfileDatabase)) SyncNormally(kProfileDatabase);
  profile_attached_ = true;
}

// Merges nothing: the profile's dirty and pending sets go with its pairs, so edits that are to
// reach the file need a completed SyncPass first.
void TableStore::DetachProfile() {
  std::unique_lock lock(mutex_);
  if (!profile_attached_) return;
  for (const Pair& pair : pairs_) {
    if (pair.database == kProfileDatabase) KeyChanged(pair, std::nullopt);
  }
  db_.ForgetStatements();
  // The key_read of a settings pair pointed at a statement that was just finalised; null makes
  // ReadKeyValue prepare a new one.
  for (Pair& pair : pairs_) pair.key_read = nullptr;
  std::vector<Pair> kept;
  for (Pair& pair : pairs_) {
    if (pair.database == kProfileDatabase) {
      db_.Exec("DROP TABLE IF EXISTS main." +
               QuoteIdentifier(pair.name + std::string(kCopySuffix)));
    } else {
      kept.push_back(std::move(pair));
    }
  }
  pairs_ = std::move(kept);
  // Writes deferred for this profile must not run on the tables of the next one.
  for (const SchemaTable& table : SchemaFor(false).tables) deferred_.erase(table.name);
  db_.Exec("DETACH DATABASE " + QuoteIdentifier(kProfileDatabase));
  profile_attached_ = false;
}

bool TableStore::profile_attached() const {
  std::unique_lock lock(mutex_);
  return profile_attached_;
}

// Tries the pending pairs, then merges the ready ones and refreshes the "apps" row in one
// transaction, so a failure undoes the changes to files and copies alike. The dirty and pending
// sets are cleared only after the commit, and kBusy leaves them for the next pass. When
// writes_files() is false nothing is merged and only the setup keys are written.
TableStore::PassResult TableStore::SyncPass(bool locked, bool* quit_requested) {
  std::unique_lock lock(mutex_);
  if (quit_requested) *quit_requested = false;
  RetryPendingPairs();
  if (!writes_files()) return FlushSetupKeys() ? PassResult::kStopped : PassResult::kBusy;
  bool quit = false;
  try {
    Transaction transaction(db_);
    for (Pair& pair : pairs_) {
      if (pair.ready) MergePair(pair);
    }
    RefreshAppsRow(locked, &quit);
    transaction.Commit();
  } catch (const SqliteError&) {
    // The rollback restored the copies as well: the same rows go at the next pass.
    AllKeysChanged();
    // Reached on any SQLite failure, not just a lock. A quit request seen before the rollback is
    // not reported, but its row still holds 1, so a later pass finds it.
    return PassResult::kBusy;
  }
  for (Pair& pair : pairs_) {
    pair.dirty.clear();
    pair.pending.clear();
  }
  if (quit_requested) *quit_requested = quit;
  return PassResult::kDone;
}

// The order matters: pending rows are added to the file, dirty rows are updated there, and only
// then is the copy emptied and filled from the file, since until then it holds the only version of
// the edits. A pending row goes in without its id, which another program may have used in the
// file, so it comes back under the id that the file gave it.
void TableStore::MergePair(Pair& pair) {
  const std::string file = QuoteIdentifier(pair.database) + "." + QuoteIdentifier(pair.name);
  const std::string cache = "main." + QuoteIdentifier(pair.name + std::string(kCopySuffix));
  const std::string list = ColumnList(pair.columns);
  for (int64_t id : pair.pending) {
    db_.Prepare("INSERT INTO " + file + " (" + list + ") SELECT " + list + " FROM " + cache +
                " WHERE \"id\" = ?1")
        .Bind(1, Value(id))
        .Run();
  }
  for (int64_t id : pair.dirty) {
    if (pair.pending.contains(id)) continue;
    // The newer "_upd_" wins; on a tie this program's edit is the later one.
    db_.Prepare("UPDATE " + file + " SET (" + list + ") = (SELECT " + list + " FROM " + cache +
                " WHERE \"id\" = ?1) WHERE \"id\" = ?1 AND IFNULL(\"_upd_\", 0) <= (SELECT "
                "IFNULL(\"_upd_\", 0) FROM " +
                cache + " WHERE \"id\" = ?1)")
        .Bind(1, Value(id))
        .Run();
    // Zero changes has two causes: the file's row is newer, or it is gone. With "_upd_" at 100 in
    // the copy, a file row at 100 is overwritten, while one at 101 stays and the reload drops the
    // local edit. Only a missing row is inserted again, under a new id.
    if (db_.Changes() > 0) continue;
    Statement& exists = db_.Prepare("SELECT 1 FROM " + file + " WHERE \"id\" = ?1");
    bool found = exists.Bind(1, Value(id)).Step();
    exists.Reset();
    if (!found) {
      db_.Prepare("INSERT INTO " + file + " (" + list + ") SELECT " + list + " FROM " + cache +
                  " WHERE \"id\" = ?1")
          .Bind(1, Value(id))
          .Run();
    }
  }
  // Must run while the copy still has its old rows, since it compares the two tables.
  if (pair.key_table) ReloadedKeysChanged(pair, file, cache);
  db_.Prepare("DELETE FROM " + cache).Run();
  const std::string with_id = "\"id\", " + list;
  db_.Prepare("INSERT INTO " + cache + " (" + with_id + ") SELECT " + with_id + " FROM " + file)
      .Run();
}

// Runs after the merges, so the copy already holds what other programs wrote, a quit request
// included. It writes the same values under the same id to the file and the copy, which keeps the
// two equal without marking the row dirty.
void TableStore::RefreshAppsRow(bool locked, bool* quit_requested) {
  const Pair* apps = FindPair("apps");
  if (!apps) return;
  const std::string file = QuoteIdentifier(apps->database) + "." + QuoteIdentifier("apps");
  Row values{{"app_id", Value(application_id_)},
             {"quit", Value(0)},
             {"status", Value(locked ? 1 : 0)},
             {"_upd_", Value(Now())},
             {"_del_", Value(0)}};
  std::optional<int64_t> id =
      FindRow("apps", {{"app_id", Value(application_id_)}}, false, RowFilter::kLive);
  if (!id) {
    int64_t new_id = InsertValues(db_, file, values, std::nullopt);
    InsertValues(db_, "main." + QuoteIdentifier("apps_cache"), values, new_id);
    return;
  }
  *quit_requested = ReadCell("apps", *id, "quit").AsInt() == 1;
  // The request is read before this update, which sets "quit" back to 0; once the pass commits,
  // the same request is not reported again.
  std::string sets;
  int n = 0;
  for (const auto& entry : values) {
    if (n++) sets += ", ";
    sets += QuoteIdentifier(entry.first) + " = ?" + std::to_string(n);
  }
  for (const std::string& target : {file, "main." + QuoteIdentifier("apps_cache")}) {
    Statement& st = db_.Prepare("UPDATE " + target + " SET " + sets + " WHERE \"id\" = ?" +
                                std::to_string(n + 1));
    int index = 1;
    for (const auto& entry : values) st.Bind(index++, entry.second);
    st.Bind(index, Value(*id)).Run();
  }
}

// Writes straight to the file, where a pass of the other program picks the request up; this
// store's own copy shows it after its next completed pass. False covers a missing live row for
// app_id, an SQLite failure such as a busy file, and a store that does not write files.
bool TableStore::RequestQuit(uint8_t app_id) {
  std::unique_lock lock(mutex_);
  const Pair* apps = FindPair("apps");
  if (!writes_files() || !apps) return false;
  try {
    Transaction transaction(db_);
    db_.Prepare("UPDATE " + QuoteIdentifier(apps->database) + "." + QuoteIdentifier("apps") +
                " SET \"quit\" = 1, \"_upd_\" = ?1 WHERE \"app_id\" = ?2 AND " +
                RowFilterSql(RowFilter::kLive))
        .Bind(1, Value(Now()))
        .Bind(2, Value(app_id))
        .Run();
    int changed = db_.Changes();
    transaction.Commit();
    return changed > 0;
  } catch (const SqliteError&) {
    return false;
  }
}

// A pending pair gives null just like an unknown name, which keeps the readers and writers below
// from using a copy that is not there yet. The pointer leads into pairs_, so it is void once pairs
// are added or dropped. Needs mutex_ held.
TableStore::Pair* TableStore::FindPair(std::string_view table) {
  for (Pair& pair : pairs_) {
    if (pair.name == table) return pair.ready ? &pair : nullptr;
  }
  return nullptr;
}

const TableStore::Pair* TableStore::FindPair(std::string_view table) const {
  return const_cast<TableStore*>(this)->FindPair(table);
}

bool TableStore::HasTable(std::string_view table) const {
  std::unique_lock lock(mutex_);
  return FindPair(table) != nullptr;
}

bool TableStore::HasColumn(std::string_view table, std::string_view column) const {
  std::unique_lock lock(mutex_);
  const Pair* pair = FindPair(table);
  if (!pair) return false;
  if (column == "id") return true;
  for (const std::string& c : pair->columns) {
    if (c == column) return true;
  }
  return false;
}

std::optional<int64_t> TableStore::FindRow(std::string_view table,
                                           const std::vector<Condition>& conditions, bool any_of,
                                           RowFilter filter) const {
  std::unique_lock lock(mutex_);
  std::vector<int64_t> ids = QueryIds(table, conditions, any_of, filter, true);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

std::vector<int64_t> TableStore::FindRows(std::string_view table,
                                          const std::vector<Condition>& conditions,
                                          RowFilter filter) const {
  std::unique_lock lock(mutex_);
  return QueryIds(table, conditions, false, filter, false);
}

// Needs mutex_ held. The conditions stand in parentheses so that OR cannot get past the row
// filter: one condition on "app_id" with kLive gives IFNULL("_del_", 0) = 0 AND ("app_id" = ?1).
// Without conditions the parentheses hold 1, so the filter alone decides. A null value matches no
// row, as SQL's = is never true for null.
std::vector<int64_t> TableStore::QueryIds(std::string_view table,
                                          const std::vector<Condition>& conditions, bool any_of,
                                          RowFilter filter, bool first_only) const {
  std::vector<int64_t> ids;
  if (!FindPair(table)) return ids;
  std::string where;
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) where += any_of ? " OR " : " AND ";
    where += QuoteIdentifier(conditions[i].first) + " = ?" + std::to_string(i + 1);
  }
  if (where.empty()) where = "1";
  Statement& st = db_.Prepare("SELECT \"id\" FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE " + RowFilterSql(filter) + " AND (" + where +
                              ") ORDER BY \"id\"" + (first_only ? " LIMIT 1" : ""));
  for (size_t i = 0; i < conditions.size(); ++i) {
    st.Bind(static_cast<int>(i + 1), conditions[i].second);
  }
  while (st.Step()) ids.push_back(st.Column(0).AsInt());
  st.Reset();
  return ids;
}

std::optional<int64_t> TableStore::FindRowAfter(std::string_view table, int64_t after,
                                                const std::vector<Condition>& conditions,
                                                RowFilter filter) const {
  std::unique_lock lock(mutex_);
  if (!FindPair(table)) return std::nullopt;
  // The conditions are numbered from ?2 because ?1 is the id to go past. Passing each result back
  // as after walks the rows in id order, and rows added or removed on the way do not shift the
  // position as they would with RowAt.
  std::string where = "\"id\" > ?1";
  for (size_t i = 0; i < conditions.size(); ++i) {
    where += " AND " + QuoteIdentifier(conditions[i].first) + " = ?" + std::to_string(i + 2);
  }
  Statement& st = db_.Prepare("SELECT \"id\" FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE " + RowFilterSql(filter) + " AND " + where +
                              " ORDER BY \"id\" LIMIT 1");
  st.Bind(1, Value(after));
  for (size_t i = 0; i < conditions.size(); ++i) {
    st.Bind(static_cast<int>(i + 2), conditions[i].second);
  }
  std::optional<int64_t> id;
  if (st.Step()) id = st.Column(0).AsInt();
  st.Reset();
  return id;
}

int64_t TableStore::LastRowId(std::string_view table) const {
  std::unique_lock lock(mutex_);
  if (!FindPair(table)) return 0;
  Statement& st = db_.Prepare("SELECT IFNULL(MAX(\"id\"), 0) FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)));
  int64_t id = 0;
  if (st.Step()) id = st.Column(0).AsInt();
  st.Reset();
  return id;
}

// Watches the copy, not the file's table. MergePair writes the copy's rows anew, so the mark of a
// table with rows moves at each completed merge even if their content stayed the same.
uint64_t TableStore::ChangeMark(std::string_view table) const {
  std::unique_lock lock(mutex_);
  return db_.ChangeMark(std::string(table) + std::string(kCopySuffix));
}

std::optional<int64_t> TableStore::RowAt(std::string_view table, int64_t index,
                                         RowFilter filter) const {
  std::unique_lock lock(mutex_);
  if (!FindPair(table) || index < 0) return std::nullopt;
  Statement& st = db_.Prepare(
      "SELECT \"id\" FROM main." + QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
      " WHERE " + RowFilterSql(filter) + " ORDER BY \"id\" LIMIT 1 OFFSET ?1");
  st.Bind(1, Value(index));
  std::optional<int64_t> id;
  if (st.Step()) id = st.Column(0).AsInt();
  st.Reset();
  return id;
}

int64_t TableStore::CountRows(std::string_view table, RowFilter filter) const {
  std::unique_lock lock(mutex_);
  if (!FindPair(table)) return -1;
  Statement& st = db_.Prepare("SELECT COUNT(*) FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE " + RowFilterSql(filter));
  int64_t count = st.Step() ? st.Column(0).AsInt() : 0;
  st.Reset();
  return count;
}

Value TableStore::ReadCell(std::string_view table, int64_t id, std::string_view column) const {
  std::unique_lock lock(mutex_);
  if (!HasColumn(table, column)) return Value();
  Statement& st = db_.Prepare("SELECT " + QuoteIdentifier(column) + " FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE \"id\" = ?1");
  st.Bind(1, Value(id));
  Value v;
  if (st.Step()) v = st.Column(0);
  st.Reset();
  return v;
}

// The pair remembers its prepared statement, which spares building the SQL text and looking it up
// for each read. If several live rows hold the key, the one with the lowest id answers. A missing
// row gives nullopt, while a row with a null value gives a null Value; has_table tells a missing
// or pending table from a missing key.
std::optional<Value> TableStore::ReadKeyValue(std::string_view table, std::string_view key,
                                              bool* has_table) {
  std::unique_lock lock(mutex_);
  Pair* pair = FindPair(table);
  if (has_table != nullptr) *has_table = pair != nullptr;
  if (!pair) return std::nullopt;
  if (pair->key_read == nullptr) {
    pair->key_read =
        &db_.Prepare("SELECT \"data_value\" FROM main." +
                     QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) + " WHERE " +
                     RowFilterSql(RowFilter::kLive) + " AND \"data\" = ?1 ORDER BY \"id\" LIMIT 1");
  }
  Statement& st = *pair->key_read;
  // The key is bound without a copy, so the Reset below, which clears the bindings, has to come
  // before the caller's text goes away.
  st.BindTextView(1, key);
  std::optional<Value> value;
  if (st.Step()) value = st.Column(0);
  st.Reset();
  return value;
}

std::vector<std::vector<Value>> TableStore::ReadColumns(std::string_view table,
                                                       const std::vector<std::string>& columns,
                                                       RowFilter filter) const {
  std::unique_lock lock(mutex_);
  std::vector<std::vector<Value>> rows;
  if (!FindPair(table) || columns.empty()) return rows;
  std::string select;
  for (const std::string& column : columns) {
    if (!select.empty()) select += ", ";
    // A column the table lacks is read as NULL, so the values keep the places of the columns asked
    // for: {"pin", "x"} on a table without "x" selects "pin", NULL.
    select += HasColumn(table, column) ? QuoteIdentifier(column) : std::string("NULL");
  }
  Statement& st = db_.Prepare("SELECT " + select + " FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE " + RowFilterSql(filter) + " ORDER BY \"id\"");
  while (st.Step()) {
    std::vector<Value>& row = rows.emplace_back();
    row.reserve(columns.size());
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) row.push_back(st.Column(c));
  }
  st.Reset();
  return rows;
}

Row TableStore::ReadRow(std::string_view table, int64_t id) const {
  std::unique_lock lock(mutex_);
  Row row;
  if (!FindPair(table)) return row;
  Statement& st = db_.Prepare("SELECT * FROM main." +
                              QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                              " WHERE \"id\" = ?1");
  st.Bind(1, Value(id));
  if (st.Step()) {
    for (int c = 0; c < st.ColumnCount(); ++c) row[st.ColumnName(c)] = st.Column(c);
  }
  st.Reset();
  return row;
}

// Changes only the copy and notes the id for the next merge. "_upd_" is written only if values
// holds it, and MergePair compares that stamp, so an edit without a new one loses to a file row
// stamped later than the old one. An unknown table, an empty row or an id that does not exist
// changes nothing.
void TableStore::UpdateRow(std::string_view table, int64_t id, const Row& values) {
  std::unique_lock lock(mutex_);
  Pair* pair = FindPair(table);
  if (!pair || values.empty()) return;
  // The key the row is read by before and after the change.
  Value old_key;
  if (pair->key_table && key_listener_) old_key = ReadCell(table, id, "data");
  std::string sets;
  int n = 0;
  for (const auto& entry : values) {
    if (n++) sets += ", ";
    sets += QuoteIdentifier(entry.first) + " = ?" + std::to_string(n);
  }
  Statement& st =
      db_.Prepare("UPDATE main." + QuoteIdentifier(std::string(table) + std::string(kCopySuffix)) +
                  " SET " + sets + " WHERE \"id\" = ?" + std::to_string(n + 1));
  int index = 1;
  for (const auto& entry : values) st.Bind(index++, entry.second);
  st.Bind(index, Value(id)).Run();
  if (db_.Changes() == 0) return;
  KeyChanged(*pair, old_key);
  // Moving a row from key "a" to "b" changes what both give, so both are reported. old_key is null
  // when it was not read, and KeyChanged ignores a key that is not text.
  if (auto new_key = values.find("data"); new_key != values.end() && new_key->second != old_key) {
    KeyChanged(*pair, new_key->second);
  }
  if (writes_files()) {
    // A pending row is inserted whole by the next merge, so it needs no dirty mark, and its id
    // means nothing in the file.
    if (!pair->pending.contains(id)) pair->dirty.insert(id);
  } else {
    NoteSetupWrite(table, id);
  }
}

void TableStore::NoteSetupWrite(std::string_view table, int64_t id) {
  if (table != "config") return;
  Value key = ReadCell(table, id, "data");
  if (!key.is_text() || !config_keys::IsSetupWrittenKey(key.AsText())) return;
  setup_dirty_.insert(key.AsText());
  FlushSetupKeys();
}

// Writes the noted keys' rows from the copy to the file in one transaction, and clears the set
// only after the commit. Rows are looked up with kAny, so that a deletion, carried by "_del_", is
// written too. No "_upd_" is compared: the file's value is overwritten.
bool TableStore::FlushSetupKeys() {
  const Pair* config = FindPair("config");
  if (setup_dirty_.empty() || config == nullptr) return true;
  const std::string file = QuoteIdentifier(config->database) + "." + QuoteIdentifier("config");
  try {
    Transaction transaction(db_);
    for (const std::string& name : setup_dirty_) {
      std::optional<int64_t> id =
          FindRow("config", {{"data", Value(name)}}, false, RowFilter::kAny);
      if (!id) continue;
      Row row = ReadRow("config", *id);
      const Value key(name);
      // By key, not by id: this program's copy is never reloaded, so its ids may be stale.
      db_.Prepare("UPDATE " + file +
                  " SET \"data_value\" = ?2, \"_upd_\" = ?3, \"_del_\" = ?4 WHERE \"data\" = ?1")
          .Bind(1, key)
          .Bind(2, row["data_value"])
          .Bind(3, row["_upd_"])
          .Bind(4, row["_del_"])
          .Run();
      if (db_.Changes() > 0) continue;
      InsertValues(db_, file,
                   {{"data", key},
                    {"data_value", row["data_value"]},
                    {"_upd_", row["_upd_"]},
                    {"_del_", row["_del_"]}},
                   std::nullopt);
    }
    transaction.Commit();
  } catch (const SqliteError&) {
    // Kept: the next pass, or the last one when the store is freed, writes them.
    return false;
  }
  setup_dirty_.clear();
  return true;
}

// Tries the file first and gives the copy's row the file's id. If the file is busy, the row goes
// to the copy alone and waits in pending. Unlike UpdateRow it throws for an unknown table, having
// no id to return.
int64_t TableStore::AppendRow(std::string_view table, const Row& values) {
  std::unique_lock lock(mutex_);
  Pair* pair = FindPair(table);
  if (!pair) throw SqliteError(SQLITE_ERROR, "no such table: " + std::string(table));
  if (auto key = values.find("data"); key != values.end()) KeyChanged(*pair, key->second);
  const std::string cache =
      "main." + QuoteIdentifier(std::string(table) + std::string(kCopySuffix));
  // Written through while no earlier append of this table waits for the file, so the id comes
  // from the file and never collides with a row that another program appended.
  if (writes_files() && pair->pending.empty()) {
    try {
      Transaction transaction(db_);
      int64_t id =
          InsertValues(db_, QuoteIdentifier(pair->database) + "." + QuoteIdentifier(pair->name),
                       values, std::nullopt);
      InsertValues(db_, cache, values, id);
      transaction.Commit();
      return id;
    } catch (const SqliteError& e) {
      // The Transaction has already ended and undone its inserts, so the fallback below does not
      // add the row a second time.
      if (!e.busy()) throw;
    }
  }
  // The copy picks this id, so while files are written it holds only until the next completed
  // pass. Later appends come here too as long as such a row waits: if the file ends at 10 and the
  // waiting row took 11, the file would also give out 11, and the copy would refuse it.
  int64_t id = InsertValues(db_, cache, values, std::nullopt);
  if (writes_files()) {
    pair->pending.insert(id);
  } else {
    NoteSetupWrite(table, id);
  }
  return id;
}

// The listener runs on the writing thread with mutex_ held, so it must not wait for a thread that
// needs the store. A key of nullopt means that each key of the table may have changed.
void TableStore::SetKeyChangeListener(KeyChangeListener listener) {
  std::unique_lock lock(mutex_);
  key_listener_ = std::move(listener);
}

void TableStore::KeyChanged(const Pair& pair, std::optional<std::string_view> key) const {
  if (pair.key_table && key_listener_) key_listener_(pair.name, key);
}

void TableStore::KeyChanged(const Pair& pair, const Value& key) const {
  // The text may not outlive this call, so a listener that keeps the key has to copy it.
  if (key.is_text()) KeyChanged(pair, std::optional<std::string_view>(key.AsText()));
}

void TableStore::AllKeysChanged() const {
  for (const Pair& pair : pairs_) KeyChanged(pair, std::nullopt);
}

void TableStore::ReloadedKeysChanged(const Pair& pair, const std::string& file,
                                     const std::string& cache) {
  if (!key_listener_) return;
  // A key's reads change with its rows' order, liveness or value; rows in only one of the two
  // (or different in them) name the keys the reload changes.
  const std::string read = "SELECT \"id\", \"data\", \"data_value\", IFNULL(\"_del_\", 0) FROM ";
  const auto only_in = [&](const std::string& a, const std::string& b) {
    return "SELECT \"data\" FROM (" + read + a + " EXCEPT " + read + b + ")";
  };
  // A value changed from "1" to "2" under key "a" puts "a" in both differences, and UNION reports
  // it once; a row renamed from "a" to "b" reports both keys.
  Statement& changed = db_.Prepare(only_in(file, cache) + " UNION " + only_in(cache, file));
  while (changed.Step()) KeyChanged(pair, changed.Column(0));
  changed.Reset();
}

std::unique_ptr<RowTable> TableStore::RowTableOf(std::string_view table) {
  if (!HasTable(table)) return nullptr;
  return std::make_unique<CacheRowTable>(*this, std::string(table));
}

// Holds mutex_ for its whole life, so other threads wait until it ends. The dirty and pending sets
// live outside SQLite, which cannot roll them back, so they are copied before the transaction
// begins. A transaction started inside, such as AppendRow's, becomes a savepoint of this one.
TableStore::ScopedTransaction::ScopedTransaction(TableStore& store)
    : store_(store), lock_(store.mutex_) {
  for (const Pair& pair : store_.pairs_) marks_[pair.name] = Marks{pair.dirty, pair.pending};
  transaction_ = std::make_unique<Transaction>(store_.db_);
}

TableStore::ScopedTransaction::~ScopedTransaction() {
  if (committed_) return;
  // The rollback comes first, so the listener hears of the change when the rows are already back
  // to their old state; the sets are then restored to match them.
  transaction_.reset();
  store_.AllKeysChanged();
  for (Pair& pair : store_.pairs_) {
    auto found = marks_.find(pair.name);
    if (found == marks_.end()) {
      pair.dirty.clear();
      pair.pending.clear();
    } else {
      pair.dirty = std::move(found->second.dirty);
      pair.pending = std::move(found->second.pending);
    }
  }
}

void TableStore::ScopedTransaction::Commit() {
  transaction_->Commit();
  committed_ = true;
}

bool TableStore::ScopedTransaction::active() const {
  // Asks SQLite instead of committed_, as SQLite may roll back by itself after some errors, such
  // as a full disk.
  return sqlite3_get_autocommit(store_.db_.handle()) == 0;
}

}  // namespace taliq::identity
