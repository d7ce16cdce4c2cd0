/*
 * Shows a caption through an inner HTML text and takes its own size from the rendered result.
 * SetText keeps the unwrapped caption in data_, so SetFontColor can render it again in the new
 * colour without nesting font tags.
 */
#include "ui/framework/label.h"

namespace taliq::ui {

TZEMLabel::TZEMLabel(QWidget* owner) : TTaliq2DControl(owner), html_(new TZEMHTMLText(this)) {
  SetCanFocus(false);
  html_->SetPosition(0, 0);
  html_->SetHorzTextAlign(TTextAlign::Leading);
  html_->SetVertTextAlign(TTextAlign::Center);
  html_->SetHeight(14);
  html_->SetAutoSize(false);
  html_->SetWordWrap(false);
  html_->SetURLColor(QColor(0xF0, 0xFF, 0xFF));
  html_->OnAnchorClick = [this](TScene2D* sender, const QString& anchor) {
    InternalAnchorClick(sender, anchor);
  };
  html_->SetHitTest(false);
  SetTabStop(false);
}

void TZEMLabel::SetText(const QString& value) {
  // The flag is read only here, so a change through SetStandardColor shows at the next SetText or
  // SetFontColor.
  if (standard_color_) {
    html_->SetText("<font color=\"" + color_ + "\">" + value + "</font>");
  } else {
    html_->SetText(value);
  }
  data_ = value;
  const double w = html_->GetTextWidth();
  html_->SetWidth(w);
  SetHeight(html_->height());
  SetWidth(w);
}

QString TZEMLabel::GetText() const { return html_->GetStrippedHTMLText(); }

void TZEMLabel::SetFontColor(const QString& value) {
  color_ = value;
  SetText(data_);
}

void TZEMLabel::SetAutoSize(bool value) {
  html_->SetAutoSize(value);
  // Returns to the one-line height the constructor sets.
  if (value) html_->SetHeight(14);
}

void TZEMLabel::InternalAnchorClick(TScene2D*, const QString& anchor) {
  if (OnAnchorClick) OnAnchorClick(html_, anchor);
}

}  // namespace taliq::ui
