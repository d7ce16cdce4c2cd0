/*
 * Checks the string scramblers, the login field and push record codings, the digest helpers and
 * the in-place block scramblers, mostly by undoing a coded text and comparing it with the input.
 * Round trips alone would miss a change made alike in both directions, so pinned hex values hold
 * the exact output as well. The tables kPairs and kBlockPairs feed the shared tests, so a row
 * added there is checked for round trip and difference without new code. Random inputs use fixed
 * seeds, so a failure repeats on the next run.
 */
#include "foundation/scramblers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/block_scramblers.h"
#include "foundation/encodings.h"
#include "foundation/scrambler_key.h"
#include "foundation/sha1.h"

namespace taliq::scramble {
namespace {

using std::string_literals::operator""s;
using Member = std::string (*)(std::string_view, uint16_t);

struct Pair {
  const char* name;
  Member scramble;
  Member unscramble;
};

const Pair kPairs[] = {
    {"2", E2, D2},    {"3a", E3a, D3a}, {"12", E12, D12}, {"54", E54, D54},
    {"63", E63, D63}, {"64", E64, D64}, {"67", E67, D67},
};

// The C++ standard fixes the mt19937 sequence, so a length and seed name the same bytes on every
// platform. The cast keeps the low 8 bits of each draw, so zero bytes and bytes above 127 can
// occur.
std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(RunningKeyTest, EveryPairRoundTrips) {
  for (const Pair& pair : kPairs) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{300}}) {
      for (uint16_t key : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{65535}}) {
        // The sum is taken in size_t, so length 300 with key 65535 gives seed 65835 instead of
        // wrapping at 16 bits.
        const std::string plain = RandomText(len, static_cast<uint32_t>(len + key));
        const std::string coded = pair.scramble(plain, key);
        ASSERT_EQ(coded.size(), plain.size());
        EXPECT_EQ(pair.unscramble(coded, key), plain)
            << pair.name << " len " << len << " key " << key;
      }
    }
  }
}

TEST(RunningKeyTest, ScramblingIsPositionDependentAndChained) {
  for (const Pair& pair : kPairs) {
    const std::string same(64, 'x');
    const std::string coded = pair.scramble(same, 0x1234);
    size_t distinct = 0;
    // Each comparison adds 0 or 1, so this counts unequal neighbours among the 63 adjacent
    // positions. A scrambler that used one fixed mask would turn 64 equal letters into 64 equal
    // bytes and score 0.
    for (size_t i = 1; i < coded.size(); ++i) distinct += coded[i] != coded[i - 1];
    EXPECT_GT(distinct, 32u) << pair.name;

    std::string changed = same;
    changed[10] = 'y';
    const std::string coded2 = pair.scramble(changed, 0x1234);
    // The bytes before the change must stay equal, because a byte may depend only on what came
    // earlier. Byte 10 must differ, or unscrambling could not tell 'x' from 'y'.
    EXPECT_EQ(coded.substr(0, 10), coded2.substr(0, 10)) << pair.name;
    EXPECT_NE(coded[10], coded2[10]) << pair.name;
    // The tail is compared as a whole, since single bytes after the change may still coincide by
    // chance.
    EXPECT_NE(coded.substr(11), coded2.substr(11)) << pair.name;
  }
}

// Each pair has its own constants: the same text and key give different results.
TEST(RunningKeyTest, PairsDiffer) {
  const std::string text = RandomText(32, 1);
  for (size_t i = 0; i < std::size(kPairs); ++i) {
    // Starting at i + 1 compares each two rows once and never a row with itself: 7 rows give 21
    // comparisons.
    for (size_t j = i + 1; j < std::size(kPairs); ++j) {
      EXPECT_NE(kPairs[i].scramble(text, 77), kPairs[j].scramble(text, 77))
          << kPairs[i].name << " vs " << kPairs[j].name;
    }
  }
}

// The constants are part of the wire format: these values pin them so a change is noticed.
TEST(RunningKeyTest, PinnedOutputs) {
  // The 13 letters give 26 hex digits per row. All seven rows start with 46, which is 'T' (0x54)
  // XOR 0x12, the high byte of the key, so the rows differ only from the second byte on.
  const std::string text = "Taliq overlay";
  EXPECT_EQ(BytesToHex(E2(text, 0x1234)), "46A2F298FBBD896500FC1F503A");
  EXPECT_EQ(BytesToHex(E3a(text, 0x1234)), "46FC4286375741919D9148FD9C");
  EXPECT_EQ(BytesToHex(E12(text, 0x1234)), "469B87D138C349E9011F812D2F");
  EXPECT_EQ(BytesToHex(E54(text, 0x1234)), "468C5467016C776478D2ADF975");
  EXPECT_EQ(BytesToHex(E63(text, 0x1234)), "46E85BBEAAE370D8D0049C7340");
  EXPECT_EQ(BytesToHex(E64(text, 0x1234)), "467FB70AE352C341075FA12ACA");
  EXPECT_EQ(BytesToHex(E67(text, 0x1234)), "4623DBB24390296BF98FEBD64A");
  EXPECT_EQ(A1(0x1234, 0x56, 0x789A), 0xE589);
  EXPECT_EQ(BytesToHex(Dcba("challenge-text")), "F1B0967D50587AA0B3A454583E62DACF2DDA6330");
}

TEST(RunningKeyTest, D54VarContinuesAStream) {
  const std::string plain = RandomText(100, 4);
  const std::string coded = E54(plain, 0xBEEF);
  uint16_t key = 0;
  // D54Var decodes the first 37 bytes and stores the key it reached; D54 needs that key, not
  // 0xBEEF, to decode the other 63.
  const std::string first = D54Var(std::string_view(coded).substr(0, 37), 0xBEEF, &key);
  EXPECT_EQ(first + D54(std::string_view(coded).substr(37), key), plain);

  // An empty piece leaves the caller's key as it was and does not store the start key 0x1111. A
  // caller that chains pieces must therefore set the variable before the call if a piece can be
  // empty.
  uint16_t untouched = 0xAAAA;
  EXPECT_EQ(D54Var("", 0x1111, &untouched), "");
  EXPECT_EQ(untouched, 0xAAAA);
}

// Pieces scrambled or unscrambled in place, each from the key the one before reached, give the
// whole string's E54 and D54, at every split.
TEST(RunningKeyTest, E54IntoAndD54IntoContinueAStream) {
  const std::string plain = RandomText(301, 5);
  const std::string coded = E54(plain, 0x7A31);
  // Splits 0 and plain.size() make one of the two calls empty, so an empty piece must hand its
  // start key on unchanged.
  for (size_t split : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{150}, plain.size()}) {
    std::string out = plain;
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // Source and target are the same buffer, so each input byte has to be used before its place is
    // overwritten.
    uint16_t key = E54Into(bytes, bytes, split, 0x7A31);
    key = E54Into(bytes + split, bytes + split, out.size() - split, key);
    EXPECT_EQ(out, coded) << split;
    uint16_t reached = 0;
    D54Var(coded, 0x7A31, &reached);
    // Scrambling and unscrambling the same stream must end on the same key, or the two ends would
    // disagree about the next piece.
    EXPECT_EQ(key, reached) << split;

    std::string back(coded.size(), '\0');
    auto* to = reinterpret_cast<uint8_t*>(back.data());
    const auto* from = reinterpret_cast<const uint8_t*>(coded.data());
    key = D54Into(from, to, split, 0x7A31);
    EXPECT_EQ(D54Into(from + split, to + split, coded.size() - split, key), reached) << split;
    EXPECT_EQ(back, plain) << split;
  }
  // With length 0 the null pointers must not be read, and the start key comes back.
  EXPECT_EQ(E54Into(nullptr, nullptr, 0, 0x1234), 0x1234);
}

TEST(LoginFieldTest, E1FormAndD1RoundTrip) {
  // The s suffix keeps the embedded zero byte; a plain literal converted to std::string would end
  // there.
  const std::string content = "user-name\x00\x01\xFF"s;
  for (int round = 0; round < 200; ++round) {
    const auto fc = static_cast<uint8_t>(round);
    // The cast wraps in the last two rounds: 198 * 331 is 65538, which becomes 2, and 199 * 331
    // becomes 333.
    const auto sc = static_cast<uint16_t>(round * 331);
    const std::string field = E1(fc, sc, content);
    ASSERT_EQ(field.size(), content.size() + 2);
    const auto k1 = static_cast<uint8_t>(field[0]);
    const auto filler = static_cast<uint8_t>(field[1]);
    EXPECT_GE(k1, 1);
    EXPECT_LE(k1, 254);
    EXPECT_GE(filler, 1);
    EXPECT_LE(filler, 250);
    ASSERT_EQ(D1(fc, sc, field), content);
  }
  EXPECT_EQ(D1(1, 2, E1(1, 2, "")), "");
}

// Fewer than the two leading bytes gives an empty result. Empty content decodes to the same value,
// so the result alone does not tell the two cases apart.
TEST(LoginFieldTest, D1OfTruncatedFieldIsEmpty) {
  EXPECT_EQ(D1(0, 0, ""), "");
  EXPECT_EQ(D1(0, 0, "\x05"), "");
}

// The coding side takes the address octets in order and the decoding side takes them reversed. An
// address of 3 or 5 bytes gives an empty string, even though the record is not empty.
TEST(PushRecordTest, D7WithReversedAddressRestoresE7) {
  const std::string ip = "\xC0\xA8\x01\x17"s;  // 192.168.1.23
  const std::string reversed = "\x17\x01\xA8\xC0"s;
  for (size_t len : {size_t{0}, size_t{3}, size_t{6}, size_t{7}, size_t{120}}) {
    const std::string record = RandomText(len, static_cast<uint32_t>(len));
    const std::string coded = E7(ip, 4242, record);
    ASSERT_EQ(coded.size(), record.size());
    EXPECT_EQ(D7(reversed, 4242, coded), record) << len;
  }
  EXPECT_EQ(E7("\x01\x02\x03"s, 1, "abc"), "");
  EXPECT_EQ(D7("\x01\x02\x03\x04\x05"s, 1, "abc"), "");
}

TEST(PushRecordTest, SpecFormsRoundTripAndMatchTheByteForm) {
  const std::string record = RandomText(80, 8);
  // The negative values set the top bit: -65537 is 0xFFFEFFFF, where both 16-bit halves have it
  // set, so sign extension while splitting the number would matter here.
  for (int32_t number : {0, 1, 0x0A000001, -1, -65537, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(D7Spec(number, 6346, E7Spec(number, 6346, record)), record) << number;
  }
  // 10.20.30.40 as a number whose low half is the last two octets.
  const int32_t number = (10 << 24) | (20 << 16) | (30 << 8) | 40;
  // The number is 0x0A141E28, so its octets from the top down are the four bytes passed to the
  // byte form.
  EXPECT_EQ(E7Spec(number, 80, record), E7("\x0A\x14\x1E\x28"s, 80, record));
  // The keys matter: another port or address does not restore the record.
  EXPECT_NE(D7Spec(number, 81, E7Spec(number, 80, record)), record);
  EXPECT_NE(D7Spec(number + 1, 80, E7Spec(number, 80, record)), record);
}

TEST(LoginDigestTest, DcbaIgnoresTheFirstByte) {
  EXPECT_EQ(Dcba("Abcdef").size(), 20u);
  EXPECT_EQ(Dcba("Abcdef"), Dcba("Zbcdef"));
  EXPECT_NE(Dcba("Abcdef"), Dcba("Abcdeg"));
  // Empty input gives an empty string, not a 20-byte digest, so callers cannot assume the length.
  EXPECT_EQ(Dcba(""), "");
}

TEST(DigestFormTest, IdbdAndShb) {
  // Each word is written most significant byte first: 0x01020304 becomes 1, 2, 3, 4, and the fifth
  // word fills bytes 16 to 19.
  const TBD bytes = IDBD({0x01020304u, 0, 0, 0, 0xA0B0C0D0u});
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(bytes[16], 0xA0);
  EXPECT_EQ(bytes[19], 0xD0);
  const std::string text = ShB(bytes);
  ASSERT_EQ(text.size(), 20u);
  EXPECT_EQ(text.substr(0, 4), "\x01\x02\x03\x04"s);
  // Where char is signed, 0xD0 would read as -48, so it is cast before the comparison.
  EXPECT_EQ(static_cast<uint8_t>(text[19]), 0xD0);
}

// Both functions work in place: the tests pass a Block and then read the result from that same
// object.
struct BlockPair {
  const char* name;
  void (*scramble)(ScrambleBlock);
  void (*unscramble)(ScrambleBlock);
};

const BlockPair kBlockPairs[] = {
    {"udp", ScrambleUdpKeyBlock, UnscrambleUdpKeyBlock},
    {"cache", ScrambleCacheKeyBlock, UnscrambleCacheKeyBlock},
};

using Block = std::array<uint8_t, kScrambleBlockSize>;

Block RandomBlock(uint32_t seed) {
  std::mt19937 gen(seed);
  Block block;
  for (auto& b : block) b = static_cast<uint8_t>(gen());
  return block;
}

TEST(BlockScramblerTest, RoundTripAndChange) {
  for (const BlockPair& pair : kBlockPairs) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
      // Seed 0 stands for the all-zero block, which must change too; mixing input bytes with XOR
      // alone would leave it zero.
      const Block original = seed == 0 ? Block{} : RandomBlock(seed);
      Block block = original;
      pair.scramble(block);
      EXPECT_NE(block, original) << pair.name;
      pair.unscramble(block);
      EXPECT_EQ(block, original) << pair.name << " seed " << seed;
    }
  }
}

// A change of any one input byte, first, middle or last, reaches nearly every output byte.
TEST(BlockScramblerTest, OneByteReachesTheWholeBlock) {
  for (const BlockPair& pair : kBlockPairs) {
    const Block original = RandomBlock(99);
    Block base = original;
    pair.scramble(base);
    for (size_t at : {size_t{0}, size_t{200}, size_t{511}}) {
      Block changed = original;
      changed[at] ^= 1;
      pair.scramble(changed);
      size_t differing = 0;
      for (size_t i = 0; i < base.size(); ++i) differing += base[i] != changed[i];
      // Even in well mixed output about one byte in 256 matches by chance, roughly two in 512, so
      // the limit of 480 leaves ample room.
      EXPECT_GT(differing, 480u) << pair.name << " byte " << at;
    }
  }
}

// The key step at its largest operands, where (k + c) * m leaves the range of int: the result is
// the product modulo 2^16, the same on every compiler (the sanitizer stage checks it is defined).
TEST(ScramblerKeyTest, StepWrapsModulo65536) {
  struct Case {
    uint16_t k;
    uint8_t c;
    uint16_t m, a;
  };
  const Case cases[] = {{0xFFFF, 0xFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFF, 0xD7E1, 0x6B39},
                        {0x8000, 0x00, 0x9E37, 0x7F4A}, {0, 0, 0, 0}, {0x1234, 0x56, 1, 0}};
  for (const Case& t : cases) {
    // The 64-bit arithmetic cannot overflow, so it gives the exact value to reduce. In the first
    // row 65790 * 65535 + 65535 is already past 32 bits and leaves 0xFF01 modulo 65536.
    const uint64_t expected = ((uint64_t{t.k} + t.c) * t.m + t.a) % 65536;
    EXPECT_EQ(NextScrambleKey(t.k, t.c, t.m, t.a), expected) << t.k << " " << int{t.c};
  }
  // Every stream scrambler walks keys through the top of the range without a fault.
  const std::string high(64, '\xFF');
  for (uint16_t key : {uint16_t{0xFFFF}, uint16_t{0xFF00}}) {
    EXPECT_EQ(D2(E2(high, key), key), high);
    EXPECT_EQ(D64(E64(high, key), key), high);
    EXPECT_EQ(D67(E67(high, key), key), high);
  }
}

TEST(BlockScramblerTest, TheTwoScramblersDiffer) {
  Block a = RandomBlock(5);
  Block b = a;
  ScrambleUdpKeyBlock(a);
  ScrambleCacheKeyBlock(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace taliq::scramble
