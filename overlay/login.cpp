/*
 * Builds and reads the login payload and makes the proofs that travel in it. The payload is a
 * proof, fixed numbers, zero-ended texts, a fixed block, the contact list and a tail split by "|";
 * builder and reader must agree on every offset. For a signed-in leaf, LoginStatement gives the
 * bytes that MakeLoginProof signs and CheckLoginProof verifies, so both ends must build the
 * statement from identical values. ReadLoginPayload only extracts the identity proof; verifying it
 * is a separate call.
 */
#include "overlay/login.h"

#include <cstring>

#include "foundation/base64.h"
#include "foundation/checksums.h"
#include "foundation/scramblers.h"
#include "foundation/sec_hash2.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

// The bytes between the PIN's zero byte and the contact list, pgui excluded: the second zero
// after pgui, "ZELK", a zero, the LAN address and 0x01.
constexpr size_t kFixedTailSize = 11;

// Labels the signed login statement, so no other signature of the account key can pass for one.
constexpr std::string_view kLoginStatementHead = "taliq login v1";

// Enough scrambled bytes that only the true low key byte reproduces them all.
constexpr size_t kKeyProbeSize = 32;

}  // namespace

std::string PlainLoginProof() { return std::string(kPlainProofSize, '0'); }

uint16_t LinkKey(uint8_t fc, uint16_t sc) {
  // The link key is A1(sc, fc, T0[fc]); scramblers.h exposes it only through D1, which keys a
  // field by its first byte. A field of zeros whose key byte is fc unscrambles to the high
  // bytes of the running key, which fix the key's high byte at once and its low byte among 256.
  std::string field(2 + kKeyProbeSize, '\0');
  field[0] = static_cast<char>(fc);
  const std::string probe = scramble::D1(fc, sc, field);
  const std::string_view zeros(field.data() + 2, kKeyProbeSize);
  const auto high = static_cast<uint16_t>(static_cast<uint8_t>(probe[0]) << 8);
  // The counter is 16 bits wide because an 8-bit one could never reach 256 and end the loop.
  for (uint16_t low = 0; low < 256; ++low) {
    const auto key = static_cast<uint16_t>(high | low);
    if (scramble::D2(zeros, key) == probe) return key;
  }
  return high;
}

std::string OldProtocolProof(std::string_view challenge, uint8_t fc, uint16_t sc) {
  const std::string digest = SecHash2::Compute(challenge);
  std::string text;
  // The sum is cut back to 16 bits, so a link key of 0xFFFF is written as 0.
  wire::PutU16(text, static_cast<uint16_t>(LinkKey(fc, sc) + 1));
  wire::PutU16(text, QrpHashLower(digest));
  text += digest;
  const std::string login_digest = scramble::Dcba(text);
  std::string proof(1, '\0');
  proof += login_digest;
  wire::PutU16(proof, QrpHashLower(login_digest));
  return proof;
}

WireError BuildLoginPayload(const LoginFields& fields, std::string* payload,
                            size_t* contacts_sent) {
  // The payload does not state its proof's length; the reader is told it separately, so only the
  // two known sizes may go out.
  if (fields.proof.size() != kPlainProofSize && fields.proof.size() != kOldProofSize) {
    return WireError::kBadLength;
  }
  std::string head = fields.proof;
  // The cast keeps the bit pattern, and the reader casts back: -1 travels as 0xFFFF and returns as
  // -1.
  wire::PutU16(head, static_cast<uint16_t>(fields.speed));
  wire::PutU8(head, fields.uploads);
  wire::PutU8(head, fields.slot_limit);
  wire::PutU8(head, 0);
  wire::PutU8(head, fields.queue_length);
  wire::PutU16(head, static_cast<uint16_t>(fields.port));
  // The PIN must hold no zero byte, since the reader ends the text at the first one. The same goes
  // for pgui.
  head += fields.pin;
  wire::PutU8(head, 0);
  head += fields.pgui;
  wire::PutU8(head, 0);
  wire::PutU8(head, 0);
  head += "ZELK";
  wire::PutU8(head, 0);
  wire::PutU32(head, fields.lan_ip);
  wire::PutU8(head, 0x01);

  // The tail is built before the contacts so that its size can be reserved while they are added.
  std::string tail = "|" + fields.device_id;
  if (!fields.identity_proof.empty()) tail += "|" + ProofFieldText(fields.identity_proof);
  size_t sent = 0;
  if (fields.registering) {
    head += kRegisterText;
  } else {
    for (const std::string& contact : fields.contacts) {
      // The 1 is the semicolon. With a head of 4,000 bytes and a tail of 50, a 45-byte contact
      // gives exactly 4,096 and fits, while a 46-byte one ends the list. Stopping here, not
      // skipping, makes the sent contacts a prefix of the given ones, so the count alone tells
      // which were left out.
      if (head.size() + contact.size() + 1 + tail.size() > kMaxLoginPayload) break;
      head += contact;
      head += ';';
      ++sent;
    }
  }
  // The loop above never passes the limit by adding a contact, so this fails only when the other
  // fields are too long by themselves.
  if (head.size() + tail.size() > kMaxLoginPayload) return WireError::kTooLong;
  *payload = head + tail;
  if (contacts_sent != nullptr) *contacts_sent = sent;
  return WireError::kOk;
}

WireError ReadLoginPayload(std::string_view payload, size_t proof_size, LoginFields* fields) {
  if (proof_size != kPlainProofSize && proof_size != kOldProofSize) return WireError::kBadLength;
  if (payload.size() < kMinLoginPayload) return WireError::kTooShort;
  if (payload.size() > kMaxLoginPayload) return WireError::kTooLong;
  const size_t numbers = proof_size;
  if (payload.size() < numbers + 8) return WireError::kTooShort;
  // Filled locally and moved out at the end, so a failed read leaves the caller's fields
  // untouched.
  LoginFields read;
  read.proof.assign(payload.substr(0, proof_size));
  read.speed = static_cast<int16_t>(wire::U16(payload, numbers));
  read.uploads = wire::U8(payload, numbers + 2);
  read.slot_limit = wire::U8(payload, numbers + 3);
  // Offset 4 is the zero byte the builder writes between slot limit and queue length; it is
  // skipped.
  read.queue_length = wire::U8(payload, numbers + 5);
  read.port = static_cast<int16_t>(wire::U16(payload, numbers + 6));
  size_t at = numbers + 8;
  if (!wire::ZeroText(payload, &at, &read.pin)) return WireError::kNoTerminator;
  if (!wire::ZeroText(payload, &at, &read.pgui)) return WireError::kNoTerminator;
  if (payload.size() - at < kFixedTailSize) return WireError::kTooShort;
  // The LAN address follows six bytes: the second zero after pgui, four of "ZELK" and one more
  // zero.
  read.lan_ip = wire::U32(payload, at + 6);
  at += kFixedTailSize;

  std::string_view rest = payload.substr(at);
  std::string_view contacts = rest;
  const size_t bar = rest.find('|');
  if (bar != std::string_view::npos) {
    contacts = rest.substr(0, bar);
    std::string_view device = rest.substr(bar + 1);
    const size_t proof_bar = device.find('|');
    if (proof_bar != std::string_view::npos) {
      // A field that does not read as a proof is dropped without failing the login, so the caller
      // sees an empty identity_proof, just as when none was sent. A further "|" stays in this text
      // and makes it unreadable as Base64.
      if (auto proof = ReadProofField(device.substr(proof_bar + 1))) {
        read.identity_proof = std::move(*proof);
      }
      device = device.substr(0, proof_bar);
    }
    read.device_id.assign(device);
  }
  if (contacts == kRegisterText) {
    read.registering = true;
  } else {
    while (!contacts.empty()) {
      // "A;B;" and "A;B" both give A and B: empty pieces are skipped, and a last piece needs no
      // semicolon.
      const size_t semicolon = contacts.find(';');
      const std::string_view pin = contacts.substr(0, semicolon);
      if (!pin.empty()) read.contacts.emplace_back(pin);
      if (semicolon == std::string_view::npos) break;
      contacts.remove_prefix(semicolon + 1);
    }
  }
  *fields = std::move(read);
  return WireError::kOk;
}

std::string LoginStatement(std::string_view challenge, std::string_view pin, uint32_t server_ip,
                           uint16_t server_port) {
  std::string statement(kLoginStatementHead);
  // The length bytes fix where challenge and PIN end; without them "ab" with "c" and "a" with "bc"
  // would sign the same bytes. One byte holds lengths up to 255.
  wire::PutU8(statement, static_cast<uint8_t>(challenge.size()));
  statement += challenge;
  wire::PutU8(statement, static_cast<uint8_t>(pin.size()));
  statement += pin;
  // Naming the server in the statement ties the signature to it: a proof made for one address does
  // not verify for another.
  wire::PutU32(statement, server_ip);
  wire::PutU16(statement, server_port);
  return statement;
}

std::string MakeLoginProof(const identity::AccountKeyPair& keys, std::string_view statement) {
  // The public key goes first and the signature after it, the order in which CheckLoginProof
  // splits them.
  std::string proof(reinterpret_cast<const char*>(keys.sign_public.data()), keys.sign_public.size());
  proof += identity::Sign(keys, statement);
  return proof;
}

std::optional<identity::PublicKey> CheckLoginProof(std::string_view proof,
                                                   std::string_view statement) {
  if (proof.size() != kIdentityProofSize) return std::nullopt;
  identity::PublicKey key;
  std::memcpy(key.data(), proof.data(), key.size());
  // The signature is checked against the key carried in the proof itself, so success shows that
  // the sender held that key. Whether the key belongs to the PIN is left to the caller, which gets
  // the key back for that.
  if (!identity::Verify(key, statement, proof.substr(key.size()))) return std::nullopt;
  return key;
}

std::string ProofFieldText(std::string_view proof) { return base64::Encode(proof); }

std::optional<std::string> ReadProofField(std::string_view text) {
  if (text.size() != base64::EncodedSize(kIdentityProofSize)) return std::nullopt;
  std::optional<std::string> proof = base64::DecodeStrict(text);
  // Text of the right length can still decode short: 128 characters ending in "=" padding give 95
  // or 94 bytes.
  if (!proof || proof->size() != kIdentityProofSize) return std::nullopt;
  return proof;
}

}  // namespace taliq::overlay
