// Routes FFmpeg's log output to the media component that owns the calling
// thread.
//
// A component (player, converter) registers each of its worker threads with
// its logger in the process-wide AVLoggerMap for the thread's lifetime.
// LogCallback, installed as FFmpeg's log callback by LoadLibs, looks the
// calling thread up; a message of a thread without a logger, or above the
// logger's level, is dropped before it is formatted.
//
// Threads: every function may be called from any thread. The map's lock is
// not held while DoLog runs, so a logger may log, register or unregister.
#ifndef TALIQ_MEDIA_ENGINE_AV_LOG_BRIDGE_H_
#define TALIQ_MEDIA_ENGINE_AV_LOG_BRIDGE_H_

#include <cstdarg>
#include <memory>
#include <string>
#include <thread>

namespace taliq::media::engine {

enum class TAVLogLevel { llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// FFmpeg's level for `level`: 0, 8, 16, 24, 32, 40, 48; 48 for any other
// value.
int GetLogLevel(TAVLogLevel level);

// What a component offers to receive FFmpeg's messages of its threads.
class IAVLogger {
 public:
  virtual ~IAVLogger() = default;
  // One message at FFmpeg level `level`, with FFmpeg's own line ends; runs on
  // the thread that produced it. An exception is caught and dropped.
  virtual void DoLog(int level, const std::string& message) = 0;
  // The highest FFmpeg level the logger wants.
  virtual int GetLogLevel() = 0;
};

// The map from thread to logger. The logger is shared so that a component
// unregistering while a message is delivered stays alive to the call's end.
class AVLoggerMap {
 public:
  // Registers `logger` for `thread`; false (and nothing changed) when the
  // thread already has one.
  static bool Register(std::thread::id thread, std::shared_ptr<IAVLogger> logger);
  // Removes the thread's entry, if there is one.
  static void Unregister(std::thread::id thread);
  // The thread's logger, or null.
  static std::shared_ptr<IAVLogger> Lookup(std::thread::id thread);
};

// Registers the calling thread with a logger for the object's lifetime.
class ScopedLogger {
 public:
  explicit ScopedLogger(std::shared_ptr<IAVLogger> logger);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;
  // Whether the registration took (false when the thread already had one).
  bool registered() const { return registered_; }

 private:
  bool registered_;
};

// Drops every FFmpeg message of the calling thread while it lives, for calls
// whose messages must not reach the user (a stream-specifier test).
class ScopedLogSilence {
 public:
  ScopedLogSilence();
  ~ScopedLogSilence();
  ScopedLogSilence(const ScopedLogSilence&) = delete;
  ScopedLogSilence& operator=(const ScopedLogSilence&) = delete;
};

// FFmpeg's log callback: level test, then formatting into a zero-filled
// buffer of 2048 bytes (so at most 2047 characters), then DoLog. Nothing
// escapes into FFmpeg.
void LogCallback(void* context, int level, const char* format, va_list arguments);

// The size of the formatting buffer, terminator included.
inline constexpr int kLogBufferSize = 2048;

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_AV_LOG_BRIDGE_H_
