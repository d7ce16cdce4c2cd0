// SHA-1 as FIPS 180-4 defines it, fed in pieces of any length (`Sha1`, the runtime's TSha1),
// and Sha1Str for a whole text.
//
// A Sha1 object belongs to one caller at a time; distinct objects share nothing, so any number
// of threads may hash at once. The compression uses the CPU's SHA extensions when present
// (checked once per process) and portable code otherwise; the digests are identical.
#ifndef TALIQ_FOUNDATION_SHA1_H_
#define TALIQ_FOUNDATION_SHA1_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

class Sha1 {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;

  // Starts a digest from the FIPS 180 initial chaining values (TSha1.Create).
  Sha1();

  // Feeds `size` bytes. Whole 64-byte blocks are compressed at once; the rest waits for the next
  // piece. Feeding after Complete() is ignored.
  void Transform(const void* data, size_t size);
  void Transform(std::string_view bytes) { Transform(bytes.data(), bytes.size()); }

  // Pads (0x80, zeros, the 64-bit big-endian message length in bits) and finishes the digest.
  // Calling it again has no effect.
  void Complete();

  // The 20 digest bytes; all zero before Complete() (TempHashValue gives the same bytes).
  std::string HashValue() const;
  const std::array<uint8_t, kDigestSize>& HashValueBytes() const { return digest_; }
  bool completed() const { return completed_; }

  // Replaces the chaining state with the first 20 bytes of `state`, each word read least
  // significant byte first, so the hash continues from there. Returns false (and changes
  // nothing) when `state` holds fewer than 20 bytes.
  bool SpecialInit(std::string_view state);

 private:
  std::array<uint32_t, 5> h_;
  std::array<uint8_t, kBlockSize> block_{};
  size_t block_used_ = 0;
  uint64_t blocks_digested_ = 0;
  bool completed_ = false;
  std::array<uint8_t, kDigestSize> digest_{};
};

// The 20-byte SHA-1 digest of `bytes` (tutil.sha1str); empty input gives the digest of no bytes.
std::string Sha1Str(std::string_view bytes);

namespace internal {

// Compresses `blocks` consecutive 64-byte blocks into `h` with SHA-1's step constants `k`
// (one per group of 20 steps). Portable; also serves hashes that share SHA-1's structure.
void Sha1CompressPortable(uint32_t h[5], const uint8_t* data, size_t blocks, const uint32_t k[4]);

// SHA-1 compression with the x86 SHA extensions. Requires CpuHasShaNi().
void Sha1CompressShaNi(uint32_t h[5], const uint8_t* data, size_t blocks);
bool CpuHasShaNi();

// The compression Sha1 uses on this CPU.
void Sha1Compress(uint32_t h[5], const uint8_t* data, size_t blocks);

}  // namespace internal

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_SHA1_H_
