/*
 * Hangs observers and a driver on the setup window, as two environment variables ask. A paint
 * filter and a message box poll only report to stderr, while a slower timer watches which page is
 * on screen, pictures it and, when piloting, performs one action per tick. All of them are
 * children of the form, so they end with it. The timer callbacks keep what they remember between
 * ticks in shared state, because AttachDemoAutopilot has long returned when they run.
 */
#include "setup/demo_autopilot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "setup/program.h"
#include "setup/setup_form.h"
#include "setup/setup_state.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"

namespace taliq::setup {
namespace {

// Tells, once, how long after the start wait the window was first painted.
class FirstPaintNote : public QObject {
 public:
  explicit FirstPaintNote(QWidget& form) : QObject(&form) { form.installEventFilter(this); }

  // The filter sees the paint event before the widget does, so the time is taken as painting
  // begins. Returning false lets the event go on to the widget. After the first paint it unhooks
  // itself and is destroyed through deleteLater, since it is still running its own handler.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const std::chrono::duration<double> after = std::chrono::steady_clock::now() - StartWaitEnded();
      std::fprintf(stderr, "autopilot: first paint %.3f s after the start wait\n", after.count());
      std::fflush(stderr);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};

// Tells each time a message box comes on screen, with its text; boxes wait in loops of their
// own, where this timer still runs.
void WatchMessageBoxes(QWidget& form) {
  auto* timer = new QTimer(&form);
  timer->setInterval(20);
  // Holds whether the previous tick saw a box, so only the change from closed to open prints: a
  // box open for a second spans some fifty ticks but gives one line.
  auto open = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, &form, [open] {
    const bool now = ui::InfoBoxManager().Showing() && ui::InfoBoxForm != nullptr &&
                     ui::InfoBoxForm->isVisible();
    if (now && !*open) {
      const std::string text = ui::InfoBoxForm->Description()->GetText().toStdString();
      std::fprintf(stderr, "autopilot: a message box is open: %s\n", text.c_str());
      std::fflush(stderr);
    }
    *open = now;
  });
  timer->start();
}

}  // namespace

void AttachDemoAutopilot(TSetupForm& form) {
  const char* grabs_env = std::getenv("TALIQ_SETUP_GRABS");
  const char* pilot_env = std::getenv("TALIQ_SETUP_AUTOPILOT");
  const QString grabs = grabs_env != nullptr ? QString::fromUtf8(grabs_env) : QString();
  const std::string pilot_mode = pilot_env != nullptr ? pilot_env : "";
  const bool pilot = pilot_mode == "1" || pilot_mode == "close";
  const bool close_on_install = pilot_mode == "close";
  if (pilot || pilot_mode == "watch") WatchMessageBoxes(form);
  // In "watch" mode without a grabs folder the box poll above is all that runs.
  if (grabs.isEmpty() && !pilot) return;
  if (!grabs.isEmpty()) QDir().mkpath(grabs);
  if (pilot) new FirstPaintNote(form);

  // A page is pictured, and then left, once its slide and fade are over.
  constexpr qint64 kSettleMs = 1000;
  struct State {
    QString page;
    QElapsedTimer since;
    bool grabbed = false;
    bool closed = false;
    int count = 0;
  };
  auto* timer = new QTimer(&form);
  timer->setInterval(100);
  auto state = std::make_shared<State>();
  QObject::connect(timer, &QTimer::timeout, &form, [&form, grabs, pilot, close_on_install, state] {
    const QString page = form.PageOnScreen();
    if (page.isEmpty()) return;
    // A new page restarts the clock and is left alone for this tick. With 100 ms ticks and a 1000
    // ms settling time, it is pictured and acted on about ten ticks later.
    if (page != state->page) {
      state->page = page;
      state->since.start();
      state->grabbed = false;
      return;
    }
    if (state->since.elapsed() < kSettleMs) return;
    if (!grabs.isEmpty() && !state->grabbed) {
      // One picture per visit; a page that comes back later is saved again under the next number,
      // as 01, 02 and so on.
      state->grabbed = true;
      form.grab().save(
          QString("%1/%2_%3.png").arg(grabs).arg(++state->count, 2, 10, QChar('0')).arg(page));
    }
    if (!pilot) return;
    TTaliqUpdate& engine = *UpdateEngine;
    if (close_on_install && page == "InstallFrame" && !state->closed) {
      // The page stays the install page while the close question is open, so this flag keeps later
      // ticks from closing the window again.
      state->closed = true;
      std::fprintf(stderr, "autopilot: closing the window on the install page\n");
      std::fflush(stderr);
      form.close();
    } else if (page == "WelcomeFrame" && form.WelcomeUninstallCheckBox()->Visible() &&
               !form.WelcomeUninstallCheckBox()->isChecked() &&
               (engine.CheckedForUpdates() || engine.Status() == TTaliqUpdateStatus::usDone)) {
      // The box is ticked before its handler is called, so the handler finds the new state. The
      // next tick finds the box ticked and can go on to the forward branch.
      form.WelcomeUninstallCheckBox()->SetChecked(true);
      form.WelcomeUninstallCheckBox()->OnChange(form.WelcomeUninstallCheckBox());
    } else if (page == "LicenseFrame" && !form.LicenseStepCheckBox()->isChecked()) {
      form.LicenseStepCheckBox()->SetChecked(true);
      form.LicenseStepCheckBox()->OnChange(form.LicenseStepCheckBox());
    } else if (page == "ThankYouFrame" || page == "UpToDateFrame" ||
               page == "NoInternetFrame" || page == "NetworkErrorFrame") {
      if (page == "ThankYouFrame") {
        form.ThankYouFinish();
      } else {
        form.close();
      }
    } else if (form.ForwardEnabled()) {
      // The fallback when no page-specific branch applies; with forward disabled the tick does
      // nothing and the next one tries again.
      form.OnNavigationRightClick();
    }
  });
  timer->start();
}

}  // namespace taliq::setup
