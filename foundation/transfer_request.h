// The writer of the peer transfer protocol's request: the enciphered request a downloading
// node sends to one source for one byte range, and its wrapped statistics field (type 10).
//
// The writer is a pure function over a record of the request's fields and a record of its
// random bytes, so the transfer code fills the first from its download and source records
// and tests fix the second. The envelope's keys below, and those of the statistics block and
// the push request beside them, are fixed obfuscation of the wire format, not secrets: the
// upload side unwraps with the same ones.
//
// Thread safety: pure functions, apart from DrawTransferRequestNoise, which draws from the
// process's shared random generator; callable from any thread.
#ifndef TALIQ_FOUNDATION_TRANSFER_REQUEST_H_
#define TALIQ_FOUNDATION_TRANSFER_REQUEST_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

// Fixed 16-bit keys of the envelope: the inner block passes scramble::E12 under
// kTransferInnerKey, the whole message scramble::E3a under kTransferOuterKey.
inline constexpr uint16_t kTransferInnerKey = 0x6B2D;
inline constexpr uint16_t kTransferOuterKey = 0xD41E;
// Field 10: the payload passes scramble::E67 under kStatsWrapKey67, then scramble::E64 under
// kStatsWrapKey64.
inline constexpr uint16_t kStatsWrapKey67 = 0x3A95;
inline constexpr uint16_t kStatsWrapKey64 = 0x8C47;
// Added to the query-routing hash of the tick bytes to make field 10's check word.
inline constexpr uint16_t kStatsCheckAddend = 0x0017;
// The statistics block a download request carries passes scramble::E2 under kStatsBlockKey.
inline constexpr uint16_t kStatsBlockKey = 0x5E39;
// The push greeting that asks a firewalled source to connect back travels in the request's
// envelope, so the listener that tells the two apart unwraps both with one pair of keys: its
// body passes scramble::E12 under kPushBodyKey, the whole greeting scramble::E3a under
// kPushOuterKey.
inline constexpr uint16_t kPushBodyKey = kTransferInnerKey;
inline constexpr uint16_t kPushOuterKey = kTransferOuterKey;
// The reply header "x-b6mi" passes scramble::E54 under it.
inline constexpr uint16_t kReplyHostInfoKey = 0x2E79;

// Field types of a request.
inline constexpr uint8_t kFieldSha1 = 0x01;
inline constexpr uint8_t kFieldNickname = 0x02;
inline constexpr uint8_t kFieldAddresses = 0x03;
inline constexpr uint8_t kFieldMetadata = 0x05;
inline constexpr uint8_t kFieldOldStats = 0x06;
inline constexpr uint8_t kFieldRange32 = 0x07;
inline constexpr uint8_t kFieldAltSources = 0x08;
inline constexpr uint8_t kFieldAgent = 0x09;
inline constexpr uint8_t kFieldNewStats = 0x0A;
inline constexpr uint8_t kFieldRange64 = 0x0B;
inline constexpr uint8_t kFieldPieceHashes = 0x0C;
inline constexpr uint8_t kFieldConnectionDetails = 0x0D;
inline constexpr uint8_t kFieldClearStats = 0x0E;
inline constexpr uint8_t kFieldCipher = 0x32;

// The agent the writer names in field 9.
inline constexpr std::string_view kTransferAgent = "ZELK 0.0.1.3054";

// The random parts of field 10.
struct StatsFieldNoise {
  uint8_t lead = 0;    // 0 to 254
  uint32_t tick = 0;   // the sender's millisecond tick counter
  uint8_t filler = 0;  // 0 to 254
};

// The random parts of a request.
struct TransferRequestNoise {
  uint8_t lead = 0;     // 0 to 254
  uint8_t second = 0;   // 0 to 254
  std::string padding;  // 1 to 16 bytes of 0 to 254; its length is the prefix's count byte
  StatsFieldNoise stats;
};

// What the request says about one download and one of its sources.
struct TransferRequestFields {
  // Source (trisorsa_download).
  uint8_t encryption_branch = 0;
  uint16_t actual_decrypt_key = 0;
  bool source_has_piece = false;  // a piece is assigned to the source
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  size_t his_servers_count = 0;  // entries of the source's `his_servers`
  // Download (tdownload).
  std::string hash_sha1;  // 20 bytes
  int64_t size = 0;       // 0 while not learnt yet
  bool has_piece_hashes = false;
  int64_t piece_size = 0;
  // Node and identity.
  std::string connection_details;  // tzelk.serialize_myConDetails
  std::string personal_pin;        // fPersonalPIN
  std::string new_stats;           // tzelk.stats_to_str(download, new form), enciphered
  std::string old_stats;           // tzelk.stats_to_str(download, old form), enciphered
  std::string alt_sources;         // tzelk.get_altsource_string(download, source, true)
  uint32_t public_ip = 0;          // localipC: first octet in the low byte, sent first
  uint16_t peer_port = 0;          // the setting "port_" + the current application id
};

// One field: 16-bit little-endian data length, type byte, data. Throws std::length_error for
// data longer than 65535 bytes.
std::string TransferField(uint8_t type, std::string_view data);

// The check word of field 10 for a tick: the query-routing hash (of the lowered bytes, as
// tutil.wh takes it) of its 4 little-endian bytes plus kStatsCheckAddend, kept to 16 bits.
uint16_t StatsCheckWord(uint32_t tick);

// Field 10 (its length and type byte included) around the enciphered new-form statistics
// block `stats`.
std::string EncapNewStatString(std::string_view stats, const StatsFieldNoise& noise);

// The unscrambled inner block of a request: the kind byte 1 and the fields in wire order.
std::string TransferRequestBody(const TransferRequestFields& fields,
                                const StatsFieldNoise& stats_noise);

// The complete enciphered request. Throws std::length_error when a field or the inner block
// exceeds 65535 bytes, or when noise.padding is not 1 to 16 bytes.
std::string OutHttpGetReqStr(const TransferRequestFields& fields,
                             const TransferRequestNoise& noise);

// Fresh random parts and the current tick, from the process's shared generator.
TransferRequestNoise DrawTransferRequestNoise();

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TRANSFER_REQUEST_H_
