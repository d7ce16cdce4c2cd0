// The transport stream demuxer on files made by Debian's ffmpeg (two programmes, chosen
// service ids, names and PIDs, null packets from a fixed mux rate) and GStreamer's mpegtsmux:
// programmes, PIDs, stream types and service names equal what ffprobe lists, and the payload
// bytes per PID equal a stream copy made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/mpeg_ts.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::media {
namespace {

// Equality leaves codecs out because CheckFile fills it only on the ffprobe side, where it serves
// to choose the expected stream type.
struct ProgramInfo {
  int32_t pmt = 0, pcr = 0;
  std::string name;
  std::vector<int32_t> pids;
  std::vector<std::string> codecs;
  bool operator==(const ProgramInfo& o) const {
    return pmt == o.pmt && pcr == o.pcr && name == o.name && pids == o.pids;
  }
};

std::map<int32_t, ProgramInfo> Probe(const std::string& path) {
  const std::string out = test::MustRun(
      {"ffprobe", "-v", "error", "-show_entries",
       "program=program_num,pmt_pid,pcr_pid:program_tags=service_name:program_stream=id,"
       "codec_name",
       "-of", "flat", path});
  std::map<int32_t, int32_t> numberOf;
  std::map<int32_t, ProgramInfo> programs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // programs.program.<i>.<key>=<value>
    const size_t dot = line.find('.', 17);
    const size_t eq = line.find('=');
    if (line.rfind("programs.program.", 0) != 0 || dot == std::string::npos) continue;
    // The prefix programs.program. is 17 characters long, so the index starts there. For
    // programs.program.0.pmt_pid=512, i is 0, key is pmt_pid and value is 512.
    const int32_t i = std::stoi(line.substr(17, dot - 17));
    const std::string key = line.substr(dot + 1, eq - dot - 1);
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    // program_num has to come before the programme's other keys. Until it is seen, numberOf[i] is
    // 0 and the values would land in a programme 0 that does not exist in the file.
    if (key == "program_num") numberOf[i] = std::stoi(value);
    ProgramInfo& p = programs[numberOf[i]];
    if (key == "pmt_pid") p.pmt = std::stoi(value);
    if (key == "pcr_pid") p.pcr = std::stoi(value);
    if (key == "tags.service_name") p.name = value;
    // Stream keys are nested, as in streams.stream.0.id, hence the search for a part of the key.
    // The id is hexadecimal text such as 0x300, which base 16 turns into 768. Each stream adds one
    // entry to pids and one to codecs, so index k means the same stream in both.
    if (key.find(".id") != std::string::npos) p.pids.push_back(std::stoi(value, nullptr, 16));
    if (key.find(".codec_name") != std::string::npos) p.codecs.push_back(value);
  }
  return programs;
}

class Counter : public unaMpegTSDemuxer {
 public:
  using unaMpegTSDemuxer::unaMpegTSDemuxer;
  std::map<int32_t, int64_t> payload;

 protected:
  void onDX_payload(int32_t pid, const uint8_t*, void*, int32_t len) override {
    payload[pid] += len;
  }
};

// The service name of an SDT service descriptor's data.
std::string ServiceName(unaMpegTSDescriptorList* desc) {
  auto* d = static_cast<unaMpegTSDescriptor*>(desc->byId(0x48));
  if (d == nullptr || d->dataLen() < 3) return {};
  // The data is a type byte, the provider's length and text, then the name's length and text. With
  // a 6-byte provider the name's length is at index 8 and its text starts at 9. The check below
  // keeps index 8 inside the data, and std::min cuts a name whose stated length runs past the end.
  const int32_t provider = d->data()[1];
  if (2 + provider >= d->dataLen()) return {};
  const int32_t length = d->data()[2 + provider];
  return std::string(reinterpret_cast<const char*>(d->data()) + 3 + provider,
                     static_cast<size_t>(std::min(length, d->dataLen() - 3 - provider)));
}

void CheckFile(const test::TempDir& dir, const std::string& path, int32_t expectPrograms) {
  const std::map<int32_t, ProgramInfo> theirs = Probe(path);
  ASSERT_EQ(static_cast<int32_t>(theirs.size()), expectPrograms);
  const std::string bytes = test::ReadFile(path);
  unaPtr<unaBitReader_stream> reader(unaNew<unaBitReader_stream>());
  reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  unaPtr<Counter> dx(unaNew<Counter>(reader.get()));
  EXPECT_TRUE(dx->demux(true, true, nullptr));
  // Every 188-byte packet in the file has to be counted, including those that carry no programme
  // data.
  EXPECT_EQ(dx->stat().r_totalPackets, bytes.size() / 188);
  std::map<int32_t, ProgramInfo> ours;
  for (int32_t i = 0; i < dx->programs()->count(); ++i) {
    auto* p = static_cast<unaMpegTSProgram*>(dx->programs()->at(i));
    ProgramInfo& info = ours[p->ID()];
    info.pmt = p->PID_PMT();
    info.pcr = p->PID_PCR();
    // The lists are compared as vectors, so the demuxer must give the PIDs in the same order as
    // ffprobe, not just the same set.
    info.pids = p->streams();
    // A service is found by its programme's number, since the two share one id in a transport
    // stream. Without a service entry the name stays empty, which matches only if ffprobe lists no
    // name either.
    if (auto* s = dx->services()->byId(p->ID())) info.name = ServiceName(s->desc());
  }
  EXPECT_EQ(ours, theirs);
  int index = 0;
  for (const auto& [number, program] : theirs) {
    for (size_t k = 0; k < program.pids.size(); ++k) {
      const int32_t pid = program.pids[k];
      auto* es = static_cast<unaMpegES*>(dx->estreams()->byId(pid));
      ASSERT_NE(es, nullptr) << pid;
      const std::string& codec = program.codecs[k];
      if (codec == "mp2" || codec == "mp3") {
        // Stream type 3 is MPEG-1 audio and 4 is MPEG-2 audio; both cover layers II and III, so
        // the codec name alone does not decide between them. 0x0F below is AAC with ADTS headers.
        EXPECT_TRUE(es->streamType() == 3 || es->streamType() == 4) << codec;
      } else if (codec == "aac") {
        EXPECT_EQ(es->streamType(), 0x0F);
      }
      const std::string copy = dir / ("copy" + std::to_string(index++) + ".bin");
      // The i: specifier picks a stream by its id, which is the PID in a transport stream. The
      // data format writes the packets with no container around them, so the sizes agree only if
      // the demuxer leaves PES headers out of the payload it reports.
      test::MustRun({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "i:" + std::to_string(pid),
                     "-c", "copy", "-f", "data", copy});
      EXPECT_EQ(dx->payload[pid], static_cast<int64_t>(test::ReadFile(copy).size())) << pid;
    }
  }
}

TEST(MpegTsInterop, FfmpegProgramsServicesAndPayload) {
  test::TempDir dir;
  const std::string path = dir / "two.ts";
  // The PMT PIDs count up from 0x200 and the stream PIDs from 0x300, so ffprobe should show 512
  // and 768 for the first programme. Two 64k streams come nowhere near the 400k mux rate, and the
  // muxer has to fill the gap.
  test::MustRun({"ffmpeg",
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=440:d=4",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=660:d=4",
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-c:a:0",
                 "mp2",
                 "-c:a:1",
                 "aac",
                 "-b:a",
                 "64k",
                 "-program",
                 "program_num=5:title=First:st=0",
                 "-program",
                 "program_num=9:title=Second:st=1",
                 "-mpegts_pmt_start_pid",
                 "0x200",
                 "-mpegts_start_pid",
                 "0x300",
                 "-muxrate",
                 "400k",
                 "-f",
                 "mpegts",
                 path});
  CheckFile(dir, path, 2);
  const std::string one = dir / "one.ts";
  // At 24000 Hz the audio is MPEG-2 layer II, and the single programme takes its number, 77, from
  // the service id.
  test::MustRun({"ffmpeg",
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=300:d=3",
                 "-c:a",
                 "mp2",
                 "-ar",
                 "24000",
                 "-mpegts_service_id",
                 "77",
                 "-metadata",
                 "service_name=Radio Taliq",
                 "-mpegts_start_pid",
                 "0x123",
                 "-f",
                 "mpegts",
                 one});
  CheckFile(dir, one, 1);
}

TEST(MpegTsInterop, GstreamerMpegtsmux) {
  test::TempDir dir;
  const std::string path = dir / "gst.ts";
  // num-buffers ends the source after 150 buffers; without it audiotestsrc would go on for ever
  // and the command would not return.
  test::MustRun({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=150", "!", "audioconvert",
                 "!", "lamemp3enc", "!", "mpegaudioparse", "!", "mpegtsmux", "!", "filesink",
                 "location=" + path});
  CheckFile(dir, path, 1);
}

}  // namespace
}  // namespace taliq::media
