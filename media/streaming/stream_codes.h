// What the streaming components share: the encoding codes of the RTP encoding table, the
// payload cipher of L8/L16 payloads and the address of a host and port text.
//
// Thread safety: any thread; the cipher's one instance serves them all.
#ifndef TALIQ_MEDIA_STREAMING_STREAM_CODES_H_
#define TALIQ_MEDIA_STREAMING_STREAM_CODES_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace taliq::media {

// Encoding codes of the RTP encoding table (rtp_encodings.h).
enum : int32_t {
  kEncDVI4 = 1,
  kEncGSM = 12,
  kEncL8 = 14,
  kEncL16 = 15,
  kEncMPA = 17,
  kEncPCMA = 18,
  kEncPCMU = 19,
  kEncVDVI = 21,
  kEncSpeex = 101,
  kEncVorbis = 102,
  kEncT140 = 103,
  kEncCELT = 104,
  kEncGSM49 = 105,
  kEncG7221 = 106,
};

// Ciphers (or deciphers) `len` bytes in place with AES-128 under the hexadecimal `key`, each
// whole 16-byte block from the start on its own; a shorter tail stays as it is. Nothing for an
// empty key.
void payloadCipherBlocks(const std::string& key, uint8_t* data, uint32_t len, bool encrypt);

// The address of `host` (dotted or a name) and `port` (a number or a service; 0 when neither).
sockaddr_in streamAddr(const std::string& host, const std::string& port);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_STREAM_CODES_H_
