// media-probe [--catalog] FILE...: prints, one JSON object per line, what the library's media
// readers make of each file (see library/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "library/media_probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return taliq::RunMediaProbe(args, std::cout, std::cerr);
}
