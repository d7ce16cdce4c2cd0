// The window backgrounds of the image store, decoded ahead of need.
//
// A start decodes the backgrounds its windows are about to show on threads
// of their own while the windows are being built; the first showing of each
// then takes the decoded picture instead of decoding it on the main thread.
//
// Threads: main thread only (the decoding runs on threads this module starts
// and joins).
#ifndef TALIQ_APP_FILEOPS_BACKGROUND_PICTURES_H_
#define TALIQ_APP_FILEOPS_BACKGROUND_PICTURES_H_

#include <QImage>
#include <QString>
#include <optional>
#include <string>

namespace taliq::fileops {

// The image-store folder that holds the backgrounds.
inline constexpr const char* kBackgroundFolder = "backgrounds512";

// Reads the backgrounds the current application's windows show at start
// from the open image store and starts decoding them, one thread each.
// Drops what an earlier call decoded and nobody took. Does nothing without
// an image store. Call after the runtime has opened the store.
void PrefetchStartBackgrounds();

// The background `name` as PrefetchStartBackgrounds decoded it (waiting for
// its decoding), once; nothing when it was not prefetched or was taken
// already. A name the store does not hold gives a null picture, as decoding
// its empty stream would.
std::optional<QImage> TakePrefetchedBackground(const std::string& name);

// Waits for and forgets every background not taken: the program's run
// ends, and no decoding may outlive the application object.
void DropPrefetchedBackgrounds();

// Decodes the PNG stream `bytes` of the background `name`, or takes the
// decoding the folder of decoded skins `kept` holds for it (and keeps a new
// one there): ui::DecodeStoredPicture. A null picture for an empty or broken
// stream. Any thread.
QImage DecodeBackground(const std::string& name, const std::string& bytes, const QString& kept);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_BACKGROUND_PICTURES_H_
