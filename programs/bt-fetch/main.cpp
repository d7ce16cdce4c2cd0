// bt-fetch [options] TORRENT|MAGNET: downloads one torrent with the suite's BitTorrent engine
// (see bittorrent/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "bittorrent/bt_fetch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return taliq::bittorrent::RunBtFetch(args, std::cout, std::cerr);
}
