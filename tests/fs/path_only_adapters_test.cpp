/*
 * Runs one set of tests over a family of adapters that resolve paths at most and transfer no data.
 * Each row of Kinds() becomes a test parameter, and its Group selects the expected behaviour:
 * resolving adapters connect and record the path, refusing ones fail to connect and report an
 * error, and the iCloud one stays unconnected without an error. The fixture registers the
 * factories and installs one account row, from which Make builds the adapter under test. What an
 * adapter reports is read back from RecordingHost.
 */
#include "fs/path_only_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/adapter_list.h"
#include "fs/local_adapter.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/fs/recording_host.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

// The order matters: the value indexes Operation::expected, so kResolving reads column 0,
// kRefusing column 1 and kICloud column 2. Reordering these means reordering the columns of the
// whole table.
enum class Group { kResolving, kRefusing, kICloud };

struct Kind {
  const char* name;
  TZEMLocationType type;
  const char* scheme;
  Group group;
  std::function<bool(tfs_taliq_adapter*)> is_class;
  const char* key_label;
  const char* secret_label;
  tfs_storage_accessability access;
};

// Tests the run-time class, which the base pointer from the factory does not show. A null pointer
// gives false, and a class derived from T would also pass.
template <typename T>
bool Is(tfs_taliq_adapter* adapter) {
  return dynamic_cast<T*>(adapter) != nullptr;
}

using A = tfs_storage_access;
constexpr tfs_storage_accessability kToken{A::asTokenSecret, A::asAllowRead, A::asAllowWrite};
constexpr tfs_storage_accessability kServer{A::asAddressPort, A::asUsernamePassword,
                                            A::asCertificate, A::asAllowRead, A::asAllowWrite};

// The local static is built on first use, so the list is ready for ValuesIn as well as for
// TearDown, which walks it to unregister the types. A new row is run through every test below and
// needs a Group that fits it.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"Box", ltBoxNet, "box://", Group::kResolving, Is<tfs_box_adapter>, "App Key", "App Secret",
       kToken},
      {"DropBox", ltDropBox, "db://", Group::kResolving, Is<tfs_dropbox_adapter>, "App Key",
       "App Secret", kToken},
      {"GoogleDrive", ltGoogleDrive, "google://", Group::kResolving, Is<tfs_googledrive_adapter>,
       "Client ID", "Client Secret", kToken},
      {"OneDrive", ltOneDrive, "one://", Group::kResolving, Is<tfs_onedrive_adapter>, "App Key",
       "App Secret", kToken},
      {"EDI", ltEDI, "edi://", Group::kRefusing, Is<tfs_edi_adapter>, "Username", "Password",
       kServer},
      {"SSH", ltSSH, "ssh://", Group::kRefusing, Is<tfs_ssh_adapter>, "Username", "Password",
       kServer},
      {"Yandex", ltYandex, "yandex://", Group::kRefusing, Is<tfs_yandex_adapter>, "Username",
       "Password", kToken},
      {"iCloud", ltICloud, "icloud://", Group::kICloud, Is<tfs_icloud_adapter>, "Username",
       "Password", {A::asUsernamePassword, A::asAllowRead}},
  };
  return kinds;
}

constexpr char kId[] = "location-7";

class PathOnlyAdapterTest : public test::TempHomeTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    test::TempHomeTest::SetUp();
    RegisterPathOnlyAdapters();
    rows_.rows.push_back({{"location_id", kId}, {"uri", Address()}, {"alias", "x"}});
    InstallAccountLocations(&rows_);
    // The adapter takes the host, and the host then points back to it without owning it. host_ is
    // declared before local_, so the adapter is destroyed first.
    local_ = std::make_unique<tfs_local_adapter>(&host_, AdapterSettings());
    host_.local = local_.get();
    // Says that the host wants remote item notices, so an empty notices list later shows that the
    // adapter raised none.
    host_.remote_handler = true;
  }
  void TearDown() override {
    InstallAccountLocations(nullptr);
    for (const Kind& kind : Kinds()) RegisterLocationAdapter(kind.type, nullptr);
    test::TempHomeTest::TearDown();
  }

  std::string Address() const { return std::string(GetParam().scheme) + "service.invalid/root"; }

  // Settings are read from row 0 and only the ID is replaced. The row has to be present when this
  // runs, so a test that clears rows_ makes its adapter first.
  std::shared_ptr<tfs_taliq_adapter> Make(const std::string& id = kId) {
    AdapterSettings settings = LocationRowSettings(rows_, 0, GetParam().type);
    settings.ID = id;
    return MakeLocationAdapter(GetParam().type, &host_, settings);
  }

  std::string Error() {
    std::lock_guard lock(host_.mutex);
    return host_.raised_error_msg;
  }
  // One host serves all adapters of a test, so errors of an earlier one would otherwise be counted
  // again. The last URI is left alone.
  void ResetErrors() {
    std::lock_guard lock(host_.mutex);
    host_.raised_error_msg.clear();
    host_.raised_error_id.clear();
    host_.raised_errors = 0;
  }
  int Errors() {
    std::lock_guard lock(host_.mutex);
    return host_.raised_errors;
  }

  test::Rows rows_;
  test::RecordingHost host_;
  std::unique_ptr<tfs_local_adapter> local_;
};

TEST_P(PathOnlyAdapterTest, IsMadeForItsTypeWithSchemeLabelsAndAccess) {
  const Kind& kind = GetParam();
  std::shared_ptr<tfs_taliq_adapter> adapter = Make();
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(kind.is_class(adapter.get()));
  EXPECT_EQ(adapter->Protocol(), kind.scheme);
  EXPECT_EQ(adapter->BasePath(), "/");
  EXPECT_FALSE(adapter->CaseSensitive());
  EXPECT_EQ(adapter->PathSeparator(), '/');
  EXPECT_EQ(adapter->PathSeparator2(), '/');
  EXPECT_EQ(adapter->KeyLabel(), kind.key_label);
  EXPECT_EQ(adapter->SecretLabel(), kind.secret_label);
  EXPECT_EQ(adapter->Access(), kind.access);
  EXPECT_EQ(adapter->ID(), kId);
  EXPECT_FALSE(adapter->Connected());
}

TEST_P(PathOnlyAdapterTest, ConnectFollowsTheGroup) {
  std::shared_ptr<tfs_taliq_adapter> adapter = Make();
  adapter->Connect();
  switch (GetParam().group) {
    case Group::kResolving:
      EXPECT_TRUE(adapter->Connected());
      EXPECT_TRUE(adapter->AdapterListingAvailable());
      EXPECT_FALSE(adapter->Refreshing());
      EXPECT_EQ(host_.LastURI(), Address() + "/");
      // A second Connect only marks the adapter refreshing.
      host_.SetLastURI("unchanged");
      adapter->Connect();
      EXPECT_TRUE(adapter->Refreshing());
      EXPECT_EQ(host_.LastURI(), "unchanged");
      EXPECT_EQ(Errors(), 0);
      break;
    case Group::kRefusing:
      EXPECT_FALSE(adapter->Connected());
      EXPECT_EQ(Error(), "Unable to connect to <b>" + Address() + "</b>");
      EXPECT_EQ(host_.RaisedErrorMsgID(), kId);
      break;
    case Group::kICloud:
      EXPECT_FALSE(adapter->Connected());
      // The adapter is left refreshing: Connect neither succeeds nor reports a failure.
      EXPECT_TRUE(adapter->Refreshing());
      EXPECT_EQ(Errors(), 0);
      break;
  }
}

TEST_P(PathOnlyAdapterTest, ListingRecordsTheResolvedPathOnlyWhileTheRowExists) {
  if (GetParam().group != Group::kResolving) GTEST_SKIP() << "only resolving adapters list";
  std::shared_ptr<tfs_taliq_adapter> adapter = Make();
  adapter->Connect();
  std::vector<tfs_entry_information> entries;
  // False is the normal answer here and no sign of failure; that the path was resolved shows only
  // in LastURI.
  EXPECT_FALSE(adapter->CollectDirectoryEntries(Address() + "/sub", "", entries, false, {}, ""));
  EXPECT_EQ(host_.LastURI(), Address() + "/sub");
  EXPECT_TRUE(entries.empty());

  // Made and connected while the row exists, so that only the listing meets the missing row. rows_
  // is installed by pointer, so clearing it takes effect at once.
  std::shared_ptr<tfs_taliq_adapter> orphan = Make();
  orphan->Connect();
  rows_.rows.clear();
  host_.SetLastURI("before");
  EXPECT_FALSE(orphan->CollectEntries(Address() + "/other"));
  EXPECT_EQ(host_.LastURI(), "before");
  EXPECT_FALSE(orphan->Refreshing());
  EXPECT_TRUE(orphan->AdapterListingAvailable());
  EXPECT_TRUE(orphan->DirectoryListing.empty());
}

// The result of one operation as a number (true = 1, false = 0).
struct Operation {
  const char* name;
  // The lambdas turn a bool or a status code into one number, so a single comparison covers both
  // kinds of result.
  std::function<int64_t(tfs_taliq_adapter&)> run;
  // Per group: resolving, refusing, iCloud.
  int64_t expected[3];
  // A refusing adapter runs the connection check (and fails it with a
  // pending error) before answering.
  bool refusing_checks;
};

constexpr int64_t kNo = kAdapterUnsupported;

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"FileExists", [](auto& a) -> int64_t { return a.FileExists("/x"); }, {0, 0, 0}, false},
      {"DirectoryExists", [](auto& a) -> int64_t { return a.DirectoryExists("/"); }, {0, 0, 1},
       false},
      {"FileDelete", [](auto& a) -> int64_t { return a.FileDelete("/x"); }, {-1, kNo, kNo}, false},
      {"DirectoryRemove", [](auto& a) -> int64_t { return a.DirectoryRemove("/d"); },
       {-1, kNo, kNo}, false},
      {"DirectoryMake", [](auto& a) -> int64_t { return a.DirectoryMake("/d"); },
       {kNo, kNo, kNo}, false},
      {"FileRename", [](auto& a) -> int64_t { return a.FileRename("/x", "/y"); }, {-1, -1, -1},
       true},
      {"DirectoryRename", [](auto& a) -> int64_t { return a.DirectoryRename("/d", "/e"); },
       {-1, kNo, kNo}, false},
      {"CollectDirectoryEntries",
       [](auto& a) -> int64_t {
         std::vector<tfs_entry_information> entries;
         return a.CollectDirectoryEntries("/", "", entries, false, {}, "");
       },
       {0, 0, 0}, true},
      {"CollectEntries", [](auto& a) -> int64_t { return a.CollectEntries("/"); }, {0, 0, 0},
       true},
      {"DoOpenFile",
       [](auto& a) -> int64_t {
         std::unique_ptr<tfs_adapter_file> handle;
         return a.DoOpenFile("/x", kOpenRead, handle, TSBFileShareMode::ssmNone);
       },
       {kNo, kNo, kNo}, false},
      {"GetFileStream",
       [](auto& a) -> int64_t {
         std::unique_ptr<tfs_adapter_file> stream;
         return a.GetFileStream("/x", kOpenRead, TSBFileShareMode::ssmNone, stream);
       },
       {kNo, kNo, kNo}, false},
      {"FileGetTimes",
       [](auto& a) -> int64_t {
         double c = 0, m = 0, l = 0;
         return a.FileGetTimes("/x", c, m, l);
       },
       {kNo, kNo, kNo}, false},
      {"SetEntryInformation",
       [](auto& a) -> int64_t { return a.SetEntryInformation("/x", {}, kInfoTimes); },
       {kNo, kNo, kNo}, false},
      {"FileMove", [](auto& a) -> int64_t { return a.FileMove("/x", "/y"); }, {kNo, kNo, kNo},
       false},
      {"WriteFileTag", [](auto& a) -> int64_t { return a.WriteFileTag("/x", "t", "v"); },
       {kNo, kNo, kNo}, false},
      {"Clone", [](auto& a) -> int64_t { return a.Clone() != nullptr; }, {0, 0, 0}, false},
  };
  return operations;
}

TEST_P(PathOnlyAdapterTest, EveryOperationConnectedOrNot) {
  const Kind& kind = GetParam();
  const size_t group = static_cast<size_t>(kind.group);
  // The expected results are the same in both passes; the connection state changes only whether a
  // refusing adapter reports an error.
  for (bool connected : {false, true}) {
    for (const Operation& op : Operations()) {
      SCOPED_TRACE(std::string(op.name) + (connected ? " connected" : " not connected"));
      ResetErrors();
      // A new adapter per operation keeps the state one call leaves behind out of the next.
      std::shared_ptr<tfs_taliq_adapter> adapter = Make();
      // Set directly, because Connect leaves refusing and iCloud adapters unconnected.
      if (connected) adapter->fConnected = true;
      EXPECT_EQ(op.run(*adapter), op.expected[group]);
      // Only a refusing adapter's failed connection check leaves an error.
      const bool error = kind.group == Group::kRefusing && op.refusing_checks && !connected;
      // For example, an unconnected SSH adapter gives 1 for FileRename, whose refusing_checks is
      // true, and 0 for FileDelete, which answers without the check.
      EXPECT_EQ(Errors(), error ? 1 : 0);
      EXPECT_EQ(host_.RaisedErrorMsgID(), error ? kId : "");
      if (kind.group != Group::kResolving && !connected) {
        EXPECT_FALSE(adapter->Connected());
      }
    }
  }
}

// The same listing on an unconnected refusing adapter with kId counts one error in the test above.
// With an empty ID the count stays 0 and Refreshing is true, so the ID decides whether the failure
// is reported.
TEST_P(PathOnlyAdapterTest, AnEmptyIdReportsNothingAndPassesTheCheck) {
  std::shared_ptr<tfs_taliq_adapter> adapter = Make("");
  EXPECT_FALSE(adapter->CollectEntries("/"));
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(host_.RaisedErrorMsgID(), "");
  if (GetParam().group != Group::kResolving) {
    EXPECT_TRUE(adapter->Refreshing());
  }
}

TEST_P(PathOnlyAdapterTest, TransfersMoveNothingAndAnnounceNothing) {
  const std::string source = home().string() + "/source.txt";
  const std::string target = home().string() + "/target.txt";
  // Each temporary stream is closed at the end of its statement, so both files are complete before
  // the transfers. The target holds a single word because the check below reads it back with >>.
  std::ofstream(source) << "source bytes";
  std::ofstream(target) << "kept";
  auto operation = std::make_shared<test::RecordingOperation>();
  test::OperationInstaller installer(operation);

  std::shared_ptr<tfs_taliq_adapter> adapter = Make();
  adapter->Download(Address() + "/remote.txt", target, 2, FileOperationId{1});
  adapter->Upload(source, Address() + "/remote.txt", 3, FileOperationId{1});
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
  EXPECT_FALSE(adapter->Transaction);
  EXPECT_TRUE(operation->reports().empty());
  {
    // The inner block frees the mutex before the next adapter runs: host calls take the same lock,
    // and one thread cannot lock a std::mutex twice.
    std::lock_guard lock(host_.mutex);
    EXPECT_TRUE(host_.notices.empty());
  }
  // Resolving adapters still take note of the transfer. The 3 is the file index given to Upload,
  // which ran after Download had been given 2.
  if (GetParam().group == Group::kResolving) {
    EXPECT_TRUE(adapter->fResetProgress);
    EXPECT_EQ(adapter->_ProcessIndex, FileOperationId{1});
    EXPECT_EQ(adapter->_FileIndex, 3);
  } else {
    EXPECT_FALSE(adapter->fResetProgress);
  }
  // A new adapter is needed because the first may already have fResetProgress set. With no source
  // file, Upload leaves that flag unset in every group.
  std::shared_ptr<tfs_taliq_adapter> other = Make();
  other->Upload(home().string() + "/missing.txt", Address() + "/remote.txt", 4, FileOperationId{1});
  EXPECT_FALSE(other->fResetProgress);
  EXPECT_FALSE(std::filesystem::exists(home() / "missing.txt"));
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllClasses, PathOnlyAdapterTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace taliq
