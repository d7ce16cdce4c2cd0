// Build-time packer of the image store.
//
//   taliq_resource_packer OUTPUT ROOT...
//
// Each sub-folder of each ROOT becomes a store folder holding that
// sub-folder's files; the result is written to OUTPUT through a temporary
// file, so a failed run never leaves a half-written store behind.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/resource_packer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT ROOT...\n", argv[0]);
    return 2;
  }
  try {
    std::vector<taliq::TResourceEntry> entries;
    for (int i = 2; i < argc; ++i) {
      std::vector<taliq::TResourceEntry> more = taliq::CollectResourceTree(argv[i]);
      for (taliq::TResourceEntry& e : more) entries.push_back(std::move(e));
    }
    const std::string store = taliq::PackResourceStore(std::move(entries));
    const std::filesystem::path output = argv[1];
    const std::filesystem::path partial = output.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(store.data(), static_cast<std::streamsize>(store.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", partial.c_str());
        return 1;
      }
    }
    std::filesystem::rename(partial, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
