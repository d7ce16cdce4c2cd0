#include "fs/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/listing_thumbnail.h"
#include "fs/local_adapter.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/fs/account_fakes.h"

namespace taliq {
namespace {

using test::FakeIdentity;
using test::Rows;

namespace fsys = std::filesystem;
using namespace std::chrono_literals;



// A storage adapter driven by a script: whether connecting fails, what a
// listing holds, and an optional gate that holds Connect until the test
// opens it. Connect and CollectDirectoryEntries run on the listing thread.
class FakeAdapter : public tfs_taliq_adapter {
 public:
  FakeAdapter(AdapterHost* host, const AdapterSettings& settings)
      : tfs_taliq_adapter(host, settings), facade_(dynamic_cast<tfs*>(host)) {}

  void Connect() override {
    ++connects;
    if (gate != nullptr) gate->wait();
    if (connect_fails) {
      facade_->SetRaisedError("Connection refused", fID);
      return;
    }
    fConnected = true;
    List(fAddress);
  }
  bool CollectDirectoryEntries(const std::string& path, const std::string&,
                               std::vector<tfs_entry_information>&, bool,
                               const std::vector<std::string>&, const std::string&) override {
    listed_paths.push_back(path);
    List(path);
    return true;
  }
  void Disconnect() override {
    ++disconnects;
    fConnected = false;
  }

  // Script, set before navigating.
  bool connect_fails = false;
  std::vector<TAdvancedSearchRec> entries;
  std::latch* gate = nullptr;

  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::vector<std::string> listed_paths;

 private:
  void List(const std::string& path) {
    fRefreshing = true;
    facade_->SetLastURI(path);
    DirectoryListing = entries;
    fRefreshing = false;
    fAdapterListingAvailable = true;
  }

  tfs* facade_;
};

class ListingTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    CurrentApplicationID = 0;
    auto identity = std::make_unique<FakeIdentity>();
    identity_ = identity.get();
    process().uid = std::move(identity);
    InstallAccountLocations(&rows_);
    RegisterLocationAdapter(ltFTP, [this](AdapterHost* host, const AdapterSettings& settings) {
      auto adapter = std::make_shared<FakeAdapter>(host, settings);
      made_.push_back(adapter);
      return adapter;
    });
  }
  void TearDown() override {
    InstallAccountLocations(nullptr);
    InstallEncryptedItemRegistry(nullptr);
    RegisterLocationAdapter(ltFTP, nullptr);
    process().uid.reset();
  }

  // One FTP location at ftp://host, made into a fake adapter of `facade`.
  FakeAdapter& AddFtpLocation(tfs& facade) {
    rows_.rows = {{{"alias", "files"},
                   {"location_id", "ftp-1"},
                   {"location_type", "FTP"},
                   {"uri", "ftp://host"}}};
    facade.DoUpdateRemoteServices();
    EXPECT_EQ(facade.AvailAdapters().size(), 1u);
    return *made_.back();
  }

  std::string Dir(const std::string& name) {
    std::string path = (home() / name).string();
    fsys::create_directories(path);
    return path;
  }

  // Records the facade's listing events as text, naming listings by the
  // order in which they were made ("L1", "L2", ...).
  void Record(tfs& facade) {
    auto name = [this](void* sender) {
      auto it = names_.find(sender);
      return it == names_.end() ? std::string("?") : it->second;
    };
    facade.OnRefreshing = [&, name](void* s) { events_.push_back("refreshing " + name(s)); };
    facade.OnRefreshingFinished = [&, name](void* s) { events_.push_back("finished " + name(s)); };
    facade.OnClear = [&, name](void* s) { events_.push_back("clear " + name(s)); };
    facade.OnNewItemAvailable = [&](tfs_taliq_adapter* adapter, void*, TMacShell* shell,
                                    const std::string& image) {
      EXPECT_EQ(adapter, facade.local());
      events_.push_back("item " + shell->GetobjectName());
      thumbnails_[shell->GetobjectName()] = image;
    };
    facade.OnNewRemoteItemAvailable = [&](const RemoteItemNotice& notice) {
      remote_.push_back(notice);
      events_.push_back("remote " + notice.filename);
    };
  }

  void Navigate(tfs& facade, const std::string& location) {
    facade.SetPath(location);
    names_[facade.RefreshList().back().get()] = "L" + std::to_string(names_.size() + 1);
  }

  void Settle(tfs& facade) {
    ASSERT_TRUE(loop_.RunUntil([&] { return facade.RefreshList().empty(); }, 10s));
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  FakeIdentity* identity_ = nullptr;
  Rows rows_;
  std::vector<std::shared_ptr<FakeAdapter>> made_;
  std::map<void*, std::string> names_;
  std::vector<std::string> events_;
  std::map<std::string, std::string> thumbnails_;
  std::vector<RemoteItemNotice> remote_;
};

TEST_F(ListingTest, EmptyFolderGivesOnlyStartAndEnd) {
  tfs facade;
  Record(facade);
  Navigate(facade, Dir("empty"));
  Settle(facade);
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "finished L1"}));
}

TEST_F(ListingTest, MissingFolderListsNothing) {
  tfs facade;
  Record(facade);
  Navigate(facade, (home() / "no/such/folder").string());
  Settle(facade);
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "finished L1"}));
}

// The exact order of two quick navigations: the second asks the first to
// stop, the first leaves (clear, finished), then the second starts again
// and delivers. The first listing is held inside its adapter's Connect so
// that the second arrives while it is still working.
TEST_F(ListingTest, QuickSecondNavigationStopsTheFirst) {
  std::string local = Dir("second");
  test::WriteFile(local + "/x.txt", "x");
  test::WriteFile(local + "/y.txt", "y");
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  std::latch gate(1);
  adapter.gate = &gate;
  adapter.entries = {TAdvancedSearchRec{false, false, "never.txt", 0, 5, 0}};
  Record(facade);

  Navigate(facade, "ftp://host/pub");
  ASSERT_TRUE(loop_.RunUntil([&] { return adapter.connects == 1; }, 10s));
  Navigate(facade, local);
  ASSERT_TRUE(loop_.RunUntil(
      [&] { return std::count(events_.begin(), events_.end(), "refreshing L2") == 1; }, 10s));
  gate.count_down();
  Settle(facade);

  std::vector<std::string> expected = {"refreshing L1", "refreshing L2", "clear L1", "finished L1",
                                       "refreshing L2"};
  ASSERT_EQ(events_.size(), expected.size() + 3);
  EXPECT_EQ(std::vector<std::string>(events_.begin(), events_.begin() + 5), expected);
  std::vector<std::string> items(events_.begin() + 5, events_.end() - 1);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"item x.txt", "item y.txt"}));
  EXPECT_EQ(events_.back(), "finished L2");
  EXPECT_TRUE(remote_.empty());
}

// Two quick local navigations, whichever listing reaches the main thread
// first: once the second has asked the first to stop, the first finishes at
// most the pass it is in and leaves before the second delivers, and the
// second then delivers all its items.
TEST_F(ListingTest, QuickLocalNavigationsKeepTheOrder) {
  std::string first = Dir("first");
  for (int i = 0; i < 20; ++i) test::WriteFile(first + "/a" + std::to_string(i), "a");
  std::string second = Dir("second");
  for (int i = 0; i < 3; ++i) test::WriteFile(second + "/b" + std::to_string(i), "b");
  tfs facade;
  Record(facade);
  Navigate(facade, first);
  Navigate(facade, second);
  Settle(facade);

  auto at = [&](const std::string& event) {
    return std::find(events_.begin(), events_.end(), event) - events_.begin();
  };
  ptrdiff_t asked = at("refreshing L2");
  ptrdiff_t cleared = at("clear L1");
  ptrdiff_t finished_first = at("finished L1");
  // The first listing may also have delivered everything before the second
  // looked; then the second starts only once.
  ASSERT_EQ(finished_first, cleared + 1);
  ASSERT_LE(asked, finished_first + 1);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "refreshing L2"), asked < cleared ? 2 : 1);
  ASSERT_EQ(events_[static_cast<size_t>(finished_first + 1)], "refreshing L2");
  // The first listing finishes the pass it is in: at most that one item.
  ptrdiff_t late = std::count_if(events_.begin() + asked, events_.end(),
                                 [](const std::string& e) { return e.starts_with("item a"); });
  EXPECT_LE(late, 1);
  for (ptrdiff_t i = cleared; i < static_cast<ptrdiff_t>(events_.size()); ++i) {
    EXPECT_FALSE(events_[static_cast<size_t>(i)].starts_with("item a")) << i;
  }
  std::vector<std::string> tail(events_.begin() + finished_first + 2, events_.end());
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_EQ(tail.back(), "finished L2");
  tail.pop_back();
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"item b0", "item b1", "item b2"}));
}

// A folder of several blocks: every item once, in the enumeration's order,
// with the enumerator's cursor on the item during its event.
TEST_F(ListingTest, LargeFolderGivesEveryItemOnceInOrder) {
  const std::string folder = Dir("large");
  const int count = static_cast<int>(2 * kListingBlockItems + 7);
  for (int i = 0; i < count; ++i) test::WriteFile(folder + "/f" + std::to_string(i), "x");
  tfs facade;
  Record(facade);
  std::vector<int32_t> indexes;
  std::vector<std::string> names;
  facade.OnNewItemAvailable = [&](tfs_taliq_adapter*, void*, TMacShell* shell,
                                  const std::string&) {
    indexes.push_back(shell->item_index());
    names.push_back(shell->GetobjectName());
    EXPECT_EQ(shell->GetFullPath(), folder + "/" + shell->GetobjectName());
  };
  Navigate(facade, folder);
  Settle(facade);

  ASSERT_EQ(names.size(), static_cast<size_t>(count));
  EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
  EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "finished L1"}));
}

// A navigation made from inside an item's event (a newer listing now
// waits): the older listing raises no further item event, even for the
// rest of its block, and the newer one lists its folder.
TEST_F(ListingTest, NavigationDuringABlockStopsTheRestOfIt) {
  const std::string first = Dir("first");
  for (int i = 0; i < 50; ++i) test::WriteFile(first + "/a" + std::to_string(i), "a");
  const std::string second = Dir("second");
  test::WriteFile(second + "/b0", "b");
  tfs facade;
  Record(facade);
  std::vector<std::string> items;
  facade.OnNewItemAvailable = [&](tfs_taliq_adapter*, void*, TMacShell* shell,
                                  const std::string&) {
    items.push_back(shell->GetobjectName());
    if (items.size() == 1) Navigate(facade, second);
  };
  Navigate(facade, first);
  Settle(facade);

  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].starts_with("a"));
  EXPECT_EQ(items[1], "b0");
}

TEST_F(ListingTest, ThumbnailTable) {
  identity_->signed_in = false;
  std::string dir = Dir("pictures.v2");
  const std::string jpeg("\xff\xd8\xff\xe0jpeg\0bytes", 14);
  test::WriteFile(dir + "/photo.JPG", jpeg);
  test::WriteFile(dir + "/image.png", "png");
  test::WriteFile(dir + "/noext", "plain");
  test::WriteFile(dir + "/clip.mp4", "video");
  test::WriteFile(dir + "/secret.qj", "cipher");
  fsys::create_directories(dir + "/folder.gif");
  test::WriteFile(dir + "/huge.bmp", "");
  fsys::resize_file(dir + "/huge.bmp", kMaxThumbnailFileSize + 1);

  tfs facade;
  Record(facade);
  Navigate(facade, dir);
  Settle(facade);
  ASSERT_EQ(thumbnails_.size(), 7u);
  EXPECT_EQ(thumbnails_["photo.JPG"], jpeg);
  EXPECT_EQ(thumbnails_["image.png"], "png");
  EXPECT_EQ(thumbnails_["noext"], "");
  EXPECT_EQ(thumbnails_["clip.mp4"], "");
  EXPECT_EQ(thumbnails_["secret.qj"], "");
  EXPECT_EQ(thumbnails_["folder.gif"], "");
  EXPECT_EQ(thumbnails_["huge.bmp"], "");
}

// The identity store's registry of encrypted items, fed by the test.
class FakeRegistry : public EncryptedItemRegistry {
 public:
  int32_t uri_Path2ID(const std::string& path) override {
    std::string name = path.substr(path.rfind('/') + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].OriginalURI.ends_with("/" + name) || rows[i].ResultURI.ends_with("/" + name)) {
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }
  bool uri(int32_t id, TZEMURIRegistry& result) override {
    if (id < 0 || id >= static_cast<int32_t>(rows.size())) return false;
    result = rows[static_cast<size_t>(id)];
    return true;
  }
  void decrypt_file(const std::string& path, std::string& ms) override {
    std::string content = test::ReadFile(path);
    if (content == "broken") throw std::runtime_error("cannot decipher");
    ms += "plain:" + content;
  }
  std::vector<TZEMURIRegistry> rows;
};

TEST_F(ListingTest, EncryptedPicturesShowTheirPlainContent) {
  std::string dir = Dir("vault");
  test::WriteFile(dir + "/a1b2.qj", "cipher-png");
  test::WriteFile(dir + "/c3d4.qj", "cipher-doc");
  test::WriteFile(dir + "/e5f6.qj", "broken");
  test::WriteFile(dir + "/g7h8.qj", "unregistered");
  FakeRegistry registry;
  registry.rows = {{"loc", "/Users/me/Photo.PNG", "/x/a1b2.qj"},
                   {"loc", "/Users/me/letter.doc", "/x/c3d4.qj"},
                   {"loc", "/Users/me/broken.jpg", "/x/e5f6.qj"}};

  struct Case {
    const char* what;
    bool signed_in;
    bool installed;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"signed in",
       true,
       true,
       {{"a1b2.qj", "plain:cipher-png"}, {"c3d4.qj", ""}, {"e5f6.qj", ""}, {"g7h8.qj", ""}}},
      {"signed out",
       false,
       true,
       {{"a1b2.qj", ""}, {"c3d4.qj", ""}, {"e5f6.qj", ""}, {"g7h8.qj", ""}}},
      {"no registry yet",
       true,
       false,
       {{"a1b2.qj", ""}, {"c3d4.qj", ""}, {"e5f6.qj", ""}, {"g7h8.qj", ""}}},
  };
  for (const Case& c : cases) {
    identity_->signed_in = c.signed_in;
    InstallEncryptedItemRegistry(c.installed ? &registry : nullptr);
    thumbnails_.clear();
    tfs facade;
    Record(facade);
    Navigate(facade, dir);
    Settle(facade);
    // An item whose picture fails to decipher is still listed.
    EXPECT_EQ(thumbnails_, c.expected) << c.what;
  }
}

TEST_F(ListingTest, AdapterListingDeliversEachEntry) {
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  adapter.entries = {TAdvancedSearchRec{true, true, "docs", 16, 0, 0},
                     TAdvancedSearchRec{true, false, "empty", 16, 0, 0},
                     TAdvancedSearchRec{false, true, "a.txt", 0, 42, 0}};
  Record(facade);
  Navigate(facade, "ftp://host/pub");
  Settle(facade);

  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "remote docs", "remote empty",
                                               "remote a.txt", "finished L1"}));
  ASSERT_EQ(remote_.size(), 3u);
  EXPECT_EQ(remote_[0].adapter, &adapter);
  // The adapter was not connected: it connected and listed its start folder.
  EXPECT_EQ(remote_[0].path, "ftp://host/docs");
  EXPECT_EQ(remote_[0].resource_type, TZEMResourceType::rtCollection);
  EXPECT_TRUE(remote_[0].has_sub_items);
  EXPECT_EQ(remote_[1].resource_type, TZEMResourceType::rtCollection);
  EXPECT_FALSE(remote_[1].has_sub_items);
  EXPECT_EQ(remote_[2].resource_type, TZEMResourceType::rtElement);
  EXPECT_FALSE(remote_[2].has_sub_items);
  EXPECT_EQ(remote_[2].file_size, 42);
  EXPECT_EQ(adapter.connects, 1);
  EXPECT_EQ(adapter.disconnects, 0);
  EXPECT_FALSE(adapter.Refreshing());

  // Connected now: the next navigation lists the folder asked for.
  events_.clear();
  remote_.clear();
  Navigate(facade, "ftp://host/pub/docs");
  Settle(facade);
  EXPECT_EQ(adapter.listed_paths, (std::vector<std::string>{"ftp://host/pub/docs"}));
  ASSERT_EQ(remote_.size(), 3u);
  EXPECT_EQ(remote_[2].path, "ftp://host/pub/docs/a.txt");
  EXPECT_EQ(adapter.connects, 1);
}

TEST_F(ListingTest, AdapterThatFailsToConnectIsDisconnectedAndReported) {
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  adapter.connect_fails = true;
  std::vector<std::pair<std::string, std::string>> errors;
  facade.OnError = [&](const std::string& message, const std::string& id) {
    errors.emplace_back(message, id);
  };
  Record(facade);
  Navigate(facade, "ftp://host/pub");
  Settle(facade);
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "finished L1"}));
  EXPECT_EQ(adapter.disconnects, 1);
  EXPECT_GE(adapter.connects, 1);
  ASSERT_TRUE(loop_.RunUntil([&] { return facade.RaisedErrorMsgID().empty(); }, 5s));
  ASSERT_FALSE(errors.empty());
  for (const auto& error : errors) {
    EXPECT_EQ(error, std::make_pair(std::string("Connection refused"), std::string("ftp-1")));
  }
}

// Signing out while a listing still works on an adapter: the listing is
// stopped, the facade returns to its local adapter, and the adapter lives
// exactly as long as someone still holds it.
TEST_F(ListingTest, SignOutStopsListingsOfTheAccountsAdapters) {
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  std::latch gate(1);
  adapter.gate = &gate;
  std::weak_ptr<FakeAdapter> alive = made_.back();
  made_.clear();
  Record(facade);
  Navigate(facade, "ftp://host/pub");
  ASSERT_TRUE(loop_.RunUntil([&] { return adapter.connects == 1; }, 10s));
  identity_->signed_in = false;
  gate.count_down();
  facade.DoUpdateRemoteServices();
  EXPECT_TRUE(facade.AvailAdapters().empty());
  EXPECT_TRUE(facade.RefreshList().empty());
  EXPECT_EQ(facade.Adapter(), facade.local());
  EXPECT_FALSE(facade.isRemotePath);
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "finished L1"}));
  // The ended listing still holds it until the facade frees its listings.
  ASSERT_TRUE(loop_.RunUntil([&] { return alive.expired(); }, 5s));
}

// A listing keeps a location's adapter alive after the row that made it is
// gone.
TEST_F(ListingTest, AdapterDroppedFromTheListOutlivesItsListing) {
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  std::latch gate(1);
  adapter.gate = &gate;
  adapter.entries = {TAdvancedSearchRec{false, false, "late.txt", 0, 1, 0}};
  std::weak_ptr<FakeAdapter> alive = made_.back();
  made_.clear();
  Record(facade);
  Navigate(facade, "ftp://host/pub");
  ASSERT_TRUE(loop_.RunUntil([&] { return adapter.connects == 1; }, 10s));
  rows_.rows.clear();
  facade.DoUpdateRemoteServices();
  EXPECT_TRUE(facade.AvailAdapters().empty());
  EXPECT_FALSE(alive.expired());
  gate.count_down();
  Settle(facade);
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshing L1", "remote late.txt", "finished L1"}));
  facade.SetPath(Dir("home"));
  Settle(facade);
  ASSERT_TRUE(loop_.RunUntil([&] { return alive.expired(); }, 5s));
}

// Two navigations to one adapter: the second takes the adapter over only
// after the first has left it, so it delivers its own folder, never the
// first one's.
TEST_F(ListingTest, SecondListingOfTheSameAdapterListsItsOwnFolder) {
  tfs facade;
  FakeAdapter& adapter = AddFtpLocation(facade);
  std::latch gate(1);
  adapter.gate = &gate;
  adapter.entries = {TAdvancedSearchRec{false, false, "f", 0, 1, 0}};
  Record(facade);
  Navigate(facade, "ftp://host/one");
  ASSERT_TRUE(loop_.RunUntil([&] { return adapter.connects == 1; }, 10s));
  Navigate(facade, "ftp://host/two");
  ASSERT_TRUE(loop_.RunUntil(
      [&] { return std::count(events_.begin(), events_.end(), "refreshing L2") == 1; }, 10s));
  gate.count_down();
  Settle(facade);
  EXPECT_EQ(adapter.listed_paths, (std::vector<std::string>{"ftp://host/two"}));
  ASSERT_EQ(remote_.size(), 1u);
  EXPECT_EQ(remote_[0].path, "ftp://host/two/f");
}

}  // namespace
}  // namespace taliq
