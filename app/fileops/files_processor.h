// `TFilesProcessor`: the "Actions" window, the one entry for starting,
// pausing and stopping file operations. It wraps the operation list
// (core/process_list.h): every operation is one worker with one panel
// (visual_process.h) here, laid out one under another; failures show the
// panel's error options and the user's answer goes back to the worker. A
// receive request waits paused with "Accept" and "Cancel"; "Accept" asks
// for a folder through the window registry (ChooseReceiveFolder).
//
// Made once per process: it fills the registry's FilesProcessor entry and
// its StartProcess and StartProcessSession calls, and empties them when it
// goes. It is shown by the first operation (placed over the main window the
// first time only) and hidden when the last one ends; its height follows
// the panels in steps of RealignTimer.
//
// A burst of operations (a drop of many files, each its own copy) costs the
// window one paced refresh per ProgressTimer interval, not one per event:
// steps, the summary line, the closing of the gaps that ended operations
// leave and the making of panels wait for the next tick while one is due. A panel is made at once, or at the next tick, when its
// place in the stack comes onto the screen; a panel below the screen's
// bottom is made when it comes into view, or as soon as anybody asks for it
// (PanelOf, VisualProcesses, an error or a receive request to show). The
// stack keeps a panel's place for it meanwhile (TargetHeight counts it), and
// the window grows down to its last made panel.
//
// The error-option and receive-request handlers of the shared content
// (RetryClicked, OverwriteClicked, SkipClicked, AcceptClicked, CancelClicked,
// ShareLocationFinished) are members here.
//
// Ownership: the window owns the operation list and the panels. Threads:
// main thread only; a main-thread loop (QtMainThread) must be installed
// while operations run.
#ifndef TALIQ_APP_FILEOPS_FILES_PROCESSOR_H_
#define TALIQ_APP_FILEOPS_FILES_PROCESSOR_H_

#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "app/fileops/core/transfer_estimate.h"
#include "ui/framework/form.h"

namespace taliq {
class TZEMNetworkSession;
}

namespace taliq::ui {
class TImage2D;
class TRectangle2D;
class TScene2D;
class TZEMAdvancedButton;
class TZEMHTMLText;
class TZEMLabel;
}  // namespace taliq::ui

namespace taliq::fileops {

class TVisualProcess;

// The client size of the window as designed.
inline constexpr int kActionsWidth = 490;
inline constexpr int kActionsHeight = 148;
// The first panel's top, and what the window adds under the last one.
inline constexpr int kFirstPanelTop = 128;
inline constexpr int kBelowPanels = 80;

// How often at most a panel shows a new step while steps follow closely.
inline constexpr int kProgressIntervalMs = 40;
// How long a worker of this window may run on through steps that need
// nothing of the main thread: half a progress interval, so each paced
// refresh still has a newer step to show, and a pause takes hold as quickly
// as the eye can tell.
inline constexpr std::chrono::milliseconds kHandOverInterval{kProgressIntervalMs / 2};

class TFilesProcessor : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  // `services` go to every worker; default: the process's.
  explicit TFilesProcessor(FileProcessServices services = FileProcessList::ProcessServices());
  ~TFilesProcessor() override;

  // Starts an operation of `type` over `files` towards `destination` (a
  // folder; a contact's PIN for a share), with its panel.
  void StartProcess(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                    std::string destination, int64_t known_fs);
  // Starts the paused receive request of `files` from the contact `pin`.
  void StartProcessSession(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                           std::string pin, std::shared_ptr<TZEMNetworkSession> session,
                           int64_t known_fs);

  // Lays the panels out from the top and sets TargetHeight; the panels
  // whose places are on the screen are made at once, or with the next tick
  // while one is due.
  void RealignProcessesVisualy();
  // The pause button of a panel (`sender` carries the thread identifier).
  void TogglePause(QObject* sender);
  // "Pause all processes" / "Restart all processes".
  void TogglePauseAll();
  // The stop button of a panel.
  void TerminateProcess(QObject* sender);
  // Stops the operation at `index`; its end removes it.
  void StopProcess(size_t index);

  // Error options of a panel (`sender` carries the thread identifier).
  void RetryClicked(QObject* sender);
  void OverwriteClicked(QObject* sender);
  void SkipClicked(QObject* sender);
  // The receive request's buttons (`sender` carries the session GUID).
  void AcceptClicked(QObject* sender);
  void CancelClicked(QObject* sender);
  // The folder choice of an accepted request: `confirmed` with `folder`.
  void ShareLocationFinished(const std::string& guid, bool confirmed, std::string folder);

  // The share exchange's transfer GUIDs.
  void SetGUIDByPIN(const std::string& pin, const std::string& guid);
  void UpdateProcessByGUID(const std::string& id, int64_t progress, int64_t size);
  void CancelProcessByGUID(const std::string& id);

  // `text` shortened to `max_width` pixels (adjust_full_name.h).
  static QString AdjustFullName(const QString& text, int max_width);
  // Lays the frame out on the current client size.
  void ApplyStyle();
  void MainProgressLayoutResize();
  // One step of the height animation toward the bottom of the last made
  // panel (TargetHeight once every panel is made; RealignTimer's tick);
  // false once the height is reached.
  bool AnimateHeightStep();

  FileProcessList& Processes() { return *processes_; }
  // The panels of all operations, in their order; panels not made yet are
  // made first.
  std::vector<TVisualProcess*>& VisualProcesses();
  // The panel of the operation at `index`, made first when it is not yet.
  // Throws std::out_of_range past the end.
  TVisualProcess* PanelOf(size_t index);
  // Whether the panel of the operation at `index` is made (it may not be
  // while its place is below the screen or a tick is due).
  bool PanelMade(size_t index) const { return visual_.at(index) != nullptr; }

  // The height the whole panel stack needs, panels not made yet included.
  int TargetHeight = 0;
  bool AllPaused = false;
  bool WindowShowing = false;
  bool WindowPlaced = false;
  QTimer ShowTimer;
  QTimer RealignTimer;
  // Runs RefreshSummary at the next turn of the event loop.
  QTimer SummaryTimer;
  // Paces the window: a step, a summary or a panel to make is shown at once
  // when nothing was shown in the last interval, later ones together when
  // it runs out, so a list of small files or a burst of operations does not
  // repaint the window once per event. Its interval (kProgressIntervalMs)
  // may be changed by tests.
  QTimer ProgressTimer;
  // Raised with the position of an operation that ends, before it leaves.
  std::function<void(size_t index)> OnProcessEnded;
  // Raised with the position of an operation after each of its steps and
  // transfer reports (the share exchange offers a counted share then).
  std::function<void(size_t index)> OnStepEnded;

  ui::TScene2D* MainProgressLayout;
  ui::TZEMLabel* Information;
  ui::TZEMLabel* ItemsRemaining;
  ui::TZEMLabel* Percent;
  ui::TZEMLabel* TimeRemaining;
  ui::TRectangle2D* ProgressLine;
  ui::TRectangle2D* ProgressFill;
  ui::TScene2D* ProcessesHolder;
  ui::TZEMAdvancedButton* PauseAll;
  ui::TZEMHTMLText* CaptionText;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void AddPanel(size_t index);
  // Lays the stack out as RealignProcessesVisualy does; panels not made
  // whose place is on the screen are made when `make` is set, else at the
  // next tick.
  void LayPanels(bool make);
  // Makes the panel of the operation at `index` (its place is kept empty
  // until then) in the look of the operation's state.
  TVisualProcess* MakePanel(size_t index);
  // The lowest top, in the window's client area, of a panel that starts on
  // the window's screen.
  int ScreenLimit() const;
  // Samples the operation's estimate and shows its step on its panel, when
  // the panel is made.
  void ShowStep(size_t index);
  // Pauses or restarts the operation at `index` as its pause button does.
  void SetPaused(size_t index);
  void WireButtons(TVisualProcess* panel);
  void ShowOptions(size_t index, const ProcessFailure& failure);
  void ProcessStep(size_t index);
  // Shows the progress of the operations whose steps waited for ProgressTimer.
  void ShowWaitingProgress();
  void ProcessEnd(size_t index);
  void ProcessRemoved();
  void Answer(QObject* sender, ProcessChoice choice);
  // The position of the operation whose thread identifier `sender` carries.
  std::optional<size_t> IndexOfSender(QObject* sender) const;
  std::optional<size_t> IndexOfSession(const QString& guid) const;
  void SendPause(const TFileProcess& process);
  void ShowWindow();
  // Lets the file windows list again the folders an ended operation wrote
  // into or removed from (its destination, the folders its items were chosen
  // in).
  void ShowWrittenFolders(const TFileProcess& process);
  void RefreshPauseAll();
  void RefreshSummary();
  // RefreshSummary at the next turn of the event loop, once.
  void RequestSummary();

  FileProcessServices services_;
  std::unique_ptr<FileProcessList> processes_;
  // One per operation, at its position; null while the panel is not made.
  std::vector<TVisualProcess*> visual_;
  // The time estimate of each operation, at its position.
  std::vector<TransferEstimate> estimates_;
  // Thread identifiers of operations whose last step is not shown yet.
  std::vector<uint32_t> progress_waiting_;
  // Thread identifiers of operations paused by their button (or "Pause all")
  // before their panel was made: the panel starts in the paused look.
  std::vector<uint32_t> paused_unmade_;
  // Work that waits for the next tick of ProgressTimer: the stack's layout
  // (with the panels that came onto the screen) and the summary line.
  bool layout_waiting_ = false;
  bool summary_waiting_ = false;
  // A raise of the window is queued for the next turn of the event loop.
  bool raise_due_ = false;
  // The summary line has not been laid out since the window was made.
  bool summary_due_ = false;
  // The window's height when it reaches down to its last made panel.
  int shown_height_ = 0;
  std::vector<ui::TImage2D*> frame_;
  ui::TImage2D* title_left_;
  ui::TImage2D* title_middle_;
  ui::TImage2D* title_right_;
  ui::TZEMAdvancedButton* left_button_;
  ui::TZEMAdvancedButton* right_button_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_FILES_PROCESSOR_H_
