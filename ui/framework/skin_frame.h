// The fades of the input field's content area: horizontal lines at the top
// and the bottom that fade out towards the middle, painted over the
// area's contents by `TTransformerShades`, a mouse-transparent overlay
// that the field keeps above everything in the area.
//
// Ownership: the overlay is a QWidget child of the content area.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_SKIN_FRAME_H_
#define TALIQ_UI_FRAMEWORK_SKIN_FRAME_H_

#include <QWidget>
#include <functional>
#include <vector>

namespace taliq::ui {

struct TFadeLine {
  double y = 0;
  double opacity = 0;
};

// One pass of the fades for `n` lines over a field `h` high: the top lines
// 0 .. n-1, then the bottom lines from round(h - 1) down to
// round(h - n - 1). Empty for n <= 0. The painter draws the pass twice.
std::vector<TFadeLine> FadeLines(int n, double h);

class TTransformerShades : public QWidget {
  Q_OBJECT

 public:
  explicit TTransformerShades(QWidget* parent);

  std::function<void(QWidget* target)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SKIN_FRAME_H_
