#include "media/streaming/stream_receive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/socket_interface.h"
#include "media/base/object.h"
#include "media/base/socket_layer.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/stream_codes.h"

namespace taliq::media {
namespace {

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 8-bit WAV samples are unsigned, as L8 carries them; wider ones are signed little-endian.
std::string WavHeader(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes) {
  const uint32_t bytesPerFrame = static_cast<uint32_t>(channels) * (bits / 8u);
  std::string h = "RIFF";
  PutLe(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * bytesPerFrame, 4);
  PutLe(h, bytesPerFrame, 2);
  PutLe(h, bits, 2);
  h += "data";
  PutLe(h, dataBytes, 4);
  return h;
}

// The WAV file being received: the PCM goes to a temporary file beside the
// target as it arrives, so a long receive needs no memory for it and a
// failure leaves an existing file alone. `finish` writes the sizes, rate and
// channels into the header and renames the file into place. The WAV size
// fields are 32-bit, so blocks past 4 GiB of PCM are not kept.
class WavSink {
 public:
  explicit WavSink(std::string path) : path_(std::move(path)) {
    std::string pattern = path_ + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::fchmod(fd, 0644);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      ::close(fd);
      ::unlink(pattern.c_str());
      return;
    }
    temporary_ = pattern;
    // Large writes: a stream of PCM would otherwise cost a system call every 4 KiB. The buffer
    // is ours, since the C library keeps its own 4 KiB one when given none.
    buffer_ = std::make_unique<char[]>(kWriteBuffer);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
    ok_ = std::fwrite(WavHeader(0, 0, 16, 0).data(), 1, kHeaderBytes, file_) == kHeaderBytes;
  }
  ~WavSink() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  bool opened() const { return file_ != nullptr; }
  uint64_t bytes() const { return bytes_; }

  // Called on the receiver's thread.
  void append(const void* data, uint32_t len) {
    if (file_ == nullptr || !ok_ || bytes_ + len > kMaxDataBytes) return;
    ok_ = std::fwrite(data, 1, len, file_) == len;
    bytes_ += len;
  }

  // `bits` is 8 or 16: what the receiver handed over.
  bool finish(uint32_t rate, uint16_t channels, uint16_t bits) {
    if (file_ == nullptr || !ok_) return false;
    const std::string header = WavHeader(rate, channels, bits, static_cast<uint32_t>(bytes_));
    ok_ = std::fseek(file_, 0, SEEK_SET) == 0 &&
          std::fwrite(header.data(), 1, kHeaderBytes, file_) == kHeaderBytes;
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    if (!ok_ || std::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
  }

 private:
  static constexpr size_t kHeaderBytes = 44;
  static constexpr size_t kWriteBuffer = 256 * 1024;
  static constexpr uint64_t kMaxDataBytes = UINT32_MAX - 36;
  std::string path_;
  std::string temporary_;
  // Outlives file_: the destructor and finish close the file before members go.
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  bool ok_ = false;
  uint64_t bytes_ = 0;
};

}  // namespace

int32_t streamReceive(const StreamReceiveOptions& options, const std::atomic<bool>& stop,
                      std::string& error) {
  if (!net::InitSocketInterface()) {
    error = "cannot load the socket interface";
    return 1;
  }
  startup(257);
  std::mutex lock;
  WavSink wav(options.outPath);
  int32_t result = 1;
  if (!wav.opened()) {
    error = "cannot write " + options.outPath;
  } else {
    auto receiver = unaMake<TunaIPReceiver>();
    if (!options.sdp.empty()) receiver->setSDP(options.sdp);
    if (!options.bindIP.empty()) receiver->setBind2ip(options.bindIP);
    receiver->setPayloadKey(options.payloadKey);
    receiver->setOnDataAvailable([&](unaComponent*, void* data, uint32_t len) {
      std::lock_guard<std::mutex> hold(lock);
      wav.append(data, len);
    });
    receiver->setURI(options.uri);
    if (receiver->URI() != options.uri) {
      error = receiver->descriptionError();
    } else if (!receiver->open()) {
      error = receiver->descriptionError();
      if (error.empty()) error = "cannot open " + options.uri;
    } else {
      // The stop flag comes from a signal handler, so it is polled; a fifth of a second
      // keeps the program quick to stop without waking it more than it must.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
      for (auto now = std::chrono::steady_clock::now(); !stop.load() && now < end;
           now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(200)));
      }
      receiver->close();
      const uint32_t rate = static_cast<uint32_t>(receiver->samplingRate());
      const uint16_t channels = static_cast<uint16_t>(receiver->numChannels());
      // L8 reaches the consumer as 8-bit samples; every decoder gives 16-bit ones.
      const uint16_t bits = receiver->encoding() == kEncL8 ? 8 : 16;
      std::lock_guard<std::mutex> hold(lock);
      if (wav.bytes() == 0) {
        error = receiver->descriptionError();
        if (error.empty()) error = "no data received from " + options.uri;
      } else if (!wav.finish(rate, channels, bits)) {
        error = "cannot write " + options.outPath;
      } else {
        result = 0;
      }
    }
  }
  shutdown();
  return result;
}

}  // namespace taliq::media
