// The player's clocks: a time value that runs on from where it was last set,
// at a speed, unless paused, and that counts as invalid (NaN) once the packet
// queue it follows has moved to another serial.
//
// Time comes from a `PlayerTime` source (seconds on a monotonic scale), so
// tests can run the clocks on a time of their own.
//
// Threads: a clock is a handful of doubles shared by the player's threads
// without a lock; each field is atomic, so a reader sees every field whole.
#ifndef TALIQ_MEDIA_ENGINE_PLAYER_CLOCK_H_
#define TALIQ_MEDIA_ENGINE_PLAYER_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <functional>

namespace taliq::media::engine {

// Seconds on a monotonic scale.
using PlayerTime = std::function<double()>;

// FFmpeg's relative clock in seconds; needs the libraries loaded.
double AvRelativeSeconds();

struct TClock {
  std::atomic<double> pts{0};           // value at last_updated
  std::atomic<double> pts_drift{0};     // pts - last_updated
  std::atomic<double> last_updated{0};  // time of the last setting
  std::atomic<double> speed{1.0};
  std::atomic<int32_t> serial{-1};      // serial of the packets the value belongs to
  std::atomic<bool> paused{false};
  // The serial of the followed queue; empty follows the clock's own serial.
  std::function<int32_t()> queue_serial;
};

void init_clock(TClock& clock, std::function<int32_t()> queue_serial, double now);
double get_clock(const TClock& clock, double now);
void set_clock_at(TClock& clock, double pts, int32_t serial, double time);
void set_clock_speed(TClock& clock, double speed, double now);
// Sets `clock` to `slave` when the slave is valid and the clock is invalid or
// more than 10 s away from it.
void sync_clock_to_slave(TClock& clock, const TClock& slave, double now);

// One step of the external clock's speed towards keeping the queues between
// 50 and 200 packets: the new speed, within 0.900 and 1.010.
double NextExternalClockSpeed(double speed, bool video, int32_t video_packets, bool audio,
                              int32_t audio_packets);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PLAYER_CLOCK_H_
