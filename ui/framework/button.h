// `TZEMButton`: the push button, drawn from nine-slice skins in one of four
// colour styles ("blue", "gray", "green", "red"). Its light and dark faces
// are rendered once per width, caption or style into two cached bitmaps;
// hover cross-fades between them in 0.3 s and the focused button shows the
// dark face. The white caption sits one pixel below a dark shadow line, and
// the button widens itself to fit its caption.
//
// Ownership: a QWidget child of its owner; owns its pieces and bitmaps.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_BUTTON_H_
#define TALIQ_UI_FRAMEWORK_BUTTON_H_

#include <QImage>
#include <QString>

#include "ui/framework/control.h"

namespace taliq::ui {

class TBitmapAnimation;
class TImage2D;
class TZEMHTMLText;

// The width of the end caps and of the shadow's end slices.
inline constexpr int kButtonCapWidth = 9;
inline constexpr int kButtonHeight = 33;

// The button caption's font.
QFont ButtonFont();

// One face of a button `width` wide: the shadow slices under the face
// slices of `style` ("light" or "dark" `tone`), as the button renders it.
// Throws EResNotFound for an unknown style.
QImage RenderButtonFace(const QString& style, const QString& tone, int width);
// The same face, rendered once and then handed out again (shared, copied
// on write) to every button that asks for it: the buttons of the suite's
// windows mostly share their styles and widths. At most 64 faces are kept.
// Main thread only.
QImage ButtonFace(const QString& style, const QString& tone, int width);

class TZEMButton : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMButton(QWidget* owner = nullptr);

  void SetStyle(const QString& value);
  const QString& Style() const { return color_; }
  // Sets the caption; widens the button to 3 x cap width + caption width
  // (rounded) when it does not fit between the end caps.
  void SetText(const QString& value);
  const QString& Text() const { return text_; }
  // Shows the skin `value` centred instead of a caption.
  void SetImage(const QString& value);
  // Clears the caption; the button has no hover picture of its own.
  void SetHover(const QString& value);

  // Renders both faces when the rounded width changed, the caption fits
  // and a style is set.
  void InternalResize();

  void InternalMouseEnter(TScene2D* sender) override;
  void InternalMouseLeave(TScene2D* sender) override;
  void InternalOnFocus(QObject* sender) override;
  void InternalOnUnFocus(QObject* sender) override;

  // The caption's width as laid out.
  double CaptionWidth() const;
  int LastWidth() const { return last_width_; }
  const QImage& LightCached() const { return light_cached_; }
  const QImage& DarkCached() const { return dark_cached_; }
  TImage2D* Face() const { return btn_face_; }
  TImage2D* OverlayImage() const { return overlay_image_; }
  TBitmapAnimation* Animation() const { return button_animation_; }
  TZEMHTMLText* Label() const { return label_; }
  TZEMHTMLText* ShadowLabel() const { return shadow_label_; }

  int Tag = 0;

 protected:
  void Resized() override;

 private:
  void CrossFade(const QImage& from, const QImage& to);

  int last_width_ = 0;
  QString text_;
  QString color_;
  TImage2D* btn_face_;
  TImage2D* overlay_image_;
  QImage dark_cached_;
  QImage light_cached_;
  TBitmapAnimation* button_animation_;
  TZEMHTMLText* shadow_label_;
  TZEMHTMLText* label_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_BUTTON_H_
