// `TZEMLabel`: a caption that sizes itself to its text and, with
// StandardColor, wraps it in the label colour.
//
// Ownership: a QWidget child of its owner; owns its inner HTML text.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_LABEL_H_
#define TALIQ_UI_FRAMEWORK_LABEL_H_

#include <QString>
#include <functional>

#include "ui/framework/control.h"
#include "ui/framework/html_text.h"

namespace taliq::ui {

class TZEMLabel : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMLabel(QWidget* owner = nullptr);

  // Sets the caption (wrapped in the label colour when StandardColor) and
  // sizes the label to the rendered text.
  void SetText(const QString& value);
  // The caption without markup.
  QString GetText() const;

  void SetFontColor(const QString& value);
  const QString& GetFontColor() const { return color_; }
  bool StandardColor() const { return standard_color_; }
  void SetStandardColor(bool value) { standard_color_ = value; }

  bool GetAutoSize() const { return html_->AutoSize(); }
  void SetAutoSize(bool value);
  bool GetWordWrap() const { return html_->WordWrap(); }
  void SetWordWrap(bool value) { html_->SetWordWrap(value); }
  TTextAlign GetHorzTextAlign() const { return html_->HorzTextAlign(); }
  void SetHorzTextAlign(TTextAlign value) { html_->SetHorzTextAlign(value); }
  bool GetHitTest() const { return html_->HitTest(); }
  void SetHitTest(bool value) { html_->SetHitTest(value); }

  TZEMHTMLText* HTML() const { return html_; }

  // Raised with the inner text and the anchor's target.
  std::function<void(TScene2D* sender, const QString& anchor)> OnAnchorClick;

 private:
  void InternalAnchorClick(TScene2D* sender, const QString& anchor);

  bool standard_color_ = true;
  TZEMHTMLText* html_;
  QString data_;
  QString color_ = "#A5A5A5";
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_LABEL_H_
