// The login packet (command 0) that a leaf sends once the handshake reply has arrived, its
// old-protocol proof, the identity proof of a signed-in leaf, and the reader the supernode
// uses.
//
// Pure functions; any thread may call them.
#ifndef TALIQ_OVERLAY_LOGIN_H_
#define TALIQ_OVERLAY_LOGIN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "identity/account_crypto.h"
#include "overlay/wire_error.h"

namespace taliq::overlay {

inline constexpr size_t kPlainProofSize = 20;
inline constexpr size_t kOldProofSize = 23;
// A login payload (as sent, before the link cipher) is 32 to 4,096 bytes. Contacts that would
// take it further are left out: they only feed the supernode's departure notices.
inline constexpr size_t kMinLoginPayload = 32;
inline constexpr size_t kMaxLoginPayload = 4096;
// The text that stands for the contact list when nobody is signed in.
inline constexpr std::string_view kRegisterText = "register";

struct LoginFields {
  // Twenty "0" (PlainLoginProof) or, on an old-protocol link, OldProtocolProof.
  std::string proof;
  int16_t speed = 0;         // upload speed / 100
  uint8_t uploads = 0;       // running uploads
  uint8_t slot_limit = 0;    // upload slot limit
  uint8_t queue_length = 0;  // upload queue length
  int16_t port = 0;          // peer port
  std::string pin;           // the signed-in account's PIN
  std::string pgui;          // always empty in this system
  uint32_t lan_ip = 0;       // first octet in the low byte
  // Nobody is signed in: the contact list is "register".
  bool registering = false;
  std::vector<std::string> contacts;  // PINs
  std::string device_id;
  // The proof that the leaf holds the account's signing key (MakeLoginProof): its public key
  // and signature, 96 bytes; empty for a login without proof (nobody signed in). It travels
  // Base64-encoded as a last "|" field after the device id.
  std::string identity_proof;
};

inline constexpr size_t kIdentityProofSize = 96;

// The statement a leaf signs to log in under `pin` to the supernode at `server_ip` (first
// octet in the low byte) and `server_port` whose handshake reply carried `challenge`.
std::string LoginStatement(std::string_view challenge, std::string_view pin, uint32_t server_ip,
                           uint16_t server_port);
// The identity proof of `statement`: the account's signing key and its signature.
std::string MakeLoginProof(const identity::AccountKeyPair& keys, std::string_view statement);
// The signing key of `proof` when it is 96 bytes whose signature signs `statement`; nothing
// otherwise.
std::optional<identity::PublicKey> CheckLoginProof(std::string_view proof,
                                                   std::string_view statement);
// The proof field's text of the login tail (Base64 of the 96 bytes) and its reader (nothing
// for anything but strict Base64 of 96 bytes).
std::string ProofFieldText(std::string_view proof);
std::optional<std::string> ReadProofField(std::string_view text);

// Twenty ASCII "0".
std::string PlainLoginProof();

// The 16-bit link key of a link with these cipher values: the key that scramble::D1 and
// scramble::E1 use for a field whose key byte is `fc`.
uint16_t LinkKey(uint8_t fc, uint16_t sc);

// The 23-byte old-protocol proof for the 16-byte `challenge` of the reply: a zero byte, the
// login digest (scramble::Dcba) of [LinkKey + 1][QrpHashLower(D)][D] with D the SecHash2 of
// the challenge, then QrpHashLower of that digest; 16-bit values little-endian.
std::string OldProtocolProof(std::string_view challenge, uint8_t fc, uint16_t sc);

// The plain login payload. Contacts are taken in order while the payload stays within 4,096
// bytes; `*contacts_sent` (when given) is how many went in. kTooLong, nothing written, when the
// fields without any contact already pass 4,096 bytes; kBadLength when the proof is neither 20
// nor 23 bytes.
WireError BuildLoginPayload(const LoginFields& fields, std::string* payload,
                            size_t* contacts_sent = nullptr);

// Reads a plain login payload whose proof has `proof_size` bytes (20, or 23 from an
// old-protocol leaf). kTooShort below 32 bytes or when a fixed field is missing, kTooLong past
// 4,096, kNoTerminator when the PIN or pgui text has no zero byte, kBadLength for another
// proof size. The fixed bytes between the texts are skipped without checking their values.
// A contact text "register" sets `registering`; without "|" the device id is empty. A second
// "|" ends the device id; what follows is the identity proof, kept only when it reads as one.
WireError ReadLoginPayload(std::string_view payload, size_t proof_size, LoginFields* fields);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LOGIN_H_
