// Whole conversions through the transcoding loop, checked with Debian's
// ffprobe and ffmpeg: formats and codecs, stream copy, stop part-way,
// failures that must not end as completions, video synchronisation, the
// video buffer event and the media-convert program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/converter.h"
#include "media/engine/converter_cli.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/build_paths.h"

// POSIX leaves it to the program to declare this; RunProgram copies the child's environment from
// it.
extern char** environ;

namespace taliq::media::engine::test {
namespace {

using namespace std::chrono_literals;

// Source media shared by the tests, made once with ffmpeg and deleted with their folder at exit.
// Outputs go into the same folder through Out(), so an output must not take the name of one of
// these sources.
class Media {
 public:
  // A function-local static: nothing is generated until a test first asks, and later callers get
  // the same files, which they must leave unchanged.
  static const Media& Get() {
    static const Media media;
    return media;
  }
  std::filesystem::path folder;
  std::string av;        // 320x180 MPEG-4 at 30/s and 44.1 kHz PCM, 3 s (MOV)
  std::string surround;  // a 48 kHz 5.1 chirp, 2 s (WAV)
  std::string gappy;     // 160x120 at 30/s, frames 10 to 19 missing, 3 s (MKV)
  std::string longer;    // 640x360 at 24/s and 48 kHz PCM, 20 s (MKV)
  std::string subtitled; // 160x120 video and an SRT subtitle (MKV)
  std::string corrupted; // `av` with its middle overwritten

 private:
  Media() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/taliq-transcode-XXXXXX";
    folder = ::mkdtemp(pattern);
    av = (folder / "av.mov").string();
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=3", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "mpeg4", "-c:a",
            "pcm_s16le", av});
    surround = (folder / "surround.wav").string();
    // The phase 2*PI*(200+400t)t sweeps from 200 Hz at the start to 1800 Hz at 2 s. With one
    // expression for a 5.1 layout, ffmpeg gives the same signal to all six channels.
    Ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc=sin(2*PI*(200+400*t)*t):sample_rate=48000:channel_layout=5.1:duration=2",
            surround});
    gappy = (folder / "gappy.mkv").string();
    // Of 90 frames, n = 10 to 19 are dropped, which leaves 80. Passthrough keeps the remaining
    // time stamps as they are, so the hole stays in the file instead of being closed or filled.
    // The commas are escaped because a bare one would end the filter.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=3", "-vf",
            "select=not(between(n\\,10\\,19))", "-fps_mode", "passthrough", "-c:v", "mpeg4",
            gappy});
    longer = (folder / "longer.mkv").string();
    // At 20 s this is long enough for a stop asked for after 2 s to land well before the natural
    // end.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=24:duration=20", "-f", "lavfi", "-i",
            "sine=sample_rate=48000:duration=20", "-c:v", "mpeg4", "-q:v", "5", "-c:a",
            "pcm_s16le", longer});
    const std::filesystem::path srt = folder / "captions.srt";
    // Exactly two captions; SubtitlesAreCarriedAlong expects to count both of them in the output.
    WriteFile(srt, "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> "
                   "00:00:01,500\nAgain\n\n");
    subtitled = (folder / "subtitled.mkv").string();
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2", "-i", srt.string(),
            "-map", "0", "-map", "1", "-c:v", "mpeg4", "-c:s", "srt", subtitled});
    corrupted = (folder / "corrupted.mov").string();
    // Needs `av` to be written already, since the damage is done to a copy of its bytes.
    std::string bytes = ReadFile(av);
    uint32_t seed = 5;
    // Damages 40 bytes in every 200 of the middle third and leaves the outer thirds whole. For a
    // file of 300,000 bytes that is offsets 100,000 to 200,000: 500 runs, 20,000 bytes in all. The
    // `i + 40` in the condition keeps each run inside the middle third.
    for (size_t i = bytes.size() / 3; i + 40 < bytes.size() * 2 / 3; i += 200) {
      for (size_t j = 0; j < 40; ++j) {
        // A linear congruential generator with a fixed seed, so each run of the tests damages the
        // file in the same way. Unsigned arithmetic wraps by definition, and the byte is taken
        // from bit 16 upwards because the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        bytes[i + j] = static_cast<char>(seed >> 16);
      }
    }
    WriteFile(corrupted, bytes);
  }
  ~Media() {
    // The overload with an error code does not throw when a file can't be removed; an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// What a conversion reported, in order.
struct Outcome {
  std::vector<std::string> events;  // "error:<text>", "stopped", "complete"
  // Looks at the last event only, so a run that reported "stopped" and then "complete" counts as
  // well. A run with no events does not.
  bool completed() const { return !events.empty() && events.back() == "complete"; }
};

// Takes over the error, stop and completion callbacks of one converter and turns them into a list
// of events. The callbacks hold `this`, so the recorder must stay where it is for as long as the
// converter can report. Other callbacks, such as OnProgress, stay free for the test to set.
class Recorder {
 public:
  explicit Recorder(TAVConverter& c) : c_(c) {
    c.ConvertOptions().Synchronous = true;
    c.OnError = [this](TAVConverter&, const std::string& message, const std::string&, bool& h) {
      Add("error:" + message);
      h = true;
    };
    c.OnStopped = [this](TAVConverter&) { Add("stopped"); };
    c.OnComplete = [this](TAVConverter&) { Add("complete"); };
  }
  // Starts the conversion and polls until it is over or the limit has passed. At the limit it
  // returns whatever was recorded, so a conversion that never finishes shows up as wrong events
  // and not as a wait without end.
  Outcome Run(std::chrono::seconds limit = 120s) {
    c_.Convert();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Both conditions are needed. The idle state alone says nothing until something has been
    // reported, and an event alone is not the end, because a stopped run reports "stopped" first
    // and "complete" after it.
    while (c_.State() != TAVConvertState::csNone || Events().empty()) {
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(5ms);
    }
    return Outcome{Events()};
  }
  // Returns a copy taken under the lock, so the caller can read it while a callback is adding to
  // the list.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  TAVConverter& c_;
  // Guards events_ between the callbacks that append and the polling in Run.
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// "codec:frames" per stream, in order, counted by decoding the whole file.
std::string Streams(const std::string& file) {
  std::string out = taliq::test::MustRun({"ffprobe", "-v", "error", "-count_frames",
                                          "-show_entries", "stream=codec_name,nb_read_frames",
                                          "-of", "csv=p=0", file});
  // Streams inside programs are listed again after the file's own.
  const int count = std::stoi(taliq::test::MustRun(
      {"ffprobe", "-v", "error", "-show_entries", "format=nb_streams", "-of", "csv=p=0", file}));
  std::string joined;
  std::istringstream lines(out);
  int taken = 0;
  // The count is tested before the next line is read, so reading ends as soon as the file's own
  // streams are taken. Blank lines are skipped without being counted.
  for (std::string line; taken < count && std::getline(lines, line);) {
    if (line.empty()) continue;
    ++taken;
    while (!line.empty() && line.back() == ',') line.pop_back();
    // Trailing commas are stripped before this, or they would turn into colons too. "vp9,90" and
    // "opus,151" on two lines end up as "vp9:90 opus:151".
    std::replace(line.begin(), line.end(), ',', ':');
    joined += (joined.empty() ? "" : " ") + line;
  }
  return joined;
}

// Gives ffprobe's values, one line for each stream or for the format. ffprobe prints the fields in
// its own order and not in the order asked for: "channels,sample_rate" comes back as "48000,2".
// Newlines and commas are trimmed only at the very end of the text, so inner lines keep theirs.
std::string Probe(const std::string& file, const std::string& entries) {
  std::string out = taliq::test::MustRun(
      {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file});
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Whether Debian's ffmpeg decodes every packet of `file` without an error.
bool DecodesCleanly(const std::string& file) {
  // Starts at -1, so a status that is never filled in counts as a failure. -xerror is what makes
  // ffmpeg exit with an error on damaged data, where it could otherwise log the problem and still
  // return 0.
  int status = -1;
  taliq::test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null",
                        "-"},
                       &status);
  return status == 0;
}

class ConverterTranscodeTest : public ::testing::Test {
 protected:
  // A name used again, as sync.mkv is by each sync mode, is simply written anew.
  std::string Out(const std::string& name) { return (Media::Get().folder / name).string(); }
};

// Each case converts a whole source, so the 3 s at 30/s must come out as 90 pictures. The WebM and
// WAV cases set no codec at all, and their expected streams show what is chosen from the output
// name alone.
TEST_F(ConverterTranscodeTest, FormatsAndCodecs) {
  const Media& m = Media::Get();
  struct Case {
    std::string input;
    std::string output;
    // Runs after the file names are set and before the conversion starts.
    std::function<void(TAVConvertOptions&)> set;
    std::string streams;  // as Streams() gives them
  };
  const std::vector<Case> cases = {
      {m.av, "vp8.mkv",
       [](TAVConvertOptions& o) {
         o.VideoOptions().SetEncoderVideoCodecName("libvpx");
         o.AudioOptions().SetEncoderAudioCodecName("libvorbis");
       },
       "vp8:90 vorbis:"},
      {m.av, "mpeg4.mov",
       [](TAVConvertOptions& o) {
         o.VideoOptions().SetEncoderVideoCodecName("mpeg4");
         o.AudioOptions().SetEncoderAudioCodecName("pcm_s16le");
       },
       "mpeg4:90 pcm_s16le:"},
      {m.av, "out.webm", [](TAVConvertOptions&) {}, "vp9:90 opus:"},
      {m.av, "out.ts",
       [](TAVConvertOptions& o) {
         o.VideoOptions().SetEncoderVideoCodecName("mpeg2video");
         o.AudioOptions().SetEncoderAudioCodecName("mp2");
       },
       "mpeg2video:90 mp2:"},
      {m.av, "copy.mkv",
       [](TAVConvertOptions& o) {
         o.VideoOptions().VideoStreamCopy = true;
         o.AudioOptions().AudioStreamCopy = true;
       },
       "mpeg4:90 pcm_s16le:"},
      {m.surround, "stereo.mp3", [](TAVConvertOptions& o) { o.AudioOptions().AudioChannels = 2; },
       "mp3:"},
      {m.surround, "surround-out.wav", [](TAVConvertOptions&) {}, "pcm_s16le:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.output);
    TAVConverter c;
    Recorder r(c);
    c.InputFiles() = {k.input};
    c.OutputFiles() = {Out(k.output)};
    k.set(c.ConvertOptions());
    const Outcome outcome = r.Run();
    // An ASSERT, since the probes below need a finished output; one failing case ends the whole
    // test.
    ASSERT_EQ(outcome.events, std::vector<std::string>{"complete"});
    // Audio frame counts depend on the codec's frame size; the codecs and
    // the video frame count are exact.
    const std::string streams = Streams(Out(k.output));
    std::string codecs;
    std::istringstream words(streams);
    for (std::string w; words >> w;) {
      const size_t colon = w.find(':');
      // rfind with position 0 is a test for a prefix. Video entries keep their count and others
      // are cut after the colon, so "vp9:90 opus:151" becomes "vp9:90 opus:". A case with another
      // video codec needs its prefix here, or its frame count is dropped.
      const bool video = w.rfind("mpeg4", 0) == 0 || w.rfind("vp", 0) == 0 ||
                         w.rfind("mpeg2video", 0) == 0;
      codecs += (codecs.empty() ? "" : " ") + (video ? w : w.substr(0, colon + 1));
    }
    EXPECT_EQ(codecs, k.streams);
    EXPECT_TRUE(DecodesCleanly(Out(k.output)));
  }
  // Durations within a frame, and the audio layout the options asked for.
  EXPECT_NEAR(std::stod(Probe(Out("vp8.mkv"), "format=duration")), 3.0, 0.04);
  EXPECT_EQ(Probe(Out("stereo.mp3"), "stream=channels,sample_rate"), "48000,2");
  EXPECT_EQ(Probe(Out("surround-out.wav"), "stream=channels,sample_rate"), "48000,6");
  // PCM adds no padding, so the tolerance can be 1 ms, which is 48 samples at 48 kHz.
  EXPECT_NEAR(std::stod(Probe(Out("surround-out.wav"), "format=duration")), 2.0, 0.001);
}

TEST_F(ConverterTranscodeTest, SizeRateStartAndDuration) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().av};
  c.OutputFiles() = {Out("cut.mkv")};
  TAVConvertOptions& o = c.ConvertOptions();
  o.VideoOptions().SetEncoderVideoCodecName("mpeg4");
  o.VideoOptions().FrameWidth = 160;
  o.VideoOptions().FrameHeight = 90;
  o.VideoOptions().FrameRate = TRational{15, 1};
  // Times are in microseconds: start 1 s into the source and keep 1.5 s of it.
  o.StartTime = 1000000;
  o.RecordingTime = 1500000;
  ASSERT_TRUE(r.Run().completed());
  // The first six characters are the video stream's width and height; anything printed for the
  // sound comes after them.
  EXPECT_EQ(Probe(Out("cut.mkv"), "stream=width,height").substr(0, 6), "160,90");
  const std::string streams = Streams(Out("cut.mkv"));
  // 1.5 s at 15/s is 22.5 frames, which comes out as 23.
  EXPECT_EQ(streams.substr(0, streams.find(' ')), "mpeg4:23");  // 1.5 s at 15/s, one frame slack
  // The sound before the start is cut too, so the muxer has nothing to move
  // the pictures later for: both streams start within a frame of zero.
  std::istringstream starts(Probe(Out("cut.mkv"), "stream=start_time"));
  // A frame of the 30/s source lasts 33.3 ms, so 0.034 is that length rounded up.
  for (std::string line; std::getline(starts, line);) EXPECT_LT(std::stod(line), 0.034) << line;
}

// Transport streams carry 33-bit time stamps that wrap after about 26.5
// hours, and joined recordings jump: a stream that wraps part-way and two
// recordings cut together both come out as one continuous piece, with every
// frame, as Debian's ffmpeg makes them from the same files.
TEST_F(ConverterTranscodeTest, TransportStreamWrapsAndJumpsComeOutContinuous) {
  const std::filesystem::path folder = Media::Get().folder;
  // Makes a recording with 25/s video and sound whose clock starts at `offset` seconds, and
  // returns its path.
  const auto ts = [&](const std::string& name, int seconds, const std::string& offset) {
    const std::string file = (folder / name).string();
    Ffmpeg({"-f", "lavfi", "-i",
            "testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds), "-f", "lavfi",
            "-i", "sine=sample_rate=48000:duration=" + std::to_string(seconds), "-c:v",
            "mpeg2video", "-c:a", "mp2", "-output_ts_offset", offset, file});
    return file;
  };
  // 2^33 / 90 kHz is 95,443.7 s: this one wraps 3.7 s in.
  const std::string wraps = ts("wraps.ts", 8, "95440");
  const std::string joined = Out("joined.ts");
  // Transport streams are runs of self-contained packets, so two of them can be joined byte by
  // byte. The clock then leaps from about 3 s to about 1000 s in the middle, while the real
  // content is 3 + 3 = 6 s.
  WriteFile(joined, ReadFile(ts("first.ts", 3, "0")) + ReadFile(ts("later.ts", 3, "1000")));
  struct Case {
    std::string input;
    double seconds;
  };
  for (const Case& c : {Case{wraps, 8.0}, Case{joined, 6.0}}) {
    const std::string ours = Out("ours-" + std::filesystem::path(c.input).stem().string() + ".mkv");
    const std::string theirs =
        Out("theirs-" + std::filesystem::path(c.input).stem().string() + ".mkv");
    TAVConverter converter;
    Recorder r(converter);
    converter.InputFiles() = {c.input};
    converter.OutputFiles() = {ours};
    converter.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
    converter.ConvertOptions().AudioOptions().SetEncoderAudioCodecName("aac");
    ASSERT_TRUE(r.Run().completed()) << c.input;
    Ffmpeg({"-i", c.input, "-c:v", "mpeg4", "-c:a", "aac", theirs});
    // An unhandled wrap or jump would show here as a duration off by hundreds of seconds or more.
    // The 0.1 s leaves room for audio frames that run past the last picture; an AAC frame at 48
    // kHz lasts 21.3 ms.
    EXPECT_NEAR(std::stod(Probe(ours, "format=duration")), c.seconds, 0.1) << c.input;
    // Compares the sound's frame counts as well as the pictures', so both programs have to keep
    // the same amount of audio.
    EXPECT_EQ(Streams(ours), Streams(theirs)) << c.input;
    EXPECT_TRUE(DecodesCleanly(ours)) << c.input;
  }
}

TEST_F(ConverterTranscodeTest, SubtitlesAreCarriedAlong) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().subtitled};
  c.OutputFiles() = {Out("subtitled-out.mkv")};
  ASSERT_TRUE(r.Run().completed());
  const std::string streams = Streams(Out("subtitled-out.mkv"));
  // No subtitle codec is set, so the SRT captions come out as ASS, the usual choice for Matroska,
  // and both must still be there.
  EXPECT_NE(streams.find("ass:2"), std::string::npos) << streams;
}

TEST_F(ConverterTranscodeTest, StopPartWayLeavesAWholeOutput) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().longer};
  c.OutputFiles() = {Out("stopped.mkv")};
  c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
  std::atomic<bool> asked{false};
  c.OnProgress = [&](TAVConverter& self) {
    // Progress can be reported again after the stop was asked for. exchange returns the old value,
    // so Stop is called once only, and the duration is tested first so that the flag is not used
    // up too early.
    if (self.ConvertedDuration() > 2.0 && !asked.exchange(true)) self.Stop();
  };
  const Outcome outcome = r.Run();
  // A stop is an orderly end: the completion still follows it.
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"stopped", "complete"}));
  EXPECT_EQ(c.State(), TAVConvertState::csNone);
  EXPECT_TRUE(DecodesCleanly(Out("stopped.mkv")));
  const double duration = std::stod(Probe(Out("stopped.mkv"), "format=duration"));
  // The stop is asked for only past 2.0 s, so about that much must be in the file. The upper bound
  // is wide, because work goes on until the request takes effect, but it stays clear of the full
  // 20 s.
  EXPECT_GT(duration, 1.9);
  EXPECT_LT(duration, 15.0);
}

TEST_F(ConverterTranscodeTest, FailuresEndThroughTheErrorNotification) {
  struct Case {
    std::string input;
    std::string output;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {Media::Get().corrupted, Out("from-corrupted.mkv"), "error:Invalid data found"},
      {Media::Get().av, Out("unknown.mkv"), "error:Unknown Codec Name no-such-codec"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.output);
    TAVConverter c;
    Recorder r(c);
    c.InputFiles() = {k.input};
    c.OutputFiles() = {k.output};
    // Only this case sets a codec. The damaged file is converted with default options, so its
    // error comes from the data.
    if (k.output == Out("unknown.mkv")) {
      c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("no-such-codec");
    }
    const Outcome outcome = r.Run();
    // Exactly one event: neither "stopped" nor "complete" may follow the error.
    ASSERT_EQ(outcome.events.size(), 1u) << ::testing::PrintToString(outcome.events);
    EXPECT_EQ(outcome.events[0].rfind(k.error_start, 0), 0u) << outcome.events[0];
    EXPECT_EQ(c.State(), TAVConvertState::csNone);
  }
}

// A full disk: every write fails with ENOSPC.
TEST_F(ConverterTranscodeTest, FullDiskNamesTheCause) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().longer};
  c.OutputFiles() = {"/dev/full"};
  // The device's name has no extension from which a container could be chosen, so the format is
  // named outright.
  c.ConvertOptions().OutputFormat = "matroska";
  const Outcome outcome = r.Run();
  ASSERT_EQ(outcome.events.size(), 1u);
  // Searched for anywhere in the text, since the system's reason need not come first.
  EXPECT_NE(outcome.events[0].find("No space left on device"), std::string::npos)
      << outcome.events[0];
}

TEST_F(ConverterTranscodeTest, VideoSyncModesDuplicateAndDropAsAsked) {
  // 90 frame times at 30/s with frames 10 to 19 missing: 80 frames.
  struct Case {
    int method;
    int frames;
  };
  // Only method 1 fills the hole by repeating pictures, 80 + 10 = 90. The others keep the 80 that
  // exist.
  for (const Case k : {Case{-1, 80}, Case{0, 80}, Case{1, 90}, Case{2, 80}}) {
    SCOPED_TRACE(k.method);
    TAVConverter c;
    Recorder r(c);
    c.InputFiles() = {Media::Get().gappy};
    c.OutputFiles() = {Out("sync.mkv")};
    c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
    c.ConvertOptions().VideoOptions().SetVideoSyncMethod(k.method);
    // Fixed at the source's own rate, so that 3 s has 90 places and the hole accounts for the
    // whole difference in the counts.
    c.ConvertOptions().VideoOptions().FrameRate = TRational{30, 1};
    ASSERT_TRUE(r.Run().completed());
    EXPECT_EQ(Streams(Out("sync.mkv")), "mpeg4:" + std::to_string(k.frames));
  }
}

TEST_F(ConverterTranscodeTest, VideoBufferHandlerChangesTheEncodedPictures) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().av};
  c.OutputFiles() = {Out("red.rgb")};
  TAVConvertOptions& o = c.ConvertOptions();
  o.OutputFormat = "rawvideo";
  o.VideoOptions().SetEncoderVideoCodecName("rawvideo");
  // Uncompressed RGB on output means no codec loss, so the colours can be compared byte for byte.
  o.VideoOptions().SetFramePixFormat(AV_PIX_FMT_RGB24);
  int calls = 0;
  c.OnVideoBuffer = [&](TAVConverter&, TAVBitmap& bitmap, double, bool& modified) {
    auto* pixels = static_cast<uint8_t*>(bitmap.FBuffer);
    // Treats the buffer as four bytes to a pixel in the order red, green, blue, alpha, with no gap
    // between rows: 320 x 180 = 57,600 pixels.
    for (int i = 0; i < bitmap.FVideoWidth * bitmap.FVideoHeight; ++i) {
      pixels[4 * i] = 255;
      pixels[4 * i + 1] = 0;
      pixels[4 * i + 2] = 0;
      pixels[4 * i + 3] = 255;
    }
    // Tells the converter through the callback's flag that the pixels were changed.
    modified = true;
    ++calls;
  };
  ASSERT_TRUE(r.Run().completed());
  EXPECT_EQ(calls, 90);
  const std::string bytes = ReadFile(Out("red.rgb"));
  // 15,552,000 bytes. An ASSERT, because the loop below reads three bytes at a time and relies on
  // the size being a multiple of three.
  ASSERT_EQ(bytes.size(), 90u * 320 * 180 * 3);
  size_t red = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // char may be signed, in which case a stored 255 reads as -1; the cast makes the comparison
    // hold on each platform.
    if (static_cast<uint8_t>(bytes[i]) == 255 && bytes[i + 1] == 0 && bytes[i + 2] == 0) ++red;
  }
  EXPECT_EQ(red, bytes.size() / 3);
}

TEST_F(ConverterTranscodeTest, TwoInputsWithAnOverlay) {
  TAVConverter c;
  Recorder r(c);
  c.InputFiles() = {Media::Get().av, Media::Get().gappy};
  c.OutputFiles() = {Out("overlay.mkv")};
  c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
  // The numbers refer to the order of InputFiles. The 160x120 picture at 10,10 ends at 170,130,
  // inside the 320x180 one, so the output keeps the first input's size.
  c.ConvertOptions().FilterOptions().ComplexFilters.Add("[0:v][1:v]overlay=10:10");
  // Leaves a single stream, so the probe below returns exactly one line.
  c.ConvertOptions().AudioOptions().AudioDisable = true;
  ASSERT_TRUE(r.Run().completed());
  EXPECT_EQ(Probe(Out("overlay.mkv"), "stream=codec_name,width,height"), "mpeg4,320,180");
  EXPECT_TRUE(DecodesCleanly(Out("overlay.mkv")));
}

TEST_F(ConverterTranscodeTest, TwoPassX264KeepsItsLogBesideTheOutput) {
  // The test does not create this folder, so the conversion itself has to make it before it can
  // write there.
  const std::filesystem::path folder = Media::Get().folder / "two-pass";
  // The order matters: the second pass reads the statistics that the first one left in the log.
  for (int pass : {1, 2}) {
    SCOPED_TRACE(pass);
    TAVConverter c;
    Recorder r(c);
    c.InputFiles() = {Media::Get().av};
    c.OutputFiles() = {(folder / ("pass" + std::to_string(pass) + ".mp4")).string()};
    c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("libx264");
    c.ConvertOptions().VideoOptions().Bitrate = 300000;
    c.ConvertOptions().VideoOptions().SetPass(pass);
    ASSERT_EQ(r.Run().events, std::vector<std::string>{"complete"});
    EXPECT_TRUE(std::filesystem::exists(folder / "ffmpeg2pass-0.log"));
  }
  // A relative path, so this looks in the working directory, where ffmpeg's default log name would
  // put the file.
  EXPECT_FALSE(std::filesystem::exists("ffmpeg2pass-0.log"));
  // The space and the letter after 90 make sure that the count ends there and that another stream
  // follows.
  EXPECT_EQ(Streams((folder / "pass2.mp4").string()).substr(0, 9), "h264:90 a");
}

// media-convert run as users run it, from its own executable. With
// `signal_when_written`, SIGINT goes once that file has grown past its
// header, so the program is converting (its handlers are in place) however
// slowly a loaded machine started it.
int RunProgram(const std::vector<std::string>& args, const std::string& signal_when_written = {}) {
  std::vector<char*> argv;
  std::string program = ::taliq::test::BuildPath(MEDIA_CONVERT);
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  // argv points into `program` and `copy`, so both must live, and stay unchanged, until
  // posix_spawn has returned.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors are discarded; the callers judge by the exit code and the files written.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Under ThreadSanitizer the program gets this test program's view of
  // FFmpeg's own threads (see microphone_test.cpp).
  const std::filesystem::path suppressions = Media::Get().folder / "tsan.supp";
  WriteFile(suppressions,
            "called_from_lib:libavcodec.so.59\nrace:libavcodec.so.59\n"
            "called_from_lib:libavutil.so.57\nrace:libavutil.so.57\n"
            "mutex:TAVConverter::InputThreads::Read\nmutex:TAVConverter::InputThreads::Stop\n"
            "mutex:TAVConverter::get_input_packet\n"
            "called_from_lib:libswscale.so.6\nmutex:libswscale.so.6\n"
            "called_from_lib:libavfilter.so.8\nmutex:libavfilter.so.8\n");
  std::vector<std::string> env_lines = {"TSAN_OPTIONS=suppressions=" + suppressions.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited TSAN_OPTIONS is left out, so the child sees only the line put first above.
    if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0) env_lines.emplace_back(*e);
  }
  std::vector<char*> env;
  // Pointers are taken only once the list is complete, since growing the vector could move the
  // strings and leave earlier pointers dangling.
  for (std::string& line : env_lines) env.push_back(line.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (!signal_when_written.empty()) {
    // The file may not exist yet; the overload with an error code turns that into "not written"
    // without throwing.
    const auto written = [&] {
      std::error_code error;
      const auto size = std::filesystem::file_size(signal_when_written, error);
      return !error && size >= 4096;
    };
    // Waits up to 1200 x 50 ms = 60 s and then sends the signal anyway, so an endless conversion
    // is told to stop even if its file never grew. Until waitpid collects the child its process id
    // is not reused, so the signal can't reach another process.
    for (int tries = 0; tries < 1200 && !written(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Tells a normal exit from death by a signal, which WEXITSTATUS alone could not.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ConverterTranscodeTest, MediaConvertExitCodes) {
  const Media& m = Media::Get();
  EXPECT_EQ(RunProgram({m.av, "--video-codec", "libvpx", "--audio-codec", "libvorbis",
                        "--output", Out("cli.mkv")}),
            kConvertCompleted);
  EXPECT_EQ(Streams(Out("cli.mkv")).substr(0, 6), "vp8:90");
  // A sound command line with bad media is a failure; an unknown option or preset, as in the next
  // two, is a usage error.
  EXPECT_EQ(RunProgram({m.corrupted, "--output", Out("cli-bad.mkv")}), kConvertFailed);
  EXPECT_EQ(RunProgram({m.av, "--no-such-option", "--output", Out("x.mkv")}), kConvertUsage);
  EXPECT_EQ(RunProgram({m.av, "--preset", "tape", "--output", Out("x.mpg")}), kConvertUsage);
  // An endless source: only the signal ends this one.
  EXPECT_EQ(RunProgram({"--input-format", "lavfi", "testsrc=size=320x240:rate=25",
                        "--video-codec", "libx264", "--output", Out("cli-stopped.mp4")},
                       Out("cli-stopped.mp4")),
            kConvertStopped);
  // An MP4 can't be read without its index, which is by default written at the end, so this shows
  // that an interrupted run still finishes its file.
  EXPECT_TRUE(DecodesCleanly(Out("cli-stopped.mp4")));
}

TEST_F(ConverterTranscodeTest, MediaConvertPresets) {
  const Media& m = Media::Get();
  // A preset first, then the options given beside it.
  EXPECT_EQ(RunProgram({m.av, "--preset", "dvd", "--target", "ntsc", "--audio-bitrate", "192k",
                        "--output", Out("cli-dvd.vob")}),
            kConvertCompleted);
  const std::string dvd =
      Probe(Out("cli-dvd.vob"), "stream=codec_name,width,height,r_frame_rate,bit_rate");
  // Size and rate come from the preset's NTSC target. The video bit rate is left open, hence the
  // match ending in a comma.
  EXPECT_NE(dvd.find("mpeg2video,720,480,30000/1001,"), std::string::npos) << dvd;
  // 192000 is the bit rate given beside the preset.
  EXPECT_NE(dvd.find("ac3,0/0,192000"), std::string::npos) << dvd;
  EXPECT_EQ(RunProgram({m.av, "--preset", "x264", "--speed", "ultrafast", "--output",
                        Out("cli-x264.mp4")}),
            kConvertCompleted);
  EXPECT_EQ(Streams(Out("cli-x264.mp4")).substr(0, 8), "h264:90 ");

  // A stored profile: number 2 of the file is a video profile (VP8 and Vorbis in WebM).
  const std::string ini = Out("presets.ini");
  // Each key ends in the profile's number. FrameRate2=5 is a choice and not a rate: the probe
  // below expects 25/1.
  WriteFile(ini,
            "[Profile]\nDescription2=Small web\nIsVideo2=1\nAudioEncoder2=8\nAudioBitrate2=64\n"
            "AudioChannels2=1\nSampleRate2=48000\nFormat2=15\nVideoEncoder2=9\n"
            "FrameWidth2=160\nFrameHeight2=90\nVideoBitrate2=200\nFrameRate2=5\n");
  EXPECT_EQ(RunProgram({m.av, "--profile-file", ini, "--profile", "2", "--output",
                        Out("cli-profile.webm")}),
            kConvertCompleted);
  EXPECT_EQ(Probe(Out("cli-profile.webm"), "stream=codec_name,width,height,r_frame_rate"),
            "vp8,160,90,25/1\nvorbis,0/0");

  // A profile missing from the file, or a missing file, is found only when it is looked up, so it
  // counts as a failure. The cases after these two are wrong as command lines: a target that does
  // not go with the preset, an unknown target, and a profile without its file.
  EXPECT_EQ(RunProgram({m.av, "--profile-file", ini, "--profile", "7", "--output", Out("y.webm")}),
            kConvertFailed);
  EXPECT_EQ(RunProgram({m.av, "--profile-file", Out("none.ini"), "--profile", "2", "--output",
                        Out("y.webm")}),
            kConvertFailed);
  EXPECT_EQ(RunProgram({m.av, "--preset", "x264", "--target", "pal", "--output", Out("y.mp4")}),
            kConvertUsage);
  EXPECT_EQ(RunProgram({m.av, "--preset", "dvd", "--target", "secam", "--output", Out("y.vob")}),
            kConvertUsage);
  EXPECT_EQ(RunProgram({m.av, "--profile", "2", "--output", Out("y.webm")}), kConvertUsage);
}

}  // namespace
}  // namespace taliq::media::engine::test
