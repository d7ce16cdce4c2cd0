// The node's DHT publish lists as the library code fills them, with a stand-in DHT thread that
// keeps the pending magnet list.
#include "transfer/dht/publish_lists.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process.h"

namespace taliq::transfer::dht {
namespace {

// Takes the place of the DHT thread and records the SHA-1 of each magnet queued on it. Fillers
// call in from their own threads while a test reads, so both sides take the mutex and `magnets`
// returns a copy.
class FakeDht final : public TThread, public DhtPendingMagnets {
 public:
  void AddPendingMagnet(const record_file_library& record) override {
    std::lock_guard lock(mutex_);
    magnets_.push_back(record.hash_sha1);
  }
  std::vector<std::string> magnets() {
    std::lock_guard lock(mutex_);
    return magnets_;
  }

 protected:
  // Does no work but stays alive until the thread is told to terminate; the short sleep keeps it
  // from using a whole core.
  void Execute() override {
    while (!Terminated()) Sleep(1);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> magnets_;
};

// `process_` is declared before `node_` because the node is built from it and must be destroyed
// first.
class PublishListsTest : public ::testing::Test {
 protected:
  PublishListsTest() : node_(process_, Options()) {}
  ~PublishListsTest() override {
    // Only a node that Start brought up is disconnected; one test builds its own nodes and leaves
    // this one unconnected.
    if (started_) node_.disconnect();
  }

  static overlay::NodeOptions Options() {
    overlay::NodeOptions options;
    options.host_name = [] { return std::string(); };
    return options;
  }

  // Brings the node up, with the stand-in DHT thread when `with_dht`.
  void Start(bool with_dht) {
    if (with_dht) {
      // The factory must be in place before create_network_threads runs. The node receives
      // ownership of the thread, so `dht_` is a borrowed pointer, good only as long as the node
      // keeps the thread.
      node_.thread_factories.dht = [this](overlay::tzelk&) {
        auto thread = std::make_unique<FakeDht>();
        dht_ = thread.get();
        return std::unique_ptr<TThread>(std::move(thread));
      };
    }
    // The lists are made before the threads, so a thread finds them ready when it starts. The test
    // that builds its own nodes follows the same order.
    node_.connect();
    node_.init_network_threads();
    node_.init_network_lists();
    node_.create_network_lists();
    node_.create_network_threads();
    started_ = true;
  }

  // The hash is one character repeated 20 times, so tests can tell records apart by a letter. The
  // artist is filled in as well, so an empty title alone does not leave a record without keywords.
  static record_file_library Record(char first, std::string title) {
    record_file_library r;
    r.hash_sha1 = std::string(20, first);
    r.title = std::move(title);
    r.amime = 1;
    r.artist = "Somebody Famous";
    return r;
  }

  std::vector<std::string> Hashes() {
    std::vector<std::string> out;
    node_.DHT_hashFiles.ForEach([&](const std::string& h) { out.push_back(h); });
    return out;
  }
  std::vector<std::string> Keywords() {
    std::vector<std::string> out;
    node_.DHT_KeywordFiles.ForEach(
        [&](const overlay::DhtKeywordEntry& e) { out.push_back(e.keyword); });
    return out;
  }

  tprocess process_;
  overlay::tzelk node_;
  FakeDht* dht_ = nullptr;
  bool started_ = false;
  tindex index_;
};

TEST_F(PublishListsTest, AddFileOnTheFlyByDhtAndKind) {
  // Without a DHT thread nothing is listed. With one, a full publish adds the hash and the
  // keywords, while a key-only publish adds the keywords and queues a magnet in place of the hash.
  struct Case {
    bool with_dht;
    bool just_key;
    std::string title;
    size_t hashes;
    bool keywords;
    size_t magnets;
  };
  const Case cases[] = {
      {false, false, "Midnight Harbour", 0, false, 0},
      {true, false, "Midnight Harbour", 1, true, 0},
      {true, true, "Midnight Harbour", 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dht " << c.with_dht << " justKey " << c.just_key);
    // Each case gets a fresh process and node, so the lists start empty and one case cannot add to
    // the counts of the next.
    tprocess process;
    overlay::tzelk node(process, Options());
    FakeDht* dht = nullptr;
    if (c.with_dht) {
      node.thread_factories.dht = [&dht](overlay::tzelk&) {
        auto thread = std::make_unique<FakeDht>();
        dht = thread.get();
        return std::unique_ptr<TThread>(std::move(thread));
      };
    }
    node.connect();
    node.init_network_threads();
    node.init_network_lists();
    node.create_network_lists();
    node.create_network_threads();
    addFileOntheFly(node, Record('a', c.title), c.just_key, index_);
    EXPECT_EQ(node.DHT_hashFiles.size(), c.hashes);
    EXPECT_EQ(node.DHT_KeywordFiles.size() > 0, c.keywords);
    // The magnets must be read before the disconnect below, because the node owns the thread that
    // holds them.
    EXPECT_EQ(dht ? dht->magnets().size() : 0u, c.magnets);
    node.disconnect();
  }
}

TEST_F(PublishListsTest, KeyOnlyWithoutKeywordsQueuesNoMagnet) {
  // The DHT thread has to run here: without it the magnet list would be empty for another reason.
  // The title and the artist are both blank, so there is no keyword to publish under, and no
  // magnet is queued either.
  Start(true);
  record_file_library r = Record('b', "");
  r.artist.clear();
  addFileOntheFly(node_, r, true, index_);
  EXPECT_EQ(node_.DHT_KeywordFiles.size(), 0u);
  EXPECT_TRUE(dht_->magnets().empty());
}

TEST_F(PublishListsTest, SetGlobalMovesAndClearEmpties) {
  Start(false);
  std::vector<TDHTKeyword> source;
  index_.common_keywords_from_file(Record('c', "Winter Garden"), source);
  // The size is taken before the call, which moves the entries out and leaves `source` empty. The
  // check that it is above 0 keeps the later comparison from passing on nothing.
  const size_t made = source.size();
  ASSERT_GT(made, 0u);
  keywordsFile_SetGlobal(node_, source);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(node_.DHT_KeywordFiles.size(), made);
  clear_keywordsFiles(node_);
  EXPECT_EQ(node_.DHT_KeywordFiles.size(), 0u);
}

TEST_F(PublishListsTest, HashListTakesSharedTwentyByteHashesOnly) {
  Start(false);
  // The table is filed by the first byte of the hash. Both 'x' records carry the same hash but
  // only one is shared, so a second 'x' in the result would mean an unshared file got in. The 'y'
  // record is shared but its hash has one byte.
  tindex::Table<record_file_library> table;
  auto add = [&](char first, bool shared, size_t len) {
    auto r = std::make_unique<record_file_library>();
    r->hash_sha1 = std::string(len, first);
    r->shared = shared;
    table[static_cast<uint8_t>(first)].push_back(std::move(r));
  };
  add('x', true, 20);
  add('x', false, 20);
  add('y', true, 1);
  add('z', true, 20);
  DHT_generate_hashFilelist(node_, table);
  EXPECT_EQ(Hashes(), (std::vector<std::string>{std::string(20, 'x'), std::string(20, 'z')}));
  clear_hashFilelist(node_);
  EXPECT_TRUE(Hashes().empty());
}

TEST_F(PublishListsTest, ConcurrentFillersAndClearers) {
  Start(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. Even rounds add
    // hashes, odd rounds queue magnets, and each thread clears both lists in rounds 0, 50, 100 and
    // 150, so filling and clearing overlap.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        addFileOntheFly(node_, Record(char('a' + t), "Song Number"), (i % 2) == 1, index_);
        if (i % 50 == 0) {
          clear_hashFilelist(node_);
          clear_keywordsFiles(node_);
        }
      }
    });
  }
  // All threads must end before the sizes are read and before the fixture they point into goes
  // away.
  for (std::thread& thread : threads) thread.join();
  // What survives depends on when the clears fall, so only upper bounds hold: 800 hashes for 800
  // calls, and 6400 keywords at no more than eight per file.
  EXPECT_LE(node_.DHT_hashFiles.size(), 4u * 200u);
  EXPECT_LE(Keywords().size(), 4u * 200u * 8u);
}

}  // namespace
}  // namespace taliq::transfer::dht
