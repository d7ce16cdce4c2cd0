// The call-video path over and over: both device processes of a call (taliq-leaf, one media
// manager each, application id 1) start, sign in to taliq-supernode and call through its RTP
// relay (the viewer calls, the device with the camera answers) until whole frames of the
// camera reach the viewer; then they turn their devices off and stop. The two devices stand
// for two machines: what their users would do at the same moment (start, sign in, turn the
// devices off, quit) both do at once, and the call steps follow each other as on the wire.
// Every stop must end with exit code 0, which the leak checker and the thread checker turn
// into their own codes when they report, and with no thread of the process left once its
// runtime has stopped. The relay stays up across the cycles, as a supernode does.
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
constexpr char kCameraAddress[] = "127.0.0.12";
constexpr char kViewerAddress[] = "127.0.0.13";
// Whole frames the viewer must see in each cycle.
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
    ASSERT_EQ(camera_.Launch(Device("A0A00000000066CC", kCameraAddress, true)), "");
    ASSERT_EQ(viewer_.Launch(Device("B0B00000000066CC", kViewerAddress, false)), "");
    ASSERT_EQ(camera_.AwaitReady(), "");
    ASSERT_EQ(viewer_.AwaitReady(), "");
  }

  // Both devices sign in at once, then each must be signed in and linked to the supernode (the
  // leaf prints "links 1" when its first link is up).
  void SignInBoth() {
    TaliqLeaf* const leaves[] = {&camera_, &viewer_};
    const std::string logins[] = {"login soakcamera camera-pass-66",
                                  "login soakviewer viewer-pass-66"};
    size_t from[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(leaves[i]->AwaitSignedOut()) << Transcript(*leaves[i]);
    }
    for (int i = 0; i < 2; ++i) {
      from[i] = leaves[i]->LineCount();
      ASSERT_EQ(leaves[i]->Command(logins[i]), "ok login");
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(leaves[i]->Await("login-ok", 90s, from[i])) << Transcript(*leaves[i]);
      ASSERT_TRUE(leaves[i]->Await("links 1", 90s, from[i])) << Transcript(*leaves[i]);
    }
  }

  // Both accounts registered, signed in once and made contacts with their keys exchanged;
  // the processes are stopped afterwards, so every cycle starts from a stored profile.
  void MakeAccounts() {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_EQ(camera_.Command("register soakcamera camera-pass-66"), "ok register");
    ASSERT_EQ(viewer_.Command("register soakviewer viewer-pass-66"), "ok register");
    const auto camera_pin = camera_.Await("registered ", 90s);
    ASSERT_TRUE(camera_pin) << Transcript(camera_);
    const auto viewer_pin = viewer_.Await("registered ", 90s);
    ASSERT_TRUE(viewer_pin) << Transcript(viewer_);
    camera_pin_ = LineWord(camera_pin, 1);
    viewer_pin_ = LineWord(viewer_pin, 1);
    ASSERT_NO_FATAL_FAILURE(SignInBoth());
    ASSERT_EQ(camera_.Command("request " + viewer_pin_), "ok request " + viewer_pin_);
    ASSERT_TRUE(viewer_.Await("contact-request " + camera_pin_, 60s)) << Transcript(viewer_);
    ASSERT_EQ(viewer_.Command("accept " + camera_pin_), "ok accept " + camera_pin_);
    for (auto [leaf, pin] : {std::pair{&camera_, viewer_pin_}, std::pair{&viewer_, camera_pin_}}) {
      const auto deadline = Clock::now() + 60s;
      bool keys = false;
      while (!keys && Clock::now() < deadline) {
        keys = leaf->Command("keys " + pin) == "ok keys " + pin + " yes";
        if (!keys) std::this_thread::sleep_for(100ms);
      }
      ASSERT_TRUE(keys) << Transcript(*leaf);
    }
    camera_.Quit();
    viewer_.Quit();
    ASSERT_EQ(camera_.Stop(), 0) << Transcript(camera_);
    ASSERT_EQ(viewer_.Stop(), 0) << Transcript(viewer_);
  }

  std::string Both() const {
    return Transcript(camera_) + "\n--- viewer ---\n" + Transcript(viewer_) +
           "\n--- supernode ---\n" + server_.Log();
  }

  // One cycle: start, sign in, a video call with frames arriving, devices off, stop.
  void Cycle(int n) {
    SCOPED_TRACE("cycle " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    // The call hooks go in before the sign-in, as the program's windows wire them at its
    // start: only a status that comes after call-init is kept in the contact list, and a call
    // goes only to a contact shown online. The merge of the stored profile that follows the
    // sign-in sets every contact offline again, so the status that counts is one after it.
    const size_t camera_from = camera_.LineCount();
    const size_t viewer_from = viewer_.LineCount();
    ASSERT_EQ(camera_.Command("call-init"), "ok call-init") << Transcript(camera_);
    ASSERT_EQ(viewer_.Command("call-init"), "ok call-init") << Transcript(viewer_);
    ASSERT_NO_FATAL_FAILURE(SignInBoth());
    size_t camera_merged = 0;
    size_t viewer_merged = 0;
    ASSERT_TRUE(camera_.Await("profile-merged", 60s, camera_from, &camera_merged))
        << Transcript(camera_);
    ASSERT_TRUE(viewer_.Await("profile-merged", 60s, viewer_from, &viewer_merged))
        << Transcript(viewer_);
    ASSERT_TRUE(camera_.Await("contact-status " + viewer_pin_ + " Online", 60s, camera_merged))
        << Transcript(camera_);
    ASSERT_TRUE(viewer_.Await("contact-status " + camera_pin_ + " Online", 60s, viewer_merged))
        << Transcript(viewer_);
    const std::filesystem::path frames = folder_.path() / std::to_string(n);
    std::filesystem::create_directories(frames);
    ASSERT_EQ(viewer_.Command("video-frames " + frames.string()), "ok video-frames");

    const std::string guid = "SOAK66C" + std::to_string(n);
    ASSERT_EQ(viewer_.Command("call " + guid + " " + camera_pin_), "ok call " + guid);
    ASSERT_TRUE(camera_.Await("incoming-call " + guid, 60s)) << Transcript(camera_);
    ASSERT_EQ(camera_.Command("answer " + guid), "ok answer " + guid);
    ASSERT_TRUE(camera_.Await("call-started " + guid, 60s)) << Both();
    ASSERT_TRUE(viewer_.Await("call-started " + guid, 60s)) << Both();
    ASSERT_EQ(camera_.Command("webcam on"), "ok webcam available") << Transcript(camera_);
    ASSERT_TRUE(viewer_.Await("video-frame " + std::to_string(kFramesPerCall) + " ", 60s))
        << Transcript(viewer_) << "\n--- camera ---\n"
        << Transcript(camera_) << "\n--- supernode ---\n"
        << server_.Log();
    const size_t camera_off = camera_.LineCount();
    const size_t viewer_off = viewer_.LineCount();
    camera_.Send("devices-off");
    viewer_.Send("devices-off");
    ASSERT_TRUE(camera_.Await("ok devices-off", 60s, camera_off)) << Transcript(camera_);
    ASSERT_TRUE(viewer_.Await("ok devices-off", 60s, viewer_off)) << Transcript(viewer_);

    camera_.Quit();
    viewer_.Quit();
    for (TaliqLeaf* leaf : {&camera_, &viewer_}) {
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
  TaliqLeaf camera_;
  TaliqLeaf viewer_;
  std::string camera_pin_;
  std::string viewer_pin_;
};

// Run where the address and undefined-behaviour checkers watch both processes.
TEST_F(MediaManagerSoakTest, ThirtyCallCyclesLeaveNoLeakAndNoThread) { Soak(30); }

// Run where the thread checker watches both processes.
TEST_F(MediaManagerSoakTest, OneCallCycleHasNoRace) { Soak(1); }

}  // namespace
}  // namespace taliq::test
