/*
 * Reads a whole WAV file into memory, describes its format as an SDP and writes the samples to a
 * transmitter in timed blocks. The file's rate and channel count drive everything after the read:
 * the payload type, the block size and the pace. File and codec errors return before the socket
 * layer starts, so only the later paths have to shut it down.
 */
#include "media/streaming/stream_send.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "foundation/socket_interface.h"
#include "media/base/object.h"
#include "media/base/socket_layer.h"
#include "media/streaming/ip_transmitter.h"

namespace taliq::media {
namespace {

struct StaticType {
  const char* name;
  int32_t pt;
  uint32_t rate;
  uint16_t channels;
};

// Name, rate and channels must all match a row: DVI4 at 16000 Hz mono takes type 6, while at 11025
// Hz it falls through to the dynamic type.
constexpr StaticType kStatic[] = {
    {"PCMU", 0, 8000, 1},   {"GSM", 3, 8000, 1},    {"DVI4", 5, 8000, 1},
    {"DVI4", 6, 16000, 1},  {"PCMA", 8, 8000, 1},   {"L16", 10, 44100, 2},
    {"L16", 11, 44100, 1},
};

// Names are in upper case because the caller's name is raised before the search.
constexpr const char* kCodecs[] = {"PCMU", "PCMA", "L16", "L8", "DVI4", "VDVI", "GSM", "G7221",
                                   "MPA"};

// Reads a little-endian number: the bytes 44 AC 00 00 give 44100. The caller makes sure that `at +
// bytes` lies inside the string.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The PCM of a RIFF WAVE file of 16-bit samples; false with `error` set otherwise.
bool ReadWav(const std::string& path, std::string& pcm, uint32_t& rate, uint16_t& channels,
             std::string& error) {
  std::error_code status;
  // Tested first because on Linux a folder can open as a stream and fail only when read.
  if (std::filesystem::is_directory(path, status)) {
    error = path + " is a folder, not a WAV file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string file;
  char chunk[65536];
  // The last, short read fails but still has a count, so its bytes are kept: 70000 bytes arrive as
  // 65536 and 4464.
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0)
    file.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
    error = path + " is not a WAV file";
    return false;
  }
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string id = file.substr(at, 4);
    const size_t size = Le(file, at + 4, 4);
    const size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is there, so a truncated
    // recording can still be sent.
    const size_t have = std::min(size, file.size() - body);
    if (id == "fmt " && have >= 16) {
      const uint32_t tag = Le(file, body, 2);
      channels = static_cast<uint16_t>(Le(file, body + 2, 2));
      rate = Le(file, body + 4, 4);
      const uint32_t bits = Le(file, body + 14, 2);
      // The lower rate limit also keeps the later block size above zero, since that starts from
      // `rate / 50`.
      if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0 || channels > 2 ||
          rate < 1000 || rate > 192000) {
        error = path + ": only 16-bit PCM, mono or stereo, can be sent";
        return false;
      }
      haveFormat = true;
    } else if (id == "data" && haveFormat) {
      // Only whole frames are kept: 1003 bytes of stereo become 1000. This needs `channels`, hence
      // a data chunk counts only after the format chunk.
      pcm = file.substr(body, have - have % (2u * channels));
      return true;
    }
    // RIFF pads chunks to an even length, so a 5-byte chunk moves on by 6.
    at = body + size + (size & 1);
  }
  error = path + " holds no sound data";
  return false;
}

std::string Upper(std::string text) {
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string streamSendSDP(const std::string& codecName, uint32_t rate, uint16_t channels) {
  const std::string codec = Upper(codecName);
  if (std::find(std::begin(kCodecs), std::end(kCodecs), codec) == std::end(kCodecs)) return {};
  for (const StaticType& s : kStatic)
    if (codec == s.name && rate == s.rate && channels == s.channels)
      return "v=0\r\nm=audio 0 RTP/AVP " + std::to_string(s.pt) + "\r\n";
  if (codec == "MPA") return "v=0\r\nm=audio 0 RTP/AVP 14\r\n";
  // L16 at 48000 Hz stereo, which has no static row, gives "a=rtpmap:96 L16/48000/2".
  std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 " + codec + "/" +
                    std::to_string(rate) + "/" + std::to_string(channels) + "\r\n";
  if (codec == "G7221") sdp += "a=fmtp:96 bitrate=24000\r\n";
  return sdp;
}

int32_t streamSend(const StreamSendOptions& options, const std::atomic<bool>& stop,
                   std::string& error) {
  std::string pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  if (!ReadWav(options.inPath, pcm, rate, channels, error)) return 1;
  const std::string sdp = streamSendSDP(options.codec, rate, channels);
  if (sdp.empty()) {
    error = "unknown codec " + options.codec;
    return 1;
  }
  const std::string codec = Upper(options.codec);
  if (codec == "L8") {
    // L8 carries 8-bit samples: the top byte of each 16-bit one, offset to unsigned.
    std::string narrow(pcm.size() / 2, '\0');
    // The high byte is the second of each pair. Flipping its top bit maps silence, 0x0000, to 0x80
    // and the lowest sample, 0x8000, to 0x00.
    for (size_t i = 0; i < narrow.size(); ++i)
      narrow[i] = static_cast<char>(static_cast<uint8_t>(pcm[2 * i + 1]) ^ 0x80);
    pcm.swap(narrow);
  }
  if (!net::InitSocketInterface()) {
    error = "cannot load the socket interface";
    return 1;
  }
  startup(257);
  int32_t result = 1;
  {
    // The enclosing block ends this variable's scope before shutdown stops the socket layer.
    auto transmitter = unaMake<TunaIPTransmitter>();
    transmitter->setSDP(sdp);
    // MPEG audio's static type names no rate: the encoder takes the file's.
    if (codec == "MPA") transmitter->setNewFormat(static_cast<int32_t>(rate), channels, 16, 0, 0);
    if (!options.bindIP.empty()) transmitter->setBind2ip(options.bindIP);
    transmitter->setPayloadKey(options.payloadKey);
    transmitter->setIgnoreLocalIPs(!options.listen);
    transmitter->setURI(options.uri);
    // A URI that does not read back unchanged counts as rejected, and the transmitter's
    // description says why.
    if (transmitter->URI() != options.uri) {
      error = transmitter->descriptionError();
    } else if (!transmitter->open()) {
      error = transmitter->descriptionError();
      if (error.empty()) error = "cannot open " + options.uri;
    } else {
      const bool serve = transmitter->protocol() == unaIPStreamer::kProtoRTSP;
      // 20 ms a block, fewer bytes for wide formats so a packet fits an Ethernet frame.
      const uint32_t frameBytes = codec == "L8" ? channels : 2u * channels;
      // 16-bit stereo at 48000 Hz starts at 3840 bytes and halves to 1920, then 960. Halving goes
      // on only while the half is still whole frames.
      uint32_t block = rate / 50 * frameBytes;
      while (block > 1400 && block % (2 * frameBytes) == 0) block /= 2;
      // Those 960 bytes are 240 frames, or 5000 microseconds.
      const auto blockTime = std::chrono::microseconds(1000000LL * (block / frameBytes) / rate);
      const auto start = std::chrono::steady_clock::now();
      const auto limit = options.seconds > 0 ? start + std::chrono::seconds(options.seconds)
                                             : std::chrono::steady_clock::time_point::max();
      auto next = start;
      size_t at = 0;
      while (!stop.load() && std::chrono::steady_clock::now() < limit) {
        if (at >= pcm.size()) {
          if (!serve) break;
          // An RTSP server starts the file again; other protocols leave the loop at its end.
          at = 0;
        }
        const size_t n = std::min<size_t>(block, pcm.size() - at);
        transmitter->write(pcm.data() + at, static_cast<uint32_t>(n));
        at += n;
        // Each deadline builds on the previous one, not on the current time, so time spent in
        // write or oversleeping does not add up.
        next += blockTime;
        std::this_thread::sleep_until(next);
      }
      // Once opened, a send counts as a success even when `stop` or the time limit ends it early.
      result = 0;
      transmitter->close();
    }
  }
  shutdown();
  return result;
}

}  // namespace taliq::media
