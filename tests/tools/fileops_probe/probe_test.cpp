// The probe run as a program: its report, its answer policy, and the
// signed-in fixture's registries, with nothing but JSON on stdout.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/tools/fileops_probe/probe_run.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

using test::ProbeResult;
using test::RunProbe;

// Builds absolute paths under the temporary home. The probe is a separate process, so the tests
// see its work only through its report, its exit status and the files on disk.
class ProbeTest : public test::TempHomeTest {
 protected:
  std::string P(const std::string& relative) const { return (home() / relative).string(); }
};

// Runs the same copy twice over the same files: a.txt has a free name, while b.txt meets an older
// file and raises the one question of each round.
TEST_F(ProbeTest, CopiesAndReportsCountersAndOptions) {
  test::WriteFile(P("src/a.txt"), "alpha");
  test::WriteFile(P("src/b.txt"), "bravo!");
  test::WriteFile(P("out/b.txt"), "old");
  struct Case {
    std::string answer;
    bool for_all;
    std::string b_after;
  };
  // The order counts: "skip" leaves the old b.txt in place for "overwrite" to meet. The other way
  // round, the old content would be gone before the skip round looked for it.
  for (const Case& c : {Case{"skip", false, "old"}, Case{"overwrite", true, "bravo!"}}) {
    SCOPED_TRACE(c.answer);
    std::vector<std::string> args = {"--op", "copy", "--to", P("out"), "--answer", c.answer};
    if (c.for_all) args.push_back("--for-all");
    args.push_back(P("src/a.txt"));
    args.push_back(P("src/b.txt"));
    const ProbeResult result = RunProbe(args);
    ASSERT_EQ(result.status, 0);
    const json report = json::parse(result.out);
    EXPECT_TRUE(report["ended"].get<bool>());
    EXPECT_EQ(report["counters"]["TotalFiles"], 2);
    // 5 bytes of "alpha" and 6 of "bravo!"; the skipped file counts towards the total as well.
    EXPECT_EQ(report["counters"]["TotalSize"], 11);
    ASSERT_EQ(report["failures"].size(), 1u);
    EXPECT_EQ(report["failures"][0]["options"], json({"optOverwrite", "optCancel"}));
    EXPECT_EQ(report["failures"][0]["error"], "File already exists");
    EXPECT_EQ(report["failures"][0]["answer"], c.answer);
    EXPECT_EQ(test::ReadFile(P("out/a.txt")), "alpha");
    EXPECT_EQ(test::ReadFile(P("out/b.txt")), c.b_after);
    // Frees the name again, so that b.txt is the only conflict in the next round too.
    fsys::remove(P("out/a.txt"));
  }
}

// "cancel" stops the operation at the first failure: later items stay untouched.
TEST_F(ProbeTest, CancelStopsTheOperation) {
  test::WriteFile(P("src/first"), "1");
  test::WriteFile(P("src/second"), "2");
  // Makes the very first item fail, so the cancel arrives before the second one has been copied.
  test::WriteFile(P("out/first"), "taken");
  const ProbeResult result = RunProbe(
      {"--op", "copy", "--to", P("out"), "--answer", "cancel", P("src/first"), P("src/second")});
  // A cancelled operation still gives status 0, because the probe itself ran and reported.
  ASSERT_EQ(result.status, 0);
  const json report = json::parse(result.out);
  EXPECT_TRUE(report["ended"].get<bool>());
  EXPECT_EQ(report["failures"].size(), 1u);
  EXPECT_FALSE(fsys::exists(P("out/second")));
}

// Signed in, an encryption writes one name row and one crypto row per block;
// stdout holds the report alone (the cipher writes no dots there).
TEST_F(ProbeTest, EncryptsSignedInAndRefusesSignedOut) {
  // 100 bytes more than one block of 1048576, so the encryption has to write two crypto rows, the
  // second for the 100 bytes left over.
  test::WriteFile(P("c/notes.txt"), std::string(1048576 + 100, 'x'));
  ProbeResult result = RunProbe({"--op", "encrypt", "--fixture", "signed-out", P("c/notes.txt")});
  ASSERT_EQ(result.status, 0);
  json report = json::parse(result.out);
  ASSERT_EQ(report["failures"].size(), 1u);
  // The refused run must leave the file as it was; the signed-in run below encrypts the same one.
  EXPECT_TRUE(fsys::exists(P("c/notes.txt")));

  result = RunProbe({"--op", "encrypt", "--fixture", "signed-in", P("c/notes.txt")});
  ASSERT_EQ(result.status, 0);
  report = json::parse(result.out);
  EXPECT_TRUE(report["failures"].empty());
  ASSERT_EQ(report["registry"]["uri"].size(), 1u);
  EXPECT_EQ(report["registry"]["uri"][0]["original"], "notes.txt");
  ASSERT_EQ(report["registry"]["crypto"].size(), 2u);
  EXPECT_EQ(report["registry"]["crypto"][0]["size"], 1048576);
  EXPECT_EQ(report["registry"]["crypto"][1]["size"], 100);
  EXPECT_FALSE(report["registry"]["crypto"][0].contains("key"));
  EXPECT_FALSE(fsys::exists(P("c/notes.txt")));
  // A bare name without a folder: the encrypted file stays in the folder of the original.
  const std::string stored = report["registry"]["uri"][0]["obfuscated"];
  EXPECT_TRUE(fsys::exists(P("c/" + stored)));
}

// Both lines are turned down while parsing, before any file is looked at, so "x" need not exist.
// "shred" matches no operation name, and "maybe" is none of the four answers.
TEST_F(ProbeTest, RefusesABadCommandLine) {
  EXPECT_EQ(RunProbe({"--op", "shred", P("x")}).status, 2);
  EXPECT_EQ(RunProbe({"--op", "copy", "--answer", "maybe", P("x")}).status, 2);
}

}  // namespace
}  // namespace taliq
