// What the streamer tests share: a streamer that records what its glue hands it.
#ifndef TALIQ_TESTS_MEDIA_STREAMING_IP_STREAMER_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_STREAMING_IP_STREAMER_FIXTURES_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/streaming/ip_streamer.h"

namespace taliq::media::test {

class RecordingIPStreamer : public unaIPStreamer {
 public:
  using unaIPStreamer::unaIPStreamer;
  ~RecordingIPStreamer() override = default;

  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  size_t WrittenBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t total = 0;
    for (const std::string& w : writes_) total += w.size();
    return total;
  }
  int Headers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  // Waits until at least `bytes` were written (up to `limit`).
  bool WaitForBytes(size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && WrittenBytes() < bytes)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return WrittenBytes() >= bytes;
  }
  void SetCeltStreams(int32_t streams) { celtStreams_ = streams; }
  void SetActive(bool value) { f_active = value; }

  void onRTPHdr(std::string_view, std::string_view) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++headers_;
  }
  void onNewText(std::string_view utf8) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(utf8);
  }
  int32_t celtStreamsToSplit() override { return celtStreams_; }

 protected:
  uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(static_cast<const char*>(data), len);
    return len;
  }
  unaRTCPstack* doGetRTCP() override { return nullptr; }

 private:
  std::mutex mutex_;
  std::vector<std::string> writes_;
  std::vector<std::string> texts_;
  int headers_ = 0;
  int32_t celtStreams_ = 0;
};

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_STREAMING_IP_STREAMER_FIXTURES_H_
