// RFC 5869 HKDF with HMAC-SHA256, over libsodium's HMAC.
//
// Thread safety: a pure function; any thread.
#ifndef TALIQ_IDENTITY_HKDF_H_
#define TALIQ_IDENTITY_HKDF_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::identity {

// `length` bytes of output keying material from `ikm` under `salt` (empty: 32 zero bytes, as
// RFC 5869 2.2 has it) and `info`; nothing when `length` is above 255 * 32 or libsodium cannot
// start.
std::optional<std::string> HkdfSha256(std::string_view ikm, std::string_view salt,
                                      std::string_view info, size_t length);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_HKDF_H_
