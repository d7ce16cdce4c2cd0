// media-stream: receives a network audio stream into a WAV file, or sends a WAV file as one.
//
//   media-stream receive URI --out FILE.wav [--seconds N] [--bind IP] [--key HEX] [--sdp TEXT]
//   media-stream send FILE.wav URI [--codec NAME] [--seconds N] [--bind IP] [--key HEX]
//                     [--listen]
//   media-stream stun HOST[:PORT] [--tcp]
//   media-stream sntp ADDRESS
//
// URI is udp://, tcp://, rtp:// or rtsp:// (rtspu://). Receiving stops after N seconds
// (10 by default) or at SIGINT/SIGTERM. Sending paces the file in real time to the URI's host
// and port (with --listen: binds a local URI's port and sends to the receivers that call on
// it); an rtsp:// URI is served, the file over and over, until SIGINT/SIGTERM or N seconds.
// stun asks a STUN server for this host's mapped address; sntp measures the clock against
// an SNTP server. Results go to stdout; errors go to stderr with a non-zero exit.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/streaming/stream_probe.h"
#include "media/streaming/stream_receive.h"
#include "media/streaming/stream_send.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage() {
  std::fprintf(stderr,
               "usage: media-stream receive URI --out FILE.wav [--seconds N] [--bind IP] "
               "[--key HEX] [--sdp TEXT]\n"
               "       media-stream send FILE.wav URI [--codec NAME] [--seconds N] [--bind IP] "
               "[--key HEX] [--listen]\n"
               "         NAME: PCMU, PCMA, L16 (default), L8, DVI4, VDVI, GSM, G7221, MPA\n"
               "       media-stream stun HOST[:PORT] [--tcp]\n"
               "       media-stream sntp ADDRESS\n");
  return 2;
}

bool ParseSeconds(const std::string& value, int32_t& seconds) {
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || n < 1 || n > 86400) return false;
  seconds = static_cast<int32_t>(n);
  return true;
}

// Reads "--name value" options, and the bare ones named in `flags`, from args[first] on; each
// goes to its taker (a flag's gets an empty value). False for anything else or a taker's no.
using OptionTakers = std::map<std::string, std::function<bool(const std::string&)>>;
bool ReadOptions(const std::vector<std::string>& args, size_t first, const OptionTakers& takers,
                 const std::set<std::string>& flags = {}) {
  for (size_t i = first; i < args.size(); ++i) {
    const auto taker = takers.find(args[i]);
    if (taker == takers.end()) return false;
    if (flags.count(args[i]) != 0) {
      if (!taker->second({})) return false;
      continue;
    }
    if (i + 1 >= args.size() || !taker->second(args[i + 1])) return false;
    ++i;
  }
  return true;
}

// A taker that keeps the value in `into`.
std::function<bool(const std::string&)> Keep(std::string& into) {
  return [&into](const std::string& value) {
    into = value;
    return true;
  };
}

// Runs `work` until it ends or SIGINT/SIGTERM asks it to; its error goes to stderr.
int RunStopping(const std::function<int32_t(std::string& error)>& work) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::string error;
  const int32_t result = work(error);
  if (result != 0) std::fprintf(stderr, "media-stream: %s\n", error.c_str());
  return result;
}

int Send(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  taliq::media::StreamSendOptions options;
  options.inPath = args[1];
  options.uri = args[2];
  const OptionTakers takers = {
      {"--codec", Keep(options.codec)},
      {"--seconds", [&](const std::string& v) { return ParseSeconds(v, options.seconds); }},
      {"--bind", Keep(options.bindIP)},
      {"--key", Keep(options.payloadKey)},
      {"--listen", [&](const std::string&) { return options.listen = true; }},
  };
  if (!ReadOptions(args, 3, takers, {"--listen"})) return Usage();
  return RunStopping([&](std::string& error) {
    return taliq::media::streamSend(options, g_stop, error);
  });
}

int Receive(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  taliq::media::StreamReceiveOptions options;
  options.uri = args[1];
  const OptionTakers takers = {
      {"--out", Keep(options.outPath)},
      {"--seconds", [&](const std::string& v) { return ParseSeconds(v, options.seconds); }},
      {"--bind", Keep(options.bindIP)},
      {"--key", Keep(options.payloadKey)},
      {"--sdp", Keep(options.sdp)},
  };
  if (!ReadOptions(args, 2, takers) || options.outPath.empty()) return Usage();
  return RunStopping([&](std::string& error) {
    return taliq::media::streamReceive(options, g_stop, error);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "send") return Send(args);
  if (args[0] == "receive") return Receive(args);
  if (args[0] == "stun" || args[0] == "sntp") {
    const bool tcp = args.size() == 3 && args[2] == "--tcp" && args[0] == "stun";
    if (args.size() != 2 && !tcp) return Usage();
    std::string report;
    std::string error;
    const int32_t result = args[0] == "stun"
                               ? taliq::media::streamStun(args[1], tcp, report, error)
                               : taliq::media::streamSntp(args[1], report, error);
    if (result != 0) std::fprintf(stderr, "media-stream: %s\n", error.c_str());
    else std::printf("%s\n", report.c_str());
    return result;
  }
  return Usage();
}
