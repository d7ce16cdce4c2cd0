/*
 * Checks the option objects that a caller fills in before a conversion: their starting values,
 * what their setters refuse, how option lines are edited, and what Assign carries over. The
 * objects are plain values here, so no media is opened. Refusals take three forms, a message box,
 * an exception or silence, and in each case the earlier value stays. Assign goes through the same
 * setters, so their rules also decide what a copy changes.
 */
#include "media/engine/converter_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/media/engine/converter_fixtures.h"

namespace taliq::media::engine {
namespace {

using test::MessageBoxRecorder;

TEST(ConvertOptionsTest, DefaultsOfANewObject) {
  TAVConvertOptions o;
  EXPECT_EQ(o.ThreadCount, 1);
  EXPECT_EQ(o.SwsFlags, 4);
  // The largest 64-bit value stands for no limit; MaxDataFrames below does the same with the
  // largest 32-bit value.
  EXPECT_EQ(o.RecordingTime, 9223372036854775807LL);
  EXPECT_EQ(o.LimitFileSize, 9223372036854775807LL);
  EXPECT_EQ(o.MaxDataFrames, 2147483647);
  EXPECT_EQ(o.StartTime, 0);
  EXPECT_EQ(o.ProgramID, 0);
  EXPECT_FALSE(o.Synchronous);
  EXPECT_FALSE(o.ForceSeek);
  EXPECT_TRUE(o.OutputFormat.empty());
  EXPECT_TRUE(o.StreamMaps.Empty());
  EXPECT_FLOAT_EQ(o.MuxerOptions().MuxPreload, 0.5f);

  const TAudioOptions& a = o.AudioOptions();
  EXPECT_EQ(a.AudioVolume, 256);
  EXPECT_FLOAT_EQ(a.AudioQScale, -99999.0f);
  EXPECT_FLOAT_EQ(a.AudioDriftThreshold, 0.1f);
  EXPECT_EQ(a.AudioSampleFmt(), TAVAudioSampleFormat::sfAuto);
  EXPECT_EQ(a.MaxFrames, 9223372036854775807LL);
  EXPECT_EQ(a.AudioChannels, 0);
  EXPECT_EQ(a.AudioSampleRate, 0);

  const TVideoOptions& v = o.VideoOptions();
  EXPECT_EQ(v.VideoSyncMethod(), -1);
  EXPECT_EQ(v.TopFieldFirst(), -1);
  EXPECT_EQ(v.FramePixFormat(), -1);
  EXPECT_EQ(v.MaxFrames, 2147483647);
  EXPECT_EQ(v.FrameRate, (TRational{0, 0}));
  EXPECT_EQ(v.InputFrameRate, (TRational{0, 0}));
  EXPECT_EQ(v.Pass(), 0);
  EXPECT_FALSE(o.SubtitleOptions().SubtitleDisable);
  EXPECT_FALSE(o.DataOptions().DataDisable);
  EXPECT_TRUE(o.FilterOptions().VideoFilters.empty());
}

// The results are FFmpeg's own AVSampleFormat numbers, with -1 for no format. They are handed to
// the library, so the mapping must follow its order: U8, S16, S32, FLT, DBL.
TEST(ConvertOptionsTest, SampleFormatNumbers) {
  EXPECT_EQ(FFmpegSampleFormat(TAVAudioSampleFormat::sfAuto), -1);
  EXPECT_EQ(FFmpegSampleFormat(TAVAudioSampleFormat::sfU8), 0);
  EXPECT_EQ(FFmpegSampleFormat(TAVAudioSampleFormat::sfS16), 1);
  EXPECT_EQ(FFmpegSampleFormat(TAVAudioSampleFormat::sfDBL), 4);
}

TEST(ConvertOptionsTest, ValidatingSetters) {
  // Has to exist before the first refused value, since it records only the boxes shown during its
  // lifetime.
  MessageBoxRecorder boxes;
  TVideoOptions v;
  v.SetPass(3);
  EXPECT_EQ(v.Pass(), 3);
  // Both values lie just outside 0 to 3. Each one brings up its own message box and leaves the
  // pass at 3, hence two equal texts below.
  v.SetPass(4);
  v.SetPass(-1);
  EXPECT_EQ(v.Pass(), 3);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>(2, "pass number can be only 0, 1, 2 or 3")));

  for (int ok : {-1, 0, 1, 2, 255}) {
    v.SetVideoSyncMethod(ok);
    EXPECT_EQ(v.VideoSyncMethod(), ok);
  }
  // These values sit next to accepted ones: 3 follows 2, -2 precedes -1, and 254 and 256 surround
  // 255. A plain range check from -1 to 255 would wrongly let 3 and 254 through.
  for (int bad : {3, -2, 254, 256}) {
    try {
      v.SetVideoSyncMethod(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid Video Sync Method");
    }
  }
  // Still the last accepted value, so the setter checks before it stores.
  EXPECT_EQ(v.VideoSyncMethod(), 255);

  for (int ok : {-1, 0, 1}) {
    v.SetTopFieldFirst(ok);
    EXPECT_EQ(v.TopFieldFirst(), ok);
  }
  try {
    v.SetTopFieldFirst(2);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid TopFieldFirst Value!");
  }
  EXPECT_EQ(v.TopFieldFirst(), 1);

  TAudioOptions a;
  a.SetAudioSampleFmt(TAVAudioSampleFormat::sfS16);
  // sfAuto is ignored without a message, so a format once chosen cannot be reset to automatic
  // through this setter. AssignCopiesThePublishedSettingsThroughTheSetters relies on the same
  // rule.
  a.SetAudioSampleFmt(TAVAudioSampleFormat::sfAuto);
  EXPECT_EQ(a.AudioSampleFmt(), TAVAudioSampleFormat::sfS16);
  a.SetAudioSampleFmt(TAVAudioSampleFormat::sfFLT);
  EXPECT_EQ(a.AudioSampleFmt(), TAVAudioSampleFormat::sfFLT);
  // Still the two boxes from SetPass: the setters that throw, and the ignored sfAuto, show none.
  EXPECT_EQ(boxes.texts().size(), 2u);
}

TEST(ConvertOptionsTest, SetOptionAppendsReplacesAndRemoves) {
  TAVConvertOptions o;
  o.SetAdvancedOption("b", "800000");
  EXPECT_EQ(o.OutputOptions, (StringList{"b=800000"}));
  // Setting the same pair again must not add a second line.
  o.SetAdvancedOption("b", "800000");
  EXPECT_EQ(o.OutputOptions, (StringList{"b=800000"}));
  o.SetAdvancedOption("g", "12");
  // The match replaces the whole line in its old position, so the new spelling "B" is kept and the
  // entry stays ahead of "g=12".
  o.SetAdvancedOption("B", "64000");  // names compare ignoring case
  EXPECT_EQ(o.OutputOptions, (StringList{"B=64000", "g=12"}));
  // An empty value removes an existing line, here "B=64000", again without regard to case. With no
  // such line to remove, the call adds one, as the next case shows.
  o.SetAdvancedOption("b", "");
  EXPECT_EQ(o.OutputOptions, (StringList{"g=12"}));
  // A line without a value is appended as written.
  o.SetInputOption("probesize", "");
  EXPECT_EQ(o.InputOptions, (StringList{"probesize="}));
  EXPECT_EQ(o.OutputOptions.Value("g"), "12");
  // A missing name also reads as an empty string, so Value alone cannot tell it from a line with
  // nothing after the equals sign.
  EXPECT_EQ(o.OutputOptions.Value("missing"), "");
}

// Gives nearly every source setting a value other than its default, so that a setting which Assign
// forgets shows up in the target.
TEST(ConvertOptionsTest, AssignCopiesThePublishedSettingsThroughTheSetters) {
  TAVConvertOptions source;
  source.AudioOptions().AudioChannels = 6;
  source.AudioOptions().SetEncoderAudioCodecName("aac");
  source.AudioOptions().AudioDriftThreshold = 0.5f;
  source.VideoOptions().FrameWidth = 424;
  source.VideoOptions().ForceFPS = true;
  source.VideoOptions().SetPass(2);
  source.VideoOptions().SetVideoSyncMethod(2);
  source.VideoOptions().SetFramePixFormat(12);
  source.VideoOptions().FrameRate = {15, 1};
  source.VideoOptions().ForceKeyFrames.Add("0");
  source.SubtitleOptions().SubtitleCodecName = "srt";
  source.MuxerOptions().MuxPreload = 0;
  source.FilterOptions().ComplexFilters.Add("[0:v]null");
  source.DataOptions().DataDisable = true;
  source.MetaData.Add("title=x");
  source.OutputOptions.Add("g=5");
  source.InputOptions.Add("probesize=32");
  source.InputFormats.Add("lavfi");
  source.OutputFormat = "matroska";
  source.StartTime = 5;
  source.RecordingTime = 7;
  source.ThreadCount = 3;
  source.StreamMaps.Add("0:v");
  // Neither LimitFileSize nor the public settings travel.
  source.LimitFileSize = 100;
  source.ProgramID = 9;
  source.SwsFlags = 2;
  source.Synchronous = true;

  // Starts with one setting of its own, to show that Assign works on an existing object and does
  // not reset it first.
  TAVConvertOptions target;
  target.AudioOptions().SetAudioSampleFmt(
      TAVAudioSampleFormat::sfS32);  // sfAuto in the source keeps it
  target.Assign(source);
  EXPECT_EQ(target.AudioOptions().AudioChannels, 6);
  EXPECT_EQ(target.AudioOptions().AudioCodecName(), "aac");
  EXPECT_FLOAT_EQ(target.AudioOptions().AudioDriftThreshold, 0.5f);
  EXPECT_EQ(target.AudioOptions().AudioSampleFmt(), TAVAudioSampleFormat::sfS32);
  EXPECT_EQ(target.VideoOptions().FrameWidth, 424);
  // ForceFPS was true in the source and stays behind, although the FrameRate next to it is copied.
  EXPECT_FALSE(target.VideoOptions().ForceFPS);
  EXPECT_EQ(target.VideoOptions().Pass(), 2);
  EXPECT_EQ(target.VideoOptions().VideoSyncMethod(), 2);
  EXPECT_EQ(target.VideoOptions().FramePixFormat(), 12);
  EXPECT_EQ(target.VideoOptions().FrameRate, (TRational{15, 1}));
  EXPECT_EQ(target.VideoOptions().ForceKeyFrames, StringList{"0"});
  EXPECT_EQ(target.SubtitleOptions().SubtitleCodecName, "srt");
  EXPECT_FLOAT_EQ(target.MuxerOptions().MuxPreload, 0.0f);
  EXPECT_EQ(target.FilterOptions().ComplexFilters, StringList{"[0:v]null"});
  EXPECT_TRUE(target.DataOptions().DataDisable);
  EXPECT_EQ(target.MetaData, StringList{"title=x"});
  EXPECT_EQ(target.OutputOptions, StringList{"g=5"});
  EXPECT_EQ(target.InputOptions, StringList{"probesize=32"});
  EXPECT_EQ(target.InputFormats, StringList{"lavfi"});
  EXPECT_EQ(target.OutputFormat, "matroska");
  EXPECT_EQ(target.StartTime, 5);
  EXPECT_EQ(target.RecordingTime, 7);
  EXPECT_EQ(target.ThreadCount, 3);
  EXPECT_EQ(target.StreamMaps, StringList{"0:v"});
  // From here on the target must still show the defaults of a new object, not the source's 100, 9,
  // 2 and true.
  EXPECT_EQ(target.LimitFileSize, kMaxInt64);
  EXPECT_EQ(target.ProgramID, 0);
  EXPECT_EQ(target.SwsFlags, 4);
  EXPECT_FALSE(target.Synchronous);

  // The sub-object setters copy; the caller's object stays its own.
  TVideoOptions video;
  video.FrameHeight = 240;
  // Replaces the whole video object and does not merge: FrameWidth was 424 after Assign and falls
  // back to the 0 of the new object. Changing video afterwards has no effect on the target.
  target.SetVideoOptions(video);
  video.FrameHeight = 1;
  EXPECT_EQ(target.VideoOptions().FrameHeight, 240);
  EXPECT_EQ(target.VideoOptions().FrameWidth, 0);
}

}  // namespace
}  // namespace taliq::media::engine
