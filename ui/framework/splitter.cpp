// The splitter kind of the input field: a panel that folds open to
// MaxCollapseHeight and shut to a 2-pixel line (the bevel), with the same
// height animation as the drop-down list.
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {

namespace {
constexpr int kClosedSplitter = 2;
}  // namespace

void TZEMTransformer::Expand() {
  if (type_ != TZEMTransformerType::ttSplitter || is_dropped_) return;
  is_dropped_ = true;
  new_height_ = static_cast<float>(max_collapse_height_);
  StartExpandTimer(drop_wait_);
  ShowSplitter();
}

void TZEMTransformer::Collapse() {
  if (type_ != TZEMTransformerType::ttSplitter || !is_dropped_) return;
  is_dropped_ = false;
  new_height_ = kClosedSplitter;
  StartExpandTimer(drop_wait_);
}

void TZEMTransformer::SetMaxCollapseHeight(int32_t value) {
  new_height_ = static_cast<float>(value);
  max_collapse_height_ = value;
  if (is_dropped_) StartExpandTimer(drop_wait_);
}

void TZEMTransformer::ShowSplitter() {
  for (TImage2D* image :
       {slider_top_left_, slider_top_right_, slider_bottom_left_, slider_bottom_right_, slider_top_,
        slider_bottom_, slider_left_, slider_right_, slider_middle_}) {
    if (image != nullptr) image->show();
  }
  if (splitter_bevel_ != nullptr) splitter_bevel_->hide();
}

void TZEMTransformer::HideSplitter() {
  for (TImage2D* image :
       {slider_top_left_, slider_top_right_, slider_bottom_left_, slider_bottom_right_, slider_top_,
        slider_bottom_, slider_left_, slider_right_, slider_middle_}) {
    if (image != nullptr) image->hide();
  }
  SetHeight(kClosedSplitter);
  if (splitter_bevel_ != nullptr) splitter_bevel_->show();
}

}  // namespace taliq::ui
