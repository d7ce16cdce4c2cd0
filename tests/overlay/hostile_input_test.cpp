// Seeded mutations of what the programs read from the network, sent through a running
// taliq-supernode and a signed-in taliq-leaf: greetings and logins, leaf frames, UDP datagrams,
// contact texts the supernode relays to the leaf, shared-file records that come back to the
// leaf as search hits, and requests to the leaf's upload server. Both programs must stay alive
// and still serve a clean leaf afterwards. The seeds and each program's peak memory are
// printed; TALIQ_MUTATION_SEED replays from one first seed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/library_record.h"
#include "overlay/login.h"
#include "overlay/payloads.h"
#include "overlay/search_query.h"
#include "overlay/shared_files.h"
#include "overlay/text_payloads.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/mutation.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;

constexpr char kServer[] = "127.0.0.7";
constexpr char kLeafAddress[] = "127.0.0.31";
constexpr int kRounds = 120;

uint64_t PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Sends `bytes` over a fresh TCP connection from `local` and closes it.
void SendRaw(const std::string& local, uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, kServer, &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

void SendDatagram(const std::string& to_address, uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, to_address.c_str(), &to.sin_addr);
  (void)!::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

std::unique_ptr<ScriptedLeaf> LoggedIn(uint16_t port, const std::string& local,
                                       const std::string& pin) {
  auto leaf = std::make_unique<ScriptedLeaf>();
  if (!leaf->Connect(kServer, port, local) || !leaf->Greet()) return nullptr;
  overlay::LoginFields fields;
  fields.proof = overlay::PlainLoginProof();
  fields.pin = pin;
  fields.device_id = "HOSTILE000000001";
  if (!leaf->Login(fields) || !leaf->Await(overlay::CMD_YOUR_ADDRESS)) return nullptr;
  return leaf;
}

uint64_t FirstSeed() {
  if (const char* seed = std::getenv("TALIQ_MUTATION_SEED")) return std::strtoull(seed, nullptr, 10);
  return 340000;
}

TEST(HostileInputTest, MutatedNetworkInputsLeaveBothProgramsServing) {
#if defined(__SANITIZE_THREAD__)
  // These runs look for memory faults in the parsers in place; the AddressSanitizer stage and
  // the normal build run them, and the parsers' own mutation suites run under ThreadSanitizer.
  GTEST_SKIP() << "the hostile runs belong to the AddressSanitizer stage";
#endif
  SupernodeServer server;
  ASSERT_EQ(server.Start(kServer), "");
  TaliqLeaf leaf;
  TaliqLeaf::Options options;
  options.device_id = "C0C0000000000001";
  options.bind_address = kLeafAddress;
  options.supernodes = {{kServer, server.port()}};
  ASSERT_EQ(leaf.Start(options), "");
  ASSERT_EQ(leaf.Command("register carolhostile carol-secret-3"), "ok register");
  const auto registered = leaf.Await("registered ", 90s);
  ASSERT_TRUE(registered) << leaf.Log();
  const std::string pin = registered->substr(11);
  ASSERT_TRUE(leaf.AwaitSignedOut());
  ASSERT_EQ(leaf.Command("login carolhostile carol-secret-3"), "ok login");
  ASSERT_TRUE(leaf.Await("login-ok", 90s)) << leaf.Log();
  uint16_t peer_port = 0;
  for (int i = 0; i < 300 && peer_port == 0; ++i) {
    const auto state = leaf.Command("state");
    const size_t links = state ? state->find("links=1 ") : std::string::npos;
    const size_t peer = state ? state->find("peer=") : std::string::npos;
    if (links != std::string::npos && peer != std::string::npos) {
      peer_port = static_cast<uint16_t>(std::stoi(state->substr(peer + 5)));
    }
    if (peer_port == 0) std::this_thread::sleep_for(200ms);
  }
  ASSERT_NE(peer_port, 0) << leaf.Log();

  const uint64_t first = FirstSeed();
  std::cout << "[ seeds ] " << first << " .. " << first + 5 * kRounds - 1 << std::endl;

  // Greetings and logins on fresh connections.
  overlay::LoginFields login;
  login.proof = overlay::PlainLoginProof();
  login.pin = "9z9z9z9z";
  login.contacts = {pin};
  login.device_id = "HOSTILE000000002";
  const std::vector<std::string> openings = {std::string(overlay::kGreeting),
                                             std::string(overlay::kGreeting) + std::string(40, '\0')};
  for (int i = 0; i < kRounds; ++i) {
    SendRaw("127.0.0.41", server.port(), Mutate(openings, first + i));
  }

  // Frames of a logged-in leaf, among them contact texts for the signed-in leaf and shared
  // files that its searches bring back as hits.
  overlay::record_file_library shared;
  shared.hash_sha1 = std::string(20, 'h');
  shared.title = "Harbor Night Ferry";
  shared.artist = "Deep Band";
  shared.amime = 6;
  shared.ext = ".pdf";
  shared.fsize = 4242;
  shared.path = "/share/harbor.pdf";
  overlay::SearchQuery query;
  query.search_id = 7;
  query.general = "harbor ferry";
  const std::string session = "|{G}|1|0|0|0|" + std::string("9z9z9z9z") + "|" + pin + "|0|0|0|0|";
  struct FrameKind {
    uint8_t command;
    std::vector<std::string> valid;
  };
  const std::vector<FrameKind> kinds = {
      {overlay::CMD_KEYWORD_SEARCH, {overlay::get_formatted_searchstr(query)}},
      {overlay::CMD_DOWNLOAD_HASH_REQUEST, {overlay::BuildHashRequest(std::string(20, 'h'))}},
      {overlay::CMD_SHARED_FILE_KEYWORDS, {overlay::get_sharedfile_serializedstr(shared)}},
      {overlay::CMD_CLIENT_SYNC,
       {overlay::BuildPinText(pin, "instant_pm" + session + "1|hello"),
        overlay::BuildPinText(pin, "status" + session + "S|1|key|alias|text")}},
      {overlay::CMD_PIN_LOOKUP, {pin + ";hello"}},
      {overlay::CMD_PROFILE_PING, {overlay::BuildProfilePing({})}},
      {overlay::CMD_PROFILE_SYNCUP, {"9z9z9z9z;0;9;name.pgp;available"}},
  };
  std::unique_ptr<ScriptedLeaf> hostile;
  for (int i = 0; i < kRounds * 2; ++i) {
    if (hostile == nullptr) hostile = LoggedIn(server.port(), "127.0.0.42", "9z9z9z9z");
    ASSERT_NE(hostile, nullptr) << "the supernode stopped taking logins at round " << i;
    const FrameKind& kind = kinds[static_cast<size_t>(i) % kinds.size()];
    // A connection the supernode dropped is replaced at the next round.
    if (!hostile->SendFrame(kind.command, Mutate(kind.valid, first + kRounds + i))) hostile.reset();
    if (i % 40 == 0) leaf.Send("search harbor ferry");
  }

  // Datagrams to the supernode's UDP port and requests to the leaf's upload server.
  const std::vector<std::string> datagrams = {std::string("\x27\x00", 2) + std::string(20, 'h'),
                                              std::string(27, '\x01')};
  const std::vector<std::string> requests = {
      "GET /uri-res/N2R?urn:sha1:" + std::string(32, 'A') + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n",
      "GIV 0:" + std::string(32, 'A') + "/file\n\n"};
  for (int i = 0; i < kRounds; ++i) {
    SendDatagram(kServer, server.port(), Mutate(datagrams, first + 3 * kRounds + i));
    SendRaw("127.0.0.43", peer_port, Mutate(requests, first + 4 * kRounds + i));
  }

  EXPECT_TRUE(Alive(server.pid())) << server.Log();
  EXPECT_TRUE(Alive(leaf.pid())) << leaf.Log();
  std::cout << "[ memory ] taliq-supernode peak " << PeakKiB(server.pid()) << " KiB, taliq-leaf peak "
            << PeakKiB(leaf.pid()) << " KiB" << std::endl;

  // A clean leaf is still served, and the signed-in one still answers and keeps its link.
  auto clean = LoggedIn(server.port(), "127.0.0.44", "5c5c5c5c");
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(clean->SendFrame(overlay::CMD_CLIENT_SYNC,
                               overlay::BuildPinText(pin, "instant_pm" + session + "2|still here")));
  const auto state = leaf.Command("state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("links=1 "), std::string::npos) << *state;
  EXPECT_EQ(leaf.Stop(), 0) << leaf.Log();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace taliq::test
