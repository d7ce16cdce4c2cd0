// `TZEMDialogStyler`: turns a plain borderless skinned window into a glass
// dialog. It grows the window by 80 x 85, moves the window's content onto a
// glass background, draws a nine-part glass frame with a header strip and a
// caption around it, adds close and minimise buttons and a pair of side
// navigation plates that fade in and out, and moves the window when the
// user drags its empty areas.
//
// The window's content is what stands directly on it when the styler is
// made: its frames (QFrame or TFrame2D children, moved with their own
// controls) and its skinned controls. A frame the window makes later joins
// the content through AdoptFrame.
//
// Ownership: the window creates the styler once, right after its own
// controls exist, and keeps it for its whole life; every picture, button
// and animation the styler makes is owned by the window.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_DIALOG_STYLER_H_
#define TALIQ_UI_FRAMEWORK_DIALOG_STYLER_H_

#include <QFrame>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace taliq::ui {

class TFloatAnimation;
class TBitmapAnimation;
class TImage2D;
class TScene2D;
class TTaliq2DForm;
class TWindowDrag;
class TZEMAdvancedButton;
class TZEMHTMLText;

enum class TZEMGlassStyle { dsWhite, dsBlack };

using TOnNavigationChanged = std::function<void(QObject* sender)>;

// Seconds of each fade of the navigation plates.
inline constexpr double kGlassFadeDuration = 0.2;

// What the styler adds around the window's content.
inline constexpr int kGlassGrowWidth = 80;
inline constexpr int kGlassGrowHeight = 85;

class TZEMDialogStyler : public QObject {
  Q_OBJECT

 public:
  // `left_minimize`: the left window button minimises the window instead of
  // closing it.
  TZEMDialogStyler(TTaliq2DForm* parent_form, bool left_minimize);
  ~TZEMDialogStyler() override;

  // Lays the frame out over the window's client area; runs on every resize.
  void Resized();

  QString Title() const;
  // Sets the caption and lays the frame out again.
  void SetTitle(const QString& text);

  void ApplyStyle(TZEMGlassStyle style);
  TZEMGlassStyle Style() const { return style_; }

  // Takes `frame`, a frame made on the window after the styler, into the
  // content exactly as the frames that were there when the styler was made:
  // moved onto the glass background, its progress sliders and check boxes
  // in the light glass's variants (the style every styler starts from, not
  // the one applied since), and given to the window drag. Its visibility is
  // kept.
  void AdoptFrame(QWidget* frame);

  // Fade a navigation plate in or out. Enabling a plate that is fading out
  // turns the fade around; a plate that is fading out takes no clicks.
  void EnableLeftButton();
  void EnableRightButton();
  void DisableLeftButton();
  void DisableRightButton();

  void HideTitle();
  void HideButtons();

  // The window's mouse-down: starts moving the window.
  void DialogWindowDrag(Qt::MouseButton button);

  // The click of either window button, and of either arrow.
  void ProcessControl(QObject* sender);
  void NavigationButtonClick(QObject* sender);
  // The window was activated.
  void OnParentFormActivated();

  TOnNavigationChanged OnNavigationClickLeft;
  TOnNavigationChanged OnNavigationClickRight;

  TImage2D* Base() const { return background_; }
  TImage2D* NavigationLeft() const { return navigation_left_; }
  TImage2D* NavigationRight() const { return navigation_right_; }
  TImage2D* NavigationLeftButton() const { return navigation_left_button_; }
  TImage2D* NavigationRightButton() const { return navigation_right_button_; }
  TZEMAdvancedButton* CloseButtonHolder() const { return close_button_; }
  TZEMAdvancedButton* MinimizeButtonHolder() const { return minimize_button_; }
  TZEMHTMLText* Caption() const { return caption_; }
  TImage2D* InnerGradient() const { return inner_gradient_; }
  TImage2D* OutterGradient() const { return outter_gradient_; }
  TImage2D* ExternalGradient() const { return external_gradient_; }
  // The frame pieces: TL, T, TR, L, R, BL, B, BR, HL, HM, HR.
  std::vector<TImage2D*> FramePieces() const;
  TFloatAnimation* LeftShower() const { return left_shower_; }
  TFloatAnimation* LeftHider() const { return left_hider_; }
  TFloatAnimation* RightShower() const { return right_shower_; }
  TFloatAnimation* RightHider() const { return right_hider_; }
  TWindowDrag* Drag() const { return drag_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MoveContent();
  void UpdateControlsRecursive(QWidget* frame);
  // Restyles the controls among `parent`'s own children: progress sliders
  // and check boxes, and with `every_kind` also radio buttons, media
  // controls and input fields.
  void RestyleChildren(QWidget* parent, bool every_kind, TZEMGlassStyle style);
  void Enable(TImage2D* plate, TImage2D* arrow, TFloatAnimation* shower, TFloatAnimation* hider);
  void Disable(TImage2D* plate, TImage2D* arrow, TFloatAnimation* shower, TFloatAnimation* hider);

  TTaliq2DForm* window_;
  bool left_minimize_;
  TZEMGlassStyle style_ = TZEMGlassStyle::dsWhite;
  TImage2D* tl_ = nullptr;
  TImage2D* t_ = nullptr;
  TImage2D* tr_ = nullptr;
  TImage2D* l_ = nullptr;
  TImage2D* r_ = nullptr;
  TImage2D* bl_ = nullptr;
  TImage2D* b_ = nullptr;
  TImage2D* br_ = nullptr;
  TImage2D* hl_ = nullptr;
  TImage2D* hm_ = nullptr;
  TImage2D* hr_ = nullptr;
  TImage2D* background_ = nullptr;
  TImage2D* inner_gradient_ = nullptr;
  TImage2D* outter_gradient_ = nullptr;
  TImage2D* external_gradient_ = nullptr;
  TImage2D* navigation_left_ = nullptr;
  TImage2D* navigation_right_ = nullptr;
  TImage2D* navigation_left_button_ = nullptr;
  TImage2D* navigation_right_button_ = nullptr;
  TBitmapAnimation* navigation_left_animation_ = nullptr;
  TBitmapAnimation* navigation_right_animation_ = nullptr;
  TZEMAdvancedButton* close_button_ = nullptr;
  TZEMAdvancedButton* minimize_button_ = nullptr;
  TZEMHTMLText* caption_ = nullptr;
  TFloatAnimation* left_hider_ = nullptr;
  TFloatAnimation* right_hider_ = nullptr;
  TFloatAnimation* left_shower_ = nullptr;
  TFloatAnimation* right_shower_ = nullptr;
  TWindowDrag* drag_ = nullptr;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_DIALOG_STYLER_H_
