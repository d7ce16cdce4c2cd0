/*
 * Drives the facade's list of storage adapters from fake account rows and checks what each update
 * leaves in it. The fixture installs a signed-in identity, a row source and adapter factories for
 * four location types, and DoUpdateRemoteServices then turns rows into adapters. Existing adapters
 * are matched to rows by location id, so an update keeps the objects whose rows remain. Further
 * tests cover the per-type label and access table, port parsing, sign-out, and the way a stored
 * error travels through the main loop to OnError and the connect button.
 */
#include "fs/adapter_list.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/device_id.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/fs/account_fakes.h"

namespace taliq {
namespace {

using test::FakeIdentity;
using test::Rows;

using namespace std::chrono_literals;
using Access = tfs_storage_access;



// Remembers which factory made it.
class KindAdapter : public tfs_taliq_adapter {
 public:
  KindAdapter(AdapterHost* host, const AdapterSettings& settings, std::string kind)
      : tfs_taliq_adapter(host, settings), kind(std::move(kind)) {}
  std::string kind;
};

// Makes a complete row whose address, key and secret contain the id, so a value taken from the
// wrong row shows up in a comparison.
std::map<std::string, std::string> Row(const std::string& id, const std::string& type,
                                       const std::string& alias = "alias") {
  return {{"alias", alias},
          {"location_id", id},
          {"location_type", type},
          {"uri", "scheme://" + id},
          {"port", "2121"},
          {"key", "k-" + id},
          {"secret", "s-" + id},
          {"access_token", "at"},
          {"auth_token", "au"},
          {"access_token_secret", "ats"},
          {"auth_token_secret", "aus"},
          {"refresh_token", "rt"}};
}

// Holds the state the facade reads through installed pointers and hooks. SetUp must run before a
// facade is updated, and TearDown takes the pointers back while the members still exist.
class AdapterListTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    CurrentApplicationID = 0;
    auto identity = std::make_unique<FakeIdentity>();
    // Ownership moves to process(), so the raw pointer is taken first. It lets a test flip
    // signed_in and stays valid until TearDown resets uid.
    identity_ = identity.get();
    process().uid = std::move(identity);
    InstallAccountLocations(&rows_);
    // Factories exist for just these four types. A new row of a type without one, such as Box.net,
    // therefore produces no adapter.
    for (auto [type, kind] : {std::pair{ltMac, "device"}, std::pair{ltWin, "device"},
                              std::pair{ltFTP, "ftp"}, std::pair{ltAmazon, "s3"}}) {
      // The factory is called long after this loop has ended, so kind is captured by value.
      RegisterLocationAdapter(type, [kind](AdapterHost* host, const AdapterSettings& settings) {
        return std::make_shared<KindAdapter>(host, settings, kind);
      });
    }
  }
  void TearDown() override {
    for (TZEMLocationType type : {ltMac, ltWin, ltFTP, ltAmazon}) {
      RegisterLocationAdapter(type, nullptr);
    }
    // The source points at rows_, a member of this fixture, so it has to be withdrawn before the
    // fixture is destroyed.
    InstallAccountLocations(nullptr);
    SetConnectButtonHook(nullptr);
    process().uid.reset();
  }

  // Returns the ids in list order, so one comparison checks content, order and count together.
  std::vector<std::string> Ids(const tfs& facade) {
    std::vector<std::string> ids;
    for (const auto& adapter : facade.AvailAdapters()) ids.push_back(adapter->ID());
    return ids;
  }

  // The loop is declared before the object that installs it as the main thread's loop. Members are
  // destroyed in reverse, so the installation ends before the loop does.
  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  FakeIdentity* identity_ = nullptr;
  Rows rows_;
};

TEST_F(AdapterListTest, RowsBecomeAdaptersInRowOrder) {
  // Seven rows go in and three adapters come out: rows 1, 2 and 5, counted from zero.
  rows_.rows = {Row(MachineDeviceId(), "Mac"), Row("other-mac", "Mac"), Row("ftp-1", "FTP"),
                Row("no-alias", "FTP", ""),    Row("no-type", ""),      Row("", "FTP"),
                Row("box-1", "Box.net")};
  tfs facade;
  facade.DoUpdateRemoteServices();
  // This device gets none; rows without alias or type are skipped; a type
  // whose adapter class is not available makes no entry. A row without an
  // id is kept: nothing says it must have one.
  EXPECT_EQ(Ids(facade), (std::vector<std::string>{"other-mac", "ftp-1", ""}));

  // The cast gives null unless one of the fixture's factories made the adapter, which is why both
  // pointers are asserted before use.
  auto* device = dynamic_cast<KindAdapter*>(facade.GetAdapterByIndex(0));
  auto* ftp = dynamic_cast<KindAdapter*>(facade.GetAdapterByIndex(1));
  ASSERT_NE(device, nullptr);
  ASSERT_NE(ftp, nullptr);
  EXPECT_EQ(device->kind, "device");
  EXPECT_EQ(device->Type, ltMac);
  // TagIndex is the position of the row, not of the adapter. This device is list entry 0 but came
  // from row 1, because row 0 was skipped.
  EXPECT_EQ(device->TagIndex, 1);
  EXPECT_EQ(device->Access(), kReadWriteAccess);
  EXPECT_EQ(device->KeyLabel(), "");
  EXPECT_EQ(ftp->kind, "ftp");
  EXPECT_EQ(ftp->Type, ltFTP);
  EXPECT_EQ(ftp->TagIndex, 2);
  EXPECT_EQ(ftp->Address(), "scheme://ftp-1");
  EXPECT_EQ(ftp->Port(), 2121);
  EXPECT_EQ(ftp->Key(), "k-ftp-1");
  EXPECT_EQ(ftp->Secret(), "s-ftp-1");
  EXPECT_EQ(ftp->fRefresh_Token, "rt");
  EXPECT_EQ(ftp->KeyLabel(), "Username");
  EXPECT_EQ(ftp->SecretLabel(), "Password");
  EXPECT_EQ(ftp->Access(), (tfs_storage_accessability{
                               Access::asAddressPort, Access::asUsernamePassword,
                               Access::asCertificate, Access::asAllowRead, Access::asAllowWrite}));
  // With three adapters the valid indexes are 0 to 2, and an index on either side gives null.
  EXPECT_EQ(facade.GetAdapterByIndex(-1), nullptr);
  EXPECT_EQ(facade.GetAdapterByIndex(3), nullptr);
}

TEST_F(AdapterListTest, RebuildKeepsAdaptersAndDropsGoneRows) {
  rows_.rows = {Row("dev", "Win"), Row("ftp-1", "FTP")};
  tfs facade;
  facade.DoUpdateRemoteServices();
  tfs_taliq_adapter* device = facade.GetAdapterByIndex(0);
  tfs_taliq_adapter* ftp = facade.GetAdapterByIndex(1);
  // Connection details of an existing adapter survive; its type follows the row.
  ftp->fAddress = "changed://";
  // The rows swap places and one changes its type. The same two objects must come back in the new
  // row order, with Type and TagIndex refreshed. No SFTP factory is registered here, so the
  // existing FTP object is being reused.
  rows_.rows = {Row("ftp-1", "SFTP"), Row("dev", "Win")};
  facade.DoUpdateRemoteServices();
  ASSERT_EQ(facade.AvailAdapters().size(), 2u);
  EXPECT_EQ(facade.GetAdapterByIndex(0), device);
  EXPECT_EQ(facade.GetAdapterByIndex(1), ftp);
  EXPECT_EQ(ftp->Type, ltSFTP);
  EXPECT_EQ(ftp->TagIndex, 0);
  EXPECT_EQ(ftp->Address(), "changed://");

  // Dropping a row removes its adapter and leaves the other object in place.
  rows_.rows = {Row("dev", "Win")};
  facade.DoUpdateRemoteServices();
  EXPECT_EQ(Ids(facade), (std::vector<std::string>{"dev"}));
  EXPECT_EQ(facade.GetAdapterByIndex(0), device);
}

TEST_F(AdapterListTest, ServiceLabelsAndUnknownTypes) {
  // Type names are matched with exact case, so "amazon s3" is as unknown as "Commodore".
  rows_.rows = {Row("s3", "Amazon S3"), Row("odd", "Commodore"), Row("lower", "amazon s3")};
  tfs facade;
  facade.DoUpdateRemoteServices();
  ASSERT_EQ(Ids(facade), (std::vector<std::string>{"s3", "odd", "lower"}));
  auto* s3 = dynamic_cast<KindAdapter*>(facade.GetAdapterByIndex(0));
  EXPECT_EQ(s3->kind, "s3");
  EXPECT_EQ(s3->KeyLabel(), "Key");
  EXPECT_EQ(s3->SecretLabel(), "Access Key");
  // A name outside the stored names reads as a device, like everywhere else.
  EXPECT_EQ(dynamic_cast<KindAdapter*>(facade.GetAdapterByIndex(1))->kind, "device");
  EXPECT_EQ(dynamic_cast<KindAdapter*>(facade.GetAdapterByIndex(2))->kind, "device");
}

TEST_F(AdapterListTest, ClassTable) {
  struct Case {
    TZEMLocationType type;
    const char* key;
    const char* secret;
    bool write;
  };
  // Device types have empty labels because they need no credentials to be typed in. iCloud is the
  // one entry here without write access.
  const std::vector<Case> cases = {
      {ltWin, "", "", true},
      {ltAndroid, "", "", true},
      {ltFTP, "Username", "Password", true},
      {ltAzure, "Account Name", "Account Key", true},
      {ltBoxNet, "App Key", "App Secret", true},
      {ltWebDav, "Username", "Password", true},
      {ltDropBox, "App Key", "App Secret", true},
      {ltEDI, "Username", "Password", true},
      {ltGoogleDrive, "Client ID", "Client Secret", true},
      {ltICloud, "Username", "Password", false},
      {ltOneDrive, "App Key", "App Secret", true},
      {ltSSH, "Username", "Password", true},
      {ltYandex, "Username", "Password", true},
  };
  for (const Case& c : cases) {
    // The table is asked directly, so types without a registered factory can be checked too.
    LocationAdapterClass adapter_class = AdapterClassOf(c.type);
    EXPECT_EQ(adapter_class.key_label, c.key) << c.type;
    EXPECT_EQ(adapter_class.secret_label, c.secret) << c.type;
    EXPECT_TRUE(adapter_class.access.Contains(Access::asAllowRead)) << c.type;
    EXPECT_EQ(adapter_class.access.Contains(Access::asAllowWrite), c.write) << c.type;
  }
  // The whole set is compared here, so an extra right would also be noticed, unlike with the
  // Contains checks in the loop.
  EXPECT_EQ(AdapterClassOf(ltICloud).access,
            (tfs_storage_accessability{Access::asUsernamePassword, Access::asAllowRead}));
}

TEST_F(AdapterListTest, PortTexts) {
  // A port counts only if the whole text is a number from 0 to 65535, and otherwise it becomes 0.
  // So "70000" gives 0 rather than wrapping to 4464, and "22x" is not read as 22.
  for (const auto& [text, port] : std::vector<std::pair<std::string, uint16_t>>{
           {"21", 21}, {"65535", 65535}, {"0", 0}, {"", 0}, {"70000", 0}, {"-1", 0}, {"22x", 0}}) {
    rows_.rows = {Row("ftp", "FTP")};
    rows_.rows[0]["port"] = text;
    EXPECT_EQ(LocationRowSettings(rows_, 0, ltFTP).Port, port) << text;
  }
}

TEST_F(AdapterListTest, SignOutEmptiesTheList) {
  rows_.rows = {Row("dev", "Mac"), Row("ftp-1", "FTP")};
  tfs facade;
  facade.DoUpdateRemoteServices();
  // A weak pointer watches the adapter without keeping it alive. That it expires after sign-out
  // shows that the list held the last owner.
  std::weak_ptr<tfs_taliq_adapter> kept = facade.AvailAdapters()[0];
  identity_->signed_in = false;
  facade.DoUpdateRemoteServices();
  EXPECT_TRUE(facade.AvailAdapters().empty());
  EXPECT_TRUE(kept.expired());
  // Signing in again makes fresh adapters.
  identity_->signed_in = true;
  facade.DoUpdateRemoteServices();
  EXPECT_EQ(Ids(facade), (std::vector<std::string>{"dev", "ftp-1"}));
}

TEST_F(AdapterListTest, SetAdapterByIndexReplacesInRangeOnly) {
  rows_.rows = {Row("dev", "Mac")};
  tfs facade;
  facade.DoUpdateRemoteServices();
  std::shared_ptr<tfs_taliq_adapter> old = facade.AvailAdapters()[0];
  auto other = std::make_shared<KindAdapter>(&facade, AdapterSettings{}, "other");
  // The list has one entry, so index 1 is already outside. Both bad indexes and the null adapter
  // must leave the entry as it was.
  facade.SetAdapterByIndex(1, other);
  facade.SetAdapterByIndex(-1, other);
  facade.SetAdapterByIndex(0, nullptr);
  EXPECT_EQ(facade.GetAdapterByIndex(0), old.get());
  facade.SetAdapterByIndex(0, other);
  EXPECT_EQ(facade.GetAdapterByIndex(0), other.get());
  // The local variable is the last owner, so the facade has let go of the adapter it replaced.
  EXPECT_EQ(old.use_count(), 1);
}

// A failure stored by an adapter reaches OnError once, with its message and
// location id, and the settings window's button follows the adapter's state.
TEST_F(AdapterListTest, ErrorReachesOnErrorAndTheConnectButton) {
  rows_.rows = {Row("dev", "Mac"), Row("ftp-1", "FTP")};
  // The facade is placed in process() and fetched through MainFS() instead of being a local
  // object, so code that looks up the main file system finds this one.
  process().fs = std::make_unique<tfs>();
  tfs& facade = *MainFS();
  facade.DoUpdateRemoteServices();
  std::vector<std::tuple<std::string, std::string, std::string>> buttons;
  // The hook and OnError write into local vectors, so neither may be called after this function
  // has returned.
  SetConnectButtonHook([&](const std::string& id, const std::string& caption,
                           const std::string& style) { buttons.emplace_back(id, caption, style); });
  std::vector<std::pair<std::string, std::string>> errors;
  facade.OnError = [&](const std::string& message, const std::string& id) {
    errors.emplace_back(message, id);
  };

  // The error is stored from another thread, as an adapter would do it. The test then runs the
  // main loop for up to five seconds until the report arrives.
  std::thread adapter_thread([&] { facade.SetRaisedError("Login failed", "ftp-1"); });
  adapter_thread.join();
  ASSERT_TRUE(loop_.RunUntil([&] { return !errors.empty(); }, 5s));
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{{"Login failed", "ftp-1"}}));
  // The adapter for ftp-1 is not connected, so its button offers "Connect" in green.
  EXPECT_EQ(buttons, (std::vector<std::tuple<std::string, std::string, std::string>>{
                         {"ftp-1", "Connect", "green"}}));
  // Reporting clears the pending message and id, which is what keeps the same error from being
  // reported again.
  EXPECT_EQ(facade.RaisedErrorMsg(), "");
  EXPECT_EQ(facade.RaisedErrorMsgID(), "");

  // With the adapter marked as connected, the next error must switch the button to "Disconnect" in
  // red.
  facade.GetAdapterByIndex(0)->fConnected = true;
  facade.SetRaisedError("Lost", "dev");
  ASSERT_TRUE(loop_.RunUntil([&] { return errors.size() == 2; }, 5s));
  EXPECT_EQ(std::get<1>(buttons.back()), "Disconnect");
  EXPECT_EQ(std::get<2>(buttons.back()), "red");
  // Nothing pending: no further report.
  loop_.RunUntil([] { return false; }, 450ms);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(buttons.size(), 2u);
  // Destroys the facade while the vectors captured by OnError are still alive.
  process().fs.reset();
}

}  // namespace
}  // namespace taliq
