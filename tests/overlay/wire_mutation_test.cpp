// Seeded mutation of valid overlay frames, handshake replies, logins and payloads, fed to every
// reader and to the frame parser. A failure prints its seed; OVERLAY_MUTATION_SEED=<seed>
// replays that one case alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/login.h"
#include "overlay/packet.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "overlay/wire_error.h"

namespace taliq::overlay {
namespace {

// The same port goes to BuildHandshakeReply and to ReadHandshakeReply, so an unchanged reply
// sample is read with the value it was built with.
constexpr uint16_t kPort = 5555;
// Also the last seed of a full run, which covers seeds 1 to 20000.
constexpr int kRounds = 20000;

// A seed picks samples by index modulo the count, so adding, removing or reordering entries here
// changes what an old seed replays.
std::vector<std::string> Samples() {
  std::vector<std::string> samples;
  LoginFields login;
  login.proof = PlainLoginProof();
  login.pin = "123456";
  login.contacts = {"111", "222"};
  login.device_id = "DEVICE";
  std::string payload;
  BuildLoginPayload(login, &payload);
  samples.push_back(payload);
  // Only the proof changes; the other fields stay as set above. FeedEveryReader tries both proof
  // sizes, so each login sample also meets the reader that expects the other size.
  login.proof = OldProtocolProof("0123456789abcdef", 3, 4);
  BuildLoginPayload(login, &payload);
  samples.push_back(payload);
  HandshakeReply reply;
  reply.kind = REPLY_OLD_PROTOCOL;
  reply.challenge = "0123456789abcdef";
  reply.supernodes = {{0x0100007F, 1}, {0x0200007F, 2}};
  samples.push_back(BuildHandshakeReply(reply, kPort));
  reply.kind = REPLY_FULL;
  samples.push_back(BuildHandshakeReply(reply, kPort));
  samples.push_back(BuildLoginAck());
  samples.push_back(BuildYourNickname({"nick", true, true}));
  samples.push_back(BuildPushRequest({1, 2, std::string(20, 'h'), "12345678"}));
  samples.push_back(BuildStatsReply({{2, 2, 2}, {{1, 2}, {3, 4}}}));
  samples.push_back(BuildYourAddress({1, true, 2, 3, true, 4, 5}));
  samples.push_back(BuildHashRequest(std::string(20, 's')));
  samples.push_back(BuildFirewallResult({true, 7}));
  samples.push_back(BuildStatus({1, 2, 3, 4}));
  samples.push_back(BuildPinText("111", "status|G|0|0|0|0|1|0|0|0|0|2"));
  samples.push_back(BuildProfilePing({"111", "f.pgp", 64000}));
  samples.push_back(BuildProfileAnswer({ProfileAnswerKind::kChunk, "f.pgp", 1, 2, "data"}));
  samples.push_back(BuildFileRequest({"f.pgp", 9}));
  samples.push_back(BuildFileUpload({"111", 0, 4, "f.pgp", "data"}));
  samples.push_back(BuildRtpStart({{1, 2, 3, 4}, "222"}));
  return samples;
}

// Makes one to four edits, each on the result of the one before. A truncation can leave the data
// empty halfway, so every case guards against an empty string before taking a remainder by its
// size.
std::string Mutate(std::string data, const std::string& other, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:  // bit flip
        if (!data.empty()) data[rng() % data.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // truncation
        // The new size is at most size - 1, so non-empty data loses at least one byte: 10 bytes
        // become 0 to 9.
        data.resize(data.empty() ? 0 : rng() % data.size());
        break;
      case 2: {  // a length field at an edge
        // Neighbours such as 20 and 21, or 2048 and 2049, try both sides of a boundary.
        static const uint16_t kEdges[] = {0, 1, 2, 20, 21, 32, 2048, 2049, 4096, 65533, 65534, 65535};
        if (data.size() >= 2) {
          const uint16_t v = kEdges[rng() % std::size(kEdges)];
          // Stops at size - 2 so that the second byte still fits; with two bytes of data the only
          // place is 0.
          const size_t at = rng() % (data.size() - 1);
          // Low byte first: 2049 is 0x0801 and is written as 01 08.
          data[at] = static_cast<char>(v & 0xFF);
          data[at + 1] = static_cast<char>(v >> 8);
        }
        break;
      }
      case 3: {  // splice with another sample
        // Keeps fewer bytes than there are and appends a non-empty tail of the other sample. With
        // cut 3 and from 5, bytes 0 to 2 are followed by the other's bytes from 5 on.
        const size_t cut = data.empty() ? 0 : rng() % data.size();
        const size_t from = other.empty() ? 0 : rng() % other.size();
        data = data.substr(0, cut) + other.substr(from);
        break;
      }
      default:  // a byte that matters to text readers
        // The index runs over the four written characters, NUL, ';', '|' and '0', and does not
        // reach the literal's own terminator.
        if (!data.empty()) data[rng() % data.size()] = "\0;|0"[rng() % 4];
        break;
    }
  }
  return data;
}

void CheckKnown(WireError error) {
  EXPECT_NE(WireErrorName(error), "unknown");
}

// Each reader gets the same bytes, whatever kind of payload they came from, so a reader also meets
// well-formed data meant for another. Refusal is an accepted outcome.
void FeedEveryReader(const std::string& data) {
  HandshakeReply reply;
  size_t consumed = 0;
  WireError e = ReadHandshakeReply(data, kPort, &reply, &consumed);
  CheckKnown(e);
  if (e == WireError::kOk) {
    // The count is checked only after success; it must not point past the input.
    EXPECT_LE(consumed, data.size());
  }
  bool plain;
  CheckKnown(ReadGreetingPayload(data, &plain));
  LoginFields login;
  CheckKnown(ReadLoginPayload(data, kPlainProofSize, &login));
  // Reads into the same object as the line above, so this call starts with whatever the first one
  // left there.
  CheckKnown(ReadLoginPayload(data, kOldProofSize, &login));
  LoginAck ack;
  CheckKnown(ReadLoginAck(data, &ack));
  YourNickname nick;
  CheckKnown(ReadYourNickname(data, &nick));
  PushRequest push;
  CheckKnown(ReadPushRequest(data, &push));
  StatsReply stats;
  CheckKnown(ReadStatsReply(data, &stats));
  // Checked whatever the reader answered: the limit must hold for a refused payload too.
  if (stats.supernodes.size() > kStatsReplyMaxEntries) ADD_FAILURE() << "too many entries";
  YourAddress address;
  CheckKnown(ReadYourAddress(data, &address));
  std::string sha1;
  CheckKnown(ReadHashRequest(data, &sha1));
  FirewallTestResult test_result;
  CheckKnown(ReadFirewallTestResult(data, &test_result));
  SupernodeAddress target;
  CheckKnown(ReadTestUserFirewall(data, &target));
  FirewallResult result;
  CheckKnown(ReadFirewallResult(data, &result));
  StatusReport status;
  CheckKnown(ReadStatus(data, &status));
  ProxyKeepAlive keepalive;
  CheckKnown(ReadProxyKeepAlive(data, &keepalive));
  PinText pin_text;
  CheckKnown(ReadPinText(data, &pin_text));
  ProfilePing ping;
  CheckKnown(ReadProfilePing(data, &ping));
  ProfileAnswer answer;
  CheckKnown(ReadProfileAnswer(data, &answer));
  FileRequest request;
  CheckKnown(ReadFileRequest(data, &request));
  FileUpload upload;
  CheckKnown(ReadFileUpload(data, &upload));
  RtpStart rtp;
  CheckKnown(ReadRtpStart(data, &rtp));
  const LinkCipher cipher(7, 9);
  EXPECT_LE(cipher.Decipher(data).size(), data.size());
}

// The parser's frames for one whole Feed and for random splits must agree.
void FeedParser(const std::string& stream, std::mt19937& rng) {
  // Each call uses a fresh parser, feeds the stream up to each cut, takes out all frames after
  // each piece, then feeds the rest. With no cuts the whole stream goes in at once.
  auto parse = [&stream](const std::vector<size_t>& cuts) {
    FrameParser parser;
    std::vector<std::pair<uint8_t, std::string>> frames;
    // Lives outside drain because the status that ended the last drain is compared along with the
    // frames.
    FrameParser::Status status = FrameParser::Status::kNeedMore;
    size_t at = 0;
    auto drain = [&] {
      FrameView view;
      while ((status = parser.Next(&view)) == FrameParser::Status::kFrame) {
        EXPECT_LE(view.payload.size(), kMaxPayloadLength);
        // The payload is copied, since the frames are kept beyond later calls to Next and Feed.
        frames.emplace_back(view.command, std::string(view.payload));
      }
    };
    for (size_t cut : cuts) {
      // Cuts must ascend, or cut - at would wrap around.
      parser.Feed(std::string_view(stream).substr(at, cut - at));
      at = cut;
      drain();
    }
    parser.Feed(std::string_view(stream).substr(at));
    drain();
    return std::make_pair(frames, status);
  };
  std::vector<size_t> cuts;
  // The first piece has 1 to 7 bytes and later ones 1 to 23. Cuts stay below the stream's size, so
  // the final piece is not empty unless the stream is.
  for (size_t at = 1 + rng() % 7; at < stream.size(); at += 1 + rng() % 23) cuts.push_back(at);
  EXPECT_EQ(parse({}), parse(cuts));
}

// Returns 0 for a missing variable and for text without a leading number. Zero means no replay,
// which is why ordinary seeds start at 1.
uint32_t ReplaySeed() {
  const char* text = std::getenv("OVERLAY_MUTATION_SEED");
  return text == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

TEST(WireMutationTest, ReadersAndParserSurviveMutatedInput) {
  const std::vector<std::string> samples = Samples();
  const uint32_t replay = ReplaySeed();
  const uint32_t first = replay != 0 ? replay : 1;
  const uint32_t last = replay != 0 ? replay : kRounds;
  for (uint32_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("replay with OVERLAY_MUTATION_SEED=" + std::to_string(seed));
    // A new generator per round makes the round depend on its seed alone, so a replay needs none
    // of the earlier rounds. Any added or moved draw changes what later draws give for the same
    // seed.
    std::mt19937 rng(seed);
    const std::string& base = samples[rng() % samples.size()];
    const std::string& other = samples[rng() % samples.size()];
    const std::string data = Mutate(base, other, rng);
    FeedEveryReader(data);
    // Frames of the mutated payloads, some of them with a mutated header, back to back.
    std::string stream;
    // The frames get random command bytes and unedited samples; Mutate then works on the joined
    // stream, so one edit can upset the frames after it.
    for (int i = 0; i < 4; ++i) {
      const std::string& payload = samples[rng() % samples.size()];
      stream += BuildFrame(static_cast<uint8_t>(rng()), payload);
    }
    FeedParser(Mutate(stream, data, rng), rng);
    // Stops at the first failing seed, before later rounds bury its messages.
    if (HasFailure()) {
      std::fprintf(stderr, "wire mutation failed at seed %u\n", seed);
      return;
    }
  }
}

}  // namespace
}  // namespace taliq::overlay
