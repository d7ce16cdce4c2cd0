// Seeded mutations of what peers send the supernode server's UDP services, relays and profile
// store: datagrams, relay requests and packets, and the profile commands of a logged-in leaf.
// The readers must not crash or read out of bounds, and the server must keep serving.
#include <gtest/gtest.h>

#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/server/profile_store.h"
#include "overlay/server/relays.h"
#include "overlay/server/udp_services.h"
#include "overlay/text_payloads.h"
#include "overlay/wire_fields.h"
#include "tests/overlay/server_leaf_fixture.h"
#include "tests/overlay/server_udp_support.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

// Lays out one type byte, four address bytes and then filler in which each byte equals its own
// offset modulo 256, so the first filler byte is 5. A size below 5 still gives 5 bytes, because
// the header is written whole before the size is looked at.
std::string Datagram(uint8_t type, const std::string& address, size_t size) {
  std::string out(1, static_cast<char>(type));
  wire::PutU32(out, dotstring_to_ipint(address));
  while (out.size() < size) out += static_cast<char>(out.size());
  return out;
}

// A well-formed request of 24 bytes: 4 of tag, 4 of address, 2 of port, then two texts of 10 and 2
// bytes, each closed by a NUL. The NULs are appended as single characters, since a string literal
// would end at them and drop them.
std::string RelayRequestPayload() {
  std::string out = "REQ!";
  wire::PutU32(out, dotstring_to_ipint("127.0.0.3"));
  wire::PutU16(out, 4242);
  out += "XY1a2b3c4d";
  out += '\0';
  out += "hi";
  out += '\0';
  return out;
}

TEST(ServiceReaderMutation, ReadersStayWithinTheirInput) {
  test::TempDir dir;
  ProfileStore store(dir / "profiles", 1 << 20);
  // The seeds sit on edges the readers have to judge: 25 bytes is the shortest push length
  // accepted, and the second upload covers bytes 4 to 6 of a 10-byte file, so it neither starts
  // nor completes it.
  const std::vector<std::string> valid = {
      Datagram(2, "127.0.0.3", 25),
      std::string("\0\x01\x00", 3),
      RelayRequestPayload(),
      BuildFileUpload({"1a2b3c4d", 0, 10, "p.pgp", "0123456789"}),
      BuildFileUpload({"1a2b3c4d", 4, 10, "p.pgp", "456"}),
      BuildProfilePing({"1a2b3c4d", "p.pgp", 3}),
  };
  test::RunMutations(valid, [&](const std::string& bytes) {
    ReadUdpPingSlot(bytes);
    // The push helpers work at fixed offsets, so they are called only for lengths the server would
    // accept, 25 to 60.
    if (!bytes.empty() && IsUdpPushLength(bytes.size())) {
      UdpPushTarget(bytes);
      // The accepted answer overwrites the four address bytes with a port and two zeros, so the
      // length stays. The pushed form puts a 4-byte address and a 2-byte port there, so 25 bytes
      // become 27.
      EXPECT_EQ(BuildUdpPushAccepted(bytes, 7).size(), bytes.size());
      EXPECT_EQ(BuildUdpPushed(1, 2, bytes).size(), bytes.size() + 2);
    }
    ReadRelayRequest(bytes);
    FileUpload upload;
    if (ReadFileUpload(bytes, &upload) == WireError::kOk) {
      uint64_t next = 0;
      if (store.Write(upload, {upload.pin, nullptr, 0}, &next) ==
          ProfileStore::WriteResult::kMore) {
        // An answer of "more" asks the sender for the next offset, which has to lie inside the
        // file or the upload could never finish.
        EXPECT_LT(next, upload.size);
      }
    }
    ProfilePing ping;
    if (ReadProfilePing(bytes, &ping) == WireError::kOk) {
      const ProfileAnswer answer = store.Read(ping.file_name, ping.offset);
      EXPECT_LE(answer.data.size(), kProfileChunkBytes);
    }
  });
  // Whatever sizes the mutated uploads claimed, the store stays within the cap it was built with.
  EXPECT_LE(store.Usage(), uint64_t{1} << 20);
}

class ServicesMutationTest : public LeafServerTest {
 protected:
  void SetUp() override {
    RouterOptions options;
    options.supportDirectChat = true;
    options.profile_store_cap = 1 << 20;
    StartServer(std::move(options));
  }
  // Checks UDP with an echo, then TCP with a fresh login and a lookup that must be answered. It
  // uses an address and a PIN that the mutated rounds don't use, so a push limit spent by them
  // can't affect the result.
  void ExpectStillServing() {
    test::UdpPeer peer("127.0.0.9");
    ASSERT_TRUE(peer.SendTo(server_->tcp_port(), "\x07"));
    EXPECT_TRUE(peer.Receive());
    auto leaf = LoggedIn(Fields("9z8y7x6w", "LAST"), "127.0.0.9");
    ASSERT_TRUE(leaf->SendFrame(CMD_PROFILE_LOOKUP, "9z8y7x6w;none"));
    EXPECT_EQ(leaf->Await(CMD_PROFILE_RECEIVE), kNotFoundText);
  }
};

TEST_F(ServicesMutationTest, Datagrams) {
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  const int16_t slot = Users()[0].result_id;
  std::string ping(1, '\0');
  wire::PutU16(ping, static_cast<uint16_t>(slot));
  const std::vector<std::string> valid = {
      ping,
      Datagram(2, "127.0.0.3", 25),
      Datagram(2, "127.0.0.3", 60),
      Datagram(2, "127.0.0.77", 40),
      std::string("\x07", 1),
      Datagram(7, "127.0.0.3", 300),
  };
  uint64_t round = 0;
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        // Pushes are limited per address: each round speaks from an address of its own.
        test::UdpPeer peer("127.0.2." + std::to_string(1 + round++ % 250));
        // Skipped rounds still use up an address, as the counter moved when the peer was made.
        if (bytes.empty() || bytes.size() > kUdpDatagramMax) return;
        peer.SendTo(server_->tcp_port(), bytes);
        peer.Receive(milliseconds(2));
      },
      600);
  ExpectStillServing();
}

TEST_F(ServicesMutationTest, RelayRequestsAndPackets) {
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  // The explicit lengths keep the zero bytes inside the headers; without them the literals would
  // be cut at the first NUL.
  std::string packets = std::string("\x55\x03\x00\x09", 4) + "abc";
  packets += std::string("\x55\x00\x00\x01", 4);
  const std::vector<std::string> valid = {
      BuildFrame(5, RelayRequestPayload()) + packets,
      BuildFrame(5, RelayRequestPayload()),
  };
  uint64_t round = 0;
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        test::ScriptedLeaf remote;
        ASSERT_TRUE(remote.Connect("127.0.0.2", server_->tcp_port(),
                                   "127.0.3." + std::to_string(1 + round++ % 250)));
        remote.Send(bytes);
        // Any reply is optional here, so the result is ignored and the wait kept short.
        remote.ReadExactly(4, milliseconds(2));
        // The user answers whatever relays it was offered, with data and drops.
        while (auto frame = leaf->ReadFrame(milliseconds(1))) {
          // The relay id is the first four bytes of the offer, so a shorter payload has none to
          // answer with.
          if (frame->command != kCmdRelayOffer || frame->payload.size() < 4) continue;
          const std::string id = frame->payload.substr(0, 4);
          leaf->SendFrame(kCmdRelayData, id + "back");
          // The counter was already raised for this round, so the first round sees 1 and leaves
          // its relays open, while the second sees 2 and drops them.
          if (round % 2 == 0) leaf->SendFrame(kCmdRelayDrop, id);
        }
      },
      400);
  ExpectStillServing();
}

TEST_F(ServicesMutationTest, ProfileAndRelayCommandsOfALoggedInLeaf) {
  const std::vector<std::string> valid = {
      BuildFrame(CMD_PIN_LOOKUP, "2b3c4d5e;p.pgp"),
      BuildFrame(CMD_PROFILE_LOOKUP, "1a2b3c4d;p.pgp"),
      BuildFrame(CMD_PROFILE_PING, BuildProfilePing({"1a2b3c4d", "p.pgp", 3})),
      BuildFrame(CMD_PROFILE_PING_REMOTE, BuildProfilePing({"1a2b3c4d", "p.pgp", 0})),
      BuildFrame(CMD_PROFILE_SYNC, BuildFileUpload({"1a2b3c4d", 0, 10, "p.pgp", "01234"})),
      BuildFrame(CMD_PROFILE_SYNCUP, BuildFileUpload({"1a2b3c4d", 5, 10, "p.pgp", "56789"})),
      BuildFrame(kCmdRelayData, std::string("\x07\0\0\0data", 8)),
      BuildFrame(kCmdRelayDrop, std::string("\x07\0\0\0", 4)),
  };
  // Kept outside the callback so that one login serves many mutated frames, with state carried
  // from one to the next. The counter below therefore counts logins, not rounds.
  std::unique_ptr<test::ScriptedLeaf> leaf;
  uint64_t round = 0;
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        // A zero wait only polls: a new login is made for the first round and after the server has
        // closed the link.
        if (leaf == nullptr || leaf->WaitClosed(milliseconds(0))) {
          // A plain link, so that the mutated frames reach the handlers as they are.
          leaf = LoggedIn(Fields("1a2b3c4d", "M"), "127.0.4." + std::to_string(1 + round++ % 250),
                          std::string_view("\x03\x00\x5A\x06\x06\x05", 6));
        }
        leaf->Send(bytes);
        leaf->ReadExactly(1, milliseconds(1));
      },
      800);
  // Ends the mutated session first, so the final check relies on a new login alone.
  leaf.reset();
  ExpectStillServing();
}

}  // namespace
}  // namespace taliq::overlay::server
