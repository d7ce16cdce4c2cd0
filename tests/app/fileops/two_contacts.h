// Two contacts, A sharing and B receiving, each a real signed-in store and
// dispatcher over the session suites' relay (tests/overlay/session_world.h),
// with one share end of type `End` each (made from its node); B's folder
// choice answers "in" beneath the test's home.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_FILEOPS_TWO_CONTACTS_H_
#define TALIQ_TESTS_APP_FILEOPS_TWO_CONTACTS_H_

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/application_table.h"
#include "tests/overlay/session_world.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/window_registry.h"

namespace taliq::fileops::test {

template <class End>
class TwoContactsTest : public taliq::test::SessionWorld {
 protected:
  void SetUp() override {
    ui::testing::EnsureApp();
    CurrentApplicationID = 5;
    SessionWorld::SetUp();
    ui::Windows().Clear();
    a->PutContact(taliq::test::kPinB, 1);
    b->PutContact(taliq::test::kPinA, 1);
    sharing = std::make_unique<End>(*a);
    receiving = std::make_unique<End>(*b);
    ui::Windows().ChooseReceiveFolder =
        [this](const std::string&, std::function<void(bool, std::string)> finished) {
          finished(true, (home() / "in").string());
        };
  }
  void TearDown() override {
    sharing.reset();
    receiving.reset();
    ui::Windows().Clear();
    CurrentApplicationID = 0;
    SessionWorld::TearDown();
  }

  // Runs the world's loop and Qt's until `condition`.
  bool Until(const std::function<bool()>& condition) {
    return loop.RunUntil(
        [&] {
          QCoreApplication::processEvents();
          return condition();
        },
        std::chrono::seconds(60));
  }

  std::unique_ptr<End> sharing;
  std::unique_ptr<End> receiving;
};

}  // namespace taliq::fileops::test

#endif  // TALIQ_TESTS_APP_FILEOPS_TWO_CONTACTS_H_
