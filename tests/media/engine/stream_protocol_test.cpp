/*
 * Checks that a registered in-memory stream can stand in for a media file, from parsing its URL up
 * to demuxing and muxing through it. A handle becomes a "stream:" name, the name is resolved back
 * to the stream, and StreamIo then carries FFmpeg's reads, writes and seeks to it. The media tests
 * compare the result with what the command-line tools make of the same data. The stream, its
 * registration and the StreamIo must outlive the format context's use of them.
 */
#include "media/engine/stream_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/cmd_utils.h"
#include "media/engine/handle_registry.h"
#include "tests/media/engine/libs_held.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/support/temp_home.h"

namespace taliq::media::engine {
namespace {

using test::ReadFile;

// The extension plays no part in the lookup: two different ones and none at all give the same
// stream.
TEST(StreamNameTest, ResolvesHandlesOfRegisteredStreams) {
  MemoryByteStream stream;
  RegisteredHandle registered(HandleKind::kStream, &stream);
  const std::string h = std::to_string(registered.handle());
  EXPECT_EQ(GetStreamFromUrl("stream:" + h + ".mp3"), &stream);
  EXPECT_EQ(GetStreamFromUrl("stream:" + h + ".mjpeg"), &stream);
  EXPECT_EQ(GetStreamFromUrl("stream:" + h), &stream);
  // Each of these spoils only the number: letters, nothing, a plus sign, a value beyond 32 bits,
  // hex, a leading space. A lenient parser such as strtol would accept the sign and the space and
  // stop quietly at the x.
  for (const std::string& bad : std::vector<std::string>{"stream:x.mp3", "stream:.mp3", "stream:+" + h + ".mp3",
                                "stream:99999999999.mp3", "stream:-0x1.mp3", "stream: 1.mp3"}) {
    EXPECT_EQ(GetStreamFromUrl(bad), nullptr) << bad;
  }
  // A minus sign is allowed and the range is that of a 32-bit int: 2147483647 still parses, one
  // more gives nullopt instead of wrapping.
  EXPECT_EQ(ParseHandle("-5"), -5);
  EXPECT_EQ(ParseHandle("2147483647"), 2147483647);
  EXPECT_EQ(ParseHandle("2147483648"), std::nullopt);
  // A handle of another kind does not name a stream.
  int bitmap_stand_in = 0;
  // The lookup has to compare the kind as well as the number, or the address of this int would
  // come back as a stream pointer.
  RegisteredHandle other(HandleKind::kBitmap, &bitmap_stand_in);
  EXPECT_EQ(GetStreamFromUrl("stream:" + std::to_string(other.handle()) + ".mp3"), nullptr);
}

class StreamProtocolTest : public ::testing::Test {
 protected:
  // Declared before dir_, so it is destroyed after it, and both last for the whole test body.
  test::LibsHeld libs_;
  taliq::test::TempDir dir_;
};

TEST_F(StreamProtocolTest, SeekOriginsSizeQueryEndAndUnknownHandle) {
  MemoryByteStream stream(std::string(5000, 'q'));
  // Parks the position at 5000, so that a zero after the open can only come from the open itself.
  stream.Seek(0, 2);
  RegisteredHandle registered(HandleKind::kStream, &stream);
  int error = 1;
  auto io = StreamIo::Open("stream:" + std::to_string(registered.handle()) + ".bin", false, &error);
  ASSERT_TRUE(io) << error;
  EXPECT_EQ(stream.Position(), 0);  // opening rewinds
  // AVSEEK_SIZE is a question, not a move: it returns the length and the position must stay where
  // it was.
  EXPECT_EQ(StreamIo::Stream_Seek(io.get(), 0, AVSEEK_SIZE), 5000);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(StreamIo::Stream_Seek(io.get(), 100, SEEK_SET), 100);
  EXPECT_EQ(StreamIo::Stream_Seek(io.get(), 50, SEEK_CUR), 150);
  // 5000 - 10 leaves ten bytes to read. The refused seek to -1 must not disturb this position,
  // which the ten-byte read below confirms.
  EXPECT_EQ(StreamIo::Stream_Seek(io.get(), -10, SEEK_END), 4990);
  EXPECT_EQ(StreamIo::Stream_Seek(io.get(), -1, SEEK_SET), AVERROR(EINVAL));
  uint8_t buffer[64];
  EXPECT_EQ(StreamIo::Stream_Read(io.get(), buffer, sizeof buffer), 10);
  // At the end the callback must return AVERROR_EOF; zero is not a valid end marker for FFmpeg's
  // read callbacks.
  EXPECT_EQ(StreamIo::Stream_Read(io.get(), buffer, sizeof buffer), AVERROR_EOF);
  io.reset();
  EXPECT_EQ(stream.Position(), 5000);  // closing leaves the stream where it was

  // The number fits an int and so parses; the open fails because no stream is registered under it.
  EXPECT_EQ(StreamIo::Open("stream:2147483000.mp3", false, &error), nullptr);
  EXPECT_LT(error, 0);
  AVFormatContext* context = nullptr;
  std::unique_ptr<StreamIo> held;
  EXPECT_LT(OpenInput(&context, "stream:2147483000.mp3", nullptr, nullptr, &held), 0);
  EXPECT_EQ(context, nullptr);
}

// Decodes the first audio stream of `name` into interleaved float samples.
std::vector<float> DecodeToFloat(const std::string& name) {
  std::vector<float> samples;
  AVFormatContext* context = nullptr;
  // The context reads through this object, so it is released only on return, after
  // avformat_close_input.
  std::unique_ptr<StreamIo> io;
  EXPECT_EQ(OpenInput(&context, name.c_str(), nullptr, nullptr, &io), 0);
  // EXPECT_EQ does not stop the function, so a failed open has to leave here before the context is
  // used.
  if (context == nullptr) return samples;
  EXPECT_GE(av.avformat_find_stream_info(context, nullptr), 0);
  AVCodecContext* defaults = av.avcodec_alloc_context3(nullptr);
  // Yields one dictionary per stream, which the caller frees.
  std::vector<AVDictionary*> per_stream =
      setup_find_stream_info_opts(context, nullptr, {&defaults, 1});
  EXPECT_EQ(per_stream.size(), context->nb_streams);
  for (AVDictionary*& d : per_stream) av.av_dict_free(&d);
  av.avcodec_free_context(&defaults);
  // The result has three outcomes: 1 for a match, 0 for none, negative for a malformed specifier.
  EXPECT_EQ(check_stream_specifier(context, context->streams[0], "a"), 1);
  EXPECT_EQ(check_stream_specifier(context, context->streams[0], "v"), 0);
  EXPECT_LT(check_stream_specifier(context, context->streams[0], "x:y"), 0);

  const AVCodecParameters* par = context->streams[0]->codecpar;
  const AVCodec* codec = av.avcodec_find_decoder(par->codec_id);
  AVCodecContext* decoder = av.avcodec_alloc_context3(codec);
  av.avcodec_parameters_to_context(decoder, par);
  EXPECT_EQ(av.avcodec_open2(decoder, codec, nullptr), 0);
  AVPacket* packet = av.av_packet_alloc();
  AVFrame* frame = av.av_frame_alloc();
  // Takes frames until the decoder has none ready. The cast needs planar float output, one plane
  // per channel; stereo is stored as L0, R0, L1, R1.
  auto drain = [&] {
    while (av.avcodec_receive_frame(decoder, frame) == 0) {
      const int channels = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
          samples.push_back(reinterpret_cast<const float*>(frame->extended_data[c])[i]);
        }
      }
      av.av_frame_unref(frame);
    }
  };
  while (av.av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == 0) av.avcodec_send_packet(decoder, packet);
    av.av_packet_unref(packet);
    drain();
  }
  // A null packet starts draining, so frames still held in the decoder are not lost from the end.
  av.avcodec_send_packet(decoder, nullptr);
  drain();
  av.av_frame_free(&frame);
  av.av_packet_free(&packet);
  av.avcodec_free_context(&decoder);
  av.avformat_close_input(&context);
  return samples;
}

// An MP3 made by lame, read from a memory stream, decodes to what ffmpeg
// decodes from the file.
TEST_F(StreamProtocolTest, Mp3FromMemoryDecodesToTheFilesSamples) {
  const auto wav = dir_.path() / "tone.wav";
  const auto mp3 = dir_.path() / "tone.mp3";
  const auto raw = dir_.path() / "tone.f32";
  // The channels carry different tones, so swapped channels would fail the comparison.
  taliq::test::MustRun({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "2", "sine",
                        "440", "sine", "660"});
  taliq::test::MustRun({"lame", "--quiet", "-b", "128", wav.string(), mp3.string()});
  test::Ffmpeg({"-i", mp3.string(), "-f", "f32le", "-c:a", "pcm_f32le", raw.string()});
  const std::string expected_bytes = ReadFile(raw);
  std::vector<float> expected(expected_bytes.size() / 4);
  std::memcpy(expected.data(), expected_bytes.data(), expected.size() * 4);

  MemoryByteStream stream(ReadFile(mp3));
  stream.Seek(0, 2);  // a stream left at its end is read from the start
  RegisteredHandle registered(HandleKind::kStream, &stream);
  const std::vector<float> decoded =
      DecodeToFloat("stream:" + std::to_string(registered.handle()) + ".mp3");
  // Two seconds of stereo are about 176400 samples; asking for more than 88200 keeps an empty or
  // badly cut reference from passing.
  ASSERT_GT(expected.size(), 44100u * 2);
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_EQ(0, std::memcmp(decoded.data(), expected.data(), expected.size() * 4));
}

// Frames of FFmpeg's lavfi test source, encoded to Motion JPEG and written
// into a memory stream, make a file ffprobe reads.
TEST_F(StreamProtocolTest, MjpegWrittenIntoMemoryProbes) {
  AVFormatContext* input = nullptr;
  const AVInputFormat* lavfi = av.av_find_input_format("lavfi");
  ASSERT_NE(lavfi, nullptr);
  // The graph delivers the encoder's own size and pixel format, so decoded frames can be passed on
  // unconverted.
  ASSERT_EQ(av.avformat_open_input(&input, "testsrc=size=64x48:rate=10:duration=1,format=yuvj420p",
                                   lavfi, nullptr),
            0);
  ASSERT_GE(av.avformat_find_stream_info(input, nullptr), 0);
  const AVCodecParameters* in_par = input->streams[0]->codecpar;
  const AVCodec* raw_codec = av.avcodec_find_decoder(in_par->codec_id);
  AVCodecContext* decoder = av.avcodec_alloc_context3(raw_codec);
  av.avcodec_parameters_to_context(decoder, in_par);
  ASSERT_EQ(av.avcodec_open2(decoder, raw_codec, nullptr), 0);

  const AVCodec* mjpeg = av.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* encoder = av.avcodec_alloc_context3(mjpeg);
  encoder->width = 64;
  encoder->height = 48;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = AVRational{1, 10};
  ASSERT_EQ(av.avcodec_open2(encoder, mjpeg, nullptr), 0);

  MemoryByteStream stream(std::string(100000, 'z'));  // an old, longer tail stays
  RegisteredHandle registered(HandleKind::kStream, &stream);
  AVFormatContext* output = nullptr;
  std::unique_ptr<StreamIo> io;
  const std::string name = "stream:" + std::to_string(registered.handle()) + ".mjpeg";
  ASSERT_EQ(OpenOutput(&output, name.c_str(), nullptr, &io), 0);
  ASSERT_TRUE(io);
  AVStream* out_stream = av.avformat_new_stream(output, nullptr);
  av.avcodec_parameters_from_context(out_stream->codecpar, encoder);
  out_stream->time_base = encoder->time_base;
  ASSERT_GE(av.avformat_write_header(output, nullptr), 0);

  AVPacket* packet = av.av_packet_alloc();
  AVFrame* frame = av.av_frame_alloc();
  int written = 0;
  // Sends one frame, or null to flush, and writes the packets that come out.
  // av_interleaved_write_frame takes over the packet's reference and leaves it blank, so it can be
  // reused without an unref.
  auto encode = [&](AVFrame* f) {
    av.avcodec_send_frame(encoder, f);
    while (av.avcodec_receive_packet(encoder, packet) == 0) {
      packet->stream_index = 0;
      EXPECT_EQ(av.av_interleaved_write_frame(output, packet), 0);
      ++written;
    }
  };
  int64_t pts = 0;
  while (av.av_read_frame(input, packet) >= 0) {
    av.avcodec_send_packet(decoder, packet);
    av.av_packet_unref(packet);
    while (av.avcodec_receive_frame(decoder, frame) == 0) {
      // Numbers the frames 0 to 9 in the encoder's 1/10 s units.
      frame->pts = pts++;
      encode(frame);
      av.av_frame_unref(frame);
    }
  }
  // Flushing must come before the trailer, since it may still write packets.
  encode(nullptr);
  EXPECT_EQ(av.av_write_trailer(output), 0);
  io.reset();
  av.avformat_free_context(output);
  av.av_frame_free(&frame);
  av.av_packet_free(&packet);
  av.avcodec_free_context(&encoder);
  av.avcodec_free_context(&decoder);
  av.avformat_close_input(&input);
  EXPECT_EQ(written, 10);

  // Writing overwrote the start and left the old tail: cut to what was
  // written before probing.
  const int64_t end = stream.Position();
  ASSERT_GT(end, 0);
  EXPECT_EQ(stream.Size(), 100000);
  const auto dump = dir_.path() / "dump.mjpeg";
  test::WriteFile(dump, stream.bytes().substr(0, static_cast<size_t>(end)));
  // With -count_frames ffprobe decodes the stream, so the count covers readable pictures and not
  // just a plausible header.
  const std::string probe = taliq::test::MustRun(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
       dump.string()});
  EXPECT_EQ(probe, "codec_name=mjpeg\nwidth=64\nheight=48\nnb_read_frames=10\n");
}

}  // namespace
}  // namespace taliq::media::engine
