// What `media-stream send` does: a 16-bit PCM WAV file into a transmitter at real-time pace.
//
// Thread safety: one call at a time per process (it paces on the calling thread).
#ifndef TALIQ_MEDIA_STREAMING_STREAM_SEND_H_
#define TALIQ_MEDIA_STREAMING_STREAM_SEND_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace taliq::media {

struct StreamSendOptions {
  std::string inPath;       // the WAV file sent (16-bit PCM)
  std::string uri;          // udp://, tcp://, rtp:// name the receiver; rtsp:// is served
  std::string codec = "L16";  // PCMU, PCMA, L16, L8, DVI4, VDVI, GSM, MPA (G7221 fails to open)
  std::string bindIP;       // local address to bind to (empty: any)
  std::string payloadKey;   // hexadecimal AES-128 key of L8/L16 payloads (empty: none)
  bool listen = false;      // bind a local URI's port and wait for receivers' holes
  int32_t seconds = 0;      // stop after this long (0: at the file's end; RTSP: never)
};

// The SDP that announces `codec` at `rate` Hz and `channels`: the static payload type when
// one fits, else type 96 with its rtpmap. Empty for an unknown codec name.
std::string streamSendSDP(const std::string& codec, uint32_t rate, uint16_t channels);

// Sends the file once (plain and RTP URIs) or serves it over and over to RTSP clients until
// `stop` turns true. 0 on success; otherwise 1 with `error` set (the transmitter's
// descriptionError, or why the file cannot be sent).
int32_t streamSend(const StreamSendOptions& options, const std::atomic<bool>& stop,
                   std::string& error);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_STREAM_SEND_H_
