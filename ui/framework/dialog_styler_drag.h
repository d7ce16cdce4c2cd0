// `TWindowDrag`: moves or sizes a top-level window with the mouse, started
// from a press on the window. The platform's own move or resize is asked
// for first (needed where windows may not place themselves); where it
// declines (no window manager), the window follows the pointer until the
// button is released.
//
// It also offers the window's mouse-down as an event (OnPress), for the
// windows whose handler starts the drag.
//
// Ownership: a QObject child of the window it moves. Threads: main thread
// only.
#ifndef TALIQ_UI_FRAMEWORK_DIALOG_STYLER_DRAG_H_
#define TALIQ_UI_FRAMEWORK_DIALOG_STYLER_DRAG_H_

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

namespace taliq::ui {

class TWindowDrag : public QObject {
  Q_OBJECT

 public:
  explicit TWindowDrag(QWidget* window);

  // Presses on `area` itself (not on its children that take the mouse)
  // count as presses on the window: the area is part of the window's
  // empty surface.
  void AddArea(QWidget* area);

  // Starts moving the window; `global_press` is where the button went down.
  void Start(const QPoint& global_press);
  bool Dragging() const { return dragging_; }
  // Starts sizing the window from `edges`; the window keeps at least its
  // minimum size, and an edge that is not moved stays where it is.
  void StartResize(Qt::Edges edges, const QPoint& global_press);
  bool Resizing() const { return resizing_; }

  // A press on the window itself or on an added area.
  std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x, float y)>
      OnPress;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::vector<QWidget*> areas_;
  // The window's geometry for the pointer at `global` while resizing.
  QRect ResizedGeometry(const QPoint& global) const;

  bool dragging_ = false;
  QPoint grab_;
  bool resizing_ = false;
  Qt::Edges edges_;
  QPoint press_;
  QRect start_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_DIALOG_STYLER_DRAG_H_
