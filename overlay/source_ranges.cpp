/*
 * Chooses the next stretch of a download for a source to fetch, and answers questions about
 * download and source states. The chooser refuses inactive downloads, settles files of size 0 or
 * without pieces directly, and otherwise goes through the piece list by falling priority until a
 * free piece turns up. Taking a piece writes the range into the source, links the two and marks
 * the piece in use, so a later call for another source passes over it; nothing here clears that
 * mark.
 */
#include "overlay/source_ranges.h"

#include <algorithm>
#include <vector>

#include "foundation/random.h"

namespace taliq::overlay {
namespace {

bool IsFree(const TDownloadPiece& piece) { return !piece.FInUse && !piece.FDone; }

// Both ends are inclusive, hence the + 1: bytes 0 to 2 make a global_size of 3.
void SetRange(trisorsa_download& source, int64_t start, int64_t end) {
  source.start_byte = start;
  source.end_byte = end;
  source.global_size = end - start + 1;
}

// With a piece size of 100, a piece at offset 200 with progress 30 in a 250-byte file ends at
// min(299, 249) = 249 and starts at 230, so 20 bytes remain. The source keeps a pointer into
// FPieces, so that vector must not grow or be rebuilt while a source holds one.
void AssignPiece(tdownload& download, trisorsa_download& source, TDownloadPiece& piece) {
  const int64_t end = std::min(piece.FOffset + download.FPieceSize - 1, download.size - 1);
  SetRange(source, piece.FOffset + piece.FProgress, end);
  source.piece = &piece;
  piece.FInUse = true;
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

bool source_startbyte_assign(tdownload& download, trisorsa_download& source,
                             const PieceDraw& draw) {
  if (!isdownloadActive(download)) return false;
  if (download.size == 0) {
    SetRange(source, 0, 2);
    return true;
  }
  if (download.FPieceSize == 0) {
    // A finished file has no range left; an empty or reversed one would be requested as such.
    if (download.progress >= download.size) return false;
    SetRange(source, download.progress, download.size - 1);
    return true;
  }
  std::vector<TDownloadPiece>& pieces = download.FPieces;
  // From here on, front() and count - 1 rely on the list not being empty.
  if (pieces.empty()) return false;
  const auto take = [&](TDownloadPiece& piece) {
    AssignPiece(download, source, piece);
    return true;
  };

  if (download.aviHeaderState == taviHeaderCheckState::aviStateIsAvi && download.AviIDX1At != 0) {
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      // Here end is exclusive, one past the piece. With 100-byte pieces, a 1000-byte file and the
      // index at 850, the pieces at 900 and 800 qualify and the one at 700 (end 800) stops the
      // walk; the break relies on ascending offsets.
      const int64_t end = std::min(it->FOffset + download.FPieceSize, download.size);
      if (end < int64_t{download.AviIDX1At}) break;
      if (IsFree(*it)) return take(*it);
    }
  }
  for (TDownloadPiece& piece : pieces) {
    if (IsFree(piece) && piece.FProgress > 0) return take(piece);
  }
  if (IsFree(pieces.front())) return take(pieces.front());
  if (download.tipo == 5) {
    const size_t last_three = std::min<size_t>(3, pieces.size());
    for (size_t i = 0; i < last_three; ++i) {
      TDownloadPiece& piece = pieces[pieces.size() - 1 - i];
      if (IsFree(piece)) return take(piece);
    }
  }
  const uint32_t count = static_cast<uint32_t>(pieces.size());
  // The clamp keeps a supplied draw that returns too large a number inside the list.
  const size_t from = std::min<size_t>(draw ? draw(count) : Random(count), count - 1);
  for (size_t i = from; i < pieces.size(); ++i) {
    if (IsFree(pieces[i])) return take(pieces[i]);
  }
  // The test reads i before decrementing it, so index 0 is still visited without the unsigned
  // index wrapping. With 5 pieces and a draw of 3 the order is 3, 4, then 3, 2, 1, 0.
  for (size_t i = from + 1; i-- > 0;) {
    if (IsFree(pieces[i])) return take(pieces[i]);
  }
  return false;
}

bool isdownloadActive(const tdownload& download) {
  return isDownloadState(download, StateSet(StateBit(TDownloadState::dlProcessing) |
                                            StateBit(TDownloadState::dlDownloading)));
}

bool isdownloadActiveDisplayed(TDownloadState state) {
  return state == TDownloadState::dlAllocating || state == TDownloadState::dlFinishedAllocating ||
         state == TDownloadState::dlProcessing || state == TDownloadState::dlDownloading;
}

int activedownload_count(std::span<tdownload* const> downloads) {
  return static_cast<int>(std::count_if(downloads.begin(), downloads.end(), [](const tdownload* d) {
    return d != nullptr && isdownloadActive(*d);
  }));
}

// Compares addresses only and never reads through `handle`, so it can be asked about a download
// that may no longer exist.
tdownload* handle_to_download(std::span<tdownload* const> downloads, const tdownload* handle) {
  if (handle == nullptr) return nullptr;
  const auto it = std::find(downloads.begin(), downloads.end(), handle);
  return it == downloads.end() ? nullptr : *it;
}

bool isDownloadPaused(const tdownload& download) {
  return isDownloadState(download, StateSet(StateBit(TDownloadState::dlPaused) |
                                            StateBit(TDownloadState::dlLeechPaused) |
                                            StateBit(TDownloadState::dlLocalPaused)));
}

bool isDownloadTerminated(const tdownload& download) {
  return isDownloadState(download, StateSet(StateBit(TDownloadState::dlRebuilding) |
                                            StateBit(TDownloadState::dlCompleted) |
                                            StateBit(TDownloadState::dlCancelled)));
}

// Unlike isDownloadTerminated, a rebuilding download does not count here.
bool isDownloadTerminatedDisplayed(TDownloadState state) {
  return state == TDownloadState::dlCompleted || state == TDownloadState::dlCancelled;
}

bool isDownloadState(const tdownload& download, TDownloadState state) {
  return download.state == state;
}

bool isDownloadState(const tdownload& download, StateSet states) {
  return (states & StateBit(download.state)) != 0;
}

bool isSourceState(const trisorsa_download& source, tSourceState state) {
  return source.state == state;
}

bool isSourceState(const trisorsa_download& source, StateSet states) {
  return (states & StateBit(source.state)) != 0;
}

// Depends on the order of tSourceState's values: a state inserted between these two becomes a
// trying state.
bool isSourceUDPTrying(const trisorsa_download& source) {
  return source.state >= tSourceState::srs_UDPPushing &&
         source.state <= tSourceState::srs_waitingForUserUDPPieceAck;
}

bool is_torrent_in_progress(const std::string&) { return false; }
bool is_in_progress_sha1(const std::string&) { return false; }

std::optional<std::u16string> downloadStatetoStrW(TDownloadState state, int32_t error_code,
                                                  bool has_sources) {
  switch (state) {
    case TDownloadState::dlFileError:
      // An error_code of 15800 reads as corrupted, 15799 as locked.
      return Widen((error_code > 15799 ? "Error file corrupted (" : "Error file locked (") +
                   std::to_string(error_code) + ")");
    case TDownloadState::dlAllocating:
    case TDownloadState::dlFinishedAllocating:
      return u"Searching";
    case TDownloadState::dlProcessing:
      return has_sources ? u"Connecting" : u"Searching";
    case TDownloadState::dlRebuilding:
    case TDownloadState::dlJustCompleted:
    case TDownloadState::dlCompleted:
      return u"Completed";
    case TDownloadState::dlDownloading:
      return u"Downloading";
    case TDownloadState::dlPaused:
      return u"Paused";
    case TDownloadState::dlLeechPaused:
      return u"Leech paused";
    case TDownloadState::dlLocalPaused:
      return u"Local paused";
    case TDownloadState::dlCancelled:
      return u"Cancelled";
    case TDownloadState::dlQueuedSource:
      return u"Busy";
    case TDownloadState::dlUploading:
      return u"Uploading";
    // There is no default label, so the compiler can warn when a new state has no case.
    case TDownloadState::dlBittorrentMagnetDiscovery:
    case TDownloadState::dlSeeding:
      break;
  }
  return std::nullopt;
}

}  // namespace taliq::overlay
