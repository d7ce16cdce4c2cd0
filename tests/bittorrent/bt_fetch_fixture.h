// The bt-fetch program run as a child process for the tests: its exit status, the verified
// piece counts of its progress lines, and where its downloads land under its home.
#ifndef TALIQ_TESTS_BITTORRENT_BT_FETCH_FIXTURE_H_
#define TALIQ_TESTS_BITTORRENT_BT_FETCH_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bittorrent/swarm_fixture.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::bittorrent::testing {

// Runs bt-fetch to its end; its output lands in `log`. Returns the exit status, -1 when it did
// not exit normally.
inline int RunProgram(std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), ::taliq::test::BuildPath(BT_FETCH_PATH));
  test::ChildProcess child(args, log);
  return child.Wait();
}

// Verified counts of every progress line in `log`, in order.
inline std::vector<int> VerifiedCounts(const std::string& log) {
  std::vector<int> out;
  std::istringstream lines(test::ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    const size_t end = line.find(" pieces, down ");
    if (end == std::string::npos) continue;
    const size_t slash = line.rfind('/', end);
    const size_t start = line.rfind(' ', slash);
    out.push_back(std::stoi(line.substr(start + 1, slash - start - 1)));
  }
  return out;
}

class BtFetchTest : public SwarmTest {
 protected:
  std::string Home(const std::string& which = "home") const { return dir_ / which; }
  // Where bt-fetch puts a download under `home`.
  std::filesystem::path Synced(const std::string& name, const std::string& home = {}) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.empty() ? Home() : home)) {
      if (entry.path().filename() == name && entry.path().parent_path().filename() == "sync") {
        return entry.path();
      }
    }
    return {};
  }
  void ExpectSynced(const std::string& name, const std::vector<ContentFile>& files, bool single,
                    const std::string& home = {}) {
    const auto root = Synced(name, home);
    ASSERT_FALSE(root.empty()) << name << " not in the sync folder";
    for (const auto& f : files) {
      const auto source = single ? dir_.path() / "source" / name : dir_.path() / "source" / name / f.path;
      const auto target = single ? root : root / f.path;
      EXPECT_EQ(Sha1Str(FileBytes(target)), Sha1Str(FileBytes(source))) << target;
    }
  }
};

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_BT_FETCH_FIXTURE_H_
