// The download thread's work that needs no connection: the leech and local limits on running
// downloads, the pause and release of sources, the speed sample, the sync-folder scan and the
// removal of stale piece-hash files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_home.h"
#include "transfer/download/engine_lists.h"
#include "transfer/download/sync_scan.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::TDownloadState;
using S = TDownloadState;

// The list holds pointers, so the returned reference and each source's back pointer stay valid
// when later downloads are added.
tdownload& AddDownload(EngineLists& lists, S state, int sources = 1) {
  auto d = std::make_unique<tdownload>();
  d->state = state;
  for (int i = 0; i < sources; ++i) {
    auto s = std::make_unique<trisorsa_download>();
    s->download = d.get();
    d->lista_risorse.push_back(std::move(s));
  }
  // A download that starts out paused must have paused sources as well, or the check that compares
  // the two states would fail before any limit was applied.
  if (state == S::dlPaused || state == S::dlLeechPaused || state == S::dlLocalPaused) {
    pausa_risorse(lists, *d);
  }
  lists.download_list.push_back(std::move(d));
  return *lists.download_list.back();
}

std::vector<S> States(const EngineLists& lists) {
  std::vector<S> out;
  for (const auto& d : lists.download_list) out.push_back(d->state);
  return out;
}

// The states stand in list order, which decides who is paused or released first. An allowed count
// of 100 keeps the local limit out of the leech cases.
struct LimitCase {
  const char* name;
  std::vector<S> before;
  bool leech;
  int allowed;
  std::vector<S> after;
};

class DownloadLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DownloadLimitsTest, KeepsRunningDownloadsWithinTheLimits) {
  const LimitCase& c = GetParam();
  EngineLists lists;
  for (S s : c.before) AddDownload(lists, s);
  ApplyDownloadLimits(lists, c.leech, c.allowed, 100000);
  EXPECT_EQ(States(lists), c.after);
  for (const auto& d : lists.download_list) {
    const bool paused = d->state == S::dlPaused || d->state == S::dlLeechPaused ||
                        d->state == S::dlLocalPaused;
    for (const auto& s : d->lista_risorse) {
      // Checked in both directions: sources are paused exactly when their download is, so a
      // release that forgot them would fail as well.
      EXPECT_EQ(s->state == overlay::tSourceState::srs_paused, paused);
    }
  }
}

// With limit 2 and four running, two must go: walking from the tail, the processing ones at 2 and
// 0 are paused and both downloading ones stay. With limit 1 and only one processing, that one goes
// first and then the last downloading one. Releasing runs the other way: one running and limit 3
// leave room for two, taken from the head. A dlPaused download is left as it is by the leech
// limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadLimitsTest,
    ::testing::Values(
        LimitCase{"LeechKeepsTheFirst",
                  {S::dlPaused, S::dlDownloading, S::dlProcessing, S::dlDownloading},
                  true, 100,
                  {S::dlPaused, S::dlDownloading, S::dlLeechPaused, S::dlLeechPaused}},
        LimitCase{"LeechWithOneActiveChangesNothing",
                  {S::dlLeechPaused, S::dlProcessing}, true, 100,
                  {S::dlLeechPaused, S::dlProcessing}},
        LimitCase{"LeechReleasesOneWhenNoneRuns",
                  {S::dlLeechPaused, S::dlLeechPaused}, true, 100,
                  {S::dlProcessing, S::dlLeechPaused}},
        LimitCase{"WithoutLeechAllAreReleased",
                  {S::dlLeechPaused, S::dlLeechPaused}, false, 100,
                  {S::dlProcessing, S::dlProcessing}},
        LimitCase{"LocalPausesFromTheTailProcessingFirst",
                  {S::dlProcessing, S::dlDownloading, S::dlProcessing, S::dlDownloading},
                  false, 2,
                  {S::dlLocalPaused, S::dlDownloading, S::dlLocalPaused, S::dlDownloading}},
        LimitCase{"LocalPausesDownloadingLast",
                  {S::dlDownloading, S::dlDownloading, S::dlProcessing}, false, 1,
                  {S::dlDownloading, S::dlLocalPaused, S::dlLocalPaused}},
        LimitCase{"LocalReleasesFromTheHead",
                  {S::dlLocalPaused, S::dlLocalPaused, S::dlLocalPaused, S::dlDownloading},
                  false, 3,
                  {S::dlProcessing, S::dlProcessing, S::dlLocalPaused, S::dlDownloading}},
        LimitCase{"AtTheLimitNothingChanges",
                  {S::dlLocalPaused, S::dlProcessing}, false, 1,
                  {S::dlLocalPaused, S::dlProcessing}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadLimits, QueuedDownloadsArePausedOnlyInTheSecondPass) {
  EngineLists lists;
  AddDownload(lists, S::dlProcessing);
  tdownload& queued = AddDownload(lists, S::dlProcessing);
  queued.lista_risorse[0]->queued_position = 101;
  queued.is_getting_phash = true;
  // Two run and one is allowed. The tail would normally go first, but its source has a place in a
  // queue, so the first pass spares it and pauses the head instead. The spared download still
  // loses its is_getting_phash flag.
  ApplyLocalLimit(lists, 1, 2, 0);
  EXPECT_EQ(States(lists), (std::vector<S>{S::dlLocalPaused, S::dlProcessing}));
  EXPECT_FALSE(queued.is_getting_phash);

  EngineLists both;
  AddDownload(both, S::dlProcessing).lista_risorse[0]->queued_position = 1;
  AddDownload(both, S::dlProcessing).lista_risorse[0]->queued_position = 5;
  // Here both have a queued source, so the first pass finds nothing to pause and the second takes
  // the one nearest the tail.
  ApplyLocalLimit(both, 1, 2, 0);
  EXPECT_EQ(States(both), (std::vector<S>{S::dlProcessing, S::dlLocalPaused}));
}

TEST(DownloadSources, PauseTakesSourcesOffDutyAndReleaseLetsThemConnectAtOnce) {
  EngineLists lists;
  tdownload& d = AddDownload(lists, S::dlDownloading, 2);
  d.FPieces.resize(2);
  d.FPieces[0].FInUse = true;
  d.FPieces[1].FInUse = true;
  // A finished piece keeps its FInUse mark through the pause; only the unfinished piece that the
  // source was fetching is given back.
  d.FPieces[1].FDone = true;
  trisorsa_download& s = *d.lista_risorse[0];
  s.state = overlay::tSourceState::srs_receiving;
  s.piece = &d.FPieces[0];
  s.size_to_receive = 500;
  s.queued_position = 4;
  s.attivato_ip = true;
  d.num_in_down = 1;
  // A duty entry holds a raw pointer to the source, so pausing has to remove the entry as well as
  // change the state.
  lists.duty_list.push_back({&s, 0, 0});

  pausa_risorse(lists, d);
  EXPECT_TRUE(lists.duty_list.empty());
  EXPECT_FALSE(d.FPieces[0].FInUse);
  EXPECT_TRUE(d.FPieces[1].FInUse);
  EXPECT_EQ(s.state, overlay::tSourceState::srs_paused);
  EXPECT_EQ(s.piece, nullptr);
  EXPECT_EQ(s.size_to_receive, 0);
  EXPECT_EQ(s.queued_position, 0);
  EXPECT_FALSE(s.attivato_ip);
  EXPECT_EQ(d.num_in_down, 0u);
  EXPECT_EQ(lists.paused_sources.count(&d), 1u);

  unpausa_risorse(lists, d, 50000);
  for (const auto& src : d.lista_risorse) {
    EXPECT_EQ(src->state, overlay::tSourceState::srs_idle);
    // 50000 - 45000: the activation time is set back so that the source does not have to wait
    // before it connects.
    EXPECT_EQ(src->tick_attivazione, 5000u);
  }
  EXPECT_TRUE(lists.paused_sources.empty());
  // A second release changes nothing because the sources are no longer paused; otherwise the tick
  // of 10 would have replaced the 5000.
  unpausa_risorse(lists, d, 10);
  EXPECT_EQ(d.lista_risorse[0]->tick_attivazione, 5000u);
}

TEST(DownloadSources, LastReceivingSourceOffDutyReturnsTheDownloadToProcessing) {
  EngineLists lists;
  tdownload& d = AddDownload(lists, S::dlDownloading, 2);
  d.num_in_down = 2;
  lists.duty_list.push_back({d.lista_risorse[0].get(), 0, 0});
  lists.duty_list.push_back({d.lista_risorse[1].get(), 0, 0});
  TakeOffDuty(lists, *d.lista_risorse[0]);
  EXPECT_EQ(d.state, S::dlDownloading);
  // Repeating the call for a source already off duty must not lower num_in_down again. The count
  // would reach zero and end the downloading state while the other source still receives.
  TakeOffDuty(lists, *d.lista_risorse[0]);
  EXPECT_EQ(d.num_in_down, 1u);
  TakeOffDuty(lists, *d.lista_risorse[1]);
  EXPECT_EQ(d.state, S::dlProcessing);
}

TEST(DownloadSpeeds, SampledFromProgressOncePerInterval) {
  EngineLists lists;
  tdownload& d = AddDownload(lists, S::dlDownloading, 1);
  trisorsa_download& s = *d.lista_risorse[0];
  // 0xFFFFFC18 is 1000 before the wrap, so at tick 1000 unsigned subtraction gives 2000 elapsed:
  // 30000 bytes over 2 seconds is 15000.
  lists.duty_list.push_back({&s, 0, 0xFFFFFC18u});  // the tick wraps between samples
  s.progress = 30000;
  MeasureSourceSpeeds(lists, 1000);
  EXPECT_EQ(s.speed, 15000);
  s.progress = 30500;
  // 500 more bytes in 500 ticks give 1000 per second, so only the progress since the last sample
  // counts.
  MeasureSourceSpeeds(lists, 1500);
  EXPECT_EQ(s.speed, 1000);
  // No time has passed, so the old speed stays and nothing is divided by zero.
  MeasureSourceSpeeds(lists, 1500);
  EXPECT_EQ(s.speed, 1000);
  // A full interval without progress brings the speed down to 0.
  MeasureSourceSpeeds(lists, 2500);
  EXPECT_EQ(s.speed, 0);
}

class SyncScanTest : public taliq::test::TempHomeTest {};

TEST_F(SyncScanTest, FindsPartialFilesDeletesLeftOversAndStopsAtDepthTen) {
  const std::filesystem::path sync = home() / "sync";
  taliq::test::WriteFile(sync / "sync_song.mp3", std::string(4096, 'a'));
  taliq::test::WriteFile(sync / "sync_film.avi", std::string(5000, 'a'));
  // One byte short of 4096. With the sync_ prefix such a file is deleted as a left-over, while
  // other.mp3 lacks the prefix and is left alone.
  taliq::test::WriteFile(sync / "sync_small.txt", std::string(4095, 'a'));
  taliq::test::WriteFile(sync / "other.mp3", std::string(5000, 'a'));
  std::filesystem::path deep = sync;
  for (int i = 1; i <= 11; ++i) {
    // Each folder is made inside the one before, so the file at level i lies i folders deep.
    deep /= "d" + std::to_string(i);
    taliq::test::WriteFile(deep / ("sync_at" + std::to_string(i) + ".bin"),
                           std::string(4096, 'b'));
  }
  std::vector<std::unique_ptr<tdownload>> found;
  int resumed = 0;
  SyncScanHooks hooks;
  hooks.resume = [&](tdownload&) { ++resumed; };
  ScanSyncFolder(sync.string(), 0, found, hooks);

  EXPECT_FALSE(std::filesystem::exists(sync / "sync_small.txt"));
  EXPECT_TRUE(std::filesystem::exists(sync / "other.mp3"));
  ASSERT_EQ(found.size(), 12u);  // two at the top and one at each depth 1 to 10
  EXPECT_EQ(resumed, 12);
  for (const auto& d : found) {
    // The file at depth 11 is large enough and rightly named, so only its depth keeps it out.
    EXPECT_EQ(d->filename.find("sync_at11"), std::string::npos);
    // Compares just the end, so the test holds whether or not filename includes the folder.
    if (d->filename.ends_with("sync_film.avi")) {
      EXPECT_EQ(d->tipo, 5);
      EXPECT_EQ(d->aviHeaderState, overlay::taviHeaderCheckState::aviStateNotChecked);
    }
    if (d->filename.ends_with("sync_song.mp3")) {
      EXPECT_EQ(d->tipo, 1);
      EXPECT_EQ(d->aviHeaderState, overlay::taviHeaderCheckState::aviStateNotAvi);
    }
  }
}

TEST_F(SyncScanTest, OneListingStopsAfterFiftyOneNewDownloads) {
  const std::filesystem::path sync = home() / "sync";
  for (int i = 0; i < 60; ++i) {
    taliq::test::WriteFile(sync / ("sync_" + std::to_string(i)), std::string(4096, 'c'));
  }
  std::vector<std::unique_ptr<tdownload>> found;
  // The hooks are left empty here, so the scan has to work without a resume callback. It stops
  // once the new downloads exceed fifty, which leaves nine of the 60 files for later.
  ScanSyncFolder(sync.string(), 0, found, {});
  EXPECT_EQ(found.size(), 51u);
}

TEST_F(SyncScanTest, StaleHashFilesGoNeededOnesStay) {
  const std::filesystem::path tx = home() / "tx";
  // The hash set below is 19 zero bytes and 0xAB, which in hex is 38 zeros and "AB", so this name
  // belongs to a wanted download.
  const std::string kept = "hash_" + std::string(38, '0') + "AB.tmp";
  const std::string stale = "hash_" + std::string(40, 'f') + ".tmp";
  // Each name breaks the pattern in one way: a digit that is not hex, another extension, too few
  // digits. Such files are not taken for piece-hash files and must stay.
  const std::string odd[] = {"hash_" + std::string(39, '0') + "g.tmp",
                             "hash_" + std::string(40, '0') + ".bin", "hash_00.tmp"};
  taliq::test::WriteFile(tx / kept, "x");
  taliq::test::WriteFile(tx / stale, "x");
  for (const auto& name : odd) taliq::test::WriteFile(tx / name, "x");
  std::vector<std::unique_ptr<tdownload>> downloads;
  downloads.push_back(std::make_unique<tdownload>());
  downloads.back()->hash_sha1 = std::string(19, '\0') + "\xAB";
  EXPECT_EQ(DeleteStaleHashFiles(tx.string(), downloads), 1u);
  EXPECT_TRUE(std::filesystem::exists(tx / kept));
  EXPECT_FALSE(std::filesystem::exists(tx / stale));
  for (const auto& name : odd) EXPECT_TRUE(std::filesystem::exists(tx / name));
}

}  // namespace
}  // namespace taliq::transfer::download::test
