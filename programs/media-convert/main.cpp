// media-convert [options] INPUT... --output OUTPUT...: converts media files with the suite's
// converter (see media/engine/README.md and media-convert --help).
#include <iostream>
#include <string>
#include <vector>

#include "media/engine/converter_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return taliq::media::engine::RunMediaConvert(args, std::cout, std::cerr);
}
