// Call video between two devices, end to end: two taliq-leaf programs (one media manager each,
// application id 1) on 127.0.0.2 and 127.0.0.3 sign in to taliq-supernode on 127.0.0.4, whose
// RTP relay serves the call. The caller's camera is a moving lavfi pattern; the call is set up
// through the overlay's own texts (start_call, answer_call, call_tunnel and the RTP start
// command), and the callee's frame buffer fills with whole 128 × 128 JPEGs whose colour follows
// the pattern. After the devices are turned off no more call video arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kSupernode[] = "127.0.0.4";

std::string Word(const std::optional<std::string>& line, size_t index) {
  if (!line) return {};
  std::istringstream in(*line);
  std::string word;
  for (size_t i = 0; i <= index && (in >> word); ++i) {
  }
  return word;
}

// What a leaf printed, for failure messages.
std::string Transcript(const TaliqLeaf& leaf) {
  std::string all;
  for (const std::string& line : leaf.Lines()) all += line + "\n";
  return all + leaf.Log();
}

// Runs a program and returns its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct Colour {
  double r = 0, g = 0, b = 0;
};

class CallVideoE2eTest : public ::testing::Test {
 protected:
  TaliqLeaf::Options Device(const std::string& id, const std::string& address,
                            const std::string& camera) {
    TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({kSupernode, server_.port()});
    options.environment.push_back("TALIQ_LEAF_RTP_RELAY=" + std::string(kSupernode) + ":" +
                                  std::to_string(relay_port_));
    if (!camera.empty()) options.environment.push_back("TALIQ_LEAF_CAMERA=" + camera);
    return options;
  }

  static std::string Register(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    EXPECT_EQ(leaf.Command("register " + user + " " + pass), "ok register");
    const auto registered = leaf.Await("registered ", 90s);
    EXPECT_TRUE(registered) << leaf.Log();
    return Word(registered, 1);
  }
  static void SignIn(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    EXPECT_TRUE(leaf.AwaitSignedOut());
    const size_t from = leaf.LineCount();
    EXPECT_EQ(leaf.Command("login " + user + " " + pass), "ok login");
    EXPECT_TRUE(leaf.Await("login-ok", 90s, from)) << leaf.Log();
    const auto deadline = Clock::now() + 90s;
    while (Clock::now() < deadline) {
      const auto state = leaf.Command("state");
      if (state && state->find("links=1 ") != std::string::npos) return;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "no link: " << leaf.Log();
  }
  static bool AwaitKeys(TaliqLeaf& leaf, const std::string& pin) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (leaf.Command("keys " + pin) == "ok keys " + pin + " yes") return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  void SetUp() override {
    relay_port_ = FreePort(kSupernode);
    ASSERT_EQ(server_.Start(kSupernode, {"--rtp-port", std::to_string(relay_port_)}), "");
  }

  static Colour Mean(const std::filesystem::path& jpeg) {
    std::istringstream in(Output("identify -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' '" +
                                 jpeg.string() + "'"));
    Colour c;
    in >> c.r >> c.g >> c.b;
    return c;
  }

  SupernodeServer server_;
  uint16_t relay_port_ = 0;
  TempDir frames_;
};

TEST_F(CallVideoE2eTest, CameraFramesCrossTheRelayAsWholeJpegs) {
  // A red picture whose hue turns a quarter circle a second.
  const std::string pattern = "color=c=red:size=320x240:rate=15,hue=h=t*90";
  TaliqLeaf a, b;
  ASSERT_EQ(a.Start(Device("A0A0000000000066", "127.0.0.2", pattern)), "");
  ASSERT_EQ(b.Start(Device("B0B0000000000066", "127.0.0.3", "")), "");
  const std::string pin_a = Register(a, "alicecall", "alice-pass-66");
  const std::string pin_b = Register(b, "bobcall", "bob-pass-66");
  SignIn(a, "alicecall", "alice-pass-66");
  SignIn(b, "bobcall", "bob-pass-66");
  ASSERT_EQ(a.Command("request " + pin_b), "ok request " + pin_b);
  ASSERT_TRUE(b.Await("contact-request " + pin_a, 60s)) << b.Log();
  ASSERT_EQ(b.Command("accept " + pin_a), "ok accept " + pin_a);
  ASSERT_TRUE(AwaitKeys(a, pin_b)) << a.Log();
  ASSERT_TRUE(AwaitKeys(b, pin_a)) << b.Log();

  ASSERT_EQ(a.Command("call-init"), "ok call-init") << a.Log();
  ASSERT_EQ(b.Command("call-init"), "ok call-init") << b.Log();
  // A call goes only to a contact whose status says it is online.
  const size_t a_from = a.LineCount();
  const size_t b_from = b.LineCount();
  ASSERT_TRUE(a.Await("contact-status " + pin_b + " Online", 60s, a_from)) << Transcript(a);
  ASSERT_TRUE(b.Await("contact-status " + pin_a + " Online", 60s, b_from)) << Transcript(b);
  ASSERT_EQ(b.Command("video-frames " + frames_.path().string()), "ok video-frames");
  // B calls A; A answers, which draws the tunnel numbers and opens the relay's tunnels.
  ASSERT_EQ(b.Command("call CALL66 " + pin_a), "ok call CALL66");
  ASSERT_TRUE(a.Await("incoming-call CALL66", 60s)) << Transcript(a) << "\n--- B ---\n"
                                                    << Transcript(b);
  ASSERT_EQ(a.Command("answer CALL66"), "ok answer CALL66");
  ASSERT_TRUE(a.Await("call-started CALL66", 60s)) << a.Log();
  ASSERT_TRUE(b.Await("call-started CALL66", 60s)) << b.Log();
  const auto tunnel_a = a.Command("tunnel");
  const auto tunnel_b = b.Command("tunnel");
  ASSERT_NE(Word(tunnel_a, 4), "") << a.Log();
  EXPECT_EQ(Word(tunnel_a, 4), "open");
  EXPECT_EQ(Word(tunnel_b, 4), "open");

  ASSERT_EQ(a.Command("webcam on"), "ok webcam available") << a.Log();
  const size_t wanted = 30;
  ASSERT_TRUE(b.Await("video-frame " + std::to_string(wanted) + " ", 60s))
      << Transcript(b) << "\n--- A ---\n" << Transcript(a) << "\n--- supernode ---\n"
      << server_.Log();
  ASSERT_EQ(a.Command("webcam off"), "ok webcam available");

  std::vector<Colour> colours;
  for (size_t i = 1; i <= wanted; ++i) {
    const std::filesystem::path jpeg = frames_.path() / ("frame-" + std::to_string(i) + ".jpg");
    ASSERT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,"
                     "height -of csv=p=0 '" + jpeg.string() + "'"),
              "mjpeg,128,128\n")
        << jpeg;
    const Colour c = Mean(jpeg);
    // Saturated: the coloured pattern, not grey or black.
    EXPECT_GT(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), 0.4) << jpeg;
    colours.push_back(c);
  }
  // The hue moves: over two seconds of frames the dominant colour changes.
  double largest = 0;
  for (const Colour& c : colours) {
    largest = std::max({largest, std::fabs(c.r - colours[0].r), std::fabs(c.g - colours[0].g),
                        std::fabs(c.b - colours[0].b)});
  }
  EXPECT_GT(largest, 0.3);

  // The call's end turns the devices off: the transmitter closes and nothing more arrives.
  ASSERT_EQ(a.Command("webcam on"), "ok webcam available");
  ASSERT_EQ(a.Command("devices-off"), "ok devices-off");
  EXPECT_EQ(Word(a.Command("tunnel"), 4), "closed");
  std::this_thread::sleep_for(500ms);
  const size_t after_off = b.Count("video-frame ");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(b.Count("video-frame "), after_off);
  EXPECT_EQ(a.Stop(), 0) << a.Log();
  EXPECT_EQ(b.Stop(), 0) << b.Log();
}

}  // namespace
}  // namespace taliq::test
