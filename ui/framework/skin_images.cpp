#include "ui/framework/skin_images.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>

#include "foundation/process.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

QString SkinPath(const QString& name) { return ":/skins/" + name + ".png"; }

QHash<QString, QImage>& Cache() {
  static QHash<QString, QImage> cache;
  return cache;
}

}  // namespace

bool SkinExists(const QString& name) { return !name.isEmpty() && QFile::exists(SkinPath(name)); }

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
  auto it = Cache().constFind(name);
  if (it != Cache().constEnd()) return *it;
  QImage image;
  if (SkinExists(name)) {
    QFile file(SkinPath(name));
    if (file.open(QIODevice::ReadOnly)) image = ReadPng(file);
  }
  if (image.isNull()) throw EResNotFound(name.toStdString());
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  Cache().insert(name, image);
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
