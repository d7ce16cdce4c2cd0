// The range a source fetches next, and the state tests and texts of downloads and sources.
#include "overlay/source_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace taliq::overlay {
namespace {

// The defaults describe an untouched piece, so a test spells out only what differs.
struct PieceSpec {
  int64_t progress = 0;
  bool in_use = false;
  bool done = false;
};

// A download of `size` bytes in pieces of `piece_size`, one spec per piece.
std::unique_ptr<tdownload> Download(int64_t size, int64_t piece_size,
                                    const std::vector<PieceSpec>& pieces, uint8_t tipo = 0) {
  auto download = std::make_unique<tdownload>();
  download->size = size;
  download->FPieceSize = piece_size;
  download->tipo = tipo;
  for (size_t i = 0; i < pieces.size(); ++i) {
    TDownloadPiece piece;
    // Offsets follow from the index, so piece 3 of size 100 starts at 300. Nothing is shortened
    // here for the last piece: with 950 bytes, the code under test has to see that piece 9 ends at
    // 949.
    piece.FOffset = static_cast<int64_t>(i) * piece_size;
    piece.FProgress = pieces[i].progress;
    piece.FInUse = pieces[i].in_use;
    piece.FDone = pieces[i].done;
    download->FPieces.push_back(piece);
  }
  return download;
}

constexpr PieceSpec kFree{};
// The values are progress, in use and done, in that order.
constexpr PieceSpec kBusy{0, true, false};
constexpr PieceSpec kDone{0, false, true};

// Each row isolates one rule for choosing the range. The rows show the precedence: pieces that
// hold an AVI index, then a begun piece, then the first piece, then the last three of a video, and
// at the end a drawn one.
TEST(SourceRangeTest, AssignmentTable) {
  struct Case {
    const char* name;
    std::unique_ptr<tdownload> download;
    // What the random source answers, so that rows which reach the draw have one fixed result.
    uint32_t drawn;
    bool assigned;
    int64_t start, end;
    int piece;  // index of the piece taken, -1 none
  };
  std::vector<Case> cases;
  // While the size is unknown, the range is the first three bytes, 0 to 2, and no piece is taken.
  cases.push_back({"zero size", Download(0, 0, {}), 0, true, 0, 2, -1});
  {
    // Without a piece size the file is fetched in one run, from the progress made to the last
    // byte.
    auto d = Download(1000, 0, {});
    d->progress = 300;
    cases.push_back({"no piece size", std::move(d), 0, true, 300, 999, -1});
  }
  {
    auto d = Download(1000, 0, {});
    d->progress = 1000;
    cases.push_back({"no piece size, nothing left", std::move(d), 0, false, 0, 0, -1});
  }
  // A piece size with an empty piece list offers nothing to take, unlike a piece size of zero.
  cases.push_back({"no pieces", Download(1000, 100, {}), 0, false, 0, 0, -1});
  {
    // Index at 850: pieces 8 (800..899) and 9 (900..949) reach it; 9 is busy.
    auto d =
        Download(950, 100, {kBusy, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kBusy});
    d->aviHeaderState = taviHeaderCheckState::aviStateIsAvi;
    d->AviIDX1At = 850;
    // Piece 9 also reaches the index but is busy, so the free piece 8 is taken, ahead of the lower
    // free ones.
    cases.push_back({"AVI index at the end", std::move(d), 0, true, 800, 899, 8});
  }
  {
    // Both pieces that reach the index are taken: the begun piece comes next.
    auto d = Download(
        950, 100,
        {kBusy, kFree, kFree, {40, false, false}, kFree, kFree, kFree, kFree, kBusy, kDone});
    d->aviHeaderState = taviHeaderCheckState::aviStateIsAvi;
    d->AviIDX1At = 850;
    // The start is the piece's offset plus its progress, 300 + 40, so bytes already there are not
    // fetched again.
    cases.push_back({"AVI index pieces taken", std::move(d), 0, true, 340, 399, 3});
  }
  {
    auto d =
        Download(1000, 100, {kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree});
    // The index position counts only once the header is known to be AVI. If it were used here, the
    // answer would be piece 8 instead of 0.
    d->aviHeaderState = taviHeaderCheckState::aviStateNotAvi;
    d->AviIDX1At = 850;
    cases.push_back({"index position of a file that is no AVI", std::move(d), 0, true, 0, 99, 0});
  }
  // The lowest begun piece wins, not the fullest: piece 2 with 25 bytes comes before piece 3 with
  // 50.
  cases.push_back({"begun piece",
                   Download(1000, 100, {kFree, {0, true}, {25, false, false}, {50, false, false}}),
                   0, true, 225, 299, 2});
  // Progress alone does not qualify a piece. Piece 0 is in use and piece 1 is done, so the choice
  // falls to the draw, which gives 3.
  cases.push_back({"begun but in use or done",
                   Download(1000, 100, {{10, true}, {25, false, true}, kFree, kFree}), 3, true, 300,
                   399, 3});
  cases.push_back({"first piece", Download(1000, 100, {kFree, kFree, kFree}), 2, true, 0, 99, 0});
  cases.push_back(
      {"last three of a video, from the last",
       Download(950, 100, {kBusy, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kBusy},
                5),
       1, true, 800, 899, 8});
  // Pieces 2 to 4 are the last three and none is free. The draw of 4 finds nothing from there on,
  // so the search turns back and reaches piece 1.
  cases.push_back({"last three of a video all taken",
                   Download(1000, 100, {kBusy, kFree, kDone, kBusy, kBusy}, 5), 4, true, 100, 199,
                   1});
  cases.push_back({"random from the drawn piece on",
                   Download(1000, 100, {kBusy, kFree, kBusy, kFree, kBusy, kFree, kBusy}), 2, true,
                   300, 399, 3});
  cases.push_back({"random, backwards from the drawn piece",
                   Download(1000, 100, {kBusy, kFree, kBusy, kBusy, kBusy, kDone}), 4, true, 100,
                   199, 1});
  // A draw beyond the list must not be used as an index; the search goes backwards from the end of
  // the list.
  cases.push_back({"random, drawn past the end", Download(1000, 100, {kBusy, kFree, kBusy}), 99,
                   true, 100, 199, 1});
  cases.push_back({"nothing free", Download(1000, 100, {kBusy, kDone, kBusy}), 1, false, 0, 0, -1});
  {
    // An active download of size zero would get the range 0 to 2, so the refusal comes from the
    // state.
    auto d = Download(0, 0, {});
    d->state = TDownloadState::dlPaused;
    cases.push_back({"not active", std::move(d), 0, false, 0, 0, -1});
  }

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    trisorsa_download source;
    // Several rows expect a start of 0, so a different value beforehand shows that the start was
    // really assigned.
    source.start_byte = -1;
    const uint32_t drawn = c.drawn;
    ASSERT_EQ(source_startbyte_assign(*c.download, source,
                                      [&](uint32_t n) {
                                        EXPECT_EQ(n, c.download->FPieces.size());
                                        return drawn;
                                      }),
              c.assigned);
    // After a refusal the source must hold no piece; its range is not checked.
    if (!c.assigned) {
      EXPECT_EQ(source.piece, nullptr);
      continue;
    }
    EXPECT_EQ(source.start_byte, c.start);
    EXPECT_EQ(source.end_byte, c.end);
    // Both ends are inclusive, so 0 to 99 is 100 bytes.
    EXPECT_EQ(source.global_size, c.end - c.start + 1);
    if (c.piece < 0) {
      EXPECT_EQ(source.piece, nullptr);
    } else {
      // The source points into the download's own vector, so FPieces must not be resized while a
      // source holds a piece. Marking the piece in use is what keeps others away from it.
      TDownloadPiece& piece = c.download->FPieces[size_t(c.piece)];
      EXPECT_EQ(source.piece, &piece);
      EXPECT_TRUE(piece.FInUse);
    }
  }
}

// Uses the built-in random draw. Ten sources take the ten pieces and the eleventh is refused.
// After sorting, a piece given out twice would put two equal pointers side by side.
TEST(SourceRangeTest, SuccessiveSourcesNeverShareAPiece) {
  auto download = Download(1000, 100, std::vector<PieceSpec>(10));
  std::vector<trisorsa_download> sources(11);
  std::vector<TDownloadPiece*> taken;
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(source_startbyte_assign(*download, sources[i]));
    taken.push_back(sources[i].piece);
  }
  EXPECT_FALSE(source_startbyte_assign(*download, sources[10]));
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

// The displayed variants differ from the working ones on purpose: allocating states are shown as
// active though nothing may be fetched yet, and rebuilding is terminated without being shown so.
// Seeding belongs to none of the groups.
TEST(DownloadStateTest, TestsAndSets) {
  using D = TDownloadState;
  struct Case {
    D state;
    bool active, active_displayed, paused, terminated, terminated_displayed;
  } cases[] = {
      {D::dlProcessing, true, true, false, false, false},
      {D::dlDownloading, true, true, false, false, false},
      {D::dlAllocating, false, true, false, false, false},
      {D::dlFinishedAllocating, false, true, false, false, false},
      {D::dlPaused, false, false, true, false, false},
      {D::dlLeechPaused, false, false, true, false, false},
      {D::dlLocalPaused, false, false, true, false, false},
      {D::dlRebuilding, false, false, false, true, false},
      {D::dlCompleted, false, false, false, true, true},
      {D::dlCancelled, false, false, false, true, true},
      {D::dlSeeding, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    tdownload download;
    download.state = c.state;
    EXPECT_EQ(isdownloadActive(download), c.active) << int(c.state);
    EXPECT_EQ(isdownloadActiveDisplayed(c.state), c.active_displayed) << int(c.state);
    EXPECT_EQ(isDownloadPaused(download), c.paused) << int(c.state);
    EXPECT_EQ(isDownloadTerminated(download), c.terminated) << int(c.state);
    EXPECT_EQ(isDownloadTerminatedDisplayed(c.state), c.terminated_displayed) << int(c.state);
    EXPECT_TRUE(isDownloadState(download, c.state));
    // A set is a bit mask with one bit per state. The state must be found beside another member,
    // and must not be found when the other fifteen low bits are set without its own.
    EXPECT_TRUE(isDownloadState(download, StateSet(StateBit(c.state) | StateBit(D::dlUploading))));
    EXPECT_FALSE(isDownloadState(download, StateSet(0xFFFF & ~StateBit(c.state))));
  }

  tdownload a, b, c;
  b.state = D::dlPaused;
  std::vector<tdownload*> list = {&a, &b, &c};
  // A new download starts in an active state, so a and c count and the paused b does not.
  EXPECT_EQ(activedownload_count(list), 2);
  EXPECT_EQ(handle_to_download(list, &b), &b);
  tdownload gone;
  // Lookup goes by address within the list: a download that exists but is not listed gives null,
  // as does a null handle.
  EXPECT_EQ(handle_to_download(list, &gone), nullptr);
  EXPECT_EQ(handle_to_download(list, nullptr), nullptr);
  EXPECT_FALSE(is_torrent_in_progress(std::string(20, 'a')));
  EXPECT_FALSE(is_in_progress_sha1(std::string(20, 'a')));
}

// The test for UDP states covers a range of enum values, so it depends on their order. A state
// inserted between the two ends becomes part of it.
TEST(SourceStateTest, UdpTryingSpansItsStates) {
  for (int s = 0; s <= int(tSourceState::srs_receivingICH); ++s) {
    trisorsa_download source;
    source.state = tSourceState(s);
    const bool udp = s >= int(tSourceState::srs_UDPPushing) &&
                     s <= int(tSourceState::srs_waitingForUserUDPPieceAck);
    EXPECT_EQ(isSourceUDPTrying(source), udp) << s;
    EXPECT_TRUE(isSourceState(source, source.state));
    EXPECT_TRUE(isSourceState(source, StateBit(source.state)));
    EXPECT_FALSE(isSourceState(source, StateSet(~StateBit(source.state))));
  }
  // Checks both ends by name, so they are covered even if the enum grows past the loop's last
  // state.
  trisorsa_download source;
  source.state = tSourceState::srs_UDPPushing;
  EXPECT_TRUE(isSourceUDPTrying(source));
  source.state = tSourceState::srs_waitingForUserUDPPieceAck;
  EXPECT_TRUE(isSourceUDPTrying(source));
}

// Processing reads "Connecting" with sources and "Searching" without, while a finished allocation
// reads "Searching" even with sources. For file errors the code picks the wording and is added in
// brackets. States without a text return an empty optional, not an empty string.
TEST(DownloadStateTest, Texts) {
  using D = TDownloadState;
  struct Case {
    D state;
    int32_t error;
    bool sources;
    const char16_t* text;  // null: none
  } cases[] = {
      {D::dlFileError, 15800, false, u"Error file corrupted (15800)"},
      {D::dlFileError, 15799, false, u"Error file locked (15799)"},
      {D::dlAllocating, 0, false, u"Searching"},
      {D::dlFinishedAllocating, 0, true, u"Searching"},
      {D::dlProcessing, 0, true, u"Connecting"},
      {D::dlProcessing, 0, false, u"Searching"},
      {D::dlRebuilding, 0, false, u"Completed"},
      {D::dlJustCompleted, 0, false, u"Completed"},
      {D::dlCompleted, 0, false, u"Completed"},
      {D::dlDownloading, 0, false, u"Downloading"},
      {D::dlPaused, 0, false, u"Paused"},
      {D::dlLeechPaused, 0, false, u"Leech paused"},
      {D::dlLocalPaused, 0, false, u"Local paused"},
      {D::dlCancelled, 0, false, u"Cancelled"},
      {D::dlQueuedSource, 0, false, u"Busy"},
      {D::dlUploading, 0, false, u"Uploading"},
      {D::dlBittorrentMagnetDiscovery, 0, false, nullptr},
      {D::dlSeeding, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    const auto text = downloadStatetoStrW(c.state, c.error, c.sources);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << int(c.state);
    } else {
      // Stops the test here if there is no text, since the next check dereferences the optional.
      ASSERT_TRUE(text.has_value()) << int(c.state);
      EXPECT_EQ(*text, c.text) << int(c.state);
    }
  }
}

}  // namespace
}  // namespace taliq::overlay
