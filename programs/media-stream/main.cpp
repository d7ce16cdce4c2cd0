// media-stream: receives a network audio stream into a WAV file.
//
//   media-stream receive URI --out FILE.wav [--seconds N] [--bind IP] [--key HEX] [--sdp TEXT]
//
// URI is udp://, tcp://, rtp:// or rtsp:// (rtspu://). Receiving stops after N seconds
// (10 by default) or at SIGINT/SIGTERM. Errors go to stderr with a non-zero exit.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/streaming/stream_receive.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage() {
  std::fprintf(stderr,
               "usage: media-stream receive URI --out FILE.wav [--seconds N] [--bind IP] "
               "[--key HEX] [--sdp TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args[0] != "receive") return Usage();
  taliq::media::StreamReceiveOptions options;
  options.uri = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& name = args[i];
    const std::string& value = args[++i];
    if (name == "--out") {
      options.outPath = value;
    } else if (name == "--seconds") {
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 86400) return Usage();
      options.seconds = static_cast<int32_t>(seconds);
    } else if (name == "--bind") {
      options.bindIP = value;
    } else if (name == "--key") {
      options.payloadKey = value;
    } else if (name == "--sdp") {
      options.sdp = value;
    } else {
      return Usage();
    }
  }
  if (options.outPath.empty()) return Usage();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::string error;
  const int32_t result = taliq::media::streamReceive(options, g_stop, error);
  if (result != 0) std::fprintf(stderr, "media-stream: %s\n", error.c_str());
  return result;
}
