// Merging a remote copy of the profile (100,000 messages and 5,000 contacts, half of them also in
// the local profile and newer there) into a local profile of the same size: the identity store's
// SynchronizeProfiles beside the same merge written as set-based SQL over the attached copy (the
// newer rows updated in the in-memory copies, the copy-only rows inserted into the profile file
// and its copies, every live contact set offline). Each iteration starts from the same local
// profile file; loading it into the copies is not timed on either side. The two are timed in
// turns in the same run; ours prints "vs_sql": the SQL's time over ours (at least 0.5 is the
// goal).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "identity/sqlite_db.h"
#include "identity/tuid.h"

namespace {

namespace fs = std::filesystem;
using taliq::identity::SqliteDb;
using taliq::identity::Transaction;

constexpr int kMessages = 100000;
constexpr int kContacts = 5000;
constexpr char kMessageColumns[] =
    "_upd_, _del_, from_msg, app, to_msg, msg, type_msg, time_msg, isread, unique_msg";
constexpr char kContactColumns[] =
    "_upd_, _del_, status, alias, pin, text, notes, auth, avatar_key, insync, sync, ocp";

// Rows [first, first + count) of each table, stamped `upd`; keys are numbered, so the local
// profile (from 0) and the copy (from half the count) share half of their rows.
void FillRows(SqliteDb& db, int first_message, int first_contact, int64_t upd) {
  Transaction transaction(db);
  auto& message = db.Prepare(std::string("INSERT INTO \"message\" (") + kMessageColumns +
                             ") VALUES (?1, 0, 'a1b2c3d4', 1, 'e5f6a7b8', ?2, 1, ?3, 0, ?4)");
  for (int i = first_message; i < first_message + kMessages; ++i) {
    char key[16];
    std::snprintf(key, sizeof(key), "%010X", i);
    message.Bind(1, taliq::Value(upd))
        .Bind(2, taliq::Value("a message of some length, number " + std::to_string(i)))
        .Bind(3, taliq::Value(int64_t{1700000000} + i))
        .Bind(4, taliq::Value(std::string(key)))
        .Run();
  }
  auto& contact = db.Prepare(std::string("INSERT INTO \"contact\" (") + kContactColumns +
                             ") VALUES (?1, 0, 2, ?2, ?3, 'status text', '', 1, 'AVATARKEY', 0, "
                             "0, 1)");
  for (int i = first_contact; i < first_contact + kContacts; ++i) {
    char pin[16];
    std::snprintf(pin, sizeof(pin), "%08X", i);
    contact.Bind(1, taliq::Value(upd))
        .Bind(2, taliq::Value("Contact " + std::to_string(i)))
        .Bind(3, taliq::Value(std::string(pin)))
        .Run();
  }
  transaction.Commit();
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void RemoveDatabase(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
}

// A signed-in store, the local profile file it starts each iteration from, and the copy.
struct Fixture {
  fs::path folder;
  std::unique_ptr<taliq::tuid> uid;
  std::string copy_bytes;

  Fixture() {
    std::string name = (fs::temp_directory_path() / "merge_benchXXXXXX").string();
    folder = ::mkdtemp(name.data());
    uid = std::make_unique<taliq::tuid>(taliq::IdentityOptions{
        .settings_file = (folder / "settings.vfs").string(), .application_id = 1});
    uid->login_elevation_state = 9;
    uid->set_fauth(true);
    uid->fPersonalPIN = "1a2b3c4d";
    // Empty profiles in the store's own schema, then filled.
    for (const char* file : {"local.vfs", "copy.vfs"}) {
      uid->OpenProfileDatabase((folder / file).string());
      uid->CloseProfileDatabase();
    }
    {
      SqliteDb local((folder / "local.vfs").string());
      FillRows(local, 0, 0, 100);
      local.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    {
      SqliteDb copy((folder / "copy.vfs").string());
      FillRows(copy, kMessages / 2, kContacts / 2, 200);
      copy.Exec("PRAGMA journal_mode = DELETE");
    }
    copy_bytes = ReadBytes(folder / "copy.vfs");
  }
  ~Fixture() {
    uid.reset();
    fs::remove_all(folder);
  }

  // A fresh copy of the local profile at `name`.
  fs::path FreshProfile(const char* name) const {
    const fs::path path = folder / name;
    RemoveDatabase(path);
    fs::copy_file(folder / "local.vfs", path);
    return path;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The set-based merge of one row table with key column `key` and `columns`.
void MergeTableSql(SqliteDb& db, const std::string& table, const std::string& key,
                   const std::string& columns) {
  const std::string cache = "main.\"" + table + "_cache\"";
  const std::string copy = "copy.\"" + table + "\"";
  db.Exec("CREATE INDEX main.\"" + table + "_key\" ON \"" + table + "_cache\" (" + key + ")");
  std::string sets;
  for (size_t at = 0; at < columns.size();) {
    size_t end = columns.find(", ", at);
    if (end == std::string::npos) end = columns.size();
    const std::string column = columns.substr(at, end - at);
    sets += (sets.empty() ? "" : ", ") + column + " = c." + column;
    at = end == columns.size() ? end : end + 2;
  }
  db.Exec("UPDATE " + cache + " AS l SET " + sets + " FROM " + copy + " AS c WHERE c." + key +
          " = l." + key + " AND c._upd_ > l._upd_");
  db.Exec("CREATE TEMP TABLE \"added\" AS SELECT " + columns + " FROM " + copy + " AS c WHERE c." +
          key + " <> '' AND NOT EXISTS (SELECT 1 FROM " + cache + " AS l WHERE l." + key +
          " = c." + key + ")");
  db.Exec("INSERT INTO profile.\"" + table + "\" (" + columns + ") SELECT " + columns +
          " FROM temp.\"added\"");
  db.Exec("INSERT INTO " + cache + " (id, " + columns + ") SELECT id, " + columns +
          " FROM profile.\"" + table + "\" WHERE id > (SELECT max(id) FROM " + cache + ")");
  db.Exec("DROP TABLE temp.\"added\"");
  db.Exec("DROP INDEX main.\"" + table + "_key\"");
}

// One set-based merge; returns its seconds.
double MergeWithSql(Fixture& f) {
  const fs::path profile = f.FreshProfile("sql.vfs");
  const fs::path copy = f.folder / "sql_copy.vfs";
  SqliteDb db(":memory:");
  db.Exec("ATTACH DATABASE '" + profile.string() + "' AS profile");
  db.Exec("PRAGMA profile.journal_mode = WAL");
  for (const char* table : {"message", "contact"}) {
    db.Exec(std::string("CREATE TABLE main.\"") + table + "_cache\" AS SELECT * FROM profile.\"" +
            table + "\"");
  }
  const auto start = std::chrono::steady_clock::now();
  // Ours receives the copy as bytes and writes its working file; so does this side.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << f.copy_bytes;
  db.Exec("ATTACH DATABASE '" + copy.string() + "' AS copy");
  {
    Transaction transaction(db);
    MergeTableSql(db, "message", "unique_msg", kMessageColumns);
    MergeTableSql(db, "contact", "pin", kContactColumns);
    db.Exec("UPDATE main.\"contact_cache\" SET status = 0 WHERE _del_ = 0 OR _del_ IS NULL");
    transaction.Commit();
  }
  db.Exec("DETACH DATABASE copy");
  fs::remove(copy);
  return Seconds(start);
}

// One merge by the store; returns its seconds, or a negative number when it went wrong.
double MergeWithStore(Fixture& f) {
  f.uid->OpenProfileDatabase(f.FreshProfile("ours.vfs").string());
  const auto start = std::chrono::steady_clock::now();
  const bool merged = f.uid->SynchronizeProfiles(f.copy_bytes);
  const double seconds = Seconds(start);
  const bool complete = f.uid->contacts(false) == kContacts * 3 / 2;
  f.uid->CloseProfileDatabase();
  return merged && complete ? seconds : -1;
}

// The two merges in turns, after one untimed run of each, so the load of the machine falls on
// both alike. Reports the store's time and "vs_sql": the SQL's time over the store's.
void BM_SynchronizeProfiles(benchmark::State& state) {
  Fixture& f = Shared();
  MergeWithSql(f);
  MergeWithStore(f);
  double sql_total = 0;
  double ours_total = 0;
  for (auto _ : state) {
    const double sql = MergeWithSql(f);
    const double ours = MergeWithStore(f);
    if (ours < 0) {
      state.SkipWithError("the copy was not merged whole");
      return;
    }
    sql_total += sql;
    ours_total += ours;
    state.SetIterationTime(ours);
  }
  state.counters["vs_sql"] = sql_total / ours_total;
}

BENCHMARK(BM_SynchronizeProfiles)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
