/*
 * Implements name lookup and editing on lists of name=value lines, range checks for a few video
 * settings, and the copying of one options object into another. Value and SetValue both find their
 * line through IndexOfName, and SetOption builds on both to decide between appending and
 * replacing. The top-level Assign hands each sub-object to that type's own Assign and then copies
 * the remaining lists and scalars itself. The audio and video versions go through the setters, so
 * the setters' rules also apply while copying.
 */
#include "media/engine/converter_options.h"

#include <strings.h>

#include <stdexcept>

#include "platform/message_box.h"

namespace taliq::media::engine {

int StringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    const size_t eq = line.find('=');
    // Requiring equal lengths stops prefix matches and keeps the comparison below within `name`,
    // which need not be null-terminated. For "b" against "ab=128k", eq is 2 but the size is 1, so
    // the line is skipped.
    if (eq == std::string::npos || eq != name.size()) continue;
    if (strncasecmp(line.data(), name.data(), eq) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string StringList::Value(std::string_view name) const {
  const int i = IndexOfName(name);
  // A missing name and a line such as "key=" both give an empty string; only IndexOfName tells
  // them apart.
  if (i < 0) return {};
  const std::string& line = lines_[static_cast<size_t>(i)];
  // The match guarantees an "=", and cutting at the first one keeps later ones: "a=b=c" yields
  // "b=c".
  return line.substr(line.find('=') + 1);
}

void StringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    // Only the first match goes; a later line with the same name then becomes the one found.
    if (i >= 0) lines_.erase(lines_.begin() + i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0) {
    // The line keeps its position but takes the caller's spelling of the name.
    lines_[static_cast<size_t>(i)] = std::move(line);
  } else {
    lines_.push_back(std::move(line));
  }
}

// For example, sfS16 is at position 2 and gives 1.
int FFmpegSampleFormat(TAVAudioSampleFormat format) { return static_cast<int>(format) - 1; }

void TAudioOptions::SetAudioSampleFmt(TAVAudioSampleFormat value) {
  if (value != TAVAudioSampleFormat::sfAuto) audio_sample_fmt_ = value;
}

void TAudioOptions::Assign(const TAudioOptions& source) {
  AudioChannels = source.AudioChannels;
  AudioSampleRate = source.AudioSampleRate;
  AudioVolume = source.AudioVolume;
  AudioSyncMethod = source.AudioSyncMethod;
  AudioDisable = source.AudioDisable;
  // A source set to sfAuto leaves the target's current format in place.
  SetAudioSampleFmt(source.AudioSampleFmt());
  AudioStreamCopy = source.AudioStreamCopy;
  SetEncoderAudioCodecName(source.AudioCodecName());
  AudioCodecTag = source.AudioCodecTag;
  AudioLanguage = source.AudioLanguage;
  AudioQScale = source.AudioQScale;
  AudioDriftThreshold = source.AudioDriftThreshold;
  Bitrate = source.Bitrate;
  MaxFrames = source.MaxFrames;
}

void TVideoOptions::SetVideoSyncMethod(int32_t value) {
  if (value != -1 && value != 0 && value != 1 && value != 2 && value != 255) {
    throw std::invalid_argument("Invalid Video Sync Method");
  }
  video_sync_method_ = value;
}

void TVideoOptions::SetTopFieldFirst(int32_t value) {
  if (value < -1 || value > 1) throw std::invalid_argument("Invalid TopFieldFirst Value!");
  top_field_first_ = value;
}

void TVideoOptions::SetPass(int32_t value) {
  if (value < 0 || value > 3) {
    platform::ShowMessageBox("pass number can be only 0, 1, 2 or 3");
    return;
  }
  pass_ = value;
}

void TVideoOptions::Assign(const TVideoOptions& source) {
  FrameWidth = source.FrameWidth;
  FrameHeight = source.FrameHeight;
  SetEncoderVideoCodecName(source.VideoCodecName());
  VideoDisable = source.VideoDisable;
  VideoStreamCopy = source.VideoStreamCopy;
  VideoCodecTag = source.VideoCodecTag;
  VideoLanguage = source.VideoLanguage;
  IntraOnly = source.IntraOnly;
  VideoQscale = source.VideoQscale;
  VideoRcOverrideString = source.VideoRcOverrideString;
  // The source's value already passed this same check or is the default -1, so copying does not
  // throw here.
  SetVideoSyncMethod(source.VideoSyncMethod());
  SetTopFieldFirst(source.TopFieldFirst());
  FrameRate.Assign(source.FrameRate);
  InputFrameRate.Assign(source.InputFrameRate);
  FrameAspectRatio = source.FrameAspectRatio;
  MeThreshold = source.MeThreshold;
  Deinterlace = source.Deinterlace;
  SetPass(source.Pass());
  MaxFrames = source.MaxFrames;
  Bitrate = source.Bitrate;
  ForceKeyFrames = source.ForceKeyFrames;
  SetFramePixFormat(source.FramePixFormat());
}

void TAVConvertOptions::SetOption(std::string_view key, std::string_view value,
                                  StringList& options) {
  // SetValue alone would drop an empty value. With no "an" line, SetOption("an", "") adds "an=";
  // the same call again finds it and removes it.
  if (options.IndexOfName(key) < 0) {
    options.Add(std::string(key) + "=" + std::string(value));
  } else {
    options.SetValue(key, value);
  }
}

void TAVConvertOptions::Assign(const TAVConvertOptions& source) {
  if (&source == this) return;
  audio_.Assign(source.audio_);
  data_.Assign(source.data_);
  subtitle_.Assign(source.subtitle_);
  video_.Assign(source.video_);
  muxer_.Assign(source.muxer_);
  filter_.Assign(source.filter_);
  // Lists are replaced whole, not merged, so lines present only in the target are lost.
  MetaData = source.MetaData;
  OutputOptions = source.OutputOptions;
  InputOptions = source.InputOptions;
  InputFormats = source.InputFormats;
  OutputFormat = source.OutputFormat;
  StartTime = source.StartTime;
  RecordingTime = source.RecordingTime;
  ThreadCount = source.ThreadCount;
  StreamMaps = source.StreamMaps;
}

}  // namespace taliq::media::engine
