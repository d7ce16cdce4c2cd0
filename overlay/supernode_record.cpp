/*
 * Scores a supernode from its connection counts and sighting times, and turns scores or addresses
 * into three-way results. Both rating orders recompute the score, so one sort must pass the same
 * `now` to each comparison.
 */
#include "overlay/supernode_record.h"

#include <cmath>

namespace taliq::overlay {
namespace {

constexpr int64_t kDay = 86400;

int Compare(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

uint32_t BigEndianAddress(std::string_view entry) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = (value << 8) | (i < entry.size() ? static_cast<uint8_t>(entry[i]) : 0u);
  }
  return value;
}

}  // namespace

double tkorv_node::rate(uint32_t now) const {
  // Signed 64-bit, so a last_seen ahead of `now` gives a negative age, which counts as recent,
  // instead of wrapping to a huge one.
  const int64_t age = int64_t{now} - int64_t{last_seen};
  if (connects == 0) return reports > 5 && attempts == 0 && age < 1800 ? 1.0 : 0.0;
  const double r = (double(connects) + 1) / (double(attempts) + 1);
  double f;
  if (age >= kDay) {
    f = double(kDay) / double(age);
  } else {
    f = (int64_t{last_seen} - int64_t{first_seen}) / kDay >= 10 ? 4.0 : 2.0;
  }
  // With connects 1, attempts 3 and reports 10, r is 0.5 and the score is (5 + 2) * 1 * f, so 14
  // when f is 2.
  return (connects * 5.0 + (reports / r) / 10.0) * (2.0 * r) * f;
}

int sort_korvnodes_bestrating(const tkorv_node& a, const tkorv_node& b, uint32_t now) {
  return Compare(std::llround(b.rate(now)), std::llround(a.rate(now)));
}

int sort_korvnodes_worstrating(const tkorv_node& a, const tkorv_node& b, uint32_t now) {
  return Compare(std::llround(a.rate(now)), std::llround(b.rate(now)));
}

int sort_HardFailed_Comp(std::string_view a, std::string_view b) {
  return Compare(BigEndianAddress(a), BigEndianAddress(b));
}

}  // namespace taliq::overlay
