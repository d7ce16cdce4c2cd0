/*
 * Draws a push button from skin slices and keeps its picture in step with style, caption, width,
 * hover and focus. SetStyle and SetText zero last_width_ and call InternalResize, which fetches a
 * light and a dark face for the current width, shows the light one and centres both caption lines.
 * Hover then fades btn_face_ between those two bitmaps through button_animation_, while focus
 * changes put one of them there directly. Until a style is set InternalResize returns early, so no
 * face appears.
 */
#include "ui/framework/button.h"

#include <QHash>
#include <QPainter>
#include <cmath>

#include "ui/framework/animation.h"
#include "ui/framework/html_text.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {

QFont ButtonFont() {
  QFont font = CaptionFont();
  font.setBold(true);
  return font;
}

QImage RenderButtonFace(const QString& style, const QString& tone, int width) {
  const QString base = "btn_" + style + "_";
  const QImage face_left = LoadSkin(base + "left_" + tone);
  const QImage face = LoadSkin(base + tone);
  const QImage face_right = LoadSkin(base + "right_" + tone);
  const QImage shadow_left = LoadSkin("btn_shadow_left");
  const QImage shadow = LoadSkin("btn_shadow");
  const QImage shadow_right = LoadSkin("btn_shadow_right");
  // At least one pixel wide, because a QImage of zero width is null and cannot be painted on.
  QImage out(std::max(width, 1), kButtonHeight, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  const int cap = kButtonCapWidth;
  // The middle slice takes what the two caps leave: a width of 100 gives 82, with the right cap at
  // x = 91. Below 18 it is held at 0 and the caps overlap.
  const int middle = std::max(0, width - 2 * cap);
  // Shadow slices first, the face over them: the stacking of the button.
  p.drawImage(QRect(0, 0, cap, kButtonHeight), shadow_left);
  p.drawImage(QRect(cap, 0, middle, kButtonHeight), shadow);
  p.drawImage(QRect(width - cap, 0, cap, kButtonHeight), shadow_right);
  p.drawImage(QRect(0, 0, cap, kButtonHeight), face_left);
  p.drawImage(QRect(cap, 0, middle, kButtonHeight), face);
  p.drawImage(QRect(width - cap, 0, cap, kButtonHeight), face_right);
  return out;
}

QImage ButtonFace(const QString& style, const QString& tone, int width) {
  constexpr qsizetype kFacesKept = 64;
  static QHash<QString, QImage> faces;
  const QString key = style + '|' + tone + '|' + QString::number(width);
  if (const auto it = faces.constFind(key); it != faces.constEnd()) return *it;
  QImage face = RenderButtonFace(style, tone, width);
  // A new face that would be the 65th empties the whole cache first. Buttons holding an older face
  // keep it, since QImage copies share their pixels by reference count.
  if (faces.size() >= kFacesKept) faces.clear();
  faces.insert(key, face);
  return face;
}

TZEMButton::TZEMButton(QWidget* owner) : TTaliq2DControl(owner) {
  setCursor(Qt::PointingHandCursor);
  SetHitTest(true);
  btn_face_ = new TImage2D(this);
  btn_face_->SetHitTest(false);
  btn_face_->SetInterpolation(false);
  btn_face_->hide();
  overlay_image_ = new TImage2D(this);
  overlay_image_->SetHitTest(false);
  overlay_image_->hide();
  // Parented to btn_face_ with no target given, so the fade writes into that image.
  button_animation_ = new TBitmapAnimation(btn_face_);
  button_animation_->SetDuration(0.3);
  button_animation_->SetDelay(0);
  button_animation_->SetTrigger("IsMouseOver=true");
  button_animation_->SetTriggerInverse("IsMouseOver=false");
  button_animation_->SetEnabled(false);
  shadow_label_ = new TZEMHTMLText(this);
  shadow_label_->SetFont(ButtonFont());
  shadow_label_->SetFontColor(QColor(0x36, 0x36, 0x36));
  shadow_label_->SetAutoSize(true);
  shadow_label_->SetY(6);
  shadow_label_->SetHitTest(false);
  label_ = new TZEMHTMLText(this);
  label_->SetFont(ButtonFont());
  label_->SetFontColor(QColor(0xFF, 0xFF, 0xFF));
  label_->SetAutoSize(true);
  label_->SetY(7);
  label_->SetHitTest(false);
  SetSize(50, kButtonHeight);
}

double TZEMButton::CaptionWidth() const { return label_->GetTextWidth(); }

void TZEMButton::SetStyle(const QString& value) {
  color_ = value;
  // The width may not have changed, so the zero is what makes InternalResize render the new style.
  last_width_ = 0;
  InternalResize();
}

void TZEMButton::SetText(const QString& value) {
  overlay_image_->hide();
  text_ = value;
  shadow_label_->SetPlainText(value);
  label_->SetPlainText(value);
  last_width_ = 0;
  const double caption = CaptionWidth();
  if (caption <= width() - 2 * kButtonCapWidth) {
    InternalResize();
  } else {
    // An 80-pixel caption does not fit the 32 pixels free at width 50, so the width becomes 107.
    // That leaves 89 between the caps, and the fit test in InternalResize passes. A shorter
    // caption does not narrow the button again.
    SetWidth(std::round(3 * kButtonCapWidth + caption));
    InternalResize();
  }
}

void TZEMButton::SetImage(const QString& value) {
  // SetText hides the overlay, so the caption has to go before the image is shown.
  if (!text_.isEmpty()) SetText("");
  UpdateImage(overlay_image_, value);
  const QSize s = overlay_image_->Bitmap().size();
  overlay_image_->SetBounds((width() - s.width()) / 2.0, (height() - s.height()) / 2.0, s.width(),
                            s.height());
  overlay_image_->show();
  overlay_image_->raise();
}

void TZEMButton::SetHover(const QString&) {
  if (!text_.isEmpty()) SetText("");
}

void TZEMButton::Resized() {
  TTaliq2DControl::Resized();
  InternalResize();
}

void TZEMButton::InternalResize() {
  const int w = width();
  if (color_.isEmpty() || w == last_width_ || CaptionWidth() > w - 2 * kButtonCapWidth) return;
  // A fade still running would write its mix of the old faces over the new bitmap.
  button_animation_->Stop();
  btn_face_->hide();
  btn_face_->SetBitmap(QImage());
  btn_face_->SetBounds(0, 0, w, height());
  last_width_ = w;
  shadow_label_->hide();
  label_->hide();
  light_cached_ = ButtonFace(color_, "light", w);
  dark_cached_ = ButtonFace(color_, "dark", w);
  btn_face_->SetBitmap(light_cached_);
  btn_face_->show();
  shadow_label_->show();
  label_->show();
  shadow_label_->SetX(w / 2.0 - shadow_label_->width() / 2.0);
  label_->SetX(w / 2.0 - label_->width() / 2.0);
  shadow_label_->raise();
  label_->raise();
}

// Inside the class this name hides the free CrossFade of animation.h. A fade cut short is followed
// by one from the full `from` bitmap, not from the mix on screen.
void TZEMButton::CrossFade(const QImage& from, const QImage& to) {
  button_animation_->Stop();
  button_animation_->SetInverse(false);
  button_animation_->SetStartValue(from);
  button_animation_->SetStopValue(to);
  button_animation_->Start();
}

void TZEMButton::InternalMouseEnter(TScene2D* sender) {
  TTaliq2DControl::InternalMouseEnter(sender);
  CrossFade(light_cached_, dark_cached_);
}

void TZEMButton::InternalMouseLeave(TScene2D* sender) {
  CrossFade(dark_cached_, light_cached_);
  TTaliq2DControl::InternalMouseLeave(sender);
}

void TZEMButton::InternalOnFocus(QObject*) { btn_face_->SetBitmap(dark_cached_); }

void TZEMButton::InternalOnUnFocus(QObject* sender) {
  btn_face_->SetBitmap(light_cached_);
  TTaliq2DControl::InternalOnUnFocus(sender);
}

}  // namespace taliq::ui
