/*
 * Tests the tfs facade: address conversion, navigation with history, the choice of adapter, the
 * listing filter and the drive list. SetPath changes the address at once but leaves its listing
 * pending in RefreshList, and Settle runs loop_ until that list is empty. Account adapters are
 * built by DoUpdateRemoteServices from the installed identity, rows and factory, so those come
 * first. They are shared by the whole process, and the TearDown of NavigationTest clears them.
 */
#include "fs/navigation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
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

TEST(ZelkPathTest, Table) {
  const std::string id = "0123456789ABCDEF";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ZELK://" + id + "\\Home\\Documents\\a.txt", "/Volumes/Home/Documents/a.txt"},
      {"zelk://" + id + "/Home/b", "/Volumes/Home/b"},
      {"Zelk://" + id + "Home/c", "/Volumes/Home/c"},
      {"zelk://" + id, "/Volumes/"},
      {"zelk://short", "/Volumes/"},
      {"zelk://" + id + "//twice", "/Volumes//twice"},
      {"/Users/me/file", "/Users/me/file"},
      {"ftp://host/zelk://x", "ftp://host/zelk://x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tfs::ZELKPathToLocalPath(c.in), c.out) << c.in;
}



// An adapter that lists nothing and never connects.
class SilentAdapter : public tfs_taliq_adapter {
 public:
  using tfs_taliq_adapter::tfs_taliq_adapter;
};

class NavigationTest : public test::TempHomeTest {
 protected:
  void SetUp() override { CurrentApplicationID = 0; }
  // Tests install rows that are locals of their own body, so the pointer is dropped before another
  // test can use it.
  void TearDown() override {
    InstallAccountLocations(nullptr);
    RegisterLocationAdapter(ltFTP, nullptr);
    process().uid.reset();
  }

  // The returned path has no trailing slash, which lets tests tell the text given to SetPath from
  // the location the facade reports.
  std::string Dir(const std::string& name) {
    std::string path = (home() / name).string();
    fsys::create_directories(path);
    return path;
  }

  // Runs the loop until the facade's listings have all ended.
  void Settle(tfs& facade) {
    // The limit of 10 seconds makes a listing that never ends fail the test. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(loop_.RunUntil([&] { return facade.RefreshList().empty(); }, 10s));
  }

  // Declared before installed_, so the loop is destroyed after the object that was built on it.
  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
};

TEST_F(NavigationTest, LocalNavigationRaisesAddressChangesAndRecordsHistory) {
  std::string a = Dir("a");
  test::WriteFile(a + "/one.txt", "1");
  std::string b = Dir("b");
  test::WriteFile(b + "/two.txt", "2");

  tfs facade;
  std::vector<std::string> addresses;
  facade.OnAddressChanged = [&](const std::string& name, tfs_taliq_adapter* adapter) {
    EXPECT_EQ(adapter, facade.local());
    addresses.push_back(name);
  };
  facade.SetPath(a);
  EXPECT_EQ(facade.Adapter(), facade.local());
  EXPECT_TRUE(facade.IsLocal());
  EXPECT_FALSE(facade.isRemotePath);
  EXPECT_EQ(facade.LastURI(), a + "/");
  EXPECT_EQ(facade.GetPath(), a + "/");
  EXPECT_EQ(facade.RefreshList().size(), 1u);
  facade.SetPath(b);
  // The first change carries the previous location, the second the new one.
  EXPECT_EQ(addresses, (std::vector<std::string>{"", a, a + "/", b}));
  // History keeps the text as it was passed in, without the slash that LastURI adds.
  EXPECT_EQ(facade.History(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(facade.HistoryIndex(), 1);
  Settle(facade);
}

TEST_F(NavigationTest, BackForwardAndTrimming) {
  std::string a = Dir("a"), b = Dir("b"), c = Dir("c"), d = Dir("d");
  tfs facade;
  int clears = 0;
  facade.OnClear = [&](void*) { ++clears; };
  EXPECT_FALSE(facade.isBackAvailable());
  facade.GoBack();
  facade.GoForward();
  EXPECT_EQ(clears, 0);
  EXPECT_TRUE(facade.RefreshList().empty());

  // Each listing is finished before the next step, because GoBack raises OnClear only when none is
  // running. SetPath itself raises none, so the count is still 0 after the three visits.
  for (const std::string& place : {a, b, c}) {
    facade.SetPath(place);
    Settle(facade);
  }
  facade.GoBack();
  EXPECT_EQ(clears, 1);  // no listing was running
  Settle(facade);
  EXPECT_EQ(facade.HistoryIndex(), 1);
  EXPECT_TRUE(facade.isForwardAvailable());
  facade.GoForward();
  Settle(facade);
  EXPECT_EQ(facade.HistoryIndex(), 2);
  EXPECT_FALSE(facade.isForwardAvailable());
  facade.GoForward();  // at the end: nothing, no clear
  EXPECT_EQ(clears, 2);

  facade.GoBack();
  facade.GoBack();  // a listing runs: no clear this time
  EXPECT_EQ(clears, 3);
  Settle(facade);
  // The two steps back went from index 2 to 0. A new path there cuts off b and c and appends d, so
  // the history is a, d with index 1.
  facade.SetPath(d);
  Settle(facade);
  EXPECT_EQ(facade.History(), (std::vector<std::string>{a, d}));
  EXPECT_EQ(facade.HistoryIndex(), 1);
  EXPECT_FALSE(facade.isForwardAvailable());
  EXPECT_TRUE(facade.isBackAvailable());
}

TEST_F(NavigationTest, AdapterAddressesRouteOnlyWhileSignedIn) {
  auto identity = std::make_unique<FakeIdentity>(false);
  // Ownership moves to process().uid below; this pointer stays usable until TearDown resets it.
  FakeIdentity* id = identity.get();
  id->signed_in = true;
  process().uid = std::move(identity);
  Rows rows;
  rows.rows = {
      {{"alias", "ftp"}, {"location_id", "L1"}, {"location_type", "FTP"}, {"uri", "ftp://host"}},
      {{"alias", "blank"}, {"location_id", "L2"}, {"location_type", "FTP"}}};
  InstallAccountLocations(&rows);
  RegisterLocationAdapter(ltFTP, [](AdapterHost* host, const AdapterSettings& settings) {
    return std::make_shared<SilentAdapter>(host, settings);
  });

  tfs facade;
  // Needs the identity, the rows and the ltFTP factory in place, and makes one adapter for each of
  // the two rows.
  facade.DoUpdateRemoteServices();
  ASSERT_EQ(facade.AvailAdapters().size(), 2u);
  EXPECT_EQ(facade.LocationRemoteAddress("ftp://host/pub"), facade.GetAdapterByIndex(0));
  // An adapter without an address never matches.
  EXPECT_EQ(facade.LocationRemoteAddress("/anything"), nullptr);
  EXPECT_EQ(facade.LocationRemoteAddress(""), nullptr);

  // Signed out, the same text is a local folder.
  id->signed_in = false;
  facade.SetPath("ftp://host/pub");
  EXPECT_EQ(facade.Adapter(), facade.local());
  EXPECT_FALSE(facade.isRemotePath);
  Settle(facade);

  id->signed_in = true;
  std::vector<std::string> addresses;
  facade.OnAddressChanged = [&](const std::string& name, tfs_taliq_adapter* adapter) {
    EXPECT_EQ(adapter, facade.GetAdapterByIndex(0));
    addresses.push_back(name);
  };
  facade.SetPath("ftp://host/pub");
  EXPECT_EQ(facade.Adapter(), facade.GetAdapterByIndex(0));
  EXPECT_TRUE(facade.isRemotePath);
  EXPECT_FALSE(facade.IsLocal());
  EXPECT_EQ(facade.GetPath(), "ftp://host/pub");
  EXPECT_EQ(facade.GetAdapterByIndex(0)->NewURI, "ftp://host/pub");
  EXPECT_EQ(addresses, (std::vector<std::string>{"ftp://host/pub", "ftp://host/pub"}));
  // The silent adapter never connects: its listing polls until stopped.
  facade.OnAddressChanged = nullptr;
  // Leaving for a local folder is what stops the remote listing; without it Settle would run into
  // its limit. The callback is removed first because it expects the remote adapter.
  facade.SetPath(Dir("local"));
  Settle(facade);
  EXPECT_EQ(facade.Adapter(), facade.local());
}

TEST_F(NavigationTest, ListingFilter) {
  std::string dir = Dir("filter");
  test::WriteFile(dir + "/plain.txt", "p");
  test::WriteFile(dir + "/.hidden", "h");
  fsys::create_directories(dir + "/folder");
  fsys::create_directories(dir + "/.RECYCLER");
  fsys::create_directories(dir + "/RECYCLER");

  struct Case {
    TJamShellShowOptions options;
    std::vector<std::string> shown;
  };
  // Folders are shown in every case, soShowFiles adds plain.txt and soShowHidden adds the dotted
  // names. RECYCLER behaves as an ordinary folder: it is listed with and without soShowRecycleBin,
  // and the last two cases give the same names.
  const std::vector<Case> cases = {
      {soShowNethood | soShowRecycleBin | soShowFiles, {"RECYCLER", "folder", "plain.txt"}},
      {soShowRecycleBin, {"RECYCLER", "folder"}},
      {soShowFiles | soShowHidden, {".RECYCLER", ".hidden", "RECYCLER", "folder", "plain.txt"}},
      {soShowFiles | soShowHidden | soShowRecycleBin,
       {".RECYCLER", ".hidden", "RECYCLER", "folder", "plain.txt"}},
  };
  for (const Case& c : cases) {
    TMacShell shell;
    shell.SetFolder(dir);
    shell.BrowseObject();
    std::vector<std::string> shown;
    while (shell.Next()) {
      if (tfs::ShowObjectAccordingShowOptions(shell, c.options)) {
        shown.push_back(shell.GetobjectName());
      }
    }
    // The expected lists are in byte order, where a dot sorts before capitals and capitals before
    // small letters.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.shown) << c.options;
  }
}

class DriveTest : public NavigationTest {
 protected:
  void SetUp() override {
    // This override hides the base SetUp, so the base must be called explicitly. TearDown undoes
    // the steps in reverse order.
    NavigationTest::SetUp();
    volumes_ = Dir("volumes");
    setenv("TALIQ_VOLUMES_ROOT", volumes_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TALIQ_VOLUMES_ROOT");
    NavigationTest::TearDown();
  }
  std::string volumes_;
};

std::vector<std::string> DriveNames(tfs& facade) {
  std::vector<std::string> names;
  for (const TDriveInformation& drive : facade.drives()) {
    EXPECT_EQ(drive.ShellObjectName, drive.ObjectName);
    EXPECT_EQ(drive.IconNumber, 0);
    names.push_back(drive.ObjectName);
  }
  return names;
}

TEST_F(DriveTest, RefreshRaisesOncePerChange) {
  fsys::create_directories(volumes_ + "/Disk1");
  // Neither this folder nor X may show up in the drive list, which names Disk1 alone.
  fsys::create_directories(volumes_ + "/.hidden");
  fsys::create_directories(volumes_ + "/X");
  tfs facade;
  std::string before = (home() / "a").string();
  fsys::create_directories(before);
  test::WriteFile(before + "/f", "f");
  facade.SetPath(before);
  Settle(facade);

  // Without a listener nothing is read at all.
  facade.DriversRefresh();
  EXPECT_TRUE(facade.drives().empty());

  int events = 0;
  facade.OnDrivesRefresh = [&](void* sender) {
    EXPECT_EQ(sender, &facade);
    ++events;
  };
  facade.DriversRefresh();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(DriveNames(facade), (std::vector<std::string>{"Disk1"}));
  // An event is raised only if the list has changed, so a second refresh with the same volumes
  // leaves the count at 1.
  facade.DriversRefresh();
  EXPECT_EQ(events, 1);

  fsys::create_directories(volumes_ + "/Disk2");
  facade.DriversRefresh();
  EXPECT_EQ(events, 2);
  EXPECT_EQ(DriveNames(facade), (std::vector<std::string>{"Disk1", "Disk2"}));
  fsys::remove(volumes_ + "/Disk1");
  facade.DriversRefresh();
  EXPECT_EQ(events, 3);
  EXPECT_EQ(DriveNames(facade), (std::vector<std::string>{"Disk2"}));
  // The current folder is not disturbed by the drive scan.
  EXPECT_EQ(facade.GetPath(), before + "/");

  // Excluding drives empties the list. Going from Disk2 to nothing is a change and raises one
  // event; the next refresh finds it still empty and raises none.
  facade.SetIncludeDrives(false);
  facade.DriversRefresh();
  EXPECT_EQ(events, 4);
  EXPECT_TRUE(facade.drives().empty());
  facade.DriversRefresh();
  EXPECT_EQ(events, 4);
}

}  // namespace
}  // namespace taliq
