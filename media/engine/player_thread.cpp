/*
 * Runs the body on a jthread and raises finished_ when it returns, so a Join on the main thread
 * can keep serving until then.
 */
#include "media/engine/player_thread.h"

#include "platform/main_thread.h"

namespace taliq::media::engine {

void PlayerThread::Start() {
  if (thread_.joinable()) return;
  finished_ = false;
  thread_ = std::jthread([this](std::stop_token stop) {
    body_(stop);
    finished_ = true;
    // finished_ is already true here, so Join's predicate holds when rechecked.
    if (auto* loop = platform::InstalledMainThread()) loop->NotifyStateChanged();
  });
}

void PlayerThread::Join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  auto* loop = platform::InstalledMainThread();
  if (loop && loop->IsMainThread()) loop->WaitWhileServing([this] { return finished_.load(); });
  thread_.join();
}

}  // namespace taliq::media::engine
