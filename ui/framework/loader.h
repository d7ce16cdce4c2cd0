// `TZEMLoader`: a busy spinner that plays the image-store folder
// "loading_<size>" ("small", "medium", "large" or "big") through its own
// sprite animator. The animator is kept out of the animator registry, so
// ResetTimers does not stop spinners.
//
// Ownership: a QWidget child of its owner; owns its picture and animator.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_LOADER_H_
#define TALIQ_UI_FRAMEWORK_LOADER_H_

#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include "ui/framework/control.h"

namespace taliq::ui {

class TImage2D;
class TZEM3DIcons;

// The control's and the picture's size for a size name; nothing for an
// unknown name.
struct TLoaderSizes {
  QSize control;
  QSize image;
};
std::optional<TLoaderSizes> LoaderSizes(const QString& size);

class TZEMLoader : public TTaliq2DControl {
  Q_OBJECT

 public:
  // An unknown `size` is reported through the message-box service ("Unsupported loader
  // size: " and the name) and leaves the loader without a size.
  TZEMLoader(QWidget* owner, const QString& size);
  ~TZEMLoader() override;

  void Start();
  // Stops on the first frame.
  void Stop();

  const QString& LoaderSize() const { return size_; }
  TImage2D* Image() const { return image_; }
  TZEM3DIcons* Animation3D() const { return animation_.get(); }

 private:
  TImage2D* image_;
  std::unique_ptr<TZEM3DIcons> animation_;
  QString size_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_LOADER_H_
