// AES-128 (FIPS-197) in electronic codebook mode: every whole 16-byte block is enciphered on its
// own with the same key, no chaining and no padding. The key is given as a text of hexadecimal
// digits. Forms over byte arrays (enciphered in place or into a second array) and over two open
// file descriptors.
//
// The cipher runs on VAES over 512-bit registers (four blocks per instruction) when the processor
// has it with AVX-512, else on AES-NI, else on a table-based implementation; all give the same
// bytes.
//
// Ownership: an instance owns nothing but its scratch key schedule; callers keep their buffers
// and file descriptors.
//
// Thread safety: one instance may be shared by any number of threads. Calls on it are serialised
// by a lock inside the instance, because each call expands its key into the instance's scratch
// schedule.
#ifndef TALIQ_FOUNDATION_AES128_H_
#define TALIQ_FOUNDATION_AES128_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace taliq {

namespace aes128_internal {

// The implementation shared by aes128*.cpp; not for callers.
//
// `prepare` turns 16 key bytes into the engine's own encryption and decryption schedules (176
// bytes each); `encrypt`/`decrypt` run `blocks` blocks from `in` to `out`, which are either the
// same memory or do not overlap.
struct Implementation {
  void (*prepare)(const uint8_t* key, uint8_t* enc, uint8_t* dec);
  void (*encrypt)(const uint8_t* enc, const uint8_t* in, uint8_t* out, size_t blocks);
  void (*decrypt)(const uint8_t* dec, const uint8_t* in, uint8_t* out, size_t blocks);
};

// FIPS-197 KeyExpansion for Nk = 4: 44 words of 4 bytes, in the standard's byte order.
void ExpandKey(const uint8_t* key, uint8_t* schedule);

extern const Implementation kPortable;  // lookup tables, any x86_64 processor
extern const Implementation kAesNi;     // AES-NI; only where AesNiSupported()
extern const Implementation kVaes;      // VAES on AVX-512; only where VaesSupported()

// The `prepare` of kAesNi, whose schedules kVaes uses as well.
void PrepareAesNi(const uint8_t* key, uint8_t* enc, uint8_t* dec);

// True when the processor executes the AES-NI and SSE4.1 instructions.
bool AesNiSupported();

// True when the processor (and the system, which must save the 512-bit registers) executes VAES
// on AVX-512 registers, and AesNiSupported() holds as well.
bool VaesSupported();

}  // namespace aes128_internal

class TBTAES128 {
 public:
  // Which implementation runs the cipher. kAuto takes the fastest the processor has. A pinned
  // one the processor lacks falls back to the next slower: kVaes to kAesNi, kAesNi to kPortable.
  // Tests pin each to compare them.
  enum class Backend { kAuto, kPortable, kAesNi, kVaes };

  explicit TBTAES128(Backend backend = Backend::kAuto);
  TBTAES128(const TBTAES128&) = delete;
  TBTAES128& operator=(const TBTAES128&) = delete;

  // The implementation this instance uses: kPortable, kAesNi or kVaes, never kAuto.
  Backend backend() const { return backend_; }

  // Whether a call over byte arrays writes its progress dots to the standard output. Code that
  // owns no console (a registry read on a listing thread) asks for kSilent.
  enum class Progress { kDots, kSilent };

  // Enciphers (deciphers) with `key` every whole 16-byte block that fits in both `in` and `out`:
  // block k is read from in[16k, 16k + 16) and written to out[16k, 16k + 16). Bytes after the
  // last such block are neither read nor written. `in` and `out` are either the same memory (in
  // place) or do not overlap. After every 100,000 bytes one "." is written to the standard output
  // (none with Progress::kSilent); the dots are flushed when the call returns, and during a long
  // call every quarter second.
  //
  // Key text: the first 32 characters give the 16 key bytes, two characters per byte, high half
  // first. "0"-"9", "a"-"f" and "A"-"F" are the digits 0 to 15; any other character counts as
  // 255, and the pair makes ((first * 16) xor second) mod 256. A text shorter than 32 characters
  // is filled with "0" digits; characters after the 32nd are ignored.
  void encrypt(std::string_view key, std::span<const uint8_t> in, std::span<uint8_t> out,
               Progress progress = Progress::kDots);
  void decrypt(std::string_view key, std::span<const uint8_t> in, std::span<uint8_t> out,
               Progress progress = Progress::kDots);

  // The same over byte strings, usually one string in place: encrypt(key, data, data).
  void encrypt(std::string_view key, const std::string& in, std::string& out);
  void decrypt(std::string_view key, const std::string& in, std::string& out);

  // Enciphers (deciphers) the open file `in_fd` from its current position into the open file
  // `out_fd` at its current position: while at least 16 bytes remain before the end of the input
  // (its size read anew for each stretch), blocks are read, run through the cipher and written.
  // A final part of fewer than 16 bytes is not read, so the input position stays before it. One
  // "." goes to the standard output after every 100,000 bytes read, flushed as above.
  //
  // Throws std::system_error when reading or writing fails. Every block that was read before
  // the failure has been written by then; nothing else is written.
  void encrypt(std::string_view key, int in_fd, int out_fd);
  void decrypt(std::string_view key, int in_fd, int out_fd);

  // Enciphers the example block of FIPS-197 Appendix B under the appendix's key and deciphers it
  // again, writing each result to the standard output as a line break and then 16 times two
  // lower-case hex digits and a blank. Returns true when both results match the appendix.
  bool selfTest();

 private:
  enum class Direction { kEncrypt, kDecrypt };

  void RunBlocks(Direction direction, std::string_view key, const uint8_t* in, uint8_t* out,
                 size_t size, Progress progress = Progress::kDots);
  void RunFile(Direction direction, std::string_view key, int in_fd, int out_fd);
  // Converts and expands `key` into the scratch schedules; caller holds `mutex_`.
  void PrepareKey(std::string_view key);

  const aes128_internal::Implementation* implementation_;
  Backend backend_;

  std::mutex mutex_;
  alignas(16) std::array<uint8_t, 176> enc_schedule_{};  // guarded by mutex_
  alignas(16) std::array<uint8_t, 176> dec_schedule_{};  // guarded by mutex_
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_AES128_H_
