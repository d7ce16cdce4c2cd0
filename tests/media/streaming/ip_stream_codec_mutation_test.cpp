// Seeded mutations of MPEG audio, Speex and CELT payloads reaching an open receiver, the way
// the network hands them in, under a memory budget and a time limit: every block the decoder
// glue hands on is whole (a Speex or CELT frame) or fits the work buffer (MPEG audio), and
// format changes announced by a damaged MPEG stream are taken in stride.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_stream_codec_glue.h"
#include "tests/library/bounded_run.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/receiver_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/build_paths.h"

namespace taliq::media::test {
namespace {

const char* const kCeltLibrary = ::taliq::test::BuildPath(TALIQ_CELT_OVER_OPUS);

struct Blocks : unaEncodedDataSink {
  void onDataEncoded(int32_t, const void* data, int32_t, bool, uint32_t len) override {
    blocks.emplace_back(static_cast<const char*>(data), len);
  }
  std::vector<std::string> blocks;
};

std::vector<int16_t> Tone(size_t samples, int rate) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<int16_t>(
        std::lround(9000 * std::sin(2 * std::numbers::pi * 700 * double(i) / rate)));
  return out;
}

// Our LAME glue's blocks of a short tone, one by one and a few joined.
std::vector<std::string> MpegPayloads() {
  Blocks sink;
  mpegEncoder encoder;
  encoder.setMaster(&sink);
  encoder.setNSamplesPerSecond(22050);
  encoder.setNNumChannels(1);
  EXPECT_EQ(encoder.open(32), 0);
  const std::vector<int16_t> tone = Tone(22050 / 2, 22050);
  encoder.encode(tone.data(), static_cast<uint32_t>(tone.size() * 2));
  encoder.close();
  std::vector<std::string> payloads(sink.blocks.begin(), sink.blocks.begin() + 4);
  payloads.push_back(sink.blocks[4] + sink.blocks[5] + sink.blocks[6]);
  return payloads;
}

// Narrowband packets of `speexenc`.
std::vector<std::string> SpeexPayloads(const taliq::test::TempDir& dir) {
  const std::string wav = dir / "tone.wav";
  const std::string spx = dir / "tone.spx";
  taliq::test::MustRun({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.2",
                        "sine", "500"});
  taliq::test::MustRun({"speexenc", "--narrowband", "--nframes", "2", wav, spx});
  std::vector<std::string> packets = taliq::test::OggPackets(taliq::test::ReadFile(spx));
  packets.erase(packets.begin(), packets.begin() + 2);  // the header and the comments
  packets.resize(4);
  return packets;
}

// RTP packets of our CELT glue's stereo frames at 48000 Hz behind their length tables.
std::vector<std::string> CeltPackets() {
  Blocks sink;
  auto encoder = unaMake<celtEncoder>(48000, kCeltLibrary, 2, 960);
  encoder->setMaster(&sink);
  std::vector<int16_t> tone = Tone(960 * 2 * 4, 48000);
  encoder->encode(tone.data(), static_cast<int32_t>(tone.size() * 2));
  std::vector<std::string> packets;
  for (size_t i = 0; i < sink.blocks.size(); ++i)
    packets.push_back(RtpPacket(118, static_cast<uint16_t>(i), 0x77,
                                celtLengthPrefix(static_cast<uint32_t>(sink.blocks[i].size())) +
                                    sink.blocks[i]));
  return packets;
}

class CodecGlueMutation : public SocketLayerTest {};

TEST_F(CodecGlueMutation, DecodersTakeMutatedPayloads) {
  const std::string failure = taliq::test::RunBounded([&] {
    taliq::test::TempDir dir;
    const struct {
      const char* name;
      std::string sdp;
      std::vector<std::string> valid;
      bool rtp;            // through the payload dispatch, as whole RTP packets
      size_t blockBytes;   // every block handed on; 0: at most the work buffer
      uint64_t rounds;
    } cases[] = {
        {"mpa", "v=0\r\nm=audio 0 RTP/AVP 14\r\n\r\n", MpegPayloads(), false, 0, 1500},
        {"speex", "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 speex/8000\r\n\r\n",
         SpeexPayloads(dir), false, 320, 2000},
        {"celt", "", CeltPackets(), true, 960 * 2 * 2, 2000},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto receiver = unaMake<TunaIPReceiver>();
      receiver->setReconnectIfNoData(false);
      receiver->setExLib(c_lib_celt, kCeltLibrary);
      if (!c.sdp.empty()) receiver->setSDP(c.sdp);
      receiver->setURI("rtp://127.0.0.126:" + std::to_string(FreePort("127.0.0.126")));
      Output out(*receiver);
      ASSERT_TRUE(receiver->open()) << receiver->descriptionError();
      size_t handedOn = 0;
      taliq::test::RunMutations(c.valid, [&](const std::string& mutant) {
        // The exact bytes, so that a read past them is seen.
        const std::vector<char> bytes(mutant.begin(), mutant.end());
        const std::string_view packet(bytes.data(), bytes.size());
        if (c.rtp) {
          if (packet.size() >= 12) receiver->rec()->dispatch(packet, packet.substr(12));
        } else if (!packet.empty()) {
          receiver->write(packet.data(), static_cast<uint32_t>(packet.size()));
        }
        std::lock_guard<std::mutex> lock(out.mutex);
        for (const std::string& block : out.blocks) {
          if (c.blockBytes != 0) {
            ASSERT_EQ(block.size(), c.blockBytes);
          }
          ASSERT_LE(block.size(), size_t{unaIPStreamer::kWorkBufferSize});
        }
        handedOn += out.blocks.size();
        out.blocks.clear();
      }, c.rounds);
      EXPECT_GT(handedOn, c.valid.size());
      receiver->close();
    }
  }, uint64_t{1} << 30, std::chrono::seconds(280));
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace taliq::media::test
