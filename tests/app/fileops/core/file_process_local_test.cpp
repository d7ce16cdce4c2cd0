// The worker on real folders: counting order, copies in blocks with
// numbering and pauses under partial names, links, moves, deletes, and
// failures the user answers.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fileops/core/partial_files.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using test::Pattern;
using test::ProcessRun;
using taliq::test::ReadFile;
using taliq::test::WriteFile;

constexpr int64_t kMiB = 1048576;

// The partial files in `folder`, in name order.
std::vector<std::string> PartialFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  if (!fsys::is_directory(folder)) return found;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(folder)) {
    if (IsPartialFileName(entry.path().filename().string())) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class FileProcessLocalTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override { CurrentApplicationID = 0; }

  std::string P(const std::string& relative) const { return (home() / relative).string(); }
  std::vector<std::string> Names(const ProcessRun& run) const {
    std::vector<std::string> names;
    for (const TAdapterFileInfo& item : run.files) {
      names.push_back(fsys::path(item.FileName).lexically_relative(home()).string());
    }
    return names;
  }
  // top/ with a/ (2 files), b/ (none), c/ (3 files).
  void MakeTree() {
    WriteFile(P("top/a/a1"), "a1");
    WriteFile(P("top/a/a2"), "a22");
    fsys::create_directories(P("top/b"));
    WriteFile(P("top/c/c1"), "c");
    WriteFile(P("top/c/c2"), "cc");
    WriteFile(P("top/c/c3"), "ccc");
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  tfs fs_;
  test::ProcessRunner runner_{FileProcessServices{&fs_, nullptr}};
};

// Breadth first, sub-folders before files; delete and move visit it reversed.
TEST_F(FileProcessLocalTest, CountingOrderAndReversedOrder) {
  const std::vector<std::string> counted = {"top",     "top/a",    "top/b",    "top/c",
                                            "top/a/a1", "top/a/a2", "top/c/c1", "top/c/c2",
                                            "top/c/c3"};
  std::vector<std::string> reversed(counted.rbegin(), counted.rend());
  struct Case {
    TZEMProcessType type;
    const std::vector<std::string>* order;
  };
  for (const Case& c : {Case{TZEMProcessType::ptCopy, &counted},
                        Case{TZEMProcessType::ptMove, &reversed},
                        Case{TZEMProcessType::ptDelete, &reversed}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    fsys::remove_all(P("top"));
    fsys::remove_all(P("out"));
    MakeTree();
    fsys::create_directories(P("out"));
    const ProcessRun run = runner_.Run(c.type, {P("top")}, P("out"));
    EXPECT_EQ(Names(run), *c.order);
    EXPECT_EQ(run.total_files, 5);
    EXPECT_EQ(run.total_size, 2 + 3 + 1 + 2 + 3);
    EXPECT_EQ(run.total_progress, run.total_size);
    EXPECT_TRUE(run.failures.empty());
    if (c.type == TZEMProcessType::ptDelete) {
      std::vector<std::string> removed;
      for (const std::string& path : run.removed) {
        removed.push_back(fsys::path(path).lexically_relative(home()).string());
      }
      EXPECT_EQ(removed, reversed);
      EXPECT_FALSE(fsys::exists(P("top")));
    } else {
      EXPECT_EQ(ReadFile(P("out/top/c/c3")), "ccc");
      EXPECT_TRUE(fsys::is_directory(P("out/top/b")));
      EXPECT_EQ(fsys::exists(P("top")), c.type == TZEMProcessType::ptCopy);
    }
  }
}

// The public items show every counted item at the step that counted it:
// selected files one per step, a folder's contents when it is listed.
TEST_F(FileProcessLocalTest, PublicItemsShowEachItemAtTheStepThatCountedIt) {
  std::vector<std::string> selected;
  for (int i = 0; i < 5; ++i) {
    selected.push_back(P("s/f" + std::to_string(i)));
    WriteFile(selected.back(), std::string(static_cast<size_t>(i + 1), 'x'));
  }
  WriteFile(P("s/dir/g1"), "gggggg");
  WriteFile(P("s/dir/g2"), "ggggggg");
  selected.insert(selected.begin() + 2, P("s/dir"));
  fsys::create_directories(P("out"));
  int checked = 0;
  runner_.OnStep = [&](TFileProcess& process) {
    if (!process.Initializing) return;
    ASSERT_EQ(static_cast<int64_t>(process.Files.size()), process.FilesCount);
    for (int64_t i = 0; i <= process.FileIndex && i < process.FilesCount; ++i) {
      const TAdapterFileInfo& item = process.Files[static_cast<size_t>(i)];
      SCOPED_TRACE(item.FileName);
      EXPECT_EQ(item.isDirectory, fsys::is_directory(item.FileName));
      if (item.isDirectory) continue;
      EXPECT_TRUE(item.isProcessed);
      EXPECT_EQ(item.FileSize, static_cast<int64_t>(fsys::file_size(item.FileName)));
      ++checked;
    }
  };
  const ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, selected, P("out"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_GT(checked, 7);
  EXPECT_EQ(run.total_files, 7);
  EXPECT_EQ(run.total_size, 1 + 2 + 3 + 4 + 5 + 6 + 7);
  EXPECT_EQ(ReadFile(P("out/dir/g2")), "ggggggg");
}

// A copy into the item's own folder takes the first free number, gaps included.
TEST_F(FileProcessLocalTest, NumbersCopiesIntoTheirOwnFolder) {
  WriteFile(P("d/notes.md"), "plain");
  WriteFile(P("d/notes (1).md"), "one");
  WriteFile(P("d/notes (3).md"), "three");
  WriteFile(P("d/Music/song.ogg"), "la");
  fsys::create_directories(P("d/Music (1)"));
  const ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, {P("d/notes.md"), P("d/Music")},
                                     P("d"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(P("d/notes (2).md")), "plain");
  EXPECT_EQ(ReadFile(P("d/notes (3).md")), "three");
  EXPECT_EQ(ReadFile(P("d/Music (2)/song.ogg")), "la");
  EXPECT_TRUE(fsys::is_empty(P("d/Music (1)")));
}

// 3.25 MiB is four blocks, one per step; a pause after the first leaves a
// partial copy under its partial name, which the next step continues; the
// final name appears only with the whole content.
TEST_F(FileProcessLocalTest, CopiesInBlocksAndPausesBetweenThem) {
  const std::string content = Pattern(3 * kMiB + kMiB / 4, 7);
  WriteFile(P("src/big.bin"), content);
  fsys::create_directories(P("out"));
  std::vector<int64_t> progress;
  int64_t partial = -1;
  int64_t steps_at_pause = -1;
  int64_t steps = 0;
  TFileProcess* paused = nullptr;
  platform::TimerId resume_timer = 0;
  runner_.OnStep = [&](TFileProcess& process) {
    ++steps;
    // Steps of the item itself: one that stays on it stands one below it
    // (-1), the one that finishes it on it (0).
    if (process.Initializing || process.FileIndex > 0) return;
    if (process.FileIndex == -1 && process.FileProgress == 0) return;
    progress.push_back(process.FileProgress);
    if (paused == nullptr && process.FileProgress == kMiB) {
      paused = &process;
      process.isPaused = true;
      EXPECT_FALSE(fsys::exists(P("out/big.bin")));
      const std::vector<std::string> partials = PartialFilesIn(P("out"));
      EXPECT_EQ(partials.size(), 1u);
      if (!partials.empty()) partial = static_cast<int64_t>(fsys::file_size(partials[0]));
      steps_at_pause = steps;
      // The loop serves the paused worker meanwhile; a step it made would
      // show in `steps`.
      resume_timer = loop_.StartTimer(std::chrono::milliseconds(80), [&] {
        loop_.StopTimer(resume_timer);
        EXPECT_EQ(steps, steps_at_pause);
        EXPECT_FALSE(fsys::exists(P("out/big.bin")));
        paused->isPaused = false;
      });
    }
  };
  const ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, {P("src/big.bin")}, P("out"));
  EXPECT_EQ(partial, kMiB);
  // The last block finishes the item, whose progress then starts again at 0.
  EXPECT_EQ(progress, (std::vector<int64_t>{kMiB, 2 * kMiB, 3 * kMiB, 0}));
  EXPECT_EQ(ReadFile(P("out/big.bin")), content);
  EXPECT_EQ(run.total_progress, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(PartialFilesIn(P("out")).empty());
  EXPECT_TRUE(PartialFilesIn(PartialFilesRecordFolder()).empty() &&
              (!fsys::exists(PartialFilesRecordFolder()) ||
               fsys::is_empty(PartialFilesRecordFolder())));
}

TEST_F(FileProcessLocalTest, CopiesAnEmptyFileInOneStep) {
  WriteFile(P("src/empty"), "");
  fsys::create_directories(P("out"));
  int64_t work_steps = 0;
  runner_.OnStep = [&](TFileProcess& process) {
    work_steps += !process.Initializing && process.FileIndex == 0 ? 1 : 0;
  };
  const ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, {P("src/empty")}, P("out"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_TRUE(fsys::is_regular_file(P("out/empty")));
  EXPECT_EQ(fsys::file_size(P("out/empty")), 0u);
  EXPECT_EQ(work_steps, 1);
}

// A destination that exists is offered Overwrite and Skip; Skip leaves it,
// Overwrite replaces only that destination and copies the item again.
TEST_F(FileProcessLocalTest, ExistingDestinationOffersOverwrite) {
  WriteFile(P("src/a.txt"), "new content");
  WriteFile(P("out/a.txt"), "old");
  runner_.policy = {ProcessChoice::kSkip, false};
  ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, {P("src/a.txt")}, P("out"));
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].options,
            (TProcessOptions{TProcessOption::optOverwrite, TProcessOption::optCancel}));
  EXPECT_EQ(run.failures[0].error, "File already exists");
  EXPECT_EQ(run.failures[0].item, P("src/a.txt"));
  EXPECT_EQ(ReadFile(P("out/a.txt")), "old");

  runner_.policy = {ProcessChoice::kOverwrite, false};
  run = runner_.Run(TZEMProcessType::ptCopy, {P("src/a.txt")}, P("out"));
  EXPECT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(ReadFile(P("out/a.txt")), "new content");
  EXPECT_EQ(ReadFile(P("src/a.txt")), "new content");
}

// A move of a nested tree: files leave before their folders, a missing
// destination folder is made, nothing is left behind.
TEST_F(FileProcessLocalTest, MovesANestedTree) {
  WriteFile(P("src/t/x/y/deep.txt"), "deep");
  WriteFile(P("src/t/top.txt"), "top");
  WriteFile(P("src/t/x/mid.txt"), "mid");
  fsys::create_directories(P("out"));
  const ProcessRun run = runner_.Run(TZEMProcessType::ptMove, {P("src/t")}, P("out"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(P("out/t/x/y/deep.txt")), "deep");
  EXPECT_EQ(ReadFile(P("out/t/top.txt")), "top");
  EXPECT_EQ(ReadFile(P("out/t/x/mid.txt")), "mid");
  EXPECT_FALSE(fsys::exists(P("src/t")));
}

// Failures that need no permissions: a destination under a regular file, a
// name longer than the file system takes. The sources stay.
TEST_F(FileProcessLocalTest, FailuresKeepTheSources) {
  WriteFile(P("src/a.txt"), "a");
  WriteFile(P("plain"), "x");
  struct Case {
    TZEMProcessType type;
    std::string item;
    std::string destination;
  };
  const std::string long_name(256, 'n');
  WriteFile(P("src/d/inner.txt"), "i");
  for (const Case& c : {Case{TZEMProcessType::ptCopy, P("src/a.txt"), P("plain/sub")},
                        Case{TZEMProcessType::ptMove, P("src/a.txt"), P("plain/sub")},
                        Case{TZEMProcessType::ptCopy, P("src/d"), P("out/" + long_name)},
                        Case{TZEMProcessType::ptMove, P("src/d"), P("out/" + long_name)}}) {
    SCOPED_TRACE(c.item + " -> " + c.destination.substr(0, 60));
    runner_.policy = {ProcessChoice::kSkip, true};
    const ProcessRun run = runner_.Run(c.type, {c.item}, c.destination);
    EXPECT_FALSE(run.failures.empty());
    EXPECT_EQ(ReadFile(P("src/a.txt")), "a");
    EXPECT_EQ(ReadFile(P("src/d/inner.txt")), "i");
  }
}

// A standing "Try again" retries the same item 32 times without asking,
// then asks again.
TEST_F(FileProcessLocalTest, StandingRetryAsksAgainAfter32Tries) {
  WriteFile(P("src/a.txt"), "a");
  WriteFile(P("out/a.txt"), "b");
  int asked = 0;
  runner_.list().OnShowOptions = [&](size_t index, const ProcessFailure&) {
    ++asked;
    if (asked == 1) {
      runner_.list().at(index).Answer(ProcessChoice::kRetry, true);
    } else {
      runner_.list().at(index).Answer(ProcessChoice::kSkip, false);
    }
  };
  runner_.Run(TZEMProcessType::ptCopy, {P("src/a.txt")}, P("out"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ReadFile(P("out/a.txt")), "b");
}

// A standing "Overwrite" that cannot clear the destination (a folder with
// contents stands there) asks again after its silent tries instead of
// looping; the folder and its contents stay.
TEST_F(FileProcessLocalTest, StandingOverwriteOfAFullFolderAsksAgain) {
  WriteFile(P("src/a.txt"), "a");
  WriteFile(P("out/a.txt/inner"), "kept");
  int asked = 0;
  runner_.list().OnShowOptions = [&](size_t index, const ProcessFailure& failure) {
    ++asked;
    EXPECT_TRUE(failure.options.Contains(TProcessOption::optOverwrite));
    runner_.list().at(index).Answer(asked == 1 ? ProcessChoice::kOverwrite : ProcessChoice::kSkip,
                                    asked == 1);
  };
  runner_.Run(TZEMProcessType::ptCopy, {P("src/a.txt")}, P("out"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ReadFile(P("out/a.txt/inner")), "kept");
  EXPECT_EQ(ReadFile(P("src/a.txt")), "a");
}

// Stopping a running operation ends it at the next step: the partial copy
// goes, nothing stands under the final name, the source is untouched.
TEST_F(FileProcessLocalTest, StopEndsTheOperation) {
  const std::string content = Pattern(4 * kMiB, 3);
  WriteFile(P("src/big.bin"), content);
  fsys::create_directories(P("out"));
  runner_.OnStep = [&](TFileProcess& process) {
    if (!process.Initializing && process.FileProgress == kMiB) runner_.list().StopProcess(0);
  };
  const ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, {P("src/big.bin")}, P("out"));
  EXPECT_TRUE(run.ended);
  EXPECT_LT(run.total_progress, static_cast<int64_t>(content.size()));
  EXPECT_EQ(ReadFile(P("src/big.bin")), content);
  EXPECT_FALSE(fsys::exists(P("out/big.bin")));
  EXPECT_TRUE(fsys::is_empty(P("out")));
}

// Links are copied and moved as links, whatever they point at; what they
// point at is neither copied nor touched.
TEST_F(FileProcessLocalTest, LinksArriveAsLinks) {
  WriteFile(P("data/file.bin"), Pattern(3 * kMiB, 5));
  WriteFile(P("data/dir/inner.txt"), "inner");
  struct Case {
    std::string name;
    // The link's text; "" makes a link to itself.
    std::string target;
  };
  const std::vector<Case> cases = {{"file link", P("data/file.bin")},
                                   {"dir link", P("data/dir")},
                                   {"dangling", P("data/nothing")},
                                   {"relative", "../data/file.bin"},
                                   {"self-loop", ""}};
  for (const TZEMProcessType type : {TZEMProcessType::ptCopy, TZEMProcessType::ptMove}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (type == TZEMProcessType::ptMove ? " (move)" : " (copy)"));
      fsys::remove_all(P("src"));
      fsys::remove_all(P("out"));
      fsys::create_directories(P("src"));
      fsys::create_directories(P("out"));
      const std::string link = P("src/" + c.name);
      const std::string text = c.target.empty() ? link : c.target;
      fsys::create_symlink(text, link);
      const ProcessRun run = runner_.Run(type, {link}, P("out"));
      EXPECT_TRUE(run.failures.empty()) << run.failures[0].error;
      const fsys::path arrived = P("out/" + c.name);
      ASSERT_TRUE(fsys::is_symlink(arrived));
      EXPECT_EQ(fsys::read_symlink(arrived).string(), text);
      EXPECT_EQ(fsys::is_symlink(link), type == TZEMProcessType::ptCopy);
      EXPECT_TRUE(PartialFilesIn(P("out")).empty());
      EXPECT_EQ(ReadFile(P("data/file.bin")), Pattern(3 * kMiB, 5));
      EXPECT_EQ(ReadFile(P("data/dir/inner.txt")), "inner");
    }
  }
}

// Links inside a copied or moved folder arrive as links too, and a link
// onto a taken name is offered Overwrite.
TEST_F(FileProcessLocalTest, LinksInsideFoldersAndOnTakenNames) {
  WriteFile(P("data/file.bin"), Pattern(kMiB, 9));
  for (const TZEMProcessType type : {TZEMProcessType::ptCopy, TZEMProcessType::ptMove}) {
    SCOPED_TRACE(type == TZEMProcessType::ptMove ? "move" : "copy");
    fsys::remove_all(P("src"));
    fsys::remove_all(P("out"));
    WriteFile(P("src/tree/plain.txt"), "plain");
    fsys::create_symlink(P("data/file.bin"), P("src/tree/to-file"));
    fsys::create_directory_symlink(P("data"), P("src/tree/to-dir"));
    fsys::create_symlink(P("src/tree/loop"), P("src/tree/loop"));
    fsys::create_directories(P("out"));
    ProcessRun run = runner_.Run(type, {P("src/tree")}, P("out"));
    EXPECT_TRUE(run.failures.empty()) << run.failures[0].error;
    EXPECT_EQ(ReadFile(P("out/tree/plain.txt")), "plain");
    for (const char* name : {"to-file", "to-dir", "loop"}) {
      EXPECT_TRUE(fsys::is_symlink(P("out/tree/") + name)) << name;
    }
    EXPECT_EQ(fsys::exists(P("src/tree")), type == TZEMProcessType::ptCopy);

    fsys::remove_all(P("src"));
    fsys::create_directories(P("src"));
    fsys::create_symlink(P("data/file.bin"), P("src/to-file"));
    WriteFile(P("out/to-file"), "taken");
    runner_.policy = {ProcessChoice::kSkip, false};
    run = runner_.Run(type, {P("src/to-file")}, P("out"));
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].error, "File already exists");
    EXPECT_EQ(ReadFile(P("out/to-file")), "taken");
    runner_.policy = {ProcessChoice::kOverwrite, false};
    run = runner_.Run(type, {P("src/to-file")}, P("out"));
    EXPECT_EQ(run.failures.size(), 1u);
    EXPECT_TRUE(fsys::is_symlink(P("out/to-file")));
  }
}

// A start after a process was killed in the middle of copies removes the
// partial files its record names as made and not done, an empty one whose
// name it had only announced, and the record; anything else stays.
TEST_F(FileProcessLocalTest, LeftoversOfADeadProcessGoAtTheNextStart) {
  // A process id that no longer runs: a child that has ended.
  pid_t dead = -1;
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(::posix_spawnp(&dead, "true", nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  WriteFile(P("out/.kept.abcdef.part"), "not recorded");
  WriteFile(P("out/.half.bin.Q1w2E3.part"), "half a copy");
  WriteFile(P("out/.done.bin.R4t5Y6.part"), "renamed meanwhile, then made again by someone");
  WriteFile(P("out/.next.bin.U7i8O9.part"), "");
  WriteFile(P("out/.next.bin.P0a1S2.part"), "another's, with content");
  const std::string record = PartialFilesRecordFolder() + std::to_string(dead) + "-0";
  WriteFile(record, "?" + P("out/.half.bin.") + "\n+" + P("out/.half.bin.Q1w2E3.part") + "\n?" +
                        P("out/.done.bin.") + "\n+" + P("out/.done.bin.R4t5Y6.part") + "\n-" +
                        P("out/.done.bin.R4t5Y6.part") + "\n?" + P("out/.next.bin.") + "\n");
  { FileProcessList restarted(FileProcessServices{&fs_, nullptr}); }
  EXPECT_EQ(PartialFilesIn(P("out")),
            (std::vector<std::string>{P("out/.done.bin.R4t5Y6.part"), P("out/.kept.abcdef.part"),
                                      P("out/.next.bin.P0a1S2.part")}));
  EXPECT_FALSE(fsys::exists(record));
}

}  // namespace
}  // namespace taliq::fileops
