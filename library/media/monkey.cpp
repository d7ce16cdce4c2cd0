/*
 * Reads the tags and the fixed 40-byte header of a Monkey's Audio file into fields and derives
 * lengths, rates and names from them on request. ReadFromFile either fills the fields or resets
 * them all; the getters cache nothing, so they follow whatever the fields hold at the time.
 * FGetValid guards the arithmetic: the divisions by sample rate and sample count run only once it
 * has accepted the header.
 */
#include "library/media/monkey.h"


#include "library/media/media_file.h"
#include "library/media/media_text.h"

namespace taliq {

std::string ChannelModeName(int code) {
  if (code == 1) return "Mono";
  if (code == 2) return "Stereo";
  return "Unknown";
}

void TMonkey::ResetData() {
  FFileLength = 0;
  FHeader = MonkeyHeader();
  FID3v1.ResetData();
  FID3v2.ResetData();
  FAPEtag.ResetData();
}

bool TMonkey::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  bool ok = file.IsOpen() && FID3v1.ReadFromFile(file);
  if (ok) {
    file.Seek(0);
    ok = FID3v2.ReadFromFile(file) && FAPEtag.ReadFromFile(file);
  }
  char hb[40];
  if (ok) {
    FFileLength = file.Size();
    // The ID3v2 size is the offset of the header, so the tag must be read before this seek.
    // Success means only that 40 bytes were there; the "MAC " mark is left to FGetValid.
    file.Seek(FID3v2.FSize);
    ok = file.ReadExact(hb, sizeof hb);
  }
  if (!ok) {
    ResetData();
    return false;
  }
  const std::string_view h(hb, sizeof hb);
  FHeader.ID = std::string(h.substr(0, 4));
  FHeader.VersionID = media::Le16(h, 4);
  FHeader.CompressionID = media::Le16(h, 6);
  FHeader.Flags = media::Le16(h, 8);
  FHeader.Channels = media::Le16(h, 10);
  FHeader.SampleRate = static_cast<int32_t>(media::Le32(h, 12));
  FHeader.HeaderBytes = static_cast<int32_t>(media::Le32(h, 16));
  FHeader.TerminatingBytes = static_cast<int32_t>(media::Le32(h, 20));
  FHeader.Frames = static_cast<int32_t>(media::Le32(h, 24));
  FHeader.FinalSamples = static_cast<int32_t>(media::Le32(h, 28));
  FHeader.PeakLevel = (FHeader.Flags & 0x04) ? static_cast<int32_t>(media::Le32(h, 32)) : 0;
  FHeader.SeekElements = (FHeader.Flags & 0x10) ? media::Le32(h, 36) : 0;
  return true;
}

namespace {

// FGetValid calls this, so it must not go through FGetSamplesPerFrame, which calls FGetValid and
// would recurse without end. Version 3850 gives 73728 at compression 4000 but 9216 at 2000.
int64_t SamplesPerFrameOf(const MonkeyHeader& h) {
  if (h.VersionID >= 3950) return 294912;
  if (h.VersionID >= 3900 || (h.VersionID >= 3800 && h.CompressionID == 4000)) return 73728;
  return 9216;
}

}  // namespace

bool TMonkey::FGetValid() const {
  // Without a frame there is no audio, and the last frame holds at least one sample and no
  // more than a whole frame: any other count gives a negative or made-up duration.
  return FHeader.ID == "MAC " && FHeader.SampleRate > 0 && FHeader.Channels != 0 &&
         FHeader.Frames > 0 && FHeader.FinalSamples > 0 &&
         FHeader.FinalSamples <= SamplesPerFrameOf(FHeader);
}

uint8_t TMonkey::FGetBits() const {
  if (!FGetValid()) return 0;
  if (FHeader.Flags & 0x08) return 24;
  if (FHeader.Flags & 0x01) return 8;
  return 16;
}

int64_t TMonkey::FGetSamplesPerFrame() const {
  if (!FGetValid()) return 0;
  return SamplesPerFrameOf(FHeader);
}

int64_t TMonkey::FGetSamples() const {
  if (!FGetValid()) return 0;
  // Only the last frame may be short: version 3990 with 3 frames and 1000 final samples gives
  // 294912 * 2 + 1000 = 590824.
  return FGetSamplesPerFrame() * (int64_t{FHeader.Frames} - 1) + FHeader.FinalSamples;
}

double TMonkey::FGetDuration() const {
  if (!FGetValid()) return 0;
  return double(FGetSamples()) / FHeader.SampleRate;
}

uint32_t TMonkey::FGetBitrate() const {
  const int64_t samples = FGetSamples();
  if (!FGetValid() || samples <= 0) return 0;
  // Bytes per sample times kHz times 8 is kbit/s: 1,000,000 bytes for 590824 samples at 44100 Hz
  // give 597. The length counts the whole file, tags included.
  return media::TruncToUint32(double(FFileLength) / samples * (FHeader.SampleRate / 1000.0) * 8);
}

double TMonkey::FGetRatio() const {
  const double raw = double(FGetSamples()) * FHeader.Channels * FGetBits() / 8 + 44;
  return raw == 0 ? 0 : double(FFileLength) / raw * 100;
}

double TMonkey::FGetPeak() const {
  if (!FGetValid() || !(FHeader.Flags & 0x04)) return 0;
  const int bits = FGetBits();
  // A 16-bit peak of 16384 becomes 50 percent.
  const double scale = bits == 16 ? 1.0 / 32768 : bits == 24 ? 1.0 / 8388608 : 1.0 / 128;
  return FHeader.PeakLevel * scale * 100;
}

std::string TMonkey::FGetVersion() const {
  if (FHeader.VersionID == 0) return {};
  // Written with "." whatever the locale: 3990 gives "3.99".
  const unsigned hundredths = (FHeader.VersionID + 5u) / 10u;
  // 4000 leaves a fraction of 0, which the ".0" pads to "4.00".
  const unsigned fraction = hundredths % 100;
  return std::to_string(hundredths / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string TMonkey::FGetCompression() const {
  static constexpr const char* kNames[5] = {"Unknown", "Fast", "Normal", "High", "Extra High"};
  // 4000 gives level 4, "Extra High"; 5000 gives 5, outside the table, and so "Unknown".
  const int level = FHeader.CompressionID / 1000;
  return level >= 0 && level <= 4 ? kNames[level] : kNames[0];
}

std::string TMonkey::FGetChannelMode() const { return ChannelModeName(FHeader.Channels); }

}  // namespace taliq
