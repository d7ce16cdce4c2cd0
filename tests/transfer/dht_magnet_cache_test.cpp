// The magnet cache: its records, what a load drops, and the DHT thread keeping it across a
// restart.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "tests/support/temp_home.h"
#include "transfer/dht/dht_thread.h"
#include "transfer/dht/magnet_cache.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

// Checks the magnet cache at two levels against a fixed time, so record ages come out exact. The
// first tests work in memory: MakeMagnetFile builds records, SerializeMagnetCache turns them into
// bytes, and ParseMagnetCache returns the kept records with two flags, `writable` and `rewrite`.
// The later tests start a real DHT thread over a temporary folder and look at its list and at the
// file it leaves. They share a fixture whose Start, MagnetCount and Stop must run in that order.
constexpr uint32_t kNow = 1'800'000'000;
constexpr uint32_t kDay = 86400;

// Gives the raw 20 digest bytes, not hex, computed by OpenSSL so that the expected value does not
// rest on the project's own SHA-1.
std::string OpenSslSha1(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are in the file before a thread
// started afterwards opens it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DhtMagnetCache, APseudoFileStandsForItsTorrent) {
  const std::string hash = Sha1Str("info");
  const auto file = MakeMagnetFile(hash, "Title", "Comment", 123456, 9, 5, kNow);
  EXPECT_EQ(file->path, "c:\\dadiruvo.magnet");
  EXPECT_EQ(file->ext, ".magnet");
  EXPECT_EQ(file->hash_sha1, hash);
  EXPECT_EQ(file->crcsha1, CrcString(hash));
  // The digest covers the raw hash, "hshlk", the size in decimal, "mgnt" and the pseudo path, so
  // changing the size or the path changes the url too.
  EXPECT_EQ(file->url, OpenSslSha1(hash + "hshlk123456mgntc:\\dadiruvo.magnet"));
  EXPECT_EQ(file->filedate, kNow);
  EXPECT_EQ(file->fsize, 123456u);
  EXPECT_EQ(file->param2, 9u);
  EXPECT_EQ(file->amime, 5);
  EXPECT_FALSE(file->mediatype.empty());
  EXPECT_TRUE(file->artist.empty());
}

TEST(DhtMagnetCache, RecordsComeBackAsWritten) {
  MagnetFiles files;
  // A size of 2^40 does not fit in 32 bits, so a narrowed size field would show. The second record
  // takes the other extremes: empty texts, size 0, media type 7 and an age of exactly 120 days.
  files.push_back(MakeMagnetFile(Sha1Str("a"), "Alpha \xc3\xa9t\xc3\xa9", "first", 1ull << 40, 1, 1, kNow));
  files.push_back(MakeMagnetFile(Sha1Str("b"), "", "", 0, 0, 7, kNow - 120 * kDay));
  const std::string bytes = SerializeMagnetCache(files);
  ASSERT_EQ(bytes.substr(0, 14), "__KORVDB1.02H_");
  // Scrambled: neither the title nor the hash shows in the file.
  EXPECT_EQ(bytes.find("Alpha"), std::string::npos);
  EXPECT_EQ(bytes.find(Sha1Str("a")), std::string::npos);

  const MagnetCacheLoad load = ParseMagnetCache(bytes, kNow);
  EXPECT_TRUE(load.writable);
  EXPECT_FALSE(load.rewrite);
  ASSERT_EQ(load.files.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& want = *files[i];
    const auto& got = *load.files[i];
    EXPECT_EQ(got.hash_sha1, want.hash_sha1);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.fsize, want.fsize);
    EXPECT_EQ(got.param2, want.param2);
    EXPECT_EQ(got.amime, want.amime);
    EXPECT_EQ(got.filedate, want.filedate);
    EXPECT_EQ(got.url, want.url);
  }
}

TEST(DhtMagnetCache, ALoadDropsWhatIsStaleOrWrong) {
  struct Case {
    const char* name;
    uint32_t last_seen;
    uint8_t amime;
    bool empty_hash;
    bool kept;
    bool rewrite;
  };
  // The age limit is inclusive: 120 days stays, 121 goes. A time in the future is kept. Media type
  // 8 is dropped from the list but does not ask for a rewrite, while a stale record or one without
  // a hash does.
  const Case cases[] = {
      {"120 days old", kNow - 120 * kDay, 5, false, true, false},
      {"121 days old", kNow - 121 * kDay, 5, false, false, true},
      {"seen after now", kNow + kDay, 5, false, true, false},
      {"media type 8", kNow, 8, false, false, false},
      {"no hash tag", kNow, 5, true, false, true},
  };
  for (const Case& c : cases) {
    MagnetFiles files;
    files.push_back(MakeMagnetFile(c.empty_hash ? "" : Sha1Str(c.name), "tested", "", 10, 0,
                                   c.amime, c.last_seen));
    files.push_back(MakeMagnetFile(Sha1Str("next"), "next", "", 20, 0, 1, kNow));
    const MagnetCacheLoad load = ParseMagnetCache(SerializeMagnetCache(files), kNow);
    ASSERT_EQ(load.files.size(), c.kept ? 2u : 1u) << c.name;
    EXPECT_EQ(load.files.back()->title, "next") << c.name;  // the next record reads normally
    EXPECT_EQ(load.rewrite, c.rewrite) << c.name;
  }
}

TEST(DhtMagnetCache, ASecondRecordOfOneTorrentReplacesTheFirst) {
  MagnetFiles files;
  files.push_back(MakeMagnetFile(Sha1Str("same"), "old", "", 1, 0, 1, kNow - kDay));
  files.push_back(MakeMagnetFile(Sha1Str("other"), "other", "", 1, 0, 1, kNow));
  files.push_back(MakeMagnetFile(Sha1Str("same"), "new", "", 1, 0, 1, kNow));
  const MagnetCacheLoad load = ParseMagnetCache(SerializeMagnetCache(files), kNow);
  ASSERT_EQ(load.files.size(), 2u);
  // The later record takes the place of the earlier one, so "new" comes before "other" although it
  // was written last.
  EXPECT_EQ(load.files[0]->title, "new");
  EXPECT_TRUE(load.rewrite);
}

TEST(DhtMagnetCache, AWrongMagicIsNeitherReadNorWritable) {
  MagnetFiles files;
  files.push_back(MakeMagnetFile(Sha1Str("x"), "x", "", 1, 0, 1, kNow));
  const std::string good = SerializeMagnetCache(files);
  // One byte short of the 14-byte magic, one wrong character in it, and nothing at all.
  for (const std::string& bytes : {good.substr(0, 13), "__KORVDB1.02X_" + good.substr(14), std::string()}) {
    const MagnetCacheLoad load = ParseMagnetCache(bytes, kNow);
    EXPECT_TRUE(load.files.empty());
    EXPECT_FALSE(load.writable);
  }
  // A record cut short ends the reading.
  EXPECT_TRUE(ParseMagnetCache(good.substr(0, good.size() - 1), kNow).files.empty());
  test::TempDir dir;
  // A missing file may be created, unlike an existing empty one, which the loop above expects to
  // be not writable.
  EXPECT_TRUE(getMagnetFiles(dir / "missing.dat", kNow).writable);
}

TEST(DhtMagnetCache, LongTextsAreCutAtACharacterBoundary) {
  // Each step adds one two-byte character, ending at exactly 70000 bytes, more than a 16-bit
  // length can hold.
  std::string title;
  while (title.size() < 70000) title += "\xc3\xa9";
  MagnetFiles files;
  files.push_back(MakeMagnetFile(Sha1Str("long"), title, title, 1, 0, 1, kNow));
  const MagnetCacheLoad load = ParseMagnetCache(SerializeMagnetCache(files), kNow);
  ASSERT_EQ(load.files.size(), 1u);
  const std::string& got = load.files[0]->title;
  // The limit is 32767 bytes, so two texts of this size together still stay below 65535.
  EXPECT_LT(got.size(), 0xFFFFu / 2);
  // All characters here take two bytes, so an odd length would mean that one was split.
  EXPECT_EQ(got.size() % 2, 0u);
  EXPECT_EQ(got, title.substr(0, got.size()));
}

// A DHT thread over a cache folder, without peers.
class DhtMagnetThread : public ::testing::Test {
 protected:
  // The side is made before the thread, which is given a reference to it. Both clock functions
  // read the fixture's `clock`, so a test moves time by changing that; the millisecond tick wraps
  // modulo 2^32.
  void Start() {
    DhtThreadOptions options;
    options.bind_address = "127.0.0.2";
    options.cache_folder = dir / "";
    options.device_id = "magnet-device";
    options.start_delay_ms = 0;
    options.now = [this] { return clock.load(); };
    options.tick = [this] { return clock.load() * 1000; };
    side = std::make_unique<MemorySide>(0x0200007F, 0);
    thread = std::make_unique<tdht>(*side, options);
    thread->Resume();
  }
  // Posts a function to the thread and blocks until it has answered, so it also serves as a wait
  // for the thread to be running. Call it only between Start and Stop. The shared pointer keeps
  // the promise alive and lets the lambda be copied.
  size_t MagnetCount() {
    auto promise = std::make_shared<std::promise<size_t>>();
    auto answer = promise->get_future();
    thread->Post([promise](DhtEngine& e) { promise->set_value(e.magnetFiles().size()); });
    return answer.get();
  }
  // The thread goes first because it was given a reference to the side.
  void Stop() {
    thread.reset();
    side.reset();
  }

  // Members are destroyed in reverse order, so when a failed assertion skips Stop the thread still
  // ends before the side, the clock and the folder it uses.
  test::TempDir dir;
  std::atomic<uint32_t> clock{kNow};
  std::unique_ptr<MemorySide> side;
  std::unique_ptr<tdht> thread;
};

TEST_F(DhtMagnetThread, PendingMagnetsSurviveARestartAndJoinThePublishList) {
  Start();
  EXPECT_EQ(MagnetCount(), 0u);
  record_file_library torrent;
  torrent.hash_sha1 = Sha1Str("torrent info");
  torrent.crcsha1 = CrcString(torrent.hash_sha1);
  torrent.title = "Night sky atlas";
  torrent.fsize = 4096;
  torrent.amime = 6;
  torrent.filedate = kNow;
  thread->AddPendingMagnet(torrent);
  // Taken now because Stop destroys the thread object that knows the path.
  const std::string cache = thread->magnet_cache();
  Stop();
  ASSERT_TRUE(std::filesystem::exists(cache));

  // One day later the record is well inside the 120 days, so the second load keeps it.
  clock += kDay;
  Start();
  ASSERT_EQ(MagnetCount(), 1u);
  // The list is read under the side's lock because the DHT thread is still running.
  bool published = side->Locked([&] {
    for (const auto& entry : side->keyword_list) {
      for (const auto& hash : entry.hashes) {
        if (hash == torrent.hash_sha1) return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(published);
  Stop();
}

TEST_F(DhtMagnetThread, ALoadRewritesTheCacheWithoutTheStaleRecord) {
  MagnetFiles files;
  files.push_back(MakeMagnetFile(Sha1Str("stale"), "stale", "", 1, 0, 1, kNow - 121 * kDay));
  files.push_back(MakeMagnetFile(Sha1Str("fresh"), "fresh", "", 1, 0, 1, kNow - kDay));
  // Written before Start, so the thread meets the stale record, one day over the limit, when it
  // loads.
  ASSERT_TRUE(WriteMagnetCache(dir / "TorrentH.dat", files));
  Start();
  EXPECT_EQ(MagnetCount(), 1u);
  // Read while the thread still runs, so the rewrite must come from the load and not from the
  // shutdown.
  const MagnetCacheLoad again = ParseMagnetCache(ReadAll(dir / "TorrentH.dat"), kNow);
  ASSERT_EQ(again.files.size(), 1u);
  EXPECT_EQ(again.files[0]->title, "fresh");
  Stop();
}

TEST_F(DhtMagnetThread, AFileWithAnotherMagicIsLeftAlone) {
  const std::string foreign = "__KORVDB1.02X_ not ours";
  WriteAll(dir / "TorrentH.dat", foreign);
  Start();
  EXPECT_EQ(MagnetCount(), 0u);
  record_file_library torrent;
  torrent.hash_sha1 = Sha1Str("another");
  // A pending magnet gives the thread something to save, yet the file must still hold the same
  // bytes after Stop.
  thread->AddPendingMagnet(torrent);
  Stop();
  EXPECT_EQ(ReadAll(dir / "TorrentH.dat"), foreign);
}

}  // namespace
}  // namespace taliq::transfer::dht
