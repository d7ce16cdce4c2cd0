// Two device ends of one account in one process: device A asks through its
// tfs_remote_adapter, device B answers from a temporary volume root, and a
// relay carries the texts on the main thread's plain loop.
#include "fs/remote_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/adapter_list.h"
#include "fs/local_adapter.h"
#include "fs/remote_answer.h"
#include "fs/remote_requests.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/device_relay.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/fs/recording_host.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Both ends join the relay with this same PIN, under different ids and GUIDs, so the receiving
// side tells them apart by those.
constexpr char kPin[] = "1234567";
constexpr char kIdA[] = "AAAAAAAAAAAAAAAA";
constexpr char kIdB[] = "BBBBBBBBBBBBBBBB";
constexpr char kDeviceB[] = "zelk://BBBBBBBBBBBBBBBB";

// Each byte depends on its position, so a piece written twice, skipped or put at the wrong offset
// breaks the comparison. The multiplier is odd and i / 251 shifts the pattern slowly. Byte 0 is 0,
// byte 1 is 131, byte 251 is 114, and byte 40000 is 95, so the second piece does not begin like
// the first.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Device A has an adapter but no volumes; device B has a volume table and a local adapter to
// answer with. A scenario puts files straight into B's folder through `data`, calls A's adapter,
// and then looks at both the disk and the texts that the relay recorded.
struct TwoDevices : test::TempHomeTest {
  void SetUp() override {
    test::TempHomeTest::SetUp();
    data = home() / "B" / "Data";
    fsys::create_directories(data);
    fsys::create_directories(home() / "B" / "Other");
    fsys::create_directories(home() / "A");

    local_a = std::make_unique<tfs_local_adapter>(&host_a, AdapterSettings());
    host_a.local = local_a.get();
    local_b = std::make_unique<tfs_local_adapter>(&host_b, AdapterSettings());
    host_b.local = local_b.get();

    device_a = &relay.Add(kIdA, "GUID-A", kPin);
    device_b = &relay.Add(kIdB, "GUID-B", kPin);
    device_b->answer.local = local_b.get();
    // The order of this table matters: the connect scenario expects the volumes listed as Data,
    // then Other.
    device_b->answer.volumes = {{"Data", data.string()},
                                {"Other", (home() / "B" / "Other").string()}};

    // This row makes B known to the account. Without it a listing is refused before any text is
    // sent, which one scenario checks by clearing the rows.
    rows.rows.push_back({{"location_id", kIdB}, {"alias", "laptop"}, {"uri", kDeviceB}});
    InstallAccountLocations(&rows);

    AdapterSettings settings;
    settings.ID = kIdB;
    settings.Address = kDeviceB;
    // The adapter measures its waits with the manual clock, so a request times out when a test
    // advances that clock and not because the machine is slow.
    adapter = std::make_shared<tfs_remote_adapter>(
        &host_a, settings, DeviceEnd{device_a, &device_a->own, clock.clock()});
    // Replies are matched against this list of adapters, so the adapter has to be in it before the
    // first request is sent.
    device_a->adapters.push_back(adapter);
  }
  // Both hooks are global and would outlive the test: the rows are a member of this fixture, and
  // the online hook of the connect scenario captures a local vector by reference. They are cleared
  // before the members go away.
  void TearDown() override {
    InstallAccountLocations(nullptr);
    SetLocationOnlineHook(nullptr);
    test::TempHomeTest::TearDown();
  }

  // The name is joined as it is, without escaping, so names holding a bar or a quote reach the
  // adapter raw. An empty name gives the Data folder itself with a closing slash.
  std::string Uri(const std::string& relative) const {
    return std::string(kDeviceB) + "/Data/" + relative;
  }
  std::string LocalA(const std::string& name) const { return (home() / "A" / name).string(); }

  // Runs `work` on a worker thread while the main loop delivers the texts.
  void OnWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done.store(true);
      loop.Wake();
    });
    loop.RunUntil([&] { return done.load(); }, 60s);
    worker.join();
  }

  // The loop is declared first because the main thread guard and the relay are built on it.
  // Members are destroyed in reverse order, so both are gone before the loop is.
  platform::PlainLoop loop;
  platform::ScopedMainThread main_thread{loop};
  test::DeviceRelay relay{loop};
  test::ManualClock clock;
  test::Rows rows;
  test::RecordingHost host_a;
  test::RecordingHost host_b;
  std::unique_ptr<tfs_local_adapter> local_a;
  std::unique_ptr<tfs_local_adapter> local_b;
  test::DeviceRelay::Device* device_a = nullptr;
  test::DeviceRelay::Device* device_b = nullptr;
  std::shared_ptr<tfs_remote_adapter> adapter;
  fsys::path data;
};

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest demands.
struct Scenario {
  const char* name;
  std::function<void(TwoDevices&)> run;
};

// The order of the listing is kept, so a caller that does not rely on that order sorts the result
// first.
std::vector<std::string> Names(const std::vector<TAdvancedSearchRec>& listing) {
  std::vector<std::string> names;
  for (const TAdvancedSearchRec& entry : listing) names.push_back(entry.Path);
  return names;
}

// The table is built on the first call and lives until the program ends. Most scenarios set
// fConnected by hand instead of calling Connect, which keeps the texts of connecting out of the
// counts they check.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"ConnectListsTheVolumesAndMarksTheLocationOnline",
       [](TwoDevices& t) {
         std::vector<std::string> online;
         SetLocationOnlineHook([&](const std::string& id) { online.push_back(id); });
         // This runs on the main thread with nobody else turning the loop, yet the listing is
         // complete on return. The wait inside the adapter therefore has to run the loop itself so
         // that the relay can deliver.
         t.adapter->Connect();
         EXPECT_TRUE(t.adapter->Connected());
         EXPECT_TRUE(t.adapter->AdapterListingAvailable());
         EXPECT_FALSE(t.adapter->Refreshing());
         EXPECT_EQ(Names(t.adapter->DirectoryListing), (std::vector<std::string>{"Data", "Other"}));
         EXPECT_EQ(online, std::vector<std::string>{kIdB});
         EXPECT_EQ(t.host_a.LastURI(), std::string(kDeviceB) + "/");
       }},
      {"ListingADeviceWithoutLocationRowSendsNothing",
       [](TwoDevices& t) {
         t.adapter->fConnected = true;
         t.rows.rows.clear();
         std::vector<tfs_entry_information> entries;
         EXPECT_FALSE(t.adapter->CollectDirectoryEntries(t.Uri(""), "", entries, false, {}, ""));
         // The listing counts as available even after a refusal, so code that waits for that flag
         // is not left waiting.
         EXPECT_TRUE(t.adapter->AdapterListingAvailable());
         EXPECT_TRUE(t.relay.Sent().empty());
       }},
      {"ListingFillsEntriesAndAnswersExistenceFromThem",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "name.txt", "x");
         fsys::create_directories(t.data / "folder");
         fsys::create_directories(t.data / "same");
         t.adapter->fConnected = true;
         std::vector<tfs_entry_information> entries;
         ASSERT_TRUE(t.adapter->CollectDirectoryEntries(t.Uri(""), "", entries, false, {}, ""));
         std::vector<std::string> names = Names(t.adapter->DirectoryListing);
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<std::string>{"folder", "name.txt", "same"}));
         // The count is taken after the listing, so the next check shows that the existence of
         // name.txt is answered from the entries already held, with no new text.
         const size_t sent = t.relay.Sent().size();
         EXPECT_TRUE(t.adapter->FileExists(t.Uri("name.txt")));
         EXPECT_EQ(t.relay.Sent().size(), sent);
         // A folder of that name is no file: the device is asked.
         EXPECT_FALSE(t.adapter->FileExists(t.Uri("same")));
         // One request is the listing and the other asks about "same". Replies start with "quor|"
         // and are not counted here.
         EXPECT_EQ(t.relay.SentStartingWith("zelk|").size(), 2u);
         EXPECT_TRUE(t.adapter->DirectoryExists(t.Uri("folder")));
       }},
      {"DownloadOf150000BytesTakesFourPieces",
       [](TwoDevices& t) {
         // With pieces of 40000 bytes, 150000 bytes make three full pieces and a last one of
         // 30000.
         const std::string bytes = Pattern(150000);
         test::WriteFile(t.data / "big.bin", bytes);
         auto operation = std::make_shared<test::RecordingOperation>();
         test::OperationInstaller installer(operation);
         t.adapter->fConnected = true;
         t.adapter->Download(t.Uri("big.bin"), t.LocalA("big.bin"), 0, FileOperationId{1});
         EXPECT_EQ(test::ReadFile(t.LocalA("big.bin")), bytes);
         std::vector<std::pair<int64_t, int64_t>> asked;
         for (const std::string& text : t.relay.SentStartingWith("zelk|")) {
           std::optional<DeviceRequest> request = ParseDeviceRequest(text);
           ASSERT_TRUE(request.has_value());
           if (request->command == DeviceCommand::dl) asked.emplace_back(request->offset, request->size);
         }
         // The first request cannot know the size of the file and carries 4294967295. The later
         // ones carry 150000, which A can have learned only from B's first reply.
         EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{
                              {0, 4294967295LL}, {40000, 150000}, {80000, 150000}, {120000, 150000}}));
         // Pairs are bytes done and total. The total is right from the first report, so that
         // report follows the first reply. The end is reported twice, which gives six reports for
         // four pieces.
         EXPECT_EQ(operation->reports(),
                   (std::vector<std::pair<int64_t, int64_t>>{
                       {0, 150000}, {40000, 150000}, {80000, 150000}, {120000, 150000},
                       {150000, 150000}, {150000, 150000}}));
         EXPECT_FALSE(t.adapter->Transaction);
         EXPECT_EQ(t.adapter->Stream, nullptr);
       }},
      {"DownloadOfAnEmptyFileTakesOneRequest",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "empty", "");
         // The target already holds text, so the download has to cut it to nothing even though no
         // data arrives.
         test::WriteFile(t.LocalA("empty"), "old content");
         t.adapter->fConnected = true;
         t.adapter->Download(t.Uri("empty"), t.LocalA("empty"), 0, FileOperationId{1});
         EXPECT_EQ(t.relay.SentStartingWith("zelk|" + t.device_a->own.SessionText() + "|dl|").size(),
                   1u);
         EXPECT_TRUE(fsys::exists(t.LocalA("empty")));
         EXPECT_EQ(fsys::file_size(t.LocalA("empty")), 0u);
       }},
      {"ADownloadCancelledAfterTheFirstPieceKeepsIt",
       [](TwoDevices& t) {
         const std::string bytes = Pattern(150000);
         test::WriteFile(t.data / "big.bin", bytes);
         // The argument makes the operation cancel after one piece, so the download stops with
         // 40000 of 150000 bytes written.
         auto operation = std::make_shared<test::RecordingOperation>(1);
         test::OperationInstaller installer(operation);
         t.adapter->fConnected = true;
         t.adapter->Download(t.Uri("big.bin"), t.LocalA("part.bin"), 0, FileOperationId{1});
         // The partial file stays on disk, neither deleted nor padded to the full size.
         EXPECT_EQ(test::ReadFile(t.LocalA("part.bin")), bytes.substr(0, kDevicePieceSize));
         EXPECT_FALSE(t.adapter->Transaction);
       }},
      {"AnUnansweredRequestEndsAfter3000msAndALateReplyChangesNothing",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "late.txt", "x");
         t.adapter->fConnected = true;
         // Held texts do not reach B, so the request below stays unanswered until Release.
         t.relay.Hold();
         // Starting from true means that the false checked later was really returned by the call.
         bool exists = true;
         std::atomic<bool> done{false};
         // The call blocks, so it runs on a worker while this thread moves the clock.
         std::thread worker([&] {
           exists = t.adapter->FileExists(t.Uri("late.txt"));
           done.store(true);
         });
         while (t.relay.HeldCount() == 0) std::this_thread::sleep_for(1ms);
         // This stops one millisecond short of the 3000 ms limit. The short real sleep after it
         // gives the worker a chance to return too early, which the next check would catch. Two
         // more milliseconds bring the clock to 3001 and end the wait.
         t.clock.Advance(2999ms);
         std::this_thread::sleep_for(20ms);
         EXPECT_FALSE(done.load());
         t.clock.Advance(2ms);
         worker.join();
         EXPECT_FALSE(exists);
         // A request that timed out must take its entry off the stack, or the late reply would
         // still find something to match.
         EXPECT_EQ(t.adapter->commands_stack.Count(), 0);
         t.relay.Release();
         // The released request is now answered, and late.txt exists, so the reply says true. The
         // flag staying false shows that the late answer was dropped and not stored for a later
         // request.
         t.loop.RunUntil([&] { return t.relay.RepliesDropped() >= 2; }, 10s);
         EXPECT_EQ(t.relay.RepliesTaken(), 0);
         EXPECT_FALSE(t.adapter->commands_boolean);
       }},
      {"ChangeRequestsReportTheDeviceAnswer",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "gone.txt", "x");
         test::WriteFile(t.data / "old.txt", "rename me");
         t.adapter->fConnected = true;
         // Results are 0 when the device carried the change out and -1 when it did not, as when
         // the same file is deleted a second time.
         EXPECT_EQ(t.adapter->FileDelete(t.Uri("gone.txt")), 0);
         EXPECT_FALSE(fsys::exists(t.data / "gone.txt"));
         EXPECT_EQ(t.adapter->FileDelete(t.Uri("gone.txt")), -1);
         // The parent folder "made" does not exist yet, so one request has to create both levels.
         EXPECT_EQ(t.adapter->DirectoryMake(t.Uri("made/deeper")), 0);
         EXPECT_TRUE(fsys::is_directory(t.data / "made" / "deeper"));
         EXPECT_EQ(t.adapter->DirectoryRename(t.Uri("made/deeper"), t.Uri("made/renamed")), 0);
         EXPECT_TRUE(fsys::is_directory(t.data / "made" / "renamed"));
         EXPECT_EQ(t.adapter->DirectoryRemove(t.Uri("made/renamed")), 0);
         EXPECT_EQ(t.adapter->DirectoryRemove(t.Uri("made/renamed")), -1);
         EXPECT_EQ(t.adapter->FileRename(t.Uri("old.txt"), t.Uri("new.txt")), 0);
         EXPECT_EQ(test::ReadFile(t.data / "new.txt"), "rename me");
         EXPECT_EQ(t.adapter->FileRename(t.Uri("old.txt"), t.Uri("other.txt")), -1);
         EXPECT_EQ(t.adapter->commands_stack.Count(), 0);
       }},
      {"TextsCarryingTheReceiversOwnGuidAreIgnored",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "keep.txt", "x");
         const std::string field = DevicePathField(DeviceCommand::fd, t.Uri("keep.txt"));
         // The text carries B's own session, while the origin below is verified and names B.
         // Nothing but the GUID in the text marks it as B's own, and the file must survive.
         const std::string own = DeviceRequestText(t.device_b->own.SessionText(),
                                                   DeviceCommand::fd, field);
         EXPECT_FALSE(AnswerDeviceRequest(own, {true, kIdB}, t.device_b->answer).has_value());
         EXPECT_TRUE(fsys::exists(t.data / "keep.txt"));

         t.adapter->fConnected = true;
         // The real request is held back from B, so the worker can be released only by the replies
         // handed over by hand below.
         t.relay.Hold();
         int32_t result = 0;
         std::atomic<bool> done{false};
         std::thread worker([&] {
           result = t.adapter->FileDelete(t.Uri("keep.txt"));
           done.store(true);
         });
         while (t.relay.HeldCount() == 0) std::this_thread::sleep_for(1ms);
         // This rebuilds the request that A has just sent, with the same command and path field,
         // so the replies made from it match the one the worker is waiting for.
         std::optional<DeviceRequest> request =
             ParseDeviceRequest(DeviceRequestText(t.device_a->own.SessionText(),
                                                  DeviceCommand::fd, field));
         ASSERT_TRUE(request.has_value());
         const MessageOrigin verified{true, kIdB};
         // Both replies use the same origin and request and differ only in the session text. The
         // one with A's own session must leave the worker waiting; the one with B's session ends
         // the wait with 0.
         EXPECT_FALSE(HandleDeviceReply(
             DeviceAnswerReplyText(t.device_a->own.SessionText(), *request, true), verified,
             t.device_a->own, t.device_a->adapters));
         EXPECT_TRUE(HandleDeviceReply(
             DeviceAnswerReplyText(t.device_b->own.SessionText(), *request, true), verified,
             t.device_a->own, t.device_a->adapters));
         worker.join();
         EXPECT_EQ(result, 0);
         t.relay.Release();
       }},
      {"UploadOfAMissingFileSendsNothingButIsAnnounced",
       [](TwoDevices& t) {
         auto operation = std::make_shared<test::RecordingOperation>();
         test::OperationInstaller installer(operation);
         t.host_a.remote_handler = true;
         t.adapter->fConnected = true;
         t.adapter->Upload(t.LocalA("missing"), t.Uri("missing"), 0, FileOperationId{1});
         EXPECT_TRUE(t.relay.Sent().empty());
         // The host guards its notices with this mutex, since notices may come from other threads.
         std::lock_guard lock(t.host_a.mutex);
         ASSERT_EQ(t.host_a.notices.size(), 1u);
         // The notice names the target on the device, not the missing local path.
         EXPECT_EQ(t.host_a.notices[0].path, t.Uri("missing"));
       }},
      {"UploadReplacesALongerFileInPieces",
       [](TwoDevices& t) {
         const std::string bytes = Pattern(150001);
         test::WriteFile(t.LocalA("up.bin"), bytes);
         // The old file is 49999 bytes longer than the new one. Without cutting it, a tail of z
         // would remain and the comparison would fail.
         test::WriteFile(t.data / "up.bin", std::string(200000, 'z'));
         auto operation = std::make_shared<test::RecordingOperation>();
         test::OperationInstaller installer(operation);
         t.adapter->fConnected = true;
         t.adapter->Upload(t.LocalA("up.bin"), t.Uri("up.bin"), 0, FileOperationId{1});
         EXPECT_EQ(test::ReadFile(t.data / "up.bin"), bytes);
         // Pieces of 40,000, 40,000, 40,000 and 30,001 bytes.
         EXPECT_EQ(t.relay.SentStartingWith("zelk|").size(), 4u);
         EXPECT_EQ(operation->reports().back(), (std::pair<int64_t, int64_t>{150001, 150001}));
         EXPECT_FALSE(t.adapter->Transaction);
       }},
      {"UploadOfAnEmptyFileMakesIt",
       [](TwoDevices& t) {
         test::WriteFile(t.LocalA("empty"), "");
         // An empty upload has no bytes to send but must still reach the device: here it empties
         // an existing file, and in the second call it creates a missing one.
         test::WriteFile(t.data / "empty", "older");
         t.adapter->fConnected = true;
         t.adapter->Upload(t.LocalA("empty"), t.Uri("empty"), 0, FileOperationId{1});
         EXPECT_EQ(test::ReadFile(t.data / "empty"), "");
         t.adapter->Upload(t.LocalA("empty"), t.Uri("new-empty"), 0, FileOperationId{1});
         EXPECT_TRUE(fsys::exists(t.data / "new-empty"));
       }},
      {"NamesWithBarAndQuoteListAndTransfer",
       [](TwoDevices& t) {
         // The bar separates the fields of a text and the quote encloses the path field, so both
         // must be escaped on the way. The literal %7C looks like an escaped bar: decoding twice
         // would turn it into "|" and miss the file.
         const std::string name = "a|b\"c%7C.txt";
         test::WriteFile(t.data / name, "odd name");
         t.adapter->fConnected = true;
         std::vector<tfs_entry_information> entries;
         ASSERT_TRUE(t.adapter->CollectDirectoryEntries(t.Uri(""), "", entries, false, {}, ""));
         EXPECT_EQ(Names(t.adapter->DirectoryListing), std::vector<std::string>{name});
         t.adapter->Download(t.Uri(name), t.LocalA("copy"), 0, FileOperationId{1});
         EXPECT_EQ(test::ReadFile(t.LocalA("copy")), "odd name");
         t.adapter->Upload(t.LocalA("copy"), t.Uri(name + "2"), 0, FileOperationId{1});
         EXPECT_EQ(test::ReadFile(t.data / (name + "2")), "odd name");
         EXPECT_EQ(t.adapter->FileRename(t.Uri(name + "2"), t.Uri("|\"")), 0);
         EXPECT_EQ(test::ReadFile(t.data / "|\""), "odd name");
       }},
      {"AnUnverifiedOriginIsDroppedBothWays",
       [](TwoDevices& t) {
         test::WriteFile(t.data / "keep.txt", "x");
         t.relay.SetVerified(false);
         t.adapter->fConnected = true;
         std::atomic<bool> done{false};
         int32_t result = 0;
         std::thread worker([&] {
           result = t.adapter->FileDelete(t.Uri("keep.txt"));
           done.store(true);
         });
         t.loop.RunUntil([&] { return t.relay.Sent().size() == 1; }, 10s);
         // The condition is never true, so the loop simply runs for 50 ms. That gives B time to
         // handle the text; otherwise the file might survive just because the request had not
         // arrived yet.
         t.loop.RunUntil([] { return false; }, 50ms);
         // B stays silent, so the worker returns only once the clock is past the 3000 ms limit.
         t.clock.Advance(3001ms);
         worker.join();
         EXPECT_EQ(result, -1);
         EXPECT_TRUE(fsys::exists(t.data / "keep.txt"));
         // B never answered.
         EXPECT_EQ(t.relay.SentStartingWith("quor|").size(), 0u);
       }},
  };
  return scenarios;
}

class RemoteAdapterScenarioTest : public TwoDevices,
                                  public ::testing::WithParamInterface<Scenario> {};

TEST_P(RemoteAdapterScenarioTest, Runs) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(EdgeCases, RemoteAdapterScenarioTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

using RemoteAdapterTest = TwoDevices;

// Two threads share one adapter, and the calls of the main thread must keep delivering the
// worker's texts while they wait for their own.
TEST_F(RemoteAdapterTest, RequestsFromTheMainThreadAndAWorkerAtOnce) {
  test::WriteFile(data / "worker.txt", "w");
  fsys::create_directories(data / "main");
  adapter->fConnected = true;
  std::atomic<int> worker_right{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 25; ++i) {
      // The two questions about one path have opposite answers, so a reply given to the wrong
      // waiter, or to the wrong command, lowers the count.
      if (adapter->FileExists(Uri("worker.txt")) && !adapter->DirectoryExists(Uri("worker.txt"))) {
        ++worker_right;
      }
    }
    done.store(true);
    // Wake makes the loop look at its condition again after the flag is set.
    loop.Wake();
  });
  int main_right = 0;
  for (int i = 0; i < 25; ++i) {
    if (adapter->DirectoryExists(Uri("main")) && !adapter->FileExists(Uri("main"))) ++main_right;
  }
  // The worker may still be asking after the main thread has finished. Joining at once would stop
  // delivery, and as the manual clock stands still, its wait could not time out either.
  loop.RunUntil([&] { return done.load(); }, 60s);
  worker.join();
  EXPECT_EQ(worker_right.load(), 25);
  EXPECT_EQ(main_right, 25);
  EXPECT_EQ(adapter->commands_stack.Count(), 0);
}

// The manual clock is not advanced here, so the interrupt alone can end the wait.
TEST_F(RemoteAdapterTest, InterruptEndsAWaitAtOnce) {
  adapter->fConnected = true;
  relay.Hold();
  std::atomic<bool> done{false};
  bool exists = true;
  std::thread worker([&] {
    exists = adapter->FileExists(Uri("x"));
    done.store(true);
  });
  while (relay.HeldCount() == 0) std::this_thread::sleep_for(1ms);
  adapter->Interrupt();
  worker.join();
  EXPECT_FALSE(exists);
  // The interrupt also holds for later calls: this one returns false at once and sends nothing, so
  // the relay still holds just the first request.
  EXPECT_FALSE(adapter->DirectoryExists(Uri("x")));
  EXPECT_EQ(relay.HeldCount(), 1u);
}

}  // namespace
}  // namespace taliq
