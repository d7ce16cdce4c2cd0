// Contact texts end to end between leaf programs (taliq-leaf) signed in to accounts of their
// own, over a real taliq-supernode, with a socket relay on the path that records (and for some
// steps alters or adds) the bytes: keyed contacts chat without a word in the clear, altered and
// forged texts are dropped, keyless contacts still chat, a departure reaches the contact once,
// and a captured own-device text is refused after its receiver restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "overlay/contact_seal.h"
#include "tests/servers/hostile_client.h"
#include "tests/servers/socket_relay.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kRelay[] = "127.0.0.9";
constexpr uint8_t kClientSync = 181;
constexpr uint8_t kSync = 180;
constexpr uint8_t kSyncReceive = 183;

std::string Frame(uint8_t command, const std::string& payload) {
  return HostileClient::FrameBytes(command, payload);
}

// The account's key pairs, as its devices derive them.
identity::AccountKeyPair AccountKeys(const std::string& user, const std::string& password) {
  return *identity::DeriveAccountKeys(identity::CalculateKeys(user, password, false)->remote_uid);
}

class ContactE2eProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start("127.0.0.2", {"--public-address", kRelay}), "");
    relay_ = std::make_unique<SocketRelay>(kRelay, server_.port(), "127.0.0.2", server_.port());
    ASSERT_TRUE(relay_->ok());
  }

  TaliqLeaf::Options Device(const std::string& id, const std::string& address) {
    TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({kRelay, server_.port()});
    return options;
  }

  static std::string Register(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    EXPECT_EQ(leaf.Command("register " + user + " " + pass), "ok register");
    const auto registered = leaf.Await("registered ", 90s);
    EXPECT_TRUE(registered) << leaf.Log();
    return LineWord(registered, 1);
  }
  static void SignIn(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    EXPECT_TRUE(leaf.AwaitSignedOut());
    const size_t from = leaf.LineCount();
    EXPECT_EQ(leaf.Command("login " + user + " " + pass), "ok login");
    EXPECT_TRUE(leaf.Await("login-ok", 90s, from)) << leaf.Log();
    AwaitLinked(leaf);
  }
  static void AwaitLinked(TaliqLeaf& leaf) {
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

  SupernodeServer server_;
  std::unique_ptr<SocketRelay> relay_;
};

TEST_F(ContactE2eProgramsTest, KeyedContactsChatSealedAndDropWhatDoesNotVerify) {
  TaliqLeaf a, b, c;
  ASSERT_EQ(a.Start(Device("A0A0000000000001", "127.0.0.11")), "");
  ASSERT_EQ(b.Start(Device("B0B0000000000001", "127.0.0.12")), "");
  ASSERT_EQ(c.Start(Device("C0C0000000000001", "127.0.0.13")), "");
  const std::string pin_a = Register(a, "alicee2e", "alice-pass-1");
  const std::string pin_b = Register(b, "bobe2e", "bob-pass-1");
  const std::string pin_c = Register(c, "carole2e", "carol-pass-1");
  SignIn(a, "alicee2e", "alice-pass-1");
  SignIn(b, "bobe2e", "bob-pass-1");
  SignIn(c, "carole2e", "carol-pass-1");

  // The request carries A's keys, the acceptance B's.
  ASSERT_EQ(a.Command("request " + pin_b), "ok request " + pin_b);
  ASSERT_TRUE(b.Await("contact-request " + pin_a, 60s)) << b.Log();
  ASSERT_EQ(b.Command("accept " + pin_a), "ok accept " + pin_a);
  ASSERT_TRUE(AwaitKeys(a, pin_b)) << a.Log();
  ASSERT_TRUE(AwaitKeys(b, pin_a)) << b.Log();

  const std::string to_b = "harbour lights at dusk";
  const std::string to_a = "the ferry leaves at nine";
  ASSERT_EQ(a.Command("send " + pin_b + " " + to_b), "ok send");
  ASSERT_TRUE(b.Await("message " + pin_a + " ", 60s)) << b.Log();
  ASSERT_EQ(b.Command("send " + pin_a + " " + to_a), "ok send");
  ASSERT_TRUE(a.Await("message " + pin_b + " ", 60s)) << a.Log();
  EXPECT_EQ(relay_->Seen().find("harbour lights"), std::string::npos);
  EXPECT_EQ(relay_->Seen().find("ferry leaves"), std::string::npos);
  EXPECT_GE(b.Count("incoming " + pin_a + " e2e"), 1u);

  // D is a keyed contact of B played by the test from the wire format, so what B receives
  // from it is exactly what the test sends.
  const std::string pin_d = "7d6e5f4g";
  const auto d_keys = std::make_shared<const identity::AccountKeyPair>(
      *identity::DeriveAccountKeys("the account of d"));
  overlay::ContactSeal d_seal(overlay::ContactSealOptions{.keys = [d_keys] { return d_keys; }});
  HostileClient d;
  ASSERT_TRUE(d.Connect("127.0.0.2", server_.port(), "127.0.0.15"));
  ASSERT_TRUE(d.Greet());
  ASSERT_TRUE(d.Login(pin_d, "DEV-D", {}, d.Proof(*d_keys, pin_d)));
  ASSERT_TRUE(d.LoggedIn());
  const std::string d_session = "GD|0|0|0|0|" + pin_d + "|0|0|0|0|" + pin_b;
  ASSERT_TRUE(d.Send(kClientSync, pin_b + ";request|" + d_session + "|Online|k|Dee|t|" +
                                      overlay::ContactKeysField(d_keys->Public())));
  ASSERT_TRUE(b.Await("contact-request " + pin_d, 60s)) << b.Log();
  ASSERT_EQ(b.Command("accept " + pin_d), "ok accept " + pin_d);
  std::optional<identity::ContactKeys> b_keys;
  for (int i = 0; i < 20 && !b_keys; ++i) {
    const auto text = d.Await(kSyncReceive, 10s);
    ASSERT_TRUE(text);
    const size_t last = text->rfind('|');
    if (text->starts_with(pin_b + ";accepted|") && last != std::string::npos) {
      b_keys = overlay::ReadContactKeysField(text->substr(last + 1));
    }
  }
  ASSERT_TRUE(b_keys);
  EXPECT_EQ(b_keys->box, AccountKeys("bobe2e", "bob-pass-1").box_public);
  const auto sealed = [&](const std::string& id, const std::string& words) {
    return *d_seal.Seal(pin_d, b_keys->box, "instant_pm|" + d_session + "|" + id + "|" + words);
  };
  ASSERT_TRUE(d.Send(kClientSync, pin_b + ";" + sealed("D1", "genuine from d")));
  ASSERT_TRUE(b.Await("message " + pin_d + " D1 genuine from d", 30s)) << b.Log();
  // A flipped byte, another account's signature in D's name, and D's words in the plain.
  std::string flipped = sealed("D2", "flipped on the way");
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
  const auto stranger = std::make_shared<const identity::AccountKeyPair>(
      *identity::DeriveAccountKeys("a stranger's account"));
  overlay::ContactSeal forger(overlay::ContactSealOptions{.keys = [stranger] { return stranger; }});
  const std::string wrong_key =
      *forger.Seal(pin_d, b_keys->box, "instant_pm|" + d_session + "|D3|wrong key");
  for (const std::string& text :
       {flipped, wrong_key, "instant_pm|" + d_session + "|D4|plain words"}) {
    ASSERT_TRUE(d.Send(kClientSync, pin_b + ";" + text));
  }
  // Texts of one connection arrive in order: once D5 shows, D2 to D4 were handled.
  ASSERT_TRUE(d.Send(kClientSync, pin_b + ";" + sealed("D5", "still heard")));
  ASSERT_TRUE(b.Await("message " + pin_d + " D5 still heard", 30s)) << b.Log();
  EXPECT_EQ(b.Count("message " + pin_d + " "), 2u) << b.Log();
  // The harness prints what arrived after the dispatcher took it: D5's line may follow.
  const auto printed = Clock::now() + 5s;
  while (b.Count("incoming " + pin_d + " e2e") < 4 && Clock::now() < printed) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(b.Count("incoming " + pin_d + " e2e"), 4u) << [&] {
    std::string lines;
    for (const std::string& line : b.Lines()) {
      if (line.starts_with("incoming ") || line.starts_with("message ")) lines += line + "\n";
    }
    return lines;
  }();
  EXPECT_EQ(b.Count("incoming " + pin_d + " instant_pm"), 1u);

  // A stranger logged in under its own PIN sends B texts in A's name: the supernode stamps
  // them with the stranger's PIN (181) or keeps them among the stranger's devices (180).
  const std::string session = "G|0|0|0|0|" + pin_a + "|0|0|0|0|" + pin_b;
  HostileClient hostile;
  ASSERT_TRUE(hostile.Connect("127.0.0.2", server_.port(), "127.0.0.14"));
  ASSERT_TRUE(hostile.Greet());
  const auto hostile_keys = *identity::DeriveAccountKeys("the hostile account");
  ASSERT_TRUE(hostile.Login("9z9z9z9z", "DEV-H", {}, hostile.Proof(hostile_keys, "9z9z9z9z")));
  ASSERT_TRUE(hostile.LoggedIn());
  ASSERT_TRUE(hostile.Send(kClientSync, pin_b + ";instant_pm|" + session + "|F1|forged 181"));
  ASSERT_TRUE(hostile.Send(kSync, pin_b + ";instant_pm|" + session + "|F2|forged 180"));
  ASSERT_TRUE(b.Await("incoming 9z9z9z9z instant_pm", 20s)) << b.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(b.Count("message " + pin_a + " "), 1u) << b.Log();
  b.Command("messages " + pin_a);
  for (const std::string& line : b.Lines()) {
    EXPECT_EQ(line.find("forged"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong key"), std::string::npos) << line;
    EXPECT_EQ(line.find("plain words"), std::string::npos) << line;
  }

  // A and C were made contacts by hand, without keys: their texts go as before, in the plain.
  ASSERT_EQ(a.Command("contact " + pin_c + " Carol"), "ok contact " + pin_c);
  ASSERT_EQ(c.Command("contact " + pin_a + " Alice"), "ok contact " + pin_a);
  EXPECT_EQ(a.Command("keys " + pin_c), "ok keys " + pin_c + " no");
  ASSERT_EQ(a.Command("send " + pin_c + " open words for carol"), "ok send");
  ASSERT_TRUE(c.Await("message " + pin_a + " ", 60s)) << c.Log();
  EXPECT_NE(relay_->Seen().find("open words for carol"), std::string::npos);
  EXPECT_EQ(relay_->Seen().find("harbour lights"), std::string::npos);
}

TEST_F(ContactE2eProgramsTest, ADepartureReachesTheContactOnce) {
  TaliqLeaf a, b;
  ASSERT_EQ(a.Start(Device("A0A0000000000001", "127.0.0.11")), "");
  ASSERT_EQ(b.Start(Device("B0B0000000000001", "127.0.0.12")), "");
  const std::string pin_a = Register(a, "alicegone", "alice-pass-2");
  const std::string pin_b = Register(b, "bobgone", "bob-pass-2");
  SignIn(a, "alicegone", "alice-pass-2");
  SignIn(b, "bobgone", "bob-pass-2");
  ASSERT_EQ(a.Command("request " + pin_b), "ok request " + pin_b);
  ASSERT_TRUE(b.Await("contact-request " + pin_a, 60s)) << b.Log();
  ASSERT_EQ(b.Command("accept " + pin_a), "ok accept " + pin_a);
  ASSERT_TRUE(AwaitKeys(a, pin_b)) << a.Log();
  // B's login names its contacts; the supernode tells them when B goes.
  ASSERT_EQ(b.Stop(), 0);
  ASSERT_EQ(b.Start(Device("B0B0000000000001", "127.0.0.12")), "");
  SignIn(b, "bobgone", "bob-pass-2");
  const size_t before = a.Count("contact-gone ");
  ASSERT_EQ(b.Stop(), 0);
  ASSERT_TRUE(a.Await("contact-gone " + pin_b, 30s)) << a.Log();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(a.Count("contact-gone "), before + 1) << a.Log();
}

TEST_F(ContactE2eProgramsTest, ACapturedOwnDeviceTextIsRefusedAfterARestart) {
  TaliqLeaf a, a2;
  const std::filesystem::path volumes = std::filesystem::path(a.Home()) / "volumes";
  std::filesystem::create_directories(volumes / "Data");
  std::ofstream(volumes / "Data" / "notes.txt") << "kept on A\n";
  TaliqLeaf::Options options_a = Device("A0A0000000000001", "127.0.0.11");
  options_a.environment.push_back("TALIQ_VOLUMES_ROOT=" + volumes.string());
  ASSERT_EQ(a.Start(options_a), "");
  const std::string pin = Register(a, "alicedevices", "alice-pass-3");
  SignIn(a, "alicedevices", "alice-pass-3");
  ASSERT_EQ(a2.Start(Device("A0A0000000000002", "127.0.0.13")), "");
  SignIn(a2, "alicedevices", "alice-pass-3");

  const std::string device = "zelk://A0A0000000000001";
  const std::string adapter = "adapter A0A0000000000001 " + device;
  const auto deadline = Clock::now() + 90s;
  while (a2.Count(adapter) == 0 && Clock::now() < deadline) {
    ASSERT_TRUE(a2.Command("device-adapters"));
    if (a2.Count(adapter) == 0) std::this_thread::sleep_for(500ms);
  }
  ASSERT_GE(a2.Count(adapter), 1u) << a2.Log();

  // A's own-device texts through the relay, counted.
  const auto a_answers = [&] { return relay_->Frames("127.0.0.11", false, kClientSync).size(); };
  // One request from the second device, as a user's look at A's file makes it.
  const auto file_on_a = [&] {
    const std::optional<std::string> line =
        a2.Command("device-exists " + device + "/Data/notes.txt", 90s);
    return line.value_or("no line from the asking leaf");
  };

  // The own-device texts that crossed the relay from `since` on, with their times: whether a
  // missing answer reached A late, left A late or never left it.
  const auto texts_since = [&](Clock::time_point since) {
    std::string out = "A is 127.0.0.11, the asking device 127.0.0.13\n";
    for (const SocketRelay::Frame& frame : relay_->Frames()) {
      if (frame.at < since || (frame.command != kClientSync && frame.command != kSyncReceive)) {
        continue;
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame.at - since);
      out += "+" + std::to_string(ms.count()) + " ms " + frame.leaf +
             (frame.to_leaf ? " <- " : " -> ") + std::to_string(frame.command) + " " +
             std::to_string(frame.payload.size()) + " bytes\n";
    }
    return out;
  };

  // The sealed request that reaches A, as a stranger on the path records it.
  const size_t seen = relay_->Frames("127.0.0.11", true, kSyncReceive).size();
  const size_t answers_before = a_answers();
  const auto asked = Clock::now();
  const std::string first = file_on_a();
  if (first != "ok device-exists file") {
    // A late answer still shows in the relay's record.
    const auto until = Clock::now() + 30s;
    while (a_answers() == answers_before && Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_EQ(first, "ok device-exists file") << texts_since(asked) << a.Log();
  std::vector<std::string> captured;
  const auto frames = relay_->Frames("127.0.0.11", true, kSyncReceive);
  for (size_t i = seen; i < frames.size(); ++i) {
    if (frames[i].payload.starts_with(pin + ";seal|")) captured.push_back(frames[i].payload);
  }
  ASSERT_FALSE(captured.empty());

  // Quiet A's answers: how many own-device texts it sent after `from`.
  const auto answers_since = [&](size_t from) { return a_answers() - from; };
  const auto replay = [&] {
    const size_t from = a_answers();
    for (const std::string& payload : captured) {
      EXPECT_TRUE(relay_->InjectToLeaf("127.0.0.11", Frame(kSyncReceive, payload)));
    }
    std::this_thread::sleep_for(3s);
    return answers_since(from);
  };
  EXPECT_EQ(replay(), 0u) << "a replay within the run";

  ASSERT_EQ(a.Stop(), 0);
  ASSERT_EQ(a.Start(options_a), "");
  SignIn(a, "alicedevices", "alice-pass-3");
  // Let the sign-in's own texts pass before the replay.
  for (size_t last = SIZE_MAX, now = answers_since(0); now != last; now = answers_since(0)) {
    last = now;
    std::this_thread::sleep_for(3s);
  }
  EXPECT_EQ(replay(), 0u) << "a replay after the restart";
  // A fresh request is still answered.
  const size_t from = a_answers();
  ASSERT_EQ(file_on_a(), "ok device-exists file");
  EXPECT_GT(answers_since(from), 0u);
}

}  // namespace
}  // namespace taliq::test
