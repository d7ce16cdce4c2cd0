// `TZEMTransformer`: the multi-mode input field. One skinned control that
// rebuilds itself, on every `SetType`, as a one-line edit box (also the
// password box), a combo box with a drop-down list, a search box, a large
// search box, a path editor (edit line, list and path-bar area; the bar's
// contents come with the path bar), a white scrolling box, a memo or a
// collapsible splitter panel.
//
// Every part of a kind is a child widget the field owns; a kind change
// frees all of them and empties each reference (ClearLayout) before the
// new kind builds its own. The frame around the field is built from skin
// pieces (skin_frame.cpp), the list and the height animation live in
// drop_down.cpp, the splitter in splitter.cpp, editing, focus and scrolling
// in text_editor.cpp.
//
// Ownership: a QWidget child of its owner; owns every part and the expand
// timer. The animation queue (TransformerTimers) and the focus manager only
// point at what the field owns. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_TRANSFORMER_H_
#define TALIQ_UI_FRAMEWORK_TRANSFORMER_H_

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/framework/control.h"
#include "ui/framework/scene.h"

class QLabel;
class QMouseEvent;
class QWheelEvent;

namespace taliq::ui {

class TZEMAdvancedButton;
class TZEMBevel;
class TZEMBleak;
class TZEMScrollBar;
class TTransformerItemSelector;
class TTransformerEdit;
class TTransformerMemo;
class TTransformerShades;
class TPathBar;

enum class TZEMTransformerType : uint8_t {
  ttDefault,
  ttEditBox,
  ttComboBox,
  ttSearchBox,
  ttMainSearchBox,
  ttPathEdit,
  ttWhiteBox,
  ttMemo,
  ttSplitter
};

enum class TZEMTransformerLayout : uint16_t {
  tlWhiteBase,
  tlShadowDivider,
  tlMiddleDivider,
  tlLightShadow,
  tlDarkShadow,
  tlSplitter,
  tlVerticalLayout,
  tlHorizontalLayout,
  tlEditLayout,
  tlVerticalScrollBar,
  tlDisableHandPoint
};

// A set of layout flags, one bit per TZEMTransformerLayout.
class TZEMTransformermations {
 public:
  bool Has(TZEMTransformerLayout flag) const { return (bits_ >> Bit(flag)) & 1u; }
  void Add(TZEMTransformerLayout flag) { bits_ = static_cast<uint16_t>(bits_ | (1u << Bit(flag))); }
  void Clear() { bits_ = 0; }
  bool Empty() const { return bits_ == 0; }
  uint16_t Bits() const { return bits_; }

 private:
  static unsigned Bit(TZEMTransformerLayout flag) { return static_cast<unsigned>(flag); }
  uint16_t bits_ = 0;
};

enum class TTransformerStyle { tsBlack, tsWhite };

using TListRequest = std::function<void(std::unique_ptr<QStringList>& list)>;
using TListRequestWithParam =
    std::function<void(const QString& param, std::unique_ptr<QStringList>& list)>;
// Key events of the field (Qt key codes; a handler may set `key` to 0).
using TKeyHandler =
    std::function<void(QObject* sender, int& key, QChar& key_char, Qt::KeyboardModifiers shift)>;
using TSenderHandler = std::function<void(QObject* sender)>;
// The path editor's Return: the adapter (not owned, opaque here) and the
// text typed.
using TOnMainPathChanged = std::function<void(void* adapter, const QString& new_path)>;
// Asked once per path-bar component while the bar is built: `drive` is the
// components before it, each followed by "/"; the handler returns the
// component's "/"-separated sub-entries in `sub_path` (an entry may be
// "name:shortcut"). `available` comes in false and is not read.
using TZEM2DOnMainPathAvailable = std::function<void(const QString& drive, const QString& main_path,
                                                     bool& available, QString& sub_path)>;
// Asked for a first-level entry `brown_path` of component `main_path`: the
// handler sets `available` to show it and returns its second-level list in
// `sub_path`.
using TZEM2DOnBrownPathAvailable =
    std::function<void(const QString& drive, const QString& main_path, QString& brown_path,
                       bool& available, QString& sub_path)>;
// Asked for a second-level entry `white_path`; `available` true shows it.
using TZEM2DOnWhitePathAvailable =
    std::function<void(const QString& drive, const QString& main_path, const QString& brown_path,
                       const QString& white_path, bool& available)>;

// A rectangle part of the field (edit line, content area, path-bar area)
// that also reports mouse moves and the wheel.
class TTransformerArea : public TRectangle2D {
  Q_OBJECT

 public:
  explicit TTransformerArea(QWidget* parent);

  std::function<void(TScene2D* sender, Qt::KeyboardModifiers shift, float x, float y)> OnMouseMove;
  std::function<void(TScene2D* sender, Qt::KeyboardModifiers shift, int wheel_delta, bool& handled)>
      OnMouseWheel;
  std::function<void(TTransformerArea* sender)> OnPaint;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

class TZEMTransformer : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMTransformer(QWidget* owner = nullptr);
  ~TZEMTransformer() override;

  // Frees every part of the current kind and builds those of `value`.
  void SetType(TZEMTransformerType value);
  TZEMTransformerType Type() const { return type_; }
  const TZEMTransformermations& Transformations() const { return transformations_; }

  TTransformerStyle Style() const { return style_; }
  // Reloads the shadow and splitter pieces in the style's family and
  // colours the content area (skin_frame.cpp).
  void SetStyle(TTransformerStyle value);

  // Text of the edit or the memo; empty for a kind with neither.
  QString GetText() const;
  void SetText(const QString& value);
  QString GetPrompt() const;
  void SetPrompt(const QString& value);
  bool isPassword() const { return is_password_; }
  void SetIsPassword(bool value);
  // Empties the edit, the memo and the display label; a focused field is
  // focused again.
  void Clear();
  // The text read as an integer, in the manner of the runtime's loose
  // conversion (see StrToIntLoose).
  int32_t GetInt() const;

  // The path last set; a path editor shows it in its path bar
  // (path_bar.h), other kinds only keep it.
  const QString& MainPath() const { return main_path_; }
  void SetMainPath(const QString& value);
  float TopOffset() const;
  // Moves the path bar's slide to Y `value`.
  void SetTopOffset(float value);
  // Keeps the path bar's slide and an open path menu in place.
  void AdjustControls();
  // The path bar of a path editor; null for other kinds.
  TPathBar* PathBar() const { return path_bar_.get(); }

  int32_t MaxCollapseHeight() const { return max_collapse_height_; }
  void SetMaxCollapseHeight(int32_t value);
  int32_t MaxDropout() const { return max_dropout_; }
  void SetMaxDropout(int32_t value) { max_dropout_ = value; }
  int32_t VertShadesHeight() const { return vert_shades_height_; }
  void SetVertShadesHeight(int32_t value);
  QColor VertShadesColor() const { return vert_shades_color_; }
  void SetVertShadesColor(const QColor& value);
  bool DropWait() const { return drop_wait_; }
  void SetDropWait(bool value) { drop_wait_ = value; }
  bool MouseEnabled() const { return mouse_enabled_; }
  void SetMouseEnabled(bool value) { mouse_enabled_ = value; }
  bool Dropped() const { return is_dropped_; }
  void SetDropped(bool value) { is_dropped_ = value; }
  int32_t OffsetY() const { return offset_y_; }

  TTransformerArea* Vertical() const { return vertical_layout_; }
  TTransformerArea* Horizontal() const { return horizontal_layout_; }
  TTransformerArea* Editable() const { return edit_layout_; }
  TZEMScrollBar* ScrollBar() const { return vertical_scroll_bar_; }

  // True when the button exists. Storing false frees an existing button
  // and lays the field out again; storing true takes effect at the next
  // SetType.
  bool GetArrowButtonEnabled() const { return arrow_button_ != nullptr; }
  void SetArrowButtonEnabled(bool value);
  bool GetRefreshButtonEnabled() const { return refresh_button_ != nullptr; }
  void SetRefreshButtonEnabled(bool value);
  bool GetEyeButtonEnabled() const { return eye_button_ != nullptr; }
  void SetEyeButtonEnabled(bool value);
  bool GetFavButtonEnabled() const { return fav_button_ != nullptr; }
  void SetFavButtonEnabled(bool value);
  TZEMAdvancedButton* ArrowButton() const { return arrow_button_; }
  TZEMAdvancedButton* RefreshButton() const { return refresh_button_; }
  TZEMAdvancedButton* EyeButton() const { return eye_button_; }
  TZEMAdvancedButton* FavButton() const { return fav_button_; }

  void* Adapter() const { return adapter_; }
  void SetAdapter(void* value) { adapter_ = value; }

  // The parts, for the windows that style them and for tests; null when the
  // kind has none.
  TTransformerEdit* Edit() const { return edit_; }
  TTransformerMemo* Memo() const { return memo_; }
  QLabel* PromptLabel() const { return prompt_label_; }
  QLabel* EditText() const { return edit_text_; }
  TZEMBleak* BottomBleak() const { return bottom_bleak_; }
  TZEMBleak* MiddleBleak() const { return middle_bleak_; }
  TZEMBevel* SplitterBevel() const { return splitter_bevel_; }
  const QStringList* CurrentList() const { return current_list_.get(); }
  const std::vector<TTransformerItemSelector*>& Selectors() const { return selectors_; }
  QTimer* ExpandTimer() const { return expand_timer_.get(); }
  float NewHeight() const { return new_height_; }
  // The frame pieces of every group that exists, by their names.
  std::vector<std::pair<QString, TImage2D*>> FrameImages() const;
  TImage2D* FrameImage(const QString& name) const;

  // Lays out every part for the current size (also on every resize).
  void InternalResize();

  // Drop-down list and height animation (drop_down.cpp).
  void ToggleDrop(QObject* sender);
  void RegisterSelector(int32_t row_height);
  void PlaceSelector();
  void InternalSelection(QObject* sender);
  void Change(const QString& new_param);
  // One step of the height animation: the expand timer's tick.
  void ExpandCollapseView();

  // Splitter (splitter.cpp).
  void Expand();
  void Collapse();
  void ShowSplitter();
  void HideSplitter();

  // Editing, focus and scrolling (text_editor.cpp).
  void SetDelayedFocus(const QString& tmp_prompt, int32_t delay_ms, const QColor& initial_color);
  void SetDelayedTimer();
  void InternalOnFocus(QObject* sender) override;
  void InternalOnExit(QObject* sender) override;
  void InternalOnChange(QObject* sender);
  void InternalOnKeyUp(QObject* sender, int& key, QChar& key_char, Qt::KeyboardModifiers shift);
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;
  virtual void InternalMouseWheel(TScene2D* sender, Qt::KeyboardModifiers shift, int wheel_delta,
                                  bool& handled);
  virtual void InternalMouseMove(TScene2D* sender, Qt::KeyboardModifiers shift, float x, float y);
  void VerticallyScrolled(QObject* sender, int32_t& offset);

  // Focus-manager hooks.
  bool IsInputField() const override { return true; }
  bool InternalDelayedFocusFinished(QObject* sender) override;
  void InternalHidePrompt() override;

  // Paints the top and bottom fades of the content area.
  void OnVerticalPaint(QWidget* target);

  TListRequest OnListRequest;
  TListRequestWithParam OnListRequestWithParam;
  TSenderHandler OnBeforeDestroy;
  TSenderHandler OnRefreshButtonClick;
  TSenderHandler OnFavButtonClick;
  TSenderHandler OnChanging;
  TSenderHandler OnDelayedFocusFinish;
  TSenderHandler OnExit;
  TSenderHandler OnEditFinish;
  TOnMainPathChanged OnMainPathChanged;
  TZEM2DOnMainPathAvailable OnMainPathAvailable;
  TZEM2DOnBrownPathAvailable OnBrownPathAvailable;
  TZEM2DOnWhitePathAvailable OnWhitePathAvailable;
  // The field's own key events; the editor takes them over.
  TKeyHandler OnKeyDown;
  TKeyHandler OnKeyUp;

 protected:
  void Resized() override;

 private:
  void ClearLayout();
  TTransformerArea* NewArea(bool hand_point);
  void NewVerticalLayout();
  void NewEditLayout();
  void NewButtons();
  TZEMAdvancedButton* NewButton(double w, double h, const char* image, const char* hover);
  void PlaceEditLayout(double w, double h);
  void FreeButton(TZEMAdvancedButton*& button);

  // skin_frame.cpp
  void BuildFrame();
  void PlaceFrameBase();
  void PlaceFrameShadows();
  void SetupVerticalLayout(bool white);
  TImage2D* NewFramePiece(TImage2D*& slot, double w, double h, double x, double y, bool stretch,
                          const char* skin);
  void FreeFrame();

  // drop_down.cpp
  void StartExpandTimer(bool queue);
  void FreeExpandTimer();
  void FreeSelectors();
  bool IsListKind() const;
  int32_t ClosedHeight() const;

  void* adapter_ = nullptr;
  float new_height_ = 0;
  float saved_y_ = 0;
  std::unique_ptr<QTimer> expand_timer_;
  std::unique_ptr<QStringList> current_list_;
  bool mouse_down_ = false;
  bool is_dropped_ = false;
  bool mouse_enabled_ = true;
  bool is_password_ = false;
  TZEMTransformermations transformations_;
  TZEMTransformerType type_ = TZEMTransformerType::ttDefault;
  TZEMBleak* bottom_bleak_ = nullptr;
  TZEMBleak* middle_bleak_ = nullptr;
  TZEMBevel* splitter_bevel_ = nullptr;
  int32_t vert_shades_height_ = 0;
  int32_t max_dropout_ = 6;
  QColor vert_shades_color_ = QColor(0, 0, 0);
  int32_t offset_y_ = 0;
  int32_t max_collapse_height_ = 2;
  TZEMScrollBar* vertical_scroll_bar_ = nullptr;
  std::vector<TTransformerItemSelector*> selectors_;
  TZEMAdvancedButton* fav_button_ = nullptr;
  TZEMAdvancedButton* refresh_button_ = nullptr;
  TZEMAdvancedButton* arrow_button_ = nullptr;
  TZEMAdvancedButton* eye_button_ = nullptr;
  bool fav_button_enabled_ = false;
  bool refresh_button_enabled_ = false;
  bool arrow_button_enabled_ = false;
  bool eye_button_enabled_ = false;
  QLabel* prompt_label_ = nullptr;
  QLabel* edit_text_ = nullptr;
  TTransformerEdit* edit_ = nullptr;
  TTransformerMemo* memo_ = nullptr;
  TTransformerArea* vertical_layout_ = nullptr;
  TTransformerArea* horizontal_layout_ = nullptr;
  TTransformerArea* edit_layout_ = nullptr;
  TTransformerShades* shades_ = nullptr;

  // The frame pieces, in declaration order of the frame groups.
  TImage2D* trans_white_top_left_ = nullptr;
  TImage2D* trans_white_top_right_ = nullptr;
  TImage2D* trans_white_bottom_left_ = nullptr;
  TImage2D* trans_white_bottom_right_ = nullptr;
  TImage2D* trans_white_middle_ = nullptr;
  TImage2D* trans_white_middle_bottom_ = nullptr;
  TImage2D* trans_white_middle_top_ = nullptr;
  TImage2D* top_shadow_left_ = nullptr;
  TImage2D* top_shadow_right_ = nullptr;
  TImage2D* top_shadow_left_part_ = nullptr;
  TImage2D* top_shadow_right_part_ = nullptr;
  TImage2D* top_shadow_middle_ = nullptr;
  TImage2D* complex_bottom_shadow_left_ = nullptr;
  TImage2D* complex_bottom_shadow_right_ = nullptr;
  TImage2D* complex_bottom_shadow_left_part_ = nullptr;
  TImage2D* complex_bottom_shadow_right_part_ = nullptr;
  TImage2D* complex_bottom_shadow_middle_ = nullptr;
  TImage2D* bottom_shadow_left_ = nullptr;
  TImage2D* bottom_shadow_right_ = nullptr;
  TImage2D* bottom_shadow_middle_ = nullptr;
  TImage2D* left_shadow_ = nullptr;
  TImage2D* right_shadow_ = nullptr;
  TImage2D* slider_top_left_ = nullptr;
  TImage2D* slider_top_right_ = nullptr;
  TImage2D* slider_bottom_left_ = nullptr;
  TImage2D* slider_bottom_right_ = nullptr;
  TImage2D* slider_top_ = nullptr;
  TImage2D* slider_bottom_ = nullptr;
  TImage2D* slider_left_ = nullptr;
  TImage2D* slider_right_ = nullptr;
  TImage2D* slider_middle_ = nullptr;

  QString main_path_;
  std::unique_ptr<TPathBar> path_bar_;
  TTransformerStyle style_ = TTransformerStyle::tsWhite;
  bool drop_wait_ = true;
  bool in_resize_ = false;
  bool exiting_ = false;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_TRANSFORMER_H_
