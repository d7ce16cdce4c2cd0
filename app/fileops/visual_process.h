// `TVisualProcess`: the progress panel of one file operation in the Actions
// window (files_processor.h): a 424 x 90 frame with a round progress
// indicator, the operation's texts, pause and stop buttons, and a check box
// and option buttons, made when the panel first shows an error or a receive
// request (most operations never do). When a step fails the panel
// turns into the error display ("Error:", the shortened reason, the failing
// path wrapped at 300 px, "Apply this action to all objects" and the option
// buttons right to left) and pulses until the user answers.
//
// `TPreviewElement`: the padded image holder of the file window's previews.
// `TColorAnimation`: pulses a rectangle's fill between two colours.
//
// The standing choice of an operation (TSkipProcessType) lives on its worker
// (TFileProcess::SkipErrors), which applies it; the panel shows and answers.
// The time estimate lives with the window, which also keeps it for
// operations whose panel is not made yet.
//
// Ownership: the panel is a child of the window's ProcessesHolder and owns
// all its controls; the window frees it when its worker ends. Threads: main
// thread only.
#ifndef TALIQ_APP_FILEOPS_VISUAL_PROCESS_H_
#define TALIQ_APP_FILEOPS_VISUAL_PROCESS_H_

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/fileops/core/process_options.h"
#include "app/fileops/core/transfer_estimate.h"
#include "ui/framework/animation.h"
#include "ui/framework/control.h"

namespace taliq::ui {
class T2DNotification;
class TFloatAnimation;
class TImage2D;
class TRectangle2D;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMCheckBox;
class TZEMHTMLText;
class TZEMLabel;
class TZEMRoundProgressBar;
}  // namespace taliq::ui

namespace taliq::fileops {

class TFileProcess;

// Panel colours.
inline constexpr uint32_t kErrorFill = 0xFFF7585C;
inline constexpr uint32_t kErrorPulse = 0xFFFFC0CB;
inline constexpr uint32_t kLightRow = 0xFFF5F5F5;
inline constexpr uint32_t kWhiteRow = 0xFFFFFFFF;
inline constexpr uint32_t kPausePulse = 0xFFF0E68C;
inline constexpr uint32_t kReceiveFill = 0xFF285A7B;
inline constexpr uint32_t kReceivePulse = 0xFF4691C3;
inline constexpr int kPanelWidth = 424;
inline constexpr int kPanelHeight = 90;
// The width the error text is shortened to, and the failing path wraps at.
inline constexpr int kErrorTextWidth = 250;
inline constexpr int kErrorPathWidth = 300;

class TColorAnimation : public ui::TAnimation {
  Q_OBJECT

 public:
  TColorAnimation(QObject* parent, ui::TRectangle2D* target);
  QColor StartValue() const { return start_; }
  void SetStartValue(const QColor& value) { start_ = value; }
  QColor StopValue() const { return stop_; }
  void SetStopValue(const QColor& value) { stop_ = value; }

 protected:
  void ProcessAnimation(double t) override;

 private:
  ui::TRectangle2D* target_;
  QColor start_;
  QColor stop_;
};

class TVisualProcess : public ui::TTaliq2DControl {
  Q_OBJECT

 public:
  // Builds the panel inside `holder` for the worker with thread identifier
  // `process_id` (kept in TagInteger and in the buttons' tags).
  TVisualProcess(QWidget* holder, uint32_t process_id);

  // The error display for `failure` of `process` (the worker is paused and
  // stands one below the failing item).
  void RaiseProcessError(const TFileProcess& process, const ProcessFailure& failure);
  // The receive request of `process`: "Contact:", "Object: " + the first
  // entry, the open-after-receive check box for a single entry, "Accept" and
  // "Cancel".
  void ShowReceiveRequest(const TFileProcess& process, const QString& alias);
  // Back to the progress look after an answer (or an accepted request).
  void RestoreProgressLook();

  // Shows the worker's counters: the indicator, "Items remaining:", the
  // time `estimate` gives and the operation text.
  void ShowProgress(const TFileProcess& process, const TransferEstimate& estimate);
  // The running / paused look of the pause button and the row colours for
  // row `index`.
  void ShowPaused(bool paused, int index);
  // The fill of a row that is not paused or in error.
  void SetRowColour(int index);

  // Whether the error display or a receive request is shown.
  bool OptionsShown() const;

  ui::TRectangle2D* Frame;
  ui::TRectangle2D* InfoFrame;
  ui::TZEMRoundProgressBar* Icon;
  ui::T2DNotification* Avatar = nullptr;
  ui::TZEMAdvancedButton* Pause;
  ui::TZEMAdvancedButton* Stop;
  ui::TZEMLabel* Info;
  ui::TZEMLabel* TimeRemainingLabel;
  ui::TZEMLabel* TimeRemaining;
  ui::TZEMLabel* ItemsRemaining;
  ui::TZEMHTMLText* ItemsRemainingLabel;
  // Null until the panel first shows an error or a receive request.
  ui::TZEMCheckBox* CheckBox = nullptr;
  ui::TZEMButton* Accept = nullptr;
  ui::TZEMButton* Overwrite = nullptr;
  ui::TZEMButton* Retry = nullptr;
  ui::TZEMButton* Skip = nullptr;
  ui::TZEMButton* Cancel = nullptr;
  TColorAnimation* PauseAnimation;
  ui::TFloatAnimation* AppearanceAnimation;
  // Raised when the check box and the option buttons have just been made
  // (hidden), for the window to wire their clicks.
  std::function<void(TVisualProcess& panel)> OnOptionsMade;

 protected:
  void Resized() override;

 private:
  // The white text wrapped at 300 px in place of "Items remaining:", the
  // panel grown to it, and the check box `check` below (checked).
  void ShowWrappedObject(const QString& text, const QString& check, bool check_shown);
  // Makes the check box and the option buttons, hidden, unless they are.
  void MakeOptions();
  // Sizes the panel to its frame.
  void FitToFrame();
  void PlaceTexts();
};

class TPreviewElement : public ui::TScene2D {
  Q_OBJECT

 public:
  explicit TPreviewElement(QWidget* owner);
  ui::TImage2D* Preview() const { return preview_; }

 protected:
  void Resized() override;

 private:
  ui::TImage2D* preview_;
};

// The text an operation shows while it works on `item` ("Copying
// notes.md").
QString OperationText(const TFileProcess& process);

// Sets `text` on `label` unless the label shows that very text already:
// setting a text lays it out anew, and most steps repeat most texts.
void ShowText(ui::TZEMLabel* label, const QString& text);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_VISUAL_PROCESS_H_
