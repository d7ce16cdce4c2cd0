// Skins by name: the PNG pictures the skin generator paints at build time
// and the build compiles into this library as the Qt resources
// ":/skins/NAME.png". Also the framework's bitmap helpers.
//
// Threads: main thread only (the decoded skins are cached), but for the
// decoding that a SkinPrefetch hands to its own threads.
#ifndef TALIQ_UI_FRAMEWORK_SKIN_IMAGES_H_
#define TALIQ_UI_FRAMEWORK_SKIN_IMAGES_H_

#include <QByteArrayView>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <QStringList>
#include <thread>
#include <vector>

namespace taliq::ui {

class TBitmapAnimation;
class TImage2D;

// The skin `name` (lower-case words joined by "_"). Throws EResNotFound
// (foundation/process.h) when the program carries no such skin.
QImage LoadSkin(const QString& name);

// Whether the program carries the skin `name`.
bool SkinExists(const QString& name);

// Keeps the skins decoded from now on in `folder` (decoded_skins.h), and
// takes those it holds from there instead of decoding them: a start after
// the first maps their pixels. Empty (as at the start) keeps none. Skins
// already decoded stay as they are; a prefetch already started keeps the
// folder it started with.
void KeepDecodedSkinsIn(const QString& folder);

// The folder KeepDecodedSkinsIn named last; empty when none.
QString DecodedSkinsFolder();

// The picture `name` of the image store's folder `store_folder` (a sprite
// frame or a background) decoded from its stored PNG bytes `png` with
// ReadPng, in the format that gives: from the copy the folder of decoded
// skins `kept` (DecodedSkinsFolder(), read on the main thread) holds for
// these bytes, else decoded and kept there for the next time. A null image
// when the bytes do not decode. Any thread.
QImage DecodeStoredPicture(const QString& kept, const QString& store_folder, const QString& name,
                           QByteArrayView png);

// Registers the skins compiled into this library with Qt's resource system;
// later calls do nothing. StartFramework and SkinPrefetch::Start call it.
void RegisterSkinResources();

// Skins being decoded ahead of need, on threads this object owns, so that
// the LoadSkin calls that need them find them decoded; a LoadSkin of a skin
// still being decoded waits for it. Names the program does not carry are
// left to LoadSkin, which raises for them as before.
//
// The threads read the skins through Qt's resources and decode them with
// Qt's image reader: the object must go before the application object and
// before the program's exit, so the program keeps it in the scope of its
// run, and every way out of that scope (a failed start included) stops and
// joins the threads. Ownership: the owner's scope holds the threads.
// Threads: made, started, stopped and destroyed on the main thread.
class SkinPrefetch {
 public:
  SkinPrefetch() = default;
  SkinPrefetch(SkinPrefetch&&) noexcept = default;
  SkinPrefetch& operator=(SkinPrefetch&& other) noexcept;
  SkinPrefetch(const SkinPrefetch&) = delete;
  SkinPrefetch& operator=(const SkinPrefetch&) = delete;
  // Stop().
  ~SkinPrefetch();

  // Starts decoding the skins `names` that are neither decoded nor being
  // decoded on `threads` threads of their own (at least one).
  void Start(const QStringList& names, int threads);

  // Has each thread end after the skin it is decoding and waits for them.
  // The skins they had not reached are left to LoadSkin, which decodes them
  // itself. Later calls, and a prefetch never started, do nothing.
  void Stop();

 private:
  std::vector<std::jthread> threads_;
};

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
