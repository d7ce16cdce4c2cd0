/*
 * Checks a chunked memory stream from the outside: written blocks queue up as chunks, reads and
 * removals use them up from the front, and emptied chunks go to a bounded cache for later writes.
 * The tests compare byte, chunk and cached chunk counts as well as the bytes themselves. Others
 * cover typed values, waiting, copying and two threads sharing one stream. A small subclass of the
 * abstract stream supplies a size, so the base class's seeking can be checked alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/base/memory_stream.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 31 is odd, so the bytes repeat only after 256 positions, and the small seeds used here differ at
// each position. Swapped or shifted chunks therefore show up in a comparison.
std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 + seed);
  return out;
}

TEST(MediaMemoryStream, ChunksLeaveForTheCacheAsTheyEmpty) {
  unaMemoryStream stream;
  const std::string a = Pattern(100, 1), b = Pattern(200, 2), c = Pattern(50, 3);
  EXPECT_EQ(stream.write(a.data(), 100), 100);
  EXPECT_EQ(stream.write(b.data(), 200), 200);
  EXPECT_EQ(stream.write(c.data(), 50), 50);
  EXPECT_EQ(stream.chunkCount(), 3);
  std::string head(120, '\0');
  EXPECT_EQ(stream.read(head.data(), 120, true), 120);
  EXPECT_EQ(head, a + b.substr(0, 20));
  // Of 350 bytes, 120 are gone: all 100 of a and 20 of b. The first chunk's size counts b's 180
  // unread bytes, not the 200 written.
  EXPECT_EQ(stream.getSize(), 230);
  EXPECT_EQ(stream.chunkCount(), 2);
  EXPECT_EQ(stream.cachedChunkCount(), 1);
  EXPECT_EQ(stream.firstChunkSize(), 180);
  EXPECT_TRUE(stream.firstChunkRemove());
  EXPECT_EQ(stream.readString(), c);
  EXPECT_TRUE(stream.isEmpty());
}

TEST(MediaMemoryStream, CacheReusesBlocksAndKeepsTheLargest) {
  unaMemoryStream stream;
  stream.setMaxCacheSize(2);
  const std::string big = Pattern(500, 4);
  for (size_t size : {100u, 100u}) {
    stream.write(big.data(), static_cast<int32_t>(size));
  }
  stream.remove(200);
  EXPECT_EQ(stream.cachedChunkCount(), 2);
  // A write larger than every cached block takes the last one and grows it.
  stream.write(big.data(), 500);
  EXPECT_EQ(stream.cachedChunkCount(), 1);
  EXPECT_EQ(stream.firstChunk()->bufSize(), 500);
  stream.write(big.data(), 50);  // reuses the remaining 100-byte block
  EXPECT_EQ(stream.cachedChunkCount(), 0);
  stream.write(big.data(), 30);  // a new chunk
  stream.remove(500 + 50 + 30);
  // Cache of two: 500 and 100 went in; the 30-byte block found no smaller one and was freed.
  EXPECT_EQ(stream.cachedChunkCount(), 2);
  stream.write(big.data(), 400);  // the first cached block that fits is the 500-byte one
  EXPECT_EQ(stream.firstChunk()->bufSize(), 500);
  stream.write(big.data(), 90);
  EXPECT_EQ(stream.cachedChunkCount(), 0);
  EXPECT_EQ(stream.getSize(), 490);

  // A steady flow of 20 ms blocks settles on two cached chunks.
  unaMemoryStream audio;
  const std::string block = Pattern(640, 5);
  std::string out(960, '\0');
  // The first round has to create both chunks; each read of 320 + 640 bytes empties them into the
  // cache, where the next round's writes find them.
  for (int round = 0; round < 50; ++round) {
    audio.write(block.data(), 320);
    audio.write(block.data(), 640);
    ASSERT_EQ(audio.read(out.data(), 960, true), 960);
    ASSERT_EQ(audio.chunkCount(), 0);
    ASSERT_EQ(audio.cachedChunkCount(), 2);
  }
}

TEST(MediaMemoryStream, PeekingReadsLeaveTheBytes) {
  unaMemoryStream stream;
  stream.write("hello ", 6);
  stream.write("world", 5);
  std::string first(8, '\0'), second(8, '\0');
  // Eight bytes cross the chunk border: six from the first chunk and two from the second. The
  // second peek must start at the same place.
  EXPECT_EQ(stream.read(first.data(), 8, false), 8);
  EXPECT_EQ(stream.read(second.data(), 8, false), 8);
  EXPECT_EQ(first, "hello wo");
  EXPECT_EQ(first, second);
  EXPECT_EQ(stream.getSize(), 11);
  EXPECT_EQ(stream.chunkCount(), 2);
  EXPECT_EQ(stream.read(nullptr, 0, true), 0);
}

TEST(MediaMemoryStream, MaxSizeIsNeverReached) {
  unaMemoryStream stream;
  stream.setMaxSize(1000);
  const std::string data = Pattern(900, 6);
  EXPECT_EQ(stream.write(data.data(), 900), 900);
  // The limit is exclusive and a write is refused whole: 900 + 100 would equal 1000, so nothing is
  // taken, while 99 more gives 999.
  EXPECT_EQ(stream.write(data.data(), 100), 0);
  EXPECT_EQ(stream.write(data.data(), 99), 99);
  EXPECT_EQ(stream.getSize(), 999);
}

TEST(MediaMemoryStream, CrcOfContentLeavesTheStream) {
  unaMemoryStream stream;
  EXPECT_EQ(stream.getCrc32(), 0xFFFFFFFFu);
  stream.write("a", 1);
  stream.write("bc", 2);
  // This is the complement of the usual CRC-32 of "abc", 0x352441C2: the final inversion is left
  // out, which is also why an empty stream gives all ones.
  EXPECT_EQ(stream.getCrc32(), 0xCADBBE3Du);
  EXPECT_EQ(stream.getSize(), 3);
  EXPECT_EQ(stream.readString(), "abc");
}

TEST(MediaMemoryStream, CompressJoinsChunks) {
  unaMemoryStream stream;
  stream.write("12345", 5);
  // Leaves the first chunk partly read, so joining has to start at its unread "345": 3 + 3 + 1 = 7
  // bytes.
  stream.remove(2);
  stream.write("678", 3);
  stream.write("9", 1);
  EXPECT_EQ(stream.compressChunks(), 7);
  EXPECT_EQ(stream.chunkCount(), 1);
  EXPECT_EQ(stream.cachedChunkCount(), 2);
  EXPECT_EQ(stream.getSize(), 7);
  EXPECT_EQ(stream.readString(), "3456789");
}

TEST(MediaMemoryStream, TypedValues) {
  unaMemoryStream stream;
  stream.write(uint8_t{0xAB});
  stream.write('z');
  stream.write(true);
  stream.write(int32_t{-7});
  stream.write(int16_t{300});
  stream.write(std::string_view("tail"));
  EXPECT_EQ(stream.write(std::string_view()), 0);
  EXPECT_EQ(stream.getSize(), 1 + 1 + 4 + 4 + 2 + 4);
  // The argument picks the type to read and doubles as the default when too few bytes are there.
  EXPECT_EQ(stream.read(uint8_t{0}), 0xAB);
  EXPECT_EQ(stream.read(uint8_t{0}), 'z');
  std::string word(4, '\0');
  EXPECT_EQ(stream.read(word.data(), 4, false), 4);
  EXPECT_EQ(word, std::string(4, '\xFF'));  // a 32-bit true is all bits set
  EXPECT_TRUE(stream.read(false));
  EXPECT_EQ(stream.read(int32_t{0}), -7);
  EXPECT_EQ(stream.read(int16_t{0}), 300);
  EXPECT_EQ(stream.readString(), "tail");
  // Short reads give the default.
  stream.write(uint8_t{1});
  // At most three bytes are present from here to the end of the test, too few for a 32-bit value
  // or a bool, so each read returns its own argument.
  EXPECT_EQ(stream.read(int32_t{99}), 99);
  stream.write(uint8_t{0});
  EXPECT_TRUE(stream.read(true));
  stream.write(uint8_t{0});
  EXPECT_FALSE(stream.read(false));
  EXPECT_EQ(stream.read(uint32_t{5}), 5u);
}

TEST(MediaMemoryStream, WaitForDataAndCopies) {
  unaMemoryStream stream;
  const auto start = Clock::now();
  EXPECT_FALSE(stream.waitForData(0));
  EXPECT_LT(Clock::now() - start, 50ms);
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    stream.write("x", 1);
  });
  EXPECT_TRUE(stream.waitForData(5000));
  writer.join();

  unaMemoryStream source, dest;
  const std::string big = Pattern(150000, 7);
  source.write(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(unaAbstractStream::copyStream(&source, &dest), 150000);
  EXPECT_TRUE(source.isEmpty());
  EXPECT_EQ(dest.readString(), big);

  // What the destination refuses stays in the source.
  unaMemoryStream limited;
  limited.setMaxSize(70000);
  source.write(big.data(), static_cast<int32_t>(big.size()));
  // The first 65536 bytes fit under 70000; as much again would make 131072 and is refused, so the
  // remaining 84464 bytes must still be in the source.
  EXPECT_EQ(limited.readFrom(&source), 65536);
  EXPECT_EQ(source.getSize(), 150000 - 65536);
  EXPECT_EQ(limited.readFrom("/etc/hostname"), 0);
  EXPECT_EQ(limited.writeTo("/tmp/never-written", true, 10), 0);
  EXPECT_EQ(stream.seek(5), 0);
  EXPECT_EQ(stream.getPosition(), 0);
}

// A stream with a read position, to show the base class's seeking.
class PositionedStream : public unaAbstractStream {
 protected:
  // Keeps the total that seeking clips against; the bytes themselves go to the base class.
  int32_t write2(const void* data, int32_t size) override {
    f_summarySize.fetch_add(size);
    return unaAbstractStream::write2(data, size);
  }
  // Reports how much could be read without filling the buffer, which is enough for tests that look
  // at positions alone.
  int32_t read2(void*, int32_t size, bool) override { return std::min(size, getAvailableSize2()); }
};

TEST(MediaAbstractStream, SeekingClipsToTheSize) {
  PositionedStream stream;
  stream.write("0123456789012345678901234567890", 30);
  EXPECT_EQ(stream.seek(50), 30);
  // With false the offset counts back from the end: 30 - 10 = 20. In the last check below, 30 - 40
  // is negative and clips to 0.
  EXPECT_EQ(stream.seek(10, false), 20);
  EXPECT_EQ(stream.getAvailableSize(), 10);
  EXPECT_EQ(stream.seekD(5), 25);
  EXPECT_EQ(stream.seekD(100), 30);
  EXPECT_EQ(stream.seekD(-100), 0);
  EXPECT_EQ(stream.seek(40, false), 0);
}

TEST(MediaMemoryStream, WriterAndReaderThreadsKeepOrder) {
  unaMemoryStream stream;
  constexpr int kBlocks = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kBlocks; ++i) {
      const int32_t value = i;
      while (stream.write(&value, 4) != 4) {
      }
    }
  });
  int expected = 0;
  while (expected < kBlocks) {
    if (!stream.waitForData(1000)) continue;
    int32_t value;
    // One wake-up may stand for several blocks, so the reader drains the stream before it waits
    // again.
    while (stream.read(&value, 4, true) == 4) {
      ASSERT_EQ(value, expected);
      ++expected;
    }
  }
  writer.join();
  EXPECT_TRUE(stream.isEmpty());
}

}  // namespace
}  // namespace taliq::media
