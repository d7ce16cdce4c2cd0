/*
 * Feeds TorrentEntry from its three sources, magnet links, torrent files and saved resume files,
 * and checks which transfers end up in BitTorrentTempList. The fixture supplies the hooks: one
 * runs steps under a mutex, one counts requests for the engine and one collects refusals as text.
 * Torrent files are finished by creators in the background, so a true result from loadTorrent only
 * means the file was taken up. WaitForCreators has to come before the queue or the refusals are
 * read.
 */
#include "bittorrent/entry_points.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "bittorrent/resume_file.h"
#include "foundation/encodings.h"
#include "tests/bittorrent/transfer_fixture.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;

// The synchronize and refused hooks lock the same non-recursive mutex, so a refusal cannot be
// reported from inside a synchronized step without blocking itself.
class EntryTest : public testing::TransferTest {
 protected:
  EntryTest() {
    TorrentEntry::Hooks hooks;
    hooks.synchronize = [this](const std::function<void()>& step) {
      std::lock_guard<std::mutex> lock(main_);
      step();
    };
    hooks.ensure_engine = [this] { ++engines_made_; };
    hooks.refused = [this](const std::string&, const std::vector<std::string>& errors) {
      std::lock_guard<std::mutex> lock(main_);
      std::string joined;
      // Each error line gets its own newline, so a test can search for a whole line including its
      // end.
      for (const auto& line : errors) joined += line + "\n";
      refusals_.push_back(joined);
    };
    entry_ = std::make_unique<TorrentEntry>(context_, std::move(hooks));
  }

  std::mutex main_;
  int engines_made_ = 0;
  std::vector<std::string> refusals_;
  // Declared last and so destroyed first, while the mutex and the lists its hooks refer to still
  // exist.
  std::unique_ptr<TorrentEntry> entry_;
};

// The queue is kept from case to case, and the four accepted links all carry the same 20 bytes: a
// repeated hash is queued again here, not dropped.
TEST_F(EntryTest, MagnetHashesAndNames) {
  const std::string hex = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string base32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";  // the same 20 bytes
  struct Case {
    std::string hash, name, tracker;
    bool queued;
    std::string fname;
    size_t trackers = 0;
  };
  // Each tracker ends in a zero byte, appended as a character because a literal would stop there.
  const std::string two_trackers = std::string("udp://a.invalid:80/announce") + '\0' +
                                   "http://b.invalid/announce" + '\0';
  // An empty name falls back to the hash in hex, also when the link gave it in base32. Of the
  // refused hashes, one has 20 digits instead of 40 and the other has the right length but no hex
  // digits.
  const std::vector<Case> cases = {
      {hex, "Some film", "udp://tracker.invalid:80/announce", true, "Some film", 1},
      {hex, "Two", two_trackers, true, "Two", 2},
      {hex, "Empty ones", std::string(2, '\0'), true, "Empty ones", 0},
      {base32, "", "", true, "Magnet URI:" + hex},
      {"0123456789ABCDEF0123", "twenty", "", false, ""},
      {std::string(40, 'z'), "not hex", "", false, ""},
  };
  for (const Case& c : cases) {
    const size_t before = entry_->BitTorrentTempList().size();
    EXPECT_EQ(entry_->loadmagnetTorrent(c.hash, c.name, c.tracker), c.queued) << c.hash;
    ASSERT_EQ(entry_->BitTorrentTempList().size(), before + (c.queued ? 1 : 0));
    if (!c.queued) continue;
    const auto& transfer = *entry_->BitTorrentTempList().back();
    EXPECT_EQ(BytesToHex(transfer.fhashvalue), hex);
    EXPECT_EQ(transfer.fname, c.fname);
    EXPECT_EQ(transfer.fstate, TDownloadState::dlBittorrentMagnetDiscovery);
    EXPECT_EQ(transfer.trackers.size(), c.trackers);
    EXPECT_TRUE(transfer.ffiles.empty());
  }
  // Every queued transfer asks for the engine.
  EXPECT_EQ(engines_made_, std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.queued; }));
  // A magnet transfer writes no resume file before its metadata arrives.
  entry_->BitTorrentTempList().clear();
  // Checked after the queue was emptied, so a file written while a transfer is being torn down
  // would be noticed too.
  EXPECT_FALSE(fs::exists(context_->resume_folder + "/PBTHash_" + hex + ".dat"));
}

// Runs a program found on the PATH with its standard output discarded, and waits for it. The child
// leaves through _exit when the program cannot be started, so it never goes on running the
// parent's tests.
int RunTool(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status: 0 means a normal exit with code 0, while a program that could not
  // be started gives 127 << 8, or 32,512.
  return status;
}

TEST_F(EntryTest, TorrentFilesBecomeQueuedTransfers) {
  const std::string source = dir_ / "made/movie";
  fs::create_directories(source + "/extras");
  std::ofstream(source + "/film.bin") << std::string(70000, 'f');
  std::ofstream(source + "/extras/notes.txt") << "notes";
  const std::string torrent = dir_ / "movie.torrent";
  // For mktorrent, -l is a power of two, so 15 makes pieces of 32,768 bytes.
  ASSERT_EQ(RunTool({"mktorrent", "-l", "15", "-a", "http://t.invalid/announce", "-o", torrent,
                     source}),
            0);
  fs::create_directories(context_->sync_folder + "/movie");  // taken by something else
  // An info dictionary with nothing but a name. The file can be read, so loading starts and the
  // refusal comes through the hook; the missing file below fails at once.
  std::ofstream(dir_ / "broken.torrent") << "d4:infod4:name1:xee";
  EXPECT_TRUE(entry_->loadTorrent(torrent));
  EXPECT_TRUE(entry_->loadTorrent(dir_ / "broken.torrent"));
  EXPECT_FALSE(entry_->loadTorrent(dir_ / "missing.torrent"));
  entry_->WaitForCreators();

  ASSERT_EQ(entry_->BitTorrentTempList().size(), 1u);
  const auto& transfer = *entry_->BitTorrentTempList().front();
  EXPECT_EQ(transfer.fstate, TDownloadState::dlProcessing);
  const std::string name = fs::path(transfer.fname).filename().string();
  // With "movie" taken, the folder gets four more characters: 5 + 4 = 9.
  EXPECT_EQ(name.size(), 9u);
  EXPECT_EQ(name.substr(0, 5), "movie");
  EXPECT_TRUE(fs::exists(transfer.fname + "/extras/__INCOMPLETE__notes.txt"));
  // The file has its full length before any block has arrived.
  EXPECT_EQ(fs::file_size(transfer.fname + "/__INCOMPLETE__film.bin"), 70000u);
  EXPECT_TRUE(fs::exists(transfer.ResumePath()));
  EXPECT_EQ(engines_made_, 1);
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_NE(refusals_[0].find("Corrupt File: Missing \"info.piece length\" segment\n"),
            std::string::npos);

  // The same torrent again is known: its folder and resume file stand.
  const std::string hash = transfer.fhashvalue;
  // Moves the transfer's folder to the plain name. The detour through movie2 is needed because the
  // empty placeholder still holds that name until fs::remove drops it.
  fs::rename(transfer.fname, context_->sync_folder + "/movie2");
  fs::remove(context_->sync_folder + "/movie");
  fs::rename(context_->sync_folder + "/movie2", context_->sync_folder + "/movie");
  EXPECT_TRUE(entry_->loadTorrent(torrent));
  entry_->WaitForCreators();
  EXPECT_EQ(entry_->BitTorrentTempList().size(), 1u);
}

TEST_F(EntryTest, SixHundredSavedTransfersQueue501) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Hundreds of transfers are alive at once, which a low soft limit on descriptors may not allow.
  // It can be raised without privileges only up to the hard limit.
  if (limit.rlim_cur < 2000 && limit.rlim_max >= 2000) {
    limit.rlim_cur = 2000;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  auto model = Build("shared", {{"a", 10}}, 16, true);
  const std::string content = model->ffiles[0]->ffilename;
  // Closed before the file is copied, so that the template holds all that was written.
  model->_dbstream.Close();
  const std::string template_bytes = [&] {
    std::ifstream in(model->ResumePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The model's own file would otherwise be one more saved transfer beside the 600.
  fs::remove(model->ResumePath());
  for (int i = 0; i < 600; ++i) {
    std::string hash = model->fhashvalue;
    // The low and high byte of i make each hash different: 599 gives 0x57 and 0x02.
    hash[0] = static_cast<char>(i & 0xFF);
    hash[1] = static_cast<char>(i >> 8);
    std::string bytes = template_bytes;
    // The hash stands at bytes 1 to 20 of a resume file, and it has to agree with the one in the
    // file name.
    bytes.replace(1, 20, hash);
    std::ofstream(context_->resume_folder + "/PBTHash_" + BytesToHex(hash) + ".dat",
                  std::ios::binary)
        << bytes;
  }
  // A folder whose name fits the pattern must be neither counted nor allowed to stop the scan.
  fs::create_directory(context_->resume_folder + "/PBTHash_" + std::string(40, 'A') + ".dat");
  EXPECT_EQ(entry_->check_bittorrentTransfers(), 501u);
  EXPECT_EQ(entry_->BitTorrentTempList().size(), 501u);
  // All the copies name the same content file, and sharing it is no error for any of them.
  for (const auto& transfer : entry_->BitTorrentTempList()) EXPECT_EQ(transfer->ferrorCode, 0);
  EXPECT_TRUE(fs::exists(content));
}

}  // namespace
}  // namespace taliq::bittorrent
