// The proofs two supernodes exchange when they link: each side sends a 128-byte challenge, and
// the other answers with a 20-byte proof derived from it. The derivations are fixed algorithms
// that every copy of the program holds, so a proof shows only that the peer runs a compatible
// program, not who it is.
//
// Pure functions; any thread may call them.
#ifndef TALIQ_OVERLAY_SERVER_SUPERNODE_PROOF_H_
#define TALIQ_OVERLAY_SERVER_SUPERNODE_PROOF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace taliq::overlay::server {

inline constexpr size_t kSupernodeProofSize = 20;
inline constexpr size_t kSupernodeChallengeSize = 128;

// The 20-byte proof of `challenge` that a login and a login reply carry. Empty when the
// challenge is shorter than 112 bytes (the derivation needs 512 bytes after its 400 bytes of
// digests); an empty proof never matches anything.
std::string get_crypt_udp_key(std::string_view challenge);

// The second proof of a challenge, by the same scheme with markers, block scrambler and final
// key of its own. Empty under the same condition.
std::string get_crypt_cache_key(std::string_view challenge);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_SUPERNODE_PROOF_H_
