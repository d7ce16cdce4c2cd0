/*
 * Exercises a table store that pairs tables in an SQLite settings file with in-memory copies,
 * first directly and then through a tuid object, whose store() hands out the same kind of store.
 * Edits land in memory; an append, a sync pass or the store's destruction carries them to the
 * file, where the sqlite3 command-line shell reads them back over its own connection. Two stores
 * or tuids with different application numbers on one file play two running programs, and a raw
 * sqlite3 handle holding the write lock plays a busy one. Several tests put the store in an inner
 * block, because what they check in the file is written or left behind only when it is destroyed.
 */
#include "identity/table_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "identity/account_keys.h"
#include "identity/schema.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::identity {
namespace {

namespace fs = std::filesystem;

// `text` as one single-quoted shell word.
std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
      // quote outside it and opens the word again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs `sql` on `file` in the sqlite3 shell and returns what it printed (rows as "a|b" lines);
// fails the test when the shell reports an error.
std::string Shell(const std::string& file, const std::string& sql) {
  // popen hands the line to a shell, so both the path and the SQL are quoted as one word. With
  // 2>&1 the error text arrives in the same pipe and can be shown when a test fails.
  std::string command = "sqlite3 -batch " + ShellWord(file) + " " + ShellWord(sql) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    // A fatal ASSERT can't be used in a function that returns a value, so the failure is recorded
    // and the caller goes on with an empty string.
    ADD_FAILURE() << "cannot run the sqlite3 shell";
    return {};
  }
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the shell and returns its exit status; anything but zero fails the test and
  // prints the collected output, which then holds the error message.
  EXPECT_EQ(pclose(pipe), 0) << out;
  return out;
}

// Column names of `table` in the file, comma-separated.
std::string FileColumns(const std::string& file, const std::string& table) {
  // The table name is pasted into the SQL as it is, so callers pass plain names. A table that does
  // not exist gives an empty string, since group_concat over no rows is NULL and prints as a blank
  // line.
  std::string out =
      Shell(file, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class TableStoreTest : public test::TempHomeTest {
 protected:
  // Only names the path. The file appears when a store or the shell first opens it, which lets a
  // test prepare an old file beforehand. SQLite creates a missing file but not a missing folder,
  // hence SetUp.
  std::string file() const { return (home() / "cache" / "settings.vfs").string(); }
  void SetUp() override { fs::create_directories(home() / "cache"); }
};

TEST_F(TableStoreTest, SettingsFileIsNamedFromTheDeviceAndOpensInTheShell) {
  const std::string device = "0123456789ABCDEF";
  // SettingsFilePath puts the folder in front as it stands, so the trailing slash has to be part
  // of it.
  const std::string folder = (home() / "cache").string() + "/";
  const std::string path = SettingsFilePath(folder, device);
  EXPECT_EQ(path, folder + LocalSettingsName(device) + ".vfs");
  {
    TableStore store(path, 1);
    // The names come in pairs, a file table followed by its in-memory copy, so four tables give
    // eight names. Their order is not alphabetical, unlike the sorted shell listing below.
    EXPECT_EQ(
        store.TableNames(),
        (std::vector<std::string>{"config", "config_cache", "routers", "routers_cache",
                                  "failed_routers", "failed_routers_cache", "apps", "apps_cache"}));
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // None of the _cache names may turn up in the file. The NOT LIKE filter hides sqlite_sequence,
  // which SQLite adds by itself for AUTOINCREMENT keys.
  EXPECT_EQ(Shell(path,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%' ORDER BY name"),
            "apps\nconfig\nfailed_routers\nrouters\n");
  // In a new file the two bookkeeping columns come right after the key; a table that already has
  // columns of its own gets them appended instead.
  EXPECT_EQ(FileColumns(path, "config"), "id,_upd_,_del_,data,data_value");
  EXPECT_EQ(FileColumns(path, "apps"), "id,_upd_,_del_,app_id,status,quit");
  // WAL mode is recorded in the database file, so a separate connection sees it after the store is
  // gone.
  EXPECT_EQ(Shell(path, "PRAGMA journal_mode"), "wal\n");
}

// A new file's tables are made whole, an old file's grow column by column: both end with the
// same columns, types and key.
TEST_F(TableStoreTest, ANewFileHasTheColumnsThatAddingThemToAnOldOneGives) {
  const std::string made = (home() / "cache" / "made.vfs").string();
  const std::string grown = (home() / "cache" / "grown.vfs").string();
  const std::vector<std::string> tables = {"config", "routers", "failed_routers", "apps"};
  std::string bare;
  for (const std::string& table : tables) {
    // Only the key exists in the old file, so the store has to add all the other columns itself.
    bare += "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY AUTOINCREMENT);";
  }
  Shell(grown, bare);
  { TableStore store(made, 1); }
  { TableStore store(grown, 1); }
  const auto definition = [](const std::string& file, const std::string& table) {
    // Gives name, type and key position per column, as in app_id:INTEGER:0. The column order is
    // part of the string and is therefore compared as well.
    return Shell(file,
                 "SELECT group_concat(name || ':' || type || ':' || pk, ',') FROM "
                 "pragma_table_info('" +
                     table + "')");
  };
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(definition(made, table), definition(grown, table));
  }
  // Two files could agree and both be wrong, so one table is also checked against a written-out
  // definition.
  EXPECT_EQ(definition(made, "apps"),
            "id:INTEGER:1,_upd_:INTEGER:0,_del_:INTEGER:0,app_id:INTEGER:0,status:INTEGER:0,"
            "quit:INTEGER:0\n");
}

TEST_F(TableStoreTest, OldColumnsAreDroppedAndNewOnesAdded) {
  // Prepares three kinds of old table: config with the dropped columns _sync_ and _la_, routers
  // with a column unknown to the schema, and apps without an id key.
  Shell(file(),
        "CREATE TABLE config (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT, data_value TEXT, "
        "_sync_ INTEGER, _la_ INTEGER);"
        "INSERT INTO config (data, data_value, _sync_, _la_) VALUES ('thumb_size', '120', 1, 2);"
        "CREATE TABLE routers (id INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT, _la_ INTEGER, "
        "extra TEXT);"
        "CREATE TABLE apps (app_id INTEGER, quit INTEGER);"
        "INSERT INTO apps VALUES (3, 1);");
  TableStore store(file(), 1);
  // The surviving columns keep their old order and _upd_ and _del_ follow at the end, because
  // ALTER TABLE can only append a column.
  EXPECT_EQ(FileColumns(file(), "config"), "id,data,data_value,_upd_,_del_");
  // Columns the schema does not name are kept; missing ones are added in schema order.
  EXPECT_EQ(FileColumns(file(), "routers"),
            "id,host,extra,_upd_,_del_,port,reports,attempts,connects,first_seen,last_seen,"
            "last_attempt");
  // A table without "id" is rebuilt around the auto-increment key and keeps its rows.
  EXPECT_EQ(FileColumns(file(), "apps"), "id,app_id,quit,_upd_,_del_,status");
  // The single old row gets key 1 in the rebuilt table, while its app_id 3 and quit 1 come through
  // unchanged.
  EXPECT_EQ(Shell(file(), "SELECT id, app_id, quit FROM apps"), "1|3|1\n");
  // The old row had no _del_ column at all, yet it must count as live once that column has been
  // added.
  std::optional<int64_t> id =
      store.FindRow("config", {{"data", Value("thumb_size")}}, false, RowFilter::kLive);
  ASSERT_TRUE(id);
  EXPECT_EQ(store.ReadCell("config", *id, "data_value"), Value("120"));
}

TEST_F(TableStoreTest, AllTableIndexFindsOnlyTheInMemoryCopies) {
  TableStore store(file(), 1);
  // The index is a position in the list of all names, file tables included: config is 0 and its
  // copy 1, while apps is the fourth pair, 6 and 7. The lookup takes the base name and is
  // case-sensitive.
  EXPECT_EQ(store.AllTableIndex("config"), 1);
  EXPECT_EQ(store.AllTableIndex("apps"), 7);
  EXPECT_EQ(store.AllTableIndex("config_cache"), -1);
  EXPECT_EQ(store.AllTableIndex("contact"), -1);
  EXPECT_EQ(store.AllTableIndex("Config"), -1);
  store.AttachProfile((home() / "profile.vfs").string());
  store.ProfileCheck(false);
  // The eight local names fill positions 0 to 7, so the profile table lands on 8 and its copy on
  // 9. Ten profile pairs bring the total to 8 + 20 = 28.
  EXPECT_EQ(store.AllTableIndex("profile"), 9);
  EXPECT_EQ(store.TableNames().size(), 28u);
  store.DetachProfile();
  // Detaching must take away the profile pairs and leave the eight local names.
  EXPECT_EQ(store.AllTableIndex("profile"), -1);
  EXPECT_EQ(store.TableNames().size(), 8u);
}

TEST_F(TableStoreTest, TwoStoresOnOneFileKeepEachOthersRows) {
  TableStore first(file(), 1);
  TableStore second(file(), 2);
  // Both rows carry the same _upd_ stamp but different keys, so neither competes with the other
  // and both have to survive.
  first.AppendRow("config", {{"data", Value("a")}, {"data_value", Value("1")}, {"_upd_", 10}});
  second.AppendRow("config", {{"data", Value("b")}, {"data_value", Value("2")}, {"_upd_", 10}});
  ASSERT_EQ(first.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  ASSERT_EQ(second.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  // A second pass of the first store picks up anything the second store's pass has written since
  // the first one.
  ASSERT_EQ(first.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  for (TableStore* store : {&first, &second}) {
    EXPECT_TRUE(store->FindRow("config", {{"data", Value("a")}}, false, RowFilter::kLive));
    EXPECT_TRUE(store->FindRow("config", {{"data", Value("b")}}, false, RowFilter::kLive));
  }
  EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config ORDER BY id"), "a|1\nb|2\n");
  // A row per application appears in apps although the test never appends one: the store adds its
  // own, with quit at 0.
  EXPECT_EQ(Shell(file(), "SELECT app_id, quit FROM apps ORDER BY app_id"), "1|0\n2|0\n");
}

// Two programs started together both find the settings file new: each holds
// its read lock while asking for the exclusive one that the switch to WAL
// needs, and SQLite refuses one of them at once rather than let both wait.
TEST_F(TableStoreTest, TwoStoresOpeningANewFileTogetherBothOpen) {
  // The clash depends on how the two threads happen to overlap, so one round could pass by luck;
  // forty make a miss unlikely.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The -wal and -shm companions must go too, or the next file would not start as new. Removing
    // a file that is absent is no error, which the first round relies on.
    fs::remove(file());
    fs::remove(file() + "-wal");
    fs::remove(file() + "-shm");
    // Each thread writes only its own slot and the slots are read after both joins, so no lock is
    // needed.
    std::string errors[2];
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i) {
      // The loop counter is captured by value because it changes while the threads run; everything
      // captured by reference outlives them thanks to the joins below.
      openers.emplace_back([&, i] {
        try {
          // An exception that left the thread function would end the whole process, so it is
          // caught and turned into text for the main thread.
          TableStore store(file(), static_cast<uint8_t>(i + 1));
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
  }
}

TEST_F(TableStoreTest, AScopedTransactionCommitsOnceOrTakesEverythingBack) {
  TableStore store(file(), 1);
  // This row is in memory and in the file before the transaction starts, so a rollback has an edit
  // to undo as well as an append.
  const int64_t kept =
      store.AppendRow("config", {{"data", Value("k")}, {"data_value", Value("0")}, {"_upd_", 5}});
  ASSERT_EQ(store.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  // The rollback round comes first and leaves k at 0, so the commit round starts from the same
  // state.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    {
      TableStore::ScopedTransaction transaction(store);
      EXPECT_TRUE(transaction.active());
      // Appends nest inside it and write through to the file within it.
      store.AppendRow("config", {{"data", Value("a")}, {"data_value", Value("1")}, {"_upd_", 9}});
      store.UpdateRow("config", kept, {{"data_value", Value("edited")}, {"_upd_", 9}});
      // Without this call the destructor at the end of the block takes everything back.
      if (commit) transaction.Commit();
    }
    // Memory has to follow the file: after a rollback the appended row is gone and the edited cell
    // shows 0 again.
    EXPECT_EQ(store.FindRow("config", {{"data", Value("a")}}, false, RowFilter::kLive).has_value(),
              commit);
    EXPECT_EQ(store.ReadCell("config", kept, "data_value"), Value(commit ? "edited" : "0"));
    // The next pass writes exactly what the transaction kept.
    ASSERT_EQ(store.SyncPass(false, nullptr), TableStore::PassResult::kDone);
    // A rolled-back change that was still marked as unwritten would reach the file in the pass
    // just made and show up here.
    EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config ORDER BY id"),
              commit ? "k|edited\na|1\n" : "k|0\n");
  }
}

TEST_F(TableStoreTest, TheNewerEditWinsAndAnOlderOneDoesNotOverwrite) {
  TableStore first(file(), 1);
  TableStore second(file(), 2);
  int64_t id =
      first.AppendRow("config", {{"data", Value("k")}, {"data_value", Value("0")}, {"_upd_", 5}});
  // The second store learns of the row although the first has made no pass, so the append must
  // have reached the file at once.
  ASSERT_EQ(second.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  // The first store's edit is stamped 200 and is written first. The second then arrives with stamp
  // 100, finds the newer row in the file, gives up its own value and takes over "new".
  first.UpdateRow("config", id, {{"data_value", Value("new")}, {"_upd_", 200}});
  second.UpdateRow("config", id, {{"data_value", Value("old")}, {"_upd_", 100}});
  ASSERT_EQ(first.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  ASSERT_EQ(second.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  EXPECT_EQ(second.ReadCell("config", id, "data_value"), Value("new"));
  EXPECT_EQ(Shell(file(), "SELECT data_value FROM config WHERE id = " + std::to_string(id)),
            "new\n");
}

TEST_F(TableStoreTest, ABusyFileKeepsTheChangesForTheNextPass) {
  TableStore store(file(), 1);
  int64_t id = store.AppendRow("config", {{"data", Value("k")}, {"data_value", Value("1")}});
  // Unlike an append, this update waits in memory for a pass, so it is what the busy file holds
  // back.
  store.UpdateRow("config", id, {{"data_value", Value("2")}, {"_upd_", 50}});

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock straight away without changing anything, and the ROLLBACK
  // further down gives it back.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(store.SyncPass(false, nullptr), TableStore::PassResult::kBusy);
  // An append while the file is busy stays in memory and goes with the next pass.
  int64_t pending =
      store.AppendRow("config", {{"data", Value("late")}, {"data_value", Value("3")}});
  EXPECT_TRUE(store.FindRow("config", {{"data", Value("late")}}, false, RowFilter::kLive));
  EXPECT_EQ(store.ReadCell("config", pending, "data_value"), Value("3"));
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  ASSERT_EQ(store.SyncPass(false, nullptr), TableStore::PassResult::kDone);
  // One pass delivers both the delayed update and the delayed append; k keeps the lower id and so
  // comes first.
  EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config ORDER BY id"), "k|2\nlate|3\n");
}

TEST_F(TableStoreTest, TheSetupProgramNeverWritesTheFile) {
  {
    // Application number 0 marks the setup program: its rows live in memory, its pass reports
    // kStopped and it cannot ask another program to quit.
    TableStore store(file(), 0);
    store.AppendRow("config", {{"data", Value("k")}, {"data_value", Value("1")}});
    EXPECT_TRUE(store.FindRow("config", {{"data", Value("k")}}, false, RowFilter::kLive));
    EXPECT_EQ(store.SyncPass(false, nullptr), TableStore::PassResult::kStopped);
    EXPECT_FALSE(store.RequestQuit(1));
  }
  // Both queries succeed only because the tables exist in the file; it is the rows that must be
  // missing.
  EXPECT_EQ(Shell(file(), "SELECT count(*) FROM config"), "0\n");
  EXPECT_EQ(Shell(file(), "SELECT count(*) FROM apps"), "0\n");
}

TEST_F(TableStoreTest, AQuitRequestReachesTheOtherProgramOnce) {
  TableStore app(file(), 3);
  TableStore setup(file(), 4);
  // The request is a flag in the target's row of apps, and application 3 gets that row with its
  // first pass.
  EXPECT_FALSE(setup.RequestQuit(3));  // no row yet
  // Starts as true so that the check after the pass proves that the pass wrote false.
  bool quit = true;
  ASSERT_EQ(app.SyncPass(false, &quit), TableStore::PassResult::kDone);
  EXPECT_FALSE(quit);
  EXPECT_TRUE(setup.RequestQuit(3));
  ASSERT_EQ(app.SyncPass(true, &quit), TableStore::PassResult::kDone);
  EXPECT_TRUE(quit);
  // The pass that reports the request also clears the flag in the file, so the next pass reports
  // nothing.
  EXPECT_EQ(Shell(file(), "SELECT app_id, status, quit FROM apps"), "3|1|0\n");
  ASSERT_EQ(app.SyncPass(false, &quit), TableStore::PassResult::kDone);
  EXPECT_FALSE(quit);
}

TEST_F(TableStoreTest, IdentifiersAreQuoted) {
  // group is an SQL keyword and works as a name only in quotes. A quote inside a name is doubled
  // so that it cannot end the identifier.
  EXPECT_EQ(QuoteIdentifier("group"), "\"group\"");
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  TableStore store(file(), 1);
  // A hostile column name is a missing column, never SQL.
  EXPECT_EQ(store.ReadCell("config", 1, "x\"; DROP TABLE config; --"), Value());
  // The two calls treat an unknown column differently: ReadCell answers with a null value, FindRow
  // throws.
  EXPECT_THROW(store.FindRow("config", {{"x\" OR 1=1 --", Value(1)}}, false, RowFilter::kLive),
               SqliteError);
  EXPECT_TRUE(store.HasTable("config"));
}

class TuidPassTest : public TableStoreTest {
 protected:
  // Members are constructed in the order of declaration, so the loop must stand before the object
  // that registers it as the main thread's loop.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

TEST_F(TuidPassTest, ApplicationZeroKeepsItsSettingsInMemory) {
  {
    tuid uid({.settings_file = file(), .application_id = 0});
    uid.SetConfigValue("thumb_size", 120);
    // Runs a pass directly, so the test needs neither the timer nor a running loop.
    uid.SyncLocalTimer();
    EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(120));
  }
  EXPECT_EQ(Shell(file(), "SELECT count(*) FROM config"), "0\n");
  EXPECT_EQ(Shell(file(), "SELECT count(*) FROM apps"), "0\n");
}

// The setup program writes exactly the keys "id<N>_firewalled" and "id<N>_default" to the file,
// new or edited; every other write stays in memory.
TEST_F(TuidPassTest, ApplicationZeroWritesOnlyItsRegistrationKeys) {
  {
    // Application 1 leaves two values behind: a registration key the setup program will edit and a
    // thumb_size it must not touch.
    tuid other({.settings_file = file(), .application_id = 1});
    other.SetConfigValue("id3_default", false);
    other.SetConfigValue("thumb_size", 110);
  }
  {
    tuid uid({.settings_file = file(), .application_id = 0});
    uid.SetConfigValue("id3_default", true);
    uid.SetConfigValue("id3_firewalled", true);
    // 255 is still accepted as a number, while id256 in the list below is not. That list also
    // tries a leading zero, a wrong prefix, no number at all and extra characters at the end.
    uid.SetConfigValue("id255_firewalled", true);
    for (const char* key : {"id03_default", "id256_default", "xid3_default", "id3_defaults",
                            "id_default", "id3_firewalled2", "thumb_size"}) {
      uid.SetConfigValue(key, 77);
    }
    // Written at once, with no pass, and visible to another program right away.
    EXPECT_EQ(Shell(file(), "SELECT data_value FROM config WHERE data = 'id3_firewalled'"),
              "true\n");
    uid.SyncLocalTimer();
    // The setup program reads its own 77 from memory while the file keeps the 110 of application
    // 1.
    EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(77));
  }
  EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config ORDER BY data"),
            "id255_firewalled|true\nid3_default|true\nid3_firewalled|true\nthumb_size|110\n");
  EXPECT_EQ(Shell(file(), "SELECT count(*) FROM apps WHERE app_id = 0"), "0\n");
}

TEST_F(TuidPassTest, ApplicationZeroKeepsARegistrationKeyThatMetABusyFile) {
  sqlite3* other = nullptr;
  {
    // The store opens before the lock is taken, so it is the write that meets the busy file and
    // not the start.
    tuid uid({.settings_file = file(), .application_id = 0});
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    uid.SetConfigValue("id2_default", true);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Giving back the lock does not write the key by itself; it reaches the file when uid is
    // destroyed at the end of this block.
    EXPECT_EQ(Shell(file(), "SELECT count(*) FROM config"), "0\n");
  }
  EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config"), "id2_default|true\n");
}

// Another program holds the file's write lock while the store starts: nothing stored is read as
// a default and no write is lost, before or after the first pass.
TEST_F(TuidPassTest, ABusyFileAtStartLosesNoSetting) {
  {
    tuid first({.settings_file = file(), .application_id = 1});
    first.SetConfigValue("thumb_size", 121);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Files that need a change of columns are built under the write lock; drop one to force it.
  ASSERT_EQ(sqlite3_exec(holder, "ALTER TABLE config DROP COLUMN \"_del_\"", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The commit makes the missing column visible to others, and the second statement takes the
  // write lock again before the store opens.
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  tuid uid({.settings_file = file(),
            .application_id = 2,
            .start_wait = std::chrono::milliseconds(300)});
  // The lock outlasts the start wait of 300 ms, so the table is still waiting to be loaded when
  // the constructor returns.
  EXPECT_TRUE(uid.store().Pending("config"));
  uid.SetConfigValue("left_2", 5);
  uid.SyncLocalTimer();  // a pass while the file is still held
  uid.SetConfigValue("top_2", 6);
  // Frees the lock about 200 ms later, while the read below is waiting. That read has to load the
  // table first and return the stored 121, not the default 96.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(121));
  // The thread uses the holder handle, so it must have finished before the handle is closed.
  release.join();
  sqlite3_close(holder);
  EXPECT_FALSE(uid.store().Pending("config"));
  EXPECT_EQ(uid.GetConfigValue("left_2"), Value(5));
  EXPECT_EQ(uid.GetConfigValue("top_2"), Value(6));
  uid.SyncLocalTimer();
  // After the late load, ordinary writes have to work again; the file must end up with values set
  // before, during and after the wait.
  uid.SetConfigValue("width_2", 7);
  uid.SyncLocalTimer();
  EXPECT_EQ(Shell(file(), "SELECT data, data_value FROM config ORDER BY data"),
            "left_2|5\nthumb_size|121\ntop_2|6\nwidth_2|7\n");
}

TEST_F(TuidPassTest, ApplicationOneWritesWithinOnePass) {
  tuid uid({.settings_file = file(), .application_id = 1});
  uid.SetConfigValue("thumb_size", 120);
  // Setting a key twice before a pass changes one row, so the shell prints a single line with the
  // later value.
  uid.SetConfigValue("thumb_size", 130);
  uid.SyncLocalTimer();
  EXPECT_EQ(Shell(file(), "SELECT data_value FROM config WHERE data = 'thumb_size'"), "130\n");
  EXPECT_EQ(Shell(file(), "SELECT app_id, quit FROM apps"), "1|0\n");
}

TEST_F(TuidPassTest, TheLastChangesAreWrittenWhenTheStoreIsFreed) {
  {
    tuid uid({.settings_file = file(), .application_id = 2});
    uid.SetConfigValue("left_2", 10);
    uid.SyncLocalTimer();
    // No pass follows this change, so only the destructor can bring 11 into the file.
    uid.SetConfigValue("left_2", 11);
  }
  EXPECT_EQ(Shell(file(), "SELECT data_value FROM config WHERE data = 'left_2'"), "11\n");
}

TEST_F(TuidPassTest, TheStartWaitEndsAtTheThreadsFirstStep) {
  tuid uid({.settings_file = file(), .application_id = 5});
  uid.WaitForStart();
  EXPECT_TRUE(uid.initialized());
  // Having started is not the same as having ended: Finished stays false while the store is in
  // use.
  EXPECT_FALSE(uid.Finished());
}

TEST_F(TuidPassTest, TheTimerRunsThePassAndAQuitEndsTheLoop) {
  tuid uid({.settings_file = file(),
            .application_id = 5,
            .sync_interval = std::chrono::milliseconds(20)});
  bool quit = false;
  uid.OnApplicationQuit = [&] {
    quit = true;
    loop_.Quit();
  };
  // RunUntil keeps the loop turning until the condition holds, at most ten seconds, and returns
  // false on a timeout.
  ASSERT_TRUE(loop_.RunUntil([&] { return uid.initialized(); }, std::chrono::seconds(10)));
  uid.SetConfigValue("top_5", 7);
  // A quit request needs the target's row in apps, so the test waits until a timer pass has added
  // it.
  ASSERT_TRUE(loop_.RunUntil(
      [&] { return Shell(file(), "SELECT count(*) FROM apps WHERE app_id = 5") == "1\n"; },
      std::chrono::seconds(10)));
  TableStore other(file(), 4);
  ASSERT_TRUE(other.RequestQuit(5));
  ASSERT_TRUE(loop_.RunUntil([&] { return quit; }, std::chrono::seconds(10)));
  EXPECT_EQ(Shell(file(), "SELECT quit FROM apps WHERE app_id = 5"), "0\n");
  // uid is still alive here, so the value was written by a timer pass and not by the destructor.
  EXPECT_EQ(Shell(file(), "SELECT data_value FROM config WHERE data = 'top_5'"), "7\n");
}

// Settings answers are kept between reads; every way a key's rows change gives the new answer
// at the next read, and the keys nothing changed keep theirs.
TEST_F(TuidPassTest, KeptSettingsFollowEveryChangeOfTheirRows) {
  tuid uid({.settings_file = file(), .application_id = 1});
  tuid other({.settings_file = file(), .application_id = 2});
  uid.SetConfigValue("thumb_size", 120);
  uid.SetConfigValue("left_1", 3);
  uid.SyncLocalTimer();
  other.SyncLocalTimer();
  ASSERT_EQ(uid.GetConfigValue("thumb_size"), Value(120));
  ASSERT_EQ(uid.GetConfigValue("left_1"), Value(3));

  // Another program's write arrives with a pass.
  other.SetConfigValue("thumb_size", 140);
  other.SyncLocalTimer();
  // The new value is already in the file, but uid keeps its old answer until its own pass reads
  // the change.
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(120));
  uid.SyncLocalTimer();
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(140));
  EXPECT_EQ(uid.GetConfigValue("left_1"), Value(3));

  // Edits of the row itself: its value, its key and its deletion.
  TableStore& store = uid.store();
  const std::optional<int64_t> row =
      store.FindRow("config", {{"data", Value("thumb_size")}}, false, RowFilter::kLive);
  ASSERT_TRUE(row);
  store.UpdateRow("config", *row, {{"data_value", Value("150")}});
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(150));
  // Reads the default first, so that an answer for width_1 is already kept when the renamed row
  // has to replace it.
  ASSERT_EQ(uid.GetConfigValue("width_1"), ProfileDefaultValue(true, "config/width_1"));
  // Renaming the key touches two answers: thumb_size falls back to its default 96 and width_1
  // takes over the 150.
  store.UpdateRow("config", *row, {{"data", Value("width_1")}});
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(96));
  EXPECT_EQ(uid.GetConfigValue("width_1"), Value(150));
  store.UpdateRows("config", RowFilter::kLive, {{"_del_", Value(int64_t{1})}});
  EXPECT_EQ(uid.GetConfigValue("width_1"), ProfileDefaultValue(true, "config/width_1"));
  EXPECT_EQ(uid.GetConfigValue("left_1"), ProfileDefaultValue(true, "config/left_1"));

  // A change taken back with its transaction gives the old answer again.
  uid.SetConfigValue("top_1", 8);
  {
    TableStore::ScopedTransaction transaction(store);
    uid.SetConfigValue("top_1", 9);
    // This read keeps the answer 9 inside the transaction; the rollback must discard it along with
    // the row's change.
    EXPECT_EQ(uid.GetConfigValue("top_1"), Value(9));
  }
  EXPECT_EQ(uid.GetConfigValue("top_1"), Value(8));
}

TEST_F(TuidPassTest, ClearRemoteTablesRebuildsTheLocalPairs) {
  tuid uid({.settings_file = file(), .application_id = 1});
  uid.OpenProfileDatabase((home() / "profile.vfs").string());
  EXPECT_EQ(uid.store().TableNames().size(), 28u);
  uid.SetConfigValue("width_1", 640);
  // The profile pairs go and the local ones are built anew; the width set just before, without a
  // pass, must still be readable.
  uid.ClearRemoteTables();
  EXPECT_EQ(uid.store().TableNames().size(), 8u);
  EXPECT_EQ(uid.AllTableIndex("config"), 1);
  EXPECT_EQ(uid.GetConfigValue("width_1"), Value(640));
}

}  // namespace
}  // namespace taliq::identity
