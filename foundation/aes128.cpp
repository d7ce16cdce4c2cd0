#include "foundation/aes128.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

namespace taliq {
namespace {

using aes128_internal::Implementation;

// A progress dot is due each time this many bytes have been consumed in one call. It is a
// multiple of the block size, so stretches between dots always end on a block boundary.
constexpr size_t kProgressStep = 100000;
static_assert(kProgressStep % 16 == 0);

// The progress dots of one call. They go through the standard output's buffer, because a flush
// per dot costs a write for every 100,000 bytes, a large share of the call at the cipher's speed.
// What is pending is flushed when the call ends (also by an exception) and, so that a long run
// still shows its progress, with a dot that comes a quarter second or more after the last flush.
class ProgressDots {
 public:
  ProgressDots() = default;
  ProgressDots(const ProgressDots&) = delete;
  ProgressDots& operator=(const ProgressDots&) = delete;
  ~ProgressDots() {
    if (pending_) std::fflush(stdout);
  }

  void Dot() {
    std::fputc('.', stdout);
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ >= kFlushInterval) {
      std::fflush(stdout);
      last_flush_ = now;
      pending_ = false;
    }
  }

 private:
  static constexpr std::chrono::milliseconds kFlushInterval{250};

  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
  bool pending_ = false;
};

// Value of one hex digit, either case; 255 for any other character.
uint8_t HexToBit(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 255;
}

// The key's characters are counted as UTF-16 code units, as the key texts were first defined:
// every character of the UTF-8 text counts once, one beyond U+FFFF twice. Missing characters of
// a short text are "0" digits.
std::array<uint8_t, 16> ConvertKeyString(std::string_view key) {
  std::array<uint8_t, 32> digits{};
  size_t count = 0;
  for (size_t i = 0; i < key.size() && count < digits.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if ((c & 0xC0) == 0x80) continue;  // continues the character before
    digits[count++] = HexToBit(c);
    if (c >= 0xF0 && count < digits.size()) digits[count++] = 255;
  }
  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>((digits[2 * i] * 16) ^ digits[2 * i + 1]);
  }
  return bytes;
}

const Implementation& Choose(TBTAES128::Backend backend) {
  using Backend = TBTAES128::Backend;
  if ((backend == Backend::kAuto || backend == Backend::kVaes) &&
      aes128_internal::VaesSupported()) {
    return aes128_internal::kVaes;
  }
  if (backend != Backend::kPortable && aes128_internal::AesNiSupported()) {
    return aes128_internal::kAesNi;
  }
  return aes128_internal::kPortable;
}

TBTAES128::Backend BackendOf(const Implementation* implementation) {
  if (implementation == &aes128_internal::kVaes) return TBTAES128::Backend::kVaes;
  if (implementation == &aes128_internal::kAesNi) return TBTAES128::Backend::kAesNi;
  return TBTAES128::Backend::kPortable;
}

[[noreturn]] void ThrowIoError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Writes all of `size` bytes, resuming after interruptions and partial writes.
void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowIoError(errno, "AES-128: writing the output file failed");
    if (n == 0) ThrowIoError(EIO, "AES-128: writing the output file failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads up to `size` bytes, stopping early only at the end of the file or on an error. Returns
// the bytes read; `error` is the errno of a failed read, else 0.
size_t ReadUpTo(int fd, uint8_t* data, size_t size, int& error) {
  size_t got = 0;
  error = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

TBTAES128::TBTAES128(Backend backend)
    : implementation_(&Choose(backend)), backend_(BackendOf(implementation_)) {}

void TBTAES128::PrepareKey(std::string_view key) {
  const std::array<uint8_t, 16> bytes = ConvertKeyString(key);
  implementation_->prepare(bytes.data(), enc_schedule_.data(), dec_schedule_.data());
}

void TBTAES128::RunBlocks(Direction direction, std::string_view key, const uint8_t* in,
                          uint8_t* out, size_t size, Progress progress) {
  const size_t whole = size / 16 * 16;
  std::lock_guard lock(mutex_);
  PrepareKey(key);
  ProgressDots dots;
  size_t done = 0;
  while (done < whole) {
    const size_t end = std::min(whole, (done / kProgressStep + 1) * kProgressStep);
    if (direction == Direction::kEncrypt) {
      implementation_->encrypt(enc_schedule_.data(), in + done, out + done, (end - done) / 16);
    } else {
      implementation_->decrypt(dec_schedule_.data(), in + done, out + done, (end - done) / 16);
    }
    done = end;
    if (done % kProgressStep == 0 && progress == Progress::kDots) dots.Dot();
  }
}

void TBTAES128::RunFile(Direction direction, std::string_view key, int in_fd, int out_fd) {
  std::lock_guard lock(mutex_);
  PrepareKey(key);
  ProgressDots dots;
  std::vector<uint8_t> buffer(kProgressStep);
  uint64_t consumed = 0;
  for (;;) {
    const off_t position = ::lseek(in_fd, 0, SEEK_CUR);
    if (position < 0) ThrowIoError(errno, "AES-128: reading the input file failed");
    struct stat info;
    if (::fstat(in_fd, &info) != 0) ThrowIoError(errno, "AES-128: reading the input file failed");
    if (info.st_size - position < 16) return;

    // Read up to the next progress dot; `consumed` is a multiple of 16, so is the stretch.
    const uint64_t remaining = static_cast<uint64_t>(info.st_size - position) / 16 * 16;
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(remaining, kProgressStep - consumed % kProgressStep));
    int read_error = 0;
    const size_t got = ReadUpTo(in_fd, buffer.data(), want, read_error);
    const size_t whole = got / 16 * 16;
    // A part block stays unread, so the input position counts only blocks that were processed.
    if (got > whole && ::lseek(in_fd, -static_cast<off_t>(got - whole), SEEK_CUR) < 0 &&
        read_error == 0) {
      read_error = errno;
    }
    // The size promised a whole block; the file ended or failed before it.
    if (whole == 0 && read_error == 0) read_error = EIO;

    consumed += whole;
    if (whole > 0 && consumed % kProgressStep == 0) dots.Dot();
    if (direction == Direction::kEncrypt) {
      implementation_->encrypt(enc_schedule_.data(), buffer.data(), buffer.data(), whole / 16);
    } else {
      implementation_->decrypt(dec_schedule_.data(), buffer.data(), buffer.data(), whole / 16);
    }
    WriteAll(out_fd, buffer.data(), whole);
    if (read_error != 0) ThrowIoError(read_error, "AES-128: reading the input file failed");
  }
}

void TBTAES128::encrypt(std::string_view key, std::span<const uint8_t> in, std::span<uint8_t> out,
                        Progress progress) {
  RunBlocks(Direction::kEncrypt, key, in.data(), out.data(), std::min(in.size(), out.size()),
            progress);
}

void TBTAES128::decrypt(std::string_view key, std::span<const uint8_t> in, std::span<uint8_t> out,
                        Progress progress) {
  RunBlocks(Direction::kDecrypt, key, in.data(), out.data(), std::min(in.size(), out.size()),
            progress);
}

void TBTAES128::encrypt(std::string_view key, const std::string& in, std::string& out) {
  RunBlocks(Direction::kEncrypt, key, reinterpret_cast<const uint8_t*>(in.data()),
            reinterpret_cast<uint8_t*>(out.data()), std::min(in.size(), out.size()));
}

void TBTAES128::decrypt(std::string_view key, const std::string& in, std::string& out) {
  RunBlocks(Direction::kDecrypt, key, reinterpret_cast<const uint8_t*>(in.data()),
            reinterpret_cast<uint8_t*>(out.data()), std::min(in.size(), out.size()));
}

void TBTAES128::encrypt(std::string_view key, int in_fd, int out_fd) {
  RunFile(Direction::kEncrypt, key, in_fd, out_fd);
}

void TBTAES128::decrypt(std::string_view key, int in_fd, int out_fd) {
  RunFile(Direction::kDecrypt, key, in_fd, out_fd);
}

bool TBTAES128::selfTest() {
  static constexpr char kKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
  static constexpr std::array<uint8_t, 16> kInput = {0x32, 0x43, 0xf6, 0xa8, 0x88, 0x5a,
                                                     0x30, 0x8d, 0x31, 0x31, 0x98, 0xa2,
                                                     0xe0, 0x37, 0x07, 0x34};
  static constexpr std::array<uint8_t, 16> kOutput = {0x39, 0x25, 0x84, 0x1d, 0x02, 0xdc,
                                                      0x09, 0xfb, 0xdc, 0x11, 0x85, 0x97,
                                                      0x19, 0x6a, 0x0b, 0x32};
  const auto print = [](const std::array<uint8_t, 16>& block) {
    std::fputc('\n', stdout);
    for (const uint8_t b : block) std::printf("%02x ", b);
    std::fflush(stdout);
  };
  std::array<uint8_t, 16> block = kInput;
  encrypt(kKey, block, block);
  print(block);
  const bool enciphered = block == kOutput;
  decrypt(kKey, block, block);
  print(block);
  return enciphered && block == kInput;
}

}  // namespace taliq
