/*
 * Slides a framed panel in and out of its owner and keeps it fitted to the other panels of its
 * registry. SetNewLayout stacks a caller's widget, Show picks the direction from the number
 * stacked, and OnAnimationFinished completes the cycle: after a slide out it drops the front
 * layout and, if another waits, slides in with that. Each step of a slide moves the panel and then
 * calls MenuRealigned, so its neighbours follow. The registries are shared state, edited by the
 * constructor and destructor and searched by Find.
 */
#include "ui/framework/glass_menu.h"

#include <QEvent>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

using O = TGlassOrientationStyle;
using A = TZEMGlassMenuTopAnimation;

std::array<std::vector<TZEMGlassMenu*>, 3>& Registries() {
  static std::array<std::vector<TZEMGlassMenu*>, 3> registries;
  return registries;
}

std::vector<TZEMGlassMenu*>& Registry(uint8_t index) {
  if (index >= Registries().size()) throw std::out_of_range("glass menu registry index past 2");
  return Registries()[index];
}

TImage2D* FramePiece(QWidget* parent, double w, double h, bool stretch) {
  auto* image = new TImage2D(parent);
  image->SetSize(w, h);
  if (stretch) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  image->SetHitTest(false);
  image->show();
  return image;
}

}  // namespace

const std::vector<TZEMGlassMenu*>& GlassMenuRegistry(uint8_t index) { return Registry(index); }

TZEMGlassMenu::TZEMGlassMenu(QWidget* owner, TGlassOrientationStyle orientation,
                             uint8_t registry_index)
    : TTaliq2DControl(owner), owner_(owner), orientation_(orientation),
      registry_index_(registry_index) {
  // Comes first in the body: a bad index throws here, before the event filter or a child exists.
  Registry(registry_index).push_back(this);
  SetHeaderHeight(30);
  SetFooterHeight(0);
  SetSize(400, 400);
  // A filter, not a replaced handler: the owner's own resize handling
  // still runs.
  if (owner != nullptr) owner->installEventFilter(this);

  // Zero sizes are placeholders until Resized computes them. Qt stacks later siblings higher, so
  // the background, made first, lies under the frame.
  background_ = FramePiece(this, 0, 0, true);
  inner_gradient_ = FramePiece(this, 0, 0, true);
  inner_gradient_->SetY(24);
  UpdateImage(inner_gradient_, "glass_blick_big");
  tl_ = FramePiece(this, 79, 77, false);
  t_ = FramePiece(this, 0, 26, true);
  tr_ = FramePiece(this, 80, 77, false);
  l_ = FramePiece(this, 28, 0, true);
  r_ = FramePiece(this, 28, 0, true);
  bl_ = FramePiece(this, 79, 83, false);
  br_ = FramePiece(this, 80, 83, false);
  b_ = FramePiece(this, 0, 32, true);

  sliding_animation_ = new TFloatAnimation(this);
  sliding_animation_->SetDuration(2);
  sliding_animation_->SetTrigger("IsActive=true");
  sliding_animation_->SetTriggerInverse("IsActive=false");
  sliding_animation_->SetAnimationType(TAnimationType::InOut);
  sliding_animation_->SetInterpolation(TInterpolationType::Back);
  // The move has to come first, because MenuRealigned derives the other panels' bounds from this
  // panel's new x or y.
  sliding_animation_->Setter = [this](double v) {
    ApplySlide(v);
    MenuRealigned(this);
  };
  sliding_animation_->OnFinish = [this](TAnimation*) { OnAnimationFinished(); };

  const double owner_w = owner != nullptr ? owner->width() : 0;
  // These end values serve a panel without a layout, for which ResetAnimations returns early. At
  // the initial 400 x 400 a top panel gets 42 - 400 = -358 and 150 - 400 = -250.
  switch (orientation_) {
    case O::osTop:
      inner_gradient_->hide();
      SetY(-350);
      sliding_animation_->SetPropertyName("Position.Y");
      sliding_animation_->SetStartValue(42 - height());
      sliding_animation_->SetStopValue(150 - height());
      break;
    case O::osLeft:
      SetX(22 - width());
      sliding_animation_->SetPropertyName("Position.X");
      sliding_animation_->SetStartValue(122 - width());
      sliding_animation_->SetStopValue(-300);
      break;
    case O::osRight:
      SetX(owner_w);
      sliding_animation_->SetPropertyName("Position.X");
      sliding_animation_->SetStartValue(owner_w);
      sliding_animation_->SetStopValue(owner_w - 300);
      break;
  }

  auto close_button = [this](double x, TZEMHintStyle hint) {
    auto* button = new TZEMAdvancedButton(this);
    button->SetBounds(x, 28, 20, 20);
    button->setCursor(Qt::PointingHandCursor);
    button->SetTabStop(false);
    button->OnClick = [this](QObject* sender) { OnMenuButtonClick(sender); };
    button->SetImage("app_hd_window_controls_blank");
    button->SetHover("app_hd_window_controls_red");
    button->SetHint(hint, "Close");
    button->show();
    return button;
  };
  left_close_ = close_button(28, TZEMHintStyle::hsRight);
  right_close_ = close_button(width() - 48, TZEMHintStyle::hsLeft);
  show();
}

TZEMGlassMenu::~TZEMGlassMenu() {
  sliding_animation_->Stop();
  auto& registry = Registry(registry_index_);
  // Without this, Find and ProcessGlobalResize in the remaining panels would follow a dangling
  // pointer.
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
  if (owner_ != nullptr) owner_->removeEventFilter(this);
  // The layouts are the caller's.
  for (Stacked& s : layouts_) {
    // Qt would delete layouts that are still children along with the panel. One already destroyed
    // reads null, and one the caller has since moved elsewhere is left alone.
    if (s.layout == nullptr || s.layout->parentWidget() != this) continue;
    s.layout->hide();
    s.layout->setParent(s.former_parent);
  }
}

bool TZEMGlassMenu::eventFilter(QObject* watched, QEvent* event) {
  // Each panel filters its owner separately and then resizes its whole registry, so three panels
  // on one owner make nine Resized calls per resize event.
  if (watched == owner_ && event->type() == QEvent::Resize) ProcessGlobalResize(watched);
  return false;
}

QWidget* TZEMGlassMenu::CurrentLayout() const {
  return layouts_.empty() ? nullptr : layouts_.front().layout.data();
}

bool TZEMGlassMenu::Opening() const { return !sliding_animation_->Inverse(); }

bool TZEMGlassMenu::Running() const { return sliding_animation_->Running(); }

TImage2D* TZEMGlassMenu::FrameImage(const QString& name) const {
  const std::pair<const char*, TImage2D*> images[] = {
      {"TL", tl_}, {"T", t_},   {"TR", tr_}, {"L", l_},
      {"R", r_},   {"BL", bl_}, {"B", b_},   {"BR", br_},
      {"Background", background_}, {"InnerGradient", inner_gradient_}};
  for (const auto& [n, image] : images) {
    if (name == n) return image;
  }
  return nullptr;
}

void TZEMGlassMenu::ApplySlide(double value) {
  if (orientation_ == O::osTop) {
    SetY(value);
  } else {
    SetX(value);
  }
}

void TZEMGlassMenu::PlaceLayout(QWidget* layout) {
  // The layout sits against the panel edge that slides into the owner: in a 400 x 400 panel a 200
  // high layout goes to y 400 - 200 - 32 = 168 at the top, a 250 wide one to x 400 - 250 - 26 =
  // 124 on the left.
  switch (orientation_) {
    case O::osTop:
      left_close_->SetY(height() - 50);
      right_close_->SetY(height() - 50);
      layout->move(28, height() - layout->height() - 32);
      break;
    case O::osLeft:
      layout->setGeometry(width() - layout->width() - 26, 24, layout->width(), height());
      break;
    case O::osRight:
      layout->setGeometry(26, 24, layout->width(), height());
      break;
  }
}

void TZEMGlassMenu::SetNewLayout(QWidget* layout) {
  // Counted before the checks, so null, duplicate and mid-slide requests raise it too; Show
  // compares it with the stack size.
  ++changed_layouts_;
  if (layout == nullptr || Running()) return;
  for (const Stacked& s : layouts_) {
    if (s.layout == layout) return;
  }
  layouts_.push_back({layout, layout->parentWidget()});
  layout->hide();
  layout->setParent(this);
  PlaceLayout(layout);
  // The layout has just become the topmost child and would otherwise cover the close buttons.
  left_close_->BringToFront();
  right_close_->BringToFront();
}

void TZEMGlassMenu::ResetAnimations() {
  QWidget* first = CurrentLayout();
  if (first == nullptr) return;
  const double h = height();
  const double w = width();
  const double owner_w = owner_ != nullptr ? owner_->width() : 0;
  // The start leaves a strip in view, the stop uncovers the layout. With the default header 7 and
  // footer 42, a 400 high top panel with a 200 high layout runs from 49 + 15 - 400 = -336 to 200 +
  // 49 - 400 + 16 = -135. A 400 wide left panel with a 250 wide layout runs from -378 to 250 + 28
  // - 400 = -122.
  switch (orientation_) {
    case O::osTop:
      sliding_animation_->SetStartValue(header_height_ + footer_height_ + 15 - h);
      sliding_animation_->SetStopValue(first->height() + header_height_ + footer_height_ - h + 16);
      break;
    case O::osLeft:
      sliding_animation_->SetStartValue(22 - w);
      sliding_animation_->SetStopValue(first->width() + 28 - w);
      break;
    case O::osRight:
      sliding_animation_->SetStartValue(owner_w - 22);
      sliding_animation_->SetStopValue(owner_w - (first->width() + 28));
      break;
  }
}

void TZEMGlassMenu::SlideForwards() {
  sliding_animation_->SetInverse(false);
  sliding_animation_->SetDuration(2);
  sliding_animation_->SetInterpolation(TInterpolationType::Back);
  sliding_animation_->SetAnimationType(TAnimationType::Out);
}

void TZEMGlassMenu::SlideBackwards() {
  sliding_animation_->SetInverse(true);
  sliding_animation_->SetDuration(1);
  sliding_animation_->SetInterpolation(TInterpolationType::Linear);
  sliding_animation_->SetAnimationType(TAnimationType::In);
}

void TZEMGlassMenu::Show() {
  if (Running()) return;
  // Covers a swap that is already done: push A, Show, push B, Show leaves the count at 2 with only
  // B stacked, so a further Show does nothing. Only ForceHide sets the count back to zero.
  if (changed_layouts_ > 1 && layouts_.size() == 1) return;
  if (layouts_.size() == 1) {
    // Owners keep a panel hidden until something first slides in.
    show();
    if (QWidget* first = CurrentLayout()) first->show();
    SlideForwards();
  } else {
    // With several stacked, the front one must leave before OnAnimationFinished can bring in the
    // next.
    SlideBackwards();
  }
  ResetAnimations();
  showing_ = true;
  sliding_animation_->SetEnabled(true);
  sliding_animation_->Start();
}

void TZEMGlassMenu::DropFirstLayout() {
  Stacked first = layouts_.front();
  layouts_.erase(layouts_.begin());
  if (first.layout == nullptr) return;
  first.layout->hide();
  if (first.layout->parentWidget() == this) first.layout->setParent(first.former_parent);
}

void TZEMGlassMenu::OnAnimationFinished() {
  sliding_animation_->SetEnabled(false);
  if (OnChanging) OnChanging(this);
  // The direction tells which slide ended. After a slide out, the next layout starts in only if
  // its widget still exists.
  if (sliding_animation_->Inverse()) {
    showing_ = false;
    if (!layouts_.empty()) {
      DropFirstLayout();
      if (QWidget* next = CurrentLayout()) {
        next->show();
        ResetAnimations();
        SlideForwards();
        showing_ = true;
        sliding_animation_->SetEnabled(true);
        sliding_animation_->Start();
      }
    }
  } else {
    Resized(this);
  }
  for (TImage2D* image : {tl_, t_, tr_, l_, r_, bl_, b_, br_, background_, inner_gradient_}) {
    image->show();
  }
  left_close_->setVisible(buttons_visible_);
  right_close_->setVisible(buttons_visible_);
  if (QWidget* first = CurrentLayout()) first->show();
  // Reached after a slide in either direction, even when a follow-up slide has just been started.
  if (OnHide) OnHide(nullptr);
}

// Unlike Hide, this works mid-slide and whatever showing_ says. If a second layout is stacked, it
// slides in once this slide out ends.
void TZEMGlassMenu::ForceHide() {
  Stop();
  changed_layouts_ = 0;
  ResetAnimations();
  SlideBackwards();
  sliding_animation_->SetEnabled(true);
  sliding_animation_->Start();
}

void TZEMGlassMenu::Hide() {
  if (!Running() && showing_) ForceHide();
}

void TZEMGlassMenu::Stop() {
  if (Running()) sliding_animation_->Stop();
}

void TZEMGlassMenu::OnMenuButtonClick(QObject* sender) {
  Hide();
  if (OnForceHide) OnForceHide(sender);
}

void TZEMGlassMenu::SetButtonsVisible(bool value) {
  buttons_visible_ = value;
  left_close_->setVisible(value);
  right_close_->setVisible(value);
}

void TZEMGlassMenu::Realign() {
  QWidget* first = CurrentLayout();
  if (first == nullptr) return;
  Stop();
  if (orientation_ != O::osTop) {
    // A side panel is placed at once, where its slide would end.
    PlaceLayout(first);
    ResetAnimations();
    // Applied directly, not through the animation's Setter, so the top panel is not realigned
    // here.
    ApplySlide(sliding_animation_->StopValue());
    return;
  }
  left_close_->SetY(height() - 50);
  right_close_->SetY(height() - 50);
  first->move(26, height() - (first->height() + 16));
  ResetAnimations();
  // Starting from the present y avoids a jump. A 200 high layout in a 400 high panel ends at 200 +
  // 49 - 400 = -151; duration and easing stay as last set.
  sliding_animation_->SetStartValue(y());
  sliding_animation_->SetStopValue(first->height() + header_height_ + footer_height_ - height());
  sliding_animation_->SetInverse(false);
  sliding_animation_->SetEnabled(true);
  sliding_animation_->Start();
}

TZEMGlassMenu* TZEMGlassMenu::Find(TGlassOrientationStyle orientation, bool last) const {
  const auto& registry = Registry(registry_index_);
  if (last) {
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
      if ((*it)->orientation_ == orientation) return *it;
    }
  } else {
    for (TZEMGlassMenu* panel : registry) {
      if (panel->orientation_ == orientation) return panel;
    }
  }
  return nullptr;
}

void TZEMGlassMenu::ProcessGlobalResize(QObject* sender) {
  // A copy: a handler may create or free panels.
  const std::vector<TZEMGlassMenu*> panels = Registry(registry_index_);
  for (TZEMGlassMenu* panel : panels) panel->Resized(sender);
}

void TZEMGlassMenu::Resized(QObject*) {
  const double owner_w = owner_ != nullptr ? owner_->width() : 0;
  const double owner_h = owner_ != nullptr ? owner_->height() : 0;
  const double header = header_height_;
  const double footer = footer_height_;
  QWidget* first = CurrentLayout();
  if (orientation_ != O::osTop) {
    if (TZEMGlassMenu* p = Find(O::osTop, false)) {
      // Under a taShiftDown top panel, a side panel fills the rest: with an owner 800 high and a
      // top panel 400 high at y -135, 800 + 49 - (400 - 135 - 48) = 632. In the other modes the
      // top panel's position plays no part.
      if (p->top_animation_ == A::taShiftDown) {
        SetHeight(owner_h + header + footer - (p->height() + p->y() - 48));
      } else {
        SetHeight(owner_h - header + footer - 16);
      }
    }
    if (first != nullptr) first->resize(first->width(), height() - 52);
  } else {
    if (top_animation_ != A::taShiftMiddle) {
      SetX(-24);
      SetWidth(owner_w + 48);
      TZEMGlassMenu* t = Find(O::osTop, true);
      TZEMGlassMenu* lp = Find(O::osLeft, true);
      TZEMGlassMenu* rp = Find(O::osRight, true);
      if (lp != nullptr && t != nullptr) {
        // The side panels hang from the top panel's lower edge and overlap it by 49, so they
        // follow as it slides: 400 high at y -135 puts them at y 216.
        const double side_y = height() + y() - 49;
        const double side_h = owner_h + header + footer - (t->height() + t->y() - 48);
        lp->SetY(side_y);
        lp->SetHeight(side_h);
        if (rp != nullptr) {
          rp->SetY(side_y);
          rp->SetHeight(side_h);
        }
      }
    } else {
      TZEMGlassMenu* lp = Find(O::osLeft, true);
      TZEMGlassMenu* rp = Find(O::osRight, true);
      if (lp != nullptr && rp != nullptr) {
        // Fits between the side panels, overlapping each by 46: a left one 400 wide at x -122
        // gives x 232, a right one at x 722 gives width 722 - 232 + 46 = 536. The width reads x,
        // so x is set first.
        SetX(lp->width() + lp->x() - 46);
        SetWidth(rp->x() - x() + 46);
      }
    }
    if (first != nullptr) first->resize(width() - 60, first->height());
    right_close_->SetX(width() - 36);
  }
  if (orientation_ == O::osLeft) {
    // Matches the stop value in ResetAnimations, so a resize puts a side panel that has a layout
    // fully in; without one, a strip of 22 stays in view.
    SetX(first != nullptr ? first->width() + 28 - width() : 22 - width());
  } else if (orientation_ == O::osRight) {
    SetX(first != nullptr ? owner_w - (first->width() + 28) : owner_w - 22);
  }

  // Corners keep their size and edges take the rest: at 400 x 400 the top edge is 400 - 79 - 80 =
  // 241 wide. The background ends at x 28 + 344 = 372 and y 26 + 342 = 368, just where the right
  // and bottom edges begin. Its size reads bl_ and br_, so those are placed before it.
  const double w = width();
  const double h = height();
  tl_->SetPosition(0, 0);
  tr_->SetPosition(w - tr_->width(), 0);
  t_->SetPosition(tl_->width(), 0);
  t_->SetWidth(w - (tl_->width() + tr_->width()));
  background_->SetPosition(28, 26);
  l_->SetPosition(0, tl_->height());
  r_->SetPosition(w - r_->width(), tr_->height());
  bl_->SetPosition(0, h - bl_->height());
  background_->SetHeight(bl_->y() + 25);
  l_->SetHeight(h - tl_->height() - bl_->height());
  br_->SetPosition(w - br_->width(), h - br_->height());
  r_->SetHeight(h - tr_->height() - br_->height());
  b_->SetPosition(bl_->width(), h - b_->height());
  b_->SetWidth(w - br_->width() - bl_->width());
  background_->SetWidth(br_->x() + 24);
  inner_gradient_->SetX(background_->width() - 300);
  // Works out as 300 + 28 = 328 at any panel size, which puts the gradient's right end on the
  // background's.
  inner_gradient_->SetWidth(background_->width() - inner_gradient_->x() + 28);
  inner_gradient_->SetHeight(inner_gradient_->width());
  BringToFront();
}

void TZEMGlassMenu::MenuRealigned(QObject* sender) {
  if (orientation_ == O::osTop) {
    Resized(sender);
  } else {
    TZEMGlassMenu* t = Find(O::osTop, true);
    if (t == nullptr) return;
    const double owner_w = owner_ != nullptr ? owner_->width() : 0;
    // The mode is this side panel's own, not the top panel's, so taShiftMiddle must be set on the
    // side panels too for the top one to follow their slides.
    const bool middle = top_animation_ == A::taShiftMiddle;
    if (orientation_ == O::osLeft) {
      t->SetX(middle ? width() + x() - 46 : -24);
    } else {
      t->SetWidth(middle ? x() - t->x() + 46 : owner_w + 48);
    }
  }
  if (OnChanging) OnChanging(this);
}

void TZEMGlassMenu::ApplyStyle(TZEMGlassStyle style) {
  const bool black = style == TZEMGlassStyle::dsBlack;
  const QString prefix = black ? "glass_black_" : "glass_white_";
  const std::pair<TImage2D*, const char*> pieces[] = {
      {tl_, "tl"}, {t_, "t"},   {tr_, "tr"}, {l_, "l"},          {r_, "r"},
      {bl_, "bl"}, {b_, "b"},   {br_, "br"}, {background_, "pxl"}};
  // The constructor loads an image for the gradient alone; the frame pieces get theirs here, such
  // as glass_black_tl. The gradient changes only its opacity.
  for (const auto& [image, name] : pieces) UpdateImage(image, prefix + name);
  inner_gradient_->SetOpacity(black ? 0.11 : 0.8);
  style_ = style;
}

}  // namespace taliq::ui
