// Seeded mutations of MPEG audio streams for the frame parser (whatever the bytes, every frame
// reported lies within the data, matches it byte for byte, fits the caller's buffer and follows
// the previous one; the search always ends) and of transport streams for the demuxer (payload
// never exceeds the packets' room, every object it keeps reads within its buffers).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/mpeg_audio.h"
#include "media/base/mpeg_ts.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

// The longest seed, two 2881-byte blocks and 7 more bytes, has 5769 bytes, so this limit cuts only
// mutants that have grown. It also bounds the number of calls Check can make.
constexpr size_t kMaxInput = 8192;

std::string Word(uint32_t word) {
  return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
          static_cast<char>(word >> 8), static_cast<char>(word)};
}

std::vector<std::string> MpegStreams() {
  // 0xFFFB9064 is an MPEG-1 layer III header at 128 kbit/s and 44100 Hz without padding: 417
  // bytes, 4 of header and 413 of filler. The next one has the padding bit set and the protection
  // bit clear, which makes it 418 bytes.
  const std::string l3 = Word(0xFFFB9064) + std::string(413, '\x55');
  const std::string l3crc = Word(0xFFFA9264) + std::string(414, '\xAA');
  const std::string l2 = Word(0xFFF5E804) + std::string(2877, '\x0F');
  const std::string l1 = Word(0xFFFFE000) + std::string(484, '\x33');
  // ID3v2 sizes hold 7 bits per byte, so 01 7F means 1 * 128 + 127 = 255, the number of T bytes
  // that follow.
  const std::string tag =
      std::string("ID3\x04\x00\x00\x00\x00\x01\x7F", 10) + std::string(255, 'T');
  return {tag + l3 + l3 + l3crc + l3, l2 + l2 + std::string(7, '\xFF'), l1 + l1 + l1 + tag,
          std::string(50, '\0') + l3 + tag + l3};
}

// Each reported frame is at least one byte long and starts at or after the end of the last, so n
// bytes give at most n frames and one final nonzero result. The loop allows exactly those n + 1
// calls, and reaching FAIL means the search stopped advancing. A failed ASSERT leaves only this
// function, not the mutation run.
void Check(const std::string& bytes, int32_t capacity, bool panic) {
  unaPtr<unaBitReader_stream> reader(unaNew<unaBitReader_stream>());
  reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  unaMpegAudio_layer123 parser(reader.get());
  // A guard byte after the capacity shows any write past it.
  std::vector<uint8_t> buf(static_cast<size_t>(capacity) + 1, 0xEE);
  int64_t end = 0;
  for (int calls = 0; calls <= static_cast<int>(bytes.size()); ++calls) {
    unaMpegHeader h;
    // The outputs start at -1 so that one left unset is noticed. skipped is checked before the
    // result, so nextFrame has to set it even on the call that ends the search.
    int64_t at = -1;
    int32_t skipped = -1, size = -1;
    const int32_t result = parser.nextFrame(h, at, skipped, buf.data(), capacity, size, panic);
    ASSERT_EQ(buf[static_cast<size_t>(capacity)], 0xEE);
    ASSERT_GE(skipped, 0);
    if (result != 0) {
      ASSERT_TRUE(result == -1 || result == -2);
      return;
    }
    ASSERT_GE(at, end);
    ASSERT_GT(size, 0);
    ASSERT_LE(size, capacity);
    // Has to precede the comparison below, since substr throws when its start lies beyond the
    // data.
    ASSERT_LE(at + size, static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(std::string(buf.begin(), buf.begin() + size), bytes.substr(at, size));
    ASSERT_TRUE(parser.mpegLayer() >= 1 && parser.mpegLayer() <= 3);
    end = at + size;
  }
  FAIL() << "the search did not end";
}

TEST(MpegAudioMutation, FramesStayWithinTheDataAndTheBuffer) {
  test::RunMutations(MpegStreams(), [](const std::string& mutant) {
    const std::string bytes = mutant.substr(0, kMaxInput);
    Check(bytes, unaMpegAudio_layer123::kMaxFrameSize, false);
    // A 500-byte buffer holds the 417-byte layer III frames but not the layer II ones, which
    // exercises the path for frames that do not fit. The last argument selects the large margin,
    // under which the search gives up while more data is still left.
    Check(bytes, 500, true);
  });
}

std::string Be(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Packet(int pid, int counter, bool unitStart, const std::string& payload) {
  // The three bytes after 0x47 hold the unit start flag, the 13-bit PID, 0x10 for payload only,
  // and the 4-bit counter. PID 0x100 with unit start and counter 0 gives 41 00 10. The resize
  // below pads short payloads with 0xFF and would cut one longer than 184 bytes.
  std::string p = "\x47" + Be((unitStart ? 0x400000U : 0) | (static_cast<uint32_t>(pid) << 8) |
                                  0x10U | static_cast<uint32_t>(counter & 15),
                              3);
  p += payload;
  p.resize(188, '\xFF');
  return p;
}

std::string Section(int tableId, int sub, const std::string& body) {
  return Be(static_cast<uint32_t>(tableId), 1) +
         Be(0xB000U | static_cast<uint32_t>(body.size() + 9), 2) +
         Be(static_cast<uint32_t>(sub), 2) + "\xC1\x00\x00" + body + "CRC!";
}

std::vector<std::string> TsStreams() {
  const std::string pat = Section(0, 7, Be(0, 2) + Be(0xE010, 2) + Be(1, 2) + Be(0xE100, 2));
  const std::string pmt = Section(2, 1,
                                  Be(0xE101, 2) + Be(0xF003, 2) +
                                      "\x0A\x01"
                                      "x" +
                                      Be(3, 1) + Be(0xE101, 2) + Be(0xF000, 2));
  // The descriptor length 0x0C counts the type byte, the length byte and Pro, then the length byte
  // and Servic: 1 + 1 + 3 + 1 + 6 = 12.
  const std::string name =
      "\x48\x0C\x01\x03"
      "Pro\x06"
      "Servic";
  const std::string sdt = Section(0x42, 7,
                                  Be(0x1234, 2) + "\xFF" + Be(1, 2) + "\xFD" +
                                      Be(0x8000U | static_cast<uint32_t>(name.size()), 2) + name);
  const std::string ev = Be(5, 2) + "\xE3\x3B\x12\x30\x00\x01\x30\x00" + Be(0x8004, 2) +
                         "\x4D\x02"
                         "xy";
  const std::string eit = Section(0x4E, 1, Be(7, 2) + Be(0x1234, 2) + "\x00\x4E" + ev + ev);
  const std::string nit = Section(0x40, 1,
                                  Be(0xF004, 2) +
                                      "\x40\x02"
                                      "Nt" +
                                      Be(0xF00A, 2) + Be(7, 2) + Be(0x1234, 2) + Be(0xF004, 2) +
                                      "\x41\x02"
                                      "ab");
  std::string pes("\x00\x00\x01\xC0\x00\x00\x80\x80\x05hhhhh", 14);
  std::string ts = Packet(0, 0, true, std::string(1, '\0') + pat) +
                   Packet(0x100, 0, true, std::string(1, '\0') + pmt) +
                   Packet(0x101, 0, true, pes) + Packet(0x101, 1, false, "") +
                   Packet(0x11, 0, true, std::string(1, '\0') + sdt) +
                   Packet(0x12, 0, true, std::string(1, '\0') + eit) +
                   Packet(0x10, 0, true, std::string(1, '\0') + nit);
  std::string big;
  for (uint32_t i = 1; i <= 60; ++i) big += Be(i, 2) + Be(0xE000 | (0x100 + i), 2);
  const std::string longPat = Section(0, 9, big);
  // The pointer byte and 183 section bytes fill the 184 bytes a packet has after its header. The
  // rest goes into a second packet without unit start, so the demuxer has to join the two.
  const std::string split = Packet(0, 0, true, std::string(1, '\0') + longPat.substr(0, 183)) +
                            Packet(0, 1, false, longPat.substr(183));
  // In the second seed the counter on PID 0 runs 0, 1, 0, a break in continuity even before any
  // mutation.
  return {ts, split + ts};
}

class TsCounter : public unaMpegTSDemuxer {
 public:
  using unaMpegTSDemuxer::unaMpegTSDemuxer;
  int64_t payload = 0;
  bool tooLong = false;

 protected:
  void onDX_payload(int32_t, const uint8_t* data, void*, int32_t len) override {
    tooLong |= len > 184 || len < 0;
    uint32_t sum = 0;
    // Reads every byte handed over, so that a memory checker can catch a range reaching outside
    // the buffer.
    for (int32_t i = 0; i < len; ++i) sum += data[i];
    (void)sum;
    payload += len;
  }
  void onDX_event(int32_t, unaMpegTSEvent* event) override {
    tooLong |= event->desc()->count() > 256;
    for (int32_t i = 0; i < event->desc()->count(); ++i) {
      (void)static_cast<unaMpegTSDescriptor*>(event->desc()->at(i))->asString();
    }
  }
};

void CheckTs(const std::string& bytes, bool tolerate) {
  unaPtr<unaBitReader_stream> reader(unaNew<unaBitReader_stream>());
  reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  unaPtr<TsCounter> dx(unaNew<TsCounter>(reader.get()));
  dx->setTolerateContinuity(tolerate);
  // All the data is there before the first call. The later calls must not deliver the same payload
  // again, or the total could pass the input size checked below.
  for (int i = 0; i < 3; ++i) dx->demux(true, true, nullptr);
  ASSERT_FALSE(dx->tooLong);
  ASSERT_LE(dx->payload, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(static_cast<uint64_t>(dx->payload), dx->stat().r_totalPayload);
  ASSERT_LE(dx->stat().r_totalPackets * 188, bytes.size());
  for (unaMpegTS_pwnIDList* list :
       {dx->services(), dx->networks(), dx->programs(), dx->estreams()}) {
    for (int32_t i = 0; i < list->count(); ++i) {
      unaMpegTSDescriptorList* desc = list->at(i)->desc();
      for (int32_t j = 0; desc != nullptr && j < desc->count(); ++j) {
        auto* d = static_cast<unaMpegTSDescriptor*>(desc->at(j));
        ASSERT_LE(d->dataLen(), 256);
        (void)d->asString();
      }
    }
  }
}

TEST(MpegTsMutation, DemuxerStaysWithinPacketsAndSections) {
  test::RunMutations(TsStreams(), [](const std::string& mutant) {
    const std::string bytes = mutant.substr(0, kMaxInput);
    CheckTs(bytes, false);
    CheckTs(bytes, true);
  });
}

}  // namespace
}  // namespace taliq::media
