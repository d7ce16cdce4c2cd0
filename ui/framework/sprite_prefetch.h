// Animation frames decoded ahead of their first showing: a program that
// knows which frame its first window shows starts that frame's decoding on
// a thread of its own as soon as the packed image store is open, and the
// sprite animator (sprite_animator.h) takes the decoded frame instead of
// decoding it on the main thread.
//
// Ownership: the prefetched frames are process-wide, held until taken or
// dropped. Threads: main thread only (the store is read there; only the
// decoding moves to the worker).
#ifndef TALIQ_UI_FRAMEWORK_SPRITE_PREFETCH_H_
#define TALIQ_UI_FRAMEWORK_SPRITE_PREFETCH_H_

#include <QImage>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace taliq::ui {

// Reads frame `number` ("sprite<number>.png") of store folder `folder` from
// taliq::ResourceBin now and starts decoding it on a thread of its own.
// Nothing without an open store, or when that frame is prefetched already.
void PrefetchSpriteFrame(const QString& folder, int32_t number);

// Starts decoding `bytes`, the stored file of frame `number` of store folder
// `folder`, on a thread of its own: for a program that carries the store and
// knows its first frame before the store's file may be opened. Nothing when
// that frame is prefetched already.
void PrefetchSpriteFrameBytes(const QString& folder, int32_t number, std::string bytes);

// A frame prefetched and not taken yet, with the size of its bytes in the
// store (0 when the store has no such file) and the decoded image (null
// when it does not decode); waits for its decoding. Nothing when the frame
// was not prefetched. Taking it removes it.
struct PrefetchedSpriteFrame {
  size_t stored_size = 0;
  QImage image;
};
std::optional<PrefetchedSpriteFrame> TakePrefetchedSpriteFrame(const QString& folder,
                                                               int32_t number);

// Waits for and forgets every frame not taken (the store they came from is
// about to close).
void DropPrefetchedSpriteFrames();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SPRITE_PREFETCH_H_
