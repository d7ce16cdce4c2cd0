// Every setting of a conversion: the options object a converter owns and
// reads when it sets a conversion up, grouped into six sub-objects, plus the
// raw FFmpeg options of the input and output side as name=value lines.
//
// The objects hold values only. Setters that validate say so; all others
// store what they are given. Assign copies what a caller may carry from one
// options object to another (the published settings), through the setters.
//
// Ownership: a TAVConvertOptions owns its sub-objects and lists; the records
// named by InputTSScale belong to the caller, who keeps them alive while a
// conversion may read them.
// Threads: filled by the caller before a conversion starts and not changed
// while it runs; the conversion thread then only reads them (it adds "ab",
// "b" and "threads" to OutputOptions during its set-up).
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_OPTIONS_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_OPTIONS_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::media::engine {

inline constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
inline constexpr int32_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Lines of text, some of the form name=value, with a list's value access.
class StringList {
 public:
  StringList() = default;
  StringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string>& Lines() { return lines_; }
  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }

  // The index of the first line whose part before the first "=" is `name`
  // (compared ignoring ASCII case), or -1.
  int IndexOfName(std::string_view name) const;
  // The part after the first "=" of the line named `name`; empty when none.
  std::string Value(std::string_view name) const;
  // Replaces the value of the line named `name`, appends "name=value" when
  // there is none; an empty `value` removes the line instead.
  void SetValue(std::string_view name, std::string_view value);

  bool operator==(const StringList&) const = default;

 private:
  std::vector<std::string> lines_;
};

// A fraction; num 0 means "not set".
struct TRational {
  int32_t num = 0;
  int32_t den = 0;
  void Assign(const TRational& source) { *this = source; }
  bool operator==(const TRational&) const = default;
};

// sfAuto, or a packed FFmpeg sample format whose number is the position - 1.
enum class TAVAudioSampleFormat { sfAuto, sfU8, sfS16, sfS32, sfFLT, sfDBL };

// FFmpeg's sample format number of `format`; -1 for sfAuto.
int FFmpegSampleFormat(TAVAudioSampleFormat format);

class TAudioOptions {
 public:
  int32_t AudioChannels = 0;
  int32_t AudioSampleRate = 0;
  int32_t AudioVolume = 256;
  int32_t AudioSyncMethod = 0;
  bool AudioDisable = false;
  bool AudioStreamCopy = false;
  int32_t AudioCodecTag = 0;
  std::string AudioLanguage;
  float AudioQScale = -99999.0f;
  float AudioDriftThreshold = 0.1f;
  int32_t Bitrate = 0;
  int64_t MaxFrames = kMaxInt64;

  TAVAudioSampleFormat AudioSampleFmt() const { return audio_sample_fmt_; }
  // Ignores sfAuto: once a format is set only another format replaces it.
  void SetAudioSampleFmt(TAVAudioSampleFormat value);
  const std::string& AudioCodecName() const { return audio_codec_name_; }
  void SetEncoderAudioCodecName(std::string value) { audio_codec_name_ = std::move(value); }

  // Copies all fourteen settings through the setters.
  void Assign(const TAudioOptions& source);

 private:
  TAVAudioSampleFormat audio_sample_fmt_ = TAVAudioSampleFormat::sfAuto;
  std::string audio_codec_name_;
};

class TVideoOptions {
 public:
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  bool VideoDisable = false;
  bool VideoStreamCopy = false;
  int32_t VideoCodecTag = 0;
  std::string VideoLanguage;
  bool IntraOnly = false;
  float VideoQscale = 0.0f;
  std::string VideoRcOverrideString;
  bool ForceFPS = false;  // carried only, never copied by Assign
  TRational FrameRate;
  TRational InputFrameRate;
  float FrameAspectRatio = 0.0f;
  int32_t MeThreshold = 0;
  bool Deinterlace = false;
  int32_t MaxFrames = kMaxInt32;
  int32_t Bitrate = 0;
  StringList ForceKeyFrames;

  const std::string& VideoCodecName() const { return video_codec_name_; }
  void SetEncoderVideoCodecName(std::string value) { video_codec_name_ = std::move(value); }
  int32_t VideoSyncMethod() const { return video_sync_method_; }
  // Stores -1, 0, 1, 2 or 255; throws std::invalid_argument "Invalid Video
  // Sync Method" for any other value.
  void SetVideoSyncMethod(int32_t value);
  int32_t TopFieldFirst() const { return top_field_first_; }
  // Stores -1, 0 or 1; throws std::invalid_argument "Invalid TopFieldFirst
  // Value!" for any other value.
  void SetTopFieldFirst(int32_t value);
  int32_t Pass() const { return pass_; }
  // Stores 0 to 3; any other value shows "pass number can be only 0, 1, 2 or
  // 3" through the message-box hook and keeps the old value.
  void SetPass(int32_t value);
  // The FFmpeg pixel format number of the encoder, -1 for none.
  int32_t FramePixFormat() const { return frame_pix_format_; }
  void SetFramePixFormat(int32_t value) { frame_pix_format_ = value; }

  // Copies every setting but ForceFPS, and the pixel format, through the
  // setters.
  void Assign(const TVideoOptions& source);

 private:
  std::string video_codec_name_;
  int32_t video_sync_method_ = -1;
  int32_t top_field_first_ = -1;
  int32_t pass_ = 0;
  int32_t frame_pix_format_ = -1;
};

struct TSubtitleOptions {
  std::string SubtitleLanguage;
  std::string SubtitleCodecName;
  bool SubtitleDisable = false;
  int32_t SubtitleCodecTag = 0;
  void Assign(const TSubtitleOptions& source) { *this = source; }
};

struct TMuxerOptions {
  float MuxPreload = 0.5f;  // seconds
  StringList AudioBitstreamFilters;
  StringList SubtitleBitstreamFilters;
  StringList VideoBitstreamFilters;
  void Assign(const TMuxerOptions& source) { *this = source; }
};

struct TFilterOptions {
  std::string VideoFilters;
  std::string AudioFilters;
  StringList ComplexFilters;          // one complex graph description per line
  std::string VideoBitstreamFilters;  // comma-separated
  std::string AudioBitstreamFilters;
  void Assign(const TFilterOptions& source) { *this = source; }
};

struct TDataOptions {
  bool DataDisable = false;
  void Assign(const TDataOptions& source) { *this = source; }
};

// A caller's record naming a time-stamp scale for one input stream, counted
// across all input files in their order.
struct TSScaleItem {
  int32_t unused = 0;
  int32_t stream_index = 0;
  double scale = 1.0;
};

class TAVConvertOptions {
 public:
  // Published settings (copied by Assign).
  int64_t LimitFileSize = kMaxInt64;  // not copied by Assign
  StringList MetaData;
  StringList OutputOptions;
  StringList InputOptions;
  std::string OutputFormat;
  StringList InputFormats;
  int64_t StartTime = 0;
  int64_t RecordingTime = kMaxInt64;  // 0 counts as unlimited
  int32_t ThreadCount = 1;
  StringList StreamMaps;

  // Public settings (not copied by Assign).
  int32_t ProgramID = 0;
  bool RateEmu = false;
  int32_t SwsFlags = 4;
  int32_t MaxDataFrames = kMaxInt32;
  bool CopyInitialNonkeyframes = false;
  int64_t InputTSOffset = 0;
  std::vector<const TSScaleItem*> InputTSScale;  // references; records not owned
  bool ForceSeek = false;
  bool Synchronous = false;

  TAudioOptions& AudioOptions() { return audio_; }
  const TAudioOptions& AudioOptions() const { return audio_; }
  TVideoOptions& VideoOptions() { return video_; }
  const TVideoOptions& VideoOptions() const { return video_; }
  TSubtitleOptions& SubtitleOptions() { return subtitle_; }
  const TSubtitleOptions& SubtitleOptions() const { return subtitle_; }
  TMuxerOptions& MuxerOptions() { return muxer_; }
  const TMuxerOptions& MuxerOptions() const { return muxer_; }
  TFilterOptions& FilterOptions() { return filter_; }
  const TFilterOptions& FilterOptions() const { return filter_; }
  TDataOptions& DataOptions() { return data_; }
  const TDataOptions& DataOptions() const { return data_; }
  // The sub-object setters copy into the owned objects.
  void SetAudioOptions(const TAudioOptions& v) { audio_.Assign(v); }
  void SetVideoOptions(const TVideoOptions& v) { video_.Assign(v); }
  void SetSubtitleOptions(const TSubtitleOptions& v) { subtitle_.Assign(v); }
  void SetMuxerOptions(const TMuxerOptions& v) { muxer_.Assign(v); }
  void SetFilterOptions(const TFilterOptions& v) { filter_.Assign(v); }
  void SetDataOptions(const TDataOptions& v) { data_.Assign(v); }

  // Appends "key=value" to `options` when no line is named `key` (also with
  // an empty value), else replaces that line's value (an empty value then
  // removes the line).
  static void SetOption(std::string_view key, std::string_view value, StringList& options);
  void SetAdvancedOption(std::string_view key, std::string_view value) {
    SetOption(key, value, OutputOptions);
  }
  void SetInputOption(std::string_view key, std::string_view value) {
    SetOption(key, value, InputOptions);
  }

  // Copies the six sub-objects and the published settings but
  // LimitFileSize; the public settings stay.
  void Assign(const TAVConvertOptions& source);

 private:
  TAudioOptions audio_;
  TVideoOptions video_;
  TSubtitleOptions subtitle_;
  TMuxerOptions muxer_;
  TFilterOptions filter_;
  TDataOptions data_;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_OPTIONS_H_
