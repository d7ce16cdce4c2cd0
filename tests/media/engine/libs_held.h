// Holds the FFmpeg libraries loaded for a test's lifetime.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_LIBS_HELD_H_
#define TALIQ_TESTS_MEDIA_ENGINE_LIBS_HELD_H_

#include "media/engine/avlib.h"

namespace taliq::media::engine::test {

class LibsHeld {
 public:
  LibsHeld() { LoadLibs(); }
  ~LibsHeld() { UnloadLibs(); }
  LibsHeld(const LibsHeld&) = delete;
  LibsHeld& operator=(const LibsHeld&) = delete;
};

}  // namespace taliq::media::engine::test

#endif  // TALIQ_TESTS_MEDIA_ENGINE_LIBS_HELD_H_
