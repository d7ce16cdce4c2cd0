// media-play [options] FILE|URL: plays media headless with the engine's
// player (see media/engine/media_play.h).
#include <iostream>
#include <string>
#include <vector>

#include "media/engine/media_play.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return taliq::media::engine::RunMediaPlay(args, std::cout, std::cerr);
}
