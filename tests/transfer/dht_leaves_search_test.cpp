// The ten-leaf scenario from bootstrap to download: every leaf becomes reachable through
// firewall checks, the leaf on 127.0.0.2 publishes two files (sources and keywords), another
// leaf finds one by keyword and by hash, and a whole node on 127.0.0.7 downloads it from the
// upload server on 127.0.0.2 through the source its own leaf found; the file must have
// OpenSSL's SHA-1. The test reports the publish-to-findable time.
//
// The leaves run on the fake clock of dht_leaves.h. Beside the publisher runs a whole node
// (e2e_nodes.h) on the real clock, whose upload server shares the files and answers the
// publisher's firewall checks, and one whose download engine fetches the file; their threads
// reach the main loop that the test's thread runs
// while it waits. Every leaf's DHT port is that server's port, so the sources the leaves
// publish and find point at it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "foundation/checksums.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/dht_leaves.h"
#include "tests/transfer/e2e_nodes.h"
#include "transfer/dht/codec.h"

namespace taliq::transfer::dht {
namespace {

constexpr int kPublisher = 0;  // 127.0.0.2, beside the sharing node's upload server
constexpr int kSearcher = 3;
constexpr int kDownloader = 5;  // 127.0.0.7, beside the downloading node
constexpr uint32_t kHandle = 77;
// Over the small timer's minute, so an answered contact goes to the back of its bucket and
// the next hello goes to another leaf.
constexpr uint32_t kRecheckSeconds = 90;

// Keeps the handle the download thread gives each download, by the file's SHA-1.
class HandleRecorder final : public download::DownloadDisplay {
 public:
  void AddVisualReference(uint32_t handle, const tdownload& download) override {
    std::lock_guard lock(mutex_);
    handles_[download.hash_sha1] = handle;
  }
  void SourcesAttached(uint32_t, const tdownload&) override {}
  void SizeAndTags(uint32_t, const tdownload&) override {}
  void BitField(uint32_t, const tdownload&) override {}
  void Completed(uint32_t, const tdownload&) override {}

  uint32_t Handle(const std::string& sha1) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(sha1);
    return it == handles_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint32_t> handles_;
};

// A leaf's side whose found sources go on to a whole node's new-source list, as the node's
// own side hands them to its download thread.
class ForwardingSide final : public MemorySide {
 public:
  ForwardingSide(uint32_t ip, uint16_t port, overlay::tzelk& node)
      : MemorySide(ip, port), node_(node) {}
  void AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> found) override {
    std::lock_guard lock(mutex);
    for (auto& source : found) {
      forwarded.push_back(Forwarded{source->ip, source->porta, source->handle_download});
      node_.lista_risorse_temp.Add(std::move(source));
    }
  }

  struct Forwarded {
    uint32_t ip;
    uint16_t port;
    uint32_t handle;
  };
  std::vector<Forwarded> forwarded;  // guarded by `mutex`

 private:
  overlay::tzelk& node_;
};

struct SharedFile {
  std::string name;
  std::string title;
  std::string keyword;  // a word of its title that no other file has
  std::string content;
  std::string sha1;  // OpenSSL's
  overlay::record_file_library record;
};

SharedFile MakeFile(std::string name, std::string title, std::string keyword, int64_t size,
                    uint32_t seed) {
  SharedFile file{std::move(name), std::move(title), std::move(keyword),
                  transfer::test::E2eContent(size, seed), {}, {}};
  file.sha1 = transfer::test::E2eSha1(file.content);
  return file;
}

uint32_t FirstWord(const std::string& sha1) {
  return CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(sha1.data())).w[0];
}

std::string GeneralField(const std::string& word) {
  std::string f{char(20), static_cast<char>(word.size())};
  Put16(f, QrpHash(word));
  return f + word;
}

class DhtLeavesSearch : public DhtLeavesTest {
 protected:
  void SetUp() override {
    loop = &loop_;
    contact_recheck_seconds = kRecheckSeconds;
    transfer::test::TransferNodeOptions up;
    up.address = LeafText(kPublisher);
    up.clock = &clock_;
    up.firewalled = false;
    sharer_ = std::make_unique<transfer::test::TransferNode>(loop_, up);
    ASSERT_TRUE(sharer_->Start());
    transfer::test::TransferNodeOptions down;
    down.address = LeafText(kDownloader);
    down.download = true;
    down.sync_folder = (home_.home() / "sync").string();
    down.clock = &clock_;
    down.firewalled = false;
    down.display = handles_;
    downloader_ = std::make_unique<transfer::test::TransferNode>(loop_, down);
    ASSERT_TRUE(downloader_->Start());
    // A node stores only what lies within 2^24 of its identifier's first word: two leaves
    // next to each file's hash and to each file's keyword. Their first words differ from
    // each other's in bits 16 and up, so each admits the other.
    uint32_t targets[4];
    for (size_t f = 0; f < 2; ++f) {
      targets[f] = FirstWord(files[f].sha1);
      targets[2 + f] = KeywordTarget(files[f].keyword).w[0];
    }
    const int holders[][2] = {{1, 2}, {3, 4}, {6, 7}, {8, 9}};
    for (size_t t = 0; t < 4; ++t) {
      holder_words_[t] = targets[t];
      first_words[static_cast<size_t>(holders[t][0])] = targets[t] ^ 0x00010203u;
      first_words[static_cast<size_t>(holders[t][1])] = targets[t] ^ 0x00020406u;
    }
    sides.resize(kLeaves);
    auto forwarding = std::make_unique<ForwardingSide>(LeafIp(kDownloader), sharer_->Port(),
                                                       downloader_->node());
    forwarding_ = forwarding.get();
    sides[kDownloader] = std::move(forwarding);
    // The sharing node's upload server answers the publisher's firewall checks.
    StartLeaves(sharer_->Port(), [](int i) { return i != kPublisher; });
  }
  void TearDown() override {
    DhtLeavesTest::TearDown();
    downloader_.reset();
    sharer_.reset();
  }

  // Writes the file to the share folder and shares it from the sharing node and, in the
  // DHT, from the publisher leaf.
  void Share(SharedFile& file) {
    const std::filesystem::path folder = home_.home() / "share";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / file.name).string();
    ::taliq::test::WriteFile(path, file.content);
    sharer_->Share(path, file.content);
    overlay::record_file_library& r = file.record;
    r.hash_sha1 = file.sha1;
    r.crcsha1 = CrcString(r.hash_sha1);
    r.title = file.title;
    r.path = path;
    r.ext = ".bin";
    r.fsize = file.content.size();
    r.param1 = 192;
    r.param3 = 240;
    sides[kPublisher]->Share(r);
  }

  bool AllReachable() {
    for (auto& side : sides) {
      if (side->Firewalled()) return false;
    }
    return true;
  }

  // Whether a leaf next to the target with first word `word` holds something for it.
  template <typename F>
  bool Held(uint32_t word, F count) {
    for (int i = 0; i < kLeaves; ++i) {
      const uint32_t first = first_words[static_cast<size_t>(i)];
      if (first != 0 && (first ^ word) <= (1u << 24) && Ask(i, count) > 0) return true;
    }
    return false;
  }

  // A source search's sources carry the publisher's LAN address; a keyword hit's do not.
  static bool FromSourceSearch(const overlay::trisorsa_download& s) {
    return s.ip_interno == LeafIp(kPublisher);
  }

  // Whether the searcher holds a keyword hit for `file` and a source from a source search.
  bool Found(const SharedFile& file) {
    MemorySide& side = *sides[kSearcher];
    return side.Locked([&] {
      bool hit = false, source = false;
      for (const auto& h : side.hits) hit |= h->hash_sha1 == file.sha1;
      for (const auto& s : side.sources) source |= FromSourceSearch(*s);
      return hit && source;
    });
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  ::taliq::test::TempHome home_;
  transfer::test::E2eClock clock_;
  std::shared_ptr<HandleRecorder> handles_ = std::make_shared<HandleRecorder>();
  std::unique_ptr<transfer::test::TransferNode> sharer_;
  std::unique_ptr<transfer::test::TransferNode> downloader_;
  ForwardingSide* forwarding_ = nullptr;
  SharedFile files[2] = {
      MakeFile("quokka_sunrise.bin", "quokka sunrise", "quokka", 3 * 256 * 1024 + 1234, 1),
      MakeFile("wombat_lullaby.bin", "wombat lullaby", "wombat", 5000, 2),
  };
  uint32_t holder_words_[4] = {};
};

TEST_F(DhtLeavesSearch, EveryLeafBecomesReachableAndAPublishedFileIsFoundAndDownloaded) {
  const uint32_t started = clock;
  for (int i = 0; i < kLeaves; ++i) {
    if (i != kPublisher) threads[static_cast<size_t>(i)]->SetBootstrapCandidate(LeafIp(kPublisher), port);
  }
  // A leaf tests its contacts with hellos once its bucket has 7 (fewer than 4 places free).
  // One that bootstrapped while the first leaf knew few others is given it again, as a node
  // is given the peers it talks to.
  ASSERT_TRUE(RunUntil(300, [&] {
    bool all = true;
    for (int i = 0; i < kLeaves; ++i) {
      if (Ask(i, [](DhtEngine& e) { return e.root().getNumContacts(); }) >= 7) continue;
      all = false;
      if (i != kPublisher && (clock - started) % 20 == 0) {
        threads[static_cast<size_t>(i)]->SetBootstrapCandidate(LeafIp(kPublisher), port);
      }
    }
    return all;
  })) << "bootstrap";

  // A leaf asks for a firewall check after each hello answered. Among ten leaves the
  // lookups keep every contact fresh, so a contact would be due its next hello only an hour
  // or more later: the leaves recheck answered contacts after 90 seconds instead.
  const bool reachable = RunUntil(900, [&] { return AllReachable(); });
  for (int i = 0; i < kLeaves; ++i) {
    EXPECT_FALSE(sides[static_cast<size_t>(i)]->Firewalled()) << LeafText(i);
    EXPECT_GT(Ask(i, [](DhtEngine& e) { return e.firewall_results(); }), 2u) << LeafText(i);
    EXPECT_EQ(sides[static_cast<size_t>(i)]->OwnAddress(), LeafIp(i));
  }
  ASSERT_TRUE(reachable);
  std::printf("every leaf reachable after %u simulated seconds\n", clock.load() - started);

  for (SharedFile& file : files) Share(file);

  // Publish to findable: until the leaves that a search asks hold the source and the
  // keyword, then one search from another leaf, by keyword and by hash. A second lookup for
  // a target that one still runs for gets no node answers, so the search is made once.
  const uint32_t published = clock;
  const auto wall = std::chrono::steady_clock::now();
  const auto wall_seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  };
  const SharedFile& wanted = files[0];
  ASSERT_TRUE(RunUntil(600, [&] {
    return Held(holder_words_[0], [&](DhtEngine& e) { return e.store().SourceCount(wanted.sha1); }) &&
           Held(holder_words_[2], [](DhtEngine& e) { return e.store().keyword_file_count(); });
  })) << "stored";
  const uint32_t stored = clock - published;
  const double stored_wall = wall_seconds();
  Ask(kSearcher, [&](DhtEngine& e) {
    e.AddDownloadHash(wanted.sha1, kHandle);
    e.StartKeywordSearch(KeywordTarget(wanted.keyword), 500, 255, 10, GeneralField(wanted.keyword));
    e.StartSourceSearch(wanted.sha1, 0);
    return 0;
  });
  ASSERT_TRUE(RunUntil(60, [&] { return Found(wanted); })) << "findable";
  std::printf(
      "publish to stored: %u simulated s (%.2f s wall); to found by keyword and hash: %u "
      "simulated s (%.2f s wall)\n",
      stored, stored_wall, clock.load() - published, wall_seconds());

  MemorySide& side = *sides[kSearcher];
  side.Locked([&] {
    const record_search_result* hit = nullptr;
    for (const auto& h : side.hits) {
      if (h->hash_sha1 == wanted.sha1) hit = h.get();
    }
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->search_id, 500);
    EXPECT_EQ(hit->crcsha1, wanted.record.crcsha1);
    EXPECT_EQ(hit->title, wanted.title);
    EXPECT_EQ(hit->filenameS, wanted.name);
    EXPECT_EQ(hit->fsize, static_cast<int64_t>(wanted.content.size()));
    EXPECT_EQ(hit->amime, 0);
    EXPECT_EQ(hit->param1, 192u);
    EXPECT_EQ(hit->param3, 240u);
    EXPECT_EQ(hit->ip_user, LeafIp(kPublisher));
    EXPECT_EQ(hit->port_user, port);
    EXPECT_TRUE(hit->being_downloaded);
    bool direct = false;
    for (const auto& s : side.sources) {
      direct |= FromSourceSearch(*s) && s->handle_download == kHandle &&
                s->ip == LeafIp(kPublisher) && s->porta == port &&
                s->nickname.rfind("dht", 0) == 0;
    }
    EXPECT_TRUE(direct);
  });

  // The download: the downloading node takes the file by hash and size alone; its leaf
  // searches the sources for the handle the download thread gave it.
  downloader_->Download(wanted.name, wanted.sha1, static_cast<int64_t>(wanted.content.size()),
                        {});
  ASSERT_TRUE(transfer::test::Pump(
      loop_, [&] { return handles_->Handle(wanted.sha1) != 0; }, std::chrono::seconds(60)));
  const uint32_t handle = handles_->Handle(wanted.sha1);
  Ask(kDownloader, [&](DhtEngine& e) {
    e.AddDownloadHash(wanted.sha1, handle);
    e.StartSourceSearch(wanted.sha1, 0);
    return 0;
  });
  ASSERT_TRUE(RunUntil(60, [&] {
    return forwarding_->Locked([&] {
      for (const auto& f : forwarding_->forwarded) {
        if (f.ip == LeafIp(kPublisher) && f.port == port && f.handle == handle) return true;
      }
      return false;
    });
  })) << "source for the download";
  ASSERT_TRUE(transfer::test::Pump(
      loop_, [&] { return downloader_->Completions() > 0; }, std::chrono::seconds(240)))
      << "download";
  const std::string got =
      transfer::test::E2eReadFile((home_.home() / "sync" / wanted.name).string());
  EXPECT_EQ(got.size(), wanted.content.size());
  EXPECT_TRUE(transfer::test::E2eSha1(got) == wanted.sha1);
}

}  // namespace
}  // namespace taliq::transfer::dht
