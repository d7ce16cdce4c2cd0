// The call-video path over and over: both device processes of a call (taliq-leaf, one media
// manager each, application id 1) start, sign in to taliq-supernode, call through its RTP
// relay with the caller's camera on until whole frames reach the callee, turn their devices
// off and stop. Every stop must end with exit code 0, which the leak checker and the thread
// checker turn into their own codes when they report, and with no thread of the process left
// once its runtime has stopped. The relay stays up across the cycles, as a supernode does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kSupernode[] = "127.0.0.14";
constexpr char kCallerAddress[] = "127.0.0.12";
constexpr char kCalleeAddress[] = "127.0.0.13";
// Whole frames the callee must see in each cycle.
constexpr int kFramesPerCall = 3;
// What a device counts once its runtime has stopped: its main thread, and under the thread
// checker the checker's own background thread.
#if defined(__SANITIZE_THREAD__)
constexpr char kThreadsAtExit[] = "threads 2";
#else
constexpr char kThreadsAtExit[] = "threads 1";
#endif

std::string Transcript(const TaliqLeaf& leaf) {
  std::string all;
  for (const std::string& line : leaf.Lines()) all += line + "\n";
  return all + leaf.Log();
}

class MediaManagerSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_port_ = FreePort(kSupernode);
    ASSERT_EQ(server_.Start(kSupernode, {"--rtp-port", std::to_string(relay_port_)}), "");
  }

  TaliqLeaf::Options Device(const std::string& id, const std::string& address, bool camera) {
    TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({kSupernode, server_.port()});
    options.environment.push_back("TALIQ_LEAF_RTP_RELAY=" + std::string(kSupernode) + ":" +
                                  std::to_string(relay_port_));
    if (camera) {
      options.environment.push_back("TALIQ_LEAF_CAMERA=testsrc2=size=160x120:rate=15");
    }
    return options;
  }

  void StartBoth() {
    ASSERT_EQ(caller_.Start(Device("A0A00000000066CC", kCallerAddress, true)), "");
    ASSERT_EQ(callee_.Start(Device("B0B00000000066CC", kCalleeAddress, false)), "");
  }

  static void SignIn(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    ASSERT_TRUE(leaf.AwaitSignedOut()) << Transcript(leaf);
    const size_t from = leaf.LineCount();
    ASSERT_EQ(leaf.Command("login " + user + " " + pass), "ok login");
    ASSERT_TRUE(leaf.Await("login-ok", 90s, from)) << Transcript(leaf);
    const auto deadline = Clock::now() + 90s;
    while (Clock::now() < deadline) {
      const auto state = leaf.Command("state");
      if (state && state->find("links=1 ") != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "no link: " << Transcript(leaf);
  }

  // Both accounts registered, signed in once and made contacts with their keys exchanged;
  // the processes are stopped afterwards, so every cycle starts from a stored profile.
  void MakeAccounts() {
    StartBoth();
    ASSERT_EQ(caller_.Command("register soakcaller caller-pass-66"), "ok register");
    const auto caller_pin = caller_.Await("registered ", 90s);
    ASSERT_TRUE(caller_pin) << Transcript(caller_);
    ASSERT_EQ(callee_.Command("register soakcallee callee-pass-66"), "ok register");
    const auto callee_pin = callee_.Await("registered ", 90s);
    ASSERT_TRUE(callee_pin) << Transcript(callee_);
    caller_pin_ = LineWord(caller_pin, 1);
    callee_pin_ = LineWord(callee_pin, 1);
    SignIn(caller_, "soakcaller", "caller-pass-66");
    SignIn(callee_, "soakcallee", "callee-pass-66");
    ASSERT_EQ(caller_.Command("request " + callee_pin_), "ok request " + callee_pin_);
    ASSERT_TRUE(callee_.Await("contact-request " + caller_pin_, 60s)) << Transcript(callee_);
    ASSERT_EQ(callee_.Command("accept " + caller_pin_), "ok accept " + caller_pin_);
    for (auto [leaf, pin] : {std::pair{&caller_, callee_pin_}, std::pair{&callee_, caller_pin_}}) {
      const auto deadline = Clock::now() + 60s;
      bool keys = false;
      while (!keys && Clock::now() < deadline) {
        keys = leaf->Command("keys " + pin) == "ok keys " + pin + " yes";
        if (!keys) std::this_thread::sleep_for(100ms);
      }
      ASSERT_TRUE(keys) << Transcript(*leaf);
    }
    ASSERT_EQ(caller_.Stop(), 0) << Transcript(caller_);
    ASSERT_EQ(callee_.Stop(), 0) << Transcript(callee_);
  }

  std::string Both() const {
    return Transcript(caller_) + "\n--- callee ---\n" + Transcript(callee_) +
           "\n--- supernode ---\n" + server_.Log();
  }

  // One cycle: start, sign in, a video call with frames arriving, devices off, stop.
  void Cycle(int n) {
    SCOPED_TRACE("cycle " + std::to_string(n));
    StartBoth();
    SignIn(caller_, "soakcaller", "caller-pass-66");
    SignIn(callee_, "soakcallee", "callee-pass-66");
    ASSERT_EQ(caller_.Command("call-init"), "ok call-init") << Transcript(caller_);
    ASSERT_EQ(callee_.Command("call-init"), "ok call-init") << Transcript(callee_);
    // Only a status that comes after call-init is kept in the contact list (the last stop
    // left the other side offline there), and a call goes only to a contact shown online.
    const size_t caller_from = caller_.LineCount();
    const size_t callee_from = callee_.LineCount();
    ASSERT_TRUE(caller_.Await("contact-status " + callee_pin_ + " Online", 60s, caller_from))
        << Transcript(caller_);
    ASSERT_TRUE(callee_.Await("contact-status " + caller_pin_ + " Online", 60s, callee_from))
        << Transcript(callee_);
    const std::filesystem::path frames = folder_.path() / std::to_string(n);
    std::filesystem::create_directories(frames);
    ASSERT_EQ(callee_.Command("video-frames " + frames.string()), "ok video-frames");

    const std::string guid = "SOAK66C" + std::to_string(n);
    ASSERT_EQ(callee_.Command("call " + guid + " " + caller_pin_), "ok call " + guid);
    ASSERT_TRUE(caller_.Await("incoming-call " + guid, 60s)) << Transcript(caller_);
    ASSERT_EQ(caller_.Command("answer " + guid), "ok answer " + guid);
    ASSERT_TRUE(caller_.Await("call-started " + guid, 60s)) << Both();
    ASSERT_TRUE(callee_.Await("call-started " + guid, 60s)) << Both();
    ASSERT_EQ(caller_.Command("webcam on"), "ok webcam available") << Transcript(caller_);
    ASSERT_TRUE(callee_.Await("video-frame " + std::to_string(kFramesPerCall) + " ", 60s))
        << Transcript(callee_) << "\n--- caller ---\n"
        << Transcript(caller_) << "\n--- supernode ---\n"
        << server_.Log();
    ASSERT_EQ(caller_.Command("devices-off"), "ok devices-off");
    ASSERT_EQ(callee_.Command("devices-off"), "ok devices-off");

    for (TaliqLeaf* leaf : {&caller_, &callee_}) {
      EXPECT_EQ(leaf->Stop(), 0) << Transcript(*leaf);
      const auto lines = leaf->Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), kThreadsAtExit), lines.end())
          << Transcript(*leaf);
    }
  }

  void Soak(int cycles) {
    ASSERT_NO_FATAL_FAILURE(MakeAccounts());
    for (int n = 1; n <= cycles && !HasFailure(); ++n) Cycle(n);
    EXPECT_EQ(server_.Stop(), 0) << server_.Log();
  }

  SupernodeServer server_;
  uint16_t relay_port_ = 0;
  TempDir folder_;
  TaliqLeaf caller_;
  TaliqLeaf callee_;
  std::string caller_pin_;
  std::string callee_pin_;
};

// Run where the address and undefined-behaviour checkers watch both processes.
TEST_F(MediaManagerSoakTest, ThirtyCallCyclesLeaveNoLeakAndNoThread) { Soak(30); }

// Run where the thread checker watches both processes.
TEST_F(MediaManagerSoakTest, OneCallCycleHasNoRace) { Soak(1); }

}  // namespace
}  // namespace taliq::test
