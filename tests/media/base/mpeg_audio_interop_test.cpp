// The MPEG audio frame parser on streams made by Debian's lame and ffmpeg (mp2, libtwolame):
// the (position, size) of every frame equals what ffprobe lists for the audio packets; the
// encoder's Info/Xing frame, which ffprobe leaves out, is a frame for the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/mpeg_audio.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::media {
namespace {

using Frames = std::vector<std::pair<int64_t, int32_t>>;

// ffprobe prints a packet's size line before its pos line, so the last size read is held until pos
// arrives and completes the pair. With the order reversed, each position would carry the size of
// the packet before it.
Frames Probe(const std::string& path) {
  const std::string out = test::MustRun({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
                                         "packet=pos,size", "-of", "default=nw=1", path});
  Frames frames;
  std::istringstream lines(out);
  std::string line;
  int32_t size = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("size=", 0) == 0) size = std::stoi(line.substr(5));
    if (line.rfind("pos=", 0) == 0) frames.emplace_back(std::stoll(line.substr(4)), size);
  }
  return frames;
}

struct Scanned {
  Frames frames;
  bool firstIsInfo = false;
  int32_t rate = 0, layer = 0, id = 0;
};

// Loads the whole stream in one write, so the positions from nextFrame are offsets from the start
// of the file, as ffprobe's are. The loop ends at the first nonzero result; rate, layer and id are
// read after it and show what the parser holds at the end of the stream.
Scanned Scan(const std::string& bytes) {
  unaPtr<unaBitReader_stream> reader(unaNew<unaBitReader_stream>());
  reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  unaMpegAudio_layer123 parser(reader.get());
  Scanned out;
  std::vector<uint8_t> buf(unaMpegAudio_layer123::kMaxFrameSize);
  unaMpegHeader h;
  int64_t at = 0;
  int32_t skipped = 0, size = 0;
  while (parser.nextFrame(h, at, skipped, buf.data(), static_cast<int32_t>(buf.size()), size,
                          false) == 0) {
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + size), bytes.substr(at, size));
    if (out.frames.empty()) {
      const std::string frame(buf.begin(), buf.begin() + size);
      // LAME marks this frame Info for constant and Xing for variable bit rate. The mark's offset
      // depends on MPEG version and channel mode, so the whole frame is searched.
      out.firstIsInfo =
          frame.find("Info") != std::string::npos || frame.find("Xing") != std::string::npos;
    }
    out.frames.emplace_back(at, size);
  }
  out.rate = parser.mpegSamplingRate();
  out.layer = parser.mpegLayer();
  out.id = parser.mpegID();
  return out;
}

class MpegAudioInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MustRun({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", wav_, "synth", "4",
                   "pinknoise", "sine", "300-3000", "gain", "-6"});
  }
  // Each call overwrites out_, so the returned path must be checked before the next call. IN and
  // OUT are replaced only where they make up a whole argument.
  std::string Make(const std::vector<std::string>& args, const std::string& rate) {
    const std::string in = dir_ / ("in" + rate + ".wav");
    test::MustRun({"sox", "-D", wav_, "-r", rate, in});
    std::vector<std::string> argv = args;
    for (std::string& a : argv) {
      if (a == "IN") a = in;
      if (a == "OUT") a = out_;
    }
    test::MustRun(argv);
    return out_;
  }
  void Check(const std::string& path, int32_t rate, int32_t layer, int32_t id) {
    const std::string bytes = test::ReadFile(path);
    const Scanned ours = Scan(bytes);
    Frames theirs = Probe(path);
    ASSERT_FALSE(theirs.empty());
    // The search stops with fewer than 40 bytes left, so a small last frame stays unseen.
    while (!theirs.empty() && theirs.back().first + 40 > static_cast<int64_t>(bytes.size())) {
      // In a file of 10000 bytes, a last packet at 9961 is dropped because 9961 + 40 is 10001,
      // while one at 9960 stays. Only ffprobe's list is trimmed.
      theirs.pop_back();
    }
    Frames mine = ours.frames;
    // Only a first frame ahead of ffprobe's first packet is excused, and it must carry the Info or
    // Xing mark. An extra frame anywhere else fails the comparison below.
    if (!mine.empty() && mine.front().first < theirs.front().first) {
      EXPECT_TRUE(ours.firstIsInfo);
      mine.erase(mine.begin());
    }
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(ours.rate, rate);
    EXPECT_EQ(ours.layer, layer);
    EXPECT_EQ(ours.id, id);
  }
  // Members are initialised in declaration order, and both paths below are built from dir_, so it
  // has to come first.
  test::TempDir dir_;
  std::string wav_ = dir_ / "noise.wav";
  std::string out_ = dir_ / "out.bin";
};

TEST_F(MpegAudioInterop, LameStreamsMatchFfprobe) {
  struct Case {
    std::vector<std::string> args;
    std::string rate;
    int32_t sr, id;
  };
  // The last number is the parser's version id: 1 for MPEG-1 (32000 Hz and up), 2 for MPEG-2
  // (22050), 3 for MPEG-2.5 (8000). The -p cases add a checksum to each frame, and the padded tags
  // push the first frame thousands of bytes into the file.
  const Case cases[] = {
      {{"lame", "--quiet", "-b", "128", "IN", "OUT"}, "44100", 44100, 1},
      {{"lame", "--quiet", "-V", "2", "IN", "OUT"}, "48000", 48000, 1},
      {{"lame", "--quiet", "-V", "5", "-p", "IN", "OUT"}, "32000", 32000, 1},
      {{"lame", "--quiet", "-b", "64", "--resample", "44.1", "-p", "--id3v2-only", "--tt", "Title",
        "IN", "OUT"},
       "44100",
       44100,
       1},
      {{"lame", "--quiet", "-b", "192", "--id3v2-only", "--pad-id3v2-size", "3000", "--tt",
        "Padded", "IN", "OUT"},
       "48000",
       48000,
       1},
      {{"lame", "--quiet", "-b", "96", "--add-id3v2", "--pad-id3v2-size", "70000", "--ta", "Artist",
        "IN", "OUT"},
       "32000",
       32000,
       1},
      {{"lame", "--quiet", "-V", "4", "IN", "OUT"}, "22050", 22050, 2},
      {{"lame", "--quiet", "-b", "32", "IN", "OUT"}, "8000", 8000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3] + " " + c.rate);
    Check(Make(c.args, c.rate), c.sr, 3, c.id);
  }
}

TEST_F(MpegAudioInterop, LayerTwoStreamsMatchFfprobe) {
  struct Case {
    std::vector<std::string> args;
    std::string rate;
    int32_t id;
  };
  // A layer II frame takes 144 * bit rate / sample rate bytes. 64k at 22050 Hz gives 417.96, so
  // padding makes the sizes vary between 417 and 418; 384k at 32000 Hz gives 1728 exactly.
  const Case cases[] = {
      {{"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "mp2", "-b:a", "64k", "-f", "mp2", "OUT",
        "-y"},
       "22050",
       2},
      {{"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "mp2", "-b:a", "96k", "-f", "mp2", "OUT",
        "-y"},
       "24000",
       2},
      {{"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "mp2", "-b:a", "32k", "-ac", "1", "-f", "mp2",
        "OUT", "-y"},
       "16000",
       2},
      {{"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "libtwolame", "-error_protection", "1", "-b:a",
        "192k", "-f", "mp2", "OUT", "-y"},
       "48000",
       1},
      {{"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "libtwolame", "-b:a", "384k", "-f", "mp2",
        "OUT", "-y"},
       "32000",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[6] + " " + c.rate);
    Check(Make(c.args, c.rate), std::stoi(c.rate), 2, c.id);
  }
}

}  // namespace
}  // namespace taliq::media
