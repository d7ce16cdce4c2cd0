// What `media-stream stun` and `media-stream sntp` do: one STUN Binding request, or one SNTP
// measurement, reported as a line of text.
//
// Thread safety: one call at a time per process (the SNTP probe sets the process's SNTP
// server settings for its measurement).
#ifndef TALIQ_MEDIA_STREAMING_STREAM_PROBE_H_
#define TALIQ_MEDIA_STREAMING_STREAM_PROBE_H_

#include <cstdint>
#include <string>

namespace taliq::media {

// Asks the STUN server at "host[:port]" (3478 by default) over UDP, or TCP, for this host's
// mapped address. 0 with `report` "mapped A.B.C.D:PORT local port N"; otherwise 1 with `error`.
int32_t streamStun(const std::string& server, bool tcp, std::string& report, std::string& error);

// Measures the local clock against the SNTP server at the dotted `address` (port 123).
// 0 with `report` "offset N ms delay N ms stratum N REF"; otherwise 1 with `error`.
int32_t streamSntp(const std::string& address, std::string& report, std::string& error);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_STREAM_PROBE_H_
