// DesktopPhotographer (the desktop-frame thread): while share ids are listed, captures the
// screen and sends each frame, sealed, to the account's own devices as
// "desktop|" own session "|data|" frame, once per listed id, at most kDesktopFramesPerSecond
// passes a second.
//
// Each pass copies the share list and the own session text in one step on the main thread, and
// asks the capture hook (the UI fills it; tests register a fake) for a frame of at most the
// given number of bytes, also on the main thread. The budget is what still fits one overlay
// packet once the text is sealed; a frame the hook makes larger is dropped, never cut.
//
// Ownership: the session dispatcher owns it. Threads: List, Remove and Resume on the main
// thread; the thread itself runs its steps there through the installed main-thread loop, and
// sends from its own thread.
#ifndef TALIQ_OVERLAY_DESKTOP_PHOTOGRAPHER_H_
#define TALIQ_OVERLAY_DESKTOP_PHOTOGRAPHER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/seal_guard.h"

namespace taliq::overlay {

inline constexpr int kDesktopFramesPerSecond = 5;

// Captures one frame of at most `max_bytes` bytes; empty: nothing to send this pass.
using DesktopCapture = std::function<std::string(size_t max_bytes)>;

// The most frame bytes that fit one packet after "desktop|" + `session_text` + "|data|" is
// sealed by a device with an id of `device_id_bytes` bytes and sent to `pin_bytes` PIN bytes.
size_t DesktopFrameBudget(size_t session_text_bytes, size_t device_id_bytes, size_t pin_bytes);

struct DesktopOptions {
  DesktopCapture capture;
  std::shared_ptr<OwnDeviceSeal> seal;
  // The account's own PIN and the own session text, read on the main thread.
  std::function<std::string()> own_pin;
  std::function<std::string()> own_session_text;
  // Sends a command payload to every linked supernode, as it is.
  std::function<void(uint8_t command, const std::string& payload)> send;
};

class DesktopPhotographer {
 public:
  explicit DesktopPhotographer(DesktopOptions options);
  // Stops the thread and waits for it.
  ~DesktopPhotographer();
  DesktopPhotographer(const DesktopPhotographer&) = delete;
  DesktopPhotographer& operator=(const DesktopPhotographer&) = delete;

  // Lists a share id (twice listed, twice sent).
  void List(const std::string& share_id) { share_list_.push_back(share_id); }
  // Removes the first listing of `share_id`, if any.
  void Remove(const std::string& share_id);
  const std::vector<std::string>& share_list() const { return share_list_; }
  // Starts the thread when it does not run yet.
  void Resume();
  bool running() const { return thread_.joinable(); }

 private:
  void Execute(std::stop_token stop);

  DesktopOptions options_;
  std::vector<std::string> share_list_;  // main thread
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_DESKTOP_PHOTOGRAPHER_H_
