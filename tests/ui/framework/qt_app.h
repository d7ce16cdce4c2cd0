// The one QApplication of a framework test program, on the offscreen
// platform, with the framework started. Tests call EnsureApp() (or derive
// from QtTest) before they make any widget.
#ifndef TALIQ_TESTS_UI_FRAMEWORK_QT_APP_H_
#define TALIQ_TESTS_UI_FRAMEWORK_QT_APP_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <functional>

#include "ui/framework/module.h"

namespace taliq::ui::testing {

inline QApplication& EnsureApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ui_framework_test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    StartFramework();
    return made;
  }();
  return *app;
}

// Runs Qt's event loop until `done` answers true or `timeout_ms` passed;
// returns the last answer.
inline bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

class QtTest : public ::testing::Test {
 protected:
  QtTest() { EnsureApp(); }
};

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_FRAMEWORK_QT_APP_H_
