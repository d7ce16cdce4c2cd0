/*
 * Builds a binary transfer request: a body of typed fields, scrambled, put behind a random header
 * and scrambled again. DrawTransferRequestNoise draws the random parts beforehand and the builders
 * take them as arguments, so the layout code draws nothing itself. The PutU helpers write the
 * lowest byte first whatever the host's byte order.
 */
#include "foundation/transfer_request.h"

#include <stdexcept>

#include "foundation/checksums.h"
#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "foundation/thread.h"

namespace taliq {
namespace {

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint16_t Length16(size_t size, const char* what) {
  // Without this check the cast would drop the high bits, and a size of 65536 would be written as
  // 0.
  if (size > 0xFFFF) throw std::length_error(std::string(what) + " longer than 65535 bytes");
  return static_cast<uint16_t>(size);
}

uint8_t RandomByte() { return static_cast<uint8_t>(Random(255)); }

}  // namespace

std::string TransferField(uint8_t type, std::string_view data) {
  std::string field;
  field.reserve(3 + data.size());
  // The length counts the data only, not the type byte: the three-byte cipher field is written as
  // 03 00, its type, then the data, six bytes in all.
  PutU16(field, Length16(data.size(), "transfer field"));
  field.push_back(static_cast<char>(type));
  field.append(data);
  return field;
}

uint16_t StatsCheckWord(uint32_t tick) {
  std::string bytes;
  PutU32(bytes, tick);
  // The cast keeps the low 16 bits, so the sum wraps modulo 65536.
  return static_cast<uint16_t>(QrpHashLower(bytes) + kStatsCheckAddend);
}

std::string EncapNewStatString(std::string_view stats, const StatsFieldNoise& noise) {
  std::string payload;
  // The stats follow a nine-byte header: lead at offset 0, tick at 1, a zero at 5, filler at 6 and
  // the check word at 7. The check word must come from the same tick that is written here.
  payload.push_back(static_cast<char>(noise.lead));
  PutU32(payload, noise.tick);
  payload.push_back('\0');
  payload.push_back(static_cast<char>(noise.filler));
  PutU16(payload, StatsCheckWord(noise.tick));
  payload.append(stats);
  // E67 runs first and E64 over its result, so a reader has to undo them in the opposite order.
  const std::string scrambled =
      scramble::E64(scramble::E67(payload, kStatsWrapKey67), kStatsWrapKey64);
  return TransferField(kFieldNewStats, scrambled);
}

std::string TransferRequestBody(const TransferRequestFields& f,
                                const StatsFieldNoise& stats_noise) {
  // This single byte precedes the first field and has no length or type of its own.
  std::string body(1, '\x01');
  std::string cipher(1, static_cast<char>(f.encryption_branch));
  PutU16(cipher, f.actual_decrypt_key);
  body += TransferField(kFieldCipher, cipher);
  body += TransferField(kFieldSha1, f.hash_sha1);
  body += TransferField(kFieldConnectionDetails, f.connection_details);
  body += TransferField(kFieldNickname, f.personal_pin);
  body += TransferField(kFieldAgent, kTransferAgent);
  // A size of 0 changes three parts of the body: this flag is added unless the source has the
  // piece, the stats field is left out, and the range is sent as 0 to 0.
  if (f.size == 0 && !f.source_has_piece) body += TransferField(kFieldMetadata, "\x01");
  if (f.size > 0) body += EncapNewStatString(f.new_stats, stats_noise);
  std::string range;
  PutU64(range, f.size == 0 ? 0 : f.start_byte);
  PutU64(range, f.size == 0 ? 0 : f.end_byte);
  body += TransferField(kFieldRange64, range);
  body += TransferField(kFieldAltSources, f.alt_sources);
  if (f.his_servers_count < 2) {
    // Sixteen bytes with fixed positions: the public IP sits at offset 6 and the port at 10, with
    // zeros in the other slots.
    std::string addresses;
    PutU32(addresses, 0);
    PutU16(addresses, 0);
    PutU32(addresses, f.public_ip);
    PutU16(addresses, f.peer_port);
    PutU32(addresses, 0);
    body += TransferField(kFieldAddresses, addresses);
    body += TransferField(kFieldOldStats, f.old_stats);
  }
  if (!f.has_piece_hashes && f.piece_size > 0) body += TransferField(kFieldPieceHashes, "\x01");
  return body;
}

std::string OutHttpGetReqStr(const TransferRequestFields& fields,
                             const TransferRequestNoise& noise) {
  if (noise.padding.empty() || noise.padding.size() > 16) {
    throw std::length_error("transfer request padding must hold 1 to 16 bytes");
  }
  const std::string body = TransferRequestBody(fields, noise.stats);
  std::string message;
  message.push_back(static_cast<char>(noise.lead));
  message.push_back(static_cast<char>(noise.second));
  // The padding length travels in the message, so that a reader can find where the body length
  // starts.
  message.push_back(static_cast<char>(noise.padding.size()));
  message += noise.padding;
  // This counts the body before E12 is applied. E3a then covers the whole message, header
  // included.
  PutU16(message, Length16(body.size(), "transfer request"));
  message += scramble::E12(body, kTransferInnerKey);
  return scramble::E3a(message, kTransferOuterKey);
}

TransferRequestNoise DrawTransferRequestNoise() {
  TransferRequestNoise noise;
  noise.lead = RandomByte();
  noise.second = RandomByte();
  // These bounds must stay within the 1 to 16 bytes that OutHttpGetReqStr accepts, or it throws.
  const auto count = static_cast<size_t>(RandomRange(1, 16));
  for (size_t i = 0; i < count; ++i) noise.padding.push_back(static_cast<char>(RandomByte()));
  noise.stats.lead = RandomByte();
  noise.stats.tick = TThread::GetTickCount();
  noise.stats.filler = RandomByte();
  return noise;
}

}  // namespace taliq
