/*
 * Sends screen frames from a worker thread in timed passes. Each pass copies its inputs on the
 * main thread, works out how large a frame one packet can hold, has the frame captured on the main
 * thread, then seals and sends it from the worker. The share list is touched only on the main
 * thread and so needs no lock; the mutex serves just the wait between passes.
 */
#include "overlay/desktop_photographer.h"

#include <algorithm>

#include "overlay/commands.h"
#include "overlay/packet.h"
#include "platform/main_thread.h"

namespace taliq::overlay {
namespace {

// The most frame bytes one "data" text carries whatever the packet allows.
constexpr size_t kMaxFrameBytes = 65400;
constexpr std::string_view kHead = "desktop|";
constexpr std::string_view kData = "|data|";

}  // namespace

size_t DesktopFrameBudget(size_t session_text_bytes, size_t device_id_bytes, size_t pin_bytes) {
  const size_t payload = kMaxPayloadLength - kCipherOverhead;
  // The 1 is the ";" that Execute puts between the PIN and the sealed text.
  const size_t fixed_text = pin_bytes + 1 + kSealPrefix.size();
  if (payload <= fixed_text) return 0;
  // Base64 turns 3 bytes into 4 characters, so only whole groups count: 10 characters left hold 10
  // / 4 * 3 = 6 bytes. Multiplying first would give 7, which need 12 characters.
  const size_t body = (payload - fixed_text) / 4 * 3;
  const size_t overhead = 1 + kSealNonceBytes + kSealTagBytes + 1 + device_id_bytes + 8 +
                          kHead.size() + session_text_bytes + kData.size();
  // The sizes are unsigned, so subtracting a larger overhead would wrap to a huge budget.
  if (body <= overhead) return 0;
  return std::min(kMaxFrameBytes, body - overhead);
}

DesktopPhotographer::DesktopPhotographer(DesktopOptions options) : options_(std::move(options)) {}

DesktopPhotographer::~DesktopPhotographer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
  }
}

void DesktopPhotographer::Remove(const std::string& share_id) {
  const auto it = std::find(share_list_.begin(), share_list_.end(), share_id);
  if (it != share_list_.end()) share_list_.erase(it);
}

void DesktopPhotographer::Resume() {
  // Assigning over a running jthread would stop and join it first, so a repeated call leaves it
  // alone.
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void DesktopPhotographer::Execute(std::stop_token stop) {
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr) return;
  const auto period = std::chrono::milliseconds(1000 / kDesktopFramesPerSecond);
  while (!stop.stop_requested()) {
    const auto started = std::chrono::steady_clock::now();
    // The list, the session text and the PIN of one pass, taken together on the main thread.
    std::vector<std::string> internal_list;
    std::string session_text;
    std::string pin;
    if (!main->RunSync(
            [&] {
              internal_list = share_list_;
              session_text = options_.own_session_text ? options_.own_session_text() : "";
              pin = options_.own_pin ? options_.own_pin() : "";
            },
            stop)) {
      return;
    }
    if (!internal_list.empty() && !pin.empty() && options_.capture && options_.seal &&
        options_.send) {
      const size_t budget =
          DesktopFrameBudget(session_text.size(), options_.seal->device_id().size(), pin.size());
      std::string frame;
      // If this step does not run, the frame stays empty and the pass sends nothing.
      main->RunSync([&] { frame = options_.capture(budget); }, stop);
      if (!frame.empty() && frame.size() <= budget) {
        const std::string text =
            std::string(kHead) + session_text + std::string(kData) + frame;
        for (size_t i = 0; i < internal_list.size() && !stop.stop_requested(); ++i) {
          // Each listing gets its own seal and send of the same text; the share id is not part of
          // it.
          if (const auto sealed = options_.seal->Seal(text)) {
            options_.send(CMD_CLIENT_SYNC, pin + ";" + *sealed);
          }
        }
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is constantly false, so only the deadline or a stop ends the wait. At 5 passes
    // a second the period is 200 ms; after a pass of 250 ms the next begins at once.
    wake_.wait_until(lock, stop, started + period, [] { return false; });
  }
}

}  // namespace taliq::overlay
