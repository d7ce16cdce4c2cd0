// Place links and contact rows: their layout against the caption's own
// metrics, the highlight by click and by ResetLink behind its 500 ms guard
// (an injected clock), the bold caption and swapped pictures compared by
// pixels, check boxes, and drops that start copies and shares.
#include "ui/widgets/sidebar_links.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/widgets/explorer_test_support.h"
#include "ui/framework/check_box.h"
#include "ui/framework/form.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {
namespace {

namespace fsys = std::filesystem;

// Gives each test a form to hold its links and rows, on top of the explorer world that supplies
// the profile, the clock now_ and the list started_ of processes begun.
class LinksTest : public testing::ExplorerWorld {
 protected:
  LinksTest() : window_(TTaliq2DForm::CreateNewTag{}) {
    window_.SetFill(QColor(0x26, 0x2A, 0x30));
    window_.resize(320, 200);
    // No highlight has happened yet, so the 500 ms guard starts without a time left by an earlier
    // test.
    LinkHighlightTime = 0;
  }

  // Makes a place link whose resting and hover pictures differ, so that a highlight, which swaps
  // the two, can be read from GetImage and GetHover. TagString holds the place's path: ResetLink
  // matches against it and a drop copies to it.
  T2DLink* MakeLink(const QString& caption, const QString& path, int y) {
    auto* link = new T2DLink(&window_, &window_);
    link->SetImage("protocol_linux_off");
    link->SetHover("protocol_linux_on");
    link->TagString = path;
    link->SetText(caption);
    link->SetPosition(40, y);
    return link;
  }

  // Renders the widget as it looks now, so two states can be compared by pixels and by size.
  static QImage Grab(QWidget* widget) { return widget->grab().toImage(); }

  // Returns whether the drag was accepted on entry. The drop is sent even after a refusal, so a
  // refusing target must also start nothing when a drop reaches it. sendEvent runs the handlers
  // before it returns, so started_ can be read straight away.
  static bool DropOn(QWidget* target, const QMimeData* data) {
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
  }

  TTaliq2DForm window_;
};

TEST_F(LinksTest, PlaceLinkLayoutFollowsTheCaption) {
  T2DLink* link = MakeLink("Documents", "/docs/", 30);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const TExplorerLabel* caption = link->TextLabel();
  // Measured with the caption's own font, so the expected width holds whichever fonts are
  // installed.
  const double width = QFontMetricsF(caption->font()).horizontalAdvance("Documents");
  EXPECT_EQ(link->height(), 14);
  // The 28-pixel icon begins 8 pixels left of the link, so its right edge, where the caption
  // starts, is at 20.
  EXPECT_EQ(caption->x(), 28 - 8);
  // The caption's start at 20 plus its width, rounded, and one pixel more.
  EXPECT_EQ(link->width(), std::lround(width + 20) + 1);
  EXPECT_EQ(link->GetText(), "Documents");
  // The icon stands out past the link, beside it in the window.
  EXPECT_EQ(link->RealImage()->parentWidget(), &window_);
  EXPECT_EQ(link->RealImage()->geometry(), QRect(40 - 8, 30 - 6, 28, 28));
  link->SetPosition(60, 90);
  EXPECT_EQ(link->RealImage()->geometry(), QRect(60 - 8, 90 - 6, 28, 28));
  // "&" shows as itself.
  link->SetText("Backups & archives");
  EXPECT_EQ(link->GetText(), "Backups & archives");
  // Qt labels take a single "&" as a shortcut mark and hide it, so the shown text is checked as
  // well as the stored one.
  EXPECT_EQ(link->TextLabel()->ShownText(), "Backups & archives");
}

TEST_F(LinksTest, ClickAndResetLinkHighlightTheLongestPlace) {
  T2DLink* home = MakeLink("Home", "/home/ada/", 20);
  T2DLink* docs = MakeLink("Documents", "/home/ada/Documents/", 50);
  T2DLink* music = MakeLink("Music", "/home/ada/Music/", 80);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // The plain look is kept from before the click, to prove later that losing the highlight
  // restores it exactly.
  const QImage plain_icon = Grab(music->RealImage());
  const QImage plain_caption = Grab(music->TextLabel());
  const int plain_width = music->width();

  // A click on Music highlights it: pictures swapped, bold, wider.
  QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, {},
                    music->geometry().center() + QPoint(8, 0));
  EXPECT_EQ(window_.GlobalLink, music);
  // The click stamps the injected clock's time, from which ResetLink measures its guard.
  EXPECT_EQ(LinkHighlightTime, now_);
  EXPECT_EQ(music->GetImage(), "protocol_linux_on");
  EXPECT_EQ(music->GetHover(), "protocol_linux_off");
  // Moves the pointer to an empty corner of the window, since a hovered icon shows its hover
  // picture, which after the swap is the plain one.
  QTest::mouseMove(window_.windowHandle(), QPoint(300, 190));
  // The pointer's leaving fades the icon back from its hover picture.
  EXPECT_TRUE(testing::SpinUntil(
      [&] { return music->RealImage()->Bitmap() == LoadSkin("protocol_linux_on"); }))
      << "the highlighted icon's fade back to protocol_linux_on within 10 s";
  EXPECT_TRUE(music->TextLabel()->font().bold());
  EXPECT_GT(music->width(), plain_width);
  EXPECT_NE(Grab(music->RealImage()), plain_icon);
  // The bold caption takes more room, so the grabbed pictures already differ in size.
  EXPECT_NE(Grab(music->TextLabel()).size(), plain_caption.size());
  // The highlighted icon shows the hover picture, pixel for pixel.
  EXPECT_EQ(music->RealImage()->Bitmap(), LoadSkin("protocol_linux_on"));
  EXPECT_EQ(home->RealImage()->Bitmap(), LoadSkin("protocol_linux_off"));

  // Within 500 ms ResetLink leaves the clicked link alone.
  now_ += 499;
  // Only 499 ms have passed since the click, so the guard still holds although Documents matches
  // the path.
  window_.ResetLink("/home/ada/Documents/letters");
  EXPECT_EQ(window_.GlobalLink, music);
  // Later it moves to the place that holds the path most closely.
  now_ += 2;
  // Now 499 + 2 = 501 ms have passed and the guard is over.
  window_.ResetLink("/home/ada/Documents/letters");
  // Both Home and Documents begin this path; the longer one wins, and Home stays plain.
  EXPECT_EQ(window_.GlobalLink, docs);
  EXPECT_FALSE(music->TextLabel()->font().bold());
  EXPECT_EQ(music->GetImage(), "protocol_linux_off");
  // The width must shrink back with the caption, or the link would keep the room of its bold text.
  EXPECT_EQ(music->width(), plain_width);
  EXPECT_TRUE(docs->TextLabel()->font().bold());
  EXPECT_FALSE(home->TextLabel()->font().bold());
  EXPECT_TRUE(testing::SpinUntil(
      [&] { return music->RealImage()->Bitmap() == LoadSkin("protocol_linux_off"); }))
      << "the icon's fade to protocol_linux_off within 10 s";
  EXPECT_EQ(music->RealImage()->Bitmap(), LoadSkin("protocol_linux_off"));
  EXPECT_EQ(Grab(music->RealImage()), plain_icon);
  EXPECT_EQ(Grab(music->TextLabel()), plain_caption);
  EXPECT_EQ(docs->RealImage()->Bitmap(), LoadSkin("protocol_linux_on"));
}

TEST_F(LinksTest, ContactRowLayoutAndCheckBox) {
  const test::ProfileContact& grace = test::SignedInProfile::Contacts()[0];
  auto* row = new T2DContactLink(&window_, QString::fromStdString(grace.pin));
  row->TagString = QString::fromStdString(grace.pin);
  row->SetText("Grace Hopper");
  const double width =
      QFontMetricsF(row->TextLabel()->font()).horizontalAdvance(QString("Grace Hopper"));
  EXPECT_EQ(row->AvatarControl()->size(), QSize(16, 16));
  // The caption follows the 16-pixel avatar after a gap of 4.
  EXPECT_EQ(row->TextLabel()->x(), 16 + 4);
  EXPECT_EQ(row->width(), std::lround(width + 20) + 2);
  // isHidden is asked because the window is not shown yet: isVisible would be false for every
  // child, hidden or not.
  EXPECT_TRUE(row->Check()->isHidden());

  int changes = 0;
  row->OnCheckBoxChanged = [&](QObject*) { ++changes; };
  row->SetChecked(true);
  row->SetCheckable(true);
  // A tick set while the row had no check box does not survive the row's becoming checkable.
  EXPECT_FALSE(row->GetChecked());
  EXPECT_FALSE(row->Check()->isHidden());
  EXPECT_EQ(row->Check()->geometry().topLeft(), QPoint(-2, -1));
  // The avatar starts at the check box's right edge, and the caption moves along with it.
  EXPECT_EQ(row->AvatarControl()->x(), -2 + row->Check()->width());
  EXPECT_EQ(row->TextLabel()->x(), row->AvatarControl()->x() + 20);
  EXPECT_EQ(row->width(), std::lround(width + row->TextLabel()->x()) + 2);
  // Checkable again changes nothing.
  row->SetChecked(true);
  row->SetCheckable(true);
  // Unlike the first SetCheckable(true), a repeated one must not clear the tick.
  EXPECT_TRUE(row->GetChecked());
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // The calls above may have reported changes of their own, so only the click's is counted.
  const int before = changes;
  QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, {},
                    row->mapTo(&window_, row->Check()->geometry().center()));
  EXPECT_FALSE(row->GetChecked());
  EXPECT_EQ(changes, before + 1);
  row->SetCheckable(false);
  EXPECT_TRUE(row->Check()->isHidden());
  // Without the check box the caption returns to 16 + 4.
  EXPECT_EQ(row->TextLabel()->x(), 20);
}

TEST_F(LinksTest, DropsCopyToThePlaceAndShareWithTheContact) {
  const std::string outside = (profile_.home() / "outside").string();
  fsys::create_directories(outside);
  // The temporary stream creates an empty file and closes it at once; the drops need only the
  // names.
  std::ofstream(outside + "/one.txt");
  std::ofstream(outside + "/two.txt");
  auto files = FileDrop({outside + "/one.txt", outside + "/two.txt"});
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  ListSample(explorer, 128);
  // Items 2 and 3 of the sample are B.txt and a.txt, the files expected from the selection's
  // drops.
  explorer.VisualItems()[2]->Selected = true;
  explorer.VisualItems()[3]->Selected = true;
  auto selection = SelectionMimeData(explorer.SelectedPaths());

  T2DLink* place = MakeLink("Pictures", "/home/ada/Pictures/", 20);
  place->Adapter = fs().LocalAdapter();
  place->Explorer = &explorer;
  // This link gets no adapter and no explorer, and it has to refuse the drop.
  T2DLink* nowhere = MakeLink("Nowhere", "", 50);
  const std::string pin = test::SignedInProfile::Contacts()[1].pin;
  auto* row = new T2DContactLink(&window_, QString::fromStdString(pin));
  row->TagString = QString::fromStdString(pin);
  row->Explorer = &explorer;
  row->SetText("Alan Turing");

  EXPECT_TRUE(DropOn(place, files.get()));
  EXPECT_TRUE(DropOn(place, selection.get()));
  EXPECT_FALSE(DropOn(nowhere, files.get()));
  EXPECT_TRUE(DropOn(row, files.get()));
  EXPECT_TRUE(DropOn(row, selection.get()));
  // Four accepted drops give four processes in the order of the drops. The one refused by
  // `nowhere` was delivered too and added nothing.
  ASSERT_EQ(started_.size(), 4u);
  EXPECT_EQ(started_[0].type, TZEMProcessType::ptCopy);
  EXPECT_EQ(started_[0].files, (std::vector<std::string>{outside + "/one.txt", outside + "/two.txt"}));
  // The source is the files' folder, with its closing slash.
  EXPECT_EQ(started_[0].sources[0], outside + "/");
  EXPECT_EQ(started_[0].destination, "/home/ada/Pictures/");
  EXPECT_EQ(started_[1].type, TZEMProcessType::ptCopy);
  EXPECT_EQ(started_[1].files, (std::vector<std::string>{folder_ + "/B.txt", folder_ + "/a.txt"}));
  EXPECT_EQ(started_[1].adapters[0], fs().LocalAdapter());
  EXPECT_EQ(started_[2].type, TZEMProcessType::ptShare);
  // A share goes to the contact's PIN where a copy has a folder.
  EXPECT_EQ(started_[2].destination, pin);
  EXPECT_EQ(started_[2].files.size(), 2u);
  EXPECT_EQ(started_[3].type, TZEMProcessType::ptShare);
  // The same selection yields the same files whether it is copied or shared.
  EXPECT_EQ(started_[3].files, started_[1].files);

  // Signed out, a contact row takes nothing.
  uid().login_elevation_state = 0;
  EXPECT_FALSE(DropOn(row, files.get()));
  uid().login_elevation_state = 9;
  // The refused drop started nothing, so the count is still four.
  EXPECT_EQ(started_.size(), 4u);
}

}  // namespace
}  // namespace taliq::ui
