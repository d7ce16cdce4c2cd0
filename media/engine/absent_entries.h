// The entry points of the original binding that FFmpeg 5.1 no longer exports
// (or exports only for its own libraries), each with what takes its place. A
// caller that needs one of them uses the replacement, which behaves the same
// for it. The replacement is an entry point's name when it is one call, else
// a short description.
//
// Threads: a constant table.
#ifndef TALIQ_MEDIA_ENGINE_ABSENT_ENTRIES_H_
#define TALIQ_MEDIA_ENGINE_ABSENT_ENTRIES_H_

#include <span>

namespace taliq::media::engine {

struct AbsentEntry {
  const char* library;      // "avutil", "avcodec", ...
  const char* name;         // the entry the original bound
  const char* replacement;  // the call (or means) that takes its place
};

std::span<const AbsentEntry> AbsentEntries();

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_ABSENT_ENTRIES_H_
