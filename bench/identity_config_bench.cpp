// Settings reads through the identity store against a raw prepared SQLite point read on the
// same kind of in-memory table (the store's "config_cache": id, stamps, key and value, an index
// on the key), in one run: a stored key and a defaulted key, each as a ratio to the raw read.
// Bar: at least 1.0 for both; goal: 10.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "identity/schema.h"
#include "identity/tuid.h"

namespace {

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

// A store of application 1 whose "config" holds a value for every key of the schema except
// the one the defaulted read asks for.
struct Store {
  TempFolder folder;
  std::unique_ptr<taliq::tuid> uid;

  Store() {
    uid = std::make_unique<taliq::tuid>(
        taliq::IdentityOptions{.settings_file = folder.path() + "/settings.vfs",
                               .application_id = 1});
    for (const auto& key : taliq::identity::LocalSchema().Find("config")->attributes) {
      if (key.name != "thumb_size") uid->SetConfigValue(key.name, 1);
    }
    uid->SetConfigValue("port_1", 4662);
  }
};

void BM_GetConfigValueExisting(benchmark::State& state) {
  Store store;
  benchmark::DoNotOptimize(store.uid->GetConfigValue("port_1"));  // warm-up
  for (auto _ : state) benchmark::DoNotOptimize(store.uid->GetConfigValue("port_1"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetConfigValueExisting);

void BM_GetConfigValueDefault(benchmark::State& state) {
  Store store;
  benchmark::DoNotOptimize(store.uid->GetConfigValue("thumb_size"));  // warm-up
  for (auto _ : state) benchmark::DoNotOptimize(store.uid->GetConfigValue("thumb_size"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetConfigValueDefault);

void BM_RawSqlitePointRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE config_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, _upd_ INTEGER, "
               "_del_ INTEGER, data TEXT, data_value TEXT);"
               "CREATE INDEX config_cache_data ON config_cache (data);",
               nullptr, nullptr, nullptr);
  for (const auto& key : taliq::identity::LocalSchema().Find("config")->attributes) {
    std::string sql = "INSERT INTO config_cache (_upd_, _del_, data, data_value) VALUES (1, 0, '" +
                      key.name + "', '1')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT data_value FROM config_cache WHERE IFNULL(_del_, 0) = 0 AND "
                     "data = ?1 ORDER BY id LIMIT 1",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "port_1", 6, SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    }
    sqlite3_reset(stmt);
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqlitePointRead);

// Keeps each benchmark's items per second while the console reporter prints as usual.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) rates[run.benchmark_name()] = items->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double raw = reporter.rates["BM_RawSqlitePointRead"];
  if (raw <= 0) return 0;
  for (const char* name : {"BM_GetConfigValueExisting", "BM_GetConfigValueDefault"}) {
    if (reporter.rates.count(name) == 0) continue;
    std::printf("%s: %.2f times the raw SQLite read (bar 1.0, goal 10)\n", name,
                reporter.rates[name] / raw);
  }
  return 0;
}
