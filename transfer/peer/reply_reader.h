// The download side's reading of a reply on the peer port: the reply head (enciphered with the
// request's key, or plain for a metadata reply), its header pairs and the numbers in them.
//
// Use: keep the connection's received bytes and the key the request carried; call
// ReadReplyHead with both after each read until it stops answering kWait. An enciphered head
// is deciphered from the same starting key every time, so a head split over many reads reads
// the same. Once complete, `body` holds the first body bytes in clear and `key` deciphers what
// follows (scramble::D54Var).
//
// Threads: pure functions; any thread.
#ifndef TALIQ_TRANSFER_PEER_REPLY_READER_H_
#define TALIQ_TRANSFER_PEER_REPLY_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taliq::transfer::peer {

// The most bytes a reply head may take before its blank line, plain or enciphered.
inline constexpr size_t kMaxReplyHead = 3072;

enum class ReplyReadStatus {
  kWait,      // no blank line yet; read more
  kBroken,    // not a reply of this protocol (bad filler count, no "HTTP/", too long a head)
  kComplete,
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ReplyHead {
  ReplyReadStatus status = ReplyReadStatus::kWait;
  bool plain = false;      // the buffer began "HTTP/" (a metadata reply)
  std::string status_line;  // "HTTP/1.1 206 OK"
  int code = 0;            // 206; 0 when unreadable
  HeaderPairs fields;      // lower-case names, trimmed values, in order
  std::string body;        // bytes after the blank line, in clear
  uint16_t key = 0;        // the running key after the last byte of `received`
};

// Reads the head of a reply from all bytes received so far.
ReplyHead ReadReplyHead(std::string_view received, uint16_t start_key);

// Splits a header block at its line ends into (lower-case trimmed name, trimmed value) pairs;
// lines without ":" or with an empty side are skipped.
HeaderPairs ParseHeaderPairs(std::string_view block);
// The value of the first pair named `name` (lower case), if any.
std::optional<std::string> FindHeader(const HeaderPairs& pairs, std::string_view name);

// A decimal number of up to 63 bits, optional blanks around it; nullopt when unreadable.
std::optional<int64_t> ParseDecimal64(std::string_view text);

struct ContentRange {
  int64_t start = -1;
  int64_t end = -1;
  int64_t size = 0;
};
// The value of "content-range": everything through "bytes=" dropped, then start "-" end "/"
// size as 64-bit numbers (-1, -1 and 0 where unreadable). nullopt when "-" or "/" is missing.
std::optional<ContentRange> ParseContentRange(std::string_view value);
// The value of "x-size" as a 64-bit number; 0 when unreadable.
int64_t ParseXSize(std::string_view value);
// Every value of the pairs named `name` (lower case), in order.
std::vector<std::string> FindHeaders(const HeaderPairs& pairs, std::string_view name);

// How a reply says its peer is reached. "x-b6mi" (Base64 of bytes scrambled with
// scramble::E54 under kReplyHostInfoKey: [u32 supernode][u16 its port][4 bytes][u16 peer port]
// [u32 LAN address], little-endian) wins over "x-acdet" (Base64 of the peer's connection
// details: [u32 public address][u16 peer port][u32 LAN address][6-byte supernode entries]);
// with "x-b6mi", an "x-mylip" other than "00000000" (8 hex digits, first octet first) gives the
// LAN address. A header too short or not Base64 gives nothing.
struct ReplyHostInfo {
  bool scrambled = false;  // read from "x-b6mi": its supernode replaces the source's list
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
  std::string servers;  // "x-acdet": the packed entries that replace the list
  std::optional<uint16_t> port;
  std::optional<uint32_t> lan_ip;
};
// nullopt when neither header is present.
std::optional<ReplyHostInfo> ReadHostInfo(const HeaderPairs& pairs);

// Whether a "server" value names a build that serves as a DHT bootstrap contact: trimmed and
// lower-cased it begins "korv ", and the number after its blank and three more "." is above
// 2,995 (a missing "." drops nothing).
bool IsBootstrapAgent(std::string_view agent);

// The position in an "x-queued" value: the number between "position=" and the next ","; 1 when
// it cannot be read or no comma follows; nullopt without "position=".
std::optional<uint32_t> ParseQueuePosition(std::string_view value);

}  // namespace taliq::transfer::peer

#endif  // TALIQ_TRANSFER_PEER_REPLY_READER_H_
