/*
 * Checks an AES-128 ECB cipher on memory buffers and on open files, with the portable, AES-NI and
 * VAES implementations each taking a turn. Expected bytes come from published vectors or from
 * OpenSSL run under the same key, which the cipher takes as hex text and OpenSSL as raw bytes.
 * Both fixtures build a cipher for the backend under test and skip when the processor lacks it.
 * The cipher prints progress dots to standard output, so the run helpers capture that stream
 * around a call. Other tests cover key text parsing, the dots themselves, failing files, threads
 * sharing one instance and the choice of backend.
 */
#include "foundation/aes128.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "platform/unique_fd.h"

namespace taliq {

// Names the backend in test output and CTest names.
void PrintTo(TBTAES128::Backend backend, std::ostream* os) {
  // Google Test finds PrintTo by argument-dependent lookup, which does not look into an anonymous
  // namespace, so this function stands before the one below.
  switch (backend) {
    case TBTAES128::Backend::kAuto:
      *os << "auto";
      break;
    case TBTAES128::Backend::kPortable:
      *os << "portable";
      break;
    case TBTAES128::Backend::kAesNi:
      *os << "AES-NI";
      break;
    case TBTAES128::Backend::kVaes:
      *os << "VAES";
      break;
  }
}

namespace {

using Bytes = std::vector<uint8_t>;
using Backend = TBTAES128::Backend;
using Fd = platform::UniqueFd;

// Expects valid hex: std::stoi throws on a pair that starts with a non-digit, and the loop bound
// drops a lone last digit, so "abc" gives the single byte 0xab.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Digits come out in lower case, so a literal compared with the result must be in lower case too.
std::string ToHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The C++ standard fixes the sequence of std::mt19937, so a seed gives the same bytes on every run
// and a failing case can be repeated. Each byte is the low 8 bits of one draw.
Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// AES-128-ECB of the whole blocks of `data` by OpenSSL, under the raw 16-byte `key`.
Bytes Openssl(bool encrypt, const Bytes& key, const Bytes& data) {
  // Integer division rounds down to whole blocks: 100 bytes give 100 / 16 * 16 = 96, and the last
  // 4 bytes are not passed on.
  const size_t whole = data.size() / 16 * 16;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                              encrypt ? 1 : 0),
            1);
  // With padding left on, encryption would add a 17th-byte-onward padding block to a 16-byte
  // input, and decryption would reject blocks that do not end in valid padding. With it off,
  // output and input have the same length.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block, because EVP_CipherUpdate may in general write up to a block more than it is
  // given; the resize below cuts the buffer to the bytes really produced.
  Bytes out(whole + 16);
  int len = 0;
  int final_len = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(whole)), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + len, &final_len), 1);
  out.resize(static_cast<size_t>(len + final_len));
  return out;
}

// Pins every implementation in turn; one the processor lacks is skipped.
const auto kBackends = ::testing::Values(Backend::kPortable, Backend::kAesNi, Backend::kVaes);

// Google Test accepts only letters, digits and underscores in a parameter name and wants each name
// unique within the suite, so the "AES-NI" that PrintTo writes could not serve here.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::kPortable:
      return "Portable";
    case Backend::kAesNi:
      return "AesNi";
    case Backend::kVaes:
      return "Vaes";
    case Backend::kAuto:
      break;
  }
  return "Auto";
}

// The portable code needs no processor feature, and an automatic choice can fall back on it, so
// both count as supported.
bool Supported(Backend backend) {
  switch (backend) {
    case Backend::kAesNi:
      return aes128_internal::AesNiSupported();
    case Backend::kVaes:
      return aes128_internal::VaesSupported();
    case Backend::kPortable:
    case Backend::kAuto:
      break;
  }
  return true;
}

// `size` must not exceed bytes.size(), as the end iterator is not checked. The result is a
// std::string so that it also compares directly with file contents in the file tests.
std::string Prefix(const Bytes& bytes, size_t size) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

class Aes128Test : public ::testing::TestWithParam<Backend> {
 protected:
  // A skip in SetUp keeps the test body from running. The check after it matters because a cipher
  // asked for a backend the processor lacks quietly takes another one, and the suite would then
  // test the same code twice under different names.
  void SetUp() override {
    if (!Supported(GetParam())) GTEST_SKIP() << "the processor lacks this implementation";
    ASSERT_EQ(aes_.backend(), GetParam());
  }

  // Runs `data` through the cipher into a copy, keeping standard output clean of the dots.
  Bytes Run(bool encrypt, std::string_view key, const Bytes& data) {
    // Starting from a copy of the input, not from zeros, lets callers compare the full length:
    // bytes after the last whole block should still equal the input.
    Bytes out = data;
    ::testing::internal::CaptureStdout();
    if (encrypt) {
      aes_.encrypt(key, data, out);
    } else {
      aes_.decrypt(key, data, out);
    }
    ::testing::internal::GetCapturedStdout();
    return out;
  }

  // Members are built before SetUp runs, so this constructor is also called for a backend that
  // SetUp then skips.
  TBTAES128 aes_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Backends, Aes128Test, kBackends, BackendName);

// All three values are lower-case hex. The key goes to the cipher as text, while plain and cipher
// pass through FromHex first.
struct KnownAnswer {
  const char* source;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix B and C.1; NIST SP 800-38A F.1.1 (encrypt) and F.1.2 (decrypt) share their
// four blocks.
constexpr KnownAnswer kKnownAnswers[] = {
    {"FIPS-197 B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"SP 800-38A F.1.1/F.1.2", "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172a"
     "ae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "3ad77bb40d7a3660a89ecaf32466ef97"
     "f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688"
     "7b0c785e27e8ad3f8223207104725dd4"},
};

TEST_P(Aes128Test, KnownAnswersBothWaysInPlaceAndApart) {
  for (const KnownAnswer& v : kKnownAnswers) {
    SCOPED_TRACE(v.source);
    const Bytes plain = FromHex(v.plain);
    const Bytes cipher = FromHex(v.cipher);
    EXPECT_EQ(ToHex(Run(true, v.key, plain)), v.cipher);
    EXPECT_EQ(ToHex(Run(false, v.key, cipher)), v.plain);

    // Input and output are the same buffer here, so a block has to be read before it is
    // overwritten. The buffer is far below 100000 bytes, so no dots appear and no capture is
    // needed.
    Bytes in_place = plain;
    aes_.encrypt(v.key, in_place, in_place);
    EXPECT_EQ(ToHex(in_place), v.cipher);
    aes_.decrypt(v.key, in_place, in_place);
    EXPECT_EQ(ToHex(in_place), v.plain);

    // The same in-place call with the bytes held in a std::string instead of a vector.
    std::string text(plain.begin(), plain.end());
    aes_.encrypt(v.key, text, text);
    EXPECT_EQ(text, std::string(cipher.begin(), cipher.end()));
  }
}

// Sizes around the strides of the accelerated paths (8 blocks for AES-NI; 4 blocks per register,
// 32 per pass and a masked tail of 1 to 3 blocks for VAES), and across progress dots.
TEST_P(Aes128Test, MatchesOpensslOnRandomInput) {
  const size_t kSizes[] = {0,   15,   16,   17,   32,   48,   63,     64,    80,  100,
                           112, 127,  128,  129,  143,  144,  496,    511,   512, 528,
                           560, 1000, 1023, 1024, 1040, 4096, 100000, 200017};
  // Each size takes two fresh seeds, one for the key and one for the data: size 0 uses 1 and 2,
  // size 15 uses 3 and 4. Adding a size in the middle therefore changes the inputs of those after
  // it.
  uint32_t seed = 1;
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes key = RandomBytes(16, seed++);
    const Bytes data = RandomBytes(size, seed++);
    // For size 200017 this is 200016, which leaves a tail of 1 byte; for size 15 it is 0 and the
    // whole input is tail.
    const size_t whole = size / 16 * 16;

    const Bytes enciphered = Run(true, ToHex(key), data);
    EXPECT_EQ(Prefix(enciphered, whole), Prefix(Openssl(true, key, data), whole));
    EXPECT_EQ(enciphered.size(), size);
    EXPECT_EQ(std::string(enciphered.begin() + whole, enciphered.end()),
              std::string(data.begin() + whole, data.end()))
        << "the tail after the last whole block must stay as it was";

    // In ECB without padding any 16 bytes are a valid cipher block, so random data can be
    // deciphered directly and compared with OpenSSL.
    const Bytes deciphered = Run(false, ToHex(key), data);
    EXPECT_EQ(Prefix(deciphered, whole), Prefix(Openssl(false, key, data), whole));
    EXPECT_EQ(Run(false, ToHex(key), enciphered), data);
  }
}

// The number of blocks follows from the shorter of the two arrays. Outputs are filled with 0xEE
// beforehand so that a stray write shows. For example, 48 bytes into 40 give 40 / 16 = 2 blocks,
// so 32 bytes change and 8 keep the filler.
TEST_P(Aes128Test, TouchesOnlyWholeBlocksOfBothArrays) {
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  const Bytes data = RandomBytes(48, 7);
  const Bytes expected = Openssl(true, FromHex(key), data);

  // 17 bytes: the first block is enciphered, the 17th byte is left alone.
  Bytes out(17, 0xEE);
  aes_.encrypt(key, std::span(data).first(17), out);
  EXPECT_EQ(Prefix(out, 16), Prefix(expected, 16));
  EXPECT_EQ(out[16], 0xEE);

  // 15 bytes: nothing is written.
  Bytes short_out(15, 0xEE);
  aes_.encrypt(key, std::span(data).first(15), short_out);
  EXPECT_EQ(short_out, Bytes(15, 0xEE));

  // Output shorter than the input: only the blocks that fit in both.
  Bytes two_blocks(40, 0xEE);
  aes_.encrypt(key, data, two_blocks);
  EXPECT_EQ(Prefix(two_blocks, 32), Prefix(expected, 32));
  EXPECT_EQ(std::string(two_blocks.begin() + 32, two_blocks.end()), std::string(8, '\xEE'));

  // Input shorter than the output: the same.
  Bytes long_out(48, 0xEE);
  aes_.encrypt(key, std::span(data).first(20), long_out);
  EXPECT_EQ(Prefix(long_out, 16), Prefix(expected, 16));
  EXPECT_EQ(std::string(long_out.begin() + 16, long_out.end()), std::string(32, '\xEE'));
}

// ECB chains nothing between blocks and has no counter, so four equal blocks must give four equal
// results. A mix-up between lanes that handle several blocks at once would show here.
TEST_P(Aes128Test, EqualBlocksEncipherEqually) {
  Bytes data(64, 0x5A);
  aes_.encrypt("2b7e151628aed2a6abf7158809cf4f3c", data, data);
  for (size_t block = 1; block < 4; ++block) {
    EXPECT_EQ(Prefix(data, 16),
              std::string(data.begin() + 16 * block, data.begin() + 16 * (block + 1)));
  }
}

// Each key text enciphers like the raw key bytes beside it.
TEST_P(Aes128Test, KeyTextConversion) {
  struct Case {
    const char* name;
    std::string text;
    const char* bytes;
  };
  // Results are cut to a byte. "z5" is 255 * 16 = 0xff0, xor 5 = 0xff5, which leaves f5; "5z" is
  // 0x50 xor 0xff = af; "zz" is 0xff0 xor 0xff = 0xf0f, which leaves 0f. In the last key the pair
  // "sF" gives 0xff0 xor 0x0f = 0xfff, so ff.
  const Case kCases[] = {
      {"lower case", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"upper case counts the same", "0123456789ABCDEF0123456789AbCdEf",
       "0123456789abcdef0123456789abcdef"},
      {"after the 32nd character ignored", "0123456789abcdef0123456789abcdefffff",
       "0123456789abcdef0123456789abcdef"},
      {"16 characters filled with 0", "0123456789abcdef", "0123456789abcdef0000000000000000"},
      {"empty text is the zero key", "", "00000000000000000000000000000000"},
      {"odd length: the missing low digit is 0", "abc", "abc00000000000000000000000000000"},
      // Other characters count 255: (255*16) xor low, (high*16) xor 255, 255*16 xor 255.
      {"non-digits",
       "z5"
       "5z"
       "zz"
       "-["
       "g0"
       "0g"
       "00000000000000000000",
       "f5"
       "af"
       "0f"
       "0f"
       "f0"
       "ff"
       "00000000000000000000"},
      // A character is one UTF-16 unit: two UTF-8 bytes count once, four bytes count twice.
      {"two-byte character",
       "\xC3\xA9"
       "5",
       "f5000000000000000000000000000000"},
      {"four-byte character",
       "\xF0\x9F\x98\x80"
       "12",
       "0f120000000000000000000000000000"},
      {"key of the file encryption", "Ab-_[]{}09xyQRsF", "ab0f0f0f090f0fff0000000000000000"},
  };
  const Bytes data = RandomBytes(64, 99);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes key = FromHex(c.bytes);
    // Guards the table itself: OpenSSL reads 16 bytes from the key pointer whatever the vector's
    // size, so a mistyped entry must stop the test here.
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(ToHex(Run(true, c.text, data)), ToHex(Openssl(true, key, data)));
    EXPECT_EQ(ToHex(Run(false, c.text, data)), ToHex(Openssl(false, key, data)));
  }
}

TEST_P(Aes128Test, WritesOneDotPer100000Bytes) {
  struct Case {
    size_t size;
    const char* dots;
  };
  // The sizes sit on both sides of each step, as a stretch counts once complete: 199999 bytes give
  // one dot and 200000 give two. The two sizes ending in 99999 are not multiples of 16, so their
  // last 15 bytes must also survive the round trip.
  for (const Case& c : {Case{300000, "..."}, Case{99999, ""}, Case{100000, "."}, Case{199999, "."},
                        Case{200000, ".."}}) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size, 1);
    ::testing::internal::CaptureStdout();
    aes_.encrypt("00", data, data);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.dots);
    ::testing::internal::CaptureStdout();
    aes_.decrypt("00", data, data);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.dots);
    EXPECT_EQ(data, Bytes(c.size, 1));
    // The silent form writes nothing and gives the same bytes.
    ::testing::internal::CaptureStdout();
    aes_.encrypt("00", data, data, TBTAES128::Progress::kSilent);
    aes_.decrypt("00", data, data, TBTAES128::Progress::kSilent);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(data, Bytes(c.size, 1));
  }
}

// The dots are buffered during a call but must be out when it returns: standard output is
// pointed at a pipe and read without flushing.
TEST_P(Aes128Test, DotsAreFlushedWhenTheCallReturns) {
  int pipe_fds[2];
  // Non-blocking, so that if no dots were flushed the read below fails at once instead of waiting
  // forever.
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
  const Fd read_end(pipe_fds[0]);
  // Text already buffered in stdout would otherwise be flushed into the pipe and counted with the
  // dots.
  std::fflush(stdout);
  const Fd saved(::dup(STDOUT_FILENO));
  ASSERT_GE(saved.get(), 0);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::close(pipe_fds[1]);

  Bytes data(300000, 1);
  aes_.encrypt("00", data, data);
  // Room for more than the three expected dots, so that surplus output is seen too.
  std::string printed(16, '\0');
  const ssize_t got = ::read(read_end.get(), printed.data(), printed.size());

  // Flushing while the pipe is still in place keeps any late dots out of the real output. The
  // expectations come after the stream is restored, so that their failure messages do not vanish
  // into the pipe.
  std::fflush(stdout);
  ::dup2(saved.get(), STDOUT_FILENO);
  EXPECT_EQ(got, 3);
  // A failed read returns -1, which as a size_t would ask for an enormous string.
  printed.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(printed, "...");
}

// The self-test prints the enciphered block first and then the block deciphered back from it, each
// after a newline and with a space behind every byte.
TEST_P(Aes128Test, SelfTestPrintsAppendixB) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(aes_.selfTest());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n39 25 84 1d 02 dc 09 fb dc 11 85 97 19 6a 0b 32 "
            "\n32 43 f6 a8 88 5a 30 8d 31 31 98 a2 e0 37 07 34 ");
}

// Inputs longer than one progress stretch keep each call busy across several passes over the
// schedule, so a call that did not hold the instance to itself would meet another's key.
TEST_P(Aes128Test, SharedInstanceServesSeveralThreads) {
  // Every length is a multiple of 16 (120000 is 7500 blocks, and each thread adds one more), so
  // there is no tail and whole buffers can be compared with OpenSSL's output.
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  struct Job {
    Bytes key;
    Bytes plain;
    Bytes cipher;
    bool ok = true;
  };
  // Sized once and never resized, since the threads keep references to its elements. Each thread
  // writes to its own Job, so `ok` needs no lock.
  std::vector<Job> jobs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    jobs[t].key = RandomBytes(16, 1000 + t);
    jobs[t].plain = RandomBytes(120000 + 16 * t, 2000 + t);
    jobs[t].cipher = Openssl(true, jobs[t].key, jobs[t].plain);
  }
  ::testing::internal::CaptureStdout();
  {
    // Declared before the threads so that it is destroyed after them: the jthread destructors join
    // at the end of this block, and until then a thread may still be using the latch. The same
    // joins make it sound to read `ok` afterwards. Standard output is captured outside the block
    // because the capture is shared by the whole process.
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    for (Job& job : jobs) {
      threads.emplace_back([this, &job, &start] {
        const std::string key = ToHex(job.key);
        // Holds every thread until all eight have arrived, so that their calls overlap instead of
        // running one after another.
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          Bytes data = job.plain;
          aes_.encrypt(key, data, data);
          if (data != job.cipher) job.ok = false;
          aes_.decrypt(key, data, data);
          if (data != job.plain) job.ok = false;
        }
      });
    }
  }
  ::testing::internal::GetCapturedStdout();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(jobs[t].ok) << "thread " << t;
}

TEST(Aes128BackendTest, AutoTakesTheFastestAvailable) {
  // Mirrors the fallback order VAES, AES-NI, portable. On a processor with AES-NI but no VAES both
  // constants are kAesNi, so the automatic choice and an explicit request for VAES must both
  // report kAesNi.
  const Backend aes_ni = aes128_internal::AesNiSupported() ? Backend::kAesNi : Backend::kPortable;
  const Backend vaes = aes128_internal::VaesSupported() ? Backend::kVaes : aes_ni;
  EXPECT_EQ(TBTAES128().backend(), vaes);
  EXPECT_EQ(TBTAES128(Backend::kVaes).backend(), vaes);
  EXPECT_EQ(TBTAES128(Backend::kAesNi).backend(), aes_ni);
  EXPECT_EQ(TBTAES128(Backend::kPortable).backend(), Backend::kPortable);
}

// TempHomeTest already brings the Google Test base class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second copy of that base.
class Aes128FileTest : public test::TempHomeTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    if (!Supported(GetParam())) GTEST_SKIP() << "the processor lacks this implementation";
  }

  std::string PathOf(const char* name) const { return (home() / name).string(); }

  // Runs the file form from `in_name` into `out_name` (appended after its present content);
  // returns the input position afterwards and the captured standard output in `dots`.
  off_t RunFile(bool encrypt, const std::string& key, const char* in_name, const char* out_name,
                std::string* dots = nullptr) {
    // Opened anew on each call, so reading starts at offset 0 and the position returned equals the
    // number of bytes consumed.
    const Fd in(::open(PathOf(in_name).c_str(), O_RDONLY));
    const Fd out(::open(PathOf(out_name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
    EXPECT_GE(in.get(), 0);
    EXPECT_GE(out.get(), 0);
    ::testing::internal::CaptureStdout();
    if (encrypt) {
      aes_.encrypt(key, in.get(), out.get());
    } else {
      aes_.decrypt(key, in.get(), out.get());
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (dots != nullptr) *dots = printed;
    return ::lseek(in.get(), 0, SEEK_CUR);
  }

  TBTAES128 aes_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Backends, Aes128FileTest, kBackends, BackendName);

TEST_P(Aes128FileTest, RoundTripLeavesTheTailUnread) {
  const Bytes key = RandomBytes(16, 5);
  // 250013 bytes hold 15625 whole blocks, or 250000 bytes: the input position must stop there, 13
  // bytes before the end, and two dots are due. Sizes 0 and 15 hold no block and must leave an
  // empty output file.
  for (const size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{1000}, size_t{250013}}) {
    SCOPED_TRACE(size);
    const Bytes plain = RandomBytes(size, static_cast<uint32_t>(size));
    const size_t whole = size / 16 * 16;
    // The output files are removed for each size because RunFile appends, and results of the
    // previous size would otherwise stand in front.
    test::WriteFile(home() / "plain", std::string(plain.begin(), plain.end()));
    ::unlink(PathOf("cipher").c_str());
    ::unlink(PathOf("back").c_str());

    std::string dots;
    EXPECT_EQ(RunFile(true, ToHex(key), "plain", "cipher", &dots), static_cast<off_t>(whole));
    EXPECT_EQ(dots, std::string(whole / 100000, '.'));
    EXPECT_EQ(test::ReadFile(home() / "cipher"), Prefix(Openssl(true, key, plain), whole));

    EXPECT_EQ(RunFile(false, ToHex(key), "cipher", "back"), static_cast<off_t>(whole));
    EXPECT_EQ(test::ReadFile(home() / "back"), Prefix(plain, whole));
  }
}

TEST_P(Aes128FileTest, StartsAtThePositionsOfBothFiles) {
  const std::string key = "2b7e151628aed2a6abf7158809cf4f3c";
  const Bytes plain = FromHex(kKnownAnswers[2].plain);
  // The four bytes "skip" precede the 64 bytes of plain text and "tail" follows. From offset 4
  // there are 68 bytes left, which make 4 whole blocks, so reading must end at 68.
  test::WriteFile(home() / "plain", "skip" + std::string(plain.begin(), plain.end()) + "tail");
  test::WriteFile(home() / "cipher", "head");

  const Fd in(::open(PathOf("plain").c_str(), O_RDONLY));
  // Opened without O_APPEND, which would send writes to the end of the file whatever offset lseek
  // had set.
  const Fd out(::open(PathOf("cipher").c_str(), O_WRONLY));
  ASSERT_EQ(::lseek(in.get(), 4, SEEK_SET), 4);
  ASSERT_EQ(::lseek(out.get(), 4, SEEK_SET), 4);
  aes_.encrypt(key, in.get(), out.get());
  EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 4 + 64);

  const Bytes cipher = FromHex(kKnownAnswers[2].cipher);
  EXPECT_EQ(test::ReadFile(home() / "cipher"), "head" + std::string(cipher.begin(), cipher.end()));
}

TEST_P(Aes128FileTest, FailedReadThrowsAndWritesNothing) {
  std::filesystem::create_directory(home() / "folder");
  test::WriteFile(home() / "plain", std::string(64, 'p'));
  struct Case {
    const char* name;
    std::string path;
    int flags;
  };
  // A folder reports a size but cannot be read; a file opened for writing only cannot be read.
  for (const Case& c : {Case{"folder", PathOf("folder"), O_RDONLY | O_DIRECTORY},
                        Case{"write-only input", PathOf("plain"), O_WRONLY}}) {
    SCOPED_TRACE(c.name);
    const Fd in(::open(c.path.c_str(), c.flags));
    ASSERT_GE(in.get(), 0);
    struct stat info;
    ASSERT_EQ(::fstat(in.get(), &info), 0);
    // With less than one block reported there is nothing to read, so no failing read could be
    // expected.
    if (info.st_size < 16) continue;  // a file system that gives folders no size
    // O_TRUNC empties the file for each case, so the check for empty content below concerns this
    // call alone.
    const Fd out(::open(PathOf("cipher").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    EXPECT_THROW(aes_.encrypt("00", in.get(), out.get()), std::system_error);
    EXPECT_EQ(test::ReadFile(home() / "cipher"), "");
  }
}

TEST_P(Aes128FileTest, FailedWriteThrows) {
  test::WriteFile(home() / "plain", std::string(64, 'p'));
  const Fd in(::open(PathOf("plain").c_str(), O_RDONLY));
  // On Linux, writes to /dev/full fail with ENOSPC, which gives a full disk without filling one.
  const Fd full(::open("/dev/full", O_WRONLY));
  ASSERT_GE(full.get(), 0);
  // A try block instead of EXPECT_THROW, so that the error code can be checked too: the exception
  // has to carry the errno of the failed write.
  try {
    aes_.encrypt("00", in.get(), full.get());
    ADD_FAILURE() << "a failed write must not pass as success";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }

  // A fresh descriptor starts at offset 0, whereas the failed call may have moved the first one to
  // the end, leaving nothing to decipher and so no write to fail.
  const Fd again(::open(PathOf("plain").c_str(), O_RDONLY));
  const Fd read_only(::open(PathOf("plain").c_str(), O_RDONLY));
  EXPECT_THROW(aes_.decrypt("00", again.get(), read_only.get()), std::system_error);
}

}  // namespace
}  // namespace taliq
