// The path bar of the path editor (TZEMTransformerType::ttPathEdit): a
// location shown as a row of clickable components, each a label and a
// small arrow, with a highlight that follows the mouse, two pins that
// slide a long bar sideways, a registry of keyboard shortcuts filled from
// the window's answers, and the two levels of drop-down menus that open
// under a component's arrow (path_menu.cpp).
//
// The field knows nothing of locations: the window answers through the
// field's events (OnMainPathAvailable, OnBrownPathAvailable,
// OnWhitePathAvailable) which sub-entries a component or entry has, and
// receives the chosen path through OnMainPathChanged.
//
// Ownership: `TPathBar` belongs to its field (made with the path editor's
// layout, freed with it). The slide, items and pins are QWidget children
// of the field's bar area; the menus are children of the field's top-level
// window (a child widget cannot paint outside its parent, and the menus
// hang below the field) and are freed with the bar. Registered actions
// belong to their registry entries and join the field's window while they
// live. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_PATH_BAR_H_
#define TALIQ_UI_FRAMEWORK_PATH_BAR_H_

#include <QFont>
#include <QKeySequence>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/framework/scene.h"

class QAction;
class QMouseEvent;

namespace taliq::ui {

class TBitmapAnimation;
class TFloatAnimation;
class TZEMTransformer;

// A one-line text that paints with the opacity it inherits (so a fading
// menu fades its labels). Its caption follows the toolkit's rule that "&&"
// stands for one "&"; it is never read as markup and never shows a
// mnemonic.
class TPathText : public TScene2D {
  Q_OBJECT

 public:
  explicit TPathText(QWidget* parent);

  // The caption in the toolkit's form ("&&" for "&").
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& value);
  // What is drawn: the caption with each "&&" as "&".
  QString Shown() const;
  // Width of the drawn text in the current font.
  double NaturalWidth() const;

  QColor Color() const { return color_; }
  void SetColor(const QColor& value);
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment value);

  // The full text the caption stands for, and the index in its list.
  QString TagString;
  int32_t Tag = 0;

  std::function<void(TScene2D* sender)> OnMouseMove;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QString caption_;
  QColor color_ = Qt::black;
  Qt::Alignment alignment_ = Qt::AlignCenter;
};

// An image that reports mouse moves (the arrows and the menu pieces).
class TPathImage : public TImage2D {
  Q_OBJECT

 public:
  explicit TPathImage(QWidget* parent);
  std::function<void(TScene2D* sender)> OnMouseMove;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
};

// One bar component or one menu entry.
struct TGenericPathItem {
  TPathText* Name = nullptr;
  TPathText* Shortcut = nullptr;
  QString SubPath;
  TScene2D* ArrowHolder = nullptr;
  TPathImage* Arrow = nullptr;
  TBitmapAnimation* ArrowAnimation = nullptr;
  TFloatAnimation* ArrowRotator = nullptr;
};

// The separator between two consecutive menu entries.
struct TGenericPathElements {
  TPathImage* Top = nullptr;
  TPathImage* Left = nullptr;
  TPathImage* Divider = nullptr;
  TPathImage* Right = nullptr;
  TPathImage* Bottom = nullptr;
};

// One registered shortcut: the bar component, the first-level entry and,
// for a second-level entry, its name (empty otherwise).
struct TActionInfo {
  std::unique_ptr<QAction> KeyboardAction;
  QString MainPath;
  QString BrownPath;
  QString WhitePath;
  QString ShortcutText;
  ~TActionInfo();
};

// The key sequence a shortcut text names ("Ctrl+K", "Shift+F3"); empty when
// the text names none.
QKeySequence TextToShortCut(const QString& text);
// The platform's display form of a shortcut text that names a key, else
// the text unchanged.
QString ShortCutDisplayText(const QString& text);

// Shortens `text` to fit `max_width` pixels in `font`: characters go
// alternately from the end of the left half and the start of the right
// half, joined by "...", while the text is at least `max_width` wide and
// wider than 16 pixels; it stops when a half is used up. Every "&" of the
// result is doubled (the toolkit's caption form).
QString AdjustPathName(const QString& text, double max_width, const QFont& font);

// The path a click on bar component `index` reports, from the full texts
// of the components: the texts of 0 to `index`, each followed by "/";
// unless the second character is ":" (a drive), "\" becomes "/" and the
// first component is followed by "//" (so "zelk:" gives "zelk://").
QString ClickPathOf(const std::vector<QString>& components, int index);

class TPathBar : public QObject {
  Q_OBJECT

 public:
  // Builds the bar's fixed parts in `field`'s bar area and the menus'.
  explicit TPathBar(TZEMTransformer* field);
  ~TPathBar() override;

  // Builds the bar for `value` (nothing but a re-layout when it equals the
  // path shown).
  void SetMainPath(const QString& value);
  const QString& MainPath() const { return main_path_; }
  void SetTopOffset(float value);
  float TopOffset() const { return top_offset_; }
  // Keeps the slide inside the bar and an open menu under its component;
  // shows the slide pins while the slide is wider than the bar.
  void AdjustControls();
  // Shortening in the bar's font.
  QString AdjustPathName(const QString& text, double max_width) const;

  // Bar handlers.
  void OnMainPathMouseEnter(TPathText* label);
  void OnMainPathArrowMouseEnter(QObject* sender);
  void MainPathMouseUp(TPathText* label);
  void MainPathArrowMouseUp(QObject* sender);
  void PathMouseMove();
  void OnPathClick();
  void OnMainPathHorizontalSliderMouseOver(bool left_pin);
  void OnMainPathPinsSliderMouseLeave();
  void MainPathSliderAnimationProgress();
  void OnPathActionExecute(QAction* action);
  void ClearMainPath();
  // Shows or hides the slide (hidden while the edit line is in use).
  void SetSlideVisible(bool value);

  // Menu handlers (path_menu.cpp).
  void BrownPoppedCheck(TPathText* label);
  void OnBrownPathMouseEnter(TPathText* label);
  void OnWhitePathMouseEnter(TPathText* label);
  void BrownPathMouseUp(TPathText* label);
  void WhitePathMouseUp(TPathText* label);
  void ClickPathSelectorAnimationFinished();
  void MainPathSelectAnimationProgress();
  void MainPathSelectAnimationFinished();
  void MainBrownPathSelectorAnimationProgress();
  void CheckPathHide();
  void ClearBrownPath();
  void ClearWhitePath();

  // Where the pointer is, in global coordinates; QCursor::pos() unless a
  // test injects another.
  std::function<QPoint()> PointerPosition;

  // Parts, for the field, the windows and tests.
  TScene2D* Slide() const { return slide_; }
  TImage2D* Highlight() const { return highlight_; }
  TImage2D* SidePixelLeft() const { return side_left_; }
  TImage2D* SidePixelRight() const { return side_right_; }
  TPathText* ShadowLabel() const { return shadow_label_; }
  TImage2D* LeftPin() const { return left_pin_; }
  TImage2D* RightPin() const { return right_pin_; }
  TFloatAnimation* SelectAnimation() const { return select_animation_; }
  TFloatAnimation* SliderAnimation() const { return slider_animation_; }
  QTimer* ClickTimer() { return &click_timer_; }
  QTimer* AutoHideTimer() { return &auto_hide_; }
  const std::vector<std::unique_ptr<TGenericPathItem>>& Items() const { return items_; }
  const std::vector<std::unique_ptr<TActionInfo>>& Actions() const { return actions_; }
  const QString& ClickPath() const { return click_path_; }
  int32_t MainPathIndex() const { return main_index_; }
  int32_t BrownPathIndex() const { return brown_index_; }
  int32_t WhitePathIndex() const { return white_index_; }
  bool BrownPopped() const { return brown_popped_; }
  bool LeftPinHovered() const { return left_pin_hovered_; }
  bool RightPinHovered() const { return right_pin_hovered_; }

  TScene2D* BrownMenu() const { return brown_layout_; }
  TScene2D* WhiteMenu() const { return white_layout_; }
  TScene2D* BrownSelector() const { return brown_selector_; }
  TScene2D* WhiteSelector() const { return white_selector_; }
  TImage2D* BrownSelectorArrow() const { return ddm_hover_arrow_; }
  const std::vector<std::unique_ptr<TGenericPathItem>>& BrownItems() const { return brown_items_; }
  const std::vector<std::unique_ptr<TGenericPathItem>>& WhiteItems() const { return white_items_; }
  const std::vector<TGenericPathElements>& BrownElements() const { return brown_elements_; }
  const std::vector<TGenericPathElements>& WhiteElements() const { return white_elements_; }
  TFloatAnimation* BrownSelectorAnimation() const { return brown_animation_; }
  TFloatAnimation* WhiteSelectorAnimation() const { return white_animation_; }
  TFloatAnimation* ClickFadeOut() const { return click_fadeout_; }
  // The menu frame image `name` ("mm_ddm_l_up", "mm_sm_center_dwn", ...).
  TImage2D* MenuFrame(const QString& name) const;

  // The bar labels' font and the menus' font.
  QFont BarFont() const;
  QFont MenuFont() const;

 private:
  struct Frame {
    TImage2D* l_up = nullptr;
    TImage2D* r_up = nullptr;
    TImage2D* center = nullptr;
    TImage2D* l_dwn = nullptr;
    TImage2D* r_dwn = nullptr;
    TImage2D* center_dwn = nullptr;
    TImage2D* hover_l = nullptr;
    TImage2D* hover_r = nullptr;
    TImage2D* hover_center = nullptr;
  };

  void BuildBar();
  void BuildMenus();
  TPathText* NewText(QWidget* parent) const;
  TPathImage* NewImage(QWidget* parent, double w, double h, const QString& skin) const;
  TImage2D* NewPin(double x, const char* skin, const char* hover, bool left);
  void AddItem(const QString& component, const QString& sub_path, double& x);
  void ExtendRegistry();
  void RegisterAction(const QString& main, const QString& brown, const QString& white,
                      const QString& shortcut_text);
  void PlaceHighlightFor(TPathText* label);
  int32_t ItemIndexOf(QObject* sender) const;
  QString DriveBefore(int32_t index) const;
  void FadeOutHighlight();
  void TurnArrow(int32_t index, bool down);

  // path_menu.cpp
  void FillLevel(bool white, const QString& drive, const QString& main_path,
                 const QString& brown_path, const QString& list);
  void LayoutLevel(bool white, double n, double s, bool arrow_mark, bool both_mark);
  void PlaceSelector(bool white, TPathText* label);
  void StartClickFade(bool white, TPathText* label);
  void ClearLevel(bool white);
  void CloseMenus();
  bool PointerOverPath() const;
  // Moves the menus to the field's current top-level window.
  void EnsureMenuHost();
  QPoint FieldOrigin() const;
  void PlaceWhiteMenu();

  TZEMTransformer* field_;
  QString main_path_;
  float top_offset_ = 0;
  QString click_path_;
  QTimer click_timer_;
  QTimer auto_hide_;
  std::vector<std::unique_ptr<TGenericPathItem>> items_;
  std::vector<std::unique_ptr<TActionInfo>> actions_;
  int32_t main_index_ = -1;
  int32_t brown_index_ = -1;
  int32_t white_index_ = -1;
  int32_t main_click_index_ = -1;
  int32_t brown_click_index_ = -1;
  int32_t white_click_index_ = -1;
  bool brown_popped_ = false;
  bool left_pin_hovered_ = false;
  bool right_pin_hovered_ = false;

  TScene2D* slide_ = nullptr;
  TFloatAnimation* slider_animation_ = nullptr;
  TImage2D* highlight_ = nullptr;
  TImage2D* side_left_ = nullptr;
  TImage2D* side_right_ = nullptr;
  TFloatAnimation* select_animation_ = nullptr;
  TPathText* shadow_label_ = nullptr;
  TImage2D* left_pin_ = nullptr;
  TImage2D* right_pin_ = nullptr;

  QPointer<TScene2D> brown_layout_;
  QPointer<TScene2D> white_layout_;
  QPointer<TScene2D> brown_selector_;
  QPointer<TScene2D> white_selector_;
  TImage2D* ddm_hover_arrow_ = nullptr;
  Frame ddm_;
  Frame sm_;
  TFloatAnimation* brown_animation_ = nullptr;
  TFloatAnimation* white_animation_ = nullptr;
  TFloatAnimation* click_fadeout_ = nullptr;
  QPointer<TScene2D> click_selector_;
  std::vector<std::unique_ptr<TGenericPathItem>> brown_items_;
  std::vector<std::unique_ptr<TGenericPathItem>> white_items_;
  std::vector<TGenericPathElements> brown_elements_;
  std::vector<TGenericPathElements> white_elements_;
  // The second level's place relative to the first-level menu.
  QPoint white_offset_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_PATH_BAR_H_
