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
// an SNTP server. Results go to stdout. A usage error exits 2 with one line on stderr; a
// failure exits 1 with its reason on stderr.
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

constexpr char kUsage[] =
    "usage: media-stream receive URI --out FILE.wav [--seconds N] [--bind IP] [--key HEX] "
    "[--sdp TEXT]\n"
    "       media-stream send FILE.wav URI [--codec NAME] [--seconds N] [--bind IP] [--key HEX] "
    "[--listen]\n"
    "         NAME: PCMU, PCMA, L16 (default), L8, DVI4, VDVI, GSM, MPA\n"
    "       media-stream stun HOST[:PORT] [--tcp]\n"
    "       media-stream sntp ADDRESS\n"
    "       media-stream --help\n";

// A usage error: one line naming the problem, exit 2.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "media-stream: %s (see media-stream --help)\n", problem.c_str());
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
// goes to its taker (a flag's gets an empty value). Empty when all were taken, else the problem.
using OptionTakers = std::map<std::string, std::function<bool(const std::string&)>>;
std::string ReadOptions(const std::vector<std::string>& args, size_t first,
                        const OptionTakers& takers, const std::set<std::string>& flags = {}) {
  for (size_t i = first; i < args.size(); ++i) {
    const auto taker = takers.find(args[i]);
    if (taker == takers.end()) return "unknown option " + args[i];
    if (flags.count(args[i]) != 0) {
      if (!taker->second({})) return "bad option " + args[i];
      continue;
    }
    if (i + 1 >= args.size()) return args[i] + " needs a value";
    if (!taker->second(args[i + 1])) return "bad value for " + args[i] + ": " + args[i + 1];
    ++i;
  }
  return {};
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
  if (args.size() < 3) return UsageError("send needs a WAV file and a URI");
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
  if (const std::string problem = ReadOptions(args, 3, takers, {"--listen"}); !problem.empty())
    return UsageError(problem);
  return RunStopping([&](std::string& error) {
    return taliq::media::streamSend(options, g_stop, error);
  });
}

int Receive(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("receive needs a URI");
  taliq::media::StreamReceiveOptions options;
  options.uri = args[1];
  const OptionTakers takers = {
      {"--out", Keep(options.outPath)},
      {"--seconds", [&](const std::string& v) { return ParseSeconds(v, options.seconds); }},
      {"--bind", Keep(options.bindIP)},
      {"--key", Keep(options.payloadKey)},
      {"--sdp", Keep(options.sdp)},
  };
  if (const std::string problem = ReadOptions(args, 2, takers); !problem.empty())
    return UsageError(problem);
  if (options.outPath.empty()) return UsageError("receive needs --out FILE.wav");
  return RunStopping([&](std::string& error) {
    return taliq::media::streamReceive(options, g_stop, error);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "send") return Send(args);
  if (args[0] == "receive") return Receive(args);
  if (args[0] == "stun" || args[0] == "sntp") {
    if (args.size() < 2) return UsageError(args[0] + " needs a server");
    const bool tcp = args.size() == 3 && args[2] == "--tcp" && args[0] == "stun";
    if (args.size() != 2 && !tcp) return UsageError("unknown option " + args[2]);
    std::string report;
    std::string error;
    const int32_t result = args[0] == "stun"
                               ? taliq::media::streamStun(args[1], tcp, report, error)
                               : taliq::media::streamSntp(args[1], report, error);
    if (result != 0) std::fprintf(stderr, "media-stream: %s\n", error.c_str());
    else std::printf("%s\n", report.c_str());
    return result;
  }
  return UsageError("unknown command " + args[0]);
}
