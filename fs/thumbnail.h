// Application-bundle thumbnails: the icon of a bundle (a folder whose name
// ends in ".app") for the element explorer. MacOSResourceToBitmap starts a
// short-lived worker, TMacThumbnailProcessor, that finds the largest
// icon-family file (".icns") in the bundle's "Contents/Resources/", takes
// the largest icon it holds (fs/icns.h) and, on the main thread, calls the
// callback once for every bundle: with the icon when it is PNG data of more
// than 300 bytes, else with empty bytes, so a view can mark the item done
// either way. Files and other folders get no call.
//
// Errors: at most one report per icon file, through the error hook (the
// message-box service fills it) on the main thread: a malformed icon family,
// or else the first element type outside the icon table. An icon family
// above 32 MiB, or one that cannot be read, gives no picture and no report.
//
// Ownership: the module keeps the running workers; finished ones are
// joined at the next MacOSResourceToBitmap call or by
// StopThumbnailProcessors, which the process calls before it stops its
// main-thread loop.
//
// Threads: MacOSResourceToBitmap, StopThumbnailProcessors and the hook
// setter on the main thread; the callbacks and the hook run there too.
#ifndef TALIQ_FS_THUMBNAIL_H_
#define TALIQ_FS_THUMBNAIL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/thread.h"

namespace taliq {

// Receives the PNG bytes of a bundle's icon; empty when the bundle has none.
using ThumbnailCallback = std::function<void(const std::string& png)>;
// Shows an error message (no parent window).
using ThumbnailErrorHook = std::function<void(const std::string& message)>;

// Icon data of this size or below is ignored.
inline constexpr size_t kMinBundleIconSize = 300;

class TMacThumbnailProcessor : public TThread {
 public:
  TMacThumbnailProcessor(std::string path, ThumbnailCallback on_thumbnail);
  ~TMacThumbnailProcessor() override;

  // 0 while working (and for what is not a bundle), 2 once a bundle's image
  // step has run, with or without a picture.
  int32_t ThumbStatus() const { return thumb_status_.load(); }

  // The largest regular ".icns" file of `bundle` + "/Contents/Resources/"
  // (the first of equal sizes in directory order wins); empty when none.
  static std::string LargestIconFile(const std::string& bundle);

 protected:
  void Execute() override;

 private:
  // Shows `message` through the error hook on the main thread.
  void ReportError(const std::string& message);
  // The PNG bytes of the bundle's icon; empty when there is none.
  std::string BundleIcon();
  // On the main thread: status 2, then the callback with `png`.
  void Finish(const std::string& png);

  std::string Path;
  ThumbnailCallback on_thumbnail_;
  std::atomic<int32_t> thumb_status_{0};
};

// Starts a worker for the bundle `path` and returns at once; `on_thumbnail`
// receives the icon's PNG bytes, or empty bytes when the bundle has none. Needs an installed
// main-thread loop.
void MacOSResourceToBitmap(const std::string& path, ThumbnailCallback on_thumbnail);

// Asks every running worker to stop and waits for them.
void StopThumbnailProcessors();

// Installs the error hook (an empty one drops the reports).
void SetThumbnailErrorHook(ThumbnailErrorHook hook);

}  // namespace taliq

#endif  // TALIQ_FS_THUMBNAIL_H_
