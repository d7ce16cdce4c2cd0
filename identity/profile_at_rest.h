// The profile at rest: the profile database file as one passphrase-encrypted OpenPGP message,
// kept in the sync folder and on the supernodes under the profile's file name.
//
// The message is written with librnp: AES-256 in CFB mode with the modification-detection code
// (no AEAD, so GnuPG 2.2 reads it), ZLIB compression, an iterated and salted SHA-256
// string-to-key, a literal data packet that carries the file name and the time of writing. The
// armour ("PGP MESSAGE") is our own so that it can carry the caller's header lines, which
// librnp cannot add; GnuPG and librnp read it and pass over the unknown headers.
//
// A message is accepted only whole and intact: it must decrypt with the passphrase, carry a
// valid integrity check (an unprotected CFB message is refused), and its plain bytes must be
// an SQLite database or the older "{" form of the profile. Anything else counts as no profile
// at all, so a damaged copy never replaces a good one.
//
// Threads: pure functions and file helpers without shared state; any thread.
#ifndef TALIQ_IDENTITY_PROFILE_AT_REST_H_
#define TALIQ_IDENTITY_PROFILE_AT_REST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::identity {

// The string-to-key iteration count, cipher and compression of every profile at rest. The
// passphrase is a long derived key, not a word a person chose, so the count only has to make
// each guess cost; a fixed count keeps sign-in time steady on every device.
inline constexpr uint32_t kProfileS2KIterations = 1015808;
inline constexpr std::string_view kProfileCipher = "AES256";
inline constexpr std::string_view kProfileS2KHash = "SHA256";
inline constexpr int kProfileCompressionLevel = 6;

enum class ProfileCodecStatus : uint8_t {
  kOk,
  // The file is missing, empty or cannot be read.
  kMissing,
  // Not a message that decrypts with the passphrase: a wrong passphrase, a damaged or
  // cut-short message, or no message at all.
  kUndecryptable,
  // It decrypted, but without a valid integrity check.
  kNoIntegrity,
  // Its plain bytes are neither an SQLite database nor the "{" form.
  kNotProfile,
  // librnp could not encrypt.
  kEncryptFailed,
  // The file could not be written, synced or renamed into place.
  kWriteFailed,
  // The plain bytes would pass the caller's limit; nothing is kept.
  kTooLarge,
};

// A short English description of `status`, for logs and messages.
std::string_view ProfileCodecStatusText(ProfileCodecStatus status);

struct ProfileCodecResult {
  ProfileCodecStatus status = ProfileCodecStatus::kOk;
  // The armoured message (EncryptProfile, WriteProfileAtRest), the plain profile
  // (DecryptProfile, ReadProfileAtRest) or the message's first bytes (StoreProfileFile); empty
  // unless status is kOk, and always empty from OpenProfileFile.
  std::string bytes;
  // The size of the whole message or plain profile that was made.
  uint64_t size = 0;

  bool ok() const { return status == ProfileCodecStatus::kOk; }
};

// Whether `plain` is a profile database: an SQLite file, or the "{" form that the sign-in
// replaces by a new database.
bool LooksLikeProfile(std::string_view plain);

// Encrypts `plain` with `passphrase` into an armoured message whose literal packet is named
// `literal_name` and stamped `mtime` (Unix seconds). `header_lines` (lines joined by CR LF or
// LF, each "Name: value") become the armour headers.
ProfileCodecResult EncryptProfile(std::string_view plain, std::string_view passphrase,
                                  std::string_view literal_name, std::string_view header_lines,
                                  uint32_t mtime);

// Decrypts an armoured or binary message; see the file comment for what is accepted.
ProfileCodecResult DecryptProfile(std::string_view message, std::string_view passphrase);

// The same for a message whose plain bytes are anything (an avatar picture, encrypted with
// EncryptProfile under its own passphrase): it must decrypt whole with a valid integrity check,
// but its content is not looked at. Plain bytes beyond `limit` stop the decryption (kTooLarge),
// so a small message that inflates cannot fill the memory.
ProfileCodecResult DecryptMessage(std::string_view message, std::string_view passphrase,
                                  uint64_t limit = UINT64_MAX);

// Encrypts `plain` and puts the message at `path` (mode 0600): written to a new file beside
// it, synced, then renamed over the old one, so a failure leaves the old file as it was. On
// success `bytes` holds the message written.
ProfileCodecResult WriteProfileAtRest(const std::string& path, std::string_view plain,
                                      std::string_view passphrase, std::string_view literal_name,
                                      std::string_view header_lines, uint32_t mtime);

// Reads the message at `path` and decrypts it (kMissing for a missing or empty file).
ProfileCodecResult ReadProfileAtRest(const std::string& path, std::string_view passphrase);

// Whether the message at `path` would read: ReadProfileAtRest's status without keeping the
// plain bytes.
ProfileCodecStatus CheckProfileAtRest(const std::string& path, std::string_view passphrase);

// The file forms, which stream between the files instead of holding a profile in memory.
//
// StoreProfileFile encrypts the database file `plain_path` into the message at `path` as
// WriteProfileAtRest does (new file beside it, synced, renamed over the old one, mode 0600);
// `bytes` holds the message's first `head_bytes` and `size` its length. kMissing for a missing
// or empty database.
ProfileCodecResult StoreProfileFile(const std::string& plain_path, const std::string& path,
                                    std::string_view passphrase, std::string_view literal_name,
                                    std::string_view header_lines, uint32_t mtime,
                                    size_t head_bytes);
// OpenProfileFile decrypts the message at `path` into the file `plain_path` (mode 0600): the
// plain bytes go to a new file beside it, which is synced and takes the place of `plain_path`
// only when the message is accepted (as ReadProfileAtRest accepts it); otherwise `plain_path`
// stays as it was. `size` is the plain profile's length.
ProfileCodecResult OpenProfileFile(const std::string& path, std::string_view passphrase,
                                   const std::string& plain_path);

// The RFC 4880 ASCII armour of `binary` with block type `type` ("PGP MESSAGE") and the given
// header lines; LF line ends, 64 characters of Base64 per line, the CRC-24 line last.
std::string ArmourMessage(std::string_view binary, std::string_view type,
                          std::string_view header_lines);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_PROFILE_AT_REST_H_
