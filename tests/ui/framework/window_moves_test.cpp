// Moving and sizing a skinned window with the mouse, and keeping windows on
// the screen's available area. The offscreen platform has no window
// manager, so the windows follow the pointer themselves, as on a bare X
// display. Every event goes to the window at a position.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QWidget>

#include "tests/support/build_paths.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/form.h"
#include "ui/framework/screen_area.h"

namespace taliq::ui {
namespace {

TEST(PlaceInsideTest, MovesAWindowOntoTheAreaByTheLeastNeeded) {
  const QRect area(0, 30, 1000, 700);
  struct Case {
    const char* name;
    QRect frame;
    int margin;
    QPoint at;
  };
  const Case cases[] = {
      {"inside already", QRect(100, 100, 400, 300), 0, QPoint(100, 100)},
      {"past the left and top", QRect(-40, -10, 400, 300), 0, QPoint(0, 30)},
      {"past the right and bottom", QRect(800, 600, 400, 300), 0, QPoint(600, 430)},
      {"shadow fits whole", QRect(-40, 100, 400, 300), 20, QPoint(0, 100)},
      {"only the inside fits", QRect(-50, 100, 1030, 300), 20, QPoint(-20, 100)},
      {"only the inside fits, past the right", QRect(100, 100, 1030, 300), 20, QPoint(-10, 100)},
      {"too wide even inside", QRect(300, 100, 1200, 300), 20, QPoint(-20, 100)},
      {"too wide, no shadow", QRect(300, 100, 1200, 300), 0, QPoint(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceInside(c.frame, c.margin, area), c.at);
  }
}

class WindowMovesTest : public testing::QtTest {
 protected:
  WindowMovesTest() {
    form_.setGeometry(100, 80, 400, 300);
    form_.SetFill(QColor(0xEE, 0xF1, 0xF5));
    header_ = new QWidget(&form_);
    header_->setGeometry(0, 0, 400, 40);
    grip_ = new QWidget(&form_);
    grip_->setGeometry(384, 284, 14, 14);
    left_grip_ = new QWidget(&form_);
    left_grip_->setGeometry(2, 284, 14, 14);
    form_.AddDragArea(header_);
    form_.AddResizeGrip(grip_, Qt::RightEdge | Qt::BottomEdge);
    form_.AddResizeGrip(left_grip_, Qt::LeftEdge | Qt::BottomEdge);
    form_.setMinimumSize(200, 150);
    form_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
  }

  // Press at `at` (in the window), one move by `by`, release there.
  void Drag(QPoint at, QPoint by) {
    QWindow* window = form_.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    const QPoint global = form_.mapToGlobal(at) + by;
    QTest::mouseMove(window, form_.mapFromGlobal(global));
    QTest::mouseRelease(window, Qt::LeftButton, {}, form_.mapFromGlobal(global));
  }

  TTaliq2DForm form_{TTaliq2DForm::CreateNewTag{}};
  QWidget* header_ = nullptr;
  QWidget* grip_ = nullptr;
  QWidget* left_grip_ = nullptr;
};

TEST_F(WindowMovesTest, ADragOnTheHeaderMovesTheWindow) {
  const QPoint start = form_.pos();
  Drag(QPoint(200, 20), QPoint(60, 40));
  EXPECT_EQ(form_.pos(), start + QPoint(60, 40));
  EXPECT_EQ(form_.size(), QSize(400, 300));
  // A press elsewhere on the window moves nothing.
  Drag(QPoint(200, 150), QPoint(30, 30));
  EXPECT_EQ(form_.pos(), start + QPoint(60, 40));
}

TEST_F(WindowMovesTest, TheGripsSizeTheWindowDownToItsMinimum) {
  const QRect start = form_.geometry();
  Drag(grip_->geometry().center(), QPoint(50, 30));
  EXPECT_EQ(form_.geometry(), QRect(start.topLeft(), start.size() + QSize(50, 30)));
  // The left grip moves the left edge; the right edge stays.
  const QRect wide = form_.geometry();
  Drag(left_grip_->geometry().center(), QPoint(-40, 10));
  EXPECT_EQ(form_.geometry(), QRect(wide.x() - 40, wide.y(), wide.width() + 40, wide.height() + 10));
  // Far past the minimum: the window stops there, its right edge in place.
  const QRect before = form_.geometry();
  Drag(left_grip_->geometry().center(), QPoint(1000, -1000));
  EXPECT_EQ(form_.size(), QSize(200, 150));
  EXPECT_EQ(form_.geometry().right(), before.right());
  form_.grab().save(QString(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) +
                    "/ui_framework_window_sized.png");
}

TEST_F(WindowMovesTest, AWindowComesIntoViewOnTheScreen) {
  form_.hide();
  const QRect area = form_.screen()->availableGeometry();
  for (const QPoint at : {area.topLeft() - QPoint(300, 200), area.bottomRight()}) {
    form_.move(at);
    form_.show();
    const QRect shown = form_.frameGeometry();
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y();
    form_.hide();
  }
}

}  // namespace
}  // namespace taliq::ui
