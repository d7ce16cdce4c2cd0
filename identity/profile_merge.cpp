// The merge of a whole remote copy of the profile into the signed-in profile's tables.
//
// The copy is read, never altered: a column that the copy lacks (an older schema) reads as
// absent, which is what adding it empty would give. The few rows of the key tables are compared
// here; the row tables, which hold thousands of messages, merge as set-based SQL in the store.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <unordered_map>

#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/profile_records.h"
#include "identity/profile_records_internal.h"
#include "identity/schema.h"
#include "identity/sqlite_db.h"
#include "identity/tuid.h"

namespace taliq::identity {

struct ProfileRecords::MergeOutcome {
  // Payloads of the avatar requests.
  std::vector<std::string> avatar_requests;
  bool contacts_changed = false;
};

namespace {

constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

// The columns that find the copy's row of a local row. Tables whose rows the store numbers
// itself match on the columns that name a row on every device: a local "id" says nothing
// about the copy's row of the same number.
std::vector<std::string> SyncGetMainField(std::string_view table) {
  if (table == "contact") return {"pin"};
  if (table == "crypto") return {"original"};
  if (table == "group") return {"name"};
  if (table == "location") return {"location_id"};
  if (table == "uri") return {"obfuscated"};
  std::vector<std::string> columns;
  for (std::string_view c : RowMatchColumns(table)) columns.emplace_back(c);
  return columns;
}

// One table of the copy: its columns, and for a key table its rows in record order.
struct CopyTable {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;

  // The column's position, -1 when the copy lacks it.
  int Index(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  Value Cell(size_t row, int column) const { return column < 0 ? Value() : rows[row][column]; }
};

// Reads the columns of table `name` of the copy; false when the copy has no such table.
bool ReadCopyColumns(SqliteDb& copy, const std::string& name, CopyTable* out) {
  Statement& kind = copy.Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  kind.Bind(1, Value(name));
  const bool exists = kind.Step();
  kind.Reset();
  if (!exists) return false;
  auto info = copy.PrepareOnce("PRAGMA table_info(" + QuoteIdentifier(name) + ")");
  while (info->Step()) {
    std::string column = info->Column(1).AsText();
    // Columns of older writers that the profile no longer has, and the copy's own ids.
    if (column == "_sync_" || column == "_la_" || column == "id") continue;
    out->columns.push_back(std::move(column));
  }
  return true;
}

// Reads the rows of the copy's table `name` (whose columns ReadCopyColumns read) in record
// order.
void ReadCopyRows(SqliteDb& copy, const std::string& name, CopyTable* out) {
  if (out->columns.empty()) return;
  std::string select;
  for (const std::string& column : out->columns) {
    select += (select.empty() ? "" : ", ") + QuoteIdentifier(column);
  }
  auto rows =
      copy.PrepareOnce("SELECT " + select + " FROM " + QuoteIdentifier(name) + " ORDER BY rowid");
  const int count = static_cast<int>(out->columns.size());
  while (rows->Step()) {
    std::vector<Value>& row = out->rows.emplace_back();
    row.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) row.push_back(rows->Column(c));
  }
}

// The working database: the plain copy in a new private file of the cache folder, removed
// with its journal files when the merge ends.
class WorkingFile {
 public:
  explicit WorkingFile(std::string_view bytes) {
    std::string name = folders::GetApplicationCacheFolder() + "sync_profile_XXXXXX.vfs";
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return;
    path_ = name;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    written_ = done == bytes.size();
  }
  ~WorkingFile() {
    if (path_.empty()) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
  }
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;

  bool ok() const { return written_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

// The copy came from outside: nothing in it may run code or change a file.
void Harden(SqliteDb& copy) {
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  copy.Exec("PRAGMA query_only = 1");
}

std::string AvatarRequest(std::string_view own_pin, std::string_view pin) {
  return std::string(own_pin) + ";" + PINToAvatar(pin) + ".pgp";
}

}  // namespace

void ProfileRecords::MergeTables(SqliteDb& copy, const TableStore::ScopedTransaction& transaction,
                                 MergeOutcome& outcome) {
  tuid& u = self();
  TableStore& store = u.store();
  for (const SchemaTable& schema : ProfileSchema().tables) {
    if (u.Terminated()) return;
    if (!store.HasTable(schema.name)) continue;
    CopyTable table;
    if (!ReadCopyColumns(copy, schema.name, &table)) continue;
    try {
      if (!schema.row_table) {
        ReadCopyRows(copy, schema.name, &table);
        const int upd = table.Index("_upd_");
        const int data = table.Index("data");
        const int data_value = table.Index("data_value");
        std::unordered_map<std::string, size_t> first;
        for (size_t r = 0; r < table.rows.size(); ++r) {
          first.try_emplace(table.Cell(r, data).AsText(), r);
        }
        for (const SchemaAttribute& attribute : schema.attributes) {
          auto found = first.find(attribute.name);
          if (data < 0 || found == first.end()) continue;
          const int64_t copy_upd = table.Cell(found->second, upd).AsInt();
          const Value copy_value = table.Cell(found->second, data_value);
          // Key tables keep every value as text.
          const Value value = copy_value.is_null() ? copy_value : Value(copy_value.AsText());
          auto local =
              store.FindRow(schema.name, {{"data", Value(attribute.name)}}, false, RowFilter::kAny);
          if (!local) {
            store.AppendRow(schema.name, {{"data", Value(attribute.name)},
                                          {"data_value", value},
                                          {"_upd_", copy_upd},
                                          {"_del_", 0}});
            continue;
          }
          if (store.ReadCell(schema.name, *local, "_upd_").AsInt() >= copy_upd) continue;
          if (schema.name == "profile" && attribute.name == "avatar_key" &&
              store.ReadCell(schema.name, *local, "data_value").AsText() != value.AsText()) {
            outcome.contacts_changed = true;
            outcome.avatar_requests.push_back(AvatarRequest(u.fPersonalPIN, u.fPersonalPIN));
          }
          store.UpdateRow(schema.name, *local, {{"_upd_", copy_upd}, {"data_value", value}});
        }
        continue;
      }

      TableStore::RowMerge merge;
      merge.key_columns = SyncGetMainField(schema.name);
      for (const std::string& column : table.columns) {
        if (store.HasColumn(schema.name, column)) merge.columns.push_back(column);
      }
      if (schema.name == "contact") merge.watch_column = "avatar_key";
      const TableStore::RowMergeResult merged =
          store.MergeRowsFrom(schema.name, merge, transaction);
      if (schema.name != "contact") continue;
      outcome.contacts_changed =
          outcome.contacts_changed || merged.updated > 0 || merged.appended > 0;
      for (int64_t id : merged.watched) {
        outcome.avatar_requests.push_back(
            AvatarRequest(u.fPersonalPIN, store.ReadCell(schema.name, id, "pin").AsText()));
      }
    } catch (const SqliteError&) {
      // This table stays as far as it got and the other tables are still merged, unless SQLite
      // ended the whole transaction: then nothing of the merge is kept.
      if (!transaction.active()) throw;
    }
  }
}

bool ProfileRecords::SynchronizeProfiles(std::string_view plain) {
  if (plain.size() < kSqliteHeader.size() || plain.substr(0, kSqliteHeader.size()) != kSqliteHeader) {
    return false;
  }
  tuid& u = self();
  MergeOutcome outcome;
  bool opened = false;
  {
    WorkingFile file(plain);
    if (file.ok()) {
      try {
        SqliteDb copy(file.path());
        Harden(copy);
        // A cut or damaged copy merges nothing rather than the part of it that still reads.
        auto check = copy.PrepareOnce("PRAGMA quick_check(1)");
        if (!check->Step() || check->Column(0).AsText() != "ok") throw SqliteError(SQLITE_CORRUPT, "damaged copy");
        check.reset();
        opened = true;
        // One transaction under the store's lock: no pass, timer or second merge sees half a
        // merge, and the rows written through to the profile file cost one commit. The row
        // tables merge in SQL straight from the copy, attached beside the store's tables.
        TableStore::AttachedCopy attached(u.store(), file.path());
        TableStore::ScopedTransaction transaction(u.store());
        MergeTables(copy, transaction, outcome);
        transaction.Commit();
      } catch (const SqliteError&) {
        // A copy that is not a readable database, or a merge that could not be kept, changes
        // nothing.
        outcome = MergeOutcome();
      }
    }
  }
  for (const std::string& payload : outcome.avatar_requests) {
    if (u.SendToSupernodes) u.SendToSupernodes(CMD_PROFILE_LOOKUP, payload);
  }
  if (opened && !u.Terminated()) {
    // Presence of the contacts is not part of the profile: it arrives again from them.
    u.SetLiveContactsOffline();
  }
  if (outcome.contacts_changed && OnContactsChanged) OnContactsChanged();
  if (OnRemoteProfileSync) OnRemoteProfileSync();
  return true;
}

}  // namespace taliq::identity
