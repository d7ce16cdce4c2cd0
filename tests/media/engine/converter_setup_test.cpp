// The set-up of conversions on media made by Debian's ffmpeg: inputs, stream
// maps, outputs, automatic stream selection and encoders, checked in the
// tables before the clean-up releases them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/byte_stream.h"
#include "media/engine/capture_settings.h"
#include "media/engine/handle_registry.h"
#include "tests/media/engine/converter_fixtures.h"
#include "tests/media/engine/converter_probe.h"

namespace taliq::media::engine {
namespace {

using test::ConverterMedia;
using test::ProbedConverter;

// Plain values copied out of one output stream's table entry, so a test can still check them after
// the converter has released the stream, its encoder and its dictionaries.
struct OutputSummary {
  int file = 0;
  // Counts input streams across all input files in order: with two files of two streams each, 3 is
  // the second stream of the second file.
  int source = 0;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  // Empty when the stream has no encoder, as for a stream copy.
  std::string encoder;
  bool copy = false;
  int width = 0;
  int channels = 0;
  unsigned tag = 0;
  std::map<std::string, std::string> encoder_opts;
};

// What a test sees of the tables of one run. It stays at its defaults when a set-up fails before
// the transcode hook, so check the errors before reading it.
struct Summary {
  std::vector<int> input_stream_discard;  // per input stream: AVStream discard
  // Parallel to input_stream_discard: one map for each input stream, empty if the stream got no
  // options.
  std::vector<std::map<std::string, std::string>> decoder_opts;
  std::vector<AVStreamMap> maps;
  std::vector<OutputSummary> outputs;
  int output_files = 0;
  size_t graphs = 0;
};

// Copies a dictionary into an ordered map, so that comparisons do not depend on the order in which
// options were set.
std::map<std::string, std::string> Entries(const AVDictionary* dict) {
  std::map<std::string, std::string> out;
  const AVDictionaryEntry* e = nullptr;
  // Each call resumes after the entry returned by the last one; starting from null gives the first
  // entry, and null comes back once there are no more.
  while ((e = av.av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    out[e->key] = e->value;
  return out;
}

// Must run while the tables are still filled, which is why it is called from the at_transcode hook
// and not after RunToEnd. Everything is copied by value; no pointer into the tables is kept.
Summary Summarise(ConversionTables& t) {
  Summary s;
  for (auto& ist : t.input_streams) {
    s.input_stream_discard.push_back(ist->st->discard);
    s.decoder_opts.push_back(Entries(ist->decoder_opts));
  }
  s.maps = t.stream_maps;
  for (auto& ost : t.output_streams) {
    OutputSummary o;
    o.file = ost->file_index;
    o.source = ost->source_index;
    o.type = ost->st->codecpar->codec_type;
    // A copied stream has a null encoder, so the name is only read after this test.
    o.encoder = ost->enc != nullptr ? ost->enc->name : "";
    o.copy = ost->stream_copy;
    // The encoder context is read for copied streams too: every output stream must have one, even
    // without an encoder.
    o.width = ost->enc_ctx->width;
    o.channels = ost->enc_ctx->ch_layout.nb_channels;
    o.tag = ost->enc_ctx->codec_tag;
    o.encoder_opts = Entries(ost->encoder_opts);
    s.outputs.push_back(o);
  }
  s.output_files = static_cast<int>(t.output_files.size());
  s.graphs = t.filtergraphs.size();
  return s;
}

// Each test fills the lists and options of converter_, calls Run and checks summary_ and the
// returned errors. Options and file lists persist from one Run to the next within a test, so later
// steps build on earlier ones and must replace or clear what they no longer want.
class ConverterSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = &ConverterMedia::Get();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/taliq-convert-out-XXXXXX";
    out_ = ::mkdtemp(pattern);
    // The default hook. A test that installs its own replaces this one and must call Summarise
    // itself if it reads summary_ afterwards.
    converter_.at_transcode = [this](ProbedConverter& c) { summary_ = Summarise(c.Tables()); };
  }
  void TearDown() override { std::filesystem::remove_all(out_); }

  // Runs one set-up; the error messages it reported.
  std::vector<std::string> Run() {
    // Cleared first, so a set-up that fails early cannot pass its checks on the values of the run
    // before.
    summary_ = Summary();
    // The converter's list also holds the messages of earlier runs, so only the part added by this
    // one is returned: with one message before and two after, the result is the second alone.
    const size_t before = converter_.errors().size();
    // Tests that expect a set-up error come through here too, so true does not mean that the
    // conversion succeeded; an empty result does.
    EXPECT_TRUE(converter_.RunToEnd());
    const std::vector<std::string> all = converter_.errors();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  // Only builds the path; nothing is created, so each output file has to come from the converter.
  std::string Out(const std::string& name) { return (out_ / name).string(); }

  const ConverterMedia* media_ = nullptr;
  std::filesystem::path out_;
  ProbedConverter converter_;
  Summary summary_;
};

TEST_F(ConverterSetupTest, AutomaticSelectionTakesTheLargestPictureAndMostChannels) {
  converter_.InputFiles().Add(media_->two_videos);
  converter_.InputFiles().Add(media_->two_audios);
  converter_.OutputFiles().Add(Out("picked.mkv"));
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.outputs.size(), 2u);
  EXPECT_EQ(summary_.outputs[0].type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(summary_.outputs[0].source, 1);  // 960 x 540 over 424 x 240
  EXPECT_FALSE(summary_.outputs[0].encoder.empty());
  EXPECT_EQ(summary_.outputs[1].type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(summary_.outputs[1].source, 3);  // 5.1 over mono
  // Unused streams stay discarded; the picked ones are read.
  EXPECT_EQ(summary_.input_stream_discard,
            (std::vector<int>{AVDISCARD_ALL, AVDISCARD_DEFAULT, AVDISCARD_ALL, AVDISCARD_DEFAULT}));
  EXPECT_EQ(converter_.completions(), 1);
  EXPECT_EQ(converter_.Duration(), 1.0);
}

TEST_F(ConverterSetupTest, SubtitlesAreTakenWhenTheFormatHasAnEncoder) {
  converter_.InputFiles().Add(media_->with_subtitle);
  converter_.OutputFiles().Add(Out("subtitled.mkv"));
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.outputs.size(), 2u);
  EXPECT_EQ(summary_.outputs[1].type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(summary_.outputs[1].source, 1);
  converter_.ConvertOptions().SubtitleOptions().SubtitleDisable = true;
  // Without the clear the same file would be listed twice and the run would have two outputs.
  converter_.OutputFiles().Clear();
  converter_.OutputFiles().Add(Out("subtitled.mkv"));
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.outputs.size(), 1u);
  EXPECT_EQ(summary_.outputs[0].type, AVMEDIA_TYPE_VIDEO);
}

TEST_F(ConverterSetupTest, StreamMapsAndTheirErrors) {
  converter_.InputFiles().Add(media_->four_streams);
  converter_.OutputFiles().Add(Out("mapped.mkv"));
  converter_.ConvertOptions().StreamMaps = {"0:a"};
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // The single line matches both audio streams, 2 and 3, and gives one map entry for each, though
  // only the first becomes an output.
  EXPECT_EQ(summary_.maps, (std::vector<AVStreamMap>{{0, 2, 0, 2}, {0, 3, 0, 3}}));
  ASSERT_EQ(summary_.outputs.size(), 1u);  // one line, so one stream
  EXPECT_EQ(summary_.outputs[0].source, 2);

  converter_.ConvertOptions().StreamMaps = {"0", "0X0:V:1"};  // upper case and a hexadecimal number
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // "0" matches all four streams and the second line one more, hence five entries. Each line again
  // yields one output: stream 0 from the first, the second video from the second.
  EXPECT_EQ(summary_.maps.size(), 5u);
  ASSERT_EQ(summary_.outputs.size(), 2u);
  EXPECT_EQ(summary_.outputs[0].source, 0);
  EXPECT_EQ(summary_.outputs[1].source, 1);

  // A disabled type wins over an explicit map: the audio line gives no output and only the video
  // line is left.
  converter_.ConvertOptions().AudioOptions().AudioDisable = true;
  converter_.ConvertOptions().StreamMaps = {"0:a:1", "0:v:0"};
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.outputs.size(), 1u);
  EXPECT_EQ(summary_.outputs[0].type, AVMEDIA_TYPE_VIDEO);

  // With one input only index 0 is valid. The three lines try an index past the end, a negative
  // one and one too large for an int.
  for (const char* line : {"1:v", "-1", "0x7fffffffffffffffff"}) {
    converter_.ConvertOptions().StreamMaps = {line};
    const std::vector<std::string> errors = Run();
    ASSERT_EQ(errors.size(), 1u) << line;
    // rfind with position 0 can only match at the start, so this tests for a prefix without
    // searching the whole message.
    EXPECT_EQ(errors[0].rfind("Invalid input file index:", 0), 0u) << errors[0];
  }
  converter_.ConvertOptions().StreamMaps = {"1:v"};
  EXPECT_EQ(Run(), std::vector<std::string>{"Invalid input file index:1"});
  // Only the three successful runs above count; the four that failed on their maps add nothing.
  EXPECT_EQ(converter_.completions(), 3);
  EXPECT_EQ(converter_.State(), TAVConvertState::csNone);
}

// Only the chosen program's streams are read while the input is probed, so
// the other program's video stays without a size and automatic selection
// passes it over.
TEST_F(ConverterSetupTest, ProgramIdKeepsOnlyThatProgramsStreams) {
  converter_.InputFiles().Add(media_->programs);
  converter_.OutputFiles().Add(Out("program.mkv"));
  // Starts at -1 so that a hook that never ran differs from a stream probed without a size, which
  // reads 0.
  int video_width = -1;
  converter_.at_transcode = [&](ProbedConverter& c) {
    summary_ = Summarise(c.Tables());
    video_width = c.Tables().input_streams.at(0)->st->codecpar->width;
  };
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(video_width, 424);
  EXPECT_EQ(summary_.outputs.size(), 2u);

  converter_.ConvertOptions().ProgramID = 9;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(video_width, 0);
  ASSERT_EQ(summary_.outputs.size(), 1u);
  EXPECT_EQ(summary_.outputs[0].type, AVMEDIA_TYPE_AUDIO);

  // The input has no program with this number, and that ends the set-up with an error instead of
  // falling back to all streams.
  converter_.ConvertOptions().ProgramID = 8;
  EXPECT_EQ(Run(), std::vector<std::string>{"Specified program id not found"});
}

TEST_F(ConverterSetupTest, ForcedFormats) {
  // A filter description for the lavfi input, not a path, so it opens only while that format is
  // forced.
  converter_.InputFiles().Add("testsrc=size=424x240:rate=15");
  converter_.InputFiles().Add(media_->two_audios);
  converter_.ConvertOptions().InputFormats = {"lavfi", "   "};  // blank: probed
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // One stream from the generated picture and two from the audio file. Formats pair with inputs by
  // position, so the blank second entry belongs to the audio file.
  EXPECT_EQ(summary_.input_stream_discard.size(), 3u);

  converter_.ConvertOptions().InputFormats = {"no-such-format"};
  EXPECT_EQ(Run(), std::vector<std::string>{"Unknow input format no-such-format"});

  converter_.ConvertOptions().InputFormats = {};
  const std::vector<std::string> errors = Run();  // the lavfi text as a file name
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Could not open file:testsrc=size=424x240:rate=15 error(" +
                           std::to_string(AVERROR(ENOENT)) + ")! No such file or directory");
}

TEST_F(ConverterSetupTest, TheCameraNameOpensTheEngineCameraInput) {
  CaptureSettings settings;
  settings.camera_format = "lavfi";
  settings.camera_device = "testsrc=size=160x120:rate=25";
  SetCaptureSettings(settings);
  // The size in the name overrides the one in the device text: the hook expects 424 x 240, not 160
  // x 120.
  converter_.InputFiles().Add("0,424,240");
  converter_.ConvertOptions().InputFormats = {"qtcap"};
  converter_.OutputFiles().Add(Out("camera.mkv"));
  converter_.at_transcode = [this](ProbedConverter& c) {
    summary_ = Summarise(c.Tables());
    const AVCodecParameters* par = c.Tables().input_streams.at(0)->st->codecpar;
    EXPECT_EQ(par->width, 424);
    EXPECT_EQ(par->height, 240);
  };
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // Capture settings live outside the converter, so they are put back for later tests, and before
  // the ASSERT below, which would leave the test early on failure.
  SetCaptureSettings(CaptureSettings());
  ASSERT_EQ(summary_.outputs.size(), 1u);
  EXPECT_EQ(summary_.outputs[0].source, 0);
}

TEST_F(ConverterSetupTest, PendingOptionsReachOnlyTheFirstFile) {
  converter_.InputFiles().Add(media_->two_videos);
  converter_.InputFiles().Add(media_->two_videos);
  // The unknown option must not stop the set-up: the run below still expects no errors.
  converter_.ConvertOptions().InputOptions = {"threads=3", "not_an_option=1"};
  converter_.ConvertOptions().OutputOptions = {"g=7"};
  converter_.OutputFiles().Add(Out("first.mkv"));
  converter_.OutputFiles().Add(Out("second.mkv"));
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.decoder_opts.size(), 4u);
  EXPECT_EQ(summary_.decoder_opts[0].count("threads"), 1u);
  // Two files of two streams give four maps; index 2 is the first stream of the second file, which
  // must get nothing.
  EXPECT_EQ(summary_.decoder_opts[2], (std::map<std::string, std::string>{}));
  ASSERT_EQ(summary_.outputs.size(), 2u);
  EXPECT_EQ(summary_.outputs[0].encoder_opts.count("g"), 1u);
  EXPECT_EQ(summary_.outputs[1].encoder_opts.count("g"), 0u);
  // The bit rates and thread count become output options that stay.
  converter_.ConvertOptions().VideoOptions().Bitrate = 300000;
  converter_.ConvertOptions().ThreadCount = 2;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(converter_.ConvertOptions().OutputOptions,
            (StringList{"g=7", "b=300000", "threads=2"}));
  EXPECT_EQ(summary_.outputs[0].encoder_opts.at("b"), "300000");
}

// Each step repairs the setting that failed before and breaks the next one, so the order of the
// steps matters: an earlier setting left broken would report its own error instead.
TEST_F(ConverterSetupTest, OutputFormatsEncodersAndCopies) {
  converter_.InputFiles().Add(media_->four_streams);
  converter_.OutputFiles().Add(Out("x.mkv"));
  converter_.ConvertOptions().OutputFormat = "no-such-muxer";
  EXPECT_EQ(Run(), std::vector<std::string>{"Unknown Output format no-such-muxer"});

  converter_.ConvertOptions().OutputFormat = "";
  converter_.OutputFiles() = {Out("x.no-such-extension")};
  EXPECT_EQ(Run(), std::vector<std::string>{"Unable to find a suitable output format for " +
                                            Out("x.no-such-extension")});

  converter_.OutputFiles() = {Out("x.mkv")};
  converter_.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("no-such-codec");
  EXPECT_EQ(Run(), std::vector<std::string>{"Unknown Codec Name no-such-codec"});
  // A real encoder, but for audio, so the name is found and the type check is what fails.
  converter_.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("aac");
  EXPECT_EQ(Run(), std::vector<std::string>{"Invalid codec type"});
  converter_.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mjpeg");
  // The first name is valid and the second is not: one unknown filter in the list fails the whole
  // set-up.
  converter_.ConvertOptions().FilterOptions().VideoBitstreamFilters = "null,no-such-bsf";
  EXPECT_EQ(Run(), std::vector<std::string>{"Unknown bitstream filter"});
  converter_.ConvertOptions().FilterOptions().VideoBitstreamFilters = "null";

  converter_.ConvertOptions().AudioOptions().AudioStreamCopy = true;
  // The tag has to reach the codec context of a copied stream, which has no encoder.
  converter_.ConvertOptions().AudioOptions().AudioCodecTag = 0x31;
  converter_.ConvertOptions().VideoOptions().FrameWidth = 320;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_EQ(summary_.outputs.size(), 2u);
  EXPECT_EQ(summary_.outputs[0].encoder, "mjpeg");
  EXPECT_FALSE(summary_.outputs[0].copy);
  EXPECT_EQ(summary_.outputs[0].width, 320);
  EXPECT_TRUE(summary_.outputs[1].copy);
  EXPECT_EQ(summary_.outputs[1].encoder, "");
  EXPECT_EQ(summary_.outputs[1].tag, 0x31u);

  // The output size of one conversion does not carry into the next.
  converter_.ConvertOptions().VideoOptions().FrameWidth = 0;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(summary_.outputs[0].width, 0);
}

TEST_F(ConverterSetupTest, OutputFoldersAreMadeButNotForMemoryStreams) {
  converter_.InputFiles().Add(media_->two_audios);
  const std::filesystem::path nested = out_ / "a" / "b" / "c";
  converter_.OutputFiles().Add((nested / "deep.wav").string());
  EXPECT_EQ(Run(), std::vector<std::string>{});
  ASSERT_TRUE(std::filesystem::is_directory(nested));
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new folders must have mode 0777 & ~022 = 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
  EXPECT_TRUE(std::filesystem::exists(nested / "deep.wav"));

  MemoryByteStream memory;
  RegisteredHandle handle(HandleKind::kStream, static_cast<ByteStream*>(&memory));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(out_ / "cwd");
  // Working in an empty folder makes any folder or file wrongly created from the stream name show
  // up. The current folder belongs to the whole process, so it is restored below.
  std::filesystem::current_path(out_ / "cwd");
  converter_.OutputFiles() = {"stream:" + std::to_string(handle.handle()) + ".wav"};
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(out_ / "cwd"));
  std::filesystem::current_path(before);
  EXPECT_EQ(summary_.output_files, 1);

  // No stream is registered under this number; the failure is reported like a missing file, with
  // -2 for ENOENT.
  converter_.OutputFiles() = {"stream:999999.wav"};
  EXPECT_EQ(Run(), std::vector<std::string>{
                       "Could not write to file stream:999999.wav: No such file or directory "
                       "(error -2)"});
  converter_.OutputFiles() = {"/proc/no-such/x.wav"};
  EXPECT_EQ(Run(), std::vector<std::string>{
                       "Could not write to file /proc/no-such/x.wav: No such file or directory "
                       "(error -2)"});
}

// The options that reach an input's format, and those the outputs carry.
TEST_F(ConverterSetupTest, OptionsReachTheInputFormatAndTheOutputs) {
  const std::filesystem::path raw = out_ / "pcm.raw";
  // Two channels of 16-bit samples take 4 bytes a frame, so this is 16000 frames, one second at
  // 16000 Hz. Raw samples carry no header: rate and channels can only come from the options.
  test::WriteFile(raw, std::string(16000 * 4, '\x10'));
  converter_.InputFiles() = {raw.string(), media_->two_audios};
  converter_.ConvertOptions().InputFormats = {"s16le"};
  converter_.ConvertOptions().AudioOptions().AudioSampleRate = 16000;
  converter_.ConvertOptions().AudioOptions().AudioChannels = 2;
  // Only the first equals sign separates name from value, so the second entry becomes "comment"
  // with the value "a=b".
  converter_.ConvertOptions().MetaData = {"title=Taliq test", "comment=a=b"};
  // The options hold a pointer to this item, so it has to outlive Run.
  const TSScaleItem scale{0, 2, 0.5};
  converter_.ConvertOptions().InputTSScale = {&scale};
  converter_.OutputFiles() = {Out("meta.mkv")};
  converter_.at_transcode = [&](ProbedConverter& c) {
    ConversionTables& t = c.Tables();
    const AVCodecParameters* pcm = t.input_streams.at(0)->st->codecpar;
    EXPECT_EQ(pcm->sample_rate, 16000);
    EXPECT_EQ(pcm->ch_layout.nb_channels, 2);
    EXPECT_EQ(t.input_streams.at(2)->ts_scale, 0.5);
    EXPECT_EQ(t.input_streams.at(0)->ts_scale, 1.0);
    // The raw file supplies stream 0, so the second file's streams start at 1 in the shared table,
    // and entry 2, the scaled one, is its second stream.
    EXPECT_EQ(t.input_files.at(1)->ist_index, 1);
    AVFormatContext* oc = t.output_files.at(0)->ctx;
    EXPECT_EQ(Entries(oc->metadata),
              (std::map<std::string, std::string>{{"title", "Taliq test"}, {"comment", "a=b"}}));
    // Nothing in this test sets the preload, the delay or the recording time; these are the values
    // an output gets by default.
    EXPECT_EQ(Entries(t.output_files[0]->opts).at("preload"), "500000");
    EXPECT_EQ(oc->max_delay, 700000);
    EXPECT_EQ(t.output_files[0]->recording_time, kMaxInt64);
  };
  EXPECT_EQ(Run(), std::vector<std::string>{});
}

// A start time positions the inputs and moves their time stamps.
TEST_F(ConverterSetupTest, StartTimePositionsTheInputs) {
  converter_.InputFiles() = {media_->two_audios};
  int64_t offset = 0;
  int64_t file_start = 0;
  // Starts at -1, so the expected 0 proves that the hook ran.
  int64_t temp_start = -1;
  converter_.at_transcode = [&](ProbedConverter& c) {
    offset = c.Tables().input_files.at(0)->ts_offset;
    file_start = c.Tables().input_files[0]->ctx->start_time;
    temp_start = c.TempStartTime();
  };
  converter_.ConvertOptions().InputTSOffset = 7;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  EXPECT_EQ(offset, 7 - file_start);
  EXPECT_EQ(temp_start, 0);
  converter_.ConvertOptions().StartTime = 500000;
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // The start time is subtracted on top of the file's own start. For a file starting at 0 the
  // offset goes from 7 to 7 - 500000 = -499993.
  EXPECT_EQ(offset, 7 - 500000 - file_start);
  EXPECT_EQ(temp_start, 0);  // positioned, so nothing left to subtract
}

// After a failed set-up the next conversion starts from empty tables.
TEST_F(ConverterSetupTest, AFailedSetUpLeavesNothingBehind) {
  converter_.InputFiles() = {media_->four_streams, media_->two_audios};
  // The first output is valid, so the failure comes with both inputs open and one output already
  // set up, leaving the clean-up something to release.
  converter_.OutputFiles() = {Out("ok.mkv"), Out("bad.no-such-extension")};
  EXPECT_EQ(Run().size(), 1u);
  EXPECT_EQ(converter_.completions(), 0);
  converter_.InputFiles() = {media_->two_audios};
  converter_.OutputFiles() = {Out("ok.mkv")};
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // Two streams, those of the new input alone; leftovers from the failed set-up would add to the
  // count.
  EXPECT_EQ(summary_.input_stream_discard.size(), 2u);
  EXPECT_EQ(summary_.outputs.size(), 1u);
  EXPECT_EQ(summary_.graphs, 0u);
}

}  // namespace
}  // namespace taliq::media::engine
