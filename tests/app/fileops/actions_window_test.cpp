// The Actions window and its panels on real workers, the local adapter and
// real files in a temporary HOME: failures answered by clicking the panel's
// real buttons, pausing and stopping, the receive request, the layout and
// the shortened names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/adjust_full_name.h"
#include "app/fileops/core/transfer_estimate.h"
#include "app/fileops/files_processor.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "identity/network_session.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/round_progress.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::ReadFile;
using taliq::test::WriteFile;
using ui::testing::SpinUntil;

// A click where a person would click: the widget under the control's centre
// gets the press and the release.
void Click(QWidget* control) {
  QWidget* window = control->window();
  const QPoint at = control->mapTo(window, control->rect().center());
  // The window grows toward the height its panels need, step by step: the
  // control can be hit once it shows.
  SpinUntil(
      [&] {
        QWidget* hit = window->childAt(at);
        return hit == control || (hit != nullptr && control->isAncestorOf(hit));
      },
      3000);
  QWidget* target = window->childAt(at);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window, at));
}

// The option buttons shown, left to right.
std::vector<QString> Buttons(TVisualProcess* panel) {
  std::vector<ui::TZEMButton*> shown;
  for (ui::TZEMButton* b :
       {panel->Accept, panel->Overwrite, panel->Retry, panel->Skip, panel->Cancel}) {
    if (!b->isHidden()) shown.push_back(b);
  }
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  std::vector<QString> captions;
  for (ui::TZEMButton* b : shown) captions.push_back(b->Text());
  return captions;
}

class ActionsWindowTest : public ui::testing::QtTest {
 protected:
  ActionsWindowTest() {
    CurrentApplicationID = 5;
    ui::Windows().Clear();
    window_ = std::make_unique<TFilesProcessor>(FileProcessServices{&fs_, nullptr});
    // The step hook counts what the worker reports, before the window shows it.
    FileProcessList& list = window_->Processes();
    auto shown = list.OnShowOptions;
    list.OnShowOptions = [this, shown](size_t index, const ProcessFailure& failure) {
      failures_.push_back(failure);
      silent_seen_ = 0;
      shown(index, failure);
    };
  }
  ~ActionsWindowTest() override {
    window_.reset();
    ui::Windows().Clear();
    CurrentApplicationID = 0;
  }

  std::string P(const std::string& relative) const { return (home_.home() / relative).string(); }
  TAdapterFileInfo Item(const std::string& relative) {
    return FileOperationItem(P(relative), fs_.LocalAdapter());
  }
  TVisualProcess* Panel(size_t index = 0) { return window_->PanelOf(index); }
  bool WaitOptions(size_t index = 0) {
    return SpinUntil(
        [&] { return window_->Processes().size() > index && Panel(index)->OptionsShown(); });
  }
  bool WaitEnd() {
    return SpinUntil([&] { return window_->Processes().empty(); });
  }
  test::TempHome home_;
  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  tfs fs_;
  std::unique_ptr<TFilesProcessor> window_;
  std::vector<ProcessFailure> failures_;
  int silent_seen_ = 0;
};

// A copy into a folder under a regular file fails; the panel shows the
// error as designed and "Skip" (clicked) ends the operation.
TEST_F(ActionsWindowTest, RealFailureShowsTheErrorDisplayAndSkipEndsIt) {
  WriteFile(P("in/notes.md"), "notes");
  WriteFile(P("blocker"), "a file");
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/notes.md")}, P("blocker/sub"), 0);
  ASSERT_TRUE(WaitOptions());
  TVisualProcess* panel = Panel();
  TFileProcess& process = window_->Processes().at(0);
  EXPECT_TRUE(process.isPaused);
  EXPECT_EQ(process.SkipErrors, TSkipProcessType::stWait);
  EXPECT_EQ(panel->TimeRemainingLabel->GetText(), "Error:");
  EXPECT_FALSE(panel->TimeRemaining->GetText().isEmpty());
  EXPECT_EQ(panel->ItemsRemainingLabel->GetStrippedHTMLText().toStdString(), P("in/notes.md"));
  EXPECT_TRUE(panel->ItemsRemaining->isHidden());
  EXPECT_TRUE(panel->Pause->isHidden());
  EXPECT_TRUE(panel->CheckBox->isChecked());
  EXPECT_EQ(panel->CheckBox->Caption()->GetStrippedHTMLText(), "Apply this action to all objects");
  EXPECT_EQ(panel->Frame->height(), panel->InfoFrame->height() + 80);
  EXPECT_EQ(Buttons(panel), (std::vector<QString>{"Overwrite", "Skip"}));
  EXPECT_EQ(panel->Skip->x() + panel->Skip->width(), kPanelWidth - 8);
  EXPECT_EQ(panel->Skip->y() + panel->Skip->height(), panel->Frame->height() - 8);
  EXPECT_TRUE(window_->WindowShowing);

  Click(panel->Skip);
  ASSERT_TRUE(WaitEnd());
  EXPECT_FALSE(fsys::exists(P("blocker/sub")));
  EXPECT_EQ(ReadFile(P("blocker")), "a file");
  EXPECT_FALSE(window_->WindowShowing);
  EXPECT_EQ(window_->TargetHeight, kFirstPanelTop + kBelowPanels);
}

// Every set of options against the buttons shown, right to left from the
// frame's right edge; a long path wraps in 300 px and grows the panel.
TEST_F(ActionsWindowTest, OptionSetsAndTheirButtons) {
  TFileProcess process(nullptr, {});
  TVisualProcess panel(window_->ProcessesHolder, 7);
  using O = TProcessOption;
  const struct {
    TProcessOptions options;
    std::vector<QString> buttons;
  } cases[] = {
      {{O::optCancel}, {"Skip"}},
      {{O::optTryAgain, O::optCancel}, {"Try again", "Skip"}},
      {{O::optOverwrite, O::optCancel}, {"Overwrite", "Skip"}},
      {{O::optOverwrite, O::optTryAgain, O::optCancel}, {"Overwrite", "Try again", "Skip"}},
      {{O::optTryAgain}, {"Try again"}},
  };
  for (const auto& c : cases) {
    panel.RestoreProgressLook();
    ProcessFailure failure{c.options, "Access denied", "/short/path", 0};
    panel.RaiseProcessError(process, failure);
    EXPECT_EQ(Buttons(&panel), c.buttons);
    EXPECT_EQ(panel.InfoFrame->height(), kPanelHeight);
    // 8 apart, the rightmost 8 from the edge.
    int right = kPanelWidth - 8;
    std::vector<ui::TZEMButton*> shown;
    for (ui::TZEMButton* b : {panel.Skip, panel.Retry, panel.Overwrite}) {
      if (!b->isHidden()) {
        EXPECT_EQ(b->x() + b->width(), right) << b->Text().toStdString();
        right = b->x() - 8;
      }
    }
  }
  EXPECT_EQ(panel.Skip->Style(), "gray");
  EXPECT_EQ(panel.Retry->Style(), "green");
  panel.RestoreProgressLook();
  const std::string long_path = "/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" +
                                std::string(40, 'c') + "/" + std::string(40, 'd') + ".txt";
  panel.RaiseProcessError(process, ProcessFailure{{O::optCancel}, "", long_path, 0});
  EXPECT_LE(panel.ItemsRemainingLabel->width(), kErrorPathWidth);
  EXPECT_GT(panel.InfoFrame->height(), kPanelHeight);
  EXPECT_EQ(panel.InfoFrame->height(),
            panel.ItemsRemainingLabel->height() + panel.ItemsRemainingLabel->y() + 16);
  EXPECT_EQ(panel.CheckBox->y(), panel.InfoFrame->height() + 14);
  panel.RestoreProgressLook();
  EXPECT_EQ(panel.Frame->height(), kPanelHeight);
  EXPECT_FALSE(panel.Pause->isHidden());
  EXPECT_EQ(panel.ItemsRemainingLabel->GetStrippedHTMLText(), "Items remaining:");
}

// "Try again" for all: the item is retried 32 times without asking, then the
// options come back; once the source is back the copy completes.
TEST_F(ActionsWindowTest, TryAgainForAllAgainstAnItemThatFails40Times) {
  const std::string content(300000, 'x');
  WriteFile(P("in/song.flac"), content);
  fsys::create_directories(P("out"));
  int silent = 0;
  FileProcessList& list = window_->Processes();
  auto step = list.OnStepEnded;
  list.OnStepEnded = [&, step](size_t index) {
    TFileProcess& process = list.at(index);
    // The source disappears once counted, and comes back after the 40th
    // failed attempt.
    if (!process.Initializing && fsys::exists(P("in/song.flac")) && failures_.empty()) {
      fsys::rename(P("in/song.flac"), P("song.away"));
    }
    if (process.SkipCounter > silent_seen_) {
      silent += process.SkipCounter - silent_seen_;
      silent_seen_ = process.SkipCounter;
    }
    if (static_cast<int>(failures_.size()) + silent == 40 && fsys::exists(P("song.away"))) {
      fsys::rename(P("song.away"), P("in/song.flac"));
    }
    step(index);
  };
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/song.flac")}, P("out"), 0);
  ASSERT_TRUE(WaitOptions());
  EXPECT_EQ(Buttons(Panel()), (std::vector<QString>{"Try again", "Skip"}));
  Click(Panel()->Retry);
  EXPECT_EQ(window_->Processes().at(0).SkipErrors, TSkipProcessType::stRetry);
  ASSERT_TRUE(SpinUntil([&] { return failures_.size() == 2; }));
  ASSERT_TRUE(WaitOptions());
  EXPECT_EQ(silent, kMaxSilentRetries);
  Click(Panel()->Retry);
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(failures_.size(), 2u);
  EXPECT_EQ(static_cast<int>(failures_.size()) + silent, 40);
  EXPECT_EQ(ReadFile(P("out/song.flac")), content);
}

// "Skip" for all leaves every failing item without asking again; "Skip"
// alone asks for each of them.
TEST_F(ActionsWindowTest, SkipForAllAndSkipOnceAcrossThreeFailingItems) {
  for (bool for_all : {true, false}) {
    SCOPED_TRACE(for_all);
    failures_.clear();
    fsys::remove_all(P("in"));
    fsys::remove_all(P("out"));
    std::vector<TAdapterFileInfo> items;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      WriteFile(P(std::string("in/") + name), std::string("new ") + name);
      WriteFile(P(std::string("out/") + name), std::string("old ") + name);
      items.push_back(Item(std::string("in/") + name));
    }
    window_->StartProcess(TZEMProcessType::ptCopy, items, P("out"), 0);
    for (size_t asked = 0; asked < (for_all ? 1u : 3u); ++asked) {
      ASSERT_TRUE(
          SpinUntil([&] { return failures_.size() == asked + 1 && Panel()->OptionsShown(); }));
      EXPECT_EQ(failures_.back().item, P(std::string("in/") + "abc"[asked] + ".txt"));
      if (!for_all) Click(Panel()->CheckBox);
      EXPECT_EQ(Panel()->CheckBox->isChecked(), for_all);
      Click(Panel()->Skip);
    }
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(failures_.size(), for_all ? 1u : 3u);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      EXPECT_EQ(ReadFile(P(std::string("out/") + name)), std::string("old ") + name);
    }
  }
}

// "Overwrite" onto an existing file: it is replaced by the source's content.
TEST_F(ActionsWindowTest, OverwriteReplacesTheExistingDestination) {
  const std::string fresh(1500000, 'n');
  WriteFile(P("in/report.pdf"), fresh);
  WriteFile(P("out/report.pdf"), "an older report");
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/report.pdf")}, P("out"), 0);
  ASSERT_TRUE(WaitOptions());
  EXPECT_EQ(Buttons(Panel()), (std::vector<QString>{"Overwrite", "Skip"}));
  Click(Panel()->CheckBox);
  Click(Panel()->Overwrite);
  EXPECT_EQ(window_->Processes().at(0).SkipErrors, TSkipProcessType::stNone);
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(ReadFile(P("out/report.pdf")), fresh);
  EXPECT_EQ(ReadFile(P("in/report.pdf")), fresh);
  EXPECT_EQ(failures_.size(), 1u);
}

// The stop button ends an operation that waits on its options.
TEST_F(ActionsWindowTest, StopDuringTheOptions) {
  WriteFile(P("in/a.txt"), "new");
  WriteFile(P("out/a.txt"), "old");
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/a.txt")}, P("out"), 0);
  ASSERT_TRUE(WaitOptions());
  Click(Panel()->Stop);
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(ReadFile(P("out/a.txt")), "old");
  EXPECT_TRUE(window_->VisualProcesses().empty());
  EXPECT_FALSE(window_->WindowShowing);
}

// Steps that follow closely wait for the pacing interval: the first shows
// at once, the later ones only when the interval runs out, and then the panel
// shows the operation's last step.
TEST_F(ActionsWindowTest, CloseStepsWaitForTheIntervalAndTheLastOneShows) {
  std::vector<TAdapterFileInfo> items;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "in/f" + std::to_string(i) + ".txt";
    WriteFile(P(name), "x");
    items.push_back(Item(name));
  }
  fsys::create_directories(P("out"));
  // The interval does not run out by itself while the test looks.
  window_->ProgressTimer.setInterval(3600 * 1000);
  FileProcessList& list = window_->Processes();
  // The worker hands over every step, so that steps follow closely.
  list.HandOverInterval = std::chrono::milliseconds(0);
  auto step = list.OnStepEnded;
  int steps = 0;
  QString first_shown;
  list.OnStepEnded = [&, step](size_t index) {
    step(index);
    if (++steps == 1) first_shown = Panel()->ItemsRemaining->GetText();
    TFileProcess& process = list.at(index);
    // Stopped with three of six items copied (paused before its next step).
    if (!process.Initializing && process.FileIndex == 2) process.isPaused = true;
  };
  window_->StartProcess(TZEMProcessType::ptCopy, items, P("out"), 0);
  ASSERT_TRUE(SpinUntil([&] { return !list.empty() && list.at(0).isPaused; }));
  EXPECT_GT(steps, 6);
  EXPECT_EQ(Panel()->ItemsRemaining->GetText(), first_shown);
  window_->ProgressTimer.start(0);
  ASSERT_TRUE(SpinUntil([&] { return Panel()->ItemsRemaining->GetText() == "4"; }));
  // The window's summary line follows at the next turn of the event loop.
  EXPECT_TRUE(SpinUntil([&] { return window_->ItemsRemaining->GetText() == "Items remaining: 4"; }))
      << window_->ItemsRemaining->GetText().toStdString();
  window_->TogglePause(Panel()->Pause);
  ASSERT_TRUE(WaitEnd());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadFile(P("out/f" + std::to_string(i) + ".txt")), "x");
}

// The panel stack's height: 208 for none, each 90 px panel 98 more; the
// window grows toward it step by step.
TEST_F(ActionsWindowTest, TargetHeightWithZeroOneAndFourOperations) {
  window_->RealignProcessesVisualy();
  EXPECT_EQ(window_->TargetHeight, 208);
  WriteFile(P("in/a.txt"), "a");
  for (int n = 1; n <= 4; ++n) {
    fsys::create_directories(P("out" + std::to_string(n)));
    window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/a.txt")}, P("out" + std::to_string(n)),
                          0);
    // Paused (by its button's handler) before its first step, so it stays.
    window_->TogglePause(Panel(static_cast<size_t>(n - 1))->Pause);
    if (n == 1) {
      EXPECT_EQ(window_->TargetHeight, 208 + 98);
    }
  }
  EXPECT_EQ(window_->TargetHeight, 208 + 4 * 98);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(Panel(static_cast<size_t>(n))->y() + 55, kFirstPanelTop + n * 98);
  }
  int steps = 0;
  while (window_->AnimateHeightStep()) ++steps;
  EXPECT_GT(steps, 1);
  EXPECT_EQ(window_->height(), window_->TargetHeight);
}

// The panels that stand on the screen; the rest wait below its bottom.
size_t PanelsOnScreen(const TFilesProcessor& window, size_t count) {
  const int bottom = window.screen()->availableGeometry().bottom();
  size_t shown = 0;
  while (shown < count &&
         window.geometry().top() + kFirstPanelTop + static_cast<int>(shown) * 98 <= bottom) {
    ++shown;
  }
  return shown;
}

// A burst of operations: the first panel shows at once, the others with the
// next tick and only as far as the screen reaches; a panel below it is made
// when it is asked for (in its paused look, when "Pause all" paused it) or
// when the panels above it end. The stack keeps every panel's place.
TEST_F(ActionsWindowTest, PanelsOfABurstAreMadeWhenTheyComeIntoView) {
  constexpr size_t kCount = 12;
  window_->ProgressTimer.setInterval(3600 * 1000);
  window_->move(0, 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < kCount; ++i) {
    names.push_back("in/f" + std::to_string(i) + ".txt");
    WriteFile(P(names.back()), "content " + std::to_string(i));
    fsys::create_directories(P("out" + std::to_string(i)));
  }
  for (size_t i = 0; i < kCount; ++i) {
    ui::Windows().StartProcess(TZEMProcessType::ptCopy, {Item(names[i])},
                               P("out" + std::to_string(i)), 0);
  }
  // Paused before their first step: the workers meet the main thread only
  // once this returns.
  window_->TogglePauseAll();
  ASSERT_EQ(window_->Processes().size(), kCount);
  EXPECT_TRUE(window_->PanelMade(0));
  for (size_t i = 1; i < kCount; ++i) EXPECT_FALSE(window_->PanelMade(i)) << i;
  EXPECT_EQ(window_->TargetHeight, 208 + static_cast<int>(kCount) * 98);

  const size_t on_screen = PanelsOnScreen(*window_, kCount);
  ASSERT_GE(on_screen, 2u);
  ASSERT_LT(on_screen, 9u);
  window_->ProgressTimer.start(0);
  ASSERT_TRUE(SpinUntil([&] { return window_->PanelMade(on_screen - 1); }));
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(window_->PanelMade(i), i < on_screen) << i;
  // The window reaches down to its last made panel.
  while (window_->AnimateHeightStep()) {
  }
  EXPECT_EQ(window_->height(), kFirstPanelTop + static_cast<int>(on_screen) * 98 + kBelowPanels);

  // Asked for, a panel below the screen is made in its place and its look.
  TVisualProcess* asked = window_->PanelOf(9);
  EXPECT_EQ(asked->y() + 55, kFirstPanelTop + 9 * 98);
  EXPECT_EQ(asked->Pause->Hint(), "Restart process");
  EXPECT_EQ(Panel(1)->Pause->Hint(), "Restart process");
  EXPECT_FALSE(window_->PanelMade(on_screen));
  while (window_->AnimateHeightStep()) {
  }
  EXPECT_EQ(window_->height(), kFirstPanelTop + 10 * 98 + kBelowPanels);
  EXPECT_EQ(window_->TargetHeight, 208 + static_cast<int>(kCount) * 98);

  // Two operations above end: the next place on the screen gets its panel.
  window_->StopProcess(0);
  window_->StopProcess(1);
  ASSERT_TRUE(SpinUntil([&] { return window_->Processes().size() == kCount - 2; }));
  window_->ProgressTimer.start(0);
  ASSERT_TRUE(SpinUntil([&] { return window_->PanelMade(on_screen - 1); }));
  for (size_t i = 0; i < on_screen; ++i) {
    EXPECT_EQ(Panel(i)->y() + 55, kFirstPanelTop + static_cast<int>(i) * 98) << i;
  }

  window_->ProgressTimer.setInterval(kProgressIntervalMs);
  window_->TogglePauseAll();
  ASSERT_TRUE(WaitEnd());
  for (size_t i = 2; i < kCount; ++i) {
    EXPECT_EQ(ReadFile(P("out" + std::to_string(i) + "/f" + std::to_string(i) + ".txt")),
              "content " + std::to_string(i));
  }
}

// Fifty copies started together through the registry, as a drop of fifty
// files starts them, end together: no panel is left behind, the window hides
// and its summary line says that nothing is left.
TEST_F(ActionsWindowTest, FiftyOperationsEndingTogetherLeaveNothingBehind) {
  constexpr int kCount = 50;
  const std::string block(64 * 1024, 'b');
  fsys::create_directories(P("out"));
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "in/photo-" + std::to_string(i) + ".bin";
    WriteFile(P(name), block + std::to_string(i));
    ui::Windows().StartProcess(TZEMProcessType::ptCopy, {Item(name)}, P("out"), 0);
  }
  EXPECT_TRUE(window_->WindowShowing);
  ASSERT_TRUE(WaitEnd());
  EXPECT_TRUE(window_->VisualProcesses().empty());
  EXPECT_FALSE(window_->WindowShowing);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_->ProcessesHolder->findChildren<TVisualProcess*>().empty());
  EXPECT_TRUE(SpinUntil([&] { return window_->Information->GetText() == "No operations"; }))
      << window_->Information->GetText().toStdString();
  EXPECT_EQ(window_->ItemsRemaining->GetText(), "Items remaining: 0");
  EXPECT_EQ(window_->Percent->GetText(), "0%");
  EXPECT_EQ(window_->TargetHeight, 208);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(ReadFile(P("out/photo-" + std::to_string(i) + ".bin")), block + std::to_string(i));
  }
}

// The window stands over the main window the first time only.
TEST_F(ActionsWindowTest, PlacedOverTheMainWindowTheFirstTimeOnly) {
  ui::TTaliq2DForm main_window;
  main_window.setGeometry(100, 80, 800, 600);
  ui::Windows().FilesForm.Set(&main_window);
  WriteFile(P("in/a.txt"), "a");
  fsys::create_directories(P("out"));
  fsys::create_directories(P("out2"));
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/a.txt")}, P("out"), 0);
  EXPECT_EQ(window_->x(), 100 + 400 - window_->width() / 2);
  EXPECT_EQ(window_->y(), 80 + 300 - window_->height() / 2);
  ASSERT_TRUE(WaitEnd());
  window_->move(20, 30);
  window_->StartProcess(TZEMProcessType::ptCopy, {Item("in/a.txt")}, P("out2"), 0);
  EXPECT_EQ(window_->pos(), QPoint(20, 30));
  ASSERT_TRUE(WaitEnd());
}

// Shortened names, measured with the caption font.
TEST_F(ActionsWindowTest, AdjustFullNameFitsTheWidth) {
  const QFontMetricsF metrics(ui::CaptionFont());
  EXPECT_EQ(TFilesProcessor::AdjustFullName("Tom & Jerry", 400), "Tom && Jerry");
  const QString path = "/home/ada/Documents/Projects/Analytical engine/notes on the table.md";
  for (int width : {250, 120, 60}) {
    const QString shown = TFilesProcessor::AdjustFullName(path, width);
    EXPECT_LT(metrics.horizontalAdvance(shown), width) << width;
    EXPECT_TRUE(shown.contains("...")) << width;
    EXPECT_TRUE(shown.startsWith(width >= 120 ? "/home" : "/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".md")) << shown.toStdString();
  }
  // Not even "..." fits: it still ends, at 16 px or less.
  EXPECT_LE(metrics.horizontalAdvance(TFilesProcessor::AdjustFullName(path, 5)), 16);
  EXPECT_EQ(DisplayText("a && <b>"), "a &amp; &lt;b&gt;");
}

// The estimate waits for two seconds of samples, on a clock the test moves.
TEST(TransferEstimate, SmoothedRateAfterTwoSeconds) {
  auto now = std::chrono::steady_clock::time_point{};
  TransferEstimate estimate([&] { return now; });
  estimate.Sample(0);
  now += std::chrono::seconds(1);
  estimate.Sample(1000000);
  EXPECT_EQ(estimate.TimeRemainingText(10000000), "...");
  now += std::chrono::seconds(1);
  estimate.Sample(2000000);
  ASSERT_TRUE(estimate.Rate());
  EXPECT_NEAR(*estimate.Rate(), 1000000, 1);
  EXPECT_EQ(estimate.TimeRemainingText(10000000), "8 s");
  // A pause does not count as slow progress.
  now += std::chrono::seconds(60);
  estimate.Resume();
  now += std::chrono::seconds(1);
  estimate.Sample(3000000);
  EXPECT_NEAR(*estimate.Rate(), 1000000, 1);
  EXPECT_EQ(TransferEstimate::FormatSeconds(185), "3 min 05 s");
  EXPECT_EQ(TransferEstimate::FormatSeconds(7620), "2 h 07 min");
}

// With the signed-in fixture: pause texts of a share, none of a copy; the
// pause-all caption; the receive request of one and of three entries, and
// its acceptance.
class ActionsContactTest : public ui::testing::QtTest {
 protected:
  ActionsContactTest() {
    CurrentApplicationID = 5;
    ui::Windows().Clear();
    profile_.uid().SendToSupernodes = [this](uint8_t, const std::string& payload) {
      sent_.push_back(payload);
      return true;
    };
    window_ = std::make_unique<TFilesProcessor>(FileProcessServices{&fs_, &profile_.uid()});
  }
  ~ActionsContactTest() override {
    window_.reset();
    profile_.uid().SendToSupernodes = nullptr;
    ui::Windows().Clear();
    CurrentApplicationID = 0;
  }
  std::vector<std::string> Matching(const std::string& word) const {
    std::vector<std::string> found;
    for (const std::string& s : sent_) {
      if (s.find(word) != std::string::npos) found.push_back(s);
    }
    return found;
  }

  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_;
  tfs fs_;
  std::unique_ptr<TFilesProcessor> window_;
  std::vector<std::string> sent_;
};

TEST_F(ActionsContactTest, PauseTextsAndThePauseAllCaption) {
  const std::string contact = test::SignedInProfile::Contacts()[0].pin;
  const std::string file = (profile_.home() / "report.pdf").string();
  WriteFile(file, "report");
  fsys::create_directories(profile_.home() / "out");
  window_->StartProcess(TZEMProcessType::ptCopy, {FileOperationItem(file, fs_.LocalAdapter())},
                        (profile_.home() / "out").string(), 0);
  window_->StartProcess(TZEMProcessType::ptShare, {FileOperationItem(file, fs_.LocalAdapter())},
                        contact, 0);
  TFileProcess& share = window_->Processes().at(1);
  EXPECT_EQ(share.PIN, contact);
  // The window stands at its height before the first click, as it does by
  // the time a person clicks: the copy is paused before its first step
  // rather than racing the growth of the window to its end.
  while (window_->AnimateHeightStep()) {
  }
  Click(window_->PanelOf(0)->Pause);
  EXPECT_TRUE(Matching("|pause|").empty());
  EXPECT_FALSE(window_->AllPaused);
  EXPECT_EQ(window_->PauseAll->Hint(), "Pause all processes");
  Click(window_->PanelOf(1)->Pause);
  EXPECT_TRUE(window_->AllPaused);
  EXPECT_EQ(window_->PauseAll->Hint(), "Restart all processes");
  EXPECT_EQ(window_->PanelOf(1)->Pause->Hint(), "Restart process");
  Click(window_->PanelOf(1)->Pause);
  EXPECT_EQ(window_->PauseAll->Hint(), "Pause all processes");
  const std::string serial = share.Session->GetSerialized();
  EXPECT_EQ(Matching("|pause|"),
            (std::vector<std::string>{contact + ";share|" + serial + "|pause|true",
                                      contact + ";share|" + serial + "|pause|false"}));
  Click(window_->PanelOf(1)->Stop);
  EXPECT_FALSE(Matching("|cancel|true").empty());
}

TEST_F(ActionsContactTest, ReceiveRequestOfOneAndOfThreeEntries) {
  const test::ProfileContact& grace = test::SignedInProfile::Contacts()[0];
  std::string asked_guid;
  std::function<void(bool, std::string)> finish;
  ui::Windows().ChooseReceiveFolder = [&](const std::string& guid,
                                          std::function<void(bool, std::string)> done) {
    asked_guid = guid;
    finish = std::move(done);
  };
  for (int entries : {1, 3}) {
    SCOPED_TRACE(entries);
    std::vector<TAdapterFileInfo> items(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
      items[static_cast<size_t>(i)].FileName = "photo" + std::to_string(i) + ".jpg";
    auto session = std::make_shared<TZEMNetworkSession>();
    const size_t index = window_->Processes().size();
    window_->StartProcessSession(TZEMProcessType::ptReceive, items, grace.pin, session, 0);
    TVisualProcess* panel = window_->PanelOf(index);
    EXPECT_TRUE(window_->Processes().at(index).isPaused);
    EXPECT_EQ(panel->TimeRemainingLabel->GetText(), "Contact:");
    EXPECT_EQ(panel->TimeRemaining->GetText().toStdString(), grace.alias);
    EXPECT_EQ(panel->ItemsRemainingLabel->GetStrippedHTMLText(), "Object: photo0.jpg");
    ASSERT_NE(panel->Avatar, nullptr);
    EXPECT_EQ(panel->Avatar->PIN().toStdString(), grace.pin);
    EXPECT_TRUE(panel->Icon->isHidden());
    EXPECT_EQ(panel->CheckBox->isHidden(), entries > 1);
    // "Open object after receive is completed" starts unticked.
    EXPECT_FALSE(panel->CheckBox->isChecked());
    EXPECT_EQ(Buttons(panel), (std::vector<QString>{"Accept", "Cancel"}));
    EXPECT_EQ(panel->Accept->TagString.toStdString(), session->GUID());
    EXPECT_EQ(panel->Cancel->Style(), "red");
  }
  // The first request is accepted into a folder; the second is cancelled.
  Click(window_->PanelOf(0)->Accept);
  EXPECT_FALSE(window_->WindowShowing);
  ASSERT_TRUE(finish);
  EXPECT_EQ(asked_guid, window_->Processes().at(0).Session->GUID());
  const std::string folder = (profile_.home() / "Downloads").string();
  finish(true, folder);
  TFileProcess& accepted = window_->Processes().at(0);
  EXPECT_EQ(accepted.Destination, folder + "/");
  EXPECT_FALSE(accepted.isPaused);
  EXPECT_EQ(window_->PanelOf(0)->Avatar, nullptr);
  EXPECT_FALSE(window_->PanelOf(0)->Pause->isHidden());
  EXPECT_EQ(Matching("|read|0|65400").size(), 1u);
  EXPECT_TRUE(window_->WindowShowing);
  Click(window_->PanelOf(1)->Cancel);
  ASSERT_TRUE(SpinUntil([&] { return window_->Processes().size() == 1; }));
}

}  // namespace
}  // namespace taliq::fileops
