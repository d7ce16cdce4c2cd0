// Ready-made conversion presets ("profiles") for TAVConverter: each profile
// sets a converter's options for one kind of output (the VCD, SVCD and DVD
// discs, DV and DV50, an H.264 speed preset, image sequences), and two
// user-made kinds, audio-only and video, which are stored in and read back
// from the "Profile" section of an INI file. A TAVProfileList groups profiles
// under categories.
//
// Profiles are components (media/base/component.h): an owner frees what it
// owns, and the classes that a stored form may name are registered by class
// name (CreateProfile).
//
// Ownership: a TAVProfileList frees every profile listed in it when it goes
// (last first) and when Clear drops the custom ones; a profile freed on its
// own leaves its list first. Profiles and lists are made with unaNew and
// freed with unaFree (or unaPtr).
// Threads: a profile and its list are used by one thread at a time, as a
// converter's options are (before the conversion starts).
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_PRESETS_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_PRESETS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ini_file.h"
#include "media/base/component.h"
#include "media/engine/converter_options.h"

namespace taliq::media::engine {

class TAVConverter;
class TAVProfileList;

enum class TAVTarget : int32_t { pal, ntsc, film };
enum class TAVImageType : int32_t { bitmap, jpeg, png, gif, tiff };
enum class TPreset : int32_t {
  ultrafast,
  superfast,
  veryfast,
  faster,
  fast,
  medium,
  slow,
  slower,
  veryslow,
  placebo
};
enum class TCustomAudioChannels : int32_t { mono1, stereo2 };
enum class TAVAspectRatio : int32_t { AR_NONE, AR4_3 };
enum class TCustomAudioEncoder : int32_t {
  AAC,
  WMAV2,
  AC3,
  MP2,
  MP3,
  PCM_S16LE,
  RA1,
  AMR_NB,
  VORBIS
};
enum class TCustomVideoEncoder : int32_t {
  H263,
  H264,
  MPEG4,
  WMV2,
  MPEG2VIDEO,
  MSMPEGV3,
  RV20,
  XVID,
  FLV,
  VP8,
  HEVC
};
enum class TCustomAVFormat : int32_t {
  F_NONE,
  F_RM,
  F_MP4,
  F_ASF,
  F_AVI,
  F_3GP,
  F_3GP2,
  F_FLV,
  F_MOV,
  F_PSP,
  F_IPOD,
  F_SVCD,
  F_VCD,
  F_VOB,
  F_DVD,
  F_WEBM,
  F_AC3,
  F_MKV
};
enum class TCustomFrameRate : int32_t { rOriginal, r1499, r20, r2397, r24, r25, r2997, r30 };
enum class TAVFrameSize : int32_t {
  fsOriginal, fsNtsc,   fsPal,    fsQntsc,  fsIPaq,   fsPsp,     fsSpal,    fsIPhone,
  fsSqcif,    fsQcif,   fsCif,    fs4cif,   fs16cif,  fsQqvga,   fsQvga,    fsVga,
  fsSvga,     fsXga,    fsUxga,   fsQxga,   fsSxga,   fsQsxga,   fsHsxga,   fsWvga,
  fsWxga,     fsWsxga,  fsWuxga,  fsWoxga,  fsWqsxga, fsWquxga,  fsWhsxga,  fsWhuxga,
  fsCga,      fsEga,    fsHd480,  fsHd720,  fsHd1080, fsMceHd
};

// --- Tables. Lookups of a value outside its enumeration give empty texts
// (and false from the Find functions). ---

// The member names ("pal", "medium", "AAC", "VP8", ...).
std::string_view TargetName(TAVTarget value);
std::string_view ImageTypeName(TAVImageType value);
std::string_view PresetName(TPreset value);
std::string_view AudioEncoderMemberName(TCustomAudioEncoder value);
std::string_view VideoEncoderMemberName(TCustomVideoEncoder value);
// The members whose name is `name` (compared exactly); false when none is.
bool FindTarget(std::string_view name, TAVTarget& value);
bool FindPreset(std::string_view name, TPreset& value);

// The FFmpeg encoder a custom profile names ("libfaac", "libx264", ...).
std::string_view AudioEncoderCodec(TCustomAudioEncoder value);
std::string_view VideoEncoderCodec(TCustomVideoEncoder value);
// Whether the video encoder runs with one encoding thread only.
bool VideoEncoderSingleThreaded(TCustomVideoEncoder value);
// The encoder the installed FFmpeg offers for a profile's encoder name:
// "libfaac" is not built into Debian's FFmpeg, its native "aac" stands in.
std::string_view InstalledEncoderName(std::string_view profile_encoder);
// The output format name ("matroska" for F_MKV); empty for F_NONE.
std::string_view FormatName(TCustomAVFormat value);
// The member's frame rate as a fraction; {0, 0} for rOriginal.
TRational FrameRateFraction(TCustomFrameRate value);
// The member's frame rate as its text reads ("14.99" is 14.99); 0 for rOriginal.
double FrameRateValue(TCustomFrameRate value);

struct FrameSizeRow {
  TAVFrameSize size;
  const char* caption;  // as users have always seen it, odd ones included
  int32_t width;
  int32_t height;
};
// The 38 frame sizes in member order.
std::span<const FrameSizeRow> FrameSizeTable();

// --- Profiles ---

class TAVProfile : public media::unaComponent {
 public:
  explicit TAVProfile(unaComponent* owner = nullptr);
  ~TAVProfile() override;
  void BeforeDestruction() override;

  // The registered class name ("TAVDvdProfile", ...).
  virtual const char* ClassName() const = 0;

  const std::string& Description() const { return description_; }
  void SetDescription(std::string value) { description_ = std::move(value); }
  const std::string& Category() const { return category_; }
  void SetCategory(std::string value) { category_ = std::move(value); }
  virtual std::string GetExtension() const { return extension_; }
  virtual void SetExtension(std::string value) { extension_ = std::move(value); }

  // The list this profile is in; nullptr for none.
  TAVProfileList* ProfileList() const { return list_; }
  // Leaves the old list and joins `list` (nullptr: none); nothing when
  // `list` is the current one.
  void SetProfileList(TAVProfileList* list);
  // The position in the list; -1 without one.
  int32_t Index() const;
  // Moves the profile to `value`, clamped to the list; nothing without a list.
  void SetIndex(int32_t value);

  // Sets the converter's options for this kind of output. Returns true; a
  // stored value outside its enumeration throws ConvertError at that step,
  // leaving the settings made before it.
  virtual bool ApplyProfile(TAVConvertOptions& options) = 0;
  bool ApplyProfile(TAVConverter& converter);

  // Stores this profile's keys with the suffix `index` in the section
  // "Profile" of `ini`. False when a value cannot be stored there (a text
  // holding a line break); keys written before it stay.
  bool SaveToFile(IniFile& ini, int32_t index) const { return DoSaveProfile(ini, index); }
  // Reads the keys of `index` back; a missing key keeps the current value.
  void LoadFromFile(const IniFile& ini, int32_t index) { DoLoadProfile(ini, index); }

  // Copies the published properties of `source`, which must be of this
  // profile's own class; throws std::invalid_argument "Cannot assign a X to
  // a Y" for another class.
  void Assign(const TAVProfile& source);

  // Hooks of stored forms: a profile's parent is its list.
  unaComponent* GetParentComponent() const;
  bool HasParent() const { return true; }
  // Leaves the old list and, unless loading, joins `parent` when it is a list.
  void SetParentComponent(unaComponent* parent);
  // A profile read with a list as its parent joins that list.
  void ReadState(unaComponent* parent);

 protected:
  virtual bool DoSaveProfile(IniFile& ini, int32_t index) const;
  virtual void DoLoadProfile(const IniFile& ini, int32_t index);
  // Copies this class's own published properties (the class is checked).
  virtual void AssignProperties(const TAVProfile& source);
  void Notification(unaComponent* component, unaComponentOperation operation) override;

 private:
  friend class TAVProfileList;
  void LeaveList();

  std::string description_;
  std::string extension_;
  std::string category_;
  TAVProfileList* list_ = nullptr;
};

class TAVTargetProfile : public TAVProfile {
 public:
  using TAVProfile::TAVProfile;
  TAVTarget Target() const { return target_; }
  void SetTarget(TAVTarget value) { target_ = value; }

 protected:
  void AssignProperties(const TAVProfile& source) override;

 private:
  TAVTarget target_ = TAVTarget::pal;
};

#define TALIQ_PROFILE_CLASS(Name, Base)                        \
  class Name : public Base {                                   \
   public:                                                     \
    explicit Name(unaComponent* owner = nullptr);              \
    const char* ClassName() const override { return #Name; }   \
    using TAVProfile::ApplyProfile;                            \
    bool ApplyProfile(TAVConvertOptions& options) override;    \
  };
TALIQ_PROFILE_CLASS(TAVVcdProfile, TAVTargetProfile)
TALIQ_PROFILE_CLASS(TAVSVcdProfile, TAVTargetProfile)
TALIQ_PROFILE_CLASS(TAVDvdProfile, TAVTargetProfile)
TALIQ_PROFILE_CLASS(TAVDvProfile, TAVTargetProfile)
TALIQ_PROFILE_CLASS(TAVDv50Profile, TAVTargetProfile)
#undef TALIQ_PROFILE_CLASS

class TAVImageProfile : public TAVProfile {
 public:
  explicit TAVImageProfile(unaComponent* owner = nullptr);
  const char* ClassName() const override { return "TAVImageProfile"; }
  TAVImageType ImageType() const { return image_type_; }
  void SetImageType(TAVImageType value) { image_type_ = value; }
  using TAVProfile::ApplyProfile;
  bool ApplyProfile(TAVConvertOptions& options) override;

 protected:
  void AssignProperties(const TAVProfile& source) override;

 private:
  TAVImageType image_type_ = TAVImageType::bitmap;
};

class TAVX264Profile : public TAVProfile {
 public:
  explicit TAVX264Profile(unaComponent* owner = nullptr);
  const char* ClassName() const override { return "TAVX264Profile"; }
  TPreset preset() const { return preset_; }
  void Setpreset(TPreset value) { preset_ = value; }
  using TAVProfile::ApplyProfile;
  bool ApplyProfile(TAVConvertOptions& options) override;

 protected:
  void AssignProperties(const TAVProfile& source) override;

 private:
  TPreset preset_ = TPreset::medium;
};

class TAVCustomAudioProfile : public TAVProfile {
 public:
  using TAVProfile::TAVProfile;
  const char* ClassName() const override { return "TAVCustomAudioProfile"; }

  int32_t SampleRate() const { return sample_rate_; }
  void SetSampleRate(int32_t value) { sample_rate_ = value; }
  TCustomAudioEncoder AudioEncoder() const { return audio_encoder_; }
  void SetAudioEncoder(TCustomAudioEncoder value) { audio_encoder_ = value; }
  double AudioBitrate() const { return audio_bitrate_; }  // kbit/s
  void SetAudioBitrate(double value) { audio_bitrate_ = value; }
  TCustomAudioChannels AudioChannels() const { return audio_channels_; }
  void SetAudioChannels(TCustomAudioChannels value) { audio_channels_ = value; }
  TCustomAVFormat Format() const { return format_; }
  void SetFormat(TCustomAVFormat value) { format_ = value; }
  const StringList& Options() const { return options_; }
  void SetOptions(const StringList& value) { options_ = value; }
  // The member name of AudioEncoder.
  std::string AudioEncoderName() const { return std::string(AudioEncoderMemberName(audio_encoder_)); }

  using TAVProfile::ApplyProfile;
  bool ApplyProfile(TAVConvertOptions& options) override;

 protected:
  bool DoSaveProfile(IniFile& ini, int32_t index) const override;
  void DoLoadProfile(const IniFile& ini, int32_t index) override;
  void AssignProperties(const TAVProfile& source) override;

 private:
  int32_t sample_rate_ = 0;
  TCustomAudioEncoder audio_encoder_ = TCustomAudioEncoder::AAC;
  double audio_bitrate_ = 0;
  TCustomAudioChannels audio_channels_ = TCustomAudioChannels::mono1;
  TCustomAVFormat format_ = TCustomAVFormat::F_NONE;
  StringList options_;
};

class TAVCustomVideoProfile : public TAVCustomAudioProfile {
 public:
  using TAVCustomAudioProfile::TAVCustomAudioProfile;
  const char* ClassName() const override { return "TAVCustomVideoProfile"; }

  int32_t FrameWidth() const { return frame_width_; }
  void SetFrameWidth(int32_t value) { frame_width_ = value; }
  int32_t FrameHeight() const { return frame_height_; }
  void SetFrameHeight(int32_t value) { frame_height_ = value; }
  TCustomVideoEncoder VideoEncoder() const { return video_encoder_; }
  void SetVideoEncoder(TCustomVideoEncoder value) { video_encoder_ = value; }
  TCustomFrameRate FrameRate() const { return frame_rate_; }
  void SetFrameRate(TCustomFrameRate value) { frame_rate_ = value; }
  int32_t VideoBitrate() const { return video_bitrate_; }  // kbit/s
  void SetVideoBitrate(int32_t value) { video_bitrate_ = value; }
  int32_t Pass() const { return pass_; }
  void SetPass(int32_t value) { pass_ = value; }
  TAVAspectRatio FrameAspectRatio() const { return aspect_; }
  void SetFrameAspectRatio(TAVAspectRatio value) { aspect_ = value; }

  std::string VideoEncoderName() const { return std::string(VideoEncoderMemberName(video_encoder_)); }
  double VideoFrameRate() const { return FrameRateValue(frame_rate_); }
  // The first table row of FrameWidth x FrameHeight; fsOriginal for none.
  TAVFrameSize FrameSize() const;

  using TAVProfile::ApplyProfile;
  bool ApplyProfile(TAVConvertOptions& options) override;

 protected:
  bool DoSaveProfile(IniFile& ini, int32_t index) const override;
  void DoLoadProfile(const IniFile& ini, int32_t index) override;
  void AssignProperties(const TAVProfile& source) override;

 private:
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  TCustomVideoEncoder video_encoder_ = TCustomVideoEncoder::H263;
  TCustomFrameRate frame_rate_ = TCustomFrameRate::rOriginal;
  int32_t video_bitrate_ = 0;
  int32_t pass_ = 0;
  TAVAspectRatio aspect_ = TAVAspectRatio::AR_NONE;
};

// --- The list ---

class TAVProfileList : public media::unaComponent {
 public:
  explicit TAVProfileList(unaComponent* owner = nullptr);
  ~TAVProfileList() override;
  void BeforeDestruction() override;

  // Appends `profile` (taking it out of another list first); nothing when it
  // is listed here already.
  void AddProfile(TAVProfile* profile);
  // Takes `profile` out when it is listed here.
  void RemoveProfile(TAVProfile* profile);
  // Throws std::out_of_range "List index out of bounds (N)" outside 0 ... count - 1.
  TAVProfile* GetProfile(int32_t index) const;
  // Copies `profile`'s published properties into the listed profile at
  // `index` (see TAVProfile::Assign): the same class only.
  void SetProfile(int32_t index, const TAVProfile& profile);
  int32_t ProfileCount() const { return static_cast<int32_t>(profiles_.size()); }
  // Removes and frees the custom profiles (audio and video), last first; the
  // others stay.
  void Clear();
  const StringList& Categories() const { return categories_; }
  void SetCategories(const StringList& value) { categories_ = value; }

  // Hooks of stored forms: hands `proc` the listed profiles whose owner is
  // `root`, in list order; SetChildOrder moves a listed profile.
  void GetChildren(const std::function<void(unaComponent*)>& proc, unaComponent* root) const;
  void SetChildOrder(unaComponent* child, int32_t order);

 protected:
  void Notification(unaComponent* component, unaComponentOperation operation) override;

 private:
  friend class TAVProfile;
  int32_t IndexOf(const TAVProfile* profile) const;
  void Move(int32_t from, int32_t to);
  void FreeProfiles();

  std::vector<TAVProfile*> profiles_;
  StringList categories_;
};

// --- Classes by name ---

using ProfileFactory = TAVProfile* (*)(unaComponent* owner);
// The eight classes a stored form may name (not TAVX264Profile) are there
// from the start; RegisterProfileClass adds or replaces one.
void RegisterProfileClass(std::string_view class_name, ProfileFactory factory);
ProfileFactory FindProfileClass(std::string_view class_name);
// A new profile of the registered class (made with unaNew), or nullptr.
TAVProfile* CreateProfile(std::string_view class_name, unaComponent* owner = nullptr);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_PRESETS_H_
