/*
 * Moves or sizes a window through one event filter, installed on the window and on each added
 * area. A press is only reported through OnPress; the handler decides whether to call Start or
 * StartResize. When the platform declines, these record the starting point and grab the mouse, and
 * the filter then follows the moves until a release.
 */
#include "ui/framework/dialog_styler_drag.h"

#include <QMouseEvent>
#include <QWindow>
#include <algorithm>

namespace taliq::ui {

TWindowDrag::TWindowDrag(QWidget* window) : QObject(window), window_(window) {
  window->installEventFilter(this);
}

void TWindowDrag::AddArea(QWidget* area) {
  areas_.push_back(area);
  area->installEventFilter(this);
  // Drops the pointer before a later event could be compared with a dead area.
  connect(area, &QObject::destroyed, this, [this, area] { std::erase(areas_, area); });
}

void TWindowDrag::Start(const QPoint& global_press) {
  QWindow* handle = window_->windowHandle();
  if (handle != nullptr && handle->startSystemMove()) return;
  dragging_ = true;
  // The pointer's offset inside the window: a press at (510, 320) on a window at (500, 300) gives
  // (10, 20), which each move subtracts again.
  grab_ = global_press - window_->pos();
  // The press may have gone to a child; the moves must reach the window.
  window_->grabMouse();
}

void TWindowDrag::StartResize(Qt::Edges edges, const QPoint& global_press) {
  QWindow* handle = window_->windowHandle();
  if (handle != nullptr && handle->startSystemResize(edges)) return;
  resizing_ = true;
  edges_ = edges;
  press_ = global_press;
  start_ = window_->geometry();
  window_->grabMouse();
}

QRect TWindowDrag::ResizedGeometry(const QPoint& global) const {
  // Measured from the press and applied to the starting geometry, so clamped moves do not add up
  // to a drift.
  const QPoint d = global - press_;
  const QSize least = window_->minimumSize().expandedTo(QSize(1, 1));
  const QSize most = window_->maximumSize();
  QRect r = start_;
  if (edges_ & Qt::RightEdge)
    r.setWidth(std::clamp(start_.width() + d.x(), least.width(), most.width()));
  if (edges_ & Qt::BottomEdge) {
    r.setHeight(std::clamp(start_.height() + d.y(), least.height(), most.height()));
  }
  if (edges_ & Qt::LeftEdge) {
    const int w = std::clamp(start_.width() - d.x(), least.width(), most.width());
    // QRect's right() is one less than the true edge. From x 100 and width 200, dragging 30 to the
    // right gives width 170 and left 299 + 1 - 170 = 130.
    r.setLeft(start_.right() + 1 - w);
  }
  if (edges_ & Qt::TopEdge) {
    const int h = std::clamp(start_.height() - d.y(), least.height(), most.height());
    r.setTop(start_.bottom() + 1 - h);
  }
  return r;
}

bool TWindowDrag::eventFilter(QObject* watched, QEvent* event) {
  const bool area = watched != window_;
  if (area && std::find(areas_.begin(), areas_.end(), watched) == areas_.end()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (OnPress) {
        const QPointF p = mouse->position();
        OnPress(mouse->button(), mouse->modifiers(), static_cast<float>(p.x()),
                static_cast<float>(p.y()));
      }
      // Not consumed, so the pressed widget still gets its press.
      return false;
    }
    case QEvent::MouseMove:
      if (dragging_ && !area) {
        window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - grab_);
        return true;
      }
      if (resizing_ && !area) {
        window_->setGeometry(
            ResizedGeometry(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()));
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (dragging_ || resizing_) {
        dragging_ = false;
        resizing_ = false;
        window_->releaseMouse();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace taliq::ui
