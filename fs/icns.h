// Reader of Apple icon-family files (".icns"): finds the largest icon that a
// family holds and hands out its raw element data (PNG bytes for the modern
// element types). The reader works on bytes in memory and never reads
// outside them; it does not decode images.
//
// File layout (integers big-endian): "icns", a 32-bit total length (read,
// not trusted), then elements to the end of the data, each a four-character
// type code, a 32-bit length that counts its 8 header bytes, and the data.
//
// Threads: pure functions; any thread.
#ifndef TALIQ_FS_ICNS_H_
#define TALIQ_FS_ICNS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// The icon size in pixels that an element type code stands for; 0 for a code
// outside the icon table (the table of contents and version elements count
// as 8).
uint16_t IconTypeToSize(std::string_view type_code);

// What reading one icon family found.
struct IcnsReadResult {
  // False when the data is not a well-formed family: wrong magic, an
  // element shorter than its own header, or one that runs past the end.
  // Nothing of such a file is used.
  bool valid = false;
  // The reason when `valid` is false.
  std::string error;
  // The data of the first element of the largest size; empty when the
  // family holds no icon of a known type.
  std::string icon;
  uint16_t icon_size = 0;
  // Each type code outside the icon table, once, in the order first met.
  std::vector<std::string> unsupported_types;
};

// Reads the icon family in `data`.
IcnsReadResult ReadIconFamily(std::string_view data);

// The error message for an element type outside the icon table.
std::string UnsupportedIconTypeMessage(std::string_view type_code);

// Whether `data` looks like PNG data as the thumbnail step tests it: its
// first 16 bytes contain the header chunk name "IHDR".
bool LooksLikePng(std::string_view data);

}  // namespace taliq

#endif  // TALIQ_FS_ICNS_H_
