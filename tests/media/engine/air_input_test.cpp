/*
 * Drives the "air" input from a text format line to decoded samples. An AirSource ties such a line
 * to a packet queue, RegisteredHandle makes it reachable by number, and the reader gets that
 * number as text in the input's name. One test checks the stream built from a line, one decodes
 * real ALAC packets and compares every sample, and one feeds in mutated lines and names. The
 * source, its registration and the reader are declared in that order, so the reader is destroyed
 * first.
 */
#include "media/engine/air_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/handle_registry.h"
#include "media/engine/stream_protocol.h"
#include "tests/media/engine/libs_held.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq::media::engine {
namespace {

// Reads four bytes, highest first, as the ALAC header stores its numbers. The bytes are widened
// before shifting, because a byte from 0x80 up shifted by 24 would overflow a signed int.
uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

class AirInputTest : public ::testing::Test {
 protected:
  // Declared before the queue, so it is built first and destroyed last and covers the queue's
  // whole life.
  test::LibsHeld libs_;
  TAVPacketQueue queue_{nullptr, nullptr};
};

TEST_F(AirInputTest, OpensTheStreamOfAFormatLine) {
  AirSource source{"96 352 0 16 40 10 14 2 255 0 0 44100", &queue_};
  RegisteredHandle registered(HandleKind::kAirSource, &source);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("air", std::to_string(registered.handle())), 0);
  ASSERT_EQ(reader.context()->nb_streams, 1u);
  const AVStream* stream = reader.context()->streams[0];
  EXPECT_EQ(stream->time_base.num, 1);
  EXPECT_EQ(stream->time_base.den, 1000000);
  const AVCodecParameters* par = stream->codecpar;
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_ALAC);
  EXPECT_EQ(par->sample_rate, 44100);
  EXPECT_EQ(par->ch_layout.nb_channels, 2);
  EXPECT_EQ(par->format, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(par->frame_size, 352);
  ASSERT_EQ(par->extradata_size, 36);
  // The tail starts in the middle of the largest frame size, goes on with the bit rate, both 0 in
  // the line, and ends with the sample rate: 0xAC44 is 44100.
  const std::vector<uint8_t> tail(par->extradata + 26, par->extradata + 36);
  EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xAC, 0x44}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(par->extradata + 4), 4), "alac");

  // In turn: a first number other than 96, a sample size of 20 bits, eleven numbers instead of
  // twelve, and a letter where a number belongs.
  for (const std::string line : {"97 352 0 16 40 10 14 2 255 0 0 44100",
                                 "96 352 0 20 40 10 14 2 255 0 0 44100",
                                 "96 352 0 16 40 10 14 2 255 0 0", "96 352 0 16 x 10 14 2 255 0 0 1"}) {
    // The registration points at the source itself, so a changed line takes effect at the next
    // Open without registering again.
    source.format_line = line;
    OwnInputReader bad;
    EXPECT_EQ(bad.Open("air", std::to_string(registered.handle())), -1) << line;
  }
  OwnInputReader bad;
  // A name that is no number and a number nobody registered both give -1. An unknown protocol
  // fails earlier, with FFmpeg's own code.
  EXPECT_EQ(bad.Open("air", "twelve"), -1);
  EXPECT_EQ(bad.Open("air", "2147483000"), -1);
  EXPECT_EQ(bad.Open("not-ours", "1"), AVERROR_PROTOCOL_NOT_FOUND);
}

// ALAC frames made by ffmpeg from a 48 kHz 24-bit WAV, fed one per packet,
// decode to the WAV's samples.
TEST_F(AirInputTest, AlacFramesDecodeToTheWavsSamples) {
  taliq::test::TempDir dir;
  const auto wav = dir.path() / "tone.wav";
  const auto m4a = dir.path() / "tone.m4a";
  const auto raw = dir.path() / "tone.s32";
  test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-f",
                "lavfi", "-i", "anoisesrc=sample_rate=48000:duration=1:amplitude=0.3", "-filter_complex",
                "[0][1]amerge=inputs=2", "-c:a", "pcm_s24le", wav.string()});
  test::Ffmpeg({"-i", wav.string(), "-c:a", "alac", m4a.string()});
  // The reference holds 32-bit samples with the 24 bits in the upper part, the same scale in which
  // the ALAC decoder delivers them.
  test::Ffmpeg({"-i", wav.string(), "-f", "s32le", "-c:a", "pcm_s32le", raw.string()});

  AVFormatContext* file = nullptr;
  std::unique_ptr<StreamIo> no_io;
  ASSERT_EQ(OpenInput(&file, m4a.c_str(), nullptr, nullptr, &no_io), 0);
  ASSERT_GE(av.avformat_find_stream_info(file, nullptr), 0);
  const AVCodecParameters* file_par = file->streams[0]->codecpar;
  ASSERT_EQ(file_par->extradata_size, 36);
  const uint8_t* c = file_par->extradata;
  // The numbers come from the ALAC header in the file, so the stream built from this line
  // describes the very packets queued below: frame length at byte 12, sample size at 17, channels
  // at 21, sample rate at 32. Only 96, 0 and 255 are fixed.
  const std::string line = "96 " + std::to_string(Big32(c + 12)) + " 0 " + std::to_string(c[17]) +
                           " " + std::to_string(c[18]) + " " + std::to_string(c[19]) + " " +
                           std::to_string(c[20]) + " " + std::to_string(c[21]) + " 255 " +
                           std::to_string(Big32(c + 24)) + " " + std::to_string(Big32(c + 28)) +
                           " " + std::to_string(Big32(c + 32));
  queue_.Start();
  AVPacket* packet = av.av_packet_alloc();
  int frames = 0;
  while (av.av_read_frame(file, packet) >= 0) {
    ASSERT_EQ(queue_.Put(packet), 0);
    ++frames;
  }
  // From here on file_par and c point into freed memory, so the line has to be built before. The
  // queued packets hold references to their own data and outlive the file.
  av.avformat_close_input(&file);

  AirSource source{line, &queue_};
  RegisteredHandle registered(HandleKind::kAirSource, &source);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("air", std::to_string(registered.handle())), 0);
  const AVCodecParameters* par = reader.context()->streams[0]->codecpar;
  EXPECT_EQ(par->format, AV_SAMPLE_FMT_S32);
  const AVCodec* codec = av.avcodec_find_decoder(AV_CODEC_ID_ALAC);
  AVCodecContext* decoder = av.avcodec_alloc_context3(codec);
  // The decoder is set up from the reader's parameters and not the file's, so a wrong header built
  // from the line would show up in the samples.
  av.avcodec_parameters_to_context(decoder, par);
  ASSERT_EQ(av.avcodec_open2(decoder, codec, nullptr), 0);
  AVFrame* frame = av.av_frame_alloc();
  std::vector<int32_t> samples;
  // One packet may yield several frames or none, so this takes frames until the decoder has no
  // more to give. It holds one plane per channel, and the inner loop interleaves them into the
  // order of the raw file.
  auto drain = [&] {
    while (av.avcodec_receive_frame(decoder, frame) == 0) {
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch) {
          samples.push_back(reinterpret_cast<const int32_t*>(frame->extended_data[ch])[i]);
        }
      }
      av.av_frame_unref(frame);
    }
  };
  // Counts the packets instead of reading to an end, since the input ends only with the queue's
  // abort.
  for (int i = 0; i < frames; ++i) {
    ASSERT_GT(reader.Read(packet), 0);
    EXPECT_EQ(packet->stream_index, 0);
    // Holds for the first packet as well, so time stamps don't start at 0.
    EXPECT_GT(packet->pts, 0);
    ASSERT_EQ(av.avcodec_send_packet(decoder, packet), 0);
    drain();
  }
  // A null packet tells the decoder that the input is over, so frames it still holds come out in
  // the last drain.
  av.avcodec_send_packet(decoder, nullptr);
  drain();
  queue_.Abort();
  EXPECT_EQ(reader.Read(packet), -1);  // the receiver's abort ends the input
  av.av_frame_free(&frame);
  av.av_packet_free(&packet);
  av.avcodec_free_context(&decoder);

  const std::string expected_bytes = test::ReadFile(raw);
  std::vector<int32_t> expected(expected_bytes.size() / 4);
  std::memcpy(expected.data(), expected_bytes.data(), expected.size() * 4);
  ASSERT_EQ(samples.size(), expected.size());
  // Compared as one bool, so a mismatch doesn't print the vectors of about 96000 samples each.
  EXPECT_TRUE(samples == expected);
}

// Format lines and input names from outside: any text either opens a
// well-formed stream or fails with -1, never more.
TEST_F(AirInputTest, MutatedFormatLinesAndNames) {
  AirSource source{"", &queue_};
  RegisteredHandle registered(HandleKind::kAirSource, &source);
  const std::string name = std::to_string(registered.handle());
  taliq::test::RunMutations(
      {"96 352 0 16 40 10 14 2 255 0 0 44100", "96 4096 0 24 40 10 14 2 255 0 0 48000",
       "96\t352 0 8 40 10 14 1 255 0 0 8000\n"},
      [&](const std::string& line) {
        source.format_line = line;
        OwnInputReader reader;
        const int result = reader.Open("air", name);
        if (result == 0) {
          const AVCodecParameters* par = reader.context()->streams[0]->codecpar;
          EXPECT_EQ(par->extradata_size, 36);
          // The parser on its own has to accept each line that Open accepts.
          EXPECT_TRUE(ParseAirFormatLine(line).has_value());
        } else {
          EXPECT_EQ(result, -1);
        }
      },
      2000);
  // The last mutation may have left any text in the line. With a good one back in place, only the
  // name decides the result.
  source.format_line = "96 352 0 16 40 10 14 2 255 0 0 44100";
  taliq::test::RunMutations({name, "stream:" + name + ".mp3", "-5"}, [&](const std::string& text) {
    OwnInputReader reader;
    const int result = reader.Open("air", text);
    EXPECT_TRUE(result == 0 || result == -1) << result;
    if (result == 0) {
      // Success is allowed only for a name that parses to the registered handle, so a damaged
      // number can't open something else.
      EXPECT_EQ(ParseHandle(text), registered.handle());
    }
    // The result is dropped; the call only has to get through the same text.
    GetStreamFromUrl(text);
  }, 2000);
}

}  // namespace
}  // namespace taliq::media::engine
