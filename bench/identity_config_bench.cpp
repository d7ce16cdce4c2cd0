// Settings reads through the identity store against a raw prepared SQLite point read on the
// same kind of in-memory table (the store's "config_cache": id, stamps, key and value, and its
// index on the key that holds every column the read needs), in one run. Each round reads a
// batch of keys the raw way and then through the store, so both meet the same load; where the
// store's reads follow writes, the raw reads follow the same writes to the raw table (an UPDATE
// of the key's row), untimed on both sides. "vs_raw" is the raw read's time over the store's
// (above 1 the store is faster). Rows:
//   repeated key       the same stored key again and again;
//   after other write  the first read of each of 32 keys after a write to another key;
//   after own write    the first read of each of 32 keys, each just written;
//   after sync pass    the first read of each of 32 keys after a synchronisation pass that
//                      took another program's write of another key from the file;
//   defaulted key      a key the table does not hold, answered with the schema default.
// Bars: after other write at least 1.0, after own write at least 0.9.
//
// One benchmark iteration is one round, writes included, and the reported time is its wall
// time: the writes and passes outweigh the reads they precede many times over, so a round count
// chosen by the reads' time alone would run for many minutes. The reads are timed apart from
// them, and the counters ("ns_per_read", "raw_ns_per_read", "vs_raw") are the figures.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "identity/schema.h"
#include "identity/tuid.h"

namespace {

constexpr size_t kBatch = 32;
constexpr const char* kOtherKey = "port_1";
constexpr const char* kDefaultedKey = "thumb_size";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "taliq-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The keys of the schema's "config" that the batches read: every one but the two above.
std::vector<std::string> BatchKeys() {
  std::vector<std::string> keys;
  for (const auto& key : taliq::identity::LocalSchema().Find("config")->attributes) {
    if (key.name != kOtherKey && key.name != kDefaultedKey && keys.size() < kBatch) {
      keys.push_back(key.name);
    }
  }
  return keys;
}

// A store of application 1 whose "config" holds a value for every key of the schema except
// the defaulted one; with `other_program`, the store of application 2 on the same file beside it.
struct Store {
  TempFolder folder;
  std::unique_ptr<taliq::tuid> uid;
  std::unique_ptr<taliq::tuid> other;

  explicit Store(bool other_program) {
    const std::string file = folder.path() + "/settings.vfs";
    uid = std::make_unique<taliq::tuid>(
        taliq::IdentityOptions{.settings_file = file, .application_id = 1});
    for (const auto& key : taliq::identity::LocalSchema().Find("config")->attributes) {
      if (key.name != kDefaultedKey) uid->SetConfigValue(key.name, 1);
    }
    uid->SetConfigValue(kOtherKey, 4662);
    uid->SyncLocalTimer();
    if (other_program) {
      other = std::make_unique<taliq::tuid>(
          taliq::IdentityOptions{.settings_file = file, .application_id = 2});
      other->SyncLocalTimer();
    }
  }
};

// The raw reference: the same rows in an in-memory table with the store's index on the key
// (holding every column the read needs, so neither side visits the table), read by one
// prepared statement.
class RawTable {
 public:
  RawTable() {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE config_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, _upd_ INTEGER, "
                 "_del_ INTEGER, data TEXT, data_value TEXT);"
                 "CREATE INDEX config_cache_data ON config_cache (data, id, _del_, data_value);",
                 nullptr, nullptr, nullptr);
    for (const auto& key : taliq::identity::LocalSchema().Find("config")->attributes) {
      if (key.name == kDefaultedKey) continue;
      const std::string sql =
          "INSERT INTO config_cache (_upd_, _del_, data, data_value) VALUES (1, 0, '" + key.name +
          "', '1')";
      sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_prepare_v2(db_,
                       "SELECT data_value FROM config_cache WHERE IFNULL(_del_, 0) = 0 AND "
                       "data = ?1 ORDER BY id LIMIT 1",
                       -1, &read_, nullptr);
    sqlite3_prepare_v2(db_,
                       "UPDATE config_cache SET data_value = ?2, _upd_ = ?3 WHERE data = ?1", -1,
                       &write_, nullptr);
  }
  ~RawTable() {
    sqlite3_finalize(read_);
    sqlite3_finalize(write_);
    sqlite3_close(db_);
  }

  void Write(const std::string& key, int64_t value) {
    const std::string text = std::to_string(value);
    sqlite3_bind_text(write_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(write_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(write_, 3, value);
    sqlite3_step(write_);
    sqlite3_reset(write_);
  }

  void Read(const std::string& key) {
    sqlite3_bind_text(read_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(read_) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(read_, 0));
    sqlite3_reset(read_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
};

enum class Row { kRepeated, kAfterOtherWrite, kAfterOwnWrite, kAfterSyncPass, kDefaulted };

double Seconds() { return taliq::bench::Now(taliq::bench::Clock::kWall); }

void BM_ConfigRead(benchmark::State& state) {
  const auto row = static_cast<Row>(state.range(0));
  static const char* const kLabels[] = {"repeated key", "after other write", "after own write",
                                        "after sync pass", "defaulted key"};
  state.SetLabel(kLabels[state.range(0)]);
  Store store(row == Row::kAfterSyncPass);
  RawTable raw;
  const std::vector<std::string> keys = BatchKeys();
  // The keys each batch reads, the raw way and through the store.
  std::vector<std::string> batch = keys;
  if (row == Row::kRepeated) batch.assign(kBatch, keys.front());
  if (row == Row::kDefaulted) batch.assign(kBatch, kDefaultedKey);
  for (const std::string& key : batch) benchmark::DoNotOptimize(store.uid->GetConfigValue(key));
  double raw_seconds = 0;
  double our_seconds = 0;
  int64_t value = 2;
  for (auto _ : state) {
    switch (row) {
      case Row::kAfterOtherWrite:
      case Row::kAfterSyncPass:
        raw.Write(kOtherKey, ++value);
        break;
      case Row::kAfterOwnWrite:
        for (const std::string& key : batch) raw.Write(key, ++value);
        break;
      case Row::kRepeated:
      case Row::kDefaulted:
        break;
    }
    double start = Seconds();
    for (const std::string& key : batch) raw.Read(key);
    raw_seconds += Seconds() - start;
    switch (row) {
      case Row::kAfterOtherWrite:
        store.uid->SetConfigValue(kOtherKey, ++value);
        break;
      case Row::kAfterOwnWrite:
        for (const std::string& key : batch) store.uid->SetConfigValue(key, ++value);
        break;
      case Row::kAfterSyncPass:
        store.other->SetConfigValue(kOtherKey, ++value);
        store.other->SyncLocalTimer();
        store.uid->SyncLocalTimer();
        break;
      case Row::kRepeated:
      case Row::kDefaulted:
        break;
    }
    start = Seconds();
    for (const std::string& key : batch) benchmark::DoNotOptimize(store.uid->GetConfigValue(key));
    our_seconds += Seconds() - start;
  }
  // The passes must have taken the other program's writes, or the row measured nothing.
  if (row == Row::kAfterSyncPass && store.uid->GetConfigValue(kOtherKey) != taliq::Value(value)) {
    state.SkipWithError("the pass did not take the other program's write");
  }
  const double reads = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ns_per_read"] = our_seconds / reads * 1e9;
  state.counters["raw_ns_per_read"] = raw_seconds / reads * 1e9;
  state.counters["vs_raw"] = raw_seconds / our_seconds;
  taliq::bench::ReportLoad(state);
}
BENCHMARK(BM_ConfigRead)
    ->DenseRange(0, 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

}  // namespace
