// `TZEMRoundProgressBar`: a 128 x 128 round indicator drawn from
// pre-rendered frames: a speed ring and a progress ring of 151 frames each
// over a base, with the percentage in the middle.
//
// Ownership: a QWidget child of its owner; owns its layers and text.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_ROUND_PROGRESS_H_
#define TALIQ_UI_FRAMEWORK_ROUND_PROGRESS_H_

#include <QString>
#include <cstdint>

#include "ui/framework/control.h"

namespace taliq::ui {

class TImage2D;
class TZEMHTMLText;

// Frames per ring; frame numbers run from 1 to this.
inline constexpr int64_t kRoundProgressFrames = 151;

// The progress frame for `value` of `max` (max > 0): value x 151 / max,
// limited to 151 so that the maximum shows the full ring; 0 (no frame) for
// 0 or less.
int64_t RoundProgressFrame(int64_t value, int64_t max);

// The speed frame for `value` of `max` (max > 0) while the progress frame is
// `progress_frame`: 151 while a progress frame shows, else value x 151 /
// max, with a result outside 1 ... 151 becoming 1.
int64_t RoundSpeedFrame(int64_t value, int64_t max, int64_t progress_frame);

// The percentage shown: value x 100 / max limited to 0 ... 100.
int RoundProgressPercent(int64_t value, int64_t max);

// The caption of a percentage, in the indicator's grey and bold.
QString RoundProgressCaption(int percent);

class TZEMRoundProgressBar : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMRoundProgressBar(QWidget* owner = nullptr);

  // A negative value stores 0.
  void SetMin(int64_t value) { min_ = value < 0 ? 0 : value; }
  void SetMax(int64_t value) { max_ = value < 0 ? 0 : value; }
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }

  // Nothing while Max is 0.
  void SetSpeed(int64_t value);
  void SetProgress(int64_t value);
  // The frame numbers shown (0: none).
  int64_t Speed() const { return speed_; }
  int64_t Progress() const { return progress_; }

  TImage2D* Base() const { return base_; }
  TImage2D* FirstLayer() const { return first_layer_; }
  TImage2D* SecondLayer() const { return second_layer_; }
  TZEMHTMLText* Percent() const { return percent_; }

 protected:
  void Resized() override;

 private:
  int64_t min_ = 0;
  int64_t max_ = 100;
  int64_t speed_ = 0;
  int64_t progress_ = 0;
  TImage2D* base_ = nullptr;
  TImage2D* first_layer_ = nullptr;
  TImage2D* second_layer_ = nullptr;
  TZEMHTMLText* percent_ = nullptr;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_ROUND_PROGRESS_H_
