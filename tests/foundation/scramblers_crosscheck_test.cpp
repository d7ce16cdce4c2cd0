// The quick forms of the running-key scramblers (folded unscrambling, scrambling side by side,
// in-place field building) against the plain byte-by-byte definition, over random bytes, keys,
// lengths and splits.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "foundation/scrambler_key.h"
#include "foundation/scrambler_steps.h"
#include "foundation/scramblers.h"
#include "foundation/scramblers_lanes.h"

namespace taliq::scramble {
namespace {

using Member = std::string (*)(std::string_view, uint16_t);

// One byte at a time, straight from the definition: the output byte is the input xor the high
// byte of the key, and the key absorbs the scrambled byte.
std::string ReferenceScramble(std::string_view s, uint16_t k, KeyStep step, bool unscramble,
                              uint16_t* last = nullptr) {
  std::string out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto in = static_cast<uint8_t>(s[i]);
    const auto mixed = static_cast<uint8_t>(in ^ (k >> 8));
    out[i] = static_cast<char>(mixed);
    // The key takes in the scrambled byte in both directions: the output when scrambling, the
    // input when unscrambling. Both sides therefore go through the same keys, which is what makes
    // the second undo the first. With key 0x1234, byte 0x41 becomes 0x41 xor 0x12 = 0x53, and 0x53
    // is what the key absorbs either way.
    k = NextScrambleKey(k, unscramble ? in : mixed, step.m, step.a);
  }
  // For empty input this is the starting key, unchanged.
  if (last != nullptr) *last = k;
  return out;
}

// Ties the two library functions to the step that the reference must use for them. A wrong step
// here would make correct functions fail.
struct Pair {
  const char* name;
  KeyStep step;
  Member scramble;
  Member unscramble;
};

const Pair kPairs[] = {
    {"2", k2, E2, D2},     {"3a", k3a, E3a, D3a}, {"12", k12, E12, D12}, {"54", k54, E54, D54},
    {"63", k63, E63, D63}, {"64", k64, E64, D64}, {"67", k67, E67, D67},
};

// Seeded by each test, so a failing round comes back on the next run with the same standard
// library.
class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  // Gives 0 to n - 1. The bound must be at least 1, since 0 - 1 would wrap to the largest size_t.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
  uint16_t Key() { return static_cast<uint16_t>(gen_()); }
  std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen_());
    return out;
  }
  // Mostly short lengths around the folding width, sometimes long ones.
  size_t Length() { return Below(4) == 0 ? Below(2000) : Below(24); }

 private:
  std::mt19937 gen_;
};

TEST(ScramblerCrossCheckTest, EveryPairMatchesTheByteSerialDefinition) {
  Random random(20261215);
  for (const Pair& pair : kPairs) {
    for (int round = 0; round < 400; ++round) {
      const std::string text = random.Bytes(random.Length());
      // The first two rounds force the lowest and highest keys, which random draws would seldom
      // hit.
      const uint16_t key = round == 0 ? uint16_t{0} : round == 1 ? uint16_t{0xFFFF} : random.Key();
      ASSERT_EQ(pair.scramble(text, key), ReferenceScramble(text, key, pair.step, false))
          << pair.name << " len " << text.size() << " key " << key;
      // Any bytes are valid scrambled input, so the random text serves here as well. Checking each
      // direction against the reference also catches errors that a round trip would cancel out.
      ASSERT_EQ(pair.unscramble(text, key), ReferenceScramble(text, key, pair.step, true))
          << pair.name << " len " << text.size() << " key " << key;
    }
  }
}

TEST(ScramblerCrossCheckTest, SplitUnscramblingCarriesTheKeyAcrossCalls) {
  Random random(7);
  for (int round = 0; round < 300; ++round) {
    const std::string coded = random.Bytes(random.Length());
    const uint16_t key = random.Key();
    uint16_t want_last = 0;
    const std::string want = ReferenceScramble(coded, key, k54, true, &want_last);
    // Cut the stream into random pieces, each continuing from the key the one before left.
    std::string got;
    uint16_t k = key;
    for (size_t at = 0; at < coded.size();) {
      // Pieces are 1 to 9 bytes and never longer than what is left: with 3 bytes to go, Below(3)
      // gives 0 to 2 and the piece is 1 to 3. The loop condition keeps the bound above zero.
      const size_t piece = 1 + random.Below(std::min<size_t>(coded.size() - at, 9));
      // The key left in k by one piece starts the next, so the pieces must be taken in stream
      // order.
      got += D54Var(std::string_view(coded).substr(at, piece), k, &k);
      at += piece;
    }
    ASSERT_EQ(got, want) << "len " << coded.size();
    if (!coded.empty()) {
      ASSERT_EQ(k, want_last);
    }
  }
}

TEST(ScramblerCrossCheckTest, BatchMatchesOneByOneInAndOutOfPlace) {
  Random random(99);
  for (int round = 0; round < 300; ++round) {
    // Batches hold 0 to 12 jobs, so the empty batch is covered too.
    const size_t count = random.Below(13);
    const bool in_place = round % 2 == 1;
    std::vector<std::string> texts;
    std::vector<std::string> outs;
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < count; ++i) {
      // Many equal lengths (frames of one size), zero lengths and odd ones mixed.
      const size_t shape = random.Below(3);
      const size_t len = shape == 0 ? 180 : shape == 1 ? random.Below(3) : random.Length();
      texts.push_back(random.Bytes(len));
      keys.push_back(random.Key());
    }
    // The outputs start as copies, so in-place jobs have their input there while texts keeps the
    // plain bytes for the reference.
    outs = texts;
    std::vector<E2Job> jobs;
    // Pointers are taken only after both vectors are complete. Growing a vector moves its strings,
    // and a short string may keep its bytes inside the object, so earlier pointers would be left
    // dangling.
    for (size_t i = 0; i < count; ++i) {
      auto* in = reinterpret_cast<const uint8_t*>(texts[i].data());
      auto* out = reinterpret_cast<uint8_t*>(outs[i].data());
      jobs.push_back({in_place ? out : in, out, texts[i].size(), keys[i]});
    }
    E2Batch(jobs);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(outs[i], ReferenceScramble(texts[i], keys[i], k2, false))
          << "job " << i << " of " << count << " len " << texts[i].size();
    }
  }
}

// Every kind of lanes this processor has, with batches from empty to several times the widest
// lane count: odd counts, lengths 0..300 (whole blocks, partial blocks, none), all equal or all
// different, in place and apart.
TEST(ScramblerCrossCheckTest, EveryLaneKindMatchesTheByteSerialDefinition) {
  const std::pair<Lanes, const char*> kinds[] = {
      {Lanes::kScalar, "scalar"}, {Lanes::kSse2, "sse2"}, {Lanes::kAvx2, "avx2"}};
  for (const auto& [lanes, name] : kinds) {
    // A kind the processor lacks is reported and skipped, as running its instructions would crash
    // the test.
    if (!LanesAvailable(lanes)) {
      std::cout << name << " lanes not on this processor\n";
      continue;
    }
    Random random(4242);
    for (int round = 0; round < 400; ++round) {
      // The first 60 rounds use the round number as the count, so each batch size from 0 to 59 is
      // met for certain. Later rounds draw 0 to 69.
      const size_t count = round < 60 ? static_cast<size_t>(round) : random.Below(70);
      const bool in_place = round % 2 == 0;
      const size_t shape = random.Below(4);
      const size_t common = random.Below(301);
      std::vector<std::string> texts;
      std::vector<uint16_t> keys;
      for (size_t i = 0; i < count; ++i) {
        // The four shapes are one length for the whole batch, any length from 0 to 300, multiples
        // of 16 up to 288, and a mix of empty jobs with lengths from 160 to 199. Unequal lengths
        // make jobs in neighbouring lanes end at different times.
        const size_t len = shape == 0   ? common
                           : shape == 1 ? random.Below(301)
                           : shape == 2 ? 16 * random.Below(19)
                                        : (random.Below(5) == 0 ? 0 : 160 + random.Below(40));
        texts.push_back(random.Bytes(len));
        keys.push_back(round == 1 ? uint16_t{0xFFFF} : random.Key());
      }
      std::vector<std::string> outs = texts;
      std::vector<E2Job> jobs;
      for (size_t i = 0; i < count; ++i) {
        auto* in = reinterpret_cast<const uint8_t*>(texts[i].data());
        auto* out = reinterpret_cast<uint8_t*>(outs[i].data());
        jobs.push_back({in_place ? out : in, out, texts[i].size(), keys[i]});
      }
      E2BatchOn(lanes, jobs);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(outs[i], ReferenceScramble(texts[i], keys[i], k2, false))
            << name << " round " << round << " job " << i << " of " << count << " len "
            << texts[i].size();
      }
    }
  }
}

// Jobs laid end to end in one buffer, as frames in a send buffer: no lane may spill into its
// neighbour's bytes.
TEST(ScramblerCrossCheckTest, LanesKeepToTheirOwnBytes) {
  Random random(77);
  for (const Lanes lanes : {Lanes::kSse2, Lanes::kAvx2}) {
    if (!LanesAvailable(lanes)) continue;
    for (int round = 0; round < 100; ++round) {
      const size_t count = 1 + random.Below(40);
      std::vector<size_t> sizes;
      std::string plain;
      for (size_t i = 0; i < count; ++i) {
        sizes.push_back(random.Below(70));
        plain += random.Bytes(sizes.back());
      }
      // The plain bytes are kept apart because the jobs overwrite the buffer. It already has its
      // full size here, so the pointers taken below stay valid.
      std::string buffer = plain;
      std::vector<E2Job> jobs;
      std::vector<uint16_t> keys;
      size_t at = 0;
      for (size_t i = 0; i < count; ++i) {
        keys.push_back(random.Key());
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data()) + at;
        jobs.push_back({bytes, bytes, sizes[i], keys[i]});
        // The next job starts right where this one ends, with no padding. An empty job shares its
        // address with the one after it and must write nothing.
        at += sizes[i];
      }
      E2BatchOn(lanes, jobs);
      at = 0;
      for (size_t i = 0; i < count; ++i) {
        // The jobs cover the whole buffer, so a byte spilled into a neighbour shows up as a
        // mismatch in that neighbour's slice.
        ASSERT_EQ(buffer.substr(at, sizes[i]),
                  ReferenceScramble(std::string_view(plain).substr(at, sizes[i]), keys[i], k2,
                                    false))
            << "round " << round << " job " << i;
        at += sizes[i];
      }
    }
  }
}

TEST(ScramblerCrossCheckTest, D2IntoMatchesInPlace) {
  Random random(5);
  for (int round = 0; round < 200; ++round) {
    const std::string coded = random.Bytes(random.Length());
    const uint16_t key = random.Key();
    std::string buffer = coded;
    // Input and output are the same bytes. The key depends on each scrambled byte, so that byte
    // has to be read before its place is overwritten.
    D2Into(buffer, key, reinterpret_cast<uint8_t*>(buffer.data()));
    ASSERT_EQ(buffer, ReferenceScramble(coded, key, k2, true));
  }
}

TEST(ScramblerCrossCheckTest, LoginFieldIsItsHeadThenTheContentUnderTheHeadsKey) {
  Random random(11);
  for (int round = 0; round < 200; ++round) {
    const auto fc = static_cast<uint8_t>(random.Below(256));
    const uint16_t sc = random.Key();
    const std::string content = random.Bytes(random.Length());
    const std::string field = E1(fc, sc, content);
    ASSERT_EQ(field.size(), content.size() + 2);
    // The head is chosen inside E1, so the content key has to be worked out from the field's first
    // byte. The second byte plays no part in it.
    const uint16_t key = D1Key(fc, sc, static_cast<uint8_t>(field[0]));
    EXPECT_EQ(field.substr(2), ReferenceScramble(content, key, k2, false));
    EXPECT_EQ(D1(fc, sc, field), content);

    // Zero lies outside both ranges, so a head byte that was never written fails the checks below.
    uint8_t head[2] = {0, 0};
    const uint16_t head_key = E1Head(fc, sc, head);
    EXPECT_GE(head[0], 1);
    EXPECT_LE(head[0], 254);
    EXPECT_GE(head[1], 1);
    EXPECT_LE(head[1], 250);
    EXPECT_EQ(head_key, D1Key(fc, sc, head[0]));
  }
}

// Heads drawn in bulk stay in range, and every key and filler value turns up.
TEST(ScramblerCrossCheckTest, BulkHeadsCoverTheirRanges) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}}) {
    // Two bytes more than the heads need, so there is a marker to inspect after them even when the
    // count is 0.
    std::vector<uint8_t> heads(2 * count + 2, 0xEE);
    E1Heads(heads.data(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_GE(heads[2 * i], 1);
      EXPECT_LE(heads[2 * i], 254);
      EXPECT_GE(heads[2 * i + 1], 1);
      EXPECT_LE(heads[2 * i + 1], 250);
    }
    EXPECT_EQ(heads[2 * count], 0xEE) << "wrote past " << count << " heads";
  }
  // With 60000 heads each key value is expected about 236 times and each filler value 240 times,
  // so one that never turns up means a gap in the range and not bad luck.
  std::vector<uint8_t> heads(2 * 60000);
  E1Heads(heads.data(), 60000);
  // Indexed by the byte value itself, hence 256 places although 0 and the values above the ranges
  // are not looked at.
  std::vector<bool> keys(256), fillers(256);
  for (size_t i = 0; i < heads.size(); i += 2) {
    keys[heads[i]] = true;
    fillers[heads[i + 1]] = true;
  }
  for (int v = 1; v <= 254; ++v) EXPECT_TRUE(keys[v]) << "key byte " << v;
  for (int v = 1; v <= 250; ++v) EXPECT_TRUE(fillers[v]) << "filler byte " << v;
}

}  // namespace
}  // namespace taliq::scramble
