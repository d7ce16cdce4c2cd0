/*
 * Keeps a process-wide map from folder and frame number to a decoding under way. The prefetch
 * calls add an entry whose future is filled by a worker thread, and TakePrefetchedSpriteFrame
 * waits for that future and removes the entry. The map has no lock, so only the main thread may
 * touch it.
 */
#include "ui/framework/sprite_prefetch.h"

#include <future>
#include <map>
#include <string>
#include <utility>

#include "foundation/process.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

struct Pending {
  size_t stored_size = 0;
  std::future<QImage> image;
};

using FrameKey = std::pair<QString, int32_t>;

std::map<FrameKey, Pending>& Frames() {
  static std::map<FrameKey, Pending> frames;
  return frames;
}

}  // namespace

void PrefetchSpriteFrame(const QString& folder, int32_t number) {
  // Tested before the store is read, to spare the extraction; the call below tests again for its
  // direct callers.
  if (!ResourceBin || Frames().contains(FrameKey{folder, number})) return;
  std::string bytes;
  ResourceBin->ExtractStream(bytes, folder.toStdString(),
                             "sprite" + std::to_string(number) + ".png");
  PrefetchSpriteFrameBytes(folder, number, std::move(bytes));
}

void PrefetchSpriteFrameBytes(const QString& folder, int32_t number, std::string bytes) {
  FrameKey key{folder, number};
  if (Frames().contains(key)) return;
  Pending pending;
  // Must be read before the bytes are moved into the worker's lambda, which owns its copies
  // because it can outlast this call.
  pending.stored_size = bytes.size();
  // The frame's name and the folder of decoded skins are read here, on the
  // main thread.
  pending.image = std::async(std::launch::async, [store_folder = key.first,
                                                  name = QString("sprite%1.png").arg(number),
                                                  kept = DecodedSkinsFolder(),
                                                  bytes = std::move(bytes)] {
    return DecodeStoredPicture(kept, store_folder, name,
                               QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  });
  Frames().emplace(std::move(key), std::move(pending));
}

std::optional<PrefetchedSpriteFrame> TakePrefetchedSpriteFrame(const QString& folder,
                                                               int32_t number) {
  auto& frames = Frames();
  const auto it = frames.find(FrameKey{folder, number});
  if (it == frames.end()) return std::nullopt;
  // get() blocks until the worker is done and empties the future, so the entry cannot serve twice
  // and is erased.
  PrefetchedSpriteFrame frame{it->second.stored_size, it->second.image.get()}; 
  frames.erase(it);
  return frame;
}

void DropPrefetchedSpriteFrames() {
  for (auto& [key, pending] : Frames()) pending.image.wait();
  Frames().clear();
}

}  // namespace taliq::ui
