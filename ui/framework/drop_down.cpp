/*
 * Builds the rows of an input field's drop-down list and animates the field's height as the list
 * opens and closes. ToggleDrop flips is_dropped_; on opening it asks OnListRequest for the
 * entries, RegisterSelector turns them into rows and sets new_height_, and a timer calls
 * ExpandCollapseView until the height gets there. A click on a row comes back through
 * InternalSelection, which copies its text and closes the list by the same route.
 */
#include "ui/framework/drop_down.h"

#include <QLabel>
#include <algorithm>
#include <cmath>

#include "ui/framework/advanced_button.h"
#include "ui/framework/focus.h"
#include "ui/framework/module.h"
#include "ui/framework/panels.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

constexpr int kExpandInterval = 38;
const QColor kRowText(0xA5, 0xA5, 0xA5);
const QColor kRowHover(0xA9, 0xA9, 0xA9);

void SetLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

// From 23 to 115 the heights run 69, 92, 104, 110, 112, 115. The snap is what ends the run: at a
// distance of 1 the half rounds to 0 and the height would never move again.
float NextExpandHeight(float height, float target) {
  if (height == target) return target;
  const float step = std::nearbyint(std::fabs(height - target) / 2);
  const float next = height > target ? height - step : height + step;
  return std::fabs(next - target) <= 1 ? target : next;
}

QColor SelectorFill(int32_t index) {
  return index % 2 != 0 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xF5, 0xF5);
}

TTransformerItemSelector::TTransformerItemSelector(QWidget* parent)
    : TRectangle2D(parent), label_(new QLabel(this)) {
  SetCornerRadius(8);
  SetHitTest(true);
  label_->move(4, 0);
  label_->setWordWrap(false);
  label_->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetLabelColor(label_, kRowText);
  OnMouseEnter = [this](TScene2D*) { InternalMouseEnter(); };
  OnMouseLeave = [this](TScene2D*) { InternalMouseLeave(); };
  OnClick = [this](TScene2D*) {
    if (OnSelection) OnSelection(this);
  };
}

QString TTransformerItemSelector::GetText() const { return label_->text(); }

void TTransformerItemSelector::SetText(const QString& value) {
  label_->setText(value);
  Resized();
}

void TTransformerItemSelector::SetRowFill(const QColor& color) {
  fill_ = color;
  SetFill(color);
}

void TTransformerItemSelector::Resized() {
  TRectangle2D::Resized();
  // The left offset of 4 is kept free on the right too: a row 100 wide gives 92, and one narrower
  // than 8 gives 0.
  label_->resize(std::max(0, width() - 2 * label_->x()), height());
}

void TTransformerItemSelector::InternalMouseEnter() {
  SetLabelColor(label_, QColor(0xFF, 0xFF, 0xFF));
  SetFill(kRowHover);
}

// The stripe is worked out again from the row's place: Tag 46 at height 23 gives index 2, the even
// fill. This relies on Tag being the Y that PlaceSelector stored; a row of height 0 counts as
// index 0 to avoid dividing by zero.
void TTransformerItemSelector::InternalMouseLeave() {
  SetLabelColor(label_, kRowText);
  const int32_t h = Round(height());
  SetRowFill(SelectorFill(h > 0 ? Tag / h : 0));
}

bool TZEMTransformer::IsListKind() const {
  // A range test on the enumerators' order: a type inserted between these two becomes a list kind.
  return type_ >= T::ttComboBox && type_ <= T::ttPathEdit;
}

int32_t TZEMTransformer::ClosedHeight() const {
  return type_ == T::ttComboBox || type_ == T::ttSearchBox ? 19 : 23;
}

void TZEMTransformer::StartExpandTimer(bool queue) {
  if (expand_timer_ == nullptr) {
    expand_timer_ = std::make_unique<QTimer>();
    QObject::connect(expand_timer_.get(), &QTimer::timeout, this, [this] { ExpandCollapseView(); });
  } else {
    expand_timer_->stop();
  }
  expand_timer_->setInterval(kExpandInterval);
  auto& timers = TransformerTimers();
  // A field toggled again while it waits keeps its place in the queue and is not entered twice.
  if (queue && std::find(timers.begin(), timers.end(), expand_timer_.get()) == timers.end()) {
    timers.push_back(expand_timer_.get());
  }
  expand_timer_->start();
}

void TZEMTransformer::FreeExpandTimer() {
  if (expand_timer_ == nullptr) return;
  expand_timer_->stop();
  std::erase(TransformerTimers(), expand_timer_.get());
  // The step that frees the timer runs inside the timer's own tick.
  QTimer* timer = expand_timer_.release();
  timer->disconnect();
  timer->deleteLater();
}

void TZEMTransformer::FreeSelectors() {
  for (TTransformerItemSelector* row : selectors_) delete row;
  selectors_.clear();
}

void TZEMTransformer::ToggleDrop(QObject*) {
  // The former holder is let go before the flag flips and this field takes the focus after it, so
  // what Focus calls here already sees the new state.
  const bool was_current = FocusManager != nullptr && FocusManager->Component() == this;
  if (FocusManager != nullptr && !was_current) FocusManager->UnFocus();
  is_dropped_ = !is_dropped_;
  if (FocusManager != nullptr && !was_current) FocusManager->Focus(this);
  bool turn = false;
  if (is_dropped_) {
    if (!OnListRequest || !IsListKind()) return;
    OnListRequest(current_list_);
    if (current_list_ == nullptr || current_list_->isEmpty()) return;
    RegisterSelector(type_ == T::ttComboBox || type_ == T::ttSearchBox ? 19 : 23);
    InternalResize();
    turn = true;
  } else {
    new_height_ = static_cast<float>(ClosedHeight());
    StartExpandTimer(drop_wait_);
    if (middle_bleak_ != nullptr) middle_bleak_->hide();
    turn = true;
  }
  if (turn && arrow_button_ != nullptr) {
    if (is_dropped_) {
      arrow_button_->RotateClockWise();
    } else {
      arrow_button_->RotateCounterClockWise();
    }
  }
}

void TZEMTransformer::RegisterSelector(int32_t row_height) {
  FreeSelectors();
  const int32_t count = current_list_ != nullptr ? static_cast<int32_t>(current_list_->size()) : 0;
  for (int32_t i = 0; i < count; ++i) {
    auto* row = new TTransformerItemSelector(vertical_layout_ != nullptr
                                                 ? static_cast<QWidget*>(vertical_layout_)
                                                 : static_cast<QWidget*>(this));
    row->SetHeight(row_height);
    row->SetX(-1);
    row->SetStroke(Qt::transparent, 0);
    row->SetText(current_list_->at(i));
    row->OnSelection = [this](QObject* sender) { InternalSelection(sender); };
    row->SetItemIndex(i);
    row->SetRowFill(SelectorFill(static_cast<int32_t>(selectors_.size())));
    row->show();
    selectors_.push_back(row);
  }
  // At most max_dropout_ rows count: 10 entries of height 23 with a limit of 5 give 115. The rest
  // are made all the same.
  new_height_ = static_cast<float>(row_height * std::min(count, max_dropout_));
  StartExpandTimer(drop_wait_);
  if (vertical_scroll_bar_ != nullptr) vertical_scroll_bar_->SetOffset(0);
  if (middle_bleak_ != nullptr) middle_bleak_->show();
}

void TZEMTransformer::PlaceSelector() {
  if (selectors_.empty()) return;
  int32_t y = 0;
  for (TTransformerItemSelector* row : selectors_) {
    row->SetY(y);
    row->SetWidth(width());
    row->Tag = y;
    y += Round(row->height());
  }
  if (vertical_scroll_bar_ != nullptr) {
    // Three rows of 23 lie at 0, 23 and 46, and the maximum becomes 92: the content's 69 plus one
    // more row.
    vertical_scroll_bar_->SetMax(y + Round(selectors_.back()->height()));
  }
}

void TZEMTransformer::InternalSelection(QObject* sender) {
  auto* row = qobject_cast<TTransformerItemSelector*>(sender);
  if (row != nullptr) SetText(row->GetText());
  // Set first so that the flip in ToggleDrop ends at closed whatever the state was; a sender that
  // is no row closes the list without changing the text.
  is_dropped_ = true;
  ToggleDrop(sender);
}

void TZEMTransformer::Change(const QString& new_param) {
  if (!IsListKind() || !OnListRequestWithParam) return;
  OnListRequestWithParam(new_param, current_list_);
  if (current_list_ != nullptr && !current_list_->isEmpty()) SetText(current_list_->first());
}

void TZEMTransformer::ExpandCollapseView() {
  QTimer* timer = expand_timer_.get();
  if (timer == nullptr) return;
  timer->stop();
  raise();
  const float height_now = static_cast<float>(height());
  auto& queue = TransformerTimers();
  // Only the timer at the front of the queue may move its field. The others re-arm and look again
  // at the next tick, or leave the queue if their field is already at its target.
  if (drop_wait_ && (queue.empty() || queue.front() != timer)) {
    if (height_now == new_height_) {
      FreeExpandTimer();
    } else {
      timer->start();
    }
    return;
  }
  if (height_now == new_height_) {
    FreeExpandTimer();
    return;
  }
  const float next = NextExpandHeight(height_now, new_height_);
  SetHeight(next);
  if (next != new_height_) timer->start();
  // The timer is idle here only when the step above reached the target; freeing it takes it out of
  // the queue and lets the next field move.
  if (!timer->isActive()) FreeExpandTimer();
  if (height() == new_height_ && type_ == T::ttSplitter && !is_dropped_) HideSplitter();
  InternalResize();
}

}  // namespace taliq::ui
