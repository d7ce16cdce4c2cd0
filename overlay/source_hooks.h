// DownloadSourceHooks: the seams the download thread fills in the node for the source-list
// operations (overlay/download_sources.h). Kept apart so the node's header needs nothing else
// of those operations.
//
// Threads: set on the main thread before connect; called on the thread that runs the
// operation (the download thread, or a thread it hands its downloads to).
#ifndef TALIQ_OVERLAY_SOURCE_HOOKS_H_
#define TALIQ_OVERLAY_SOURCE_HOOKS_H_

#include <cstdint>
#include <functional>

namespace taliq::overlay {

struct tdownload;
struct trisorsa_download;

struct DownloadSourceHooks {
  // Announces a new source to the download thread's display (its synchronisation) before the
  // source joins its download. Empty: nothing is announced.
  std::function<void(tdownload& download, trisorsa_download& source)> announce;
  // The pause after each source read from a stored list, in milliseconds.
  uint32_t stored_source_pause_ms = 3;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SOURCE_HOOKS_H_
