/*
 * Drives a single image child through two animations: a bitmap fade for hovering and a float
 * animation for turning. The setters store picture names and load them, mouse handlers forward
 * events to the callbacks and the base class, and the end of a fade restores mirroring. Links add
 * themselves to a shared list for their lifetime and can swap their two pictures.
 */
#include "ui/framework/advanced_button.h"

#include <QBuffer>
#include <algorithm>

#include "ui/framework/animation.h"
#include "ui/framework/module.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {

TZEMAdvancedButton::TZEMAdvancedButton(QWidget* owner)
    : TTaliq2DControl(owner), image_(new TImage2D(this)) {
  image_->SetBounds(0, 0, 16, 16);
  image_->SetWrapMode(TImage2D::TWrapMode::Fit);
  image_->setCursor(Qt::PointingHandCursor);
  image_->SetInterpolation(true);
  RouteMouseOf(image_);
  hover_animation_ = new TBitmapAnimation(image_);
  hover_animation_->OnFinish = [this](TAnimation*) { OnAnimationFinished(); };
  rotation_animation_ = new TFloatAnimation(image_);
  rotation_animation_->SetEnabled(false);
  rotation_animation_->SetDelay(0);
  rotation_animation_->SetDuration(0.3);
  rotation_animation_->SetStartValue(0);
  rotation_animation_->SetStopValue(180);
  rotation_animation_->SetPropertyName("RotationAngle");
  rotation_animation_->Setter = [this](double v) { image_->SetRotationAngle(v); };
  rotation_animation_->SetTrigger("IsActive=true");
  rotation_animation_->SetTriggerInverse("IsActive=false");
  SetSize(16, 16);
}

void TZEMAdvancedButton::Resized() {
  TTaliq2DControl::Resized();
  image_->SetBounds(0, 0, width(), height());
}

// An empty name is stored, but the picture on show stays; Reset then does nothing either.
void TZEMAdvancedButton::SetImage(const QString& value) {
  image_str_ = value;
  if (value.isEmpty()) return;
  UpdateImage(image_, value);
}

void TZEMAdvancedButton::SetHover(const QString& value) {
  hover_str_ = value;
  if (value.isEmpty()) return;
  // The fade is set up with the normal picture's name as it is now, so call SetImage before
  // SetHover.
  UpdateAnimatedImage(hover_animation_, image_str_, value, 0, 0.2, "IsMouseOver");
}

void TZEMAdvancedButton::InternalMouseEnter(TScene2D* sender) {
  TTaliq2DControl::InternalMouseEnter(sender);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TZEMAdvancedButton::InternalMouseLeave(TScene2D* sender) {
  // The reverse of entering: the callback runs before the base class handles the leave, whereas on
  // enter the base goes first.
  if (OnMouseLeave) OnMouseLeave(this);
  TTaliq2DControl::InternalMouseLeave(sender);
}

void TZEMAdvancedButton::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, float x, float y) {
  if (button == Qt::LeftButton && OnClick) OnClick(this);
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

void TZEMAdvancedButton::FlipHorizontal() {
  horizontal_flip_ = true;
  image_->SetBitmap(image_->Bitmap().mirrored(true, false));
}

// The fade sets bitmaps from its own start and stop images, which overwrites the mirrored one, so
// the mirroring is applied again once it ends.
void TZEMAdvancedButton::OnAnimationFinished() {
  if (horizontal_flip_) image_->SetBitmap(image_->Bitmap().mirrored(true, false));
}

void TZEMAdvancedButton::Reset() {
  if (!image_str_.isEmpty()) UpdateImage(image_, image_str_);
}

void TZEMAdvancedButton::StopRotation() { rotation_animation_->Stop(); }

void TZEMAdvancedButton::RotateClockWise() {
  // Stopping first keeps a turn in progress from changing direction midway. Start then begins at
  // the first frame, so the angle jumps to 0 here and to 180 for the counterclockwise turn.
  rotation_animation_->Stop();
  rotation_animation_->SetInverse(false);
  rotation_animation_->Start();
}

void TZEMAdvancedButton::RotateCounterClockWise() {
  rotation_animation_->Stop();
  rotation_animation_->SetInverse(true);
  rotation_animation_->Start();
}

QByteArray TZEMAdvancedButton::MS() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image_->Bitmap().save(&buffer, "PNG");
  return bytes;
}

// Bytes that cannot be decoded leave the QImage null, and that null image is what gets set.
void TZEMAdvancedButton::SetMS(const QByteArray& value) {
  QImage image;
  image.loadFromData(value);
  image_->SetBitmap(image);
  image_->SetWidth(16);
}

T2DLinkBase::T2DLinkBase(QWidget* owner) : TZEMAdvancedButton(owner) { LinkList().push_back(this); }

// Removal here keeps a destroyed link's pointer from staying in the list.
T2DLinkBase::~T2DLinkBase() { std::erase(LinkList(), this); }

// Both names are saved first because each setter overwrites its own. With normal A and hover B the
// link ends with normal B and hover A; a second call swaps them back.
void T2DLinkBase::ExchangeImages() {
  LinkExchangeImage = GetImage();
  LinkExchangeHover = GetHover();
  SetHover(LinkExchangeImage);
  SetImage(LinkExchangeHover);
  // The hover fade starts from the normal picture named when it is set up:
  // set it up again, or the link would fade from its old picture.
  SetHover(LinkExchangeImage);
}

}  // namespace taliq::ui
