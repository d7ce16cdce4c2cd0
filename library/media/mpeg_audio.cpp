/*
 * Finds the first believable MPEG audio frame of a file and derives bit rate, duration and
 * probable encoder from it. ReadFromFile reads the tags first, because their sizes bound the
 * audio, then searches a block for a frame and a Xing or VBRI header inside it. Without such a
 * header it looks through the end of the audio for an encoder name. The getters compute from the
 * stored frame and prefer the VBR totals over the assumption that all frames have one size.
 */
#include "library/media/mpeg_audio.h"

#include <algorithm>
#include <cmath>

#include "library/media/media_file.h"
#include "library/media/media_text.h"

namespace taliq {
namespace {

// Twice kMaxFrame, so that a frame starting in the first half leaves room for the following header
// that FindFrame checks.
constexpr size_t kBlock = 3458;
// The longest frame the search expects; frame starts are looked for in the first half.
constexpr size_t kMaxFrame = 1729;

constexpr uint8_t kMpeg1 = 3;
constexpr uint8_t kLayer3 = 1;
constexpr uint8_t kLayer2 = 2;
constexpr uint8_t kLayer1 = 3;
constexpr uint8_t kModeStereo = 0;
constexpr uint8_t kModeDual = 2;
constexpr uint8_t kModeMono = 3;

// [version is MPEG 1][layer I, II, III][index]
constexpr uint16_t kBitRates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};

// Needs four readable bytes. Besides the 11 sync bits it refuses the reserved version, layer,
// sample rate and emphasis codes and bit rate indexes 0 and 15, for which the tables hold no rate.
// FF FB 90 00 passes as MPEG 1 Layer III, 128 kbit/s, 44100 Hz.
bool IsFrameHeader(const uint8_t* b) {
  return b[0] == 0xFF && b[1] >= 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
         b[2] > 0x0F && b[2] < 0xF0 && ((b[2] >> 2) & 3) != 3 && (b[3] & 3) != 2;
}

FrameData DecodeHeader(const uint8_t* b) {
  FrameData f;
  std::copy(b, b + 4, f.Data.begin());
  f.VersionID = (b[1] >> 3) & 3;
  f.LayerID = (b[1] >> 1) & 3;
  // Inverted on purpose: a 0 bit in the header means that a checksum is present.
  f.ProtectionBit = (b[1] & 1) == 0;
  f.BitRateID = b[2] >> 4;
  f.SampleRateID = (b[2] >> 2) & 3;
  f.PaddingBit = (b[2] >> 1) & 1;
  f.PrivateBit = b[2] & 1;
  f.ModeID = b[3] >> 6;
  f.ModeExtensionID = (b[3] >> 4) & 3;
  f.CopyrightBit = (b[3] >> 3) & 1;
  f.OriginalBit = (b[3] >> 2) & 1;
  f.EmphasisID = b[3] & 3;
  return f;
}

uint16_t GetBitRate(const FrameData& f) {
  if (f.VersionID == 1 || f.LayerID == 0 || f.BitRateID > 15) return 0;
  // Layer codes run backwards, 3 being Layer I, so they are mapped to the table's order.
  const int layer = f.LayerID == kLayer1 ? 0 : f.LayerID == kLayer2 ? 1 : 2;
  return kBitRates[f.VersionID == kMpeg1 ? 1 : 0][layer][f.BitRateID];
}

uint16_t GetSampleRate(const FrameData& f) {
  static constexpr uint16_t kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (f.SampleRateID > 2) return 0;
  return kRates[f.VersionID & 3][f.SampleRateID];
}

uint16_t GetCoefficient(const FrameData& f) {
  if (f.VersionID == kMpeg1) return f.LayerID == kLayer1 ? 48 : 144;
  if (f.LayerID == kLayer1) return 24;
  return f.LayerID == kLayer2 ? 144 : 72;
}

uint16_t GetPadding(const FrameData& f) {
  if (!f.PaddingBit) return 0;
  return f.LayerID == kLayer1 ? 4 : 1;
}

uint16_t GetFrameLength(const FrameData& f) {
  const uint16_t rate = GetSampleRate(f);
  if (rate == 0) return 0;
  // For MPEG 1 Layer III at 128 kbit/s and 44100 Hz this is 144 * 128 * 1000 / 44100 = 417, and a
  // padded frame has 418. The division must cut before the padding is added.
  const uint64_t length = uint64_t{GetCoefficient(f)} * GetBitRate(f) * 1000 / rate;
  return static_cast<uint16_t>(length + GetPadding(f));
}

// Distance from the frame start to the VBR header: the 4 header bytes plus the Layer III side
// information, which is 32 bytes for MPEG 1 stereo and 17 for mono.
int GetVBRDeviation(const FrameData& f) {
  if (f.VersionID == kMpeg1) return f.ModeID == kModeMono ? 21 : 36;
  return f.ModeID == kModeMono ? 13 : 21;
}

void FindVBR(const std::string& block, size_t at, VBRData& vbr) {
  const std::string_view b(block);
  // Capping the start at the block's end matters because substr throws beyond it; the integer
  // readers give 0 there by themselves.
  const std::string_view id = b.substr(std::min(at, b.size()), 4);
  if (id == "Xing") {
    vbr.Found = true;
    vbr.ID = "Xing";
    vbr.Frames = static_cast<int32_t>(media::Be32(b, at + 8));
    vbr.Bytes = static_cast<int32_t>(media::Be32(b, at + 12));
    vbr.Scale = media::ByteAt(b, at + 119);
    vbr.VendorID = std::string(b.substr(std::min(at + 120, b.size()), 8));
  } else if (id == "VBRI") {
    vbr.Found = true;
    vbr.ID = "VBRI";
    vbr.Scale = media::ByteAt(b, at + 9);
    vbr.Bytes = static_cast<int32_t>(media::Be32(b, at + 10));
    vbr.Frames = static_cast<int32_t>(media::Be32(b, at + 14));
  }
}

// Looks for the first frame whose successor starts a frame too; the successor must lie
// inside the block.
void FindFrame(const std::string& block, FrameData& frame, VBRData& vbr) {
  const auto* data = reinterpret_cast<const uint8_t*>(block.data());
  // The block must hold at least kMaxFrame bytes, or the unsigned subtraction wraps and the loop
  // runs past the data.
  for (size_t offset = 0; offset <= block.size() - kMaxFrame; ++offset) {
    if (!IsFrameHeader(data + offset)) continue;
    FrameData f = DecodeHeader(data + offset);
    const size_t next = offset + GetFrameLength(f);
    // A lone match can be chance bytes in a tag or in audio data, so a second header must stand
    // exactly one frame length later.
    if (next + 4 > block.size() || !IsFrameHeader(data + next)) continue;
    f.Found = true;
    f.Position = static_cast<uint32_t>(offset);
    f.Size = GetFrameLength(f);
    f.Xing = std::all_of(data + offset + 4, data + offset + 10, [](uint8_t c) { return c == 0; });
    // Written only once confirmed, so a failed search leaves both outputs as they were.
    frame = f;
    FindVBR(block, offset + GetVBRDeviation(f), vbr);
    return;
  }
}

// Searches backwards from the last 8 bytes, so the name nearest the end wins. The block must be
// kBlock bytes long. LAME keeps the 4 characters after its name for FGetEncoder to read a version
// from.
std::string FindVendorID(const std::string& block, size_t span) {
  const std::string_view b(block);
  for (size_t i = 0; i <= std::min<size_t>(span, kBlock - 8); ++i) {
    const std::string_view eight = b.substr(kBlock - 8 - i, 8);
    if (eight.starts_with("LAME")) return std::string(eight);
    if (eight.starts_with("GOGO")) return "GOGO";
  }
  return {};
}

std::string ReadBlock(MediaFile& file, int64_t at) {
  file.Seek(std::max<int64_t>(at, 0));
  return file.ReadPadded(kBlock);
}

}  // namespace

void TMPEGaudio::ResetData() {
  FFileLength = 0;
  FVendorID.clear();
  FVBR = VBRData();
  FFrame = FrameData();
  FID3v1.ResetData();
  FID3v2.ResetData();
}

bool TMPEGaudio::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  file.Seek(0);
  if (!FID3v2.ReadFromFile(file)) return false;
  if (!FID3v1.ReadFromFile(file)) return false;
  FFileLength = file.Size();

  file.Seek(FID3v2.FSize);
  std::string block = file.ReadPadded(kBlock);
  const bool full = FFileLength - FID3v2.FSize >= static_cast<int64_t>(kBlock);
  FindFrame(block, FFrame, FVBR);
  // One more try in a second block, only when the file could fill the first one.
  if (!FFrame.Found && full) {
    block = ReadBlock(file, (FFileLength - FID3v2.FSize) / 2);
    FindFrame(block, FFrame, FVBR);
  }
  if (FFrame.Found && !FVBR.Found) {
    // The last block before a 128-byte ID3v1 tag. For a short file this is negative, and ReadBlock
    // starts at 0 instead.
    const int64_t tail = FFileLength - static_cast<int64_t>(kBlock) - (FID3v1.FExists ? 128 : 0);
    block = ReadBlock(file, tail);
    // Five frames back from the end, so 2085 bytes for frames of 417.
    FVendorID = FindVendorID(block, 5u * FFrame.Size);
  }
  // A file without a frame loses its tags here too and still returns true; callers have to ask
  // FGetValid.
  if (!FFrame.Found) ResetData();
  return true;
}

int64_t TMPEGaudio::AudioBytes() const {
  return FFileLength - FID3v2.FSize - (FID3v1.FExists ? 128 : 0);
}

uint16_t TMPEGaudio::FGetBitRate() const {
  if (FVBR.Found && FVBR.Frames > 0) {
    // Turns the mean frame size back into a rate: 4,180,000 bytes in 10,000 unpadded frames are
    // 418 each, and 418 * 44100 / 144 / 1000 rounds to 128.
    const double rate = (double(FVBR.Bytes) / FVBR.Frames - GetPadding(FFrame)) *
                        GetSampleRate(FFrame) / GetCoefficient(FFrame) / 1000;
    return static_cast<uint16_t>(media::TruncToInt32(std::nearbyint(rate)));
  }
  return GetBitRate(FFrame);
}

uint16_t TMPEGaudio::FGetSampleRate() const { return GetSampleRate(FFrame); }

int64_t TMPEGaudio::FGetFrames() const {
  if (FVBR.Found) return FVBR.Frames;
  const uint16_t length = GetFrameLength(FFrame);
  return length == 0 ? 0 : (AudioBytes() - FFrame.Position) / length;
}

double TMPEGaudio::FGetDuration() const {
  if (!FFrame.Found) return 0;
  const uint16_t rate = GetSampleRate(FFrame);
  if (FVBR.Found && FVBR.Frames > 0) {
    // The coefficient times 8 is the number of samples in a frame, 144 * 8 = 1152 for MPEG 1 Layer
    // III, so 10,000 frames at 44100 Hz last 261.2 seconds.
    return rate == 0 ? 0 : double(GetCoefficient(FFrame)) * FVBR.Frames * 8 / rate;
  }
  const uint16_t bit_rate = GetBitRate(FFrame);
  if (bit_rate == 0) return 0;
  return double(AudioBytes() - FFrame.Position) / bit_rate / 1000 * 8;
}

bool TMPEGaudio::FGetValid() const {
  const uint16_t rate = FGetBitRate();
  // 8 and 448 are the lowest and highest rates in kBitRates; a mean computed from a damaged VBR
  // header can fall outside them.
  return FFrame.Found && rate >= 8 && rate <= 448 && FGetDuration() >= 0.1;
}

std::string TMPEGaudio::FGetVersion() const {
  static constexpr std::string_view kNames[4] = {"MPEG 2.5", "MPEG ?", "MPEG 2", "MPEG 1"};
  return std::string(kNames[FFrame.VersionID & 3]);
}

std::string TMPEGaudio::FGetLayer() const {
  static constexpr std::string_view kNames[4] = {"Layer ?", "Layer III", "Layer II", "Layer I"};
  return std::string(kNames[FFrame.LayerID & 3]);
}

std::string TMPEGaudio::FGetChannelMode() const {
  static constexpr std::string_view kNames[5] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono",
                                                 "Unknown"};
  // Decoded headers give 0 to 3; any larger ID reads "Unknown".
  return std::string(kNames[std::min<uint8_t>(FFrame.ModeID, 4)]);
}

std::string TMPEGaudio::FGetEmphasis() const {
  static constexpr std::string_view kNames[4] = {"None", "50/15 ms", "Unknown", "CCIT J.17"};
  return std::string(kNames[FFrame.EmphasisID & 3]);
}

uint8_t TMPEGaudio::FGetEncoderID() const {
  if (!FFrame.Found) return 0;
  if (FVBR.Found) {
    if (FVBR.ID == "VBRI") return 2;
    const std::string_view vendor = std::string_view(FVBR.VendorID).substr(0, 4);
    if (vendor == "GOGO" || vendor == "MPGE") return 5;
    if (vendor == "LAME") return 3;
    return FVBR.ID == "Xing" ? 1 : 0;
  }
  // Without a VBR header the encoder is guessed from header bits. Each later test overrides the
  // earlier ones, so their order is their priority, and a vendor name found in the file beats them
  // all.
  uint8_t id = FFrame.OriginalBit && FFrame.ProtectionBit ? 3 : 2;
  if (GetBitRate(FFrame) <= 160 && FFrame.ModeID == kModeStereo) id = 4;
  if (FFrame.CopyrightBit && FFrame.OriginalBit && !FFrame.ProtectionBit) id = 1;
  if (FFrame.Xing && FFrame.OriginalBit) id = 1;
  if (FFrame.LayerID == kLayer2) id = 7;
  if (FFrame.ModeID == kModeDual && FFrame.ProtectionBit) id = 6;
  const std::string_view vendor = std::string_view(FVendorID).substr(0, 4);
  if (vendor == "GOGO") {
    id = 5;
  } else if (vendor == "LAME") {
    id = 3;
  }
  return id;
}

std::string TMPEGaudio::FGetEncoder() const {
  static constexpr std::string_view kNames[8] = {"Unknown", "Xing",  "FhG",   "LAME",
                                                 "Blade",   "GoGo",  "Shine", "QDesign"};
  const uint8_t id = FGetEncoderID();
  std::string name(kNames[id & 7]);
  if (id == 3) {
    const std::string& vendor = FVendorID.empty() ? FVBR.VendorID : FVendorID;
    auto digit = [&](size_t i) { return vendor[i] >= '0' && vendor[i] <= '9'; };
    // The length is tested first because `digit` indexes unchecked. "LAME3.98" gives "LAME 3.98";
    // an ID of 3 guessed without any vendor text stays plain "LAME".
    if (vendor.size() > 7 && digit(4) && vendor[5] == '.' && digit(6) && digit(7)) {
      name += ' ';
      name += vendor.substr(4, 4);
    }
  }
  return name;
}

}  // namespace taliq
