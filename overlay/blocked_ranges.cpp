// The built-in table of blocked ranges: address blocks of known anti-P2P monitoring and
// poisoning operators. None touches 127/8 or the documentation blocks, which the loopback and
// namespace tests use.
#include <array>

#include "overlay/address_policy.h"

namespace taliq::overlay {
namespace {

// One range: a first octet, then inclusive spans of the second, third and fourth octets.
struct BlockedRange {
  // The first octet is a single value, so a block that crosses from one first octet to the next
  // needs a row for each.
  uint8_t a;
  // Both ends belong to the span; a single value is written with equal ends, as in 154 to 154.
  uint8_t b_lo, b_hi;
  uint8_t c_lo, c_hi;
  uint8_t d_lo, d_hi;
};

constexpr BlockedRange Row(uint8_t a, uint8_t b) { return {a, b, b, 0, 255, 0, 255}; }
constexpr BlockedRange Row(uint8_t a, uint8_t b_lo, uint8_t b_hi) {
  return {a, b_lo, b_hi, 0, 255, 0, 255};
}
constexpr BlockedRange Row3(uint8_t a, uint8_t b, uint8_t c_lo, uint8_t c_hi) {
  return {a, b, b, c_lo, c_hi, 0, 255};
}
constexpr BlockedRange Row4(uint8_t a, uint8_t b, uint8_t c, uint8_t d_lo, uint8_t d_hi) {
  return {a, b, b, c, c, d_lo, d_hi};
}

constexpr std::array kRanges = {
    Row3(4, 43, 96, 127),      Row3(4, 79, 142, 143),     Row3(8, 2, 48, 63),
    Row3(8, 3, 32, 35),        Row3(12, 2, 154, 154),     Row3(12, 10, 217, 217),
    Row3(12, 46, 160, 161),    Row3(12, 129, 199, 199),   Row3(12, 149, 43, 43),
    Row3(24, 57, 146, 147),    Row3(38, 100, 24, 27),     Row3(38, 113, 174, 175),
    Row3(38, 118, 11, 11),     Row3(38, 119, 64, 127),    Row3(38, 144, 36, 39),
    Row3(38, 170, 128, 191),   Row3(41, 208, 32, 47),     Row3(61, 9, 64, 71),
    Row(62, 4, 5),             Row3(62, 12, 100, 103),    Row3(62, 48, 32, 47),
    Row3(62, 76, 124, 127),    Row3(62, 128, 20, 23),     Row3(62, 193, 224, 255),
    Row3(63, 104, 240, 243),   Row3(63, 125, 18, 18),     Row3(63, 216, 216, 219),
    Row3(63, 217, 27, 27),     Row3(64, 13, 132, 133),    Row3(64, 14, 96, 127),
    Row3(64, 62, 128, 255),    Row3(64, 71, 180, 183),    Row3(64, 94, 48, 63),
    Row3(64, 127, 96, 127),    Row3(64, 237, 128, 191),   Row3(65, 19, 128, 135),
    Row3(65, 75, 112, 119),    Row3(65, 208, 24, 25),     Row3(66, 79, 160, 175),
    Row3(66, 114, 64, 71),     Row3(66, 148, 32, 39),     Row3(66, 172, 60, 63),
    Row3(66, 180, 192, 207),   Row3(67, 15, 16, 31),      Row3(67, 100, 160, 167),
    Row3(69, 6, 64, 79),       Row3(69, 25, 130, 131),    Row3(69, 50, 160, 191),
    Row3(69, 64, 48, 63),      Row3(69, 90, 224, 239),    Row3(70, 84, 0, 63),
    Row3(72, 5, 84, 87),       Row3(72, 35, 224, 239),    Row3(74, 52, 64, 79),
    Row3(80, 67, 192, 207),    Row3(80, 82, 64, 67),      Row3(80, 239, 224, 239),
    Row3(81, 29, 112, 115),    Row4(81, 179, 88, 79, 79), Row3(82, 149, 82, 83),
    Row3(83, 137, 200, 207),   Row3(84, 19, 128, 191),    Row3(85, 159, 64, 79),
    Row3(87, 241, 48, 63),     Row3(89, 248, 160, 167),   Row3(91, 121, 76, 79),
    Row3(193, 109, 122, 122),  Row3(194, 105, 18, 19),    Row3(195, 88, 16, 31),
    Row3(195, 224, 48, 49),    Row3(198, 170, 58, 59),    Row3(199, 5, 96, 103),
    Row3(199, 58, 176, 191),   Row3(204, 2, 140, 143),    Row3(204, 152, 64, 95),
    Row3(205, 150, 224, 239),  Row3(206, 161, 128, 135), Row3(207, 155, 128, 135),
    Row3(207, 182, 160, 191),  Row3(208, 10, 23, 29),     Row(208, 48, 50),
    Row3(208, 100, 0, 31),     Row3(209, 119, 96, 111),   Row3(209, 172, 96, 127),
    Row4(212, 13, 192, 96, 127), Row4(213, 219, 9, 192, 255), Row3(216, 9, 160, 175),
    Row3(216, 9, 192, 207),    Row3(216, 133, 192, 255),  Row3(217, 160, 26, 27),
    Row4(217, 74, 33, 1, 62),  Row3(218, 25, 96, 127),    Row3(219, 83, 48, 55),
    Row3(220, 130, 32, 47),    Row3(221, 120, 64, 79),
};
// Adding or removing a row stops the build until this number is changed too, which catches a row
// lost in an edit.
static_assert(kRanges.size() == 95);

bool Contains(const BlockedRange& r, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return a == r.a && b >= r.b_lo && b <= r.b_hi && c >= r.c_lo && c <= r.c_hi && d >= r.d_lo &&
         d <= r.d_hi;
}

}  // namespace

bool isAntiP2PIP(uint32_t ip) {
  // Unpacks with the first octet in the low byte, the same order dotstring_to_ipint produces; an
  // address in the opposite order would be matched backwards.
  const uint8_t a = ip & 0xFF, b = (ip >> 8) & 0xFF, c = (ip >> 16) & 0xFF, d = ip >> 24;
  for (const BlockedRange& range : kRanges) {
    // The first match ends the scan, so the order of the rows has no effect on the answer. An
    // address that is not blocked is compared with the whole table.
    if (Contains(range, a, b, c, d)) return true;
  }
  return false;
}

int BlockedRangeCount() { return static_cast<int>(kRanges.size()); }

}  // namespace taliq::overlay
