// Seeded mutations of MPEG audio streams for the frame parser: whatever the bytes, every
// frame reported lies within the data, matches it byte for byte, fits the caller's buffer and
// follows the previous one; the search always ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/mpeg_audio.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

constexpr size_t kMaxInput = 8192;

std::string Word(uint32_t word) {
  return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
          static_cast<char>(word >> 8), static_cast<char>(word)};
}

std::vector<std::string> MpegStreams() {
  const std::string l3 = Word(0xFFFB9064) + std::string(413, '\x55');
  const std::string l3crc = Word(0xFFFA9264) + std::string(414, '\xAA');
  const std::string l2 = Word(0xFFF5E804) + std::string(2877, '\x0F');
  const std::string l1 = Word(0xFFFFE000) + std::string(484, '\x33');
  const std::string tag =
      std::string("ID3\x04\x00\x00\x00\x00\x01\x7F", 10) + std::string(255, 'T');
  return {tag + l3 + l3 + l3crc + l3, l2 + l2 + std::string(7, '\xFF'), l1 + l1 + l1 + tag,
          std::string(50, '\0') + l3 + tag + l3};
}

void Check(const std::string& bytes, int32_t capacity, bool panic) {
  unaPtr<unaBitReader_stream> reader(unaNew<unaBitReader_stream>());
  reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  unaMpegAudio_layer123 parser(reader.get());
  // A guard byte after the capacity shows any write past it.
  std::vector<uint8_t> buf(static_cast<size_t>(capacity) + 1, 0xEE);
  int64_t end = 0;
  for (int calls = 0; calls <= static_cast<int>(bytes.size()); ++calls) {
    unaMpegHeader h;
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
    Check(bytes, 500, true);
  });
}

}  // namespace
}  // namespace taliq::media
