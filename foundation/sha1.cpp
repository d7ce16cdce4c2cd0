/*
 * Computes SHA-1 over input that arrives in pieces. Transform compresses whole blocks straight
 * from the caller's memory and keeps the remainder in block_, Complete pads that remainder and
 * writes the digest, and HashValue only copies it out. Between calls block_used_ stays below 64,
 * which both the buffering and the padding rely on. Compression goes through one dispatcher that
 * picks the CPU's SHA instructions or the portable loop.
 */
#include "foundation/sha1.h"

#include <algorithm>
#include <cstring>

namespace taliq {
namespace {

constexpr std::array<uint32_t, 5> kInitial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                              0xC3D2E1F0u};
constexpr uint32_t kSteps[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// n must lie in 1..31, since a shift by 32 is undefined.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

namespace internal {

void Sha1CompressPortable(uint32_t h[5], const uint8_t* data, size_t blocks, const uint32_t k[4]) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // A 16-word ring buffer keeps the schedule in registers/L1 instead of 80 words.
    for (int t = 0; t < 80; ++t) {
      uint32_t wt;
      if (t < 16) {
        wt = w[t];
      } else {
        // Adding 13, 8, 2 and 0 modulo 16 reaches the words 3, 8, 14 and 16 steps back. At t = 16
        // these are w[13], w[8], w[2] and w[0]; the result may overwrite w[0] because no later
        // step reads that old word.
        wt = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        w[t & 15] = wt;
      }
      uint32_t f;
      if (t < 20) {
        f = (b & c) | (~b & d);
      } else if (t < 40) {
        f = b ^ c ^ d;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
      } else {
        f = b ^ c ^ d;
      }
      const uint32_t temp = Rol(a, 5) + f + e + wt + k[t / 20];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

void Sha1Compress(uint32_t h[5], const uint8_t* data, size_t blocks) {
  // The static is initialised once, even when several threads arrive together.
  static const bool sha_ni = CpuHasShaNi();
  if (sha_ni) {
    Sha1CompressShaNi(h, data, blocks);
  } else {
    Sha1CompressPortable(h, data, blocks, kSteps);
  }
}

}  // namespace internal

Sha1::Sha1() : h_(kInitial) {}

void Sha1::Transform(const void* data, size_t size) {
  // Leaving on size 0 also keeps the null pointer of an empty view away from memcpy.
  if (completed_ || size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  if (block_used_ > 0) {
    // Tops up the waiting block first: with 60 bytes waiting and 10 arriving, 4 complete the block
    // and 6 go on to the code below.
    const size_t take = std::min(size, kBlockSize - block_used_);
    std::memcpy(block_.data() + block_used_, p, take);
    block_used_ += take;
    p += take;
    size -= take;
    if (block_used_ < kBlockSize) return;
    internal::Sha1Compress(h_.data(), block_.data(), 1);
    ++blocks_digested_;
    block_used_ = 0;
  }
  const size_t whole = size / kBlockSize;
  if (whole > 0) {
    internal::Sha1Compress(h_.data(), p, whole);
    blocks_digested_ += whole;
    p += whole * kBlockSize;
    size -= whole * kBlockSize;
  }
  // Fewer than 64 bytes remain here, so they fit and block_used_ is again below a full block.
  std::memcpy(block_.data(), p, size);
  block_used_ = size;
}

void Sha1::Complete() {
  if (completed_) return;
  // The length counts in 64 bits (mod 2^64 bits as FIPS 180 allows), so no input size wraps.
  const uint64_t bits = (blocks_digested_ * kBlockSize + block_used_) * 8;
  // There is always room for the marker, as block_used_ is at most 63. The bit count is taken
  // beforehand because this increment would add a byte to it.
  block_[block_used_++] = 0x80;
  // Bytes 56 to 63 hold the length. A remainder of 55 bytes becomes 56 with the marker and still
  // fits; 56 becomes 57 and needs an extra block.
  if (block_used_ > 56) {
    std::fill(block_.begin() + static_cast<ptrdiff_t>(block_used_), block_.end(), 0);
    internal::Sha1Compress(h_.data(), block_.data(), 1);
    block_used_ = 0;
  }
  std::fill(block_.begin() + static_cast<ptrdiff_t>(block_used_), block_.begin() + 56, 0);
  for (int i = 0; i < 8; ++i)
    block_[56 + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  internal::Sha1Compress(h_.data(), block_.data(), 1);
  block_used_ = 0;
  for (size_t i = 0; i < 5; ++i) {
    for (size_t j = 0; j < 4; ++j) digest_[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
  }
  completed_ = true;
}

std::string Sha1::HashValue() const {
  return std::string(reinterpret_cast<const char*>(digest_.data()), digest_.size());
}

// Replaces only the chaining words; buffered bytes and the block count stay, so the padded length
// covers just what this object was fed. Bytes 01 02 03 04 load as 0x04030201, the reverse of the
// order in which Complete writes words.
bool Sha1::SpecialInit(std::string_view state) {
  if (state.size() < 20) return false;
  for (size_t i = 0; i < 5; ++i) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(state[4 * i + j])) << (8 * j);
    h_[i] = v;
  }
  return true;
}

std::string Sha1Str(std::string_view bytes) {
  Sha1 sha;
  sha.Transform(bytes);
  sha.Complete();
  return sha.HashValue();
}

}  // namespace taliq
