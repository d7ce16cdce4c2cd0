// The sealed form of texts between the devices of one account.
//
// Every device of an account holds the account's remote identifier and no supernode does, so
// a key derived from it (HKDF-SHA256) lets the devices seal their texts to each other with
// ChaCha20-Poly1305: the supernodes relay them without reading or forging them.
//
// Wire form: "seal|" and the Base64 (RFC 4648, "=" padding) of
//   [u8 version = 1][12-byte nonce][ciphertext][16-byte tag]
// The plaintext is [u8 device id length][device id][i64 LE Unix seconds][text] and the version
// byte is the associated data. Base64 keeps the sealed text free of ";", "|" and NUL, so it
// travels wherever a plain text does.
//
// Threads: functions over libgcrypt (initialised once, on first use); any thread. Each thread
// keeps its own nonce stream.
#ifndef TALIQ_OVERLAY_SEAL_H_
#define TALIQ_OVERLAY_SEAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::overlay {

inline constexpr std::string_view kSealPrefix = "seal|";
inline constexpr uint8_t kSealVersion = 1;
inline constexpr size_t kSealKeyBytes = 32;
inline constexpr size_t kSealNonceBytes = 12;
inline constexpr size_t kSealTagBytes = 16;

using SealKey = std::array<uint8_t, kSealKeyBytes>;

// RFC 8439 AEAD_CHACHA20_POLY1305. `nonce` must be 12 bytes (nothing otherwise). Seal gives
// the ciphertext followed by the 16-byte tag; Open takes that and gives the plaintext, or
// nothing when the tag does not verify.
std::optional<std::string> AeadSeal(const SealKey& key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain);
std::optional<std::string> AeadOpen(const SealKey& key, std::string_view nonce,
                                    std::string_view aad, std::string_view sealed);

// The account's sealing key from its remote identifier (HKDF-SHA256, identity/hkdf.h).
SealKey DeriveSealKey(std::string_view remote_uid);

// Fills `size` bytes with fresh random nonce bytes from the calling thread's stream (as SealText
// draws its nonces); false when no random key can be had.
bool RandomNonceBytes(char* out, size_t size);

// Whether `text` is in the sealed form (begins with "seal|").
bool IsSealed(std::string_view text);

// What a sealed text carries besides its text.
struct SealedContent {
  std::string device_id;  // the sealing device's id
  int64_t time = 0;       // Unix seconds on the sealing device's clock
  std::string text;
  std::string nonce;      // the 12 nonce bytes, for the replay cache
};

// Seals `text` from `device_id` (at most 255 bytes, else nothing) at `time` under a fresh random
// nonce (from a ChaCha20 stream of the calling thread, keyed from the kernel's generator).
std::optional<std::string> SealText(const SealKey& key, std::string_view device_id, int64_t time,
                                    std::string_view text);

// Why a text did not open.
enum class SealError : uint8_t {
  kOk,
  kNotSealed,    // no "seal|" head
  kBadEncoding,  // not canonical Base64
  kBadVersion,
  kTooShort,
  kRefused,      // the tag does not verify: another key, or altered bytes
  kBadContent,   // the plaintext's own layout is broken
};

// Opens a sealed text; on kOk `out` holds what it carries. On any other result out->text is
// empty (nothing of an unopened text is kept) and the other fields are unspecified. out->text's
// buffer is reused, so one SealedContent opening text after text allocates only as they grow.
// Never throws on bad input.
SealError OpenSealedText(const SealKey& key, std::string_view text, SealedContent* out);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SEAL_H_
