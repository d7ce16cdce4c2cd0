#include "ui/framework/skin_images.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QResource>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "ui/framework/animation.h"
#include "ui/framework/decoded_skins.h"
#include "ui/framework/scene.h"

// The rcc output of the skins compiled into this library; the macro must be
// used outside any namespace.
static void InitSkinResources() { Q_INIT_RESOURCE(ui_skins); }

namespace taliq::ui {
namespace {

QString SkinPath(const QString& name) { return ":/skins/" + name + ".png"; }

// The decoded skins, and those that prefetch threads are decoding still.
struct SkinCache {
  std::mutex mutex;
  std::condition_variable decoded;
  QHash<QString, QImage> images;
  QSet<QString> pending;
};

SkinCache& Cache() {
  static SkinCache cache;
  return cache;
}

// The folder the decoded skins are kept in; empty keeps none. Main thread:
// a prefetch hands its threads a copy.
QString& KeptSkinsFolder() {
  static QString folder;
  return folder;
}

// The skin `name` in the premultiplied format the controls paint with, from
// `folder`'s decoded copy when it holds the right one, else decoded from the
// PNG (and kept there for the next start); a null image when the program
// does not carry it or it does not decode.
QImage DecodeSkin(const QString& name, const QString& folder) {
  if (name.isEmpty()) return QImage();
  const QResource resource(SkinPath(name));
  if (!resource.isValid()) return QImage();
  const QByteArray png =
      resource.compressionAlgorithm() == QResource::NoCompression
          ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
          : resource.uncompressedData();
  QImage image = ReadDecodedSkin(folder, name, png);
  if (image.format() == QImage::Format_ARGB32_Premultiplied) return image;
  image = ReadPng(reinterpret_cast<const uchar*>(png.constData()), png.size());
  if (image.isNull()) return image;
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A skin that could not be kept is only decoded again at the next start.
  WriteDecodedSkin(folder, name, png, image);
  return image;
}

}  // namespace

bool SkinExists(const QString& name) { return !name.isEmpty() && QFile::exists(SkinPath(name)); }

void RegisterSkinResources() {
  static std::once_flag once;
  std::call_once(once, InitSkinResources);
}

SkinPrefetch& SkinPrefetch::operator=(SkinPrefetch&& other) noexcept {
  if (this != &other) {
    Stop();
    threads_ = std::move(other.threads_);
  }
  return *this;
}

SkinPrefetch::~SkinPrefetch() { Stop(); }

void KeepDecodedSkinsIn(const QString& folder) { KeptSkinsFolder() = folder; }

QString DecodedSkinsFolder() { return KeptSkinsFolder(); }

QImage DecodeStoredPicture(const QString& kept, const QString& store_folder, const QString& name,
                           QByteArrayView png) {
  // Apart from the skins' own names, which have no dots.
  const QString kept_name = "store." + QString(store_folder).replace('/', '.') + "." + name;
  QImage image = ReadDecodedSkin(kept, kept_name, png);
  if (!image.isNull()) return image;
  image = ReadPng(reinterpret_cast<const uchar*>(png.data()), png.size());
  // A picture that could not be kept is only decoded again the next time.
  WriteDecodedSkin(kept, kept_name, png, image);
  return image;
}

void SkinPrefetch::Start(const QStringList& names, int threads) {
  RegisterSkinResources();
  SkinCache& cache = Cache();
  const QString& folder = KeptSkinsFolder();
  std::vector<QStringList> shares(static_cast<size_t>(std::max(threads, 1)));
  {
    std::lock_guard lock(cache.mutex);
    size_t next = 0;
    for (const QString& name : names) {
      if (cache.images.contains(name) || cache.pending.contains(name)) continue;
      cache.pending.insert(name);
      shares[next++ % shares.size()].append(name);
    }
  }
  for (QStringList& share : shares) {
    if (share.isEmpty()) continue;
    threads_.emplace_back([&cache, folder, share = std::move(share)](std::stop_token stop) {
      qsizetype done = 0;
      for (; done < share.size() && !stop.stop_requested(); ++done) {
        const QString& name = share[done];
        QImage image = DecodeSkin(name, folder);
        std::lock_guard lock(cache.mutex);
        // A skin that does not decode stays out of the cache: LoadSkin tries it again and
        // raises as it always did.
        if (!image.isNull()) cache.images.insert(name, std::move(image));
        cache.pending.remove(name);
        cache.decoded.notify_all();
      }
      if (done == share.size()) return;
      // Stopped: LoadSkin must not wait for the skins this thread will never decode.
      std::lock_guard lock(cache.mutex);
      for (; done < share.size(); ++done) cache.pending.remove(share[done]);
      cache.decoded.notify_all();
    });
  }
}

void SkinPrefetch::Stop() {
  // Every thread is asked first, so that they end together.
  for (std::jthread& thread : threads_) thread.request_stop();
  threads_.clear();
}

QImage ReadPng(QIODevice& device) {
  QImageReader reader(&device, "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

QImage ReadPng(const uchar* data, qsizetype size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  return ReadPng(buffer);
}

QImage LoadSkin(const QString& name) {
  SkinCache& cache = Cache();
  {
    std::unique_lock lock(cache.mutex);
    cache.decoded.wait(lock, [&] { return !cache.pending.contains(name); });
    auto it = cache.images.constFind(name);
    if (it != cache.images.constEnd()) return *it;
  }
  QImage image = DecodeSkin(name, KeptSkinsFolder());
  if (image.isNull()) throw EResNotFound(name.toStdString());
  std::lock_guard lock(cache.mutex);
  cache.images.insert(name, image);
  return image;
}

void UpdateImage(TImage2D* image, const QString& res_name) {
  image->SetSkin(res_name, LoadSkin(res_name));
}

void UpdateAnimatedImage(TBitmapAnimation* animation, const QString& start_res,
                         const QString& stop_res, double delay, double duration,
                         const QString& trigger) {
  QImage start = LoadSkin(start_res);
  QImage stop = LoadSkin(stop_res);
  animation->SetStartValue(start);
  animation->SetStopValue(stop);
  animation->SetPropertyName("Bitmap");
  animation->SetDuration(duration);
  animation->SetDelay(delay);
  animation->SetTrigger(trigger + "=true");
  animation->SetTriggerInverse(trigger + "=false");
}

void ResizeBitmap(QImage& bitmap, int width, int height) {
  if (width <= 0 || height <= 0) {
    bitmap = QImage();
    return;
  }
  QImage scaled(width, height, QImage::Format_ARGB32_Premultiplied);
  scaled.fill(Qt::transparent);
  if (!bitmap.isNull()) {
    QPainter p(&scaled);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, width, height), bitmap);
  }
  bitmap = std::move(scaled);
}

}  // namespace taliq::ui
