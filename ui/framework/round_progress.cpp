/*
 * Shows progress as numbered pictures on stacked image layers, with a percentage text on top.
 * SetProgress and SetSpeed scale a value against max_ to a frame number and load the skin of that
 * number. The speed frame also depends on the stored progress frame, so call SetProgress first
 * when both change.
 */
#include "ui/framework/round_progress.h"

#include <algorithm>

#include "ui/framework/html_text.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

constexpr int kSide = 128;
constexpr int kPercentMargin = 18;

TImage2D* MakeLayer(QWidget* owner) {
  auto* layer = new TImage2D(owner);
  layer->SetBounds(0, 0, kSide, kSide);
  layer->SetWrapMode(TImage2D::TWrapMode::Stretch);
  layer->SetHitTest(false);
  return layer;
}

}  // namespace

int64_t RoundProgressFrame(int64_t value, int64_t max) {
  // Integer division: 75 of 100 gives 113, and a small positive value such as 6 of 1000 still
  // gives 0.
  const int64_t frame = value * kRoundProgressFrames / max;
  if (frame <= 0) return 0;
  return std::min(frame, kRoundProgressFrames);
}

int64_t RoundSpeedFrame(int64_t value, int64_t max, int64_t progress_frame) {
  const int64_t frame =
      progress_frame > 0 ? kRoundProgressFrames : value * kRoundProgressFrames / max;
  // With no progress frame, 200 of 100 gives 302 and falls back to frame 1, not to the full ring.
  if (frame < 1 || frame > kRoundProgressFrames)
    return progress_frame == 0 ? 1 : kRoundProgressFrames;
  return frame;
}

int RoundProgressPercent(int64_t value, int64_t max) {
  // The clamp works on 64 bits, before the cast narrows the result to int.
  return static_cast<int>(std::clamp<int64_t>(value * 100 / max, 0, 100));
}

QString RoundProgressCaption(int percent) {
  return "<font color=\"#A5A5A5\"><b>" + QString::number(percent) + "%</b></font>";
}

TZEMRoundProgressBar::TZEMRoundProgressBar(QWidget* owner) : TTaliq2DControl(owner) {
  SetHitTest(false);
  SetSize(kSide, kSide);
  // Later children stack above earlier ones, so this order puts progress over speed over the base.
  base_ = MakeLayer(this);
  UpdateImage(base_, "round_progress_base");
  first_layer_ = MakeLayer(this);
  second_layer_ = MakeLayer(this);
  percent_ = new TZEMHTMLText(this);
  QFont font = percent_->Font();
  font.setPixelSize(13);
  percent_->SetFont(font);
  percent_->SetWordWrap(false);
  percent_->SetHitTest(false);
  percent_->SetHorzTextAlign(TTextAlign::Center);
  percent_->SetVertTextAlign(TTextAlign::Center);
  percent_->SetText("0%");
  // SetSize above ran before the children existed; this pass gives the text its bounds, 92 x 92
  // inside the margins.
  Resized();
}

void TZEMRoundProgressBar::Resized() {
  TTaliq2DControl::Resized();
  for (TImage2D* layer : {base_, first_layer_, second_layer_}) {
    if (layer != nullptr) layer->SetBounds(0, 0, width(), height());
  }
  if (percent_ != nullptr) {
    percent_->SetBounds(kPercentMargin, kPercentMargin, width() - 2 * kPercentMargin,
                        height() - 2 * kPercentMargin);
  }
}

void TZEMRoundProgressBar::SetProgress(int64_t value) {
  // The helpers divide by max_, so a zero maximum leaves frame and caption unchanged.
  if (max_ == 0) return;
  progress_ = RoundProgressFrame(value, max_);
  if (progress_ > 0)
    UpdateImage(second_layer_, "round_progress_progress" + QString::number(progress_));
  percent_->SetText(RoundProgressCaption(RoundProgressPercent(value, max_)));
}

void TZEMRoundProgressBar::SetSpeed(int64_t value) {
  if (max_ == 0) return;
  speed_ = RoundSpeedFrame(value, max_, progress_);
  UpdateImage(first_layer_, "round_progress_speed" + QString::number(speed_));
}

}  // namespace taliq::ui
