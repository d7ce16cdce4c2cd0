// Device A2 of account A works on device A's files through its real device adapter: every
// request and reply leaves sealed through the identity link, the relay carries it, and A's
// dispatcher opens it and answers from a temporary volumes root. Also the location records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fs/local_adapter.h"
#include "fs/remote_adapter.h"
#include "identity/device_channel.h"
#include "overlay/packet.h"
#include "overlay/seal.h"
#include "platform/volumes.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/device_relay.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/fs/recording_host.h"
#include "tests/overlay/session_world.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

namespace fsys = std::filesystem;
using test::kDeviceA;
using test::kDeviceA2;
using test::kPinA;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

class DevicesTest : public test::SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    volumes_root_ = home() / "volumes";
    data_ = volumes_root_ / "Data";
    fsys::create_directories(data_);
    fsys::create_directories(home() / "A2files");
    setenv("TALIQ_VOLUMES_ROOT", volumes_root_.c_str(), 1);

    a->PutLocation(kDeviceA, true);
    a2_row_ = a2->PutLocation(kDeviceA2, true);
    local_a_ = std::make_unique<tfs_local_adapter>(&host_a_, AdapterSettings());
    host_a_.local = local_a_.get();
    channel_a_ = std::make_unique<IdentityDeviceChannel>(a->store.get());
    a->options.device.answer =
        DeviceAnswerContext{local_a_.get(), channel_a_.get(), platform::volumes()};
    a->Dispatcher();

    local_a2_ = std::make_unique<tfs_local_adapter>(&host_a2_, AdapterSettings());
    host_a2_.local = local_a2_.get();
    channel_a2_ = std::make_unique<IdentityDeviceChannel>(a2->store.get());
    rows_.rows.push_back({{"location_id", kDeviceA}, {"alias", "desk"}, {"uri", Device()}});
    InstallAccountLocations(&rows_);
    AdapterSettings settings;
    settings.ID = kDeviceA;
    settings.Address = Device();
    adapter_ = std::make_shared<tfs_remote_adapter>(
        &host_a2_, settings, DeviceEnd{channel_a2_.get(), channel_a2_.get(), clock_.clock()});
    adapter_->fConnected = true;
    a2->options.device.answer.own = channel_a2_.get();
    a2->options.device.adapters = [this] {
      return std::vector<std::shared_ptr<tfs_taliq_adapter>>{adapter_};
    };
    a2->Dispatcher();
  }
  void TearDown() override {
    InstallAccountLocations(nullptr);
    unsetenv("TALIQ_VOLUMES_ROOT");
    a2->dispatcher.reset();
    adapter_.reset();
    SessionWorld::TearDown();
  }

  static std::string Device() { return std::string("zelk://") + kDeviceA; }
  static std::string Uri(const std::string& relative) { return Device() + "/Data/" + relative; }
  std::string LocalA2(const std::string& name) const { return (home() / "A2files" / name).string(); }

  // The texts A sent to its own PIN, opened with the account's key.
  std::vector<std::string> OpenedFromA() {
    std::vector<std::string> texts;
    for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
      PinText pin_text;
      EXPECT_EQ(ReadPinText(payload, &pin_text), WireError::kOk);
      SealedContent content;
      EXPECT_EQ(OpenSealedText(DeriveSealKey(a->remote_uid), pin_text.text, &content),
                SealError::kOk)
          << "every own-device text leaves sealed";
      texts.push_back(content.text);
    }
    return texts;
  }

  fsys::path volumes_root_;
  fsys::path data_;
  test::RecordingHost host_a_;
  test::RecordingHost host_a2_;
  std::unique_ptr<tfs_local_adapter> local_a_;
  std::unique_ptr<tfs_local_adapter> local_a2_;
  int64_t a2_row_ = 0;
  std::unique_ptr<IdentityDeviceChannel> channel_a_;
  std::unique_ptr<IdentityDeviceChannel> channel_a2_;
  test::Rows rows_;
  test::ManualClock clock_;
  std::shared_ptr<tfs_remote_adapter> adapter_;
};

TEST_F(DevicesTest, EveryRequestRunsThroughTheSealedPath) {
  // dl: 100,000 bytes in pieces of 40,000, 40,000 and 20,000.
  const std::string bytes = Pattern(100000);
  test::WriteFile(data_ / "big.bin", bytes);
  auto operation = std::make_shared<test::RecordingOperation>();
  {
    test::OperationInstaller installer(operation);
    adapter_->Download(Uri("big.bin"), LocalA2("big.bin"), 0, FileOperationId{1});
  }
  EXPECT_TRUE(test::ReadFile(LocalA2("big.bin")) == bytes);
  std::vector<size_t> pieces;
  for (const std::string& text : OpenedFromA()) {
    ASSERT_TRUE(text.starts_with("quor|"));
    std::string rest = text;
    // "quor", the session text, the sub-operation, the address, the position and the size.
    std::vector<std::string> fields;
    for (int field = 0; field < 16; ++field) {
      fields.push_back(rest.substr(0, rest.find('|')));
      rest.erase(0, rest.find('|') + 1);
    }
    if (fields[12] == "dl") pieces.push_back(rest.size());
  }
  EXPECT_EQ(pieces, (std::vector<size_t>{40000, 40000, 20000}));

  // ul creates the file.
  test::WriteFile(LocalA2("up.bin"), Pattern(70000));
  {
    test::OperationInstaller installer(operation);
    adapter_->Upload(LocalA2("up.bin"), Uri("up.bin"), 0, FileOperationId{2});
  }
  EXPECT_TRUE(test::ReadFile(data_ / "up.bin") == Pattern(70000));

  // The yes/no requests.
  test::WriteFile(data_ / "gone.txt", "x");
  test::WriteFile(data_ / "old.txt", "rename me");
  EXPECT_TRUE(adapter_->FileExists(Uri("gone.txt")));
  EXPECT_EQ(adapter_->FileDelete(Uri("gone.txt")), 0);
  EXPECT_FALSE(fsys::exists(data_ / "gone.txt"));
  EXPECT_EQ(adapter_->DirectoryMake(Uri("made")), 0);
  EXPECT_TRUE(adapter_->DirectoryExists(Uri("made")));
  EXPECT_EQ(adapter_->DirectoryRename(Uri("made"), Uri("renamed")), 0);
  EXPECT_TRUE(fsys::is_directory(data_ / "renamed"));
  EXPECT_EQ(adapter_->DirectoryRemove(Uri("renamed")), 0);
  EXPECT_FALSE(fsys::exists(data_ / "renamed"));
  EXPECT_EQ(adapter_->FileRename(Uri("old.txt"), Uri("new.txt")), 0);
  EXPECT_EQ(test::ReadFile(data_ / "new.txt"), "rename me");

  // dir: a name holding "|" lists whole.
  test::WriteFile(data_ / "a|b.txt", "bar");
  std::vector<tfs_entry_information> entries;
  ASSERT_TRUE(adapter_->CollectDirectoryEntries(Uri(""), "", entries, false, {}, ""));
  std::vector<std::string> names;
  for (const TAdvancedSearchRec& entry : adapter_->DirectoryListing) names.push_back(entry.Path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a|b.txt", "big.bin", "new.txt", "up.bin"}));
  EXPECT_EQ(adapter_->commands_stack.Count(), 0);

  // Every sealed request and reply fits one overlay frame.
  for (const test::RelayedCommand& c : Relayed()) {
    EXPECT_LE(c.payload.size(), kMaxPayloadLength) << c.from << " " << int{c.command};
  }
}

TEST_F(DevicesTest, AStatusFromTheOtherDeviceExchangesLocationRecords) {
  // A2's own row, written without being sent, so only the record carries it to A.
  a2->store->store().UpdateRow("location", a2_row_,
                               {{"alias", Value("lap'top")},
                                {"total_size", Value(int64_t{5'000'000'000})},
                                {"security", Value(int64_t{2})}});
  // A's change of its own row reaches A2 as a sealed row text.
  a->store->SetLocationValue(kDeviceA, "alias", Value("desk"));
  Drain();
  ASSERT_TRUE(a2->store->location_exists(kDeviceA));
  EXPECT_EQ(a2->store->GetLocationValue(kDeviceA, "alias").AsText(), "desk");
  for (const std::string& payload : SentBy("A", CMD_SYNC)) {
    EXPECT_TRUE(payload.starts_with(std::string(kPinA) + ";seal|")) << payload;
  }
  std::vector<std::string> a_events;
  a->dispatcher->OnLocationOnline = [&](const TZEMNetworkSession&, const std::string& id) {
    a_events.push_back("online " + id);
  };
  std::vector<std::string> a2_events;
  a2->dispatcher->OnLocationOnline = [&](const TZEMNetworkSession&, const std::string& id) {
    a2_events.push_back("online " + id);
  };
  a2->dispatcher->OnContactStatusChanged = [&](const TZEMNetworkSession&, const std::string& s) {
    a2_events.push_back("status " + s);
  };

  // A2 announces itself; A has no row for it, so A pushes its record to A2, which answers with
  // its own; A stores that one.
  a2->store->SetStatus(osOnline);
  Drain();
  ASSERT_TRUE(a->store->location_exists(kDeviceA2));
  EXPECT_EQ(a->store->GetLocationValue(kDeviceA2, "alias").AsText(), "laptop");
  EXPECT_EQ(a->store->GetLocationValue(kDeviceA2, "total_size").AsInt(), 5'000'000'000);
  EXPECT_EQ(a->store->GetLocationValue(kDeviceA2, "security").AsInt(), 2);
  EXPECT_EQ(a->store->GetLocationValue(kDeviceA2, "uri").AsText(),
            std::string("zelk://") + kDeviceA2);
  EXPECT_TRUE(a->store->GetLocationValue(kDeviceA2, "online").AsBool());
  EXPECT_EQ(a_events, (std::vector<std::string>{std::string("online ") + kDeviceA2}));
  // A2 had A's row already: nothing changes in it, the events still come.
  EXPECT_EQ(a2_events, (std::vector<std::string>{"status info", std::string("online ") + kDeviceA}));
  EXPECT_EQ(a2->store->GetLocationValue(kDeviceA, "alias").AsText(), "desk");
}

}  // namespace
}  // namespace taliq::overlay
