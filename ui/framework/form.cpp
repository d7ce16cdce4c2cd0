/*
 * Runs the borderless windows: registration, switching between them, moving and resizing, the
 * shadow frame and the sidebar highlight. A window's position in FocusManager's list is its index
 * for switching: SwitchNext disables the controls of the current one and notes its index,
 * SwitchPrev goes back to it. Mouse presses on registered areas and grips come in through
 * eventFilter and are handed to a TWindowDrag made on first use. The destructor undoes the ties to
 * the focus manager and the hint bubble before the child widgets go.
 */
#include "ui/framework/form.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <exception>

#include "ui/framework/control.h"
#include "ui/framework/dialog_styler_drag.h"
#include "ui/framework/focus.h"
#include "ui/framework/hint.h"
#include "ui/framework/link_base.h"
#include "ui/framework/module.h"
#include "ui/framework/screen_area.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {

TTaliq2DForm::TTaliq2DForm() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  Init();
  components_ = std::make_unique<std::vector<TTaliq2DControl*>>();
  if (HintBubble == nullptr) HintBubble = new TTaliq2DHint();
  if (FocusManager == nullptr) FocusManager = new TTaliq2DFocus();
  FocusManager->AddForm(this);
  registered_ = true;
}

// registered_ stays false and components_ null, so SwitchNext finds no entry for such a window and
// changes nothing, and the destructor skips the list.
TTaliq2DForm::TTaliq2DForm(CreateNewTag) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  Init();
}

void TTaliq2DForm::Init() {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
}

TTaliq2DForm::~TTaliq2DForm() {
  // The bubble is shown as a child of a window; it must not die with it.
  if (HintBubble != nullptr && HintBubble->parentWidget() != nullptr &&
      HintBubble->window() == this) {
    HintBubble->Reset();
  }
  // Done while the window is still in the list: after RemoveForm, FindForm would return -1 and the
  // focus would stay on a component about to be destroyed.
  if (FocusManager != nullptr && FocusManager->Component() != nullptr &&
      FocusManager->FindForm(FocusManager->Component()) >= 0 &&
      FocusManager->Forms()[FocusManager->FindForm(FocusManager->Component())] == this) {
    FocusManager->UnFocus();
  }
  if (registered_ && FocusManager != nullptr) {
    FocusManager->RemoveForm(this);
    components_->clear();
    if (!FocusManager->HasForms()) {
      delete HintBubble;
      HintBubble = nullptr;
    }
  }
  components_.reset();
  // The handles are children, deleted by QWidget's destructor after this one's members are gone:
  // their destroyed signals must no longer reach the list.
  for (const auto& [handle, edges] : mouse_handles_) {
    QObject::disconnect(handle, &QObject::destroyed, this, nullptr);
  }
  mouse_handles_.clear();
}

void TTaliq2DForm::Show() {
  SwitchNext(this);
  show();
}

void TTaliq2DForm::Hide() {
  hide();
  SwitchPrev(this);
}

// With window 0 current, showing window 2 disables the controls of 0, stores 0 in
// previous_form_index_ and makes 2 current; SwitchPrev then restores and enables 0. A window that
// is already current is left alone, or it would record itself as its own predecessor.
void TTaliq2DForm::SwitchNext(TTaliq2DForm* form) {
  if (FocusManager == nullptr) return;
  const auto& forms = FocusManager->Forms();
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i] != form) continue;
    const auto index = static_cast<int32_t>(i);
    if (index == FocusManager->CurrentForm()) return;
    // The Actions window and the call window stand beside the current
    // window instead of taking its place.
    if (form == Windows().FilesProcessor.get() || form == Windows().CallForm.get()) return;
    // First, so that an input field gets its exit call while its window's controls are still
    // enabled.
    FocusManager->UnFocus();
    FocusManager->DisableByIndex(FocusManager->CurrentForm());
    form->previous_form_index_ = FocusManager->CurrentForm();
    FocusManager->SetCurrentForm(index);
    return;
  }
}

void TTaliq2DForm::SwitchPrev(TTaliq2DForm* form) {
  // -1 means the window never took over from another, as with the two that stand beside the
  // current one.
  if (FocusManager == nullptr || form->previous_form_index_ == -1) return;
  FocusManager->UnFocus();
  FocusManager->SetCurrentForm(form->previous_form_index_);
  FocusManager->EnableByIndex(form->previous_form_index_);
}

TWindowDrag* TTaliq2DForm::WindowDrag() {
  if (window_drag_ == nullptr) window_drag_ = new TWindowDrag(this);
  return window_drag_;
}

void TTaliq2DForm::StartWindowDrag(const QPoint& global_press) {
  WindowDrag()->Start(global_press);
}

void TTaliq2DForm::StartWindowResize(Qt::Edges edges, const QPoint& global_press) {
  WindowDrag()->StartResize(edges, global_press);
}

void TTaliq2DForm::AddDragArea(QWidget* area) { AddResizeGrip(area, {}); }

void TTaliq2DForm::AddResizeGrip(QWidget* grip, Qt::Edges edges) {
  mouse_handles_.emplace_back(grip, edges);
  grip->installEventFilter(this);
  // Without this a dead widget's address would stay in the list and could match a later widget.
  // The grip is already partly destroyed here, so only its address is compared.
  connect(grip, &QObject::destroyed, this, [this, grip] {
    std::erase_if(mouse_handles_, [grip](const auto& handle) { return handle.first == grip; });
  });
}

bool TTaliq2DForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  // False passes the press on to the widget, so other buttons keep their normal effect there; a
  // handled press returns true and stops here.
  if (mouse->button() != Qt::LeftButton) return false;
  for (const auto& [handle, edges] : mouse_handles_) {
    if (handle != watched) continue;
    const QPoint global = mouse->globalPosition().toPoint();
    if (edges == Qt::Edges()) {
      StartWindowDrag(global);
    } else {
      StartWindowResize(edges, global);
    }
    return true;
  }
  return false;
}

void TTaliq2DForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!WindowState.Has(TApplicationStates::msMaximized) &&
      !WindowState.Has(TApplicationStates::msFullScreen)) {
    KeepOnScreen(this, shadow_size_);
  }
}

void TTaliq2DForm::SetBounds(int left, int top, int width, int height) {
  // The maximum is applied last and wins over a larger minimum: width 350 with MinWidth 400 and
  // MaxWidth 300 ends at 300. Since 0 means no limit, a MinLeft of 0 does not stop a left of -50.
  const TFormConstraints& c = constraints_;
  if (c.MinWidth > 0) width = std::max(width, c.MinWidth);
  if (c.MaxWidth > 0) width = std::min(width, c.MaxWidth);
  if (c.MinHeight > 0) height = std::max(height, c.MinHeight);
  if (c.MaxHeight > 0) height = std::min(height, c.MaxHeight);
  if (c.MinLeft > 0) left = std::max(left, c.MinLeft);
  if (c.MaxLeft > 0) left = std::min(left, c.MaxLeft);
  if (c.MinTop > 0) top = std::max(top, c.MinTop);
  if (c.MaxTop > 0) top = std::min(top, c.MaxTop);
  setGeometry(left, top, width, height);
}

void TTaliq2DForm::SetShadowAvailable(bool value) {
  shadow_available_ = value;
  // The pieces are made once; switching off only clears the flag. A set shadow_left_top_ stands
  // for the whole frame here and in the methods below.
  if (!value || shadow_left_top_ != nullptr) return;
  struct Piece {
    TImage2D** field;
    const char* skin;
    int w;
    int h;
    bool stretched;
  };
  const Piece pieces[] = {
      {&shadow_left_top_, "frame_left_top", 50, 50, false},
      {&shadow_right_top_, "frame_top_right", 50, 50, false},
      {&shadow_left_bottom_, "frame_left_bottom", 50, 50, false},
      {&shadow_right_bottom_, "frame_right_bottom", 50, 50, false},
      {&shadow_left_, "frame_left", 25, 1000, true},
      {&shadow_right_, "frame_right", 25, 1000, true},
      {&shadow_top_, "frame_top", 1, 25, true},
      {&shadow_bottom_, "frame_bottom", 1, 25, true},
  };
  for (const Piece& piece : pieces) {
    auto* image = new TImage2D(this);
    image->SetHitTest(false);
    image->hide();
    image->SetSize(piece.w, piece.h);
    if (piece.stretched) {
      image->SetWrapMode(TImage2D::TWrapMode::Stretch);
      image->SetInterpolation(false);
    }
    UpdateImage(image, piece.skin);
    *piece.field = image;
  }
}

std::vector<TImage2D*> TTaliq2DForm::ShadowPieces() const {
  if (shadow_left_top_ == nullptr) return {};
  return {shadow_left_top_, shadow_right_top_, shadow_left_bottom_, shadow_right_bottom_,
          shadow_left_,     shadow_right_,     shadow_top_,         shadow_bottom_};
}

void TTaliq2DForm::ShowShadow() {
  for (TImage2D* piece : ShadowPieces()) piece->show();
}

void TTaliq2DForm::HideShadow() {
  for (TImage2D* piece : ShadowPieces()) piece->hide();
}

void TTaliq2DForm::BumpShadow() {
  for (TImage2D* piece : ShadowPieces()) piece->raise();
}

double TTaliq2DForm::ShadowOpacity() const {
  return shadow_left_top_ == nullptr ? 0.0 : shadow_left_top_->Opacity();
}

void TTaliq2DForm::SetShadowOpacity(double value) {
  for (TImage2D* piece : ShadowPieces()) piece->SetOpacity(value);
}

// At 800 by 600 with corners of 50 the left and right strips start at y 50 and are 500 high, the
// top and bottom ones start at x 50 and are 700 wide. The top-right corner's size serves for all
// four, so they must be equal. The right and bottom strips copy a length from the left and top
// ones, which therefore come first.
void TTaliq2DForm::RealignShadow() {
  if (shadow_left_top_ == nullptr) return;
  const int w = width();
  const int h = height();
  shadow_left_top_->move(0, 0);
  shadow_right_top_->move(w - shadow_right_top_->width(), 0);
  shadow_left_bottom_->move(0, h - shadow_left_bottom_->height());
  shadow_right_bottom_->move(shadow_right_top_->x(), shadow_left_bottom_->y());
  const int top = shadow_right_top_->height();
  shadow_left_->setGeometry(0, top, shadow_left_->width(), h - 2 * top);
  shadow_right_->setGeometry(w - shadow_right_->width(), top, shadow_right_->width(),
                             shadow_left_->height());
  const int side = shadow_right_top_->width();
  shadow_top_->setGeometry(side, 0, w - 2 * side, shadow_top_->height());
  shadow_bottom_->setGeometry(side, h - shadow_bottom_->height(), shadow_top_->width(),
                              shadow_bottom_->height());
}

void TTaliq2DForm::ResetLink(const QString& current_path) {
  try {
    // Fewer than 500 ticks after a highlight the call does nothing, which leaves the marking as it
    // is even for a new path.
    if (TickCount() - LinkHighlightTime < 500) return;
    auto& links = LinkList();
    // A link destroyed while highlighted would keep the window from ever
    // highlighting again.
    if (GlobalLink != nullptr && std::find(links.begin(), links.end(), GlobalLink) == links.end()) {
      GlobalLink = nullptr;
    }
    if (GlobalLink != nullptr) {
      // While the path shown still contains the link's TagString the highlight stays, and the
      // search below is not run.
      if (!current_path.contains(GlobalLink->TagString)) {
        GlobalLink->ExchangeImages();
        GlobalLink->SetCaptionBold(false);
        GlobalLink->SetText(GlobalLink->GetText());
        GlobalLink = nullptr;
        LinkHighlightTime = 0;
      }
    }
    if (GlobalLink == nullptr) {
      // The place that holds the path most closely: Documents rather than
      // Home for a path inside Documents.
      T2DLinkBase* best = nullptr;
      for (T2DLinkBase* link : links) {
        // Every path starts with an empty string, so a link without a path would match anything.
        if (link->TagString.isEmpty() || !current_path.startsWith(link->TagString)) continue;
        if (best == nullptr || link->TagString.size() > best->TagString.size()) best = link;
      }
      if (best != nullptr) {
        LinkHighlightTime = TickCount();
        GlobalLink = best;
        best->ExchangeImages();
        best->SetCaptionBold(true);
        best->TagString = current_path;
        best->SetText(best->GetText());
      }
    }
  } catch (const std::exception&) {
    if (ShowPlatformMessage) ShowPlatformMessage("THE ERROR IS HERE!!!");
  }
}

void TTaliq2DForm::SetFill(const QColor& color) {
  fill_ = color;
  update();
}

void TTaliq2DForm::paintEvent(QPaintEvent*) {
  // With the translucent background set in Init, an unpainted window shows what is behind it.
  if (fill_.alpha() == 0) return;
  QPainter p(this);
  p.fillRect(rect(), fill_);
}

}  // namespace taliq::ui
