// What the node tells the sources of its downloads: the 23-byte statistics block of a
// download request, the push request that asks a firewalled source to connect back, and the
// node's own contact details.
//
// Statistics block (before encipherment): [u8 firewalled xor 0xFF][u16 upload speed / 100]
// [u16 download speed / 100][u8 sources, at most 255][u8 percent done][u32 download speed]
// [u32 kilobytes uploaded][u16 low bits of the uptime][0x11][u16 shared files][0x0A][0x01]
// [0xFF]; the random form has speed 0, a shared count of 250 to 504, 5 to 14 and 0x00 in the
// last three fields.
//
// Push request: [2 random bytes][u8 N, 1..16][N random bytes][u16 L][L bytes: the body under
// scramble::E12 with kPushBodyKey], all under scramble::E3a with kPushOuterKey. Body: 0x02,
// [u8 identifier length][0x00][0x01][identifiers], [0x14][0x00][0x02][20-byte SHA-1], then 2 to
// 9 random bytes. Random bytes are 0 to 254, those of the body's tail 0 to 255.
//
// Contact details: [u32 public IPv4][u16 peer port][u32 LAN IPv4], then while firewalled the
// linked supernodes packed (at most 30 bytes).
//
// Threads: pure functions over the values handed in, apart from the draws from the process's
// shared generator and the *Of helpers, which read the node's atomics and settings. Any thread.
#ifndef TALIQ_OVERLAY_SOURCE_MESSAGES_H_
#define TALIQ_OVERLAY_SOURCE_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "overlay/download_records.h"

namespace taliq::overlay {

class tzelk;

inline constexpr size_t kStatsBlockSize = 23;

// The node's values the statistics block reports, as the download thread copies them.
struct SourceStatsCopies {
  uint16_t upload_speed = 0;    // bytes per second / 100
  uint16_t download_speed = 0;  // bytes per second / 100
  uint32_t kilobytes_sent = 0;
  uint32_t uptime = 0;  // muptime
  uint16_t shared_count = 0;
};

// The copies taken from the node now.
SourceStatsCopies StatsCopiesOf(const tzelk& node);

// The random parts of the random form; drawn from the process's generator when not given.
struct StatsNoise {
  uint16_t shared_count = 250;  // 250 to 504
  uint8_t ten = 5;              // 5 to 14
};
StatsNoise DrawStatsNoise();

// The block in the current form (`isnew`) or the random form, not enciphered.
std::string StatsBlock(const tdownload& download, const SourceStatsCopies& copies, bool firewalled,
                       bool isnew, const StatsNoise& noise);

// The block of the HTTP-style download request: the current form when `isnew`, else the
// random form, enciphered by scramble::E2 under kStatsBlockKey.
std::string stats_to_str(const tdownload& download, const SourceStatsCopies& copies,
                         bool firewalled, bool isnew);
// The block of the UDP request headers: the current form, not enciphered.
std::string stats_to_str(const tdownload& download, const SourceStatsCopies& copies,
                         bool firewalled);

// The random parts of a push request.
struct PushNoise {
  uint8_t lead[2] = {0, 0};  // 0 to 254
  std::string padding;       // 1 to 16 bytes of 0 to 254
  std::string tail;          // 2 to 9 bytes of 0 to 255
};
PushNoise DrawPushNoise();

// The push request for the file `sha1` (20 bytes) with the request's random `identifiers`
// (at most 255 bytes; longer ones are cut there). Throws std::invalid_argument when the noise
// is out of its ranges.
std::string get_out_push_string(std::string_view sha1, std::string_view identifiers,
                                const PushNoise& noise);
std::string get_out_push_string(std::string_view sha1, std::string_view identifiers);

// The contact details from their parts; `supernodes` only goes in when `firewalled`.
std::string ContactDetails(uint32_t public_ip, uint16_t peer_port, uint32_t lan_ip, bool firewalled,
                           std::string_view supernodes);
// The node's contact details: localipC, the setting "port_" and the current application id
// (0 without a store), LanIPC and, while firewalled, mysupernodes_serialize.
std::string serialize_myConDetails(tzelk& node);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SOURCE_MESSAGES_H_
