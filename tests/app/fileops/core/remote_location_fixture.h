// A file-system facade signed in (a fake store, or a real one signed in to a
// real profile) with location rows, and a runner for the worker over it, for
// the tests of remote locations.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_
#define TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/fs/account_fakes.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops::test {

// One location row of the account.
struct LocationRow {
  std::string type;
  std::string uri;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

// A facade signed in with location rows; its store is a fake one, or with
// SignIn a real store signed in to a real profile (whose HOME then holds the
// application's folders).
class RemoteLocationTest : public taliq::test::TempHomeTest {
 protected:
  void TearDown() override {
    runner_.reset();
    fs_.reset();
    RegisterLocationAdapter(ltWebDav, nullptr);
    RegisterLocationAdapter(ltSFTP, nullptr);
    RegisterLocationAdapter(ltFTP, nullptr);
    InstallAccountLocations(nullptr);
    InstallStorageCaFileReader(nullptr);
    if (profile_) {
      profile_.reset();
    } else {
      process().uid.reset();
    }
  }

  // Signs in to a real profile; before MakeLocations.
  void SignIn() { profile_ = std::make_unique<taliq::test::SignedInProfile>(); }

  void MakeLocation(const std::string& type, const std::string& uri, uint16_t port,
                    const std::string& user, const std::string& password) {
    MakeLocations({{type, uri, port, user, password}});
  }

  // The facade with one row per location, each connected; remotes_ holds
  // their adapters in the same order, remote_ the first.
  void MakeLocations(const std::vector<LocationRow>& locations) {
    CurrentApplicationID = 0;
    if (!profile_) process().uid = std::make_unique<taliq::test::FakeIdentity>();
    rows_.rows.clear();
    for (size_t i = 0; i < locations.size(); ++i) {
      const LocationRow& location = locations[i];
      rows_.rows.push_back({{"alias", "files " + std::to_string(i + 1)},
                            {"location_id", "remote-" + std::to_string(i + 1)},
                            {"location_type", location.type},
                            {"uri", location.uri},
                            {"port", std::to_string(location.port)},
                            {"key", location.user},
                            {"secret", location.password}});
    }
    InstallAccountLocations(&rows_);
    fs_ = std::make_unique<tfs>();
    fs_->DoUpdateRemoteServices();
    ASSERT_EQ(fs_->AvailAdapters().size(), locations.size());
    remotes_.clear();
    for (size_t i = 0; i < locations.size(); ++i) {
      tfs_taliq_adapter* adapter = nullptr;
      for (const std::shared_ptr<tfs_taliq_adapter>& made : fs_->AvailAdapters()) {
        if (made->fID == "remote-" + std::to_string(i + 1)) adapter = made.get();
      }
      ASSERT_NE(adapter, nullptr) << locations[i].uri;
      adapter->Connect();
      ASSERT_TRUE(adapter->Connected()) << adapter->LastError();
      remotes_.push_back(adapter);
    }
    remote_ = remotes_.front();
    runner_ = std::make_unique<ProcessRunner>(
        FileProcessServices{fs_.get(), profile_ ? &profile_->uid() : nullptr});
  }

  std::string P(const std::string& relative) const { return (home() / relative).string(); }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  taliq::test::Rows rows_;
  std::unique_ptr<taliq::test::SignedInProfile> profile_;
  std::unique_ptr<tfs> fs_;
  tfs_taliq_adapter* remote_ = nullptr;
  std::vector<tfs_taliq_adapter*> remotes_;
  std::unique_ptr<ProcessRunner> runner_;
};

}  // namespace taliq::fileops::test

#endif  // TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_
