// What `media-stream receive` does: a receiver pipe on a URI, its PCM written to a WAV file.
//
// Thread safety: one call at a time per process (it waits on the calling thread).
#ifndef TALIQ_MEDIA_STREAMING_STREAM_RECEIVE_H_
#define TALIQ_MEDIA_STREAMING_STREAM_RECEIVE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace taliq::media {

struct StreamReceiveOptions {
  std::string uri;
  std::string outPath;      // the WAV file written
  int32_t seconds = 10;     // how long to receive
  std::string bindIP;       // local address to bind to (empty: any)
  std::string payloadKey;   // hexadecimal AES-128 key of L8/L16 payloads (empty: none)
  std::string sdp;          // an SDP naming a dynamic payload type (empty: the default)
};

// Receives for `options.seconds` (or until `stop` turns true) and writes the PCM received as
// a 16-bit WAV file at the stream's rate and channel count. The PCM goes to disk as it
// arrives, and the file replaces `outPath` only once it is whole. 0 on success; otherwise 1
// with `error` set (the receiver's descriptionError, or why the file could not be written).
int32_t streamReceive(const StreamReceiveOptions& options, const std::atomic<bool>& stop,
                      std::string& error);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_STREAM_RECEIVE_H_
