// Pieces of the skinned box frame that the message box and the windows drawn like it share.
//
// Threads: the main (GUI) thread only. The pieces are Qt children of their owner, which owns
// and frees them.
#ifndef TALIQ_UI_FRAMEWORK_FRAME_PARTS_H_
#define TALIQ_UI_FRAMEWORK_FRAME_PARTS_H_

#include <QString>

class QWidget;

namespace taliq::ui {

class TImage2D;
class TTaliq2DForm;
class TZEMAdvancedButton;

// An image of the frame skin `skin` on `owner`: unscaled pixels, no hit test; `stretched`
// pieces fill their bounds (edges and middles), the others keep their size (corners).
TImage2D* MakeFrameImage(QWidget* owner, const QString& skin, bool stretched);

// A 20 × 20 window-control button on `form` (the blank skin until a hover skin is set),
// taking no focus.
TZEMAdvancedButton* MakeWindowButton(TTaliq2DForm* form);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_FRAME_PARTS_H_
