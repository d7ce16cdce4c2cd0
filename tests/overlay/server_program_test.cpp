// The taliq-supernode program, started as operators run it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/support/build_paths.h"
#include "tests/support/command_line.h"
#include "tests/servers/supernode_server.h"

namespace taliq::overlay {
namespace {

bool PortTaken(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  // Connections left in TIME_WAIT do not count; a listening or bound socket does.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return taken;
}

// The contact list is fixed, so Alice lists Bob's pin while Bob lists his own.
LoginFields Fields(const std::string& pin, const std::string& device) {
  LoginFields fields;
  fields.pin = pin;
  fields.device_id = device;
  fields.contacts = {"2b3c4d5e"};
  return fields;
}

TEST(SupernodeProgram, ServesTcpAndUdpOnOnePortAndEndsCleanlyOnSigterm) {
  test::SupernodeServer server;
  ASSERT_EQ(server.Start("127.0.0.2"), "");
  EXPECT_TRUE(PortTaken(SOCK_STREAM, server.port()));
  EXPECT_TRUE(PortTaken(SOCK_DGRAM, server.port()));
  EXPECT_NE(server.Log().find("(tcp and udp)"), std::string::npos) << server.Log();

  test::ScriptedLeaf alice, bob;
  ASSERT_TRUE(alice.Connect("127.0.0.2", server.port(), "127.0.0.3"));
  ASSERT_TRUE(bob.Connect("127.0.0.2", server.port(), "127.0.0.4"));
  const std::pair<test::ScriptedLeaf*, LoginFields> logins[] = {
      {&alice, Fields("1a2b3c4d", "A")}, {&bob, Fields("2b3c4d5e", "B")}};
  for (const auto& [leaf, fields] : logins) {
    // The length 6 is needed because the second byte is zero; without it the view would end after
    // one byte.
    ASSERT_TRUE(leaf->Greet(std::string_view("\x03\x00\x5A\x01\x02\x05", 6)));
    ASSERT_TRUE(leaf->Login(fields));
  }
  const auto address = bob.Await(CMD_YOUR_ADDRESS);
  ASSERT_TRUE(address);
  YourAddress read;
  ASSERT_EQ(ReadYourAddress(*address, &read), WireError::kOk);
  EXPECT_EQ(ipint_to_dotstring(read.public_ip), "127.0.0.4");
  ASSERT_TRUE(alice.Await(CMD_YOUR_ADDRESS));

  ASSERT_TRUE(alice.SendFrame(CMD_CLIENT_SYNC, BuildPinText("2b3c4d5e", "ping")));
  const auto relayed = bob.Await(CMD_SYNC_RECEIVE);
  ASSERT_TRUE(relayed);
  // A text goes out under the recipient's pin and arrives under the sender's, so the server swaps
  // the pin and leaves the text alone.
  EXPECT_EQ(*relayed, BuildPinText("1a2b3c4d", "ping"));
  ASSERT_TRUE(bob.SendFrame(CMD_STATUS, BuildStatus({1, 2, 3, 4})));
  EXPECT_TRUE(bob.Await(CMD_STATS_REPLY));

  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_FALSE(PortTaken(SOCK_STREAM, server.port()));
  // Bob never disconnects himself, so the close he sees comes from the server ending.
  EXPECT_TRUE(bob.WaitClosed());
}

TEST(SupernodeProgram, BadArgumentsAreRefused) {
  test::SupernodeServer server;
  // Start returns an empty string on success and a reason otherwise; 70000 is above 65535, the
  // highest port.
  EXPECT_NE(server.Start("127.0.0.2", {"--port", "70000"}), "");
  EXPECT_NE(server.Log().find("--port wants a port"), std::string::npos) << server.Log();
}

// Usage, usage errors and an address that cannot be used are answered at once, the start
// delay notwithstanding.
TEST(SupernodeProgram, CommandLinesAreAnsweredAtOnce) {
  test::ExpectCommandLines(::taliq::test::BuildPath(TALIQ_SUPERNODE),
                           {
                               {{"--help"}, 0, ""},
                               {{"--bind", "127.0.0.300"}, 2, "--bind wants an IPv4 address"},
                               {{"--bind", "127.0.0.2", "--port", "70000"}, 2, "--port wants a port"},
                               {{"--rtp-port", "0"}, 2, "--rtp-port wants a port"},
                               {{"--public-address", "nowhere"}, 2, "--public-address wants"},
                               {{"--frobnicate"}, 2, "unknown option --frobnicate"},
                               {{"--port"}, 2, "--port needs a value"},
                               {{"--bind", "192.0.2.1"}, 1, "Cannot assign requested address"},
                           });
}

}  // namespace
}  // namespace taliq::overlay
