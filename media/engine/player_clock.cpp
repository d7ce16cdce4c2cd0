/*
 * Keeps each clock as an offset from a time the caller passes in, so a reading is computed on
 * demand and nothing has to tick. Every new value goes through set_clock_at, and get_clock
 * extrapolates from that anchor. Speed changes and syncs take a reading first, then anchor again.
 */
#include "media/engine/player_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/engine/avlib.h"

namespace taliq::media::engine {

double AvRelativeSeconds() { return static_cast<double>(av.av_gettime_relative()) / 1000000.0; }

void init_clock(TClock& clock, std::function<int32_t()> queue_serial, double now) {
  clock.speed = 1.0;
  clock.paused = false;
  clock.queue_serial = std::move(queue_serial);
  set_clock_at(clock, std::numeric_limits<double>::quiet_NaN(), -1, now);
}

double get_clock(const TClock& clock, double now) {
  const int32_t followed = clock.queue_serial ? clock.queue_serial() : clock.serial.load();
  if (followed != clock.serial) return std::numeric_limits<double>::quiet_NaN();
  if (clock.paused) return clock.pts;
  // A clock set to 10 at time 100 has drift -90; at time 104 and speed 1.01 it reads -90 + 104 + 4
  // * 0.01 = 14.04.
  return clock.pts_drift + now - (now - clock.last_updated) * (1.0 - clock.speed);
}

void set_clock_at(TClock& clock, double pts, int32_t serial, double time) {
  clock.pts = pts;
  clock.last_updated = time;
  clock.pts_drift = pts - time;
  clock.serial = serial;
}

void set_clock_speed(TClock& clock, double speed, double now) {
  // Anchoring comes before the new speed, which would otherwise also apply to the time already
  // elapsed.
  set_clock_at(clock, get_clock(clock, now), clock.serial, now);
  clock.speed = speed;
}

void sync_clock_to_slave(TClock& clock, const TClock& slave, double now) {
  const double c = get_clock(clock, now);
  const double s = get_clock(slave, now);
  if (!std::isnan(s) && (std::isnan(c) || std::fabs(c - s) > 10.0))
    set_clock_at(clock, s, slave.serial, now);
}

double NextExternalClockSpeed(double speed, bool video, int32_t video_packets, bool audio,
                              int32_t audio_packets) {
  if ((video && video_packets <= 50) || (audio && audio_packets <= 50))
    return std::max(0.900, speed - 0.001);
  if ((video && video_packets > 200) || (audio && audio_packets > 200))
    return std::min(1.010, speed + 0.001);
  // The quotient is just a sign: 0.95 goes to 0.951, 1.005 to 1.004.
  if (speed != 1.0) return speed + 0.001 * (1.0 - speed) / std::fabs(1.0 - speed);
  return speed;
}

}  // namespace taliq::media::engine
