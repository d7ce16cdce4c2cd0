// Puts the machine's load average at the head of every benchmark program's
// report; the ratio rows carry their own "load" counter (bench/ratio.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>

namespace {

const bool kLoadContext = [] {
  double load[3];
  char text[64] = "unknown";
  if (::getloadavg(load, 3) == 3) {
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  }
  benchmark::AddCustomContext("load_average", text);
  return true;
}();

}  // namespace
