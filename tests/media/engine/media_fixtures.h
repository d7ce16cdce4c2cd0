// Media made by Debian's tools for the engine's tests, and small FFmpeg
// helpers over the bound entry points.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_MEDIA_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_ENGINE_MEDIA_FIXTURES_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/run_tool.h"

namespace taliq::media::engine::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs Debian's ffmpeg quietly with `args`, overwriting outputs.
inline void Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  taliq::test::MustRun(args);
}

}  // namespace taliq::media::engine::test

#endif  // TALIQ_TESTS_MEDIA_ENGINE_MEDIA_FIXTURES_H_
