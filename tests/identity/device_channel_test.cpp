/*
 * Takes a device channel through the states of the identity store: no store, signed out, signed
 * in, and signed in with no outgoing callback. The result of Send and the sent_ list show what
 * left, and PIN shows which account the channel speaks for. The second test makes the same calls
 * from a worker thread.
 */
#include "identity/device_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/identity/records_fixture.h"

namespace taliq {
namespace {

using test::kDeviceId;
using test::kOwnPin;

class DeviceChannelTest : public test::RecordsTest {
 protected:
  // Has no store behind it; the other cases build their own channel over uid_.
  IdentityDeviceChannel channel_{nullptr};
};

TEST_F(DeviceChannelTest, SpeaksForTheSignedInAccountOnly) {
  // Without a store in the process and none given, nothing is sent.
  EXPECT_FALSE(channel_.Send(kOwnPin, "zelk|x"));
  EXPECT_EQ(channel_.PIN(), "");

  IdentityDeviceChannel channel(uid_.get());
  EXPECT_FALSE(channel.Send(kOwnPin, "zelk|x")) << "signed out";
  EXPECT_EQ(channel.PIN(), "");
  EXPECT_TRUE(sent_.empty());

  SignIn();
  Put("location", {{"location_id", kDeviceId}, {"location_type", "Lin"}, {"_del_", 0}});
  EXPECT_EQ(channel.PIN(), kOwnPin);
  ASSERT_TRUE(channel.Send(kOwnPin, "zelk|dir"));
  EXPECT_EQ(sent_, (std::vector<std::string>{std::to_string(CMD_CLIENT_SYNC) + " " + kOwnPin +
                                             ";zelk|dir"}));

  TZEMNetworkSession expected(uid_->session.GUID());
  expected.Incoming.PIN = kOwnPin;
  expected.Outgoing.PIN = kOwnPin;
  EXPECT_EQ(channel.SessionText(), expected.GetSerialized());
  EXPECT_EQ(channel.SessionGUID(), uid_->session.GUID());

  // The scheme matches in either case and the path after the device id does not count.
  EXPECT_TRUE(channel.IsCurrentZELK(std::string("ZELK://") + kDeviceId + "/Volumes/x"));
  EXPECT_FALSE(channel.IsCurrentZELK("zelk://FFEE000000000001/"));

  uid_->SendToSupernodes = nullptr;
  EXPECT_FALSE(channel.Send(kOwnPin, "zelk|dir")) << "no overlay to carry it";
}

// Requests run on listing and file-operation threads too; their calls reach
// the store on the main thread.
TEST_F(DeviceChannelTest, WorkerThreadsAreServedOnTheMainThread) {
  SignIn();
  IdentityDeviceChannel channel(uid_.get());
  std::string pin;
  bool sent = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    pin = channel.PIN();
    sent = channel.Send(kOwnPin, "quor|reply");
    done = true;
  });
  // The loop must run before the join: joining first would block the thread that serves the
  // worker's calls, and neither would finish.
  EXPECT_TRUE(loop_.RunUntil([&] { return done.load(); }, std::chrono::seconds(20)));
  worker.join();
  EXPECT_EQ(pin, kOwnPin);
  EXPECT_TRUE(sent);
  EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace
}  // namespace taliq
