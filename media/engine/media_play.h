// media-play: plays one file, URL or in-memory copy with the engine's
// player, headless, on a plain main-thread loop. SDL's audio driver comes
// from the environment (SDL_AUDIODRIVER=dummy or disk for no sound card).
//
//   media-play [--paused] [--seek S] [--volume G] [--loop N] [--memory]
//              [--audio-stream I] [--video-filter T] [--audio-filter T]
//              [--frames DIR --every N] FILE|URL
//
// Pictures are painted into one registered bitmap; --frames DIR also writes
// every Nth painted picture as DIR/frame-NNNNNN.ppm. Prints "open NAME",
// "start ..." once open, "position S" every second, "end K" at each end
// (once the last picture is shown and the last sound played) and "dropped
// N" before it exits. --help prints the usage on `out` and exits 0. Exits 0
// after the last end (the first, or the N+1th with --loop N), 1 with the
// reason in words when the input cannot be read or opened, 2 with one line
// naming the problem on a bad command line.
//
// Threads: the calling thread becomes the loop's main thread.
#ifndef TALIQ_MEDIA_ENGINE_MEDIA_PLAY_H_
#define TALIQ_MEDIA_ENGINE_MEDIA_PLAY_H_

#include <ostream>
#include <string>
#include <vector>

namespace taliq::media::engine {

int RunMediaPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_MEDIA_PLAY_H_
