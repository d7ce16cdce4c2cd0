// A supernode server on its own thread on 127.0.0.2, for the tests that play leaves against it.
#ifndef TALIQ_TESTS_OVERLAY_SERVER_LEAF_FIXTURE_H_
#define TALIQ_TESTS_OVERLAY_SERVER_LEAF_FIXTURE_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "overlay/commands.h"
#include "overlay/login.h"
#include "overlay/server/router.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {

// `data` as one zlib stream, as a leaf compresses its 110 packets.
inline std::string Deflate(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

class LeafServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  void StartServer(RouterOptions options = {}) {
    options.bind_address = "127.0.0.2";
    options.start_delay = std::chrono::milliseconds(0);
    // Uploads of a test never reach the real user's cache folder.
    if (options.profile_store_folder.empty()) options.profile_store_folder = store_dir_ / "profiles";
    server_ = std::make_unique<trouter>(std::move(options));
    server_->Start();
    for (int i = 0; i < 500 && server_->tcp_port() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server_->tcp_port(), 0);
  }

  std::vector<UserView> Users() {
    std::vector<UserView> users;
    server_->Inspect([&](const std::vector<UserView>& list) { users = list; });
    return users;
  }

  // Waits until `done` holds for the users; false after 5 s.
  bool WaitUsers(const std::function<bool(const std::vector<UserView>&)>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done(Users())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<test::ScriptedLeaf> Connected(const std::string& local = "127.0.0.3") {
    auto leaf = std::make_unique<test::ScriptedLeaf>();
    EXPECT_TRUE(leaf->Connect("127.0.0.2", server_->tcp_port(), local));
    return leaf;
  }

  static LoginFields Fields(const std::string& pin, const std::string& device = "DEV1",
                            std::vector<std::string> contacts = {"2b3c4d5e"}) {
    LoginFields fields;
    fields.pin = pin;
    fields.device_id = device;
    fields.contacts = std::move(contacts);
    fields.port = 4242;
    fields.speed = 77;
    return fields;
  }

  // A leaf that greeted with `greeting` and logged in; its address reply has arrived.
  std::unique_ptr<test::ScriptedLeaf> LoggedIn(const LoginFields& fields,
                                               const std::string& local = "127.0.0.3",
                                               std::string_view greeting = kGreeting) {
    auto leaf = Connected(local);
    EXPECT_TRUE(leaf->Greet(greeting));
    EXPECT_TRUE(leaf->Login(fields));
    EXPECT_TRUE(leaf->Await(CMD_YOUR_ADDRESS)) << "no address reply for " << fields.pin;
    return leaf;
  }

  test::TempDir store_dir_;
  std::unique_ptr<trouter> server_;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_TESTS_OVERLAY_SERVER_LEAF_FIXTURE_H_
