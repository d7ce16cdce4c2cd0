// A worker thread of the player: created stopped, started once, and joined
// so that a join from the main thread keeps serving the synchronous calls
// (painting, resizing) the worker may be waiting in.
//
// Threads: Start and Join from one controlling thread at a time; the body
// runs on the new thread with a stop token that Join requests first.
#ifndef TALIQ_MEDIA_ENGINE_PLAYER_THREAD_H_
#define TALIQ_MEDIA_ENGINE_PLAYER_THREAD_H_

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace taliq::media::engine {

class PlayerThread {
 public:
  using Body = std::function<void(std::stop_token)>;

  explicit PlayerThread(Body body) : body_(std::move(body)) {}
  ~PlayerThread() { Join(); }
  PlayerThread(const PlayerThread&) = delete;
  PlayerThread& operator=(const PlayerThread&) = delete;

  // Runs the body on a new thread; a second call does nothing.
  void Start();
  // Asks the body to stop and waits for it to end (at once when never
  // started). On the main thread of the installed loop it serves
  // synchronous calls while it waits.
  void Join();
  bool Started() const { return thread_.joinable(); }

 private:
  Body body_;
  std::jthread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PLAYER_THREAD_H_
