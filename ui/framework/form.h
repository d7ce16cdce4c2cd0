// `TTaliq2DForm`: the borderless base window of every skinned window, with
// an optional eight-piece shadow frame, position and size limits
// (`TFormConstraints`), the highlight of the sidebar link that matches the
// path shown, and window switching: Show disables the controls of the
// window that was current, Hide gives them back.
//
// Ownership: the creator owns the window; the window owns its constraints,
// shadow pieces and control list (not the controls in it). The first window
// makes FocusManager and HintBubble; the last one destroyed frees the
// bubble. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_FORM_H_
#define TALIQ_UI_FRAMEWORK_FORM_H_

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui/framework/scene.h"

namespace taliq::ui {

class TTaliq2DControl;
class TImage2D;
class T2DLinkBase;
class TWindowDrag;

// Limits of a window's bounds; 0 or less means no limit.
struct TFormConstraints {
  int32_t MaxHeight = 0;
  int32_t MaxLeft = 0;
  int32_t MaxWidth = 0;
  int32_t MaxTop = 0;
  int32_t MinHeight = 0;
  int32_t MinLeft = 0;
  int32_t MinWidth = 0;
  int32_t MinTop = 0;
};

enum class TApplicationStyle { msFull, msMini };
enum class TApplicationState { None, Running, Terminating, Terminated };

// The view states a window can be in, either or both at once.
enum class TApplicationStates : uint8_t { msMaximized, msFullScreen };

// A set of TApplicationStates; empty for a window in its normal view.
class TApplicationStateSet {
 public:
  constexpr bool Has(TApplicationStates state) const { return (bits_ & Bit(state)) != 0; }
  constexpr void Include(TApplicationStates state) { bits_ |= Bit(state); }
  constexpr void Exclude(TApplicationStates state) { bits_ &= static_cast<uint8_t>(~Bit(state)); }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TApplicationStateSet, TApplicationStateSet) = default;

 private:
  static constexpr uint8_t Bit(TApplicationStates state) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(state));
  }
  uint8_t bits_ = 0;
};

class TTaliq2DForm : public QWidget {
  Q_OBJECT

 public:
  // Registers the window with the focus manager (made with the hint bubble
  // when this is the first window).
  TTaliq2DForm();
  // The resource-less path: no control list, no registration.
  struct CreateNewTag {};
  explicit TTaliq2DForm(CreateNewTag);
  ~TTaliq2DForm() override;

  // Makes the window current (window switching), then shows it.
  void Show();
  // Hides the window, then hands back to the window that was current.
  void Hide();
  void SwitchNext(TTaliq2DForm* form);
  void SwitchPrev(TTaliq2DForm* form);

  TFormConstraints& Constraints() { return constraints_; }
  // Applies the constraints (Algorithms of the window), then moves and
  // sizes the window.
  void SetBounds(int left, int top, int width, int height);

  bool ShadowAvailable() const { return shadow_available_; }
  void SetShadowAvailable(bool value);
  void ShowShadow();
  void HideShadow();
  void BumpShadow();
  void RealignShadow();
  double ShadowOpacity() const;
  void SetShadowOpacity(double value);
  int32_t ShadowSize() const { return shadow_size_; }
  void SetShadowSize(int32_t value) { shadow_size_ = value; }
  // The eight pieces in table order (left-top, right-top, left-bottom,
  // right-bottom, left, right, top, bottom); empty without a frame.
  std::vector<TImage2D*> ShadowPieces() const;

  // Begin moving or resizing the window with the mouse, pressed at
  // `global_press` (a borderless window has no frame of its own to drag):
  // through the window system where it offers that, else by following the
  // pointer until the button is released.
  void StartWindowDrag(const QPoint& global_press);
  void StartWindowResize(Qt::Edges edges, const QPoint& global_press);
  // A left press on `area` itself, or on a child of it that leaves the
  // press to it (a caption), moves the window.
  void AddDragArea(QWidget* area);
  // A left press on `grip` resizes the window from `edges`.
  void AddResizeGrip(QWidget* grip, Qt::Edges edges);

  // Highlights the sidebar link that matches `current_path`.
  void ResetLink(const QString& current_path);

  // The window's background, painted under everything; transparent at
  // creation.
  void SetFill(const QColor& color);

  std::vector<TTaliq2DControl*>* FormsComponents() { return components_.get(); }
  int32_t PreviousFormIndex() const { return previous_form_index_; }
  bool Registered() const { return registered_; }

  TApplicationStyle Style = TApplicationStyle::msFull;
  TApplicationState State = TApplicationState::None;
  // Whether the window is maximised and/or full screen; empty at creation.
  TApplicationStateSet WindowState;
  int32_t GarbageCount = 15;
  T2DLinkBase* GlobalLink = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A window coming into view is kept on the screen's available area
  // (its shadow may stand outside), unless maximised or full screen.
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Init();
  TWindowDrag* WindowDrag();

  TFormConstraints constraints_;
  int32_t previous_form_index_ = -1;
  bool shadow_available_ = false;
  int32_t shadow_size_ = 0;
  TImage2D* shadow_left_top_ = nullptr;
  TImage2D* shadow_right_top_ = nullptr;
  TImage2D* shadow_left_bottom_ = nullptr;
  TImage2D* shadow_right_bottom_ = nullptr;
  TImage2D* shadow_left_ = nullptr;
  TImage2D* shadow_right_ = nullptr;
  TImage2D* shadow_top_ = nullptr;
  TImage2D* shadow_bottom_ = nullptr;
  std::unique_ptr<std::vector<TTaliq2DControl*>> components_;
  bool registered_ = false;
  QColor fill_ = Qt::transparent;
  TWindowDrag* window_drag_ = nullptr;  // a child; made on first use
  // Drag areas (no edges) and resize grips (their edges), by widget.
  std::vector<std::pair<QWidget*, Qt::Edges>> mouse_handles_;
};

// The suite's process-wide windows (the Actions window, the call window,
// the application's main window, ...) are in the window registry,
// window_registry.h.

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_FORM_H_
