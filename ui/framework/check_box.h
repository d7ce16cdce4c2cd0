// `TZEMCheckBox` and `TZEMRadioButton`: 16 x 16 skinned boxes with a grey
// caption. A left press toggles a check box; a click on a radio button
// checks it and clears the other radio buttons of its group (the radio
// buttons found among the children of its parent, or of the first
// ancestor that has any).
//
// Ownership: QWidget children of their owner. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_CHECK_BOX_H_
#define TALIQ_UI_FRAMEWORK_CHECK_BOX_H_

#include <QString>

#include "ui/framework/control.h"

namespace taliq::ui {

class TBitmapAnimation;
class TImage2D;
class TZEMHTMLText;

enum class TCheckBoxStyle { cbsWhite, cbsBlack };

// "white" or "black", the suffix of the style's skins.
QString CheckBoxStyleName(TCheckBoxStyle style);

class TZEMCheckBox : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMCheckBox(QWidget* owner = nullptr);

  TCheckBoxStyle Style() const { return style_; }
  void SetStyle(TCheckBoxStyle value);
  bool isChecked() const { return checked_; }
  // Raises no event.
  void SetChecked(bool value);

  // Caption in the fixed grey; the box widens to text width + 20.
  void SetText(const QString& value);
  // The caption as set, markup included.
  QString GetText() const;
  // Re-colours the caption (its text without markup).
  void SetFontColor(const QString& value);

  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;

  TImage2D* Box() const { return box_; }
  TImage2D* Checker() const { return checker_; }
  TZEMHTMLText* Caption() const { return html_; }

  std::function<void(QObject* sender)> OnChange;
  int Tag = 0;

 private:
  void LoadStyleSkins();
  void SizeToCaption();

  TCheckBoxStyle style_ = TCheckBoxStyle::cbsWhite;
  bool checked_ = false;
  TImage2D* box_;
  TImage2D* checker_;
  TZEMHTMLText* html_;
};

class TZEMRadioButton : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMRadioButton(QWidget* owner = nullptr);

  TCheckBoxStyle Style() const { return style_; }
  void SetStyle(TCheckBoxStyle value);
  bool isChecked() const { return checked_; }
  // Raises no event and leaves the group alone.
  void SetChecked(bool value);

  void SetText(const QString& value);
  QString GetText() const;

  // The group selection, for any mouse button.
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;

  TImage2D* Box() const { return box_; }
  TImage2D* Checker() const { return checker_; }
  TBitmapAnimation* HoverAnimation() const { return hover_animation_; }
  TBitmapAnimation* HoverCheckerAnimation() const { return hover_checker_animation_; }

  std::function<void(QObject* sender)> OnChecked;
  std::function<void(QObject* sender)> OnUnchecked;

 private:
  void LoadStyleSkins();
  // The radio button that `sender` (a button, its box or its mark) is.
  static TZEMRadioButton* ButtonOf(QObject* sender);

  TCheckBoxStyle style_ = TCheckBoxStyle::cbsBlack;
  bool checked_ = false;
  TImage2D* box_;
  TImage2D* checker_;
  TBitmapAnimation* hover_animation_;
  TBitmapAnimation* hover_checker_animation_;
  TZEMHTMLText* html_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_CHECK_BOX_H_
