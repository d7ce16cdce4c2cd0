/*
 * Measures an AAC file by its framing. ReadFromFile reads the tags first, because the ID3v2 size
 * tells where the audio starts, then checks the four bytes there and hands over to the ADIF or the
 * ADTS reader. Both address the file by absolute bit positions, so no read depends on where the
 * last one stopped. Validity, duration and the name getters work only on the fields set there.
 */
#include "library/media/aac_file.h"

#include <cmath>

#include "library/media/media_text.h"

namespace taliq {
namespace {

// Bounds the walk in FReadADTS, also when a frame length of 0 keeps it on the same header.
constexpr int kMaxFrames = 1000;

int32_t SampleRateOf(uint32_t index) {
  static constexpr int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
  // The 4-bit index can reach 15; 12 and above give 0, which FIsValid rejects.
  return index < 12 ? kRates[index] : 0;
}

// The `count` bits (at most 25) at bit position `position` of the file, most significant first.
uint32_t ReadBits(MediaFile& file, int64_t position, int count) {
  file.Seek(position / 8);
  const std::string four = file.ReadPadded(4);
  // The shift of up to 7 pushes out the bits before the position and leaves at least 25 of the 32,
  // hence the limit on count. Position 13 reads from byte 1 and shifts by 5.
  const uint64_t word = uint64_t{media::Be32(four, 0)} << (position % 8);
  return static_cast<uint32_t>((word & 0xFFFFFFFFu) >> (32 - count));
}

}  // namespace

void TAACfile::ResetData() {
  FFileSize = 0;
  FHeaderTypeID = 0;
  FMPEGVersionID = 0;
  FProfileID = 0;
  FChannels = 0;
  FSampleRate = 0;
  FBitRate = 0;
  FBitRateTypeID = 0;
  FID3v1.ResetData();
  FID3v2.ResetData();
}

bool TAACfile::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  file.Seek(0);
  if (!FID3v2.ReadFromFile(file)) return false;
  if (!FID3v1.ReadFromFile(file)) return false;
  FFileSize = file.Size();
  file.Seek(FID3v2.FSize);
  const std::string head = file.ReadPadded(4);
  if (head == "ADIF") {
    FHeaderTypeID = 1;
    FReadADIF(file);
  } else if (media::ByteAt(head, 0) == 0xFF && (media::ByteAt(head, 1) & 0xF0) == 0xF0) {
    FHeaderTypeID = 2;
    FReadADTS(file);
  }
  return true;
}

void TAACfile::FReadADIF(MediaFile& file) {
  int64_t p = int64_t{8} * FID3v2.FSize;
  p += ReadBits(file, p + 32, 1) ? 107 : 35;
  FBitRateTypeID = ReadBits(file, p, 1) ? 2 : 1;
  FBitRate = static_cast<int32_t>(ReadBits(file, p + 1, 23));
  // From the rate type to the profile: 1 + 23 bits read above, a 4-bit count, a 20-bit buffer
  // fullness and a 4-bit tag make 52. Variable rate has no fullness field, so 32.
  p += FBitRateTypeID == 1 ? 52 : 32;
  FMPEGVersionID = 2;
  FProfileID = static_cast<uint8_t>(ReadBits(file, p, 2) + 1);
  FSampleRate = SampleRateOf(ReadBits(file, p + 2, 4));
  FChannels = static_cast<uint8_t>(ReadBits(file, p + 6, 4) + ReadBits(file, p + 10, 4) +
                                   ReadBits(file, p + 14, 4) + ReadBits(file, p + 18, 2));
}

void TAACfile::FReadADTS(MediaFile& file) {
  int64_t walked = 0;
  int frames = 0;
  bool lost_sync = false;
  while (true) {
    const int64_t p = 8 * (int64_t{FID3v2.FSize} + walked);
    if (ReadBits(file, p, 12) != 0xFFF) {
      lost_sync = true;
      break;
    }
    FMPEGVersionID = ReadBits(file, p + 12, 1) ? 1 : 2;
    FProfileID = static_cast<uint8_t>(ReadBits(file, p + 16, 2) + 1);
    FSampleRate = SampleRateOf(ReadBits(file, p + 18, 4));
    FChannels = static_cast<uint8_t>(ReadBits(file, p + 23, 3));
    // The frame length follows the same fixed header for both IDs; the two bits that an
    // early MPEG-4 draft put before it for MPEG-4 streams were never part of the standard.
    const int64_t length_at = p + 30;
    const uint32_t length = ReadBits(file, length_at, 13);
    // A buffer fullness of all ones marks variable rate. A constant rate ends the walk after this
    // one frame.
    FBitRateTypeID = ReadBits(file, length_at + 13, 11) == 0x7FF ? 2 : 1;
    walked += length;
    ++frames;
    if (FBitRateTypeID == 1 || frames >= kMaxFrames ||
        FID3v2.FSize + walked >= FFileSize) {
      break;
    }
  }
  // A header without sync counts too, so the divisor is at least 1 even when the first header
  // fails.
  const int f = frames + (lost_sync ? 1 : 0);
  // A frame holds 1,024 samples: one frame of 372 bytes at 44,100 Hz gives 372 * 8 / 1024 * 44100,
  // rounded to 128,166 bit/s.
  const double rate = double(walked) * 8 / 1024 / f * FSampleRate;
  FBitRate = media::TruncToInt32(std::nearbyint(rate));
}

// A file in neither framing keeps header type 0 and fails here, although ReadFromFile returned
// true.
bool TAACfile::FIsValid() const {
  return FHeaderTypeID != 0 && FChannels != 0 && FSampleRate > 0 && FBitRate > 0;
}

double TAACfile::FGetDuration() const {
  if (FBitRate == 0) return 0;
  return double(FFileSize - FID3v2.FSize) * 8 / FBitRate;
}

std::string TAACfile::FGetHeaderType() const {
  static constexpr std::string_view kNames[3] = {"Unknown", "ADIF", "ADTS"};
  return std::string(FHeaderTypeID < 3 ? kNames[FHeaderTypeID] : kNames[0]);
}

std::string TAACfile::FGetMPEGVersion() const {
  static constexpr std::string_view kNames[3] = {"Unknown", "MPEG-2", "MPEG-4"};
  return std::string(FMPEGVersionID < 3 ? kNames[FMPEGVersionID] : kNames[0]);
}

std::string TAACfile::FGetProfile() const {
  static constexpr std::string_view kNames[5] = {"Unknown", "AAC Main", "AAC LC", "AAC SSR",
                                                 "AAC LTP"};
  return std::string(FProfileID < 5 ? kNames[FProfileID] : kNames[0]);
}

std::string TAACfile::FGetBitRateType() const {
  static constexpr std::string_view kNames[3] = {"Unknown", "CBR", "VBR"};
  return std::string(FBitRateTypeID < 3 ? kNames[FBitRateTypeID] : kNames[0]);
}

}  // namespace taliq
