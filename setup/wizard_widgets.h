// Small pieces of the wizard window: the navigation plates at the window's
// sides and the install page's progress bar.
//
// Ownership: QWidget children of their owner. Threads: main thread only.
#ifndef TALIQ_SETUP_WIZARD_WIDGETS_H_
#define TALIQ_SETUP_WIZARD_WIDGETS_H_

#include <QColor>
#include <cstdint>
#include <functional>

#include "ui/framework/scene.h"

namespace taliq::setup {

// A tall glass plate with an arrow that moves the wizard back or forward.
// A disabled plate is faint and takes no clicks.
class TNavigationPlate : public ui::TScene2D {
  Q_OBJECT

 public:
  TNavigationPlate(QWidget* owner, bool forward, bool dark);

  void SetEnabledPlate(bool value);
  bool EnabledPlate() const { return enabled_; }
  // Raised by a click while enabled.
  std::function<void()> OnPress;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool forward_;
  bool dark_;
  bool enabled_ = false;
};

// A rounded progress bar: `Value` of `Max`, 64-bit, clamped to [0, Max].
class TWizardProgressBar : public ui::TScene2D {
  Q_OBJECT

 public:
  explicit TWizardProgressBar(QWidget* owner, bool dark);

  int64_t Max() const { return max_; }
  void SetMax(int64_t value);
  int64_t Value() const { return value_; }
  void SetValue(int64_t value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool dark_;
  int64_t max_ = 100;
  int64_t value_ = 0;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_WIZARD_WIDGETS_H_
