/*
 * Covers the path by which the identity store sends to supernodes. A SendPort stands between the
 * callers and a sender that may be attached or absent: it hands each call on while one is attached
 * and returns false otherwise, keeping nothing for later. AttachIdentityStore connects the store's
 * send callback to that port and registers the own session, and DetachIdentityStore undoes both. A
 * recording sender shows what got through.
 */
#include "overlay/send_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/identity_link.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

struct Sent {
  tkorv_node* link;
  uint8_t command;
  std::string payload;
};

// Stands in for a live link and keeps every call. Several producer threads may be inside sendback
// at once, so the list is touched under the mutex alone.
class RecordingSender : public SupernodeSender {
 public:
  bool linked() const override { return true; }
  bool sendback(tkorv_node* link, uint8_t command, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    // The payload is copied, because a string_view does not keep the caller's bytes alive.
    sent_.push_back({link, command, std::string(payload)});
    return true;
  }
  // Returns a copy, so a test can inspect it while other threads go on sending.
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST(SendPortTest, DropsBeforeAttachAndAfterDetach) {
  SendPort port;
  RecordingSender sender;
  EXPECT_FALSE(port.attached());
  EXPECT_FALSE(port.sendback(nullptr, CMD_SYNC, "before")) << "nobody took it";
  port.Attach(&sender);
  EXPECT_TRUE(port.attached());
  EXPECT_TRUE(port.sendback(nullptr, CMD_CLIENT_SYNC, "during"));
  port.Detach();
  EXPECT_FALSE(port.sendback(nullptr, CMD_SYNC, "after")) << "nobody took it";
  // The two refused texts must not turn up late: the port does not queue them for the next sender.
  const auto sent = sender.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].link, nullptr);
  EXPECT_EQ(sent[0].command, CMD_CLIENT_SYNC);
  EXPECT_EQ(sent[0].payload, "during");
}

TEST(SendPortTest, ManyThreadsSendWhileTheSenderComesAndGoes) {
  SendPort port;
  RecordingSender sender;
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  // The threads hold references to port and stop, so they must be joined before either leaves
  // scope.
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&port, &stop] {
      while (!stop.load()) port.sendback(nullptr, CMD_SYNC, "x");
    });
  }
  for (int i = 0; i < 200; ++i) {
    port.Attach(&sender);
    port.Detach();
  }
  stop = true;
  for (auto& producer : producers) producer.join();
  // The count is whatever the timing allowed. It is read after the join, when no producer can
  // still add to it; the loop ended with Detach, so the late send must leave it unchanged.
  const size_t count = sender.sent().size();
  port.sendback(nullptr, CMD_SYNC, "late");
  EXPECT_EQ(sender.sent().size(), count);
}

// The identity store names the account-row command itself; both must stay one number.
static_assert(CMD_SYNC == taliq::CMD_SYNC);

class IdentityLinkTest : public test::TempHomeTest {};

TEST_F(IdentityLinkTest, StoreSendsThroughThePortAndTheRegistryReadsItsPin) {
  std::filesystem::create_directories(home() / "cache");
  tuid store({.settings_file = (home() / "cache" / "settings.vfs").string(), .application_id = 0});
  tsessions sessions;
  SendPort port;
  RecordingSender sender;
  auto own = std::make_shared<TZEMNetworkSession>();

  AttachIdentityStore(store, sessions, port, own);
  ASSERT_TRUE(store.SendToSupernodes);
  // The callback already exists, but the port has no sender yet, so the call fails and the text is
  // lost.
  EXPECT_FALSE(store.SendToSupernodes(CMD_SYNC, "dropped: no link yet"));
  port.Attach(&sender);
  EXPECT_TRUE(store.SendToSupernodes(CMD_SYNC, "111;row"));
  EXPECT_EQ(sessions.own_session(), own);
  EXPECT_TRUE(sessions.GUIDSessionExists(own->GUID()));

  {
    // The inner block frees the store's lock before the registry parses a stream below.
    const auto lock = store.store().Lock();
    store.fPersonalPIN = "111";
  }
  // The last field is the PIN just set in the store. The registry was never given it directly, so
  // it reads it through the link made by AttachIdentityStore.
  std::string data = "C|0|0|0|0|222|1|0|0|0|111";
  const auto parsed = sessions.ParseSessionFromStream(data, true);
  ASSERT_NE(parsed.session, nullptr);
  EXPECT_EQ(parsed.session->Incoming.PIN, "111");
  EXPECT_EQ(parsed.session->Incoming.videoState, TStreamStateSession::csActive);

  DetachIdentityStore(store, sessions);
  // An emptied callback is how the store shows that it is no longer connected. own stays usable
  // below because the test holds its own shared pointer.
  EXPECT_FALSE(store.SendToSupernodes);
  EXPECT_EQ(sessions.own_session(), nullptr);
  EXPECT_FALSE(sessions.GUIDSessionExists(own->GUID()));
  port.Detach();

  const auto sent = sender.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].link, nullptr);
  EXPECT_EQ(sent[0].command, CMD_SYNC);
  EXPECT_EQ(sent[0].payload, "111;row");
}

}  // namespace
}  // namespace taliq::overlay
