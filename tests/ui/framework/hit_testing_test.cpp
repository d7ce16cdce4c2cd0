// Which object a click at a point of a window reaches when objects with
// hit-testing off lie over others or hold children of their own. Every
// event goes to the top-level window at a position, as a person's would.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <map>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

// A window of named rectangles; each one counts the clicks, presses,
// releases and enters it takes.
class HitTestingTest : public testing::QtTest {
 protected:
  struct Counts {
    int clicks = 0;
    int downs = 0;
    int ups = 0;
    int enters = 0;
  };

  void SetUp() override {
    window_.resize(400, 300);
    root_ = Make("root", &window_, QRect(0, 0, 400, 300), QColor(0xF0, 0xF0, 0xF0));
  }

  TRectangle2D* Make(const std::string& name, QWidget* parent, QRect r, QColor fill) {
    auto* item = new TRectangle2D(parent);
    item->setObjectName(QString::fromStdString(name));
    item->SetBounds(r.x(), r.y(), r.width(), r.height());
    item->SetFill(fill);
    item->OnClick = [this, name](TScene2D*) { ++counts_[name].clicks; };
    item->OnMouseDown = [this, name](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                     float) { ++counts_[name].downs; };
    item->OnMouseUp = [this, name](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                   float) { ++counts_[name].ups; };
    item->OnMouseEnter = [this, name](TScene2D*) { ++counts_[name].enters; };
    return item;
  }

  void Show() {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // A click at `at` in the window; returns the names that took a click.
  std::string ClickAt(QPoint at) {
    counts_.clear();
    QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, {}, at);
    std::string clicked;
    for (const auto& [name, c] : counts_) {
      if (c.clicks == 0) continue;
      clicked += (clicked.empty() ? "" : ",") + name;
    }
    return clicked;
  }

  QWidget window_;
  TRectangle2D* root_ = nullptr;
  std::map<std::string, Counts> counts_;
};

// The scene of most cases: a button lying under a wide container that has
// hit-testing off and holds two buttons, one of them inside a second
// container with hit-testing off; a leaf with hit-testing off lies over a
// third button.
TEST_F(HitTestingTest, ClicksReachChildrenOfObjectsWithHitTestingOff) {
  Make("under", root_, QRect(20, 20, 100, 100), QColor(0xC0, 0xC0, 0xFF));
  TRectangle2D* frame = Make("frame", root_, QRect(10, 10, 300, 200), QColor(255, 255, 255, 90));
  frame->SetHitTest(false);
  Make("accept", frame, QRect(150, 20, 80, 30), QColor(0x40, 0x80, 0xFF));
  TRectangle2D* inner = Make("inner", frame, QRect(150, 100, 140, 90), QColor(0xE0, 0xE0, 0xE0));
  inner->SetHitTest(false);
  Make("decline", inner, QRect(10, 10, 60, 30), QColor(0xA0, 0xA0, 0xA0));
  Make("lower", root_, QRect(320, 20, 60, 60), QColor(0x40, 0xC0, 0x40));
  TRectangle2D* cover = Make("cover", root_, QRect(310, 10, 80, 80), QColor(0, 0, 0, 40));
  cover->SetHitTest(false);
  Show();

  struct Case {
    const char* where;
    QPoint at;
    const char* reached;
  };
  const Case cases[] = {
      {"a button inside the container", QPoint(10 + 190, 10 + 35), "accept"},
      {"a button two containers deep", QPoint(10 + 150 + 40, 10 + 100 + 25), "decline"},
      {"the container over a lower sibling", QPoint(60, 60), "under"},
      {"the container over nothing", QPoint(60, 180), "root"},
      {"the inner container's empty part", QPoint(10 + 150 + 120, 10 + 100 + 70), "root"},
      {"a leaf with hit-testing off", QPoint(350, 50), "lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(ClickAt(c.at), c.reached);
  }
  window_.grab().save(
      QString(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) + "/ui_framework_hit_testing.png");
}

// A press passed on carries its moves and release to the same object, and
// an object with hit-testing off shows no mouse-over of its own.
TEST_F(HitTestingTest, PressMovesAndReleaseFollowThePassedPress) {
  Make("under", root_, QRect(20, 20, 200, 100), Qt::blue);
  TRectangle2D* frame = Make("frame", root_, QRect(10, 10, 300, 200), QColor(255, 255, 255, 90));
  frame->SetHitTest(false);
  Make("child", frame, QRect(250, 150, 40, 40), Qt::red);
  Show();

  counts_.clear();
  QTest::mouseMove(window_.windowHandle(), QPoint(60, 60));
  QTest::mousePress(window_.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
  QTest::mouseMove(window_.windowHandle(), QPoint(120, 70));
  QTest::mouseRelease(window_.windowHandle(), Qt::LeftButton, {}, QPoint(120, 70));
  EXPECT_EQ(counts_["under"].downs, 1);
  EXPECT_EQ(counts_["under"].ups, 1);
  EXPECT_EQ(counts_["under"].clicks, 1);
  EXPECT_EQ(counts_["frame"].downs + counts_["frame"].ups + counts_["frame"].clicks, 0);
  EXPECT_EQ(counts_["frame"].enters, 0);
  EXPECT_FALSE(frame->IsMouseOver());
}

// Children made or removed after hit-testing was switched off are counted:
// a child made later is reachable, and once the last reachable child is
// gone the container is wholly out of the way again, so the object beneath
// it sees the mouse come over it.
TEST_F(HitTestingTest, ChildrenMadeLaterAreReachableAndRemovedOnesLeaveNoTrace) {
  TRectangle2D* under = Make("under", root_, QRect(20, 20, 100, 100), Qt::blue);
  TRectangle2D* frame = Make("frame", root_, QRect(10, 10, 300, 200), QColor(255, 255, 255, 90));
  frame->SetHitTest(false);
  auto* deco = Make("deco", frame, QRect(200, 150, 20, 20), Qt::gray);
  deco->SetHitTest(false);
  auto* late = Make("late", frame, QRect(150, 20, 80, 30), Qt::red);
  Show();
  EXPECT_EQ(ClickAt(QPoint(10 + 190, 10 + 35)), "late");
  EXPECT_EQ(ClickAt(QPoint(10 + 210, 10 + 160)), "root");

  delete late;
  EXPECT_EQ(ClickAt(QPoint(10 + 190, 10 + 35)), "root");
  counts_.clear();
  QTest::mouseMove(window_.windowHandle(), QPoint(300, 250));
  QTest::mouseMove(window_.windowHandle(), QPoint(60, 60));
  EXPECT_TRUE(testing::SpinUntil([&] { return under->IsMouseOver(); }, 5000))
      << "the object beneath seeing the mouse come over it";

  // Switching it back on makes the container itself take the click.
  frame->SetHitTest(true);
  EXPECT_EQ(ClickAt(QPoint(60, 60)), "frame");
}

// A plain input field inside a container with hit-testing off takes the
// focus on a click and then the keys typed.
TEST_F(HitTestingTest, InputFieldInsideTakesFocusAndKeys) {
  TRectangle2D* frame = Make("frame", root_, QRect(10, 10, 300, 200), Qt::white);
  frame->SetHitTest(false);
  auto* field = new QLineEdit(frame);
  field->setGeometry(20, 150, 200, 30);
  auto* other = new QLineEdit(root_);
  other->setGeometry(20, 250, 200, 30);
  Show();
  other->setFocus();
  ASSERT_TRUE(testing::SpinUntil([&] { return other->hasFocus(); }, 5000))
      << "the other field taking the focus";
  QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, {},
                    field->mapTo(&window_, field->rect().center()));
  ASSERT_TRUE(testing::SpinUntil([&] { return field->hasFocus(); }, 5000))
      << "the field inside taking the focus from the click";
  for (char key : std::string("hello")) QTest::keyClick(window_.windowHandle(), key);
  EXPECT_EQ(field->text(), "hello");
}

}  // namespace
}  // namespace taliq::ui
