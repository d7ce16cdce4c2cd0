// The media-probe program: its JSON lines, exit codes and modes, checked against ffprobe.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "library/media_probe.h"
#include "tests/library/media_fixtures.h"
#include "tests/support/build_paths.h"
#include "tests/support/command_line.h"

namespace taliq {
namespace {

using test::MediaCorpus;

// Each line is parsed on its own, so two objects on one line or an object spread over two lines
// make parse throw and fail the calling test. Output with no lines gives an empty vector, which is
// why callers check the size before indexing, or use at().
std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(MediaProbe, ProgramPrintsOneObjectPerFile) {
  MediaCorpus& c = MediaCorpus::Get();
  int status = -1;
  const std::string out =
      test::RunTool({::taliq::test::BuildPath(MEDIA_PROBE), c["cbr_v23.mp3"], c["photo.jpg"], c["front.mp4"]}, &status);
  EXPECT_EQ(status, 0);
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u);
  // These keys are looked up with a non-fatal EXPECT, so one run names every key that is absent
  // from the first object.
  for (const char* key : {"file", "mode", "extension", "media_type", "reader", "read", "valid",
                          "bitrate", "sample_rate", "duration", "width", "height", "depth",
                          "codec", "vidinfo", "tags", "record", "params", "text_source", "texts",
                          "keywords"}) {
    EXPECT_TRUE(lines[0].contains(key)) << key;
  }
  // ffprobe gives sample_rate as a JSON string, hence the stoi below, while its width is a number
  // and can be compared directly.
  const nlohmann::json probe = test::FFprobe(c["cbr_v23.mp3"]);
  EXPECT_EQ(lines[0]["mode"], "library");
  EXPECT_EQ(lines[0]["reader"], "TMPEGaudio");
  EXPECT_EQ(lines[0]["sample_rate"], std::stoi(probe["streams"][0]["sample_rate"].get<std::string>()));
  EXPECT_EQ(lines[0]["tags"]["ID3v2"]["title"], "Café Ünïcode");
  EXPECT_EQ(lines[0]["texts"]["title"], "Café Ünïcode");
  EXPECT_EQ(lines[0]["params"][0], 128);
  // The expected words show how accented letters behave: the é ending "Café" and the Ü opening
  // "Ünïcode" are lost, while the ï inside the word stays.
  EXPECT_EQ(lines[0]["keywords"], (nlohmann::json{"caf", "nïcode", "björk", "albüm"}));
  EXPECT_EQ(lines[1]["texts"]["title"], "Iptc Title");
  EXPECT_EQ(lines[1]["text_source"], "IPTC");
  const nlohmann::json video = test::FFprobe(c["front.mp4"]);
  EXPECT_EQ(lines[2]["width"], video["streams"][0]["width"]);
  EXPECT_EQ(lines[2]["vidinfo"], "MP4");
}

TEST(MediaProbe, CatalogModeAndFailures) {
  MediaCorpus& c = MediaCorpus::Get();
  int status = -1;
  // The readable file comes first and still gets its full line; the one that cannot be opened adds
  // an object with an error and turns the exit status to 1.
  std::string out = test::RunTool({::taliq::test::BuildPath(MEDIA_PROBE), "--catalog", c["front.mp4"], "/no/such/file.mp3"},
                                  &status);
  EXPECT_EQ(status, 1) << "a file could not be opened";
  auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["mode"], "catalog");
  EXPECT_EQ(lines[0]["reader"], "TAACfile");
  EXPECT_EQ(lines[0]["record"], true);
  EXPECT_EQ(lines[1]["error"], "cannot open the file: No such file or directory");

  // Status 2 is for a wrong command line, apart from the 1 given for a file that cannot be opened.
  // A bare "--" is accepted and the name after it is read as a file.
  test::RunTool({::taliq::test::BuildPath(MEDIA_PROBE)}, &status);
  EXPECT_EQ(status, 2);
  test::RunTool({::taliq::test::BuildPath(MEDIA_PROBE), "--bogus", c["pcm.wav"]}, &status);
  EXPECT_EQ(status, 2);
  out = test::RunTool({::taliq::test::BuildPath(MEDIA_PROBE), "--", c["pcm.wav"]}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Lines(out).at(0)["params"], (nlohmann::json{16, 44100, 4}));
}

TEST(MediaProbe, CommandLinesAreAnsweredInOneLine) {
  test::ExpectCommandLines(::taliq::test::BuildPath(MEDIA_PROBE),
                           {
                               {{"--help"}, 0, ""},
                               {{}, 2, "no FILE given"},
                               {{"--bogus", "x.wav"}, 2, "unknown option --bogus"},
                           });
}

// An ID3v1 title is 8-bit text and reads as Windows-1252; an APE version-2 value is meant
// to be UTF-8, and its bytes that are not become replacement characters in the JSON.
TEST(MediaProbe, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  test::TempDir dir;
  // An ID3v1 tag is exactly 128 bytes at the end of the file: 3 for "TAG", 30 for the title (4 +
  // 26 zeros), 94 for the other fields and 1 for the genre, where 0x11 is 17, Rock.
  std::string tag = "TAG" + std::string("Caf\xE9", 4) + std::string(26, '\0');
  tag += std::string(94, '\0') + "\x11";
  std::string frames;
  for (int i = 0; i < 50; ++i) {
    // This header declares MPEG-1 Layer III at 128 kbit/s and 44100 Hz without padding, so a frame
    // is 144 * 128000 / 44100 = 417 bytes, rounded down. Another length would put the next header
    // where it is not expected.
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.resize(417, '\x55');
    frames += frame;
  }
  test::WriteFileBytes(dir / "latin.mp3", frames + tag);
  std::ostringstream out, err;
  ASSERT_EQ(RunMediaProbe({dir / "latin.mp3"}, out, err), 0);
  const nlohmann::json j = nlohmann::json::parse(out.str());
  EXPECT_EQ(j["tags"]["ID3v1"]["title"], "Café");
  EXPECT_EQ(j["tags"]["ID3v1"]["genre"], "Rock");

  const std::string value("Caf\xE9", 4);
  // An APE item is the value's length, flags, a zero-terminated key and the value: 4 + 4 + 6 + 4 =
  // 18 bytes. The footer's size counts the items and its own 32 bytes, so it says 50.
  const std::string item = test::Le(value.size(), 4) + test::Le(0, 4) + "Title" + '\0' + value;
  const std::string ape = item + "APETAGEX" + test::Le(2000, 4) + test::Le(item.size() + 32, 4) +
                          test::Le(1, 4) + test::Le(0, 4) + std::string(8, '\0');
  const std::string monkey = "MAC " + test::Le(3990, 2) + test::Le(2000, 2) + test::Le(0, 2) +
                             test::Le(2, 2) + test::Le(44100, 4) + test::Le(0, 4) +
                             test::Le(0, 4) + test::Le(3, 4) + test::Le(1000, 4) +
                             test::Le(0, 4) + test::Le(0, 4);
  test::WriteFileBytes(dir / "utf8.ape", monkey + std::string(5000, 'a') + ape);
  std::ostringstream ape_out, ape_err;
  ASSERT_EQ(RunMediaProbe({dir / "utf8.ape"}, ape_out, ape_err), 0);
  // The byte E9 opens a three-byte UTF-8 sequence that has no continuation here, so it comes out
  // as a single U+FFFD.
  const nlohmann::json k = nlohmann::json::parse(ape_out.str());
  EXPECT_EQ(k["tags"]["APE"]["title"], "Caf\uFFFD") << ape_out.str();
}

}  // namespace
}  // namespace taliq
