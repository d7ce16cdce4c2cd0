// The conversion presets: what each profile sets, the tables, the INI form
// of the custom profiles, the profile list, and presets applied to real
// conversions checked by Debian's ffprobe and mediainfo.
#include "media/engine/converter_presets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/base/object.h"
#include "media/engine/converter.h"
#include "tests/media/engine/converter_fixtures.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/support/run_tool.h"

namespace taliq::media::engine {
namespace {

using namespace std::chrono_literals;

// Checks the conversion presets at two levels. The plain tests apply a profile to a bare
// TAVConvertOptions and compare the fields and output options it leaves behind, or drive the
// tables, the INI form, the profile list and the form hooks directly, with no media involved. The
// PresetConversionTest fixture makes two source clips once with ffmpeg, and its Convert helper
// applies a profile to a converter, waits for the end and returns the error text, so an empty
// string means success. Its probe helpers then look up the written file by name. Outputs share one
// folder, so a new conversion needs a name of its own.
std::vector<std::string> Lines(const StringList& list) { return list.Lines(); }

// Walks a table of profile and target pairs and compares the resulting options field by field. The
// film target goes with the NTSC picture size but has its own rate: VCD film expects 240 lines and
// a group size of 18 like NTSC, at 24000/1001 frames per second.
TEST(ConverterPresetsTest, DiscAndCamcorderProfilesSetTheirTables) {
  // A 0 or an empty string in a row is an expectation too, not a "don't check" mark. The DV50 row,
  // for example, demands that codec names, format, size and bitrates are still empty or 0 after
  // the profile ran, and that only the rate is filled in.
  struct Case {
    const char* name;
    // A factory rather than an object, so that the loop works on a fresh profile in each round and
    // no target set for one row carries over to the next.
    std::function<unaPtr<TAVProfile>()> make;
    TAVTarget target;
    std::string video, audio, format;
    int32_t width, height, video_bitrate, audio_bitrate, sample_rate, channels;
    TRational rate;
    float preload;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"vcd pal", [] { return unaPtr<TAVProfile>(unaNew<TAVVcdProfile>()); }, TAVTarget::pal,
       "mpeg1video", "mp2", "vcd", 352, 288, 1150000, 224000, 44100, 2, {25, 1}, 0.44f,
       {"g=15", "maxrate=1150000", "minrate=1150000", "bufsize=327680", "packetsize=2324",
        "muxrate=1411200"}},
      {"vcd film", [] { return unaPtr<TAVProfile>(unaNew<TAVVcdProfile>()); }, TAVTarget::film,
       "mpeg1video", "mp2", "vcd", 352, 240, 1150000, 224000, 44100, 2, {24000, 1001}, 0.44f,
       {"g=18", "maxrate=1150000", "minrate=1150000", "bufsize=327680", "packetsize=2324",
        "muxrate=1411200"}},
      {"svcd ntsc", [] { return unaPtr<TAVProfile>(unaNew<TAVSVcdProfile>()); }, TAVTarget::ntsc,
       "mpeg2video", "mp2", "svcd", 480, 480, 2040000, 224000, 44100, 0, {30000, 1001}, 0.5f,
       {"g=18", "maxrate=2516000", "minrate=0", "bufsize=1835008", "scan_offset=1",
        "packetsize=2324"}},
      {"dvd pal", [] { return unaPtr<TAVProfile>(unaNew<TAVDvdProfile>()); }, TAVTarget::pal,
       "mpeg2video", "ac3", "dvd", 720, 576, 6000000, 448000, 48000, 0, {25, 1}, 0.5f,
       {"g=15", "maxrate=9000000", "minrate=0", "bufsize=1835008", "packetsize=2048",
        "muxrate=10080000"}},
      {"dv ntsc", [] { return unaPtr<TAVProfile>(unaNew<TAVDvProfile>()); }, TAVTarget::ntsc, "",
       "", "dv", 720, 480, 0, 0, 48000, 2, {30000, 1001}, 0.5f, {}},
      {"dv50 film", [] { return unaPtr<TAVProfile>(unaNew<TAVDv50Profile>()); }, TAVTarget::film,
       "", "", "", 0, 0, 0, 0, 0, 0, {24000, 1001}, 0.5f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unaPtr<TAVProfile> profile = c.make();
    // The cast is unchecked, so a row added to the table must make a class derived from
    // TAVTargetProfile. The target has to be set before ApplyProfile, which picks size, rate and
    // group size by it.
    static_cast<TAVTargetProfile&>(*profile).SetTarget(c.target);
    TAVConvertOptions o;
    EXPECT_TRUE(profile->ApplyProfile(o));
    EXPECT_EQ(o.VideoOptions().VideoCodecName(), c.video);
    EXPECT_EQ(o.AudioOptions().AudioCodecName(), c.audio);
    EXPECT_EQ(o.OutputFormat, c.format);
    EXPECT_EQ(o.VideoOptions().FrameWidth, c.width);
    EXPECT_EQ(o.VideoOptions().FrameHeight, c.height);
    EXPECT_EQ(o.VideoOptions().Bitrate, c.video_bitrate);
    EXPECT_EQ(o.AudioOptions().Bitrate, c.audio_bitrate);
    EXPECT_EQ(o.AudioOptions().AudioSampleRate, c.sample_rate);
    EXPECT_EQ(o.AudioOptions().AudioChannels, c.channels);
    EXPECT_EQ(o.VideoOptions().FrameRate, c.rate);
    EXPECT_EQ(o.MuxerOptions().MuxPreload, c.preload);
    // Compares the whole list in order, so an extra option, a missing one or a changed order fails
    // as well as a wrong value.
    EXPECT_EQ(Lines(o.OutputOptions), c.options);
  }

  // Pixel formats: yuv420p for PAL DV, yuv411p for NTSC, yuv422p for DV50.
  const auto pix = [](TAVTargetProfile&& p, TAVTarget target) {
    p.SetTarget(target);
    TAVConvertOptions o;
    p.ApplyProfile(o);
    return o.VideoOptions().FramePixFormat();
  };
  // The numbers are FFmpeg's AVPixelFormat values: 0 is yuv420p, 4 is yuv422p and 7 is yuv411p.
  // The film target gets the NTSC format.
  EXPECT_EQ(pix(TAVDvProfile(), TAVTarget::pal), 0);
  EXPECT_EQ(pix(TAVDvProfile(), TAVTarget::film), 7);
  EXPECT_EQ(pix(TAVDv50Profile(), TAVTarget::pal), 4);

  // A repeated apply adds the group size again.
  TAVVcdProfile vcd;
  // The film target makes the group size 18, which is the text counted below. Two applies to the
  // same options leave two such entries, so a caller who wants a single one must start from fresh
  // options.
  vcd.SetTarget(TAVTarget::film);
  TAVConvertOptions twice;
  vcd.ApplyProfile(twice);
  vcd.ApplyProfile(twice);
  // begin and end come from two separate calls of Lines, so this relies on it returning a
  // reference to the stored vector. With a copy the two iterators would belong to different
  // vectors.
  EXPECT_EQ(std::count(twice.OutputOptions.Lines().begin(), twice.OutputOptions.Lines().end(),
                       "g=18"),
            2);
}

TEST(ConverterPresetsTest, InitialValuesImageAndX264) {
  EXPECT_EQ(TAVVcdProfile().Description(), "VCD");
  EXPECT_EQ(TAVSVcdProfile().GetExtension(), ".mpg");
  EXPECT_EQ(TAVDvdProfile().GetExtension(), ".vob");
  EXPECT_EQ(TAVDv50Profile().Description(), "DV50");
  EXPECT_EQ(TAVDvProfile().Target(), TAVTarget::pal);
  TAVImageProfile image;
  EXPECT_EQ(image.Description(), "Image Sequence Profile");
  EXPECT_EQ(image.GetExtension(), "");
  EXPECT_EQ(image.ImageType(), TAVImageType::bitmap);
  TAVConvertOptions o;
  // Starting at 4 proves that the 1 below was written by the image profile and was not simply the
  // value already there.
  o.ThreadCount = 4;
  image.ApplyProfile(o);
  EXPECT_EQ(o.ThreadCount, 1);

  TAVX264Profile x264;
  EXPECT_EQ(x264.Description(), "H264 Profile");
  EXPECT_EQ(x264.GetExtension(), ".mp4");
  EXPECT_EQ(x264.preset(), TPreset::medium);
  x264.Setpreset(TPreset::veryslow);
  x264.ApplyProfile(o);
  EXPECT_EQ(o.OutputOptions.Value("preset"), "veryslow");
}

// One profile object is carried through the whole test, so later blocks depend on what earlier
// ones set: the stream copy block still has the AAC encoder and the MKV format, and the last block
// then clears the format.
TEST(ConverterPresetsTest, CustomAudioProfile) {
  TAVCustomAudioProfile p;
  EXPECT_EQ(p.Description(), "");
  EXPECT_EQ(p.AudioEncoder(), TCustomAudioEncoder::AAC);
  p.SetAudioBitrate(127.5);
  p.SetSampleRate(22050);
  p.SetAudioChannels(TCustomAudioChannels::stereo2);
  p.SetFormat(TCustomAVFormat::F_MKV);
  p.SetOptions({"compression_level=3", "cutoff=18000"});
  TAVConvertOptions o;
  EXPECT_TRUE(p.ApplyProfile(o));
  EXPECT_TRUE(o.VideoOptions().VideoDisable);
  EXPECT_TRUE(o.SubtitleOptions().SubtitleDisable);
  EXPECT_EQ(o.AudioOptions().AudioCodecName(), "aac");  // "libfaac" is not in Debian's FFmpeg
  EXPECT_EQ(o.AudioOptions().Bitrate, 127500);
  EXPECT_EQ(o.AudioOptions().AudioSampleRate, 22050);
  EXPECT_EQ(o.AudioOptions().AudioChannels, 2);
  EXPECT_EQ(o.OutputFormat, "matroska");
  EXPECT_EQ(Lines(o.OutputOptions),
            (std::vector<std::string>{"compression_level=3", "cutoff=18000"}));
  EXPECT_EQ(p.AudioEncoderName(), "AAC");

  // Half a bit per second goes to the even neighbour.
  for (const auto& [kbits, bits] : std::vector<std::pair<double, int32_t>>{
           {0.0005, 0}, {0.0015, 2}, {0.0025, 2}, {64.0, 64000}}) {
    // Times 1000 the first three values are 0.5, 1.5 and 2.5 bits. Rounding half up would give 1,
    // 2 and 3, and cutting off would give 0, 1 and 2, so only rounding to even fits the expected
    // 0, 2 and 2.
    p.SetAudioBitrate(kbits);
    TAVConvertOptions r;
    p.ApplyProfile(r);
    EXPECT_EQ(r.AudioOptions().Bitrate, bits) << kbits;
  }

  // Stream copy: only video and subtitles are switched off.
  TAVConvertOptions copy;
  copy.AudioOptions().AudioStreamCopy = true;
  // The profile still holds an encoder, a 64 kbit/s rate and the MKV format here. The empty codec,
  // the 0 bitrate and the empty format below therefore show that a stream copy skips those steps,
  // not that there was nothing to set.
  EXPECT_TRUE(p.ApplyProfile(copy));
  EXPECT_TRUE(copy.VideoOptions().VideoDisable);
  EXPECT_EQ(copy.AudioOptions().AudioCodecName(), "");
  EXPECT_EQ(copy.AudioOptions().Bitrate, 0);
  EXPECT_EQ(copy.OutputFormat, "");

  // F_NONE keeps the format; a damaged encoder value fails at its step.
  p.SetFormat(TCustomAVFormat::F_NONE);
  p.SetAudioEncoder(static_cast<TCustomAudioEncoder>(42));
  TAVConvertOptions damaged;
  damaged.OutputFormat = "wav";
  // The throw does not undo earlier steps: video is already disabled when the encoder value is
  // rejected. After a ConvertError the options must be taken as partly changed.
  EXPECT_THROW(p.ApplyProfile(damaged), ConvertError);
  EXPECT_TRUE(damaged.VideoOptions().VideoDisable);
  EXPECT_EQ(damaged.OutputFormat, "wav");
}

// The first half applies a profile with just the encoder set and checks that the unset rate and
// width leave the options alone. The second half reuses the profile with VP8 and fills in the
// rest.
TEST(ConverterPresetsTest, CustomVideoProfile) {
  TAVCustomVideoProfile p;
  p.SetVideoEncoder(TCustomVideoEncoder::H264);
  TAVConvertOptions o;
  // A value other than 1 makes the two encoder kinds distinguishable: H.264 keeps the 3, while VP8
  // further down forces it to 1.
  o.ThreadCount = 3;
  EXPECT_TRUE(p.ApplyProfile(o));
  EXPECT_FALSE(o.VideoOptions().VideoDisable);
  EXPECT_EQ(o.VideoOptions().VideoCodecName(), "libx264");
  EXPECT_EQ(o.OutputOptions.Value("preset"), "faster");
  EXPECT_EQ(o.OutputOptions.Value("mbd"), "rd");
  EXPECT_EQ(o.OutputOptions.Value("level"), "41");
  EXPECT_EQ(o.VideoOptions().Pass(), 0);  // the profile's own pass replaces the H.264 step's 1
  EXPECT_EQ(o.ThreadCount, 3);
  EXPECT_EQ(o.VideoOptions().FrameRate, TRational{});
  EXPECT_EQ(o.VideoOptions().FrameWidth, 0);

  p.SetPass(2);
  p.SetVideoEncoder(TCustomVideoEncoder::VP8);
  p.SetFrameWidth(852);
  p.SetFrameHeight(480);
  p.SetVideoBitrate(800);
  // The rate has two forms: the options receive the exact fraction 30000/1001, while
  // VideoFrameRate reports the rounded 29.97.
  p.SetFrameRate(TCustomFrameRate::r2997);
  p.SetFrameAspectRatio(TAVAspectRatio::AR4_3);
  TAVConvertOptions v;
  v.ThreadCount = 3;
  p.ApplyProfile(v);
  EXPECT_EQ(v.VideoOptions().VideoCodecName(), "libvpx");
  EXPECT_EQ(v.ThreadCount, 1);
  EXPECT_EQ(v.VideoOptions().Pass(), 2);
  EXPECT_EQ(v.VideoOptions().FrameWidth, 852);
  EXPECT_EQ(v.VideoOptions().Bitrate, 800000);
  EXPECT_EQ(v.VideoOptions().FrameRate, (TRational{30000, 1001}));
  // The ratio is stored as a float, so the expected literal is the float nearest to 4/3 and the
  // comparison is exact.
  EXPECT_EQ(v.VideoOptions().FrameAspectRatio, 1.3333334f);
  EXPECT_EQ(p.FrameSize(), TAVFrameSize::fsWvga);  // never fsHd480
  EXPECT_EQ(p.VideoEncoderName(), "VP8");
  EXPECT_DOUBLE_EQ(p.VideoFrameRate(), 29.97);

  // 11 is the first value past the eleven encoders, 0 to 10, that the Tables test walks.
  p.SetVideoEncoder(static_cast<TCustomVideoEncoder>(11));
  EXPECT_THROW(p.ApplyProfile(v), ConvertError);
}

TEST(ConverterPresetsTest, Tables) {
  const auto sizes = FrameSizeTable();
  ASSERT_EQ(sizes.size(), 38u);
  // The table is indexed by the enum value, as the lookups below do. A row inserted out of step
  // with TAVFrameSize would shift the rows after it, and this loop catches that.
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(static_cast<size_t>(sizes[i].size), i);
  EXPECT_STREQ(sizes[static_cast<size_t>(TAVFrameSize::fsIPaq)].caption, "240x240)");
  EXPECT_STREQ(sizes[static_cast<size_t>(TAVFrameSize::fsWxga)].caption, "wxga(1366x678)");
  EXPECT_EQ(sizes[static_cast<size_t>(TAVFrameSize::fsWxga)].height, 768);
  EXPECT_STREQ(sizes[static_cast<size_t>(TAVFrameSize::fsMceHd)].caption, "1440x1080");
  TAVCustomVideoProfile p;
  p.SetFrameWidth(1366);
  p.SetFrameHeight(768);
  EXPECT_EQ(p.FrameSize(), TAVFrameSize::fsWxga);
  // FrameSize is worked out from the current width and height. 100x100 matches no row, so the
  // answer falls back to fsOriginal.
  p.SetFrameWidth(100);
  p.SetFrameHeight(100);
  EXPECT_EQ(p.FrameSize(), TAVFrameSize::fsOriginal);

  EXPECT_EQ(AudioEncoderCodec(TCustomAudioEncoder::RA1), "real_144");
  EXPECT_EQ(AudioEncoderCodec(TCustomAudioEncoder::AMR_NB), "libopencore_amrnb");
  EXPECT_EQ(VideoEncoderCodec(TCustomVideoEncoder::MSMPEGV3), "msmpeg4");
  EXPECT_EQ(VideoEncoderCodec(TCustomVideoEncoder::HEVC), "libx265");
  const std::vector<TCustomVideoEncoder> single = {
      TCustomVideoEncoder::H263, TCustomVideoEncoder::WMV2, TCustomVideoEncoder::RV20,
      TCustomVideoEncoder::FLV, TCustomVideoEncoder::VP8};
  // Goes through the encoders 0 to 10 rather than just the list, so an encoder that wrongly
  // becomes single threaded fails too, not only one that stops being so.
  for (int32_t i = 0; i < 11; ++i) {
    const auto e = static_cast<TCustomVideoEncoder>(i);
    EXPECT_EQ(VideoEncoderSingleThreaded(e),
              std::find(single.begin(), single.end(), e) != single.end())
        << i;
  }
  EXPECT_EQ(FormatName(TCustomAVFormat::F_3GP2), "3g2");
  EXPECT_EQ(FormatName(TCustomAVFormat::F_MKV), "matroska");
  // An empty name is how F_NONE says "no format of its own". CustomAudioProfile checks the effect:
  // the options keep the format they had.
  EXPECT_EQ(FormatName(TCustomAVFormat::F_NONE), "");
  EXPECT_EQ(FrameRateFraction(TCustomFrameRate::r1499), (TRational{15000, 1001}));
  // This is a two-decimal figure, while 24000/1001 is about 23.976. Code that needs the exact rate
  // has to take FrameRateFraction instead.
  EXPECT_DOUBLE_EQ(FrameRateValue(TCustomFrameRate::r2397), 23.97);
  EXPECT_EQ(PresetName(TPreset::placebo), "placebo");
}

// Several profiles share the one [Profile] section, kept apart by an index appended to each key,
// such as AudioEncoder3. The test checks the raw text first, then a trip through a file on disk,
// then what loading does with incomplete input.
TEST(ConverterPresetsTest, IniRoundTripAtSeveralIndexes) {
  TAVCustomVideoProfile video;
  video.SetDescription("Phone, small");
  video.SetExtension(".mp4");
  video.SetCategory("Phones");
  video.SetSampleRate(44100);
  video.SetAudioEncoder(TCustomAudioEncoder::VORBIS);
  video.SetAudioChannels(TCustomAudioChannels::stereo2);
  video.SetAudioBitrate(96.25);
  video.SetFormat(TCustomAVFormat::F_WEBM);
  // One item for each case of the list's quoting: a quote inside the text, a comma inside the
  // text, an empty item and a plain one.
  video.SetOptions({"title=a \"quoted\" name", "x=1,2", "", "plain=yes"});
  video.SetFrameWidth(480);
  video.SetFrameHeight(320);
  video.SetVideoEncoder(TCustomVideoEncoder::VP8);
  video.SetFrameRate(TCustomFrameRate::r20);
  video.SetVideoBitrate(350);
  video.SetPass(2);  // not stored
  TAVCustomAudioProfile audio;
  audio.SetDescription("Voice");
  audio.SetAudioEncoder(TCustomAudioEncoder::MP3);
  audio.SetAudioBitrate(32);
  audio.SetOptions({"only"});

  IniFile ini;
  ASSERT_TRUE(video.SaveToFile(ini, 3));
  ASSERT_TRUE(audio.SaveToFile(ini, 0));
  // Indexes need not be consecutive, and 12 covers a suffix of two digits.
  ASSERT_TRUE(audio.SaveToFile(ini, 12));
  EXPECT_EQ(ini.ReadString("Profile", "IsVideo3"), "1");
  EXPECT_EQ(ini.ReadString("Profile", "IsVideo0"), "0");
  for (const char* word : {"Description", "Extension", "Category", "SampleRate", "AudioEncoder",
                           "AudioChannels", "AudioBitrate", "Format", "Options", "FrameWidth",
                           "FrameHeight", "VideoEncoder", "FrameRate", "VideoBitrate"}) {
    // The default handed in is a string no profile writes, so a key that is absent can be told
    // from one that is stored with an empty value.
    EXPECT_NE(ini.ReadString("Profile", std::string(word) + "3", "\x01"), "\x01") << word;
  }
  // An audio profile writes no picture keys, so the default comes back for index 0.
  EXPECT_EQ(ini.ReadString("Profile", "FrameWidth0", "none"), "none");
  // Encoders are stored as their enum number, here 8 for VORBIS. Reordering or inserting enum
  // values would change the meaning of files already saved.
  EXPECT_EQ(ini.ReadString("Profile", "AudioEncoder3"), "8");
  // An item with a comma or quote is wrapped in quotes and its inner quotes are doubled. The empty
  // third item leaves nothing between two commas, and plain=yes needs no quotes.
  EXPECT_EQ(ini.ReadString("Profile", "Options3"),
            "\"title=a \"\"quoted\"\" name\",\"x=1,2\",,plain=yes");

  // Through a real file and back.
  char pattern[] = "/tmp/taliq-presets-XXXXXX";
  // mkdtemp writes the final name over the X characters, which is why the pattern is a writable
  // array and not a string constant.
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::string path = (folder / "presets.ini").string();
  ASSERT_TRUE(ini.Save(path));
  IniFile back;
  ASSERT_TRUE(back.Load(path));
  // The folder can go before the profiles are read, because the values now come from the IniFile
  // in memory.
  std::filesystem::remove_all(folder);

  TAVCustomVideoProfile v;
  v.LoadFromFile(back, 3);
  EXPECT_EQ(v.Description(), "Phone, small");
  EXPECT_EQ(v.GetExtension(), ".mp4");
  EXPECT_EQ(v.Category(), "Phones");
  EXPECT_EQ(v.SampleRate(), 44100);
  EXPECT_EQ(v.AudioEncoder(), TCustomAudioEncoder::VORBIS);
  EXPECT_EQ(v.AudioChannels(), TCustomAudioChannels::stereo2);
  EXPECT_DOUBLE_EQ(v.AudioBitrate(), 96.25);
  EXPECT_EQ(v.Format(), TCustomAVFormat::F_WEBM);
  EXPECT_EQ(Lines(v.Options()), Lines(video.Options()));
  EXPECT_EQ(v.FrameWidth(), 480);
  EXPECT_EQ(v.FrameHeight(), 320);
  EXPECT_EQ(v.VideoEncoder(), TCustomVideoEncoder::VP8);
  EXPECT_EQ(v.FrameRate(), TCustomFrameRate::r20);
  EXPECT_EQ(v.VideoBitrate(), 350);
  // The saved profile had pass 2, but the pass has no key in the file, so a loaded profile keeps
  // its own initial 0.
  EXPECT_EQ(v.Pass(), 0);

  for (const int32_t index : {0, 12}) {
    TAVCustomAudioProfile a;
    a.LoadFromFile(back, index);
    EXPECT_EQ(a.Description(), "Voice");
    EXPECT_EQ(a.AudioEncoder(), TCustomAudioEncoder::MP3);
    EXPECT_DOUBLE_EQ(a.AudioBitrate(), 32.0);
    EXPECT_EQ(Lines(a.Options()), (std::vector<std::string>{"only"}));
  }

  // Missing and malformed keys keep the current values.
  IniFile sparse;
  // Three cases in one text: Description5 is missing, SampleRate5 is not a number, and FrameWidth5
  // is good. The spaces around the unquoted options are dropped, giving "a" and "b".
  ASSERT_TRUE(sparse.Parse("[Profile]\nSampleRate5=fast\nFrameWidth5=640\nOptions5= a , b\n"));
  TAVCustomVideoProfile kept;
  kept.SetDescription("kept");
  kept.SetSampleRate(8000);
  kept.LoadFromFile(sparse, 5);
  EXPECT_EQ(kept.Description(), "kept");
  EXPECT_EQ(kept.SampleRate(), 8000);
  EXPECT_EQ(kept.FrameWidth(), 640);
  EXPECT_EQ(Lines(kept.Options()), (std::vector<std::string>{"a", "b"}));
}

// Follows one list through its life. The profiles are held by raw pointer, so the order of the
// steps matters: after Clear the audio and video pointers are dead and must not be used again.
TEST(ConverterPresetsTest, ListIndexClearAndSetProfile) {
  unaPtr<TAVProfileList> list = unaMake<TAVProfileList>();
  auto* dvd = unaNew<TAVDvdProfile>();
  auto* audio = unaNew<TAVCustomAudioProfile>();
  auto* video = unaNew<TAVCustomVideoProfile>();
  auto* x264 = unaNew<TAVX264Profile>();
  for (TAVProfile* p : std::vector<TAVProfile*>{audio, dvd, video, x264}) list->AddProfile(p);
  list->AddProfile(dvd);  // once only
  ASSERT_EQ(list->ProfileCount(), 4);
  EXPECT_EQ(dvd->Index(), 1);
  EXPECT_EQ(dvd->ProfileList(), list.get());

  dvd->SetIndex(99);  // clamped to the last place
  EXPECT_EQ(list->GetProfile(3), dvd);
  // A negative index is clamped to the first place and the others move down, so the order is now
  // dvd, audio, video, x264.
  dvd->SetIndex(-5);
  EXPECT_EQ(list->GetProfile(0), dvd);
  EXPECT_EQ(audio->Index(), 1);
  list->SetChildOrder(x264, 1);
  EXPECT_EQ(x264->Index(), 1);
  EXPECT_THROW(list->GetProfile(4), std::out_of_range);

  TAVCustomVideoProfile source;
  source.SetDescription("HD");
  source.SetFrameWidth(1280);
  source.SetPass(1);
  // Copies the source's values into the profile already at that place, so the video pointer stays
  // good. Unlike the INI form, this copy includes the pass.
  list->SetProfile(video->Index(), source);
  EXPECT_EQ(video->Description(), "HD");
  EXPECT_EQ(video->FrameWidth(), 1280);
  EXPECT_EQ(video->Pass(), 1);
  // A disc profile cannot take the values of a custom one. The call throws before touching the
  // target, as the unchanged description shows.
  EXPECT_THROW(list->SetProfile(dvd->Index(), source), std::invalid_argument);
  EXPECT_EQ(dvd->Description(), "DVD");

  // Clear frees the custom profiles only.
  list->Clear();
  ASSERT_EQ(list->ProfileCount(), 2);
  EXPECT_EQ(list->GetProfile(0), dvd);
  EXPECT_EQ(list->GetProfile(1), x264);

  // A profile freed on its own leaves the list; one moved to another list
  // leaves the first.
  unaFree(x264);
  EXPECT_EQ(list->ProfileCount(), 1);
  unaPtr<TAVProfileList> other = unaMake<TAVProfileList>();
  // Joining another list is enough to leave the old one, so a profile is never counted by two
  // lists.
  dvd->SetProfileList(other.get());
  EXPECT_EQ(list->ProfileCount(), 0);
  EXPECT_EQ(dvd->Index(), 0);
  dvd->SetProfileList(nullptr);
  EXPECT_EQ(dvd->Index(), -1);
  dvd->SetIndex(3);  // nothing without a list
  EXPECT_EQ(dvd->Index(), -1);
  // The profile belongs to no list by now, so nothing else would free it.
  unaFree(dvd);
}

// Covers what loading a stored form relies on: making profiles by class name, attaching them to a
// list through their parent, and listing children for saving.
TEST(ConverterPresetsTest, StoredFormHooks) {
  for (const char* name :
       {"TAVVcdProfile", "TAVSVcdProfile", "TAVDvdProfile", "TAVDvProfile", "TAVDv50Profile",
        "TAVImageProfile", "TAVCustomAudioProfile", "TAVCustomVideoProfile"}) {
    unaPtr<TAVProfile> made(CreateProfile(name));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_STREQ(made->ClassName(), name);
  }
  // A class name CreateProfile does not know gives null rather than an exception, so its callers
  // have to check the result.
  EXPECT_EQ(CreateProfile("TAVX264Profile"), nullptr);

  // A form owns the list and its profiles; the list hands over those the form owns.
  unaPtr<unaComponent> form = unaMake<unaComponent>();
  auto* list = unaNew<TAVProfileList>(form.get());
  TAVProfile* first = CreateProfile("TAVVcdProfile", form.get());
  TAVProfile* second = CreateProfile("TAVCustomAudioProfile", form.get());
  // Reading state with the list as parent adds the profile to it. The second one goes first on
  // purpose, so that the children's order below can be seen to follow the list and not the order
  // of creation.
  second->ReadState(list);
  first->ReadState(list);
  EXPECT_EQ(first->GetParentComponent(), list);
  EXPECT_TRUE(first->HasParent());
  // Made without an owner, so the list holds it but GetChildren with the form as root leaves it
  // out.
  auto* stranger = unaNew<TAVDvProfile>();
  list->AddProfile(stranger);
  std::vector<unaComponent*> children;
  list->GetChildren([&](unaComponent* c) { children.push_back(c); }, form.get());
  EXPECT_EQ(children, (std::vector<unaComponent*>{second, first}));

  // While loading, a new parent is not joined.
  first->beginLoading();
  // The profile was already in this list. The call takes it out and, because loading is under way,
  // does not put it back.
  first->SetParentComponent(list);
  EXPECT_EQ(first->ProfileList(), nullptr);
  first->endLoading();
  first->SetParentComponent(list);
  // The list holds second and stranger at this point, so the profile rejoins at the end, at index
  // 2.
  EXPECT_EQ(first->Index(), 2);
  // Freeing the form frees the list, which frees every listed profile.
  form.reset();
}

// --- Presets applied to real conversions ---

class PresetConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/taliq-preset-media-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    source_ = (folder_ / "source.mkv").string();
    // 720x400 at 30/s with a 48 kHz chirp that outlasts the pictures a
    // little, as camcorder files need sound under every frame.
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x400:rate=30:duration=2", "-f", "lavfi",
                  "-i", "aevalsrc=sin(2*PI*(200+400*t)*t):s=48000:d=2.2", "-c:v", "mpeg4",
                  "-q:v", "4", "-c:a", "pcm_s16le", source_});
    // A second source in PAL size and rate for DV50, whose preset does not scale the picture. Its
    // sound, too, runs a little longer than its pictures.
    pal_ = (folder_ / "pal.mkv").string();
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-f", "lavfi",
                  "-i", "sine=r=48000:d=1.2", "-ac", "2", "-c:v", "mpeg4", "-q:v", "4", "-c:a",
                  "pcm_s16le", pal_});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // Runs a conversion of `input` to `name` with `profile` applied; returns
  // the error text, empty on completion.
  static std::string Convert(const std::string& input, const std::string& name,
                             TAVProfile& profile) {
    TAVConverter c;
    c.ConvertOptions().Synchronous = true;
    std::string error;
    bool ended = false;
    std::mutex mutex;
    c.OnError = [&](TAVConverter&, const std::string& message, const std::string&, bool& h) {
      std::lock_guard lock(mutex);
      error = message;
      ended = true;
      // Marks the error as handled, since the text is kept here and returned to the test.
      h = true;
    };
    c.OnComplete = [&](TAVConverter&) {
      std::lock_guard lock(mutex);
      ended = true;
    };
    c.InputFiles() = {input};
    c.OutputFiles() = {Out(name)};
    // The profile has to be applied before Convert starts, as it sets the options the conversion
    // runs with.
    profile.ApplyProfile(c);
    c.Convert();
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        // Needs both signs: the callback tells how the conversion went, and csNone tells that the
        // converter is idle again. The lock is released before the sleep so that a callback can
        // get in.
        if (ended && c.State() == TAVConvertState::csNone) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    // Running into the 120 second limit gives a text of its own, so a hang cannot pass for the
    // empty string of a success.
    return ended ? error : "did not end";
  }
  static std::string Out(const std::string& name) { return (folder_ / name).string(); }
  // "codec,width,height,rate,pix_fmt" of the video and "codec,rate,channels"
  // of the audio, and the format name, as ffprobe reads them.
  static std::string Video(const std::string& name) {
    // ffprobe prints fields in its own order, not in the order asked. The pixel format comes
    // before the rate, as in "mpeg1video,352,288,yuv420p,25/1", and expected strings must follow
    // that.
    return Probe(name, "v:0", "stream=codec_name,width,height,r_frame_rate,pix_fmt");
  }
  static std::string Audio(const std::string& name) {
    return Probe(name, "a:0", "stream=codec_name,sample_rate,channels,bit_rate");
  }
  static std::string Format(const std::string& name) {
    return Probe(name, "", "format=format_name");
  }
  static std::string Probe(const std::string& name, const std::string& streams,
                           const std::string& entries) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    // Without a stream choice the argument is left out altogether, which Format needs because it
    // asks about the container.
    if (!streams.empty()) args.insert(args.end(), {"-select_streams", streams});
    args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", Out(name)});
    std::string out = taliq::test::MustRun(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }
  static int Frames(const std::string& name) {
    // Decodes the video and counts the frames, instead of trusting a count in the header that
    // these containers may lack. stoi reads the leading number and ignores what follows it.
    return std::stoi(taliq::test::MustRun({"ffprobe", "-v", "error", "-count_frames",
                                           "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_frames", "-of", "csv=p=0",
                                           Out(name)}));
  }
  static std::string MediaInfo(const std::string& name, const std::string& inform) {
    std::string out = taliq::test::MustRun({"mediainfo", "--Inform=" + inform, Out(name)});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static inline std::filesystem::path folder_;
  static inline std::string source_;
  static inline std::string pal_;
};

TEST_F(PresetConversionTest, DiscPresets) {
  struct Case {
    std::function<unaPtr<TAVTargetProfile>()> make;
    TAVTarget target;
    std::string name, video, audio;
    std::string ffmpeg_target;  // the same disc as FFmpeg's own program makes it
  };
  const std::vector<Case> cases = {
      {[] { return unaPtr<TAVTargetProfile>(unaNew<TAVVcdProfile>()); }, TAVTarget::pal,
       "vcd.mpg", "mpeg1video,352,288,yuv420p,25/1", "mp2,44100,2,224000", "pal-vcd"},
      {[] { return unaPtr<TAVTargetProfile>(unaNew<TAVSVcdProfile>()); }, TAVTarget::ntsc,
       "svcd.mpg", "mpeg2video,480,480,yuv420p,30000/1001", "mp2,44100,1,224000", "ntsc-svcd"},
      {[] { return unaPtr<TAVTargetProfile>(unaNew<TAVDvdProfile>()); }, TAVTarget::film,
       "dvd.vob", "mpeg2video,720,480,yuv420p,24000/1001", "ac3,48000,1,448000", "film-dvd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unaPtr<TAVTargetProfile> profile = c.make();
    profile->SetTarget(c.target);
    ASSERT_EQ(Convert(source_, c.name, *profile), "");
    EXPECT_EQ(Video(c.name), c.video);
    // The source's sound is mono. VCD asks for 2 channels, while SVCD and DVD leave the count at
    // 0, so their files keep 1.
    EXPECT_EQ(Audio(c.name), c.audio);
    EXPECT_EQ(Format(c.name), "mpeg");
    test::Ffmpeg({"-i", source_, "-target", c.ffmpeg_target, Out("ref-" + c.name)});
    // Compares with FFmpeg's own result instead of a fixed number, with one frame of leeway for
    // how the rate change from 30 per second ends the clip.
    EXPECT_NEAR(Frames(c.name), Frames("ref-" + c.name), 1);
  }
  // mediainfo reads the VCD's MPEG-1 video at the constant rate the preset asks.
  EXPECT_EQ(MediaInfo("vcd.mpg", "Video;%Format% %Format_Version% %BitRate_Mode%"),
            "MPEG Video Version 1 CBR");
  EXPECT_EQ(MediaInfo("dvd.vob", "Audio;%Format% %SamplingRate%"), "AC-3 48000");
}

TEST_F(PresetConversionTest, CamcorderPresets) {
  // No target is set because PAL is the initial one.
  TAVDvProfile pal;
  ASSERT_EQ(Convert(source_, "pal.dv", pal), "");
  EXPECT_EQ(Video("pal.dv"), "dvvideo,720,576,yuv420p,25/1");
  // Compares 20 characters, up to the first two digits of the bit rate: 48000 samples of 16 bits
  // in 2 channels make 1536000.
  EXPECT_EQ(Audio("pal.dv").substr(0, 20), "pcm_s16le,48000,2,15");
  EXPECT_EQ(Format("pal.dv"), "dv");
  TAVDvProfile ntsc;
  ntsc.SetTarget(TAVTarget::ntsc);
  ASSERT_EQ(Convert(source_, "ntsc.dv", ntsc), "");
  EXPECT_EQ(Video("ntsc.dv"), "dvvideo,720,480,yuv411p,30000/1001");
  EXPECT_EQ(MediaInfo("ntsc.dv", "Video;%Format% %Width%x%Height% %Standard%"),
            "DV 720x480 NTSC");
  // DV50 sets the picture format and rate only: the size comes from a PAL source.
  TAVDv50Profile dv50;
  ASSERT_EQ(Convert(pal_, "dv50.dv", dv50), "");
  EXPECT_EQ(Video("dv50.dv"), "dvvideo,720,576,yuv422p,25/1");
}

TEST_F(PresetConversionTest, CustomAndX264Presets) {
  // The H.264 step of a custom video profile, then the profile's own settings.
  TAVCustomVideoProfile video;
  video.SetVideoEncoder(TCustomVideoEncoder::H264);
  video.SetAudioEncoder(TCustomAudioEncoder::AAC);
  video.SetAudioBitrate(96);
  video.SetAudioChannels(TCustomAudioChannels::stereo2);
  video.SetSampleRate(44100);
  video.SetFormat(TCustomAVFormat::F_MP4);
  video.SetFrameWidth(320);
  video.SetFrameHeight(240);
  video.SetFrameRate(TCustomFrameRate::r25);
  video.SetVideoBitrate(300);
  ASSERT_EQ(Convert(source_, "custom.mp4", video), "");
  EXPECT_EQ(Video("custom.mp4"), "h264,320,240,yuv420p,25/1");
  // The AAC encoder only comes near the 96 kbit/s asked for, so the comparison stops after the
  // first digit of the measured rate.
  EXPECT_EQ(Audio("custom.mp4").substr(0, 13), "aac,44100,2,9");
  EXPECT_EQ(Probe("custom.mp4", "v:0", "stream=level"), "41");
  EXPECT_NEAR(Frames("custom.mp4"), 52, 1);  // as FFmpeg's own program makes it

  TAVCustomAudioProfile audio;
  audio.SetAudioEncoder(TCustomAudioEncoder::MP3);
  audio.SetAudioBitrate(64);
  audio.SetAudioChannels(TCustomAudioChannels::mono1);
  audio.SetSampleRate(22050);
  ASSERT_EQ(Convert(source_, "voice.mp3", audio), "");
  // The codec name comes out before the type although the request lists them the other way round,
  // again ffprobe's own order.
  EXPECT_EQ(Probe("voice.mp3", "", "stream=codec_type,codec_name,sample_rate,channels"),
            "mp3,audio,22050,1");
  EXPECT_EQ(MediaInfo("voice.mp3", "Audio;%Format% %BitRate%"), "MPEG Audio 64000");

  TAVX264Profile x264;
  x264.Setpreset(TPreset::ultrafast);
  ASSERT_EQ(Convert(source_, "fast.mp4", x264), "");
  // Looks at the codec alone, as the preset name is what this profile is checked for; the line
  // after finds its effect in the settings x264 writes into the stream.
  EXPECT_EQ(Video("fast.mp4").substr(0, 4), "h264");
  EXPECT_NE(MediaInfo("fast.mp4", "Video;%Encoded_Library_Settings%").find("subme=0"),
            std::string::npos);  // x264's ultrafast

  // An encoder the installed libraries lack fails the conversion.
  audio.SetAudioEncoder(TCustomAudioEncoder::AMR_NB);
  EXPECT_EQ(Convert(source_, "voice.amr", audio), "Unknown Codec Name libopencore_amrnb");
}

}  // namespace
}  // namespace taliq::media::engine
