// The profiles: what each applies to a converter's options, and how the
// custom ones are stored in the "Profile" section of an INI file.
#include "media/engine/converter_presets.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "foundation/string_list.h"
#include "media/engine/converter.h"

namespace taliq::media::engine {
namespace {

// Applies each profile's settings to a converter's options and moves profiles to and from numbered
// INI keys. The disc profiles share one routine fed by constant tables. The custom video profile
// builds on the audio one: applying, saving, loading and assigning each run the base step first
// and then add or override the video part. Loading does not check numbers against their
// enumerations; an encoder or format number that no table holds makes ApplyProfile throw. Profiles
// also keep list_ in step with the list that holds them.
constexpr std::string_view kSection = "Profile";

// The suffix lets one section hold many profiles: "Format" with index 3 is the key "Format3".
std::string Key(std::string_view word, int32_t index) {
  return std::string(word) + std::to_string(index);
}

// --- Typed values in the section ---

std::string ReadText(const IniFile& ini, std::string_view word, int32_t index,
                     std::string_view fallback) {
  return ini.ReadString(kSection, Key(word, index), fallback);
}

// A missing key reads as empty text, so missing, empty, malformed and out-of-range values all end
// in the fallback.
int32_t ReadInteger(const IniFile& ini, std::string_view word, int32_t index, int32_t fallback) {
  const std::string text = ReadText(ini, word, index, "");
  if (text.empty()) return fallback;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // *end refuses trailing text, as in "12x", and text without digits. The limits refuse numbers
  // such as 3000000000, which fit long long but not int32_t.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<int32_t>(value);
}

double ReadFloat(const IniFile& ini, std::string_view word, int32_t index, double fallback) {
  const std::string text = ReadText(ini, word, index, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan" and overflows "1e999" to infinity; isfinite turns all of
  // these into the fallback.
  if (*end != '\0' || !std::isfinite(value)) return fallback;
  return value;
}

bool WriteText(IniFile& ini, std::string_view word, int32_t index, std::string_view value) {
  return ini.WriteString(kSection, Key(word, index), value);
}

bool WriteInteger(IniFile& ini, std::string_view word, int32_t index, int64_t value) {
  return WriteText(ini, word, index, std::to_string(value));
}

bool WriteFloat(IniFile& ini, std::string_view word, int32_t index, double value) {
  // Fifteen significant digits keep short decimals short, so 0.1 is stored as "0.1". With sign,
  // point and exponent the text still fits easily in 40 characters.
  char text[40];
  std::snprintf(text, sizeof(text), "%.15g", value);
  return WriteText(ini, word, index, text);
}

template <class Enum>
Enum ReadOrdinal(const IniFile& ini, std::string_view word, int32_t index, Enum fallback) {
  // The enumerations are based on int32_t, so the cast can hold a number without a member, such as
  // 42. It is kept as it is until a table lookup fails on it.
  return static_cast<Enum>(ReadInteger(ini, word, index, static_cast<int32_t>(fallback)));
}

// --- The option lines as one comma text ---

std::string ToCommaText(const StringList& lines) {
  // The lines are folded into one text because an INI value cannot hold a line break;
  // FromCommaText splits it again.
  TMyStringList list;
  for (const std::string& line : lines.Lines()) list.Add(line);
  return list.CommaText();
}

StringList FromCommaText(std::string_view text) {
  TMyStringList list;
  list.SetCommaText(text);
  StringList lines;
  for (int i = 0; i < list.GetCount(); ++i) lines.Add(list.Get(i));
  return lines;
}

// --- Applying ---

void CheckSameClass(const TAVProfile& self, const TAVProfile& source) {
  // Compares the text of the names, and only the exact class passes: a video profile cannot be
  // assigned to an audio one although it derives from it. The static_casts in the AssignProperties
  // overrides depend on this check.
  if (std::string_view(self.ClassName()) != source.ClassName()) {
    throw std::invalid_argument(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                                self.ClassName());
  }
}

// Film takes the default branch, as does a number outside the enumeration.
TRational TargetFrameRate(TAVTarget target) {
  switch (target) {
    case TAVTarget::pal:
      return {25, 1};
    case TAVTarget::ntsc:
      return {30000, 1001};
    default:
      return {24000, 1001};
  }
}

// One constant row per disc type, read by ApplyDisc. The last two fields have marker values for
// settings that a disc leaves alone.
struct DiscSettings {
  const char* video_codec;
  const char* audio_codec;
  const char* format;
  // Only pal uses the first pair; ntsc and film share the second.
  int32_t pal_width, pal_height, ntsc_width, ntsc_height;
  int32_t video_bitrate, audio_bitrate;
  // Every table must fill all five pairs, since ApplyDisc passes each one on and an unfilled pair
  // would hold null pointers.
  std::array<std::pair<const char*, const char*>, 5> options;
  int32_t sample_rate;
  int32_t channels;  // 0: unchanged
  float preload;     // below 0: unchanged
};

// Bitrate, maxrate and minrate are all 1150000, which asks for a constant video rate. This is the
// only table that sets channels and preload.
constexpr DiscSettings kVcd = {"mpeg1video", "mp2", "vcd", 352, 288, 352, 240, 1150000, 224000,
                               {{{"maxrate", "1150000"}, {"minrate", "1150000"},
                                 {"bufsize", "327680"}, {"packetsize", "2324"},
                                 {"muxrate", "1411200"}}},
                               44100, 2, 0.44f};
constexpr DiscSettings kSvcd = {"mpeg2video", "mp2", "svcd", 480, 576, 480, 480, 2040000, 224000,
                                {{{"maxrate", "2516000"}, {"minrate", "0"},
                                  {"bufsize", "1835008"}, {"scan_offset", "1"},
                                  {"packetsize", "2324"}}},
                                44100, 0, -1.0f};
constexpr DiscSettings kDvd = {"mpeg2video", "ac3", "dvd", 720, 576, 720, 480, 6000000, 448000,
                               {{{"maxrate", "9000000"}, {"minrate", "0"},
                                 {"bufsize", "1835008"}, {"packetsize", "2048"},
                                 {"muxrate", "10080000"}}},
                               48000, 0, -1.0f};

// Film is a mix: a DVD for film gets the 720x480 size and "g=18" of the NTSC branch, but the rate
// 24000/1001 from TargetFrameRate.
bool ApplyDisc(const DiscSettings& disc, TAVTarget target, TAVConvertOptions& o) {
  TVideoOptions& video = o.VideoOptions();
  TAudioOptions& audio = o.AudioOptions();
  video.SetEncoderVideoCodecName(disc.video_codec);
  audio.SetEncoderAudioCodecName(disc.audio_codec);
  o.OutputFormat = disc.format;
  if (target == TAVTarget::pal) {
    video.FrameWidth = disc.pal_width;
    video.FrameHeight = disc.pal_height;
    o.OutputOptions.Add("g=15");
  } else {
    video.FrameWidth = disc.ntsc_width;
    video.FrameHeight = disc.ntsc_height;
    o.OutputOptions.Add("g=18");
  }
  video.Bitrate = disc.video_bitrate;
  audio.Bitrate = disc.audio_bitrate;
  for (const auto& [name, value] : disc.options) o.SetAdvancedOption(name, value);
  audio.AudioSampleRate = disc.sample_rate;
  if (disc.channels != 0) audio.AudioChannels = disc.channels;
  if (disc.preload >= 0) o.MuxerOptions().MuxPreload = disc.preload;
  video.FrameRate = TargetFrameRate(target);
  return true;
}

// FFmpeg's pixel format numbers.
constexpr int32_t kYuv420p = 0;
constexpr int32_t kYuv422p = 4;
constexpr int32_t kYuv411p = 7;

}  // namespace

// --- TAVProfile ---

TAVProfile::TAVProfile(unaComponent* owner) : unaComponent(owner) {}

// Covers a profile whose BeforeDestruction did not run; after it has run, list_ is null and this
// does nothing.
TAVProfile::~TAVProfile() { LeaveList(); }

void TAVProfile::BeforeDestruction() {
  LeaveList();
  unaComponent::BeforeDestruction();
}

void TAVProfile::LeaveList() {
  // RemoveProfile sets list_ to null, so a repeated call has no effect.
  if (list_ != nullptr) list_->RemoveProfile(this);
}

void TAVProfile::SetProfileList(TAVProfileList* list) {
  // Without this test, setting the current list again would remove the profile and append it,
  // losing its position.
  if (list == list_) return;
  LeaveList();
  if (list != nullptr) list->AddProfile(this);
}

int32_t TAVProfile::Index() const { return list_ == nullptr ? -1 : list_->IndexOf(this); }

void TAVProfile::SetIndex(int32_t value) {
  if (list_ == nullptr) return;
  const int32_t current = list_->IndexOf(this);
  // A listed profile means a count of at least one, so `last` is never negative here.
  const int32_t last = list_->ProfileCount() - 1;
  if (value < 0) value = 0;
  if (value > last) value = last;
  // Move does not check its arguments, so the clamping above is required. In a list of three, 9
  // becomes 2 and -5 becomes 0.
  if (value != current) list_->Move(current, value);
}

bool TAVProfile::ApplyProfile(TAVConverter& converter) {
  return ApplyProfile(converter.ConvertOptions());
}

bool TAVProfile::DoSaveProfile(IniFile& ini, int32_t index) const {
  // The && chain stops at the first failed write, so the keys after it are not attempted.
  return WriteText(ini, "Description", index, description_) &&
         WriteText(ini, "Extension", index, GetExtension()) &&
         WriteText(ini, "Category", index, category_);
}

void TAVProfile::DoLoadProfile(const IniFile& ini, int32_t index) {
  // The current value is passed as the fallback, which is how a missing key leaves the property
  // unchanged.
  SetDescription(ReadText(ini, "Description", index, description_));
  SetExtension(ReadText(ini, "Extension", index, GetExtension()));
  SetCategory(ReadText(ini, "Category", index, category_));
}

void TAVProfile::Assign(const TAVProfile& source) {
  CheckSameClass(*this, source);
  // Assigning a profile to itself passes the class check and then does nothing.
  if (&source != this) AssignProperties(source);
}

void TAVProfile::AssignProperties(const TAVProfile& source) {
  SetDescription(source.description_);
  SetExtension(source.GetExtension());
  SetCategory(source.category_);
}

unaComponent* TAVProfile::GetParentComponent() const { return list_; }

void TAVProfile::SetParentComponent(unaComponent* parent) {
  // Leaving happens even while loading; only the join is skipped then, and ReadState does it
  // instead.
  LeaveList();
  if (loading()) return;
  if (auto* list = dynamic_cast<TAVProfileList*>(parent)) SetProfileList(list);
}

void TAVProfile::ReadState(unaComponent* parent) {
  if (auto* list = dynamic_cast<TAVProfileList*>(parent)) SetProfileList(list);
}

void TAVProfile::Notification(unaComponent* component, unaComponentOperation operation) {
  // The list is going away, so the pointer is dropped here; otherwise a later LeaveList would call
  // into a freed list.
  if (operation == opRemove && component == list_) list_ = nullptr;
  unaComponent::Notification(component, operation);
}

// --- Target, disc, DV, image and H.264 profiles ---

void TAVTargetProfile::AssignProperties(const TAVProfile& source) {
  TAVProfile::AssignProperties(source);
  // The cast relies on Assign having checked that both objects have the same class.
  SetTarget(static_cast<const TAVTargetProfile&>(source).Target());
}

TAVVcdProfile::TAVVcdProfile(unaComponent* owner) : TAVTargetProfile(owner) {
  SetDescription("VCD");
  SetExtension(".mpg");
}
bool TAVVcdProfile::ApplyProfile(TAVConvertOptions& o) { return ApplyDisc(kVcd, Target(), o); }

TAVSVcdProfile::TAVSVcdProfile(unaComponent* owner) : TAVTargetProfile(owner) {
  SetDescription("SVCD");
  SetExtension(".mpg");
}
bool TAVSVcdProfile::ApplyProfile(TAVConvertOptions& o) { return ApplyDisc(kSvcd, Target(), o); }

TAVDvdProfile::TAVDvdProfile(unaComponent* owner) : TAVTargetProfile(owner) {
  SetDescription("DVD");
  SetExtension(".vob");
}
bool TAVDvdProfile::ApplyProfile(TAVConvertOptions& o) { return ApplyDisc(kDvd, Target(), o); }

TAVDvProfile::TAVDvProfile(unaComponent* owner) : TAVTargetProfile(owner) {
  SetDescription("DV");
  SetExtension(".dv");
}
// PAL gets 576 lines in 4:2:0, while ntsc and film get 480 lines in 4:1:1. Codec names and
// bitrates are left as the options have them.
bool TAVDvProfile::ApplyProfile(TAVConvertOptions& o) {
  TVideoOptions& video = o.VideoOptions();
  o.OutputFormat = "dv";
  video.FrameWidth = 720;
  if (Target() == TAVTarget::pal) {
    video.FrameHeight = 576;
    video.SetFramePixFormat(kYuv420p);
  } else {
    video.FrameHeight = 480;
    video.SetFramePixFormat(kYuv411p);
  }
  o.AudioOptions().AudioSampleRate = 48000;
  o.AudioOptions().AudioChannels = 2;
  video.FrameRate = TargetFrameRate(Target());
  return true;
}

TAVDv50Profile::TAVDv50Profile(unaComponent* owner) : TAVTargetProfile(owner) {
  SetDescription("DV50");
  SetExtension(".dv");
}
// Sets just the pixel format and the frame rate; frame size, output format and audio settings stay
// as the caller left them.
bool TAVDv50Profile::ApplyProfile(TAVConvertOptions& o) {
  o.VideoOptions().SetFramePixFormat(kYuv422p);
  o.VideoOptions().FrameRate = TargetFrameRate(Target());
  return true;
}

TAVImageProfile::TAVImageProfile(unaComponent* owner) : TAVProfile(owner) {
  SetDescription("Image Sequence Profile");
}
// Only the thread count changes; the image type plays no part in applying.
bool TAVImageProfile::ApplyProfile(TAVConvertOptions& o) {
  o.ThreadCount = 1;
  return true;
}
void TAVImageProfile::AssignProperties(const TAVProfile& source) {
  TAVProfile::AssignProperties(source);
  SetImageType(static_cast<const TAVImageProfile&>(source).ImageType());
}

TAVX264Profile::TAVX264Profile(unaComponent* owner) : TAVProfile(owner) {
  SetDescription("H264 Profile");
  SetExtension(".mp4");
}
bool TAVX264Profile::ApplyProfile(TAVConvertOptions& o) {
  // The lookup comes before any change, so a bad preset number throws with the options untouched.
  const std::string_view name = PresetName(preset_);
  if (name.empty()) {
    throw ConvertError("Invalid preset value " + std::to_string(static_cast<int32_t>(preset_)));
  }
  o.SetAdvancedOption("preset", name);
  return true;
}
void TAVX264Profile::AssignProperties(const TAVProfile& source) {
  TAVProfile::AssignProperties(source);
  Setpreset(static_cast<const TAVX264Profile&>(source).preset());
}

// --- Custom audio profile ---

bool TAVCustomAudioProfile::ApplyProfile(TAVConvertOptions& o) {
  // Video is turned off for an audio-only result. The derived video profile turns it on again
  // after this step, but subtitles stay off for both.
  o.VideoOptions().VideoDisable = true;
  o.SubtitleOptions().SubtitleDisable = true;
  TAudioOptions& audio = o.AudioOptions();
  // With stream copy the rest is skipped: encoder, output format, bitrate, sample rate, channels
  // and the option lines. The video profile still applies its own part afterwards.
  if (audio.AudioStreamCopy) return true;
  const std::string_view codec = AudioEncoderCodec(audio_encoder_);
  if (codec.empty()) {
    throw ConvertError("Invalid AudioEncoder value " +
                       std::to_string(static_cast<int32_t>(audio_encoder_)));
  }
  // AAC is looked up as "libfaac" and reaches the options as "aac"; the other names pass through
  // unchanged.
  audio.SetEncoderAudioCodecName(std::string(InstalledEncoderName(codec)));
  // FormatName gives an empty text for F_NONE too, so this test must come first. F_NONE keeps the
  // output format already set.
  if (format_ != TCustomAVFormat::F_NONE) {
    const std::string_view format = FormatName(format_);
    if (format.empty()) {
      throw ConvertError("Invalid Format value " + std::to_string(static_cast<int32_t>(format_)));
    }
    o.OutputFormat = format;
  }
  // Rounds half to even, as the default rounding mode does.
  const double bitrate = std::nearbyint(audio_bitrate_ * 1000.0);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. It must precede the cast, which is undefined for a double outside int32_t.
  if (!(bitrate >= INT32_MIN && bitrate <= INT32_MAX)) {
    throw ConvertError("Invalid AudioBitrate value " + std::to_string(audio_bitrate_));
  }
  audio.Bitrate = static_cast<int32_t>(bitrate);
  audio.AudioSampleRate = sample_rate_;
  // Any stored number other than mono1 gives two channels, including one outside the enumeration.
  audio.AudioChannels = audio_channels_ == TCustomAudioChannels::mono1 ? 1 : 2;
  for (const std::string& line : options_.Lines()) {
    // Splits at the first '=' only, so "a=b=c" sets the option a to "b=c". A line without '=' sets
    // an option with an empty value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      o.SetAdvancedOption(line, "");
    } else {
      o.SetAdvancedOption(std::string_view(line).substr(0, eq),
                          std::string_view(line).substr(eq + 1));
    }
  }
  return true;
}

bool TAVCustomAudioProfile::DoSaveProfile(IniFile& ini, int32_t index) const {
  // The video profile calls this first and then writes "1" over the "0" in IsVideo.
  return TAVProfile::DoSaveProfile(ini, index) && WriteText(ini, "IsVideo", index, "0") &&
         WriteInteger(ini, "SampleRate", index, sample_rate_) &&
         WriteInteger(ini, "AudioEncoder", index, static_cast<int32_t>(audio_encoder_)) &&
         WriteInteger(ini, "AudioChannels", index, static_cast<int32_t>(audio_channels_)) &&
         WriteFloat(ini, "AudioBitrate", index, audio_bitrate_) &&
         WriteInteger(ini, "Format", index, static_cast<int32_t>(format_)) &&
         WriteText(ini, "Options", index, ToCommaText(options_));
}

void TAVCustomAudioProfile::DoLoadProfile(const IniFile& ini, int32_t index) {
  // IsVideo is not read back, because the object's class is already fixed; whoever creates the
  // profile has to choose the class before loading.
  TAVProfile::DoLoadProfile(ini, index);
  SetSampleRate(ReadInteger(ini, "SampleRate", index, sample_rate_));
  SetAudioEncoder(ReadOrdinal(ini, "AudioEncoder", index, audio_encoder_));
  SetAudioChannels(ReadOrdinal(ini, "AudioChannels", index, audio_channels_));
  SetAudioBitrate(ReadFloat(ini, "AudioBitrate", index, audio_bitrate_));
  SetFormat(ReadOrdinal(ini, "Format", index, format_));
  // The fallback is the current options in comma form, so a missing key sends them through the
  // same conversion and back.
  SetOptions(FromCommaText(ReadText(ini, "Options", index, ToCommaText(options_))));
}

void TAVCustomAudioProfile::AssignProperties(const TAVProfile& source) {
  TAVProfile::AssignProperties(source);
  const auto& s = static_cast<const TAVCustomAudioProfile&>(source);
  SetSampleRate(s.sample_rate_);
  SetAudioEncoder(s.audio_encoder_);
  SetAudioBitrate(s.audio_bitrate_);
  SetAudioChannels(s.audio_channels_);
  SetFormat(s.format_);
  SetOptions(s.options_);
}

// --- Custom video profile ---

TAVFrameSize TAVCustomVideoProfile::FrameSize() const {
  // The first match wins, so 852x480 gives fsWvga. The unset size 0x0 matches the fsOriginal row,
  // and a size without a row, such as 1000x500, also ends as fsOriginal.
  for (const FrameSizeRow& row : FrameSizeTable()) {
    if (row.width == frame_width_ && row.height == frame_height_) return row.size;
  }
  return TAVFrameSize::fsOriginal;
}

bool TAVCustomVideoProfile::ApplyProfile(TAVConvertOptions& o) {
  // Must run before the video settings, because it sets VideoDisable to true and the line after
  // next undoes that.
  const bool result = TAVCustomAudioProfile::ApplyProfile(o);
  TVideoOptions& video = o.VideoOptions();
  video.VideoDisable = false;
  const std::string_view codec = VideoEncoderCodec(video_encoder_);
  if (codec.empty()) {
    throw ConvertError("Invalid VideoEncoder value " +
                       std::to_string(static_cast<int32_t>(video_encoder_)));
  }
  video.SetEncoderVideoCodecName(std::string(codec));
  // Other encoders leave ThreadCount as the caller set it.
  if (VideoEncoderSingleThreaded(video_encoder_)) o.ThreadCount = 1;
  if (video_encoder_ == TCustomVideoEncoder::H264) {
    // A temporary profile without owner or list, used to set the "preset" option through the same
    // checked lookup. These H264 settings are made after the user's option lines.
    TAVX264Profile speed;
    speed.Setpreset(TPreset::faster);
    speed.ApplyProfile(o);
    video.SetPass(1);
    o.SetAdvancedOption("mbd", "rd");
    o.SetAdvancedOption("level", "41");
  }
  // Width and height are tested separately; zero or less leaves that dimension of the options
  // alone.
  if (frame_width_ > 0) video.FrameWidth = frame_width_;
  if (frame_height_ > 0) video.FrameHeight = frame_height_;
  // Widened before multiplying, so the product cannot overflow. 3000000 kbit/s gives 3000000000
  // and is refused; 2147483 is the largest value that passes.
  const int64_t bitrate = static_cast<int64_t>(video_bitrate_) * 1000;
  if (bitrate < INT32_MIN || bitrate > INT32_MAX) {
    throw ConvertError("Invalid VideoBitrate value " + std::to_string(video_bitrate_));
  }
  video.Bitrate = static_cast<int32_t>(bitrate);
  if (aspect_ == TAVAspectRatio::AR4_3) video.FrameAspectRatio = 4.0f / 3.0f;
  // Comes after the H264 branch, so pass_, which is 0 by default, is the last value given to
  // SetPass.
  video.SetPass(pass_);
  // rOriginal keeps the frame rate already in the options; r2997 sets 30000/1001.
  if (frame_rate_ != TCustomFrameRate::rOriginal) video.FrameRate = FrameRateFraction(frame_rate_);
  return result;
}

bool TAVCustomVideoProfile::DoSaveProfile(IniFile& ini, int32_t index) const {
  // The base must save first, since it writes "0" to the IsVideo key that the next write sets to
  // "1".
  return TAVCustomAudioProfile::DoSaveProfile(ini, index) &&
         WriteText(ini, "IsVideo", index, "1") &&
         WriteInteger(ini, "FrameWidth", index, frame_width_) &&
         WriteInteger(ini, "FrameHeight", index, frame_height_) &&
         WriteInteger(ini, "VideoEncoder", index, static_cast<int32_t>(video_encoder_)) &&
         WriteInteger(ini, "FrameRate", index, static_cast<int32_t>(frame_rate_)) &&
         WriteInteger(ini, "VideoBitrate", index, video_bitrate_);
}

void TAVCustomVideoProfile::DoLoadProfile(const IniFile& ini, int32_t index) {
  // Loads the shared audio keys first; the video keys below follow the same rule of falling back
  // to the current value.
  TAVCustomAudioProfile::DoLoadProfile(ini, index);
  SetFrameWidth(ReadInteger(ini, "FrameWidth", index, frame_width_));
  SetFrameHeight(ReadInteger(ini, "FrameHeight", index, frame_height_));
  SetVideoEncoder(ReadOrdinal(ini, "VideoEncoder", index, video_encoder_));
  SetFrameRate(ReadOrdinal(ini, "FrameRate", index, frame_rate_));
  SetVideoBitrate(ReadInteger(ini, "VideoBitrate", index, video_bitrate_));
}

void TAVCustomVideoProfile::AssignProperties(const TAVProfile& source) {
  TAVCustomAudioProfile::AssignProperties(source);
  const auto& s = static_cast<const TAVCustomVideoProfile&>(source);
  SetFrameWidth(s.frame_width_);
  SetFrameHeight(s.frame_height_);
  SetVideoEncoder(s.video_encoder_);
  SetFrameRate(s.frame_rate_);
  SetVideoBitrate(s.video_bitrate_);
  // Pass and aspect ratio are copied here but are not among the INI keys, so loading leaves them
  // as they are.
  SetPass(s.pass_);
  SetFrameAspectRatio(s.aspect_);
}

}  // namespace taliq::media::engine
