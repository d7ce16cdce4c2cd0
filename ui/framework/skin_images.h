// Skins by name: the PNG pictures the skin generator paints at build time
// and the build compiles into this library as the Qt resources
// ":/skins/NAME.png". Also the framework's bitmap helpers.
//
// Threads: main thread only (the decoded skins are cached), but for the
// decoding that PrefetchSkins hands to its own threads.
#ifndef TALIQ_UI_FRAMEWORK_SKIN_IMAGES_H_
#define TALIQ_UI_FRAMEWORK_SKIN_IMAGES_H_

#include <QIODevice>
#include <QImage>
#include <QString>
#include <QStringList>

namespace taliq::ui {

class TBitmapAnimation;
class TImage2D;

// The skin `name` (lower-case words joined by "_"). Throws EResNotFound
// (foundation/process.h) when the program carries no such skin.
QImage LoadSkin(const QString& name);

// Whether the program carries the skin `name`.
bool SkinExists(const QString& name);

// Registers the skins compiled into this library with Qt's resource system;
// later calls do nothing. StartFramework and PrefetchSkins call it.
void RegisterSkinResources();

// Starts decoding the skins `names` on `threads` threads of its own, so that
// the LoadSkin calls that need them find them decoded; a LoadSkin of a skin
// still being decoded waits for it. Names the program does not carry are
// left to LoadSkin, which raises for them as before. The threads end on
// their own; the program's exit waits for them. Main thread.
void PrefetchSkins(const QStringList& names, int threads);

// Decodes a PNG picture from `device` (from its current position), or gives
// a null image. Qt's own PNG reader does the work: the image-format plugins,
// which Qt would otherwise load every one of first to ask whether they read
// PNG, stay unloaded.
QImage ReadPng(QIODevice& device);
// The same for the `size` bytes at `data`.
QImage ReadPng(const uchar* data, qsizetype size);

// Loads the skin `res_name` into the image's bitmap. Throws EResNotFound
// for an unknown name, leaving the image as it was.
void UpdateImage(TImage2D* image, const QString& res_name);

// Makes `animation` cross-fade its image between the skins `start_res` and
// `stop_res`, run by `trigger` ("IsMouseOver": forward while the mouse is
// over the image, backward when it leaves). Delay and duration in seconds.
// Throws EResNotFound for an unknown name, leaving the animation as it was.
void UpdateAnimatedImage(TBitmapAnimation* animation, const QString& start_res,
                         const QString& stop_res, double delay, double duration,
                         const QString& trigger);

// Resizes `bitmap` in place to width x height, drawing it scaled (smooth)
// into a new transparent bitmap. A size of 0 or below gives an empty bitmap.
void ResizeBitmap(QImage& bitmap, int width, int height);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SKIN_IMAGES_H_
