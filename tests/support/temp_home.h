// Test helpers that keep tests away from the real user's files.
//
// TempHome makes a fresh folder and points HOME and the XDG_* variables at it
// for its lifetime; the destructor restores the previous values and removes
// the folder. TempHomeTest is a fixture that holds one per test.
//
// Thread safety: construct and destroy on the test's main thread, while no
// other thread reads the environment.
#ifndef TALIQ_TESTS_SUPPORT_TEMP_HOME_H_
#define TALIQ_TESTS_SUPPORT_TEMP_HOME_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace taliq::test {

// A temporary folder removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a string.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The folder HOME points at.
  const std::filesystem::path& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempHomeTest : public ::testing::Test {
 protected:
  const std::filesystem::path& home() const { return home_.home(); }

 private:
  TempHome home_;
};

// Writes `bytes` to `path`, creating parent folders; fails the test on error.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_TEMP_HOME_H_
