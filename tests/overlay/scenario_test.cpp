// The overlay end to end between real programs: two linked taliq-supernode programs and three
// taliq-leaf devices on 127.0.0.x: A and B of two accounts that are contacts, and A2, a second
// device of A's account. Each step's time is printed.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;

constexpr char kDeviceA[] = "A0A0000000000001";
constexpr char kDeviceA2[] = "A0A0000000000002";
constexpr char kDeviceB[] = "B0B0000000000001";

class OverlayScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(second_.Start("127.0.0.5"), "");
    first_.WriteNodesDat("127.0.0.5 " + std::to_string(second_.port()) + " 0 0 0 0 0 0 \r\n");
    ASSERT_EQ(first_.Start("127.0.0.4"), "");
    const std::string synched = "link of 127.0.0.4:" + std::to_string(first_.port()) + " synched";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (second_.Log().find(synched) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(second_.Log().find(synched), std::string::npos) << second_.Log();
  }

  // The options of a device that may use the supernodes `which` ("1", "2" or "12").
  TaliqLeaf::Options Device(const std::string& id, const std::string& address,
                            const std::string& which) {
    TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    if (which.find('1') != std::string::npos)
      options.supernodes.push_back({"127.0.0.4", first_.port()});
    if (which.find('2') != std::string::npos)
      options.supernodes.push_back({"127.0.0.5", second_.port()});
    return options;
  }

  // Runs one step and prints its time.
  template <typename Step>
  void Timed(const std::string& name, Step step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "[ step ] " << name << ": " << ms.count() << " ms" << std::endl;
  }

  // Registers `user` on `leaf` and returns the account's PIN.
  static std::string Register(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    EXPECT_EQ(leaf.Command("register " + user + " " + pass), "ok register");
    const auto registered = leaf.Await("registered ", 90s);
    EXPECT_TRUE(registered) << leaf.Log();
    return LineWord(registered, 1);
  }

  static void SignIn(TaliqLeaf& leaf, const std::string& user, const std::string& pass,
                     const std::string& pin) {
    EXPECT_TRUE(leaf.AwaitSignedOut());
    const size_t from = leaf.LineCount();
    EXPECT_EQ(leaf.Command("login " + user + " " + pass), "ok login");
    const auto ok = leaf.Await("login-ok", 90s, from);
    EXPECT_EQ(ok, "login-ok " + pin) << leaf.Log();
  }

  // Waits until the device has `count` supernode links.
  static void AwaitLinks(TaliqLeaf& leaf, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto state = leaf.Command("state");
      if (state && state->find("links=" + std::to_string(count) + " ") != std::string::npos) return;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "no " << count << " links: " << leaf.Log();
  }

  // Waits until the text with `text` to `pin` is logged as read on `leaf`.
  static bool AwaitRead(TaliqLeaf& leaf, const std::string& pin, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t from = leaf.LineCount();
      leaf.Command("messages " + pin);
      const std::vector<std::string> lines = leaf.Lines();
      for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].starts_with("logged ") && lines[i].ends_with(" read " + text)) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string Sha1Hex(const std::string& bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : digest) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
    return hex;
  }

  SupernodeServer first_;
  SupernodeServer second_;
};

TEST_F(OverlayScenarioTest, TwoAccountsThreeDevicesAcrossTwoLinkedSupernodes) {
  TaliqLeaf a, a2, b;
  std::string pin_a, pin_b;

  Timed("register A and B on both supernodes", [&] {
    ASSERT_EQ(a.Start(Device(kDeviceA, "127.0.0.11", "12")), "");
    ASSERT_EQ(b.Start(Device(kDeviceB, "127.0.0.12", "12")), "");
    pin_a = Register(a, "alicescenario", "alice-secret-1");
    pin_b = Register(b, "bobscenario", "bob-secret-2");
    ASSERT_FALSE(pin_a.empty());
    ASSERT_FALSE(pin_b.empty());
  });
  ASSERT_FALSE(HasFatalFailure());

  Timed("sign in A and B, make them contacts, each linked to both supernodes", [&] {
    SignIn(a, "alicescenario", "alice-secret-1", pin_a);
    SignIn(b, "bobscenario", "bob-secret-2", pin_b);
    EXPECT_EQ(a.Command("contact " + pin_b + " Bob"), "ok contact " + pin_b);
    EXPECT_EQ(b.Command("contact " + pin_a + " Alice"), "ok contact " + pin_a);
    AwaitLinks(a, 2);
    AwaitLinks(b, 2);
  });
  ASSERT_FALSE(HasFatalFailure());

  Timed("texts relayed both ways with their read receipts, each shown once", [&] {
    EXPECT_EQ(a.Command("send " + pin_b + " hello from alice"), "ok send");
    EXPECT_TRUE(b.Await("message " + pin_a + " ", 90s)) << b.Log();
    EXPECT_TRUE(AwaitRead(a, pin_b, "hello from alice"));
    EXPECT_EQ(b.Command("send " + pin_a + " hello from bob"), "ok send");
    EXPECT_TRUE(a.Await("message " + pin_b + " ", 90s)) << a.Log();
    EXPECT_TRUE(AwaitRead(b, pin_a, "hello from bob"));
    // A copy relayed over the second supernode, or a resend before the read receipt came
    // back, is not shown again.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(b.Count("message " + pin_a + " "), 1u);
    EXPECT_EQ(a.Count("message " + pin_b + " "), 1u);
  });

  Timed("the account signs in on a second device from the supernodes' copy", [&] {
    EXPECT_EQ(a.Stop(), 0);
    ASSERT_EQ(a2.Start(Device(kDeviceA2, "127.0.0.13", "12")), "");
    SignIn(a2, "alicescenario", "alice-secret-1", pin_a);
    // Signed in under the account's PIN on its own device (the state may still be settling).
    const auto who = a2.Command("whoami");
    ASSERT_TRUE(who);
    EXPECT_TRUE(who->starts_with("ok whoami " + pin_a + " ")) << *who;
    EXPECT_TRUE(who->ends_with(std::string(" ") + kDeviceA2)) << *who;
    // The copy is the one A's sign-out uploaded: it holds the contact A added after registering.
    EXPECT_EQ(a2.Command("contacts"), "ok contacts 1");
    EXPECT_EQ(a2.Count("contact " + pin_b + " "), 1u);
  });
  ASSERT_FALSE(HasFatalFailure());

  Timed("the second device works on the first one's files through sealed requests", [&] {
    // A's volumes: one, "Data", holding one file.
    const std::filesystem::path volumes = a.Home() / "volumes";
    std::filesystem::create_directories(volumes / "Data");
    std::ofstream(volumes / "Data" / "notes.txt", std::ios::binary) << "notes kept on A\n";
    TaliqLeaf::Options options = Device(kDeviceA, "127.0.0.11", "12");
    options.environment.push_back("TALIQ_VOLUMES_ROOT=" + volumes.string());
    ASSERT_EQ(a.Start(options), "");
    SignIn(a, "alicescenario", "alice-secret-1", pin_a);
    AwaitLinks(a, 1);
    AwaitLinks(a2, 1);

    const std::string device = std::string("zelk://") + kDeviceA;
    // A's location row reaches A2's copy of the profile through the supernodes.
    const std::string adapter = "adapter " + std::string(kDeviceA) + " " + device;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (a2.Count(adapter) == 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(a2.Command("device-adapters"));
      if (a2.Count(adapter) == 0) std::this_thread::sleep_for(500ms);
    }
    ASSERT_GE(a2.Count(adapter), 1u) << [&] {
      std::string lines;
      for (const std::string& line : a2.Lines()) {
        if (line.starts_with("adapter ")) lines += line + "\n";
      }
      return lines;
    }();
    const std::string data = device + "/Data/";
    EXPECT_EQ(a2.Command("device-exists " + data + "notes.txt", 90s), "ok device-exists file");
    const std::filesystem::path copy = a2.Home() / "notes-copy.txt";
    EXPECT_EQ(a2.Command("device-get " + data + "notes.txt " + copy.string(), 90s),
              "ok device-get 16");
    EXPECT_EQ(ReadFile(copy), "notes kept on A\n");
    const std::filesystem::path upload = a2.Home() / "from-a2.bin";
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(upload, std::ios::binary) << bytes;
    EXPECT_EQ(a2.Command("device-put " + upload.string() + " " + data + "from-a2.bin", 90s),
              "ok device-put");
    EXPECT_TRUE(ReadFile(volumes / "Data" / "from-a2.bin") == bytes);
    EXPECT_EQ(a2.Command("device-mkdir " + data + "made-by-a2", 90s), "ok device-mkdir");
    EXPECT_TRUE(std::filesystem::is_directory(volumes / "Data" / "made-by-a2"));
    EXPECT_EQ(a2.Command("device-delete " + data + "notes.txt", 90s), "ok device-delete");
    EXPECT_FALSE(std::filesystem::exists(volumes / "Data" / "notes.txt"));
    const size_t from = a2.LineCount();
    EXPECT_EQ(a2.Command("device-list " + data, 90s), "ok device-list 2");
    EXPECT_TRUE(a2.Await("entry from-a2.bin 100000", 1s, from));
    EXPECT_EQ(a2.Stop(), 0);
    EXPECT_EQ(a.Stop(), 0);
  });
  ASSERT_FALSE(HasFatalFailure());

  Timed("a search and a hash request find a file shared on the other supernode", [&] {
    // B shares a document (the library lists documents from 32 KiB on) and uses only the
    // second supernode; A searches through the first one only.
    EXPECT_EQ(b.Stop(), 0);
    const std::string bytes(40000, 'x');
    std::filesystem::create_directories(b.SyncFolder());
    std::ofstream(b.SyncFolder() / "Lighthouse Keeper Almanac.pdf", std::ios::binary) << bytes;
    ASSERT_EQ(b.Start(Device(kDeviceB, "127.0.0.12", "2")), "");
    SignIn(b, "bobscenario", "bob-secret-2", pin_b);
    ASSERT_TRUE(b.Await("scan-done", 60s)) << b.Log();
    AwaitLinks(b, 1);
    ASSERT_EQ(a.Start(Device(kDeviceA, "127.0.0.11", "1")), "");
    SignIn(a, "alicescenario", "alice-secret-1", pin_a);
    AwaitLinks(a, 1);

    const std::string sha1 = Sha1Hex(bytes);
    // The shared list reaches the supernode shortly after the link: the search is repeated
    // (past the supernode's spacing of searches) until a hit comes.
    std::optional<std::string> hit;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!hit && std::chrono::steady_clock::now() < deadline) {
      const size_t from = a.LineCount();
      ASSERT_TRUE(a.Command("search lighthouse keeper"));
      hit = a.Await("result ", 5s, from);
    }
    ASSERT_TRUE(hit) << a.Log();
    EXPECT_EQ(LineWord(hit, 2), sha1) << *hit;
    EXPECT_EQ(LineWord(hit, 3), "40000") << *hit;
    EXPECT_EQ(LineWord(hit, 4).substr(0, 11), "127.0.0.12:") << *hit;
    EXPECT_NE(hit->find("Lighthouse Keeper Almanac"), std::string::npos) << *hit;

    // The hash hit becomes a source of the download, naming B's supernode.
    EXPECT_EQ(a.Command("hash " + sha1), "ok hash " + sha1);
    const auto source = a.Await("source " + sha1 + " 127.0.0.12:", 60s);
    ASSERT_TRUE(source) << a.Log();
    EXPECT_NE(source->find("127.0.0.5:" + std::to_string(second_.port())), std::string::npos)
        << *source;
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
  });
}

}  // namespace
}  // namespace taliq::test
