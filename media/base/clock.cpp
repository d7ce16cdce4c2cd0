#include "media/base/clock.h"

#include <time.h>

#include "media/base/spin.h"

namespace taliq::media {
namespace {

constexpr uint64_t kWrap = uint64_t{1} << 32;

uint32_t SystemTick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

std::atomic<TickSource> g_source{nullptr};
std::atomic<uint64_t> g_base{0};
// The latest reading handed out; a reading far below it marks a wrap of the tick.
std::atomic<uint64_t> g_latest{0};
std::atomic<int32_t> g_baseLock{0};

uint32_t ReadTick() {
  const TickSource source = g_source.load();
  return source != nullptr ? source() : SystemTick();
}

}  // namespace

void setTickSource(TickSource source) {
  g_source.store(source);
  g_base.store(0);
  g_latest.store(0);
}

void markGTCLoop(uint64_t baseSeen) {
  if (_acquire32(g_baseLock)) {
    uint64_t expected = baseSeen;
    g_base.compare_exchange_strong(expected, baseSeen + kWrap);
  }
  release32(g_baseLock);
}

uint64_t gtc() {
  // The base is read before the tick: a base raised by another thread then always comes
  // with a tick read after the wrap it stands for.
  const uint64_t base = g_base.load();
  uint64_t now = base + ReadTick();
  uint64_t latest = g_latest.load();
  if (now < latest && latest - now > kWrap / 2) {
    markGTCLoop(base);
    now += kWrap;
  }
  while (latest < now && !g_latest.compare_exchange_weak(latest, now)) {
  }
  return now;
}

uint64_t timeMarkU() { return gtc(); }

uint64_t timeElapsed64U(uint64_t mark) {
  const uint64_t now = gtc();
  return now > mark ? now - mark : 0;
}

uint64_t timeElapsedU(uint64_t mark) { return timeElapsed64U(mark); }

uint32_t timeElapsed32U(uint64_t mark) { return static_cast<uint32_t>(timeElapsed64U(mark)); }

int64_t hrpc_timeMark() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint64_t hrpc_timeElapsed64ticks(int64_t mark) {
  const int64_t now = hrpc_timeMark();
  if (now <= 0 || now < mark) return 0;
  return static_cast<uint64_t>(now - mark);
}

}  // namespace taliq::media
