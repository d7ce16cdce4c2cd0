/*
 * Shifts a window back into a screen's available area, solving each axis separately by one span
 * rule and moving the window by the difference.
 */
#include "ui/framework/screen_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace taliq::ui {
namespace {

// The start of a span of `size` on an axis where the area spans
// [lo, lo + room).
int PlaceSpan(int start, int size, int margin, int lo, int room) {
  if (size <= room) return std::clamp(start, lo, lo + room - size);
  const int inner = size - 2 * margin;
  if (margin > 0 && inner > 0 && inner <= room) {
    // With start -50, size 1020, margin 20 and an area from 0 to 1000, the inner 980 starts at 0,
    // so the result is -20.
    return std::clamp(start + margin, lo, lo + room - inner) - margin;
  }
  return lo - std::max(0, margin);
}

}  // namespace

QPoint PlaceInside(const QRect& frame, int margin, const QRect& area) {
  return {PlaceSpan(frame.x(), frame.width(), margin, area.x(), area.width()),
          PlaceSpan(frame.y(), frame.height(), margin, area.y(), area.height())};
}

void KeepOnScreen(QWidget* window, int margin) {
  if (window == nullptr || !window->isWindow()) return;
  const QRect frame = window->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  // A centre off every display has no screen under it.
  if (screen == nullptr) screen = window->screen();
  if (screen == nullptr) return;
  const QPoint at = PlaceInside(frame, margin, screen->availableGeometry());
  if (at != frame.topLeft()) window->move(window->pos() + (at - frame.topLeft()));
}

}  // namespace taliq::ui
