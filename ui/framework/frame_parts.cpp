/*
 * Builds two ready-configured pieces for skinned windows, a non-interactive image and a small
 * button; both get their parent on creation, so Qt frees them with it.
 */
#include "ui/framework/frame_parts.h"

#include <QCursor>

#include "ui/framework/advanced_button.h"
#include "ui/framework/form.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {

TImage2D* MakeFrameImage(QWidget* owner, const QString& skin, bool stretched) {
  auto* image = new TImage2D(owner);
  UpdateImage(image, skin);
  image->SetInterpolation(false);
  image->SetHitTest(false);
  // Pieces that are not stretched keep the wrap mode TImage2D starts with.
  if (stretched) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  return image;
}

TZEMAdvancedButton* MakeWindowButton(TTaliq2DForm* form) {
  auto* button = new TZEMAdvancedButton(form);
  button->SetParentInternal(form);
  button->SetSize(20, 20);
  button->setCursor(Qt::PointingHandCursor);
  button->SetCanFocus(false);
  button->SetTabStop(false);
  button->SetImage("app_hd_window_controls_blank");
  return button;
}

}  // namespace taliq::ui
