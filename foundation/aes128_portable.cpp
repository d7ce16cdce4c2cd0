// Table-based AES-128 for processors without AES-NI, and the FIPS-197 key expansion that both
// implementations share. Each round is four lookups per column into tables that fold SubBytes,
// ShiftRows and MixColumns together; deciphering uses the equivalent inverse cipher of FIPS-197
// section 5.3.5, so it runs the same way over a transformed schedule.
//
// The schedule of this implementation holds 44 words in host order, each the big-endian value of
// one column.
#include <array>
#include <bit>
#include <cstring>

#include "foundation/aes128.h"

namespace taliq::aes128_internal {
namespace {

struct GaloisTables {
  std::array<uint8_t, 256> log{};
  std::array<uint8_t, 510> exp{};  // long enough to index by the sum of two logarithms
};

// Logarithms in GF(2^8) to the generator 3 (x + 1).
constexpr GaloisTables MakeGaloisTables() {
  GaloisTables t;
  uint8_t value = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = value;
    t.exp[i + 255] = value;
    t.log[value] = static_cast<uint8_t>(i);
    value = static_cast<uint8_t>(value ^ (value << 1) ^ ((value & 0x80) ? 0x1B : 0));
  }
  return t;
}

constexpr GaloisTables kGalois = MakeGaloisTables();

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGalois.exp[kGalois.log[a] + kGalois.log[b]];
}

// The S-box of FIPS-197 section 5.1.1: multiplicative inverse, then the affine map.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t inv = x == 0 ? 0 : kGalois.exp[255 - kGalois.log[x]];
    uint8_t b = inv;
    for (int k = 1; k <= 4; ++k) b ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
    s[x] = static_cast<uint8_t>(b ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInverseSbox() {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[kSbox[x]] = static_cast<uint8_t>(x);
  return inv;
}

constexpr std::array<uint8_t, 256> kInverseSbox = MakeInverseSbox();

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

using Table = std::array<std::array<uint32_t, 256>, 4>;

// Column contribution of one state byte per row: table[r][x] is the mixed column of byte x in
// row r, after substitution (forward) or inverse substitution (inverse).
constexpr Table MakeTable(bool inverse) {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    uint32_t w;
    if (inverse) {
      const uint8_t s = kInverseSbox[x];
      w = Word(Mul(s, 0x0E), Mul(s, 0x09), Mul(s, 0x0D), Mul(s, 0x0B));
    } else {
      const uint8_t s = kSbox[x];
      w = Word(Mul(s, 0x02), s, s, Mul(s, 0x03));
    }
    for (int r = 0; r < 4; ++r) t[r][x] = std::rotr(w, 8 * r);
  }
  return t;
}

constexpr Table kEncTable = MakeTable(false);
constexpr Table kDecTable = MakeTable(true);

constexpr std::array<uint8_t, 10> kRoundConstants = {0x01, 0x02, 0x04, 0x08, 0x10,
                                                     0x20, 0x40, 0x80, 0x1B, 0x36};

inline uint32_t LoadBig(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void StoreBig(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

inline uint8_t Byte(uint32_t w, int index) { return static_cast<uint8_t>(w >> (24 - 8 * index)); }

// InvMixColumns of one column, through the inverse table of an S-box output.
inline uint32_t InverseMixColumn(uint32_t w) {
  return kDecTable[0][kSbox[Byte(w, 0)]] ^ kDecTable[1][kSbox[Byte(w, 1)]] ^
         kDecTable[2][kSbox[Byte(w, 2)]] ^ kDecTable[3][kSbox[Byte(w, 3)]];
}

using Words = std::array<uint32_t, 44>;

Words LoadWords(const uint8_t* schedule) {
  Words w;
  std::memcpy(w.data(), schedule, sizeof(w));
  return w;
}

void Prepare(const uint8_t* key, uint8_t* enc, uint8_t* dec) {
  uint8_t bytes[176];
  ExpandKey(key, bytes);
  Words forward;
  for (int i = 0; i < 44; ++i) forward[i] = LoadBig(bytes + 4 * i);
  // Round keys in reverse order; the inner ones pass through InvMixColumns so that the inverse
  // rounds can add them after mixing, like the forward rounds.
  Words inverse;
  for (int round = 0; round <= 10; ++round) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = forward[4 * (10 - round) + c];
      inverse[4 * round + c] = (round == 0 || round == 10) ? w : InverseMixColumn(w);
    }
  }
  std::memcpy(enc, forward.data(), sizeof(forward));
  std::memcpy(dec, inverse.data(), sizeof(inverse));
}

void Encrypt(const uint8_t* enc, const uint8_t* in, uint8_t* out, size_t blocks) {
  const Words rk = LoadWords(enc);
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    uint32_t s0 = LoadBig(in) ^ rk[0];
    uint32_t s1 = LoadBig(in + 4) ^ rk[1];
    uint32_t s2 = LoadBig(in + 8) ^ rk[2];
    uint32_t s3 = LoadBig(in + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round) {
      const uint32_t* k = &rk[4 * round];
      const uint32_t t0 = kEncTable[0][Byte(s0, 0)] ^ kEncTable[1][Byte(s1, 1)] ^
                          kEncTable[2][Byte(s2, 2)] ^ kEncTable[3][Byte(s3, 3)] ^ k[0];
      const uint32_t t1 = kEncTable[0][Byte(s1, 0)] ^ kEncTable[1][Byte(s2, 1)] ^
                          kEncTable[2][Byte(s3, 2)] ^ kEncTable[3][Byte(s0, 3)] ^ k[1];
      const uint32_t t2 = kEncTable[0][Byte(s2, 0)] ^ kEncTable[1][Byte(s3, 1)] ^
                          kEncTable[2][Byte(s0, 2)] ^ kEncTable[3][Byte(s1, 3)] ^ k[2];
      const uint32_t t3 = kEncTable[0][Byte(s3, 0)] ^ kEncTable[1][Byte(s0, 1)] ^
                          kEncTable[2][Byte(s1, 2)] ^ kEncTable[3][Byte(s2, 3)] ^ k[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    StoreBig(out,
             Word(kSbox[Byte(s0, 0)], kSbox[Byte(s1, 1)], kSbox[Byte(s2, 2)], kSbox[Byte(s3, 3)]) ^
                 rk[40]);
    StoreBig(out + 4,
             Word(kSbox[Byte(s1, 0)], kSbox[Byte(s2, 1)], kSbox[Byte(s3, 2)], kSbox[Byte(s0, 3)]) ^
                 rk[41]);
    StoreBig(out + 8,
             Word(kSbox[Byte(s2, 0)], kSbox[Byte(s3, 1)], kSbox[Byte(s0, 2)], kSbox[Byte(s1, 3)]) ^
                 rk[42]);
    StoreBig(out + 12,
             Word(kSbox[Byte(s3, 0)], kSbox[Byte(s0, 1)], kSbox[Byte(s1, 2)], kSbox[Byte(s2, 3)]) ^
                 rk[43]);
  }
}

void Decrypt(const uint8_t* dec, const uint8_t* in, uint8_t* out, size_t blocks) {
  const Words rk = LoadWords(dec);
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    uint32_t s0 = LoadBig(in) ^ rk[0];
    uint32_t s1 = LoadBig(in + 4) ^ rk[1];
    uint32_t s2 = LoadBig(in + 8) ^ rk[2];
    uint32_t s3 = LoadBig(in + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round) {
      const uint32_t* k = &rk[4 * round];
      const uint32_t t0 = kDecTable[0][Byte(s0, 0)] ^ kDecTable[1][Byte(s3, 1)] ^
                          kDecTable[2][Byte(s2, 2)] ^ kDecTable[3][Byte(s1, 3)] ^ k[0];
      const uint32_t t1 = kDecTable[0][Byte(s1, 0)] ^ kDecTable[1][Byte(s0, 1)] ^
                          kDecTable[2][Byte(s3, 2)] ^ kDecTable[3][Byte(s2, 3)] ^ k[1];
      const uint32_t t2 = kDecTable[0][Byte(s2, 0)] ^ kDecTable[1][Byte(s1, 1)] ^
                          kDecTable[2][Byte(s0, 2)] ^ kDecTable[3][Byte(s3, 3)] ^ k[2];
      const uint32_t t3 = kDecTable[0][Byte(s3, 0)] ^ kDecTable[1][Byte(s2, 1)] ^
                          kDecTable[2][Byte(s1, 2)] ^ kDecTable[3][Byte(s0, 3)] ^ k[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    StoreBig(out, Word(kInverseSbox[Byte(s0, 0)], kInverseSbox[Byte(s3, 1)],
                       kInverseSbox[Byte(s2, 2)], kInverseSbox[Byte(s1, 3)]) ^
                      rk[40]);
    StoreBig(out + 4, Word(kInverseSbox[Byte(s1, 0)], kInverseSbox[Byte(s0, 1)],
                           kInverseSbox[Byte(s3, 2)], kInverseSbox[Byte(s2, 3)]) ^
                          rk[41]);
    StoreBig(out + 8, Word(kInverseSbox[Byte(s2, 0)], kInverseSbox[Byte(s1, 1)],
                           kInverseSbox[Byte(s0, 2)], kInverseSbox[Byte(s3, 3)]) ^
                          rk[42]);
    StoreBig(out + 12, Word(kInverseSbox[Byte(s3, 0)], kInverseSbox[Byte(s2, 1)],
                            kInverseSbox[Byte(s1, 2)], kInverseSbox[Byte(s0, 3)]) ^
                           rk[43]);
  }
}

}  // namespace

void ExpandKey(const uint8_t* key, uint8_t* schedule) {
  std::memcpy(schedule, key, 16);
  for (int i = 4; i < 44; ++i) {
    uint8_t temp[4];
    std::memcpy(temp, schedule + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      // RotWord, SubWord, then the round constant of round i / 4.
      const uint8_t first = temp[0];
      temp[0] = static_cast<uint8_t>(kSbox[temp[1]] ^ kRoundConstants[i / 4 - 1]);
      temp[1] = kSbox[temp[2]];
      temp[2] = kSbox[temp[3]];
      temp[3] = kSbox[first];
    }
    for (int b = 0; b < 4; ++b) {
      schedule[4 * i + b] = static_cast<uint8_t>(schedule[4 * (i - 4) + b] ^ temp[b]);
    }
  }
}

const Implementation kPortable = {&Prepare, &Encrypt, &Decrypt};

}  // namespace taliq::aes128_internal
