// A converter whose transcoding phase is the test's: it runs a given step
// on the conversion thread with the tables filled, before the clean-up
// releases them, and makes the protected helpers reachable.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_PROBE_H_
#define TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_PROBE_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/converter.h"

namespace taliq::media::engine::test {

class ProbedConverter : public TAVConverter {
 public:
  ProbedConverter() {
    OnError = [this](TAVConverter&, const std::string& message, const std::string&, bool& handled) {
      std::lock_guard lock(mutex_);
      errors_.push_back(message);
      handled = true;
    };
    OnComplete = [this](TAVConverter&) {
      std::lock_guard lock(mutex_);
      ++completions_;
    };
  }
  ~ProbedConverter() override { StopAndWait(); }

  // Runs on the conversion thread in place of the transcoding loop.
  std::function<void(ProbedConverter&)> at_transcode;

  using TAVConverter::choose_encoder;
  using TAVConverter::configure_filtergraph;
  using TAVConverter::DoProgress;
  using TAVConverter::HonourPauseAndStop;
  using TAVConverter::init_simple_filtergraph;
  using TAVConverter::PrepareVideoBuffer;
  using TAVConverter::ReconfigureFiltersOnChange;
  using TAVConverter::SetConvertedDuration;
  using TAVConverter::SetDuration;
  using TAVConverter::Tables;
  using TAVConverter::TempStartTime;
  using TAVConverter::VideoBufferRoundTrip;

  // Starts a conversion and waits (up to 60 s) until it has ended.
  bool RunToEnd() {
    Convert();
    return WaitForState(TAVConvertState::csNone);
  }
  bool WaitForState(TAVConvertState state,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (State() != state) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int completions() {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 protected:
  void transcode() override {
    if (at_transcode) at_transcode(*this);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
  int completions_ = 0;
};

}  // namespace taliq::media::engine::test

#endif  // TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_PROBE_H_
