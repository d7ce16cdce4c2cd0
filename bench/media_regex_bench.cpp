// Taking RTSP Transport values apart with the media runtime's regular expressions against
// std::regex doing the same extraction: 100,000 values as gst-rtsp-server and FFmpeg write
// them (random ports and SSRCs), each giving the server's RTP and RTCP ports (groups 1 and 2 of
// ".*server_port=([0-9]*)-([0-9]*)") and the client's RTP port (the first digits, "[0-9]*").
// Ours takes the UTF-8 value to UTF-16 and the groups back, with patterns compiled once as the
// streaming components keep them; std::regex (ECMAScript) works on the UTF-8 text. Both run in
// each iteration, alternating which goes first, timed by the thread's CPU clock. "vs_std_regex"
// is std::regex's time over ours (above 1: ours is faster; the bar is 1.0); "load1" is the load
// average when the benchmark ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "media/base/re.h"
#include "media/base/utf.h"

namespace {

namespace re = taliq::media::re;

constexpr int kValues = 100000;

std::vector<std::string> TransportValues() {
  std::mt19937 random(2024);
  std::vector<std::string> values;
  values.reserve(kValues);
  char text[256];
  for (int i = 0; i < kValues; ++i) {
    const unsigned client = 1024 + random() % 60000 / 2 * 2;
    const unsigned server = 1024 + random() % 60000 / 2 * 2;
    if (i % 2 == 0) {
      std::snprintf(text, sizeof(text),
                    "RTP/AVP;unicast;client_port=%u-%u;server_port=%u-%u;ssrc=%08X;"
                    "mode=\"PLAY\"",
                    client, client + 1, server, server + 1, static_cast<unsigned>(random()));
    } else {
      std::snprintf(text, sizeof(text), "RTP/AVP/UDP;unicast;client_port=%u-%u;server_port=%u-%u",
                    client, client + 1, server, server + 1);
    }
    values.emplace_back(text);
  }
  return values;
}

struct Ports {
  std::string rtp, rtcp, client;
};

class Ours {
 public:
  Ours() {
    re::parse(u".*server_port=([0-9]*)-([0-9]*)", server_);
    re::parse(u"[0-9]*", client_);
  }
  Ports extract(const std::string& value) {
    const std::u16string text = taliq::media::UTF82UTF16(value);
    Ports ports;
    int32_t length = 0;
    if (re::rematch(server_.get(), text, length, 1) >= 1) {
      ports.rtp = taliq::media::UTF162UTF8(re::groupText(*server_, text, 1));
      ports.rtcp = taliq::media::UTF162UTF8(re::groupText(*server_, text, 2));
    }
    const int32_t at = re::rematch(client_.get(), text, length, 1);
    if (at >= 1) {
      ports.client = taliq::media::UTF162UTF8(
          text.substr(static_cast<size_t>(at - 1), static_cast<size_t>(length)));
    }
    return ports;
  }

 private:
  re::unaExpression server_;
  re::unaExpression client_;
};

class Reference {
 public:
  Ports extract(const std::string& value) {
    Ports ports;
    std::smatch match;
    if (std::regex_search(value, match, server_)) {
      ports.rtp = match[1].str();
      ports.rtcp = match[2].str();
    }
    // The first non-empty run of digits, as the engine above never matches empty.
    if (std::regex_search(value, match, client_)) ports.client = match[0].str();
    return ports;
  }

 private:
  std::regex server_{".*server_port=([0-9]*)-([0-9]*)"};
  std::regex client_{"[0-9]+"};
};

template <typename Extractor>
double Round(Extractor& extractor, const std::vector<std::string>& values, size_t& checksum) {
  const double start = taliq::bench::Now(taliq::bench::Clock::kThreadCpu);
  for (const std::string& value : values) {
    const Ports ports = extractor.extract(value);
    checksum += ports.rtp.size() + ports.rtcp.size() + ports.client.size();
  }
  return taliq::bench::Now(taliq::bench::Clock::kThreadCpu) - start;
}

void BM_RegexBesideStdRegex(benchmark::State& state) {
  const std::vector<std::string> values = TransportValues();
  Ours ours;
  Reference reference;
  // Both must agree before they are timed.
  for (size_t i = 0; i < 100; ++i) {
    const Ports a = ours.extract(values[i]);
    const Ports b = reference.extract(values[i]);
    if (a.rtp != b.rtp || a.rtcp != b.rtcp || a.client != b.client) {
      state.SkipWithError(("extractions differ on " + values[i]).c_str());
      return;
    }
  }
  double ourSeconds = 0;
  double referenceSeconds = 0;
  size_t ourSum = 0;
  size_t referenceSum = 0;
  bool referenceFirst = true;
  for (auto _ : state) {
    if (referenceFirst) {
      referenceSeconds += Round(reference, values, referenceSum);
      ourSeconds += Round(ours, values, ourSum);
    } else {
      ourSeconds += Round(ours, values, ourSum);
      referenceSeconds += Round(reference, values, referenceSum);
    }
    referenceFirst = !referenceFirst;
  }
  if (ourSum != referenceSum) state.SkipWithError("extractions differ");
  const double count = static_cast<double>(state.iterations()) * kValues;
  state.counters["ours_ns_per_value"] = ourSeconds / count * 1e9;
  state.counters["std_regex_ns_per_value"] = referenceSeconds / count * 1e9;
  state.counters["vs_std_regex"] = referenceSeconds / ourSeconds;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

BENCHMARK(BM_RegexBesideStdRegex)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
