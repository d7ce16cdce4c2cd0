// The presets' enumerations as names, encoders, formats, rates and sizes.
#include <array>

#include "media/engine/converter_presets.h"

namespace taliq::media::engine {
namespace {

// Turns enumeration values into names, encoders, formats, rates and sizes by using the member's
// number as an index into constant arrays. The arrays must therefore keep the order of the
// enumerations: a member inserted on one side only shifts the answers after it. Text lookups
// outside a table give an empty view instead of throwing, and the profiles rely on that to refuse
// a bad stored number. Names can also be searched the other way, from text to member.
template <class Enum, size_t N>
std::string_view Lookup(const std::array<const char*, N>& names, Enum value) {
  const auto i = static_cast<int32_t>(value);
  // Stored numbers arrive here unchecked, so this is a normal case: 10 in the ten-entry preset
  // table gives an empty view.
  if (i < 0 || static_cast<size_t>(i) >= N) return {};
  return names[static_cast<size_t>(i)];
}

template <class Enum, size_t N>
bool Find(const std::array<const char*, N>& names, std::string_view name, Enum& value) {
  // The comparison is case-sensitive, so "PAL" does not find "pal". On a hit the index is the
  // member: "ntsc" gives 1. Without one, `value` is left as it was.
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

constexpr std::array<const char*, 3> kTargets = {"pal", "ntsc", "film"};
constexpr std::array<const char*, 5> kImageTypes = {"bitmap", "jpeg", "png", "gif", "tiff"};
constexpr std::array<const char*, 10> kPresets = {"ultrafast", "superfast", "veryfast", "faster",
                                                  "fast",      "medium",    "slow",     "slower",
                                                  "veryslow",  "placebo"};
constexpr std::array<const char*, 9> kAudioMembers = {
    "AAC", "WMAV2", "AC3", "MP2", "MP3", "PCM_S16LE", "RA1", "AMR_NB", "VORBIS"};
// Runs parallel to kAudioMembers: entry 4 is MP3 there and libmp3lame here. Entry 0 is changed by
// InstalledEncoderName when a profile is applied.
constexpr std::array<const char*, 9> kAudioCodecs = {
    "libfaac",   "wmav2",    "ac3",
    "mp2",       "libmp3lame", "pcm_s16le",
    "real_144",  "libopencore_amrnb", "libvorbis"};
constexpr std::array<const char*, 11> kVideoMembers = {"H263", "H264",     "MPEG4", "WMV2",
                                                       "MPEG2VIDEO", "MSMPEGV3", "RV20", "XVID",
                                                       "FLV",  "VP8",      "HEVC"};
// Runs parallel to kVideoMembers, whose texts differ from the encoder names: entry 1 is H264 there
// and libx264 here.
constexpr std::array<const char*, 11> kVideoCodecs = {"h263",   "libx264",    "mpeg4",   "wmv2",
                                                      "mpeg2video", "msmpeg4", "rv20", "libxvid",
                                                      "flv",    "libvpx",     "libx265"};
// True for H263, WMV2, RV20, FLV and VP8, in the order of kVideoMembers. The custom video profile
// sets ThreadCount to 1 for these.
constexpr std::array<bool, 11> kVideoSingleThreaded = {true,  false, false, true, false, false,
                                                       true,  false, true,  true, false};
// Entry 0 belongs to F_NONE, so an empty result means either no format or a number outside the
// table. A caller that must tell them apart tests for F_NONE first.
constexpr std::array<const char*, 18> kFormats = {
    "",    "rm",  "mp4", "asf",  "avi", "3gp", "3g2",  "flv",  "mov",
    "psp", "ipod", "svcd", "vcd", "vob", "dvd", "webm", "ac3", "matroska"};

// The fraction is what the encoder gets and the value is the short decimal form. They are not
// equal: 24000/1001 is about 23.976, while the value is 23.97.
struct RateRow {
  TRational fraction;
  double value;
};
constexpr std::array<RateRow, 8> kRates = {{{{0, 0}, 0.0},
                                            {{15000, 1001}, 14.99},
                                            {{20, 1}, 20.0},
                                            {{24000, 1001}, 23.97},
                                            {{24, 1}, 24.0},
                                            {{25, 1}, 25.0},
                                            {{30000, 1001}, 29.97},
                                            {{30, 1}, 30.0}}};

using enum TAVFrameSize;
// Sizes come from the number columns, not from the caption. Row order matters because
// TAVCustomVideoProfile::FrameSize takes the first match: fsWvga and fsHd480 are both 852x480, and
// fsWvga wins.
constexpr std::array<FrameSizeRow, 38> kFrameSizes = {{
    {fsOriginal, "Original", 0, 0},
    {fsNtsc, "ntsc(720x480)", 720, 480},
    {fsPal, "pal(720x576)", 720, 576},
    {fsQntsc, "352x240", 352, 240},
    {fsIPaq, "240x240)", 240, 240},
    {fsPsp, "368x208", 368, 208},
    {fsSpal, "spal(768x576)", 768, 576},
    {fsIPhone, "480x320", 480, 320},
    {fsSqcif, "sqcif(128x96)", 128, 96},
    {fsQcif, "qcif(176x144)", 176, 144},
    {fsCif, "cif(352x288)", 352, 288},
    {fs4cif, "4cif(704x576)", 704, 576},
    {fs16cif, "16cif(1408x1152)", 1408, 1152},
    {fsQqvga, "qqvga(160x120)", 160, 120},
    {fsQvga, "qvga(320x240)", 320, 240},
    {fsVga, "vga(640x480)", 640, 480},
    {fsSvga, "svga(800x600)", 800, 600},
    {fsXga, "xga(1024x768)", 1024, 768},
    {fsUxga, "uxga(1600x1200)", 1600, 1200},
    {fsQxga, "qxga(2048x1536)", 2048, 1536},
    {fsSxga, "sxga(1280x1024)", 1280, 1024},
    {fsQsxga, "qsxga(2560x2048)", 2560, 2048},
    {fsHsxga, "hsxga(5120x4096)", 5120, 4096},
    {fsWvga, "wvga(852x480)", 852, 480},
    {fsWxga, "wxga(1366x678)", 1366, 768},
    {fsWsxga, "wsxga(1600x1024)", 1600, 1024},
    {fsWuxga, "wuxga(1920x1200)", 1920, 1200},
    {fsWoxga, "woxga(2560x1600)", 2560, 1600},
    {fsWqsxga, "wqsxga(3200x2048)", 3200, 2048},
    {fsWquxga, "wquxga(3840x2400)", 3840, 2400},
    {fsWhsxga, "whsxga(6400x4096)", 6400, 4096},
    {fsWhuxga, "whuxga(7680x4800)", 7680, 4800},
    {fsCga, "cga(320x200)", 320, 200},
    {fsEga, "ega(640x350)", 640, 350},
    {fsHd480, "hd480(852x480)", 852, 480},
    {fsHd720, "hd720(1280x720)", 1280, 720},
    {fsHd1080, "hd1080(1920x1080)", 1920, 1080},
    {fsMceHd, "1440x1080", 1440, 1080},
}};

}  // namespace

std::string_view TargetName(TAVTarget value) { return Lookup(kTargets, value); }
std::string_view ImageTypeName(TAVImageType value) { return Lookup(kImageTypes, value); }
std::string_view PresetName(TPreset value) { return Lookup(kPresets, value); }
std::string_view AudioEncoderMemberName(TCustomAudioEncoder value) {
  return Lookup(kAudioMembers, value);
}
std::string_view VideoEncoderMemberName(TCustomVideoEncoder value) {
  return Lookup(kVideoMembers, value);
}
bool FindTarget(std::string_view name, TAVTarget& value) { return Find(kTargets, name, value); }
bool FindPreset(std::string_view name, TPreset& value) { return Find(kPresets, name, value); }

std::string_view AudioEncoderCodec(TCustomAudioEncoder value) {
  return Lookup(kAudioCodecs, value);
}
std::string_view VideoEncoderCodec(TCustomVideoEncoder value) {
  return Lookup(kVideoCodecs, value);
}
bool VideoEncoderSingleThreaded(TCustomVideoEncoder value) {
  const auto i = static_cast<int32_t>(value);
  // The range tests come first, so the array is not read for a number outside it; such a number
  // counts as not single-threaded.
  return i >= 0 && static_cast<size_t>(i) < kVideoSingleThreaded.size() &&
         kVideoSingleThreaded[static_cast<size_t>(i)];
}

std::string_view InstalledEncoderName(std::string_view profile_encoder) {
  // Other names come back unchanged as a view of the caller's own characters, so that text must
  // outlive the result.
  return profile_encoder == "libfaac" ? std::string_view("aac") : profile_encoder;
}

std::string_view FormatName(TCustomAVFormat value) { return Lookup(kFormats, value); }

TRational FrameRateFraction(TCustomFrameRate value) {
  const auto i = static_cast<int32_t>(value);
  if (i < 0 || static_cast<size_t>(i) >= kRates.size()) return {};
  return kRates[static_cast<size_t>(i)].fraction;
}

double FrameRateValue(TCustomFrameRate value) {
  const auto i = static_cast<int32_t>(value);
  // An unknown member gives the same 0 as rOriginal, so the result alone does not tell them apart.
  if (i < 0 || static_cast<size_t>(i) >= kRates.size()) return 0.0;
  return kRates[static_cast<size_t>(i)].value;
}

// The span points at a constant array with static storage, so callers may keep it.
std::span<const FrameSizeRow> FrameSizeTable() { return kFrameSizes; }

}  // namespace taliq::media::engine
