// The fixture of the profile-record tests: a store on a settings file in a temporary home,
// signed in to a fresh profile file, with a recording SendToSupernodes.
#ifndef TALIQ_TESTS_IDENTITY_RECORDS_FIXTURE_H_
#define TALIQ_TESTS_IDENTITY_RECORDS_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

inline constexpr char kOwnPin[] = "1a2b3c4d";
inline constexpr char kDeviceId[] = "00AB11CD22EF3344";
inline constexpr uint8_t kAppId = 1;

class RecordsTest : public TempHomeTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home() / "cache");
    uid_ = std::make_unique<tuid>(
        IdentityOptions{.settings_file = (home() / "cache" / "settings.vfs").string(),
                        .application_id = kAppId,
                        .device_id = kDeviceId});
    uid_->SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      sent_.push_back(std::to_string(command) + " " + payload);
      return true;
    };
  }

  void TearDown() override { uid_.reset(); }

  void SignIn() {
    uid_->OpenProfileDatabase((home() / "profile.vfs").string());
    uid_->login_elevation_state = 9;
    uid_->set_fauth(true);
    uid_->fPersonalPIN = kOwnPin;
  }

  void SignOutState() {
    uid_->login_elevation_state = 0;
    uid_->set_fauth(false);
  }

  // Appends a row straight into an in-memory copy, as rows of other devices arrive.
  int64_t Put(std::string_view table, identity::Row row) {
    return uid_->store().AppendRow(table, row);
  }

  // An online device of the user, so changed rows are sent.
  void OwnDeviceOnline() {
    Put("location", {{"location_id", "FFEE000000000001"},
                     {"location_type", "Lin"},
                     {"online", true},
                     {"_del_", 0}});
  }

  std::vector<identity::Row> Rows(std::string_view table) {
    std::vector<identity::Row> rows;
    for (int64_t id : uid_->store().FindRows(table, {}, identity::RowFilter::kAny)) {
      rows.push_back(uid_->store().ReadRow(table, id));
    }
    return rows;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<tuid> uid_;
  std::vector<std::string> sent_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_IDENTITY_RECORDS_FIXTURE_H_
