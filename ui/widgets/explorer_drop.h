// What the explorer, the place links and the contact rows drop and drag:
//
// - drags that start in an element explorer carry the selected paths under
//   kExplorerSelectionMime: a token of this process on the first line, then
//   one UTF-8 path a line; a drop takes them only with this process's token,
//   so no other program can hand an explorer a list of paths;
// - drops from outside carry file URLs, and only local files are taken.
//
// Also the decoder of pictures that arrive from other devices and contacts.
//
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_EXPLORER_DROP_H_
#define TALIQ_UI_WIDGETS_EXPLORER_DROP_H_

#include <QByteArray>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

class QMimeData;

namespace taliq::ui {

inline constexpr char kExplorerSelectionMime[] = "application/x-taliq-explorer-selection";

// The largest picture, in bytes and in megabytes of decoded pixels, that an
// explorer shows.
inline constexpr int64_t kMaxExplorerPictureBytes = int64_t{32} << 20;
inline constexpr int kExplorerPictureAllocationMB = 64;

// The drag data of a selection.
std::unique_ptr<QMimeData> SelectionMimeData(const std::vector<std::string>& paths);

// The local files among the URLs of `data`, in order.
std::vector<std::string> DroppedLocalFiles(const QMimeData* data);

// The paths of an explorer selection in `data`; empty when there is none or
// the drag did not come from this process.
std::vector<std::string> DroppedSelection(const QMimeData* data);

// The picture in `bytes`, read through QImageReader under an allocation
// limit; a null image for anything too large or unreadable.
QImage DecodeUntrustedPicture(const QByteArray& bytes);

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_EXPLORER_DROP_H_
