// The cataloguer of finished downloads: expected hash met or missed, the ".torrent" hand-off and
// the stop at disconnect.
#include "library/catalog.h"
#include "library/library_scan.h"

#include <gtest/gtest.h>

#include "foundation/checksums.h"
#include "library/metadata_files.h"
#include "tests/library/scan_fixture.h"

namespace taliq::library {
namespace {

using test_support::Content;
using test_support::OpenSslSha1;

// Stands in for the node's DHT thread: it does no network work and lives until it is asked to
// terminate.
class IdleDht final : public TThread {
 protected:
  // The one-millisecond sleep keeps the wait from using a whole core, and termination is noticed
  // at the next turn of the loop.
  void Execute() override {
    while (!Terminated()) Sleep(1);
  }
};

class CatalogTest : public test_support::ScanFixture {
 protected:
  // The factory must be in place before create_network_threads runs, so that the node gets the
  // idle thread instead of a working DHT one. The load_torrent hook only counts its calls, so a
  // test can tell whether a ".torrent" was handed over without loading it.
  CatalogTest() {
    node_->thread_factories.dht = [](overlay::tzelk&) -> std::unique_ptr<TThread> {
      return std::make_unique<IdleDht>();
    };
    node_->create_network_threads();
    paths_ = {(home() / "c.pgp").string(), (home() / "t.pgp").string()};
    node_->bittorrent.load_torrent = [this](const std::string&) { ++torrents_; };
  }

  // Runs one job to its end: it returns once no scan thread is registered, so the caller may then
  // read the shared list and the metadata files. The empty sleep hook removes the pauses and the
  // fixed clock makes filedate predictable. A timeout fails the test, but the ASSERT leaves only
  // this helper and the caller goes on.
  void Catalog(CatalogJob job) {
    CatalogOptions options;
    options.paths = paths_;
    options.sleep = [](uint32_t) {};
    options.now = [] { return test_support::kNow; };
    StartCatalog(*node_, std::move(job), options);
    ASSERT_TRUE(loop_.RunUntil([] { return RegisteredScanThreads() == 0; },
                               test_support::kPatience));
  }

  MetadataPaths paths_;
  int torrents_ = 0;
};

// A missed hash still leaves a record, marked corrupt and not shared, and keeps the file out of
// the shared count, the fresh downloads and the DHT queue.
TEST_F(CatalogTest, ExpectedHashMetOrMissed) {
  struct Case {
    std::string name;
    bool give_hash;
    bool right_hash;
    bool corrupt;
    int torrents;
  };
  // A file is corrupt only when a hash was given and missed. The hand-off needs a ".torrent" name
  // and a hash that was met: the last case gives no hash, so its file is shared but torrents stays
  // 0.
  const Case cases[] = {
      {"song.zip", true, true, false, 0},     {"song.zip", true, false, true, 0},
      {"film.torrent", true, true, false, 1}, {"film.torrent", true, false, true, 0},
      {"film.torrent", false, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " case " + std::to_string(n));
    // All cases use the same node and the same two metadata files. Without this reset, counts and
    // records left by one case would be seen by the next.
    ClearShared();
    node_->my_shared_count = 0;
    node_->fresh_downloaded_files.Clear();
    node_->DHT_hashFiles.TakeAll();
    torrents_ = 0;
    std::filesystem::remove(paths_.cached);
    std::filesystem::remove(paths_.trusted);
    // The seed goes from 1 to 5, so each case catalogues different bytes, while the trace above
    // shows the number before the increment, 0 to 4.
    const std::string bytes = Content(900, ++n);
    const std::string path = (home() / "dl" / c.name).string();
    test::WriteFile(path, bytes);
    CatalogJob job;
    job.nomefile = path;
    job.size = int64_t(bytes.size());
    job.title = "Downloaded Title";
    job.amime = 0;
    if (c.give_hash) {
      // The wrong value has the 20 bytes of a SHA-1 digest, so it fails by content and not by
      // length. The CRC is taken from whichever hash was chosen, which keeps the pair consistent.
      job.hash_sha1_paragone = c.right_hash ? OpenSslSha1(bytes) : std::string(20, 'x');
      job.crcsha1_paragone = CrcString(job.hash_sha1_paragone);
    }
    Catalog(std::move(job));

    const auto shared = Shared();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]->hash_sha1, OpenSslSha1(bytes));
    EXPECT_EQ(shared[0]->corrupt, c.corrupt);
    EXPECT_EQ(shared[0]->shared, !c.corrupt);
    EXPECT_EQ(shared[0]->filedate, uint32_t(test_support::kNow));
    EXPECT_FALSE(shared[0]->write_to_disk);
    EXPECT_EQ(node_->my_shared_count.load(), c.corrupt ? 0 : 1);
    EXPECT_EQ(node_->fresh_downloaded_files.size(), c.corrupt ? 0u : 1u);
    EXPECT_EQ(node_->DHT_hashFiles.size(), c.corrupt ? 0u : 1u);
    EXPECT_EQ(torrents_, c.torrents);
    // A fresh index filled from the two files shows that the record reached the disk, corrupt or
    // not, and is found under the hash of the actual bytes rather than the expected one.
    transfer::tindex reader;
    get_trusted_metas(reader, paths_.trusted);
    get_cached_metas(reader, paths_.cached);
    const std::string hash = OpenSslSha1(bytes);
    const auto* trusted = reader.find_trusted_file(hash, CrcString(hash));
    ASSERT_NE(trusted, nullptr);
    EXPECT_EQ(trusted->corrupt, c.corrupt);
    EXPECT_EQ(trusted->title, "Downloaded Title");
    EXPECT_NE(reader.find_cached_file(hash, CrcString(hash)), nullptr);
  }
}

// Nearly every field has its own value, so two swapped fields would show. Some change name on the
// way: date becomes year, comments becomes comment and tipo becomes amime.
TEST_F(CatalogTest, AFinishedDownloadBecomesItsJobThroughTheNodesSeam) {
  InstallLibraryScan(*node_);
  EXPECT_TRUE(node_->start_download_cataloguer);

  overlay::tdownload d;
  d.filename = "/sync/Film.avi";
  // Above 4294967295, so a size cut to 32 bits anywhere on the way would fail the comparison.
  d.size = 123456789012;
  d.title = "Title";
  d.artist = "Artist";
  d.album = "Album";
  d.category = "Category";
  d.comments = "Comments";
  d.url = "http://example.invalid/";
  d.language = "en";
  d.date = "1999";
  d.crcsha1 = 4321;
  d.hash_sha1 = std::string(20, 'h');
  d.keyword_genre = "Drama";
  d.tipo = 5;
  // The last two arguments are not part of the download: they fill hash_of_phash_paragone and
  // point_of_phash_db.
  const CatalogJob job = CatalogJobOf(d, std::string(20, 'p'), 77);
  EXPECT_EQ(job.nomefile, d.filename);
  EXPECT_EQ(job.size, d.size);
  EXPECT_EQ(job.title, "Title");
  EXPECT_EQ(job.artist, "Artist");
  EXPECT_EQ(job.album, "Album");
  EXPECT_EQ(job.category, "Category");
  EXPECT_EQ(job.comment, "Comments");
  EXPECT_EQ(job.url, d.url);
  EXPECT_EQ(job.language, "en");
  EXPECT_EQ(job.year, "1999");
  EXPECT_EQ(job.crcsha1_paragone, 4321);
  EXPECT_EQ(job.hash_sha1_paragone, d.hash_sha1);
  EXPECT_EQ(job.hash_of_phash_paragone, std::string(20, 'p'));
  EXPECT_EQ(job.point_of_phash_db, 77u);
  EXPECT_EQ(job.keyword_genre, "Drama");
  EXPECT_EQ(job.amime, 5);
}

TEST_F(CatalogTest, UnreadableFileMakesNoRecordAndStopWaits) {
  CatalogJob job;
  job.nomefile = (home() / "missing.zip").string();
  Catalog(std::move(job));
  EXPECT_TRUE(Shared().empty());

  // A cataloguer still in its first pause is stopped and waited for.
  CatalogJob slow;
  slow.nomefile = (home() / "missing.zip").string();
  CatalogOptions options;
  options.paths = paths_;
  // Started directly, because Catalog would wait for the end and skip the pauses. Here the sleep
  // hook keeps its default, so the thread is still registered when it is counted.
  StartCatalog(*node_, std::move(slow), options);
  EXPECT_EQ(RegisteredScanThreads(), 1u);
  StopLibraryScans();
  EXPECT_EQ(RegisteredScanThreads(), 0u);
}

}  // namespace
}  // namespace taliq::library
