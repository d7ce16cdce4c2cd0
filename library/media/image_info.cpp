/*
 * Finds the size and colour depth of a picture from a few header bytes, without decoding it.
 * ReadFile picks a reader by the first three bytes; that reader sets FImageType on entry and then
 * fills the other fields. A reader that fails has its values reset, and whenever the type is still
 * unknown afterwards, the file is searched for an embedded or plain JPEG. The readers share the
 * object's fields, so they rely on ReadFile having reset them first.
 */
#include "library/media/image_info.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/media/media_text.h"

namespace taliq {
namespace {

constexpr size_t kScanBlock = 64 * 1024;
// Bounds the walk through JPEG segments, so that a long chain without a frame header ends.
constexpr int kMaxSkippedSegments = 2000;

// Reads `count` bytes at `at`; false when fewer are there.
bool ReadAt(MediaFile& file, int64_t at, size_t count, std::string& out) {
  file.Seek(at);
  out.assign(count, '\0');
  return file.ReadExact(out.data(), count);
}

// Forward-only byte access to a file through a 64 KiB window.
class WindowReader {
 public:
  explicit WindowReader(MediaFile& file) : file_(file) {}

  // The bytes [at, at + count) when all lie in the file.
  bool Get(int64_t at, size_t count, uint8_t* out) {
    // `count` must not exceed kScanBlock, as one window has to hold the whole range.
    if (at < 0 || at + static_cast<int64_t>(count) > file_.Size()) return false;
    // A range not wholly inside the window reloads it starting at `at`, so steps forward through
    // small segments mostly cost no read.
    if (at < start_ || at + static_cast<int64_t>(count) > start_ + static_cast<int64_t>(data_.size())) {
      file_.Seek(at);
      data_.resize(kScanBlock);
      data_.resize(file_.Read(data_.data(), data_.size()));
      start_ = at;
      // A read error can leave fewer bytes than the size check promised, and the copy must not run
      // past them.
      if (data_.size() < count) return false;
    }
    std::memcpy(out, data_.data() + (at - start_), count);
    return true;
  }

 private:
  MediaFile& file_;
  std::vector<uint8_t> data_;
  int64_t start_ = 0;
};

// Offset of the first FF D8 FF in the file, or -1.
int64_t FindJpegStart(MediaFile& file) {
  // The two extra bytes hold the tail carried over from the previous block.
  std::vector<uint8_t> buffer(kScanBlock + 2);
  int64_t base = 0;
  size_t carried = 0;
  file.Seek(0);
  while (true) {
    const size_t got = file.Read(buffer.data() + carried, kScanBlock);
    const size_t have = carried + got;
    // memchr finds the candidate 0xFF bytes at memory speed.
    for (size_t i = 0; i + 2 < have;) {
      // Searches only positions with two more bytes behind them, so the checks at i + 1 and i + 2
      // stay inside the data.
      const void* hit = std::memchr(buffer.data() + i, 0xFF, have - 2 - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer.data());
      if (buffer[i + 1] == 0xD8 && buffer[i + 2] == 0xFF) return base + static_cast<int64_t>(i);
      ++i;
    }
    if (got == 0) return -1;
    // Carries the last two bytes over, as a marker may straddle blocks. After a first block of
    // 65536 bytes base becomes 65534, so a hit at index 0 of the next round is reported at 65534.
    carried = std::min<size_t>(have, 2);
    std::memmove(buffer.data(), buffer.data() + have - carried, carried);
    base += static_cast<int64_t>(have - carried);
  }
}

}  // namespace

std::string ImageTypeName(TImageType type) {
  // In the order of TImageType, whose value is the index.
  static constexpr const char* kNames[] = {"itUnknown", "itGIF", "itJPEG", "itPNG",
                                           "itBMP",     "itPCX", "itTIFF"};
  return kNames[static_cast<int>(type)];
}

void TDCImageInfo::ResetValues() {
  FImageType = TImageType::itUnknown;
  FWidth = 0;
  FHeight = 0;
  FDepth = 0;
}

void TDCImageInfo::ReadFile(const std::string& path) {
  ResetValues();
  MediaFile file(path);
  if (!file.IsOpen()) return;
  FFileSize = file.Size();
  // Too short for any header: the type stays itUnknown and no JPEG search is made.
  if (FFileSize < 16) return;
  std::string head;
  if (!ReadAt(file, 0, 3, head)) return;
  const auto b0 = static_cast<uint8_t>(head[0]);
  bool ok = true;
  if (b0 == 0x89 && head[1] == 'P' && head[2] == 'N') {
    ok = ReadPNG(file);
  } else if (head == "GIF") {
    ok = ReadGIF(file);
  } else if (head[0] == 'B' && head[1] == 'M') {
    ok = ReadBMP(file);
  } else if (b0 == 0x0A) {
    ok = ReadPCX(file);
  } else if (head == "II*") {
    // The literal needs its length in the next test because it contains a zero byte; here the
    // three characters are enough.
    ok = ReadTIFF(file, false);
  } else if (head == std::string_view("MM\0", 3)) {
    // Big-endian TIFF files begin "MM", 0, "*".
    std::string magic;
    if (ReadAt(file, 2, 2, magic) && magic == std::string_view("\0*", 2)) ok = ReadTIFF(file, true);
  }
  if (!ok) ResetValues();
  // A JPEG file matches none of the tests above and arrives here directly; so does a file whose
  // reader gave up.
  if (FImageType == TImageType::itUnknown) ReadJPEG(file);
}

// Takes width, height, bit depth and colour type from offset 16 on. The depth is bits per channel
// times channels, so type 6 (RGBA) with 8 bits gives 32; a palette image counts as 8.
bool TDCImageInfo::ReadPNG(MediaFile& file) {
  FImageType = TImageType::itPNG;
  std::string h;
  if (!ReadAt(file, 16, 10, h)) return false;
  const int32_t bits = media::ByteAt(h, 8);
  switch (media::ByteAt(h, 9)) {
    case 0: FDepth = bits; break;
    case 2: FDepth = 3 * bits; break;
    case 3: FDepth = 8; break;
    case 4: FDepth = 2 * bits; break;
    case 6: FDepth = 4 * bits; break;
    default:
      // Success with an unknown type makes ReadFile go on to the JPEG search.
      FImageType = TImageType::itUnknown;
      return true;
  }
  FWidth = static_cast<int32_t>(media::Be32(h, 0));
  FHeight = static_cast<int32_t>(media::Be32(h, 4));
  return true;
}

bool TDCImageInfo::ReadGIF(MediaFile& file) {
  FImageType = TImageType::itGIF;
  std::string h;
  if (!ReadAt(file, 6, 5, h)) return false;
  FWidth = media::Le16(h, 0);
  FHeight = media::Le16(h, 2);
  // The low three bits hold the depth less one: 0xF7 gives 7 + 1 = 8.
  FDepth = (media::ByteAt(h, 4) & 7) + 1;
  return true;
}

bool TDCImageInfo::ReadBMP(MediaFile& file) {
  FImageType = TImageType::itBMP;
  std::string h;
  if (!ReadAt(file, 18, 11, h)) return false;
  const auto width = static_cast<int32_t>(media::Le32(h, 0));
  // A negative height marks rows stored top-down. The absolute value is taken in 64 bits because
  // that of -2^31 does not fit 32; it then becomes 0.
  const int64_t height = std::llabs(static_cast<int64_t>(static_cast<int32_t>(media::Le32(h, 4))));
  FWidth = width;
  FHeight = height > INT32_MAX ? 0 : static_cast<int32_t>(height);
  FDepth = media::ByteAt(h, 10);
  return true;
}

bool TDCImageInfo::ReadPCX(MediaFile& file) {
  FImageType = TImageType::itPCX;
  std::string h;
  if (!ReadAt(file, 0, 66, h)) return false;
  const int32_t bits = media::ByteAt(h, 3);
  // The header holds inclusive corner coordinates: 0 to 319 makes a width of 320.
  FWidth = int32_t{media::Le16(h, 8)} - media::Le16(h, 4) + 1;
  FHeight = int32_t{media::Le16(h, 10)} - media::Le16(h, 6) + 1;
  // Planes times bits per plane: 3 * 8 = 24.
  FDepth = media::ByteAt(h, 65) * bits;
  return true;
}

// Walks the 12-byte entries of the first directory for tags 256 to 258 (width, height, bits per
// sample), which land in values[0] to values[2].
bool TDCImageInfo::ReadTIFF(MediaFile& file, bool big_endian) {
  FImageType = TImageType::itTIFF;
  auto u16 = [&](std::string_view d, size_t o) {
    return big_endian ? media::Be16(d, o) : media::Le16(d, o);
  };
  auto u32 = [&](std::string_view d, size_t o) {
    return big_endian ? media::Be32(d, o) : media::Le32(d, o);
  };
  std::string h;
  if (!ReadAt(file, 4, 4, h)) return false;
  const int64_t directory = u32(h, 0);
  std::string count_bytes;
  if (!ReadAt(file, directory, 2, count_bytes)) return false;
  const uint16_t count = u16(count_bytes, 0);
  std::string entries;
  if (!ReadAt(file, directory + 2, size_t{count} * 12, entries)) return false;
  int64_t values[3] = {0, 0, 0};
  for (uint16_t i = 0; i < count; ++i) {
    const std::string_view entry = std::string_view(entries).substr(size_t{i} * 12, 12);
    const uint16_t tag = u16(entry, 0);
    if (tag < 256 || tag > 258) continue;
    const uint16_t type = u16(entry, 2);
    const uint32_t n = u32(entry, 4);
    // Bytes per value for the types BYTE, SHORT and LONG; another type counts as 0 and so rejects
    // the image below.
    const size_t width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
    if (width == 0) {
      values[tag - 256] = 0;
      continue;
    }
    // Up to four bytes of values sit in the entry itself. Three SHORTs take 6 bytes, so there the
    // field is an offset instead.
    std::string value(entry.substr(8, 4));
    // Several values that do not fit the entry lie where it points; the first one counts.
    if (uint64_t{n} * width > 4 && !ReadAt(file, u32(entry, 8), width, value)) return false;
    values[tag - 256] = width == 1 ? media::ByteAt(value, 0) : width == 2 ? u16(value, 0) : u32(value, 0);
  }
  FWidth = values[0] > INT32_MAX ? 0 : static_cast<int32_t>(values[0]);
  FHeight = values[1] > INT32_MAX ? 0 : static_cast<int32_t>(values[1]);
  FDepth = values[2] > INT32_MAX ? 0 : static_cast<int32_t>(values[2]);
  // A missing tag leaves 0 here, and the reset sends ReadFile on to the JPEG search.
  if (FWidth <= 0 || FHeight <= 0 || FDepth <= 0) ResetValues();
  return true;
}

void TDCImageInfo::ReadJPEG(MediaFile& file) {
  const int64_t start = FindJpegStart(file);
  if (start < 0) {
    ResetValues();
    return;
  }
  WindowReader reader(file);
  // Points at the D8 of the start marker, which the loop steps over to reach the FF of the first
  // segment.
  int64_t a = start + 1;
  int skipped = 0;
  uint8_t m[2];
  while (reader.Get(a, 2, m)) {
    // Moves one byte on over stray data and over FF fill bytes, until FF is followed by a marker
    // code.
    if (m[0] != 0xFF || m[1] == 0xFF) {
      ++a;
      continue;
    }
    if (m[1] >= 0xC0 && m[1] <= 0xC3) {
      FImageType = TImageType::itJPEG;
      uint8_t f[5];
      // Skips marker (2), length (2) and precision (1) to reach height, width and component count;
      // three components give a depth of 24.
      if (reader.Get(a + 5, 5, f)) {
        FHeight = f[0] << 8 | f[1];
        FWidth = f[2] << 8 | f[3];
        FDepth = 8 * f[4];
      }
      return;
    }
    uint8_t len[2];
    if (skipped >= kMaxSkippedSegments || !reader.Get(a + 2, 2, len)) return;
    // The length counts its own two bytes but not the marker: a length of 16 moves on by 18.
    a += 2 + (len[0] << 8 | len[1]);
    ++skipped;
  }
}

}  // namespace taliq
