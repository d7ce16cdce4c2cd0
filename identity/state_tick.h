// How long the identity thread waits in a sign-in state before it looks at it again. States
// with a time limit or that wait for the overlay node's flags look every 50 ms; the others
// (signed out, waiting for the supernodes' answer, signed in) change only through a new state,
// which wakes the thread at once, and look once a second.
//
// Threads: any.
#ifndef TALIQ_IDENTITY_STATE_TICK_H_
#define TALIQ_IDENTITY_STATE_TICK_H_

#include <chrono>
#include <cstdint>

namespace taliq::identity {

inline constexpr std::chrono::milliseconds kBusyStateTick{50};
inline constexpr std::chrono::milliseconds kQuietStateTick{1000};

constexpr std::chrono::milliseconds StateTick(uint8_t state) {
  return state == 0 || state == 4 || state == 9 ? kQuietStateTick : kBusyStateTick;
}

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_STATE_TICK_H_
