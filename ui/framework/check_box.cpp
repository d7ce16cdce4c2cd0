/*
 * Builds a check box and a radio button from the same parts: an empty box image, a mark image over
 * it that is shown or hidden with the checked state, and an HTML caption to their right. The check
 * box flips itself on a left press and then raises OnChange. The radio button acts on mouse
 * release, where it first clears the others of its group and then checks itself, raising
 * OnUnchecked before OnChecked. SetChecked in both classes only changes state and pictures, so
 * code can call it without setting off handlers.
 */
#include "ui/framework/check_box.h"

#include "ui/framework/animation.h"
#include "ui/framework/html_text.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

constexpr char kCaptionGrey[] = "#A5A5A5";

// The text goes in unescaped, so markup inside a caption takes effect.
QString Coloured(const QString& colour, const QString& text) {
  return "<font color=\"" + colour + "\">" + text + "</font>";
}

TZEMHTMLText* MakeCaption(QWidget* owner) {
  auto* html = new TZEMHTMLText(owner);
  // The box is 16 wide, so x = 20 leaves a gap of 4. The same 20 is added to the text width when a
  // control is sized to its caption.
  html->SetPosition(20, -1);
  html->SetHeight(16);
  html->SetHorzTextAlign(TTextAlign::Leading);
  html->SetVertTextAlign(TTextAlign::Center);
  html->SetAutoSize(false);
  html->SetWordWrap(false);
  html->SetHitTest(false);
  return html;
}

TImage2D* MakeBox(QWidget* owner, const QString& skin) {
  auto* image = new TImage2D(owner);
  image->SetBounds(0, 0, 16, 16);
  image->setCursor(Qt::PointingHandCursor);
  UpdateImage(image, skin);
  return image;
}

}  // namespace

QString CheckBoxStyleName(TCheckBoxStyle style) {
  return style == TCheckBoxStyle::cbsWhite ? "white" : "black";
}

TZEMCheckBox::TZEMCheckBox(QWidget* owner) : TTaliq2DControl(owner) {
  SetHeight(14);
  SetHitTest(true);
  setCursor(Qt::PointingHandCursor);
  html_ = MakeCaption(this);
  box_ = MakeBox(this, "app_checkbox_empty_black");
  checker_ = MakeBox(this, "app_checkbox_checked_black");
  checker_->hide();
  RouteMouseOf(box_);
  RouteMouseOf(checker_);
}

void TZEMCheckBox::LoadStyleSkins() {
  const QString s = CheckBoxStyleName(style_);
  UpdateImage(box_, "app_checkbox_empty_" + s);
  UpdateImage(checker_, "app_checkbox_checked_" + s);
}

void TZEMCheckBox::SetStyle(TCheckBoxStyle value) {
  style_ = value;
  LoadStyleSkins();
}

void TZEMCheckBox::SetChecked(bool value) {
  checked_ = value;
  if (value) {
    LoadStyleSkins();
    checker_->show();
  } else {
    checker_->hide();
  }
}

void TZEMCheckBox::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                       Qt::KeyboardModifiers shift, float x, float y) {
  // The base class sees a press of any button; only the left one goes on to toggle.
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  if (button != Qt::LeftButton) return;
  SetChecked(!checked_);
  // Raised after the toggle, so a handler that asks isChecked gets the new state.
  if (OnChange) OnChange(sender);
}

// The caption does not size itself, so its measured width is applied here by hand: a text 80 wide
// gives a caption of 80 and a control of 100. Needed after each change of text.
void TZEMCheckBox::SizeToCaption() {
  const double w = html_->GetTextWidth();
  html_->SetWidth(w);
  SetHeight(html_->height());
  SetWidth(w + 20);
}

void TZEMCheckBox::SetText(const QString& value) {
  html_->SetText(Coloured(kCaptionGrey, value));
  SizeToCaption();
}

QString TZEMCheckBox::GetText() const { return html_->GetText(); }

void TZEMCheckBox::SetFontColor(const QString& value) {
  // Starts from the stripped text because the stored one already carries a font tag; wrapped again
  // as it is, the inner tag would keep the old colour.
  html_->SetText(Coloured(value, html_->GetStrippedHTMLText()));
  SizeToCaption();
}

TZEMRadioButton::TZEMRadioButton(QWidget* owner) : TTaliq2DControl(owner) {
  SetHitTest(true);
  setCursor(Qt::PointingHandCursor);
  SetHeight(16);
  html_ = MakeCaption(this);
  box_ = MakeBox(this, "app_radiobutton_empty_black");
  // Each image gets its own hover animation as its child, so the empty box and the mark fade
  // separately.
  hover_animation_ = new TBitmapAnimation(box_);
  UpdateAnimatedImage(hover_animation_, "app_radiobutton_empty_black",
                      "app_radiobutton_empty_hover_black", 0, 0.2, "IsMouseOver");
  checker_ = MakeBox(this, "app_radiobutton_checked_black");
  hover_checker_animation_ = new TBitmapAnimation(checker_);
  UpdateAnimatedImage(hover_checker_animation_, "app_radiobutton_checked_black",
                      "app_radiobutton_checked_hover_black", 0, 0.2, "IsMouseOver");
  checker_->hide();
  RouteMouseOf(box_);
  RouteMouseOf(checker_);
}

// The resting bitmaps and both ends of the hover fades change together; otherwise a hover would
// fade back to the skin of the previous style.
void TZEMRadioButton::LoadStyleSkins() {
  const QString s = CheckBoxStyleName(style_);
  UpdateImage(box_, "app_radiobutton_empty_" + s);
  UpdateAnimatedImage(hover_animation_, "app_radiobutton_empty_" + s,
                      "app_radiobutton_empty_hover_" + s, 0, 0.2, "IsMouseOver");
  UpdateImage(checker_, "app_radiobutton_checked_" + s);
  UpdateAnimatedImage(hover_checker_animation_, "app_radiobutton_checked_" + s,
                      "app_radiobutton_checked_hover_" + s, 0, 0.2, "IsMouseOver");
}

void TZEMRadioButton::SetStyle(TCheckBoxStyle value) {
  style_ = value;
  LoadStyleSkins();
}

void TZEMRadioButton::SetChecked(bool value) {
  if (!value) {
    checker_->hide();
    checked_ = false;
    return;
  }
  LoadStyleSkins();
  checker_->show();
  checked_ = true;
}

void TZEMRadioButton::SetText(const QString& value) {
  html_->SetText(Coloured(kCaptionGrey, value));
  const double w = html_->GetTextWidth();
  html_->SetWidth(w);
  SetHeight(html_->height());
  SetWidth(w + 20);
}

QString TZEMRadioButton::GetText() const { return html_->GetText(); }

// Looks at the sender and one level up, which covers the box and mark images. Null when neither is
// a radio button, and the caller then falls back to itself.
TZEMRadioButton* TZEMRadioButton::ButtonOf(QObject* sender) {
  if (auto* button = qobject_cast<TZEMRadioButton*>(sender)) return button;
  if (sender != nullptr) return qobject_cast<TZEMRadioButton*>(sender->parent());
  return nullptr;
}

void TZEMRadioButton::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                        Qt::KeyboardModifiers shift, float x, float y) {
  TZEMRadioButton* clicked = ButtonOf(sender);
  if (clicked == nullptr) clicked = this;
  TZEMRadioButton* remembered = nullptr;
  // Climbs from the parent until a level has another radio button among its direct children,
  // checked or not. A button alone in its panel is thus grouped with radio buttons lying directly
  // in an outer widget, but not with those inside neighbouring panels.
  for (QObject* level = clicked->parent(); level != nullptr; level = level->parent()) {
    bool found_other = false;
    for (QObject* child : level->children()) {
      auto* radio = qobject_cast<TZEMRadioButton*>(child);
      if (radio == nullptr) continue;
      if (radio == clicked) {
        // Only an unchecked button is remembered, so clicking one that is already checked raises
        // no OnChecked.
        if (!radio->checked_) remembered = radio;
        continue;
      }
      found_other = true;
      if (radio->checked_) {
        radio->SetChecked(false);
        if (radio->OnUnchecked) radio->OnUnchecked(sender);
      }
    }
    if (found_other) break;
  }
  // Checked after the walk: with A checked and B clicked, A is cleared and raises OnUnchecked,
  // then B is checked and raises OnChecked.
  if (remembered != nullptr) {
    remembered->SetChecked(true);
    if (remembered->OnChecked) remembered->OnChecked(remembered);
  }
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

}  // namespace taliq::ui
