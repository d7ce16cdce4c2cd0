// The settings answers the store keeps between reads: each read after a write, an own write or a
// pass that took another program's rows gives what the rows say, and an own write's answer is
// the one a fresh read of the written row gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "identity/table_store.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;
using identity::TableStore;

class KeptSettingsTest : public test::TempHomeTest {
 protected:
  void SetUp() override { fs::create_directories(home() / "cache"); }
  std::string file() const { return (home() / "cache" / "settings.vfs").string(); }

  // Runs `sql` on the settings file in the sqlite3 shell: another process that writes rows.
  void OtherProcessRuns(const std::string& sql) {
    const std::string command = "sqlite3 -batch '" + file() + "' \"" + sql + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << out;
  }

  // Forgets every kept answer, as a rolled-back transaction does, so the next reads refill
  // from the rows.
  static void ForgetAnswers(tuid& uid) { TableStore::ScopedTransaction dropped(uid.store()); }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

TEST_F(KeptSettingsTest, ReadsFollowOwnWritesOtherKeysAndAnotherProgramsRows) {
  tuid uid({.settings_file = file(), .application_id = 1});
  const std::vector<std::pair<std::string, int64_t>> first = {
      {"left_1", 11}, {"top_1", 12}, {"thumb_size", 13}, {"port_1", 14}};
  for (const auto& [key, value] : first) uid.SetConfigValue(key, value);
  uid.SyncLocalTimer();
  for (const auto& [key, value] : first) ASSERT_EQ(uid.GetConfigValue(key), Value(value));

  // A write of one key leaves the kept answers of the others, and answers itself at once.
  uid.SetConfigValue("port_1", 4662);
  EXPECT_EQ(uid.GetConfigValue("left_1"), Value(11));
  EXPECT_EQ(uid.GetConfigValue("top_1"), Value(12));
  EXPECT_EQ(uid.GetConfigValue("port_1"), Value(4662));
  uid.SetConfigValue("left_1", 21);
  uid.SetConfigValue("left_1", 22);
  EXPECT_EQ(uid.GetConfigValue("left_1"), Value(22));
  EXPECT_EQ(uid.GetConfigValue("port_1"), Value(4662));

  // Another process edits one key's row and adds a key; this store sees both only after its
  // pass has taken them, and the keys nobody touched keep their answers.
  uid.SyncLocalTimer();
  const std::string later = std::to_string(std::time(nullptr) + 60);
  OtherProcessRuns("UPDATE config SET data_value = '33', _upd_ = " + later +
                   " WHERE data = 'top_1';"
                   "INSERT INTO config (_upd_, _del_, data, data_value) VALUES (" +
                   later + ", 0, 'width_1', '640');");
  EXPECT_EQ(uid.GetConfigValue("top_1"), Value(12));
  EXPECT_EQ(uid.GetConfigValue("width_1"), Value(0));
  uid.SyncLocalTimer();
  EXPECT_EQ(uid.GetConfigValue("top_1"), Value(33));
  EXPECT_EQ(uid.GetConfigValue("width_1"), Value(640));
  EXPECT_EQ(uid.GetConfigValue("left_1"), Value(22));
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(13));
  EXPECT_EQ(uid.GetConfigValue("port_1"), Value(4662));

  // A deletion by the other process gives the default after the pass.
  OtherProcessRuns("UPDATE config SET _del_ = " + later + ", _upd_ = " + later +
                   " WHERE data = 'thumb_size';");
  uid.SyncLocalTimer();
  EXPECT_EQ(uid.GetConfigValue("thumb_size"), Value(96));
  EXPECT_EQ(uid.GetConfigValue("top_1"), Value(33));
}

// The answer a write keeps is the one a read of the written row gives, in every type the schema
// knows, for keys it does not name, for texts that are no numbers, and for a cleared value.
TEST_F(KeptSettingsTest, AnOwnWritesAnswerIsTheOneItsRowGives) {
  tuid uid({.settings_file = file(), .application_id = 1});
  struct Case {
    const char* key;
    Value written;
  };
  const std::vector<Case> cases = {
      {"id1_firewalled", Value(true)},
      {"id1_firewalled", Value(int64_t{0})},
      {"id1_firewalled", Value("true")},
      {"id1_firewalled", Value("yes")},
      {"left_1", Value(int64_t{-7})},
      {"left_1", Value("007")},
      {"left_1", Value("12abc")},
      {"left_1", Value(2.5)},
      {"thumb_size", Value(int64_t{300})},
      {"port_1", Value(int64_t{65535})},
      {"update_host", Value(int64_t{42})},
      {"update_host", Value("host.invalid")},
      {"no_such_key", Value(true)},
      {"no_such_key", Value("false")},
      {"no_such_key", Value(int64_t{5})},
      {"no_such_key", Value("text")},
      {"left_1", Value()},
      {"no_such_key", Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " := " + c.written.AsText());
    uid.SetConfigValue(c.key, c.written);
    const Value kept = uid.GetConfigValue(c.key);
    ForgetAnswers(uid);
    EXPECT_EQ(kept, uid.GetConfigValue(c.key));
  }
}

}  // namespace
}  // namespace taliq
