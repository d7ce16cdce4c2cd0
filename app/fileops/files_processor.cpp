/*
 * Runs the window that shows file operations in progress, with one panel for each process and a
 * summary above them. visual_ and estimates_ run parallel to the process list, so callbacks from
 * the list insert and erase at the same index, and a null panel marks a process whose panel is not
 * made yet. Steps arrive through ProcessStep, and while ProgressTimer runs they are gathered and
 * shown together on its timeout, as are summary and layout changes. LayPanels places the panels
 * and sets the height that RealignTimer then approaches. Buttons find their process by thread
 * identifier or session GUID, because indexes shift when processes end.
 */
#include "app/fileops/files_processor.h"

#include <QFont>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/fileops/adjust_full_name.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/frame_parts.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/round_progress.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/asset_names.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

// Frame and title sizes in pixels, used by ApplyStyle. kHolderX and kHolderY are the holder's
// corner in the window, so kHolderY is also the difference between window and holder coordinates
// in LayPanels.
constexpr int kEdge = 26;
constexpr int kTopHeight = 61;
constexpr int kBottomHeight = 59;
constexpr int kTitleWidth = 268;
constexpr int kTitleHeight = 29;
constexpr int kHolderX = 16;
constexpr int kHolderY = 55;
constexpr int kPanelGap = 8;
constexpr int kRealignIntervalMs = 10;
// The first read of an accepted receive (the share exchange's chunk size).
constexpr char kFirstRead[] = "|read|0|65400";

ui::TZEMAdvancedButton* WindowButton(ui::TTaliq2DForm* form, const QString& hover) {
  ui::TZEMAdvancedButton* button = ui::MakeWindowButton(form);
  button->SetHover(hover);
  return button;
}

// With hit testing off, a label does not take the mouse from the layout it lies on.
ui::TZEMLabel* SummaryLabel(QWidget* owner, double x, double y) {
  auto* label = new ui::TZEMLabel(owner);
  label->SetHitTest(false);
  label->SetPosition(x, y);
  return label;
}

// Gives -1 when the sender is not a control of this framework. IndexOfSender casts the result to
// uint32_t, so -1 becomes 4294967295 and the lookup normally finds nothing.
int32_t TagOf(QObject* sender) {
  auto* control = qobject_cast<ui::TTaliq2DControl*>(sender);
  return control != nullptr ? control->TagInteger : -1;
}

}  // namespace

TFilesProcessor::TFilesProcessor(FileProcessServices services) : services_(services) {
  setWindowTitle("Actions");
  setAttribute(Qt::WA_TranslucentBackground);
  // The window is still hidden here, and Qt holds back the resize event of a hidden widget until
  // it is shown. ApplyStyle therefore does not run before the frame pieces below exist.
  resize(kActionsWidth, kActionsHeight);

  // ApplyStyle addresses these pieces by position: top left, top right, top, bottom left, bottom
  // right, bottom, left, right. A change of order here must be made there too.
  frame_ = {ui::MakeFrameImage(this, ui::SkinName("ib_top_left"), false),
            ui::MakeFrameImage(this, ui::SkinName("ib_top_right"), false),
            ui::MakeFrameImage(this, ui::SkinName("ib_top_middle"), true),
            ui::MakeFrameImage(this, ui::SkinName("ib_botom_left"), false),
            ui::MakeFrameImage(this, ui::SkinName("ib_botom_right"), false),
            ui::MakeFrameImage(this, ui::SkinName("ib_botom_middle"), true),
            ui::MakeFrameImage(this, ui::SkinName("ib_center_left"), true),
            ui::MakeFrameImage(this, ui::SkinName("ib_center_right"), true)};
  title_left_ = ui::MakeFrameImage(this, ui::SkinName("ib_header_left"), false);
  title_middle_ = ui::MakeFrameImage(this, ui::SkinName("ib_header_middle"), true);
  title_right_ = ui::MakeFrameImage(this, ui::SkinName("ib_header_right"), false);

  left_button_ = WindowButton(this, ui::SkinName("app_hd_window_controls_yellow"));
  left_button_->SetHint(ui::TZEMHintStyle::hsRight, "Hide");
  // Both window buttons only hide the window. Neither handler stops a process, and the next start
  // shows the window again.
  left_button_->OnClick = [this](QObject*) { Hide(); };
  right_button_ = WindowButton(this, ui::SkinName("app_hd_window_controls_red"));
  right_button_->SetHint(ui::TZEMHintStyle::hsLeft, "Close");
  right_button_->OnClick = [this](QObject*) { Hide(); };

  CaptionText = new ui::TZEMHTMLText(title_left_);
  CaptionText->SetAutoSize(false);
  CaptionText->SetWordWrap(false);
  QFont font("Arial");
  font.setPixelSize(15);
  CaptionText->SetFont(font);
  CaptionText->SetFontColor(QColor(0x6B, 0x90, 0xB6));
  CaptionText->SetHitTest(false);
  CaptionText->SetVertTextAlign(ui::TTextAlign::Center);
  CaptionText->SetPlainText(windowTitle());

  auto* holder = new ui::TRectangle2D(this);
  holder->SetFill(Qt::white);
  holder->SetStroke(Qt::transparent, 0);
  ProcessesHolder = holder;

  MainProgressLayout = new ui::TScene2D(ProcessesHolder);
  MainProgressLayout->SetBounds(20, 12, kPanelWidth, 53);
  MainProgressLayout->SetHitTest(true);
  Information = SummaryLabel(MainProgressLayout, 0, 0);
  ItemsRemaining = SummaryLabel(MainProgressLayout, 0, 32);
  // The x positions of this label, the remaining time and the pause button are only starting
  // values. MainProgressLayoutResize aligns them to the right edge once the texts have their
  // widths.
  Percent = SummaryLabel(MainProgressLayout, 360, 0);
  TimeRemaining = SummaryLabel(MainProgressLayout, 0, 32);
  TimeRemaining->SetHorzTextAlign(ui::TTextAlign::Trailing);
  ProgressLine = new ui::TRectangle2D(MainProgressLayout);
  ProgressLine->SetFill(QColor(0xE6, 0xE9, 0xEE));
  ProgressLine->SetStroke(Qt::transparent, 0);
  ProgressLine->SetCornerRadius(2);
  ProgressLine->SetBounds(0, 21, kPanelWidth, 5);
  // The fill is a child of the line, so its width is measured from the line's left end.
  // RefreshSummary sets it as a share of the line's width.
  ProgressFill = new ui::TRectangle2D(ProgressLine);
  ProgressFill->SetFill(QColor(0x46, 0x91, 0xC3));
  ProgressFill->SetStroke(Qt::transparent, 0);
  ProgressFill->SetCornerRadius(2);
  ProgressFill->SetBounds(0, 0, 0, 5);
  PauseAll = new ui::TZEMAdvancedButton(MainProgressLayout);
  PauseAll->SetBounds(0, 1, 13, 13);
  PauseAll->SetImage("copy_control_pause_gray");
  PauseAll->SetHover("copy_control_pause_blue");
  PauseAll->SetHint(ui::TZEMHintStyle::hsTop, "Pause all processes");
  PauseAll->OnClick = [this](QObject*) { TogglePauseAll(); };

  // With an interval of 0 this fires on the next turn of the event loop, so the frame is laid out
  // once more after ShowWindow has shown the window.
  ShowTimer.setSingleShot(true);
  ShowTimer.setInterval(0);
  connect(&ShowTimer, &QTimer::timeout, this, [this] { ApplyStyle(); });
  // The summary is laid out again once per turn of the event loop, however
  // many steps ended in it.
  SummaryTimer.setSingleShot(true);
  SummaryTimer.setInterval(0);
  connect(&SummaryTimer, &QTimer::timeout, this, [this] {
    RefreshSummary();
    // Starting the interval here makes the steps and summary requests that follow wait for the
    // next tick, instead of each causing a refresh of its own.
    if (!ProgressTimer.isActive()) ProgressTimer.start();
  });
  // ProgressTimer is the throttle of the whole window. While it is active, steps, summaries and
  // layouts are only noted; ShowWaitingProgress carries them out and starts the next interval if
  // it had anything to show.
  ProgressTimer.setSingleShot(true);
  ProgressTimer.setInterval(kProgressIntervalMs);
  connect(&ProgressTimer, &QTimer::timeout, this, [this] { ShowWaitingProgress(); });
  // This timer repeats until the height is reached. LayPanels restarts it whenever the target may
  // have changed.
  RealignTimer.setInterval(kRealignIntervalMs);
  connect(&RealignTimer, &QTimer::timeout, this, [this] {
    if (!AnimateHeightStep()) RealignTimer.stop();
  });

  processes_ = std::make_unique<FileProcessList>(services_);
  processes_->HandOverInterval = kHandOverInterval;
  // The callbacks are set before StartProcess is published in the registry below, so each process
  // started through it gets its entry in visual_ and estimates_.
  processes_->OnProcessStarted = [this](size_t index) { AddPanel(index); };
  processes_->OnShowOptions = [this](size_t index, const ProcessFailure& failure) {
    ShowOptions(index, failure);
  };
  processes_->OnStepEnded = [this](size_t index) { ProcessStep(index); };
  // A transfer report takes the same way as an ended step, so it also reaches this window's own
  // OnStepEnded.
  processes_->OnTransferReported = [this](size_t index) { ProcessStep(index); };
  processes_->OnProcessEnded = [this](size_t index) { ProcessEnd(index); };
  processes_->OnProcessRemoved = [this] { ProcessRemoved(); };

  // With no processes this only sets the height of an empty window; the timer then brings the
  // window to it.
  RealignProcessesVisualy();
  // The summary's texts are laid out when the window first shows; a start
  // that never opens the window does not pay for them.
  summary_due_ = true;
  ApplyStyle();

  ui::TWindowRegistry& windows = ui::Windows();
  windows.FilesProcessor.Set(this);
  windows.StartProcess = [this](TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                std::string destination, int64_t known_fs) {
    StartProcess(type, std::move(files), std::move(destination), known_fs);
  };
  windows.StartProcessSession = [this](TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                       std::string pin, std::shared_ptr<TZEMNetworkSession> session,
                                       int64_t known_fs) {
    StartProcessSession(type, std::move(files), std::move(pin), std::move(session), known_fs);
  };
}

TFilesProcessor::~TFilesProcessor() {
  ui::TWindowRegistry& windows = ui::Windows();
  // The registry is cleared only while it still points to this window, so a window registered
  // later keeps its entry and its start functions.
  if (windows.FilesProcessor.get() == this) {
    windows.FilesProcessor.Clear();
    windows.StartProcess = nullptr;
    windows.StartProcessSession = nullptr;
  }
  RealignTimer.stop();
  SummaryTimer.stop();
  ProgressTimer.stop();
  // The workers go first: their last synchronous calls still find the
  // panels.
  processes_->OnProcessEnded = nullptr;
  processes_->OnProcessRemoved = nullptr;
  processes_->OnShowOptions = nullptr;
  processes_->OnStepEnded = nullptr;
  processes_->OnTransferReported = nullptr;
  // With the callbacks cleared above, a process that ends during this call no longer changes the
  // panels or the registry of estimates while the window is being destroyed.
  processes_.reset();
}

void TFilesProcessor::StartProcess(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                   std::string destination, int64_t known_fs) {
  // The panel is made by the layout, once the worker has its thread
  // identifier.
  processes_->StartProcess(type, std::move(files), std::move(destination), known_fs);
  // If no interval is running, this makes the new panel at once when its place is on the screen.
  // During an interval the place stays empty until the tick, so a burst of starts does not build a
  // panel for each call.
  RealignProcessesVisualy();
  RequestSummary();
  ShowWindow();
}

// Starts a process that must first be accepted by the user. Unlike StartProcess it needs its panel
// at once, because the panel carries the question; PanelOf makes it whatever the state of the
// interval.
void TFilesProcessor::StartProcessSession(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                          std::string pin,
                                          std::shared_ptr<TZEMNetworkSession> session,
                                          int64_t known_fs) {
  TFileProcess& process = processes_->StartProcessSession(type, std::move(files), std::move(pin),
                                                          std::move(session), known_fs);
  // The list decides where the new process stands, so its index is looked up by thread identifier.
  // The lookup must succeed, since the result is used unchecked.
  const size_t index = *processes_->IndexOf(process.ThreadID());
  TVisualProcess* panel = PanelOf(index);
  QString alias;
  // For a known contact the avatar takes the place of the operation's icon, as a sibling shifted
  // by 9 and 6 pixels. For an unknown one the icon stays and the alias passed to the panel is
  // empty.
  if (services_.uid != nullptr && panel->Avatar == nullptr &&
      services_.uid->contact_exists(process.PIN, false)) {
    alias = QString::fromStdString(services_.uid->GetContactValue(process.PIN, "alias").AsText());
    panel->Icon->hide();
    panel->Avatar = new ui::T2DNotification(
        panel->Icon->parentWidget(),
        QString::fromStdString(services_.uid->GetContactValue(process.PIN, "pin").AsText()));
    panel->Avatar->SetPosition(panel->Icon->x() + 9, panel->Icon->y() + 6);
    panel->Avatar->UpdateSize(ui::TZEMNotificationSize::nss64);
    panel->Avatar->Update();
    panel->Avatar->show();
  }
  // Marks the process as waiting at its current file. ShareLocationFinished ends this state by
  // setting stNone once a folder has been confirmed.
  process.SkipErrors = TSkipProcessType::stWait;
  process.SkipFileIndex = process.FileIndex;
  process.SkipCounter = 0;
  panel->ShowReceiveRequest(process, alias);
  MainProgressLayoutResize();
  RealignProcessesVisualy();
  RequestSummary();
  ShowWindow();
}

// Keeps visual_ and estimates_ aligned with the process list: inserting at the index moves the
// later entries up by one, as the new process did in the list. The estimate gets the progress at
// the start as its first sample.
void TFilesProcessor::AddPanel(size_t index) {
  // The panel itself is made by the layout that follows the start, or by a
  // later tick.
  visual_.insert(visual_.begin() + static_cast<std::ptrdiff_t>(index), nullptr);
  TransferEstimate estimate;
  estimate.Sample(processes_->at(index).TotalProgress);
  estimates_.insert(estimates_.begin() + static_cast<std::ptrdiff_t>(index), std::move(estimate));
}

// Makes the panel and wires it, but does not place it. The caller must lay the panels out
// afterwards, which PanelOf and VisualProcesses do through RealignProcessesVisualy and LayPanels
// does in its own loop.
TVisualProcess* TFilesProcessor::MakePanel(size_t index) {
  TFileProcess& process = processes_->at(index);
  auto* panel = new TVisualProcess(ProcessesHolder, process.ThreadID());
  WireButtons(panel);
  visual_[index] = panel;
  panel->show();
  panel->AppearanceAnimation->Start();
  panel->ShowProgress(process, estimates_[index]);
  // A pause set before the panel existed was noted by SetPaused. It is applied after ShowProgress
  // and only if the process is still paused; the note is dropped in both cases.
  if (const auto paused =
          std::find(paused_unmade_.begin(), paused_unmade_.end(), process.ThreadID());
      paused != paused_unmade_.end()) {
    paused_unmade_.erase(paused);
    if (process.isPaused) panel->ShowPaused(true, static_cast<int>(index));
  }
  return panel;
}

// Returns the panel, making it even when its place is off the screen or an interval is running.
// Code that must read or change a panel goes through here; code that only refreshes one reads
// visual_ and skips null. An index out of range throws through at().
TVisualProcess* TFilesProcessor::PanelOf(size_t index) {
  if (visual_.at(index) != nullptr) return visual_[index];
  TVisualProcess* panel = MakePanel(index);
  RealignProcessesVisualy();
  return panel;
}

// Fills all the gaps first, so the caller gets a list without null entries. The panels are laid
// out once after the loop, not once for each panel made.
std::vector<TVisualProcess*>& TFilesProcessor::VisualProcesses() {
  bool made = false;
  for (size_t i = 0; i < visual_.size(); ++i) {
    if (visual_[i] == nullptr) {
      MakePanel(i);
      made = true;
    }
  }
  if (made) RealignProcessesVisualy();
  return visual_;
}

// The handlers capture no index, since a process that ends moves the ones behind it. They get the
// sender and look the process up at the time of the click.
void TFilesProcessor::WireButtons(TVisualProcess* panel) {
  panel->Pause->OnClick = [this](QObject* sender) { TogglePause(sender); };
  panel->Stop->OnClick = [this](QObject* sender) { TerminateProcess(sender); };
  // The option buttons are made when the panel first needs them.
  panel->OnOptionsMade = [this](TVisualProcess& made) {
    made.Retry->OnClick = [this](ui::TScene2D* sender) { RetryClicked(sender); };
    made.Overwrite->OnClick = [this](ui::TScene2D* sender) { OverwriteClicked(sender); };
    made.Skip->OnClick = [this](ui::TScene2D* sender) { SkipClicked(sender); };
    made.Accept->OnClick = [this](ui::TScene2D* sender) { AcceptClicked(sender); };
    made.Cancel->OnClick = [this](ui::TScene2D* sender) { CancelClicked(sender); };
  };
}

void TFilesProcessor::ShowOptions(size_t index, const ProcessFailure& failure) {
  // The callback's index refers to the process list; without an entry in visual_ there is nothing
  // to show the options in.
  if (index >= visual_.size()) return;
  PanelOf(index)->RaiseProcessError(processes_->at(index), failure);
  // The options change the panel's look, so the panels below it are placed again from its new
  // frame height.
  MainProgressLayoutResize();
  RealignProcessesVisualy();
  ApplyStyle();
}

// The first step after a quiet time is shown at once and starts the interval. Later steps within
// it only leave their thread identifier, once each, and are shown together on the tick with the
// values the processes have then.
void TFilesProcessor::ProcessStep(size_t index) {
  if (index >= visual_.size()) return;
  if (ProgressTimer.isActive()) {
    const uint32_t id = processes_->at(index).ThreadID();
    if (std::find(progress_waiting_.begin(), progress_waiting_.end(), id) ==
        progress_waiting_.end()) {
      progress_waiting_.push_back(id);
    }
  } else {
    ShowStep(index);
    // This must come before the timer is started. With ProgressTimer active, RequestSummary would
    // put the summary off to the next tick instead of the next turn of the event loop.
    RequestSummary();
    ProgressTimer.start();
  }
  // Called for each step, including those whose display is put off.
  if (OnStepEnded) OnStepEnded(index);
}

// The estimate is sampled even without a panel, so a panel made later starts with a usable rate.
void TFilesProcessor::ShowStep(size_t index) {
  TFileProcess& process = processes_->at(index);
  estimates_[index].Sample(process.TotalProgress);
  if (TVisualProcess* panel = visual_[index]) panel->ShowProgress(process, estimates_[index]);
}

// Runs when an interval ends. The layout comes first, so that panels it makes can take part in the
// progress below; the summary follows. If nothing was waiting the timer stays stopped, and the
// next step is shown without delay.
void TFilesProcessor::ShowWaitingProgress() {
  bool shown = false;
  if (layout_waiting_) {
    layout_waiting_ = false;
    LayPanels(true);
    shown = true;
  }
  if (!progress_waiting_.empty()) {
    std::vector<uint32_t> waiting;
    // The swap empties the member before the loop, so the list is ready to collect new identifiers
    // while these are shown.
    waiting.swap(progress_waiting_);
    for (const uint32_t id : waiting) {
      // A process may have ended since its step was noted, and others may have moved. The
      // identifier is therefore turned into an index only now, and one no longer found is dropped.
      const std::optional<size_t> index = processes_->IndexOf(id);
      if (index && *index < visual_.size()) ShowStep(*index);
    }
    shown = true;
  }
  if (summary_waiting_ || shown) {
    summary_waiting_ = false;
    RefreshSummary();
    // What comes within the next interval waits for it as well.
    ProgressTimer.start();
  }
}

// Called while the process is still in the list, since its type, files and folders are read here.
// The panel and estimate are erased now, and ProcessRemoved lays out what is left afterwards;
// between the two calls visual_ is one entry shorter than the list.
void TFilesProcessor::ProcessEnd(size_t index) {
  if (OnProcessEnded) OnProcessEnded(index);
  ShowWrittenFolders(processes_->at(index));
  if (index >= visual_.size()) return;
  std::erase(paused_unmade_, processes_->at(index).ThreadID());
  TVisualProcess* panel = visual_[index];
  visual_.erase(visual_.begin() + static_cast<std::ptrdiff_t>(index));
  estimates_.erase(estimates_.begin() + static_cast<std::ptrdiff_t>(index));
  if (panel != nullptr) {
    panel->hide();
    // The panel is hidden at once but lives until the event loop deletes it, so a click handler of
    // one of its buttons can still return if the end came during it.
    panel->deleteLater();
  }
}

void TFilesProcessor::ProcessRemoved() {
  // The panels below close the gap with the next tick while one is due: a
  // burst of ends moves them once.
  if (ProgressTimer.isActive() && !processes_->empty()) {
    // When the list is empty the layout is not put off, since the window is hidden just below and
    // should start from its empty height.
    layout_waiting_ = true;
  } else {
    RealignProcessesVisualy();
  }
  RefreshPauseAll();
  RequestSummary();
  if (processes_->empty()) Hide();
}

void TFilesProcessor::RealignProcessesVisualy() { LayPanels(!ProgressTimer.isActive()); }

// Walks down the panels with y in window coordinates. Missing panels are made only down to the
// screen's lower edge; those further down just take up a place. With make false, a missing panel
// on the screen is left to the next tick through layout_waiting_.
void TFilesProcessor::LayPanels(bool make) {
  RealignTimer.stop();
  const int screen_limit = ScreenLimit();
  int y = kFirstPanelTop;
  int shown_bottom = kFirstPanelTop;
  bool made = false;
  for (size_t i = 0; i < visual_.size(); ++i) {
    TVisualProcess* panel = visual_[i];
    if (panel == nullptr && y <= screen_limit) {
      if (make) {
        panel = MakePanel(i);
        made = true;
      } else {
        layout_waiting_ = true;
      }
    }
    if (panel == nullptr) {
      // The place of a panel not made yet: a panel in its progress look.
      y += kPanelHeight + kPanelGap;
      continue;
    }
    // The panels are children of the holder, which starts at 55 in the window. A panel at window
    // position 140 therefore gets 85.
    panel->SetY(y - kHolderY);
    if (!panel->Pause->isHidden()) {
      if (!processes_->at(i).isPaused) panel->SetRowColour(static_cast<int>(i));
    }
    // A panel showing options can have another height than one in its progress look, so the frame
    // is measured. A height of 69.6 gives 70, and with the gap the next panel starts 78 lower.
    y += static_cast<int>(std::lround(panel->Frame->height())) + kPanelGap;
    shown_bottom = y;
  }
  // TargetHeight counts the places of unmade panels too, while shown_height_ ends below the last
  // panel that exists. The window grows to the second, so it does not open empty space for panels
  // still to be made.
  TargetHeight = y + kBelowPanels;
  shown_height_ = shown_bottom + kBelowPanels;
  // Making panels opens an interval, so the starts that follow are gathered until the tick.
  if (made && !ProgressTimer.isActive()) ProgressTimer.start();
  RealignTimer.start();
}

// The lower edge of the usable screen in window coordinates. With the edge at 1039 and the
// window's top at 200 it is 839, so places starting at or above 839 get panels. Without a screen
// there is no limit and all panels are made.
int TFilesProcessor::ScreenLimit() const {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return std::numeric_limits<int>::max();
  return shown_on->availableGeometry().bottom() - geometry().top();
}

// Goes half of the remaining way on each tick and at least one pixel, so that the division cannot
// stall it. From 300 to 307 the heights are 303, 305, 306 and 307. Returns false once the target
// is reached, which stops RealignTimer.
bool TFilesProcessor::AnimateHeightStep() {
  const int current = height();
  const int target = shown_height_;
  if (current == target) return false;
  int step = (target - current) / 2;
  if (step == 0) step = target > current ? 1 : -1;
  resize(width(), current + step);
  return height() != target;
}

std::optional<size_t> TFilesProcessor::IndexOfSender(QObject* sender) const {
  return processes_->IndexOf(static_cast<uint32_t>(TagOf(sender)));
}

std::optional<size_t> TFilesProcessor::IndexOfSession(const QString& guid) const {
  for (size_t i = 0; i < processes_->size(); ++i) {
    // Processes without a session are passed over, so an empty GUID does not match them.
    const TFileProcess& process = processes_->at(i);
    if (process.Session != nullptr && QString::fromStdString(process.Session->GUID()) == guid) {
      return i;
    }
  }
  return std::nullopt;
}

// Tells the other side of a share about the pause. Processes without a session, or a window
// without the identity service, send nothing.
void TFilesProcessor::SendPause(const TFileProcess& process) {
  if (services_.uid == nullptr || process.Session == nullptr) return;
  services_.uid->send_messages(process.PIN,
                               "share|" + process.Session->GetSerialized() +
                                   (process.isPaused ? "|pause|true" : "|pause|false"));
}

void TFilesProcessor::TogglePause(QObject* sender) {
  const std::optional<size_t> index = IndexOfSender(sender);
  if (!index) return;
  SetPaused(*index);
  RefreshPauseAll();
}

// Flips the state rather than setting a given one, so TogglePauseAll has to skip the processes
// that already have the state it wants.
void TFilesProcessor::SetPaused(size_t index) {
  TFileProcess& process = processes_->at(index);
  process.isPaused = !process.isPaused;
  process.RequestHandOver();
  if (process.Type == TZEMProcessType::ptShare || process.Type == TZEMProcessType::ptReceive) {
    SendPause(process);
  }
  // The time spent paused is not counted against the rate.
  if (!process.isPaused) estimates_[index].Resume();
  if (TVisualProcess* panel = visual_[index]) {
    panel->ShowPaused(process.isPaused, static_cast<int>(index));
    return;
  }
  // The panel shows the pause when it is made.
  std::erase(paused_unmade_, process.ThreadID());
  if (process.isPaused) paused_unmade_.push_back(process.ThreadID());
}

void TFilesProcessor::TogglePauseAll() {
  // The direction comes from the button's state, not from each process: with two of three paused
  // the button still offers a pause, so the click pauses the third and leaves the other two alone.
  const bool pause = !AllPaused;
  for (size_t i = 0; i < processes_->size(); ++i) {
    TFileProcess& process = processes_->at(i);
    // A panel that waits for an answer keeps waiting.
    if ((visual_[i] != nullptr && visual_[i]->OptionsShown()) || process.isPaused == pause) {
      continue;
    }
    SetPaused(i);
  }
  RefreshPauseAll();
}

// Collects the folders an operation changed and tells the file windows. Moving three items from
// one folder to another reports both, with the source listed once; a copy or receive reports the
// destination, and deleting, encrypting or decrypting reports the sources.
void TFilesProcessor::ShowWrittenFolders(const TFileProcess& process) {
  std::vector<std::string> folders;
  switch (process.Type) {
    case TZEMProcessType::ptShare:
    case TZEMProcessType::ptDownload:
      // A share writes nothing here; a download writes into the cache.
      return;
    case TZEMProcessType::ptCopy:
    case TZEMProcessType::ptReceive:
      break;
    case TZEMProcessType::ptMove:
    case TZEMProcessType::ptDelete:
    case TZEMProcessType::ptEncrypt:
    case TZEMProcessType::ptDecrypt:
      // The folders the items were chosen in lost or renamed them.
      for (const TAdapterFileInfo& item : process.Files) {
        if (std::find(folders.begin(), folders.end(), item.Source) == folders.end()) {
          folders.push_back(item.Source);
        }
      }
      break;
  }
  const bool writes = process.Type == TZEMProcessType::ptCopy ||
                      process.Type == TZEMProcessType::ptMove ||
                      process.Type == TZEMProcessType::ptReceive;
  if (writes && !process.Destination.empty()) folders.push_back(process.Destination);
  if (folders.empty()) return;
  // Only windows that already exist are told, so the end of an operation does not cause one to be
  // built.
  for (TFileWindowBase* window : {FileWindowIfMade(), PopupWindowIfMade()}) {
    if (window != nullptr) window->OnOperationEnded(folders);
  }
}

void TFilesProcessor::RefreshPauseAll() {
  // An empty list counts as not paused, so the button returns to its pause look when the last
  // operation is gone.
  bool all = !processes_->empty();
  for (size_t i = 0; i < processes_->size(); ++i) all = all && processes_->at(i).isPaused;
  // The button already shows this state.
  if (all == AllPaused) return;
  AllPaused = all;
  if (all) {
    PauseAll->SetImage("copy_control_play_blue");
    PauseAll->SetHover("copy_control_play_black");
    PauseAll->SetHint(ui::TZEMHintStyle::hsTop, "Restart all processes");
  } else {
    PauseAll->SetImage("copy_control_pause_gray");
    PauseAll->SetHover("copy_control_pause_blue");
    PauseAll->SetHint(ui::TZEMHintStyle::hsTop, "Pause all processes");
  }
}

void TFilesProcessor::TerminateProcess(QObject* sender) {
  const std::optional<size_t> index = IndexOfSender(sender);
  if (!index) return;
  TVisualProcess* panel = PanelOf(*index);
  // Both buttons are disabled before the stop, so no second click reaches a process that is
  // already ending.
  panel->Pause->setEnabled(false);
  panel->Stop->setEnabled(false);
  StopProcess(*index);
}

void TFilesProcessor::StopProcess(size_t index) {
  if (index >= processes_->size()) return;
  TFileProcess& process = processes_->at(index);
  // Terminating is set before the list is asked to stop the process, so whatever runs during the
  // stop already sees the flag.
  process.Terminating = true;
  processes_->StopProcess(index);
}

// Passes the choice on together with the state of the check box, then returns the panel to its
// progress look. The panel usually gets another height by this, so the layout is done again. The
// time spent waiting for the answer is left out of the rate, as after a pause.
void TFilesProcessor::Answer(QObject* sender, ProcessChoice choice) {
  const std::optional<size_t> index = IndexOfSender(sender);
  if (!index) return;
  TVisualProcess* panel = PanelOf(*index);
  processes_->at(*index).Answer(choice, panel->CheckBox->isChecked());
  panel->RestoreProgressLook();
  estimates_[*index].Resume();
  panel->SetRowColour(static_cast<int>(*index));
  MainProgressLayoutResize();
  RealignProcessesVisualy();
  ApplyStyle();
}

void TFilesProcessor::RetryClicked(QObject* sender) { Answer(sender, ProcessChoice::kRetry); }
void TFilesProcessor::OverwriteClicked(QObject* sender) {
  Answer(sender, ProcessChoice::kOverwrite);
}
void TFilesProcessor::SkipClicked(QObject* sender) { Answer(sender, ProcessChoice::kSkip); }

void TFilesProcessor::AcceptClicked(QObject* sender) {
  auto* control = qobject_cast<ui::TTaliq2DControl*>(sender);
  if (control == nullptr) return;
  // The session GUID is kept instead of an index or pointer, because processes can start and end
  // while the user chooses a folder.
  const std::string guid = control->TagString.toStdString();
  // Without a folder choice the request stays where it is, in view.
  if (!ui::Windows().ChooseReceiveFolder) return;
  Hide();
  ui::Windows().ChooseReceiveFolder(guid, [this, guid](bool confirmed, std::string folder) {
    ShareLocationFinished(guid, confirmed, std::move(folder));
  });
}

// Cancel finds its process by the session GUID in the button's string tag, where the stop button
// uses the integer tag.
void TFilesProcessor::CancelClicked(QObject* sender) {
  auto* control = qobject_cast<ui::TTaliq2DControl*>(sender);
  if (control == nullptr) return;
  const std::optional<size_t> index = IndexOfSession(control->TagString);
  if (!index) return;
  TFileProcess& process = processes_->at(*index);
  process.Terminating = true;
  process.Stop();
}

void TFilesProcessor::ShareLocationFinished(const std::string& guid, bool confirmed,
                                            std::string folder) {
  // The window was hidden for the folder choice and comes back in either case. Without a
  // confirmation nothing else changes, so the request goes on waiting for an answer.
  ShowWindow();
  if (!confirmed) return;
  const std::optional<size_t> index = IndexOfSession(QString::fromStdString(guid));
  // The process may have ended while the folder was being chosen.
  if (!index) return;
  TFileProcess& process = processes_->at(*index);
  // The destination gets a closing slash, so "/home/in" becomes "/home/in/". An empty folder stays
  // empty and does not turn into the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // The destination is set before the first read is requested below, so it is known before the
  // other side is asked for data.
  process.Destination = folder;
  if (services_.uid != nullptr && process.Session != nullptr) {
    services_.uid->send_messages(process.PIN,
                                 "share|" + process.Session->GetSerialized() + kFirstRead);
  }
  TVisualProcess* panel = PanelOf(*index);
  panel->RestoreProgressLook();
  estimates_[*index].Resume();
  panel->SetRowColour(static_cast<int>(*index));
  panel->Info->SetText(DisplayText(AdjustFullName(OperationText(process), 280)));
  // Ends the wait that StartProcessSession set up, now that the destination is in place and the
  // panel shows progress again.
  process.SkipErrors = TSkipProcessType::stNone;
  process.isPaused = false;
  MainProgressLayoutResize();
  RealignProcessesVisualy();
  ApplyStyle();
}

void TFilesProcessor::SetGUIDByPIN(const std::string& pin, const std::string& guid) {
  for (size_t p = 0; p < processes_->size(); ++p) {
    TFileProcess& process = processes_->at(p);
    for (size_t i = 0; i < process.Files.size(); ++i) {
      const TAdapterFileInfo& item = process.Files[i];
      // An item whose GUID equals its PIN has not been given its own yet. Only the first such item
      // is changed, and it then no longer matches, so a second call with the same PIN reaches the
      // next one.
      if (item.PIN == pin && item.GUID == pin) {
        process.Files[i].GUID = guid;
        // The edit captures the index and GUID by value and so does not depend on this call's
        // variables. It checks the index against the list it is given.
        process.Edit([i, guid](TFileProcessFields& fields) {
          if (i < fields.Files.size()) fields.Files[i].GUID = guid;
        });
        return;
      }
    }
  }
}

// Passes the progress to the first item with this GUID. An unknown GUID is ignored.
void TFilesProcessor::UpdateProcessByGUID(const std::string& id, int64_t progress, int64_t size) {
  for (size_t p = 0; p < processes_->size(); ++p) {
    TFileProcess& process = processes_->at(p);
    for (size_t i = 0; i < process.Files.size(); ++i) {
      if (process.Files[i].GUID == id) {
        process.SetItemProgress(static_cast<int64_t>(i), progress, size);
        return;
      }
    }
  }
}

void TFilesProcessor::CancelProcessByGUID(const std::string& id) {
  for (size_t p = 0; p < processes_->size(); ++p) {
    const TFileProcess& process = processes_->at(p);
    if (std::any_of(process.Files.begin(), process.Files.end(),
                    [&](const TAdapterFileInfo& item) { return item.GUID == id; })) {
      // One matching item stops the whole process, including its other files. The loop ends here,
      // because the list may have changed by the stop.
      StopProcess(p);
      return;
    }
  }
}

QString TFilesProcessor::AdjustFullName(const QString& text, int max_width) {
  // The qualified name is needed: without it the member would call itself.
  return fileops::AdjustFullName(text, max_width);
}

// Places everything from the current width and height, so it can be called at any time. At a width
// of 500 the top strip runs from 26 to 474 and the right title piece from 192 to 460. The middle
// title piece runs from 62 to 434, which puts its ends 26 pixels inside the outer pieces.
void TFilesProcessor::ApplyStyle() {
  const int cw = width();
  const int ch = height();
  ui::TImage2D* top_left = frame_[0];
  ui::TImage2D* top_right = frame_[1];
  ui::TImage2D* top = frame_[2];
  ui::TImage2D* bottom_left = frame_[3];
  ui::TImage2D* bottom_right = frame_[4];
  ui::TImage2D* bottom = frame_[5];
  ui::TImage2D* left = frame_[6];
  ui::TImage2D* right = frame_[7];
  top_left->SetBounds(0, 0, kEdge, kTopHeight);
  top_right->SetBounds(cw - kEdge, 0, kEdge, kTopHeight);
  top->SetBounds(kEdge, 0, top_right->x() - top_left->width(), kTopHeight);
  bottom_left->SetBounds(0, ch - kBottomHeight, kEdge, kBottomHeight);
  bottom_right->SetBounds(cw - kEdge, ch - kBottomHeight, kEdge, kBottomHeight);
  bottom->SetBounds(kEdge, ch - kBottomHeight, bottom_right->x() - bottom_left->width(),
                    kBottomHeight);
  left->SetBounds(0, kTopHeight, kEdge, ch - kTopHeight - kBottomHeight);
  right->SetBounds(cw - kEdge, left->y(), left->width(), left->height());
  title_left_->SetBounds(36, 13, kTitleWidth, kTitleHeight);
  title_right_->SetBounds(cw - kTitleWidth - title_left_->x() - 4, title_left_->y(), kTitleWidth,
                          kTitleHeight);
  title_middle_->SetBounds(title_left_->x() + 26, title_left_->y(),
                           title_right_->width() + title_right_->x() - 26 - (title_left_->x() + 26),
                           kTitleHeight);
  left_button_->SetPosition(11, 18);
  right_button_->SetPosition(cw - 34, left_button_->y());
  CaptionText->SetBounds(2, 0, title_right_->width() + title_right_->x() - title_left_->x() - 2,
                         title_left_->height());
  // The holder reaches over the frame's inner edges: at a width of 500 it runs from 16 to 480, and
  // its lower end lies 17 pixels above the window's.
  ProcessesHolder->SetBounds(kHolderX, kHolderY, top_right->x() - 16 + 6,
                             bottom_left->y() - kHolderY + 42);
  // The frame lies under the content; the title bar and its caption over it.
  for (ui::TImage2D* piece : frame_) piece->lower();
  ProcessesHolder->raise();
  title_middle_->raise();
  title_right_->raise();
  title_left_->raise();
  CaptionText->raise();
  left_button_->raise();
  right_button_->raise();
}

// Works from right to left, since the percentage is placed against the pause button. In a layout
// 400 wide, a button of 13 stands at 387 and a text of 30 at 349. Must run again whenever a text
// changes its width.
void TFilesProcessor::MainProgressLayoutResize() {
  const int w = MainProgressLayout->width();
  TimeRemaining->SetX(w - TimeRemaining->width());
  PauseAll->SetX(w - PauseAll->width());
  Percent->SetX(PauseAll->x() - Percent->width() - 8);
  ProgressLine->SetWidth(w);
}

// Asks for a refresh without doing it. During an interval the tick takes care of it; otherwise the
// zero timer does, and requests made in the same turn share one refresh.
void TFilesProcessor::RequestSummary() {
  if (ProgressTimer.isActive()) {
    summary_waiting_ = true;
  } else if (!SummaryTimer.isActive()) {
    SummaryTimer.start();
  }
}

void TFilesProcessor::RefreshSummary() {
  summary_due_ = false;
  int64_t size = 0;
  int64_t done = 0;
  int64_t items = 0;
  std::optional<int64_t> longest;
  for (size_t i = 0; i < processes_->size(); ++i) {
    const TFileProcess& process = processes_->at(i);
    size += process.TotalSize;
    // Progress is capped at each process's own size, so one that reports too much cannot hide what
    // others still have to do. With sizes 200 and 100 and progress 50 and 120, 150 of 300 is done.
    done += std::min(process.TotalProgress, process.TotalSize);
    // A negative file index counts as the start. Of 10 files, index -1 leaves 10, index 3 leaves 7
    // and index 12 leaves 0.
    items +=
        process.Initializing
            ? process.FilesCount
            : std::max<int64_t>(process.FilesCount - std::max<int64_t>(process.FileIndex, 0), 0);
    if (i < estimates_.size()) {
      const std::optional<int64_t> left = estimates_[i].SecondsRemaining(process.TotalSize);
      // The processes run side by side, so the longest estimate is shown and not the sum: 40 and
      // 90 seconds give 90. If none has an estimate yet, dots are shown.
      if (left && (!longest || *left > *longest)) longest = left;
    }
  }
  const size_t count = processes_->size();
  ShowText(Information, count == 0   ? QString("No operations")
                        : count == 1 ? QString("1 operation")
                                     : QString("%1 operations").arg(count));
  ShowText(ItemsRemaining, QString("Items remaining: %1").arg(items));
  // A total of 0 gives 0 percent, which avoids a division by zero when nothing is running or no
  // sizes are known.
  const int percent = size > 0 ? ui::RoundProgressPercent(done, size) : 0;
  ShowText(Percent, QString("%1%").arg(percent));
  ShowText(TimeRemaining,
           "Time remaining: " +
               QString::fromStdString(longest ? TransferEstimate::FormatSeconds(*longest) : "..."));
  ProgressFill->SetWidth(ProgressLine->width() * percent / 100.0);
  MainProgressLayoutResize();
}

void TFilesProcessor::ShowWindow() {
  if (WindowShowing) {
    // Once for all the operations a turn of the event loop starts.
    if (!raise_due_) {
      raise_due_ = true;
      QTimer::singleShot(0, this, [this] {
        raise_due_ = false;
        // The window may have been hidden since the raise was requested, so its state is checked
        // again.
        if (WindowShowing) raise();
      });
    }
  } else {
    ShowTimer.start();
    Show();
  }
  // Centred only the first time; later shows keep the place the window was moved to.
  if (!WindowPlaced) {
    ui::CentreOn(this, ui::ApplicationMainForm());
    WindowPlaced = true;
  }
}

void TFilesProcessor::showEvent(QShowEvent* event) {
  TTaliq2DForm::showEvent(event);
  WindowShowing = true;
  // Catches up the summary the constructor left out. Once any refresh has run, summary_due_ is
  // false and showing costs nothing extra.
  if (summary_due_) RefreshSummary();
}

void TFilesProcessor::hideEvent(QHideEvent* event) {
  TTaliq2DForm::hideEvent(event);
  WindowShowing = false;
}

void TFilesProcessor::resizeEvent(QResizeEvent* event) {
  TTaliq2DForm::resizeEvent(event);
  // Each step of the height animation passes through here, which keeps the lower frame pieces at
  // the window's edge while it grows or shrinks.
  ApplyStyle();
}

void TFilesProcessor::moveEvent(QMoveEvent* event) {
  TTaliq2DForm::moveEvent(event);
  // Moved up, the window may bring places of panels not made yet onto the
  // screen.
  if (std::find(visual_.begin(), visual_.end(), nullptr) != visual_.end()) {
    RealignProcessesVisualy();
  }
}

}  // namespace taliq::fileops
