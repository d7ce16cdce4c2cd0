// A file-system facade signed in (a fake store) with one location row, and
// a runner for the worker over it, for the tests of remote locations.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_
#define TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/fs/account_fakes.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops::test {

// A facade signed in (a fake store) with one location row of `type`.
class RemoteLocationTest : public taliq::test::TempHomeTest {
 protected:
  void TearDown() override {
    runner_.reset();
    fs_.reset();
    RegisterLocationAdapter(ltWebDav, nullptr);
    RegisterLocationAdapter(ltSFTP, nullptr);
    InstallAccountLocations(nullptr);
    InstallStorageCaFileReader(nullptr);
    process().uid.reset();
  }

  void MakeLocation(const std::string& type, const std::string& uri, uint16_t port,
                    const std::string& user, const std::string& password) {
    CurrentApplicationID = 0;
    process().uid = std::make_unique<taliq::test::FakeIdentity>();
    rows_.rows = {{{"alias", "files"},
                   {"location_id", "remote-1"},
                   {"location_type", type},
                   {"uri", uri},
                   {"port", std::to_string(port)},
                   {"key", user},
                   {"secret", password}}};
    InstallAccountLocations(&rows_);
    fs_ = std::make_unique<tfs>();
    fs_->DoUpdateRemoteServices();
    ASSERT_EQ(fs_->AvailAdapters().size(), 1u);
    remote_ = fs_->AvailAdapters().front().get();
    remote_->Connect();
    ASSERT_TRUE(remote_->Connected()) << remote_->LastError();
    runner_ = std::make_unique<ProcessRunner>(FileProcessServices{fs_.get(), nullptr});
  }

  std::string P(const std::string& relative) const { return (home() / relative).string(); }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  taliq::test::Rows rows_;
  std::unique_ptr<tfs> fs_;
  tfs_taliq_adapter* remote_ = nullptr;
  std::unique_ptr<ProcessRunner> runner_;
};

}  // namespace taliq::fileops::test

#endif  // TALIQ_TESTS_APP_FILEOPS_CORE_REMOTE_LOCATION_FIXTURE_H_
