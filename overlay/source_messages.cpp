/*
 * Builds three byte strings: a status block for a download, a push request around a SHA-1, and the
 * node's own contact details. For each, one function gathers the changing input, from the node's
 * counters and settings or from random draws, and another lays out the bytes from its arguments
 * alone, so equal input gives equal output. The push request and one form of the status block are
 * scrambled as a last step; the contact details stay plain.
 */
#include "overlay/source_messages.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/application_table.h"
#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

std::string RandomBytes(size_t count, uint32_t range) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(Random(range));
  return out;
}

bool AllBelow(std::string_view bytes, unsigned limit) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [&](char c) { return static_cast<unsigned char>(c) < limit; });
}

}  // namespace

SourceStatsCopies StatsCopiesOf(const tzelk& node) {
  SourceStatsCopies copies;
  // Each counter is loaded separately, so the copies need not belong to one instant. Speeds are
  // sent in hundreds: 250000 becomes 2500.
  copies.upload_speed = static_cast<uint16_t>(node.velocita_up.load() / 100);
  copies.download_speed = static_cast<uint16_t>(node.velocita_down.load() / 100);
  copies.kilobytes_sent = static_cast<uint32_t>(node.bytes_sent.load() / 1024);
  copies.uptime = node.muptime.load();
  // A negative count becomes 0 first; cast directly, -1 would turn into 65535.
  copies.shared_count = static_cast<uint16_t>(std::max(node.my_shared_count.load(), int32_t{0}));
  return copies;
}

StatsNoise DrawStatsNoise() {
  StatsNoise noise;
  noise.shared_count = static_cast<uint16_t>(RandomRange(250, 504));
  noise.ten = static_cast<uint8_t>(RandomRange(5, 14));
  return noise;
}

// Both forms are 23 bytes long with the same field positions. With `isnew` false the speed is 0
// and `noise` replaces the shared count and the 0x0A byte.
std::string StatsBlock(const tdownload& download, const SourceStatsCopies& copies, bool firewalled,
                       bool isnew, const StatsNoise& noise) {
  std::string out;
  // The flag is written inverted: 0xFE when firewalled, 0xFF when not.
  wire::PutU8(out, static_cast<uint8_t>((firewalled ? 1 : 0) ^ 0xFF));
  wire::PutU16(out, copies.upload_speed);
  wire::PutU16(out, copies.download_speed);
  wire::PutU8(out, static_cast<uint8_t>(std::min<size_t>(download.lista_risorse.size(), 255)));
  // Stays 0 for a size of 0, which also avoids dividing by zero. Progress 300 of 1200 gives 25.
  int64_t percent = 0;
  if (download.size > 0)
    percent = std::clamp<int64_t>(download.progress * 100 / download.size, 0, 100);
  wire::PutU8(out, static_cast<uint8_t>(percent));
  wire::PutU32(out, isnew ? static_cast<uint32_t>(download.speed) : 0);
  wire::PutU32(out, copies.kilobytes_sent);
  // Only the low 16 bits are sent, so the value wraps: 70000 is written as 4464.
  wire::PutU16(out, static_cast<uint16_t>(copies.uptime & 0xFFFF));
  wire::PutU8(out, 0x11);
  wire::PutU16(out, isnew ? copies.shared_count : noise.shared_count);
  wire::PutU8(out, isnew ? 0x0A : noise.ten);
  wire::PutU8(out, isnew ? 0x01 : 0x00);
  wire::PutU8(out, 0xFF);
  return out;
}

std::string stats_to_str(const tdownload& download, const SourceStatsCopies& copies,
                         bool firewalled, bool isnew) {
  // The new form never reads the noise, so random values are drawn only for the old one.
  const StatsNoise noise = isnew ? StatsNoise{} : DrawStatsNoise();
  return scramble::E2(StatsBlock(download, copies, firewalled, isnew, noise), kStatsBlockKey);
}

// Leaving out `isnew` changes more than a default: this overload returns the new form without the
// E2 scrambling.
std::string stats_to_str(const tdownload& download, const SourceStatsCopies& copies,
                         bool firewalled) {
  return StatsBlock(download, copies, firewalled, true, StatsNoise{});
}

PushNoise DrawPushNoise() {
  PushNoise noise;
  noise.lead[0] = static_cast<uint8_t>(Random(255));
  noise.lead[1] = static_cast<uint8_t>(Random(255));
  // The padding is drawn with range 255 and the tail with 256, because get_out_push_string accepts
  // a 0xFF byte in the tail but not in the padding or the lead.
  noise.padding = RandomBytes(static_cast<size_t>(RandomRange(1, 16)), 255);
  noise.tail = RandomBytes(static_cast<size_t>(RandomRange(2, 9)), 256);
  return noise;
}

std::string get_out_push_string(std::string_view sha1, std::string_view identifiers,
                                const PushNoise& noise) {
  // Noise may come from a caller instead of DrawPushNoise, so its limits are checked before
  // anything is built; a breach throws.
  if (noise.lead[0] == 255 || noise.lead[1] == 255 || noise.padding.empty() ||
      noise.padding.size() > 16 || !AllBelow(noise.padding, 255) || noise.tail.size() < 2 ||
      noise.tail.size() > 9) {
    throw std::invalid_argument("push request noise out of range");
  }
  // The length goes into a single byte below, so longer identifiers are cut to 255 bytes.
  identifiers = identifiers.substr(0, 255);
  std::string body;
  wire::PutU8(body, 0x02);
  wire::PutU8(body, static_cast<uint8_t>(identifiers.size()));
  wire::PutU8(body, 0x00);
  wire::PutU8(body, 0x01);
  body += identifiers;
  wire::PutU8(body, 0x14);
  wire::PutU8(body, 0x00);
  wire::PutU8(body, 0x02);
  body += sha1;
  body += noise.tail;

  std::string out;
  wire::PutU8(out, noise.lead[0]);
  wire::PutU8(out, noise.lead[1]);
  wire::PutU8(out, static_cast<uint8_t>(noise.padding.size()));
  out += noise.padding;
  // This is the body's length before E12. With 7 bytes of padding the body starts at offset 12: 2
  // lead, 1 count, 7 padding, 2 length.
  wire::PutU16(out, static_cast<uint16_t>(body.size()));
  out += scramble::E12(body, kPushBodyKey);
  // The outer layer also covers the padding count and the body length, so a reader must undo E3a
  // before it can locate the body and undo E12.
  return scramble::E3a(out, kPushOuterKey);
}

std::string get_out_push_string(std::string_view sha1, std::string_view identifiers) {
  return get_out_push_string(sha1, identifiers, DrawPushNoise());
}

std::string ContactDetails(uint32_t public_ip, uint16_t peer_port, uint32_t lan_ip, bool firewalled,
                           std::string_view supernodes) {
  std::string out;
  wire::PutU32(out, public_ip);
  wire::PutU16(out, peer_port);
  wire::PutU32(out, lan_ip);
  // The supernodes follow the ten fixed bytes without a length of their own, so they must stay
  // last.
  if (firewalled) out += supernodes;
  return out;
}

std::string serialize_myConDetails(tzelk& node) {
  // Stays 0 when the node has no store. The port is kept per application: ID 2 reads "port_2".
  uint16_t port = 0;
  if (tuid* store = node.store()) {
    const Value value =
        store->GetConfigValue("port_" + std::to_string(CurrentApplicationID.load()));
    port = static_cast<uint16_t>(value.AsInt());
  }
  const bool firewalled = node.im_firewalled.load();
  std::string supernodes;
  if (firewalled) {
    if (const LinkedSupernodes* linked = node.fMySupernodes()) {
      supernodes = linked->mysupernodes_serialize();
    }
  }
  return ContactDetails(node.localipC.load(), port, node.LanIPC(), firewalled, supernodes);
}

}  // namespace taliq::overlay
