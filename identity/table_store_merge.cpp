// The set-based writes of the table store: many rows changed by one statement each, for the
// merge of a remote copy of the profile.
#include <sqlite3.h>

#include <algorithm>

#include "identity/table_store.h"

namespace taliq::identity {
namespace {

constexpr char kCopyDatabase[] = "merge_copy";

std::string Quoted(std::string_view name) { return QuoteIdentifier(name); }

std::string CacheName(std::string_view table) {
  return "main." + Quoted(std::string(table) + "_cache");
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Each column of `columns` quoted, prefixed with `alias` + "." when given.
std::vector<std::string> Qualified(std::string_view alias,
                                   const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (const std::string& column : columns) {
    out.push_back((alias.empty() ? std::string() : std::string(alias) + ".") + Quoted(column));
  }
  return out;
}

// The text that names a row: its key columns as text, joined by a unit separator (which a key
// of the profile does not hold).
std::string KeyExpression(std::string_view alias, const std::vector<std::string>& keys) {
  std::vector<std::string> parts;
  for (const std::string& column : Qualified(alias, keys))
    parts.push_back("CAST(" + column + " AS TEXT)");
  return Join(parts, " || char(31) || ");
}

// The key columns are all there and not empty.
std::string KeyPresent(const std::vector<std::string>& keys) {
  std::vector<std::string> parts;
  for (const std::string& column : Qualified("", keys)) {
    parts.push_back(column + " IS NOT NULL AND CAST(" + column + " AS TEXT) <> ''");
  }
  return Join(parts, " AND ");
}

bool Has(const std::vector<std::string>& columns, std::string_view name) {
  for (const std::string& column : columns) {
    if (column == name) return true;
  }
  return false;
}

std::vector<int64_t> ReturnedIds(Statement& statement) {
  std::vector<int64_t> ids;
  while (statement.Step()) ids.push_back(statement.Column(0).AsInt());
  return ids;
}

// Drops the merge's scratch tables and index however the merge ends.
class Scratch {
 public:
  Scratch(SqliteDb& db, std::string index) : db_(db), index_(std::move(index)) {}
  ~Scratch() {
    try {
      db_.Exec("DROP INDEX IF EXISTS " + index_);
      db_.Exec("DROP TABLE IF EXISTS temp.\"merge_rows\"");
    } catch (const SqliteError&) {
      // A transaction that SQLite ended took them back with it.
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  SqliteDb& db_;
  std::string index_;
};

}  // namespace

std::vector<int64_t> TableStore::UpdateRows(std::string_view table, RowFilter filter,
                                            const Row& values) {
  std::unique_lock lock(mutex_);
  Pair* pair = FindPair(table);
  if (!pair || values.empty()) return {};
  std::vector<std::string> sets;
  int n = 0;
  for (const auto& entry : values)
    sets.push_back(Quoted(entry.first) + " = ?" + std::to_string(++n));
  auto st = db_.PrepareOnce("UPDATE " + CacheName(table) + " SET " + Join(sets, ", ") + " WHERE " +
                            RowFilterSql(filter) + " RETURNING \"id\"");
  int index = 1;
  for (const auto& entry : values) st->Bind(index++, entry.second);
  std::vector<int64_t> ids = ReturnedIds(*st);
  st.reset();
  if (ids.empty()) return ids;
  KeyChanged(*pair, std::nullopt);
  std::sort(ids.begin(), ids.end());
  for (int64_t id : ids) {
    if (writes_files()) {
      if (!pair->pending.contains(id)) pair->dirty.insert(id);
    } else {
      NoteSetupWrite(table, id);
    }
  }
  return ids;
}

TableStore::AttachedCopy::AttachedCopy(TableStore& store, const std::string& path)
    : store_(store), lock_(store.mutex_) {
  sqlite3* db = store_.db_.handle();
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive_);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted_schema_);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  try {
    store_.db_.Prepare(std::string("ATTACH DATABASE ?1 AS ") + kCopyDatabase)
        .Bind(1, Value(path))
        .Run();
  } catch (const SqliteError&) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, defensive_, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, trusted_schema_, nullptr);
    throw;
  }
}

TableStore::AttachedCopy::~AttachedCopy() {
  try {
    store_.db_.Exec(std::string("DETACH DATABASE ") + kCopyDatabase);
  } catch (const SqliteError&) {
    // Still attached (a statement on it is open): it goes with the connection.
  }
  sqlite3* db = store_.db_.handle();
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, defensive_, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, trusted_schema_, nullptr);
}

TableStore::RowMergeResult TableStore::MergeRowsFrom(std::string_view table, const RowMerge& merge,
                                                     const ScopedTransaction&) {
  std::unique_lock lock(mutex_);
  RowMergeResult result;
  Pair* pair = FindPair(table);
  if (!pair || merge.key_columns.empty()) return result;
  for (const std::string& key : merge.key_columns) {
    // A copy without a key column names none of its rows.
    if (!Has(merge.columns, key)) return result;
  }
  const std::string cache = CacheName(table);
  const std::string source = std::string(kCopyDatabase) + "." + Quoted(table);
  const std::string columns = Join(Qualified("", merge.columns), ", ");
  const std::string local_key = KeyExpression("l", merge.key_columns);
  const std::string key_index = "main." + Quoted(std::string(table) + "_merge_key");
  const Scratch scratch(db_, key_index);

  // The copy's rows that have a key, in record order, with their "_upd_" as a number.
  const std::string copy_upd =
      Has(merge.columns, "_upd_") ? "CAST(IFNULL(\"_upd_\", 0) AS INTEGER)" : "0";
  db_.Exec("CREATE TEMP TABLE \"merge_rows\" AS SELECT " + KeyExpression("", merge.key_columns) +
           " AS \"merge_key\", rowid AS \"merge_order\", " + copy_upd + " AS \"merge_upd\", " +
           columns + " FROM " + source + " WHERE " + KeyPresent(merge.key_columns) +
           " ORDER BY rowid");
  db_.Exec("CREATE INDEX temp.\"merge_rows_key\" ON \"merge_rows\" (\"merge_key\")");
  // Only the first row of a key stands for it. A copy rarely repeats a key, so the rows are
  // taken whole and the repeats, when there are any, dropped afterwards.
  auto repeated = db_.PrepareOnce(
      "SELECT 1 FROM temp.\"merge_rows\" GROUP BY \"merge_key\" HAVING count(*) > 1 LIMIT 1");
  if (repeated->Step()) {
    db_.Exec(
        "DELETE FROM temp.\"merge_rows\" WHERE rowid NOT IN (SELECT min(rowid) FROM "
        "temp.\"merge_rows\" GROUP BY \"merge_key\")");
  }
  repeated.reset();
  db_.Exec("CREATE INDEX " + key_index + " ON " + Quoted(std::string(table) + "_cache") + " (" +
           KeyExpression("", merge.key_columns) + ")");
  // A row of the store that the copy holds newer.
  const std::string newer = "m.\"merge_key\" = " + local_key +
                            " AND m.\"merge_upd\" > CAST(IFNULL(l.\"_upd_\", 0) AS INTEGER)";

  if (!merge.watch_column.empty() && Has(merge.columns, merge.watch_column)) {
    const std::string watch = Quoted(merge.watch_column);
    auto st =
        db_.PrepareOnce("SELECT l.\"id\" FROM " + cache + " AS l, temp.\"merge_rows\" AS m WHERE " +
                        newer + " AND IFNULL(CAST(l." + watch + " AS TEXT), '') <> IFNULL(CAST(m." +
                        watch + " AS TEXT), '') ORDER BY l.\"id\"");
    result.watched = ReturnedIds(*st);
  }

  std::vector<std::string> changed;
  for (const std::string& column : merge.columns) {
    // The key columns hold the same text on both sides; leaving them keeps the index as it is.
    if (!Has(merge.key_columns, column)) changed.push_back(column);
  }
  if (!changed.empty()) {
    auto st =
        db_.PrepareOnce("UPDATE " + cache + " AS l SET (" + Join(Qualified("", changed), ", ") +
                        ") = (" + Join(Qualified("m", changed), ", ") +
                        ") FROM temp.\"merge_rows\" AS m WHERE " + newer + " RETURNING \"id\"");
    std::vector<int64_t> updated = ReturnedIds(*st);
    result.updated = static_cast<int64_t>(updated.size());
    for (int64_t id : updated) {
      if (!writes_files()) continue;
      if (!pair->pending.contains(id)) pair->dirty.insert(id);
    }
  }

  // The copy-only keys, with "_del_" always given.
  std::vector<std::string> insert_columns = merge.columns;
  std::vector<std::string> values = Qualified("m", merge.columns);
  for (size_t i = 0; i < insert_columns.size(); ++i) {
    if (insert_columns[i] == "_del_") values[i] = "IFNULL(" + values[i] + ", 0)";
  }
  if (!Has(insert_columns, "_del_")) {
    insert_columns.push_back("_del_");
    values.push_back("0");
  }
  const std::string select = "SELECT " + Join(values, ", ") +
                             " FROM temp.\"merge_rows\" AS m WHERE NOT EXISTS (SELECT 1 FROM " +
                             cache + " AS l WHERE " + local_key +
                             " = m.\"merge_key\") ORDER BY m.\"merge_order\"";
  const std::string insert_list = Join(Qualified("", insert_columns), ", ");
  bool written = false;
  if (writes_files() && pair->pending.empty()) {
    // Through the file first, so the ids come from the file and never collide with rows that
    // another program appended.
    const std::string file = Quoted(pair->database) + "." + Quoted(pair->name);
    try {
      auto st = db_.PrepareOnce("INSERT INTO " + file + " (" + insert_list + ") " + select +
                                " RETURNING \"id\"");
      std::vector<int64_t> ids = ReturnedIds(*st);
      st.reset();
      if (!ids.empty()) {
        const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
        // One statement under the transaction's write lock numbers its rows in one run.
        const std::string all = "\"id\", " + Join(Qualified("", pair->columns), ", ");
        db_.Prepare("INSERT INTO " + cache + " (" + all + ") SELECT " + all + " FROM " + file +
                    " WHERE \"id\" BETWEEN ?1 AND ?2")
            .Bind(1, Value(*low))
            .Bind(2, Value(*high))
            .Run();
      }
      result.appended = static_cast<int64_t>(ids.size());
      written = true;
    } catch (const SqliteError& e) {
      if (!e.busy()) throw;
    }
  }
  if (!written) {
    auto st = db_.PrepareOnce("INSERT INTO " + cache + " (" + insert_list + ") " + select +
                              " RETURNING \"id\"");
    std::vector<int64_t> ids = ReturnedIds(*st);
    result.appended = static_cast<int64_t>(ids.size());
    if (writes_files()) pair->pending.insert(ids.begin(), ids.end());
  }
  if (result.updated > 0 || result.appended > 0) KeyChanged(*pair, std::nullopt);
  return result;
}

}  // namespace taliq::identity
