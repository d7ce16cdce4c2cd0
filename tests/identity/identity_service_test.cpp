#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/listing_thumbnail.h"
#include "identity/account_keys.h"
#include "identity/state_tick.h"
#include "identity/tuid.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/tcp_socket.h"
#include "fs/adapter_list.h"
#include "platform/error_codes.h"
#include "platform/plain_loop.h"
#include "tests/servers/socks_servers.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

class IdentityServiceTest : public test::TempHomeTest {
 protected:
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

// The identity thread looks often only where a time limit runs or the node's flags are
// awaited; signed out, waiting for an answer or signed in, a new state wakes it.
TEST(StateTickTest, OnlyStatesWithLimitsOrNodeWaitsLookOften) {
  struct Row {
    uint8_t state;
    std::chrono::milliseconds tick;
  };
  const Row rows[] = {{0, identity::kQuietStateTick}, {1, identity::kBusyStateTick},
                      {2, identity::kBusyStateTick},  {3, identity::kBusyStateTick},
                      {4, identity::kQuietStateTick}, {5, identity::kBusyStateTick},
                      {6, identity::kBusyStateTick},  {7, identity::kBusyStateTick},
                      {8, identity::kBusyStateTick},  {9, identity::kQuietStateTick},
                      {10, identity::kBusyStateTick}, {11, identity::kBusyStateTick}};
  for (const Row& row : rows) {
    EXPECT_EQ(identity::StateTick(row.state), row.tick) << int(row.state);
  }
}

TEST_F(IdentityServiceTest, TheProcessStartsTheStoreInItsSlotAndWaitsForIt) {
  CurrentApplicationID = 0;
  tprocess p;
  RegisterIdentityFactory(p);
  p.init();
  ASSERT_TRUE(p.uid);
  EXPECT_TRUE(p.uid->initialized());
  EXPECT_FALSE(p.uid->fauth());
  auto* uid = dynamic_cast<tuid*>(p.uid.get());
  ASSERT_NE(uid, nullptr);
  const std::string expected = identity::SettingsFilePath(folders::GetApplicationCacheFolder(),
                                                          p.os->DeviceUniqueID(0));
  EXPECT_EQ(uid->store().settings_file(), expected);
  EXPECT_TRUE(std::filesystem::exists(expected));
  EXPECT_EQ(uid->store().application_id(), 0);
  EXPECT_EQ(p.uid->PINToCache("/a/b"), identity::PINToCache("/a/b"));
  p.done();
  EXPECT_FALSE(p.uid);
}

// Opened ahead, the store is the one the factory would have opened, for the application id of
// the registration; an open that fails fails the start as the factory's own open would.
TEST_F(IdentityServiceTest, AStoreOpenedAheadIsTheFactorysStore) {
  CurrentApplicationID = 3;
  {
    tprocess p;
    RegisterIdentityFactory(p, IdentityOpen::kAhead);
    CurrentApplicationID = 0;
    p.init();
    auto* uid = dynamic_cast<tuid*>(p.uid.get());
    ASSERT_NE(uid, nullptr);
    EXPECT_TRUE(uid->initialized());
    EXPECT_EQ(uid->store().settings_file(),
              identity::SettingsFilePath(folders::GetApplicationCacheFolder(),
                                         p.os->DeviceUniqueID(0)));
    EXPECT_EQ(uid->store().application_id(), 3);
    uid->SetConfigValue("app_update", Value(false));
    EXPECT_FALSE(uid->GetConfigValue("app_update").AsBool());
    p.done();
  }
  const std::string file =
      identity::SettingsFilePath(folders::GetApplicationCacheFolder(), tos().DeviceUniqueID(0));
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  for (const IdentityOpen open : {IdentityOpen::kInFactory, IdentityOpen::kAhead}) {
    tprocess p;
    RegisterIdentityFactory(p, open);
    EXPECT_THROW(p.init(), identity::SqliteError);
    EXPECT_FALSE(p.uid);
    p.done();
  }
}

// A process with the real identity store, signed in with a profile in the temporary home.
class SignedInProcessTest : public IdentityServiceTest {
 protected:
  void SetUp() override {
    CurrentApplicationID = 3;
    RegisterIdentityFactory(process_);
    process_.init();
    uid_ = dynamic_cast<tuid*>(process_.uid.get());
    ASSERT_NE(uid_, nullptr);
    device_id_ = process_.os->DeviceUniqueID(0);
    uid_->OpenProfileDatabase((home() / "profile.vfs").string());
    uid_->login_elevation_state = 9;
    uid_->SetLocationValue(device_id_, "alias", Value("this computer"));
  }
  void TearDown() override {
    process_.done();
    CurrentApplicationID = 0;
  }

  // Connects through this process's proxy settings to `port` on 127.0.0.1 and returns the last
  // code of the negotiation.
  int32_t ConnectTo(net::TTCPBlockSocket& s, uint16_t port) {
    s.ip = "127.0.0.1";
    s.port = port;
    process_.net->assign_proxy_settings(s);
    s.Connect(s.ip, std::to_string(s.port));
    return test::PollUntilDone([&] { return net::TCPSocket_ISConnected(s); });
  }

  tprocess process_;
  tuid* uid_ = nullptr;
  std::string device_id_;
};

TEST_F(SignedInProcessTest, ConnectionsTakeThisDevicesProxyFromTheStore) {
  test::ServerProcess proxy;
  ASSERT_EQ(test::StartMicrosocks(proxy, "taliq", "s3cret"), "");
  test::EchoServer target("hello\r\n");
  uid_->SetLocationValue(device_id_, "socks_type", Value(2));
  uid_->SetLocationValue(device_id_, "socks_ip", Value("127.0.0.1"));
  uid_->SetLocationValue(device_id_, "socks_port", Value(int64_t{proxy.port()}));
  uid_->SetLocationValue(device_id_, "socks_username", Value("taliq"));
  uid_->SetLocationValue(device_id_, "socks_password", Value("wrong"));
  {
    // Only the proxy can refuse: the connection went through it.
    net::TTCPBlockSocket s;
    EXPECT_EQ(ConnectTo(s, target.port()), platform::kErrorSocksFailed);
  }
  uid_->SetLocationValue(device_id_, "socks_password", Value("s3cret"));
  {
    net::TTCPBlockSocket s;
    ASSERT_EQ(ConnectTo(s, target.port()), platform::kErrorNone);
    EXPECT_EQ(s.SocksIP(), "127.0.0.1");
    std::string heard = s.buffstr;
    heard += s.RecvBufferStr(static_cast<int32_t>(7 - heard.size()), 5000);
    EXPECT_EQ(heard, "hello\r\n");
  }
  // Signed out, or with socks_type 0, connections go direct.
  uid_->SetLocationValue(device_id_, "socks_type", Value(0));
  EXPECT_EQ(uid_->DeviceProxySettings().socks_type, 0);
  uid_->SetLocationValue(device_id_, "socks_type", Value(2));
  uid_->login_elevation_state = 0;
  net::TTCPBlockSocket direct;
  EXPECT_EQ(ConnectTo(direct, target.port()), platform::kErrorNone);
  EXPECT_EQ(direct.SocksIP(), "");
}

TEST_F(SignedInProcessTest, TheStoreServesTheFacadesItsLocationRowsAndEncryptedItems) {
  AccountLocations* rows = InstalledAccountLocations();
  ASSERT_EQ(rows, &uid_->account_locations());
  EXPECT_EQ(InstalledEncryptedItemRegistry(), static_cast<EncryptedItemRegistry*>(uid_));
  ASSERT_EQ(rows->locations(), 1);
  EXPECT_EQ(rows->GetLocationByIndexValue(0, "location_id"), device_id_);
  EXPECT_EQ(rows->GetLocationByIndexValue(0, "alias"), "this computer");
  // A column the row does not hold reads as the schema default.
  EXPECT_EQ(rows->GetLocationByIndexValue(0, "uri"), "");
  uid_->login_elevation_state = 0;
  EXPECT_LT(rows->locations(), 0);
  process_.done();
  EXPECT_EQ(InstalledAccountLocations(), nullptr);
  EXPECT_EQ(InstalledEncryptedItemRegistry(), nullptr);
}

}  // namespace
}  // namespace taliq
