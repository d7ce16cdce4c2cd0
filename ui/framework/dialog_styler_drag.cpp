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
  connect(area, &QObject::destroyed, this, [this, area] { std::erase(areas_, area); });
}

void TWindowDrag::Start(const QPoint& global_press) {
  QWindow* handle = window_->windowHandle();
  if (handle != nullptr && handle->startSystemMove()) return;
  dragging_ = true;
  grab_ = global_press - window_->pos();
  // The press may have gone to a child; the moves must reach the window.
  window_->grabMouse();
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
      return false;
    }
    case QEvent::MouseMove:
      if (dragging_ && !area) {
        window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - grab_);
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        dragging_ = false;
        window_->releaseMouse();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace taliq::ui
