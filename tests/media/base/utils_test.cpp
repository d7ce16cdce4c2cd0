/*
 * Holds the media base helpers to fixed results, odd ones included, from checksums and text
 * conversion to memory scans, spin counters and the millisecond clock. Several tests run a local
 * table of cases through one function and name the failing case in the message. The spin tests and
 * one clock test start threads of their own and join them before reading the final result. The
 * fake clock tests share g_fakeTick with the tick source they install, so the tick has to be set
 * before each reading, and their fixture takes the source out again.
 */
#include "media/base/utils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_utf8.h"
#include "foundation/tos.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;

// Takes ints so that values from 0x80 up need no cast at the call. Appending one by one keeps a
// zero byte as part of the string, where a plain literal would end at it.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The function under test returns the raw register without the final inversion. zlib gives
// 0x352441C2 for "abc", and its complement is the 0xCADBBE3D expected here.
TEST(MediaCrc, RegisterIsTheComplementOfZlibsCrc) {
  EXPECT_EQ(crc32("abc", 3, 0xFFFFFFFFu), 0xCADBBE3Du);
  // A null pointer hands the register back unchanged even with a non-zero size, and so does a size
  // of 0.
  EXPECT_EQ(crc32(nullptr, 10, 0x12345678u), 0x12345678u);
  EXPECT_EQ(crc32("x", 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
  // The fixed seed gives the same bytes on every run. The sizes sit on both sides of 16 and 64 and
  // go past 65536.
  std::mt19937 random(7);
  for (size_t size : {1u, 2u, 15u, 16u, 63u, 64u, 255u, 1000u, 4096u, 65537u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const uint32_t zlib = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size)));
    // zlib inverts the register on entry and on exit, so its start value 0 matches the all-ones
    // start here and the two results are complements.
    EXPECT_EQ(crc32(data.data(), static_cast<uint32_t>(size), 0xFFFFFFFFu), ~zlib) << size;
    // The register carries over: two runs give the same as one.
    const uint32_t half = crc32(data.data(), static_cast<uint32_t>(size / 2), 0xFFFFFFFFu);
    // The second part takes the odd byte. For size 1 the first part is empty, so half is still the
    // start value and this run does all the work.
    EXPECT_EQ(crc32(data.data() + size / 2, static_cast<uint32_t>(size - size / 2), half), ~zlib);
  }
}

// The left shift moves the lower 31 bits and keeps bit 31: 0x80000001 by 4 gives 0x80000010. The
// right shift fills with the sign, giving 0xF8000000. Negative counts leave the value alone. From
// 32 up the two differ: left takes the count modulo 32, so -8 by 40 is -8 * 256 = -2048, while
// right has only sign bits left, -1.
TEST(MediaCrc, SignKeepingShifts) {
  struct Case {
    int32_t value, shift, left, right;
  };
  const Case cases[] = {
      {5, 0, 5, 5},
      {5, -3, 5, 5},
      {1, 1, 2, 0},
      {-1, 1, -2, -1},
      {static_cast<int32_t>(0x80000001u), 4, static_cast<int32_t>(0x80000010u),
       static_cast<int32_t>(0xF8000000u)},
      {0x40000000, 1, 0, 0x20000000},  // bit 30 leaves, bit 31 stays the value's own (0)
      {3, 33, 6, 0},                   // left: shift mod 32
      {-8, 40, -2048, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sshl(c.value, c.shift), c.left) << c.value << " << " << c.shift;
    EXPECT_EQ(sshr(c.value, c.shift), c.right) << c.value << " >> " << c.shift;
  }
}

TEST(MediaUtf, CodePointsToUtf8UseOneToSixBytes) {
  struct Case {
    int32_t cp;
    std::string bytes;
  };
  // The cases pair the last value of a length with the first of the next, such as 0x7F and 0x80.
  // For 0x80 the lead byte is 0xC0 | 0x80 >> 6 = 0xC2 and the second 0x80 | 0 = 0x80. Lengths five
  // and six go beyond today's UTF-8, and a negative value yields no bytes.
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, Bytes({0x7F})},
      {0x80, Bytes({0xC2, 0x80})},
      {0x7FF, Bytes({0xDF, 0xBF})},
      {0x800, Bytes({0xE0, 0xA0, 0x80})},
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
      {0x1F600, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {0x1FFFFF, Bytes({0xF7, 0xBF, 0xBF, 0xBF})},
      {0x200000, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {0x3FFFFFF, Bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x4000000, Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
      {0x7FFFFFFF, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cp2UTF8(c.cp), c.bytes) << std::hex << c.cp;
}

TEST(MediaUtf, Utf8ToUtf16IsLenientAsWritten) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string units;
  };
  // The lead byte alone sets the length, and later bytes give their low six bits unchecked: E2 82
  // 41 becomes 2 << 12 | 2 << 6 | 1 = U+2081, and B follows as its own character. The bare 0x85 is
  // read as a two-byte lead, 5 << 6 | 1 = 0x141. A sequence that runs past the end drops itself
  // and ends the text.
  const Case cases[] = {
      {"ascii", "Abc", u"Abc"},
      {"second sequence cut short", Bytes({0x41, 0xE2, 0x82}), u"A"},
      {"continuation bytes unchecked", Bytes({0xE2, 0x82, 0x41, 0x42}), u"\u2081B"},
      {"cut sequence ends the text", Bytes({0x41, 0xF0, 0x9F, 0x98}), u"A"},
      {"emoji", Bytes({0xF0, 0x9F, 0x98, 0x80}), std::u16string{0xD83D, 0xDE00}},
      {"overlong two bytes", Bytes({0xC1, 0x81}), u"A"},
      {"overlong three bytes", Bytes({0xE0, 0x81, 0x81}), u"A"},
      {"bare continuation leads two bytes", Bytes({0x85, 0x41}), std::u16string{0x0141}},
      {"continuation not checked", Bytes({0xC3, 0x29}), std::u16string{0x00E9}},
      {"FE and FF give U+0000", Bytes({0xFE, 0x41, 0xFF}), std::u16string{0, 0x41, 0}},
      {"five bytes", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
       std::u16string{highSurrogate(0x200000), lowSurrogate(0x200000)}},
      {"six bytes cut", Bytes({0x41, 0xFC, 0x84, 0x80}), u"A"},
      {"euro", Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(UTF82UTF16(c.bytes), c.units) << c.name;
}

TEST(MediaUtf, Utf16ToUtf8JoinsSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string bytes;
  };
  // A high surrogate is joined with whatever unit follows, even a letter; as the last unit it
  // turns into one zero byte. A low surrogate on its own is written as an ordinary three-byte
  // value. The regular pair gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const Case cases[] = {
      {"pair", std::u16string{0xD83D, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"high surrogate last", std::u16string{0x41, 0xD83D}, Bytes({0x41, 0x00})},
      {"high surrogate joined with a letter", std::u16string{0xD800, 0x41},
       cp2UTF8(static_cast<int32_t>(surrogate2cp(0xD800, 0x41)))},
      {"lone low surrogate", std::u16string{0xDC00}, Bytes({0xED, 0xB0, 0x80})},
      {"latin", u"caf\u00e9", Bytes({'c', 'a', 'f', 0xC3, 0xA9})},
  };
  for (const Case& c : cases) EXPECT_EQ(UTF162UTF8(c.units), c.bytes) << c.name;
  EXPECT_EQ(surrogate2cp(0xD83D, 0xDE00), 0x1F600u);
  EXPECT_TRUE(isHighSurrogate(0xD800));
  EXPECT_TRUE(isHighSurrogate(0xDBFF));
  EXPECT_FALSE(isHighSurrogate(0xDC00));
  // Well-formed text goes both ways unchanged.
  const std::string text = "Grüße, 日本, \xF0\x9F\x98\x80!";
  EXPECT_EQ(UTF82UTF16(text), Utf16FromUtf8(text));
  EXPECT_EQ(UTF162UTF8(UTF82UTF16(text)), text);
}

TEST(MediaNumbers, Int2StrRadicesAndGroups) {
  EXPECT_EQ(int2str(int32_t{0}), "0");
  // Groups are counted from the right, so the leftmost may be shorter. The sign stands in front
  // and doesn't count towards a group.
  EXPECT_EQ(int2str(int32_t{1234567}, 10, 3), "1 234 567");
  EXPECT_EQ(int2str(int32_t{123456}, 10, 3, '.'), "123.456");
  EXPECT_EQ(int2str(int32_t{-255}, 16), "-FF");
  EXPECT_EQ(int2str(int32_t{-1234567}, 10, 3), "-1 234 567");
  EXPECT_EQ(int2str(int32_t{5}, 2), "101");
  EXPECT_EQ(int2str(int32_t{255}, 2, 4), "1111 1111");
  EXPECT_EQ(int2str(int32_t{35}, 36), "Z");
  // Digits run 0-9, A-Z, a-z and then further signs up to value 67, which makes 68 the largest
  // radix.
  EXPECT_EQ(int2str(int32_t{67}, 68), "$");
  EXPECT_EQ(int2str(int32_t{68}, 68), "10");
  EXPECT_EQ(int2str(int32_t{61}, 62), "z");
  // A radix out of range yields no digits, but the minus is still written. Zero is "0" even with
  // radix 1.
  EXPECT_EQ(int2str(int32_t{5}, 69), "");
  EXPECT_EQ(int2str(int32_t{-5}, 69), "-");
  EXPECT_EQ(int2str(int32_t{0}, 1), "0");
  EXPECT_EQ(int2str(int32_t{-1}, 16), "-1");
  EXPECT_EQ(int2str(uint64_t{0xFFFFFFFFFFFFFFFFull}, 16), "FFFFFFFFFFFFFFFF");
  // The lowest values have no positive counterpart in their own type, so the digits have to come
  // from an unsigned magnitude.
  EXPECT_EQ(int2str(INT64_MIN, 10), "-9223372036854775808");
  EXPECT_EQ(int2str(INT32_MIN, 16), "-80000000");
  EXPECT_EQ(int2str(uint32_t{4000000000u}), "4000000000");
}

TEST(MediaNumbers, Str2IntQuirks) {
  struct Case {
    std::string text;
    uint32_t radix;
    bool ignoreErrors;
    int64_t expected;
  };
  constexpr int64_t kDefault = -77;
  // Each digit does value * radix + digit, letters counting 10 to 35 in whatever radix: "1A" in
  // radix 10 is 1 * 10 + 10 = 20. Of several signs the last one wins. When errors are ignored, the
  // first bad character ends the parse and the value so far stands, so "12.5" is 12 and not 125.
  // In radix 20 a minus is such an error. Blanks alone give 0, an empty text gives the default.
  const Case cases[] = {
      {" $1F ", 16, false, 31},
      {"0x1f", 16, false, 31},
      {"0X1F", 16, false, 31},
      {"1Fh", 16, false, 31},
      {"1FH", 16, false, 31},
      {"--5", 10, false, -5},
      {"-+5", 10, false, 5},
      {"+-5", 10, false, -5},
      {"-005", 10, false, -5},
      {"12.5", 10, false, kDefault},
      {"12.5", 10, true, 12},
      {"12abc!x", 10, true, 13122},  // "x" and "!" dropped, letters count 10..12
      {"1A", 10, false, 20},
      {"-5", 20, false, kDefault},
      {"-5", 20, true, 0},
      {"Z", 36, false, 35},
      {"10", 2, false, 2},
      {"19", 2, false, 11},  // digits are not checked against the radix
      {"", 10, false, kDefault},
      {"5", 1, false, kDefault},
      {"5", 37, false, kDefault},
      {"   ", 10, false, 0},
      {"\t5", 10, false, kDefault},  // only code 32 is skipped
      {"-.5", 10, false, kDefault},
      {"000", 10, false, 0},
      {"0x10", 10, false, 33 * 100 + 10},  // the hex prefix is a radix-16 rule only
      {"$", 16, false, 0},
      {"9223372036854775807", 10, false, INT64_MAX},
      {"18446744073709551615", 10, false, -1},  // wraps at 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str2intInt64(c.text, kDefault, c.radix, c.ignoreErrors), c.expected)
        << '"' << c.text << "\" radix " << c.radix << (c.ignoreErrors ? " ignoring" : "");
  }
  // The 32-bit forms cut the 64-bit result down: 4294967297 is 2^32 + 1 and leaves 1. A default
  // passes through unharmed, as -3 and 4000000000 show.
  EXPECT_EQ(str2intInt("4294967297", 0), 1);
  EXPECT_EQ(str2intInt("?", -3), -3);
  EXPECT_EQ(str2intInt("x", -3), 33);
  EXPECT_EQ(str2intUnsigned("4294967295", 0), 4294967295u);
  EXPECT_EQ(str2intUnsigned("?", 4000000000u), 4000000000u);
  EXPECT_EQ(str2intInt(" $1F ", 0, 16), 31);
}

TEST(MediaNumbers, PercentRoundsHalfToEven) {
  struct Case {
    int64_t part, total, expected;
  };
  // Exact halves go to the even neighbour: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38. A
  // zero total and a negative part both give 0. In the last case part * 100 doesn't fit in 64
  // bits, yet 100 is expected.
  const Case cases[] = {{1, 3, 33}, {2, 3, 67},  {1, 8, 12},  {3, 8, 38},
                        {5, 8, 62}, {1, 2, 50},  {0, 5, 0},   {5, 0, 0},
                        {-1, 5, 0}, {7, 7, 100}, {3, 2, 150}, {INT64_MAX, INT64_MAX, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(percent(c.part, c.total), c.expected) << c.part << "/" << c.total;
  }
}

TEST(MediaText, TrimCaseAndCopies) {
  // Control characters such as 0x01 are trimmed along with blanks. The two flags choose the start
  // and the end of the text.
  EXPECT_EQ(trimS(" \t\r\n ab c\x01 "), "ab c");
  EXPECT_EQ(trimS("  ab  ", true, false), "ab  ");
  EXPECT_EQ(trimS("  ab  ", false, true), "  ab");
  // Bytes from 0x80 up must not count as blanks. Compared as signed char, 0xA9 would be below a
  // space and the letter would lose its second byte.
  EXPECT_EQ(trimS("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trimS(u" x\u00a0 "), u"x\u00a0");
  // Only ASCII letters change case; the two bytes of the capital E with acute stay as they are.
  EXPECT_EQ(loCase("AbC-\xC3\x89z"), "abc-\xC3\x89z");
  EXPECT_TRUE(sameString("Name", "nAME"));
  EXPECT_FALSE(sameString(" Name", "name"));
  EXPECT_TRUE(sameString(" Name\t", "name", true));
  // The limit passed to str2arrayA counts characters without the closing zero, so a limit of 4
  // needs five bytes.
  char buffer[5];
  EXPECT_EQ(str2arrayA("abcdef", buffer, 4), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(str2arrayA("", buffer, 4), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(choice(true, 1, 2), 1);
  EXPECT_EQ(choice(false, "a", "b"), "b");
}

TEST(MediaText, HostNameComesFromTheOsHelper) {
  const std::string name = hostName();
  // The system's name is cut to the length of the result before comparing, so a shortened host
  // name passes too.
  EXPECT_EQ(name, tos(std::vector<std::string>{}).GetLocalComputerName().substr(0, name.size()));
  EXPECT_LE(CodePointCount(name), 256u);
}

TEST(MediaMemory, BlocksScannersAndSwaps) {
  EXPECT_EQ(malloc(0, true), nullptr);
  void* block = malloc(4, true, 0xAB);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(mcompare(block, "\xAB\xAB\xAB\xAB", 4));
  ASSERT_TRUE(mrealloc(block, 8));
  EXPECT_EQ(static_cast<uint8_t*>(block)[3], 0xAB);
  // Resizing to 0 frees the block and sets the pointer to null, so nothing is left to free here.
  // The copy made below has to be freed by hand.
  ASSERT_TRUE(mrealloc(block, 0));
  EXPECT_EQ(block, nullptr);
  void* copy = malloc(3, "xyz");
  EXPECT_TRUE(mcompare(copy, "xyz", 3));
  std::free(copy);

  const char text[] = "abcabd";
  EXPECT_EQ(mscanb(text, 6, 'c'), reinterpret_cast<const uint8_t*>(text + 2));
  EXPECT_EQ(mscanb(text, 2, 'c'), nullptr);
  // The match at 0 fails on its third byte, so the scan has to resume inside the text and finds
  // "abd" at 3. An empty search pattern matches nowhere.
  EXPECT_EQ(mscanbuf(text, 6, "abd", 3), reinterpret_cast<const uint8_t*>(text + 3));
  EXPECT_EQ(mscanbuf(text, 6, "b", 1), reinterpret_cast<const uint8_t*>(text + 1));
  EXPECT_EQ(mscanbuf(text, 6, "", 0), nullptr);
  EXPECT_EQ(mscanbuf(text, 6, "abe", 3), nullptr);

  alignas(8) uint32_t words[5] = {1, 2, 3, 2, 5};
  EXPECT_EQ(mscand(words, 5, 2), words + 1);
  EXPECT_EQ(mscand(words, 5, 9), nullptr);
  // Starting one byte late, the words read as 0x02000000, 0x03000000 and so on in little-endian
  // order, so none of the four equals 2.
  EXPECT_EQ(mscand(reinterpret_cast<const uint8_t*>(words) + 1, 4, 2), nullptr);
  const uint64_t quads[3] = {7, 8, 7};
  EXPECT_EQ(mscanq(quads, 3, 7), quads);
  EXPECT_EQ(mscanq(quads, 3, 9), nullptr);
  int a, b;
  void* pointers[3] = {&a, &b, &a};
  // This scan takes its size in bytes, not in elements, and returns the last match: &a also stands
  // at index 0, but index 2 is expected.
  EXPECT_EQ(mscanp(pointers, sizeof(pointers), &a), pointers + 2);
  EXPECT_EQ(mscanp(pointers, sizeof(pointers), nullptr), nullptr);

  uint8_t pcm[5] = {1, 2, 3, 4, 5};
  // Swapping goes by pairs, so the odd fifth byte keeps its place.
  mswapbuf16(pcm, 5);
  EXPECT_EQ(std::vector<uint8_t>(pcm, pcm + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  EXPECT_EQ(swap16u(0x1234), 0x3412);
  EXPECT_EQ(swap16i(static_cast<int16_t>(0x80FF)), static_cast<int16_t>(0xFF80));
  EXPECT_EQ(swap32u(0x12345678u), 0x78563412u);
}

TEST(MediaSpin, CountersAndExclusiveAcquire) {
  std::atomic<int32_t> value{5};
  // The add returns the value before the change, the increment and decrement the value after it.
  // The compare-exchange takes the new value first and the expected one second, and returns the
  // old value either way: 8 against 7 changes nothing, 8 against 8 stores 1.
  EXPECT_EQ(InterlockedExchangeAdd(value, 3), 5);
  EXPECT_EQ(InterlockedIncrement(value), 9);
  EXPECT_EQ(InterlockedDecrement(value), 8);
  EXPECT_EQ(InterlockedCompareExchange(value, 1, 7), 8);
  EXPECT_EQ(InterlockedCompareExchange(value, 1, 8), 8);
  EXPECT_EQ(value.load(), 1);

  std::atomic<int32_t> counter{0};
  // True means the count went from 0 to 1. The second hold fails to be exclusive but still raises
  // the count to 2, so it needs its own release, which returns false because one hold remains.
  EXPECT_TRUE(_acquire32(counter));
  EXPECT_FALSE(acquire32NE(counter));  // a shared hold keeps its count
  EXPECT_EQ(counter.load(), 2);
  EXPECT_FALSE(release32(counter));
  EXPECT_FALSE(acquire32(counter, 0));  // one try, given back
  EXPECT_FALSE(acquire32(counter, INT32_MIN));
  EXPECT_EQ(counter.load(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(acquire32(counter, 60));
  // The bound is a little under the 60 ms asked for, which leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  EXPECT_EQ(counter.load(), 1);

  // A waiter without limit gets the counter once the holder lets go.
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    taken = acquire32(counter, -1);
    release32(counter);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken.load());
  EXPECT_TRUE(release32(counter));
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(counter.load(), 0);
}

TEST(MediaSpin, ExclusiveCounterExcludesUnderContention) {
  std::atomic<int32_t> counter{0};
  int64_t shared = 0;  // guarded by the counter only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A failed assertion leaves only this lambda, so a thread that times out stops adding and
        // the sum falls short of 4 * 2000 = 8000. The limit also keeps a stuck counter from
        // hanging the run.
        ASSERT_TRUE(acquire32(counter, 20000));
        ++shared;
        release32(counter);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared, 8000);
}

// A plain variable, so it may change only while no reader thread runs. Starting the threads after
// the write makes the new value visible to them.
uint32_t g_fakeTick = 0;
uint32_t FakeTick() { return g_fakeTick; }

class MediaClock : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the system clock test never reads the fake tick.
  void TearDown() override { setTickSource(nullptr); }
};

TEST_F(MediaClock, CountsUpwardAcrossEveryWrap) {
  g_fakeTick = 0xFFFFFF00u;
  setTickSource(&FakeTick);
  struct Step {
    uint32_t tick;
    uint64_t expected;
  };
  // Order matters, since each result builds on the wraps seen before it. A tick lower than the
  // last one adds 2^32: 0xFFFFFFFF followed by 0x10 gives 0x100000010.
  const Step steps[] = {
      {0xFFFFFF00u, 0xFFFFFF00ull},  {0xFFFFFFFFu, 0xFFFFFFFFull},
      {0x00000010u, 0x100000010ull},  // first wrap
      {0x00000020u, 0x100000020ull}, {0x80000000u, 0x180000000ull},
      {0xFFFFFFF0u, 0x1FFFFFFF0ull}, {0x00000005u, 0x200000005ull},  // second wrap
      {0x00000006u, 0x200000006ull},
  };
  for (const Step& step : steps) {
    g_fakeTick = step.tick;
    EXPECT_EQ(gtc(), step.expected) << std::hex << step.tick;
  }
  g_fakeTick = 100;
  const uint64_t mark = timeMarkU();
  g_fakeTick = 350;
  EXPECT_EQ(timeElapsed64U(mark), 250u);
  EXPECT_EQ(timeElapsedU(mark), 250u);
  EXPECT_EQ(timeElapsed32U(mark), 250u);
  // A plain unsigned subtraction would give a huge number here; the result has to stop at 0.
  EXPECT_EQ(timeElapsed64U(mark + 1000), 0u);  // a mark in the future
}

TEST_F(MediaClock, RacingReadersRaiseTheBaseOnce) {
  g_fakeTick = 0xFFFFFFF0u;
  setTickSource(&FakeTick);
  // This reading makes the drop to 3 count as a wrap. The high half is expected to be 0 again,
  // whatever wraps an earlier test went through.
  EXPECT_EQ(gtc(), 0xFFFFFFF0ull);
  g_fakeTick = 3;
  std::vector<std::thread> readers;
  std::atomic<uint64_t> lowest{~0ull};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        const uint64_t now = gtc();
        uint64_t seen = lowest.load();
        // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a
        // value just as low.
        while (now < seen && !lowest.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (std::thread& t : readers) t.join();
  // The lowest reading shows that no reader missed the wrap. The reading after it shows that the
  // base didn't rise twice, which would give 0x200000003.
  EXPECT_EQ(lowest.load(), 0x100000003ull);
  EXPECT_EQ(gtc(), 0x100000003ull);
}

TEST(MediaClockSystem, MonotonicAndHighResolution) {
  const uint64_t a = gtc();
  std::this_thread::sleep_for(20ms);
  const uint64_t b = gtc();
  EXPECT_GE(b - a, 15u);
  const int64_t mark = hrpc_timeMark();
  EXPECT_GT(mark, 0);
  std::this_thread::sleep_for(1ms);
  // A sleep of 1 ms has to count at least a million ticks, so a tick is no longer than a
  // nanosecond.
  EXPECT_GE(hrpc_timeElapsed64ticks(mark), 1000000u);
  EXPECT_EQ(hrpc_timeElapsed64ticks(mark + 1000000000000), 0u);
}

}  // namespace
}  // namespace taliq::media
