// The byte range a source fetches next, and the state tests and texts of downloads and
// sources.
//
// Threads and locks: a download's sources and pieces belong to the download thread; these
// functions run there (or where it handed the download over) and take no lock. The state tests
// are pure.
#ifndef TALIQ_OVERLAY_SOURCE_RANGES_H_
#define TALIQ_OVERLAY_SOURCE_RANGES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "overlay/download_records.h"

namespace taliq::overlay {

// Draws a number from 0 to n - 1; the process's generator by default.
using PieceDraw = std::function<uint32_t(uint32_t n)>;

// Assigns the source its next range and returns whether it got one. Only active downloads
// assign. A size of 0 gives bytes 0 to 2; a piece size of 0 gives the rest of the file (false
// when nothing is left). Otherwise a free piece (neither in use nor done) is taken, in this
// order: for an AVI file with its index position, the last pieces that reach the index, from
// the last; the first piece already begun; the first piece; for video, the last three, from the
// last; then from a drawn piece onwards, else backwards from it. The range runs from the
// piece's progress to its end (clipped to the file); the piece becomes the source's and in use.
bool source_startbyte_assign(tdownload& download, trisorsa_download& source,
                             const PieceDraw& draw = {});

// dlProcessing or dlDownloading.
bool isdownloadActive(const tdownload& download);
// The display record's test: dlAllocating, dlFinishedAllocating, dlProcessing, dlDownloading.
bool isdownloadActiveDisplayed(TDownloadState state);
// The number of active downloads of the list.
int activedownload_count(std::span<tdownload* const> downloads);
// `handle` when it is still in the list, else null.
tdownload* handle_to_download(std::span<tdownload* const> downloads, const tdownload* handle);

// dlPaused, dlLeechPaused or dlLocalPaused.
bool isDownloadPaused(const tdownload& download);
// dlRebuilding, dlCompleted or dlCancelled.
bool isDownloadTerminated(const tdownload& download);
// The display record's test: dlCompleted or dlCancelled.
bool isDownloadTerminatedDisplayed(TDownloadState state);

// A set of states as 16 bits, bit n for the state of value n.
using StateSet = uint16_t;
constexpr StateSet StateBit(TDownloadState state) { return StateSet(1u << uint8_t(state)); }
constexpr StateSet StateBit(tSourceState state) { return StateSet(1u << uint8_t(state)); }

bool isDownloadState(const tdownload& download, TDownloadState state);
bool isDownloadState(const tdownload& download, StateSet states);
bool isSourceState(const trisorsa_download& source, tSourceState state);
bool isSourceState(const trisorsa_download& source, StateSet states);
// srs_UDPPushing to srs_waitingForUserUDPPieceAck.
bool isSourceUDPTrying(const trisorsa_download& source);

// Never in progress: the answers the transfer code expects of these tests.
bool is_torrent_in_progress(const std::string& sha1);
bool is_in_progress_sha1(const std::string& sha1);

// The state text of a displayed download; none for the magnet and seeding states, whose
// caller keeps the text it has. `error_code` is read for dlFileError, `has_sources` for
// dlProcessing.
std::optional<std::u16string> downloadStatetoStrW(TDownloadState state, int32_t error_code,
                                                  bool has_sources);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SOURCE_RANGES_H_
