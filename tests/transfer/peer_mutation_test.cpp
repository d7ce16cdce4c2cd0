// Seeded mutations (bit flips, truncations, edge values in length fields, splices) of
// requests, push greetings, statistics fields and reply heads through every reader of the
// peer port. Each read must end, keep its bounds and pass the sanitizers; a failure names the
// seed to replay with TALIQ_MUTATION_SEED=<seed> (and TALIQ_MUTATION_ROUNDS=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "foundation/transfer_request.h"
#include "overlay/source_messages.h"
#include "transfer/peer/envelope.h"
#include "transfer/peer/replies.h"
#include "transfer/peer/reply_reader.h"
#include "transfer/peer/request_fields.h"

namespace taliq::transfer::peer {
namespace {

// Passes mutated messages to the peer port's readers entirely in memory, with no files or sockets.
// Each test first makes a message with the real writers, then damages either the wrapped form,
// which goes through the identifying step, or the unwrapped body, which goes straight to the field
// readers. Refusing a message is a valid outcome, so the checks apply to what a reader accepts.
// Each test starts its own generator from seed_, so the order of draws decides what a seed
// replays. EnvNumber returns the fallback just when the variable is unset; text without digits
// gives 0.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string Mutate(const std::string& in, const std::string& other, std::mt19937& rng) {
  std::string s = in;
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    // An emptied string becomes "x", so the next edit has a byte to work on and pick is not called
    // with 0. An empty input is mutated as well, and a truncation as the last edit can still
    // return an empty string.
    if (s.empty()) s = "x";
    switch (pick(4)) {
      case 0:
        for (int i = 0; i < 1 + static_cast<int>(pick(8)); ++i) {
          s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
        }
        break;
      case 1:
        s.resize(pick(s.size() + 1));
        break;
      case 2: {
        static const uint64_t kEdges[] = {0, 1, 2, 3, 4, 5, 16, 17, 19, 20, 23, 0xFF, 0x7FFF,
                                          0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, ~0ull, 1ull << 63};
        const uint64_t v = kEdges[pick(std::size(kEdges))];
        const int width = 1 << pick(4);
        const size_t at = pick(s.size());
        // Low byte first, and cut off at the end of the string: four bytes at the second to last
        // position change just two.
        for (int i = 0; i < width && at + static_cast<size_t>(i) < s.size(); ++i) {
          s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        }
        break;
      }
      default: {
        const size_t from = pick(other.size() + 1);
        const size_t len = pick(other.size() - from + 1);
        s.insert(pick(s.size() + 1), other.substr(from, len));
        break;
      }
    }
  }
  return s;
}

class PeerMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = EnvNumber("TALIQ_MUTATION_SEED", static_cast<uint32_t>(std::random_device{}()));
    rounds_ = EnvNumber("TALIQ_MUTATION_ROUNDS", 2000);
    std::printf("mutation seed %u, %u rounds\n", seed_, rounds_);
  }
  uint32_t seed_ = 0, rounds_ = 0;
};

// Fills the optional parts as well, so that mutations can also land in statistics, sources and
// connection details. end_byte is inclusive: 4999 is the last byte of 5000.
TransferRequestFields Sample() {
  TransferRequestFields f;
  f.encryption_branch = 1;
  f.actual_decrypt_key = 77;
  f.hash_sha1 = std::string(20, 's');
  f.size = 5000;
  f.end_byte = 4999;
  f.piece_size = 1024;
  f.connection_details = std::string(22, '\x11');
  f.personal_pin = "123";
  overlay::tdownload d;
  f.new_stats = overlay::stats_to_str(d, {}, true, true);
  f.old_stats = overlay::stats_to_str(d, {}, true, false);
  f.alt_sources = std::string(24, '\x21');
  return f;
}

TEST_F(PeerMutationTest, RequestsAndEnvelopes) {
  const std::string wire = OutHttpGetReqStr(Sample(), DrawTransferRequestNoise());
  const Identified good = IdentifyFirstBytes(wire);
  // Stops the test if the undamaged request is not recognised, because fields would then be taken
  // from the wrong bytes.
  ASSERT_EQ(good.kind, FirstBytes::kRequest);
  const std::string fields = good.inner.substr(1);
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    const std::string bytes = Mutate(wire, fields, rng);
    // The same bytes go through both ways of identifying a message, as the first of a connection
    // and as a later one.
    for (const Identified& id : {IdentifyFirstBytes(bytes), IdentifyFollowUp(bytes)}) {
      if (id.kind == FirstBytes::kRequest || id.kind == FirstBytes::kPushGreeting) {
        // Must come before the reads below: substr(1) on an empty view throws. Both readers then
        // run for either kind, so each must also cope with the other's content.
        ASSERT_FALSE(id.inner.empty()) << "seed " << seed_;
        ReadRequestFields(std::string_view(id.inner).substr(1));
        PushGreetingText(std::string_view(id.inner).substr(1));
      }
    }
    // Damages the unwrapped fields directly, so the field reader is reached even when the
    // identifying step turns down the damaged wire form.
    const PeerRequest r = ReadRequestFields(Mutate(fields, wire, rng));
    EXPECT_TRUE(r.hash_sha1.empty() || r.hash_sha1.size() == 20) << "seed " << seed_;
    EXPECT_TRUE(!r.has_range || (r.start >= 0 && r.end >= 0)) << "seed " << seed_;
    ReadStatsBlock(r.stats);
    // Called even when the request had no range, so ServeRange must handle whatever start and end
    // then hold. Both ends are inclusive, so for 5000 bytes the last permitted end is 4999.
    const ServedRange range = ServeRange(r.start, r.end, 5000);
    if (range.satisfiable) {
      EXPECT_LE(range.start, range.end) << "seed " << seed_;
      EXPECT_LT(range.end, 5000) << "seed " << seed_;
    }
  }
}

TEST_F(PeerMutationTest, GreetingsAndStatistics) {
  const std::string greeting = overlay::get_out_push_string(std::string(20, 'g'), "token");
  const Identified unwrapped = IdentifyFirstBytes(greeting);
  ASSERT_EQ(unwrapped.kind, FirstBytes::kPushGreeting);
  const std::string body = unwrapped.inner;
  overlay::tdownload d;
  const std::string stats =
      EncapNewStatString(overlay::stats_to_str(d, {}, true, true), {1, 2, 3}).substr(3);
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    const Identified id = IdentifyFirstBytes(Mutate(greeting, body, rng));
    if (id.kind == FirstBytes::kPushGreeting) PushGreetingText(std::string_view(id.inner).substr(1));
    // An empty result is a permitted refusal. A text that is returned must keep its frame, the
    // opening words and the two line feeds, however damaged the input was.
    if (auto text = PushGreetingText(Mutate(body.substr(1), greeting, rng))) {
      EXPECT_EQ(text->substr(0, 10), "PUSH SHA1:") << "seed " << seed_;
      EXPECT_EQ(text->substr(text->size() - 2), "\n\n") << "seed " << seed_;
    }
    if (auto block = UnwrapNewStats(Mutate(stats, body, rng))) {
      // A block that is handed out has at least 19 bytes; shorter ones must be refused here and
      // not reach ReadStatsBlock by this path.
      EXPECT_GE(block->size(), 19u) << "seed " << seed_;
      ReadStatsBlock(*block);
    }
    ReadStatsBlock(Mutate(overlay::StatsBlock(d, {}, true, true, {}), stats, rng));
  }
}

TEST_F(PeerMutationTest, ReplyHeads) {
  uint16_t key = 900;
  // The range 0 to 9 is inclusive and covers the whole 10-byte file.
  const ServedRange range{true, 0, 9};
  std::string wire = EncipheredReply(FileReplyHeader({"1", "d"}, {}, true, range, 10), key);
  const std::string plain = MetadataReply({"1", "d"}, {}, 10);
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    // Odd rounds use the enciphered reply and even rounds the plain one, and both go through the
    // same call. The reader must start from the key the reply was enciphered with, hence 900
    // again.
    const std::string bytes = Mutate(i % 2 ? wire : plain, plain, rng);
    const ReplyHead head = ReadReplyHead(bytes, 900);
    if (head.status == ReplyReadStatus::kComplete) {
      // The body is what remains of the input behind the head, so it can be no longer than the
      // input.
      EXPECT_LE(head.body.size(), bytes.size()) << "seed " << seed_;
      for (const auto& [name, value] : head.fields) {
        if (name == "content-range") ParseContentRange(value);
        if (name == "x-size") ParseXSize(value);
        if (name == "x-queued") ParseQueuePosition(value);
      }
    }
    // The two parsers are also tried on their own texts, whether or not a damaged head still
    // carried such a field.
    ParseContentRange(Mutate("bytes=1-2/3", plain, rng));
    ParseQueuePosition(Mutate("position=4,length=5", plain, rng));
  }
}

}  // namespace
}  // namespace taliq::transfer::peer
