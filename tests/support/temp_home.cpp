/*
 * Redirects the process's file locations to a throwaway folder, and reads and writes whole files
 * for tests. A snapshot of the environment is taken before the first change and replayed on
 * destruction. The folder outlives that replay, because members are destroyed after the
 * destructor's body.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace taliq::test {
namespace {

// A variable changed in the constructor must be listed here, or it is never restored.
const char* const kVariables[] = {
    "HOME",          "XDG_DATA_HOME",    "XDG_CONFIG_HOME",  "XDG_CACHE_HOME",
    "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DESKTOP_DIR",  "XDG_DOCUMENTS_DIR",
    "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR", "XDG_PICTURES_DIR", "XDG_VIDEOS_DIR",
};

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the string must be writable.
  std::string pattern = (std::filesystem::temp_directory_path() / "taliq-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // Copies the text, since later setenv calls may invalidate getenv's pointer; nullopt records
    // "unset", distinct from empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const std::filesystem::path& h = dir_.path();
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_DATA_HOME", (h / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (h / ".local/state").c_str(), 1);
  std::filesystem::create_directories(h / "run");
  std::filesystem::permissions(h / "run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (h / "run").c_str(), 1);
  // The user folders fall back to their defaults under HOME.
  for (const char* name : kVariables) {
    std::string_view n(name);
    // XDG_MUSIC_DIR is unset; XDG_RUNTIME_DIR also matches the suffix but must keep the value set
    // above.
    if (n.ends_with("_DIR") && n != "XDG_RUNTIME_DIR") unsetenv(name);
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only, so the caller continues after a failure.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace taliq::test
