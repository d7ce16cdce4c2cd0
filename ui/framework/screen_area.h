// Keeps top-level windows where a person can see and grab them: inside the
// available area of a screen (the screen less the desktop's panels).
//
// Threads: main thread only (they read Qt's screens and move windows).
#ifndef TALIQ_UI_FRAMEWORK_SCREEN_AREA_H_
#define TALIQ_UI_FRAMEWORK_SCREEN_AREA_H_

#include <QPoint>
#include <QRect>

class QWidget;

namespace taliq::ui {

// The top-left corner for a window whose frame is `frame` so that it lies
// inside `area`, moved as little as possible. `margin` is the width of a
// see-through border on every side (a drawn shadow): when the whole frame
// does not fit, only the part inside the border is kept inside; when that
// does not fit either, it starts at the area's left or top edge.
QPoint PlaceInside(const QRect& frame, int margin, const QRect& area);

// Moves the top-level `window` by PlaceInside onto the available area of
// the screen under its centre (else the screen it was made on). Nothing
// for a null or non-top-level widget.
void KeepOnScreen(QWidget* window, int margin = 0);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SCREEN_AREA_H_
