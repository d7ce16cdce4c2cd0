// A message box with three buttons and two check boxes, built, shown and
// grabbed, then answered: ours (the message-box service filling the skinned
// window, with its type icon from the image store) against Qt's QMessageBox
// with the same texts, built, shown, grabbed and answered the same way, in
// one run and alternating, on the offscreen platform. Reports ours per box,
// "vs_qmessagebox" (QMessageBox's time over ours; above 1 ours is faster) and
// the load average. Bar: at most 3 times QMessageBox's time (ratio 0.33).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "bench/offscreen_app.h"
#include "bench/ratio.h"
#include "ui/framework/button.h"
#include "ui/framework/form.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/module.h"

namespace {

constexpr char kText[] =
    "Another file with this name exists in the destination folder. Do you want to replace it, "
    "keep both files, or skip this file?";
constexpr char kChecks[] = "Do this for all remaining conflicts|Remember my choice";
constexpr char kButtons[] = "Replace,Keep both,Skip";

QApplication& App() { return taliq::bench::OffscreenApp("ui_message_box_bench"); }

struct Ours {
  taliq::ui::TTaliq2DForm parent;
  taliq::ui::TInfoBoxForm form;
  Ours() {
    parent.SetBounds(0, 0, 1024, 768);
    taliq::ui::InfoBoxForm = &form;
  }
  ~Ours() { taliq::ui::InfoBoxForm = nullptr; }

  // One box: built, shown, grabbed once on screen, answered "Skip".
  void Box() {
    taliq::ui::TInfoBoxManager& m = taliq::ui::InfoBoxManager();
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!form.isVisible() || !m.Showing()) return;
      poll.stop();
      benchmark::DoNotOptimize(form.grab());
      taliq::ui::TZEMButton* skip = m.Buttons().at(2);
      skip->OnClick(skip);
    });
    poll.start();
    const int32_t answer = m.MessageDialog(&parent, taliq::ui::TMessageDialogType::mtQuestion,
                                           kText, kChecks, kButtons, 0, 1);
    if (answer != 2) std::abort();
  }
};

// The same box from Qt: three buttons, the first check box as the box's
// own, the second added to its grid.
void TheirBox(QWidget& parent) {
  QMessageBox box(QMessageBox::Question, "Confirmation", kText, QMessageBox::NoButton, &parent);
  box.addButton("Replace", QMessageBox::AcceptRole);
  box.addButton("Keep both", QMessageBox::ActionRole);
  QPushButton* skip = box.addButton("Skip", QMessageBox::RejectRole);
  auto* first = new QCheckBox("Do this for all remaining conflicts");
  first->setChecked(true);
  box.setCheckBox(first);
  auto* grid = static_cast<QGridLayout*>(box.layout());
  grid->addWidget(new QCheckBox("Remember my choice"), grid->rowCount(), 0, 1, grid->columnCount());
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!box.isVisible()) return;
    poll.stop();
    benchmark::DoNotOptimize(box.grab());
    skip->click();
  });
  poll.start();
  box.exec();
  if (box.clickedButton() != skip) std::abort();
}

void ReportLoad(benchmark::State& state) {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// Alternates one of theirs and one of ours per iteration, timing each apart
// on the wall clock (the boxes wait in event loops).
void BM_MessageBoxThreeButtonsTwoChecks(benchmark::State& state) {
  App();
  Ours ours;
  QWidget parent;
  parent.resize(1024, 768);
  ours.Box();  // warm-up: the skins and the icon's first frames are loaded once
  TheirBox(parent);
  double ours_seconds = 0;
  double their_seconds = 0;
  for (auto _ : state) {
    double start = taliq::bench::Now(taliq::bench::Clock::kWall);
    TheirBox(parent);
    their_seconds += taliq::bench::Now(taliq::bench::Clock::kWall) - start;
    start = taliq::bench::Now(taliq::bench::Clock::kWall);
    ours.Box();
    ours_seconds += taliq::bench::Now(taliq::bench::Clock::kWall) - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours_seconds / n;
  state.counters["qmessagebox_ms"] = 1000 * their_seconds / n;
  state.counters["vs_qmessagebox"] = their_seconds / ours_seconds;
  ReportLoad(state);
}
BENCHMARK(BM_MessageBoxThreeButtonsTwoChecks)->UseRealTime()->MinTime(2.0);

}  // namespace
