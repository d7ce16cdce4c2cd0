/*
 * Turns a short text into a 20-byte proof in two stages. Compute first has PreScramble mask the
 * text with tables built at compile time and lengthen it by doubling, then passes the result to
 * Abcc, which runs the shared SHA-1 compression with this hash's own constants. Nothing is kept
 * between calls, and the tables, constants and order of the passes together fix the output, so a
 * change to one of them changes the proofs.
 */
#include "foundation/sec_hash2.h"

#include <cstring>

#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "foundation/sha1.h"

namespace taliq {
namespace {

constexpr uint8_t kFirstByteAddend = 0x3D;
constexpr std::array<uint32_t, 5> kInitial = {0x7A1C5E93u, 0x2B8D46F1u, 0xE35A09C7u, 0x96F2B3D4u,
                                              0x4C07E8A5u};
constexpr std::array<uint32_t, 4> kSteps = {0x61C88647u, 0x3C6EF372u, 0xA54FF53Au, 0x1F83D9ABu};

// Each entry keeps the bits from 40 upwards of one generator output: 40 to 47 for a byte table, 40
// to 55 for the word table. Entries depend on the order of the Next calls.
template <typename T>
constexpr std::array<T, 256> MakeTable(uint64_t seed) {
  FixedSequence sequence(seed);
  std::array<T, 256> table{};
  for (auto& entry : table) entry = static_cast<T>(sequence.Next() >> 40);
  return table;
}

constexpr auto kFirstTable = MakeTable<uint8_t>(0x54414C49510C0001ull);
constexpr auto kSecondTable = MakeTable<uint8_t>(0x54414C49510C0002ull);
constexpr auto kThirdTable = MakeTable<uint8_t>(0x54414C49510C0003ull);
constexpr auto kFourthTable = MakeTable<uint8_t>(0x54414C49510C0004ull);
constexpr auto kWordTable = MakeTable<uint16_t>(0x54414C49510C0005ull);

}  // namespace

namespace internal {

std::string ShaShapedDigest(std::string_view text, const std::array<uint32_t, 5>& initial,
                            const std::array<uint32_t, 4>& steps) {
  uint32_t h[5] = {initial[0], initial[1], initial[2], initial[3], initial[4]};
  const size_t whole = text.size() / Sha1::kBlockSize;
  // Whole blocks are hashed in place without a copy. The portable routine is called directly
  // because it accepts step constants; Sha1CompressShaNi has no parameter for them.
  Sha1CompressPortable(h, reinterpret_cast<const uint8_t*>(text.data()), whole, steps.data());

  uint8_t tail[2 * Sha1::kBlockSize] = {};
  const size_t rest = text.size() - whole * Sha1::kBlockSize;
  std::memcpy(tail, text.data() + whole * Sha1::kBlockSize, rest);
  tail[rest] = 0x80;
  // The marker byte and the 8 length bytes must fit after the rest: 55 bytes left over fill one
  // block exactly, 56 need two.
  const size_t tail_size =
      rest + 1 + 8 <= Sha1::kBlockSize ? Sha1::kBlockSize : 2 * Sha1::kBlockSize;
  const uint64_t bits = uint64_t{text.size()} * 8;
  for (size_t i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Sha1CompressPortable(h, tail, tail_size / Sha1::kBlockSize, steps.data());

  return scramble::ShB(scramble::IDBD({h[0], h[1], h[2], h[3], h[4]}));
}

}  // namespace internal

std::string SecHash2::PreScramble(std::string_view fe) {
  const size_t n = fe.size();
  // The lower bound keeps fe[11] in range. The upper bound keeps the last mask index inside 256
  // entries: 127 bytes double to 254, so i + 1 ends at 254, while 128 bytes would reach 256.
  if (n < kMinText || n > kMaxText) return {};
  std::string d(fe);
  d[0] = static_cast<char>(
      ((static_cast<uint8_t>(fe[1]) ^ static_cast<uint8_t>(fe[11])) + kFirstByteAddend) & 0xFF);
  // The table is met backwards: the last byte takes entry 0.
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(d[i] ^ kFirstTable[n - 1 - i]);
  // Doubling before the next passes makes the two halves differ, since each half meets other table
  // entries.
  d += d;
  const size_t n2 = d.size();
  for (size_t i = 0; i < n2; ++i) {
    d[i] = static_cast<char>(d[i] ^ kSecondTable[n2 - 1 - i] ^ kThirdTable[n2 - 1 - i]);
  }
  // Entries count from 0 while bytes count from 1, so byte i (0-based) meets entry i + 1.
  for (size_t i = 0; i < n2; ++i) {
    // The sum wraps modulo 256: 0xF0 + 0x20 gives 0x10.
    const auto mask = static_cast<uint8_t>(kFourthTable[i + 1] + (kWordTable[i + 1] & 0xFF));
    d[i] = static_cast<char>(d[i] ^ mask);
  }
  // Four doublings make 16 equal copies, so a 16-byte text, already 32 bytes here, ends as 512.
  for (int i = 0; i < 4; ++i) d += d;
  return d;
}

std::string SecHash2::Abcc(std::string_view text) {
  return internal::ShaShapedDigest(text, kInitial, kSteps);
}

std::string SecHash2::Compute(std::string_view fe) {
  const std::string d = PreScramble(fe);
  // An empty result means the length was refused; hashing it would still yield 20 bytes that look
  // like a proof.
  if (d.empty()) return {};
  return Abcc(d);
}

}  // namespace taliq
