/*
 * Delivers each FFmpeg message to the logger registered for the thread that produced it.
 * ScopedLogger adds and removes the thread's entry in one locked table, and LogCallback looks it
 * up, filters by level, formats the text and calls DoLog. ScopedLogSilence works beside the table
 * through a per-thread counter that LogCallback tests first.
 */
#include "media/engine/av_log_bridge.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace taliq::media::engine {
namespace {

struct LoggerTable {
  std::mutex lock;
  std::map<std::thread::id, std::shared_ptr<IAVLogger>> loggers;
};

LoggerTable& table() {
  static LoggerTable t;
  return t;
}

// A counter rather than a flag, so that nested ScopedLogSilence objects keep the thread silent
// until the outermost ends.
thread_local int g_silence = 0;

}  // namespace

int GetLogLevel(TAVLogLevel level) {
  switch (level) {
    case TAVLogLevel::llPanic: return 0;
    case TAVLogLevel::llFatal: return 8;
    case TAVLogLevel::llError: return 16;
    case TAVLogLevel::llWarning: return 24;
    case TAVLogLevel::llInfo: return 32;
    case TAVLogLevel::llVerbose: return 40;
    case TAVLogLevel::llDebug: return 48;
  }
  return 48;
}

bool AVLoggerMap::Register(std::thread::id thread, std::shared_ptr<IAVLogger> logger) {
  LoggerTable& t = table();
  std::lock_guard lock(t.lock);
  return t.loggers.emplace(thread, std::move(logger)).second;
}

void AVLoggerMap::Unregister(std::thread::id thread) {
  LoggerTable& t = table();
  std::lock_guard lock(t.lock);
  t.loggers.erase(thread);
}

std::shared_ptr<IAVLogger> AVLoggerMap::Lookup(std::thread::id thread) {
  LoggerTable& t = table();
  std::lock_guard lock(t.lock);
  auto it = t.loggers.find(thread);
  // The shared_ptr is copied under the lock, which keeps the logger alive after the lock is
  // released.
  return it == t.loggers.end() ? nullptr : it->second;
}

ScopedLogger::ScopedLogger(std::shared_ptr<IAVLogger> logger)
    : registered_(AVLoggerMap::Register(std::this_thread::get_id(), std::move(logger))) {}

ScopedLogger::~ScopedLogger() {
  // An object whose registration was refused must leave the earlier entry alone. The object has to
  // be destroyed on the thread that created it, since the id is taken afresh here.
  if (registered_) AVLoggerMap::Unregister(std::this_thread::get_id());
}

ScopedLogSilence::ScopedLogSilence() { ++g_silence; }
ScopedLogSilence::~ScopedLogSilence() { --g_silence; }

void LogCallback(void*, int level, const char* format, va_list arguments) {
  if (g_silence > 0 || format == nullptr) return;
  try {
    std::shared_ptr<IAVLogger> logger = AVLoggerMap::Lookup(std::this_thread::get_id());
    // Higher numbers are less severe: a warning (24) is dropped by a logger that wants errors
    // (16).
    if (!logger || level > logger->GetLogLevel()) return;
    char text[kLogBufferSize] = {};
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    logger->DoLog(level, std::string(text));
  } catch (...) {
    // FFmpeg is C: nothing may unwind into it.
  }
}

}  // namespace taliq::media::engine
