/*
 * Opens the two menu levels below the path bar and checks their entries, geometry, fades, hiding
 * and teardown. Pressing a component's arrow fills the first level, called brown in the code, and
 * hovering an entry there fills the second, white level; both get their answers from the maps in
 * the fixture. A click on an entry moves its selector line onto the form and fades it out, and the
 * path is reported when that fade ends, while the fading bar highlight closes the menus. The tests
 * set animation times by hand, so the order in which they finish the fades is part of each
 * scenario.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/form.h"
#include "ui/framework/path_bar.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

// A small tree the window answers from: bar components, their entries
// ("name" or "name:shortcut") and the entries' own entries.
class PathMenuTest : public testing::QtTest {
 protected:
  PathMenuTest() {
    form_ = std::make_unique<TTaliq2DForm>();
    form_->resize(800, 500);
    field_ = new TZEMTransformer(form_.get());
    field_->SetPosition(30, 40);
    field_->SetWidth(600);
    field_->SetType(TZEMTransformerType::ttPathEdit);
    field_->OnMainPathChanged = [this](void*, const QString& path) { reported_.push_back(path); };
    // Looking up an unknown name in the map yields an empty list, so a component without entries
    // answers with an empty text.
    field_->OnMainPathAvailable = [this](const QString&, const QString& main, bool&,
                                         QString& sub) { sub = first_[main].join("/"); };
    field_->OnBrownPathAvailable = [this](const QString& drive, const QString& main,
                                          QString& brown, bool& available, QString& sub) {
      brown_calls_.push_back(drive + "|" + main + "|" + brown);
      available = !hidden_.contains(brown);
      sub = second_[brown].join("/");
    };
    field_->OnWhitePathAvailable = [this](const QString& drive, const QString& main,
                                          const QString& brown, const QString& white,
                                          bool& available) {
      white_calls_.push_back(drive + "|" + main + "|" + brown + "|" + white);
      available = !hidden_.contains(white);
    };
    // Filled before SetMainPath below, because the bar asks for the entries while it is being
    // built.
    first_["folder"] = {"One", "Two:Ctrl+2", "Three"};
    second_["Two"] = {"Deep", "Deeper:Ctrl+D"};
    form_->show();
    field_->SetMainPath("C:\\folder\\sub");
    // Building the bar has already asked about the first-level entries; the tests should see just
    // the calls made by opening a menu.
    brown_calls_.clear();
  }
  TPathBar* Bar() const { return field_->PathBar(); }
  TPathText* BarLabel(int i) const { return Bar()->Items()[static_cast<size_t>(i)]->Name; }
  // Presses the arrow of bar component `i`, which opens its menu.
  void Open(int i) {
    Bar()->MainPathArrowMouseUp(Bar()->Items()[static_cast<size_t>(i)]->ArrowHolder);
  }
  TPathText* Brown(int i) const { return Bar()->BrownItems()[static_cast<size_t>(i)]->Name; }
  TPathText* White(int i) const { return Bar()->WhiteItems()[static_cast<size_t>(i)]->Name; }
  std::vector<int> NameYs(bool white) const {
    std::vector<int> ys;
    for (const auto& item : white ? Bar()->WhiteItems() : Bar()->BrownItems()) {
      ys.push_back(item->Name->y());
    }
    return ys;
  }
  // The default point lies just inside the top left corner of the widget.
  QPoint Global(QWidget* w, QPoint at = {2, 2}) const { return w->mapToGlobal(at); }

  std::unique_ptr<TTaliq2DForm> form_;
  TZEMTransformer* field_ = nullptr;
  std::map<QString, QStringList> first_;
  std::map<QString, QStringList> second_;
  QStringList hidden_;
  std::vector<QString> reported_;
  std::vector<QString> brown_calls_;
  std::vector<QString> white_calls_;
};

TEST_F(PathMenuTest, ThreeEntriesGiveThePartsGeometry) {
  Open(1);
  EXPECT_TRUE(Bar()->BrownPopped());
  TScene2D* menu = Bar()->BrownMenu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(brown_calls_, (std::vector<QString>{"C:/|folder|One", "C:/|folder|Two",
                                                "C:/|folder|Three"}));
  ASSERT_EQ(Bar()->BrownItems().size(), 3u);
  // Separators stand between entries, so there is one fewer than there are entries.
  EXPECT_EQ(Bar()->BrownElements().size(), 2u);
  // The first name sits at 4 and each entry adds 36.
  EXPECT_EQ(NameYs(false), (std::vector<int>{4, 40, 76}));
  // The height is 17 for the upper frame, 36 for each entry, less 10: 17 + 108 - 10 = 115.
  EXPECT_EQ(menu->height(), 115);
  EXPECT_EQ(Brown(0)->x(), 16);
  EXPECT_EQ(Brown(0)->height(), 28);

  // Width: the widest name, 5, 28, the shortcut and 8, and 30 for an arrow
  // on an entry that also has a shortcut.
  double n = 0;
  for (int i = 0; i < 3; ++i) n = std::max(n, Brown(i)->NaturalWidth());
  const TPathText* key = Bar()->BrownItems()[1]->Shortcut;
  ASSERT_NE(key, nullptr);
  // With a widest name of 50.6 and a shortcut 40 wide this gives 50 + 5 + 28 + 40 + 8 + 30 = 161.
  // The shortcut then starts at 161 - 17 - 18 - 40 = 86 and the arrow at 161 - 17 - 14 = 130.
  const double w = std::floor(n) + 5 + 28 + key->width() + 8 + 30;
  EXPECT_EQ(menu->width(), static_cast<int>(std::ceil(w)));
  EXPECT_EQ(key->Color(), QColor(0xFFC0C0C0u));
  EXPECT_EQ(key->x(), std::lround(w - 17 - 18 - key->width()));
  EXPECT_EQ(key->y(), Brown(1)->y() + 5);
  const TPathImage* arrow = Bar()->BrownItems()[1]->Arrow;
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->x(), std::lround(w - 17 - 14));
  // Two is the one entry with sub-entries, so One gets no arrow.
  EXPECT_EQ(Bar()->BrownItems()[0]->Arrow, nullptr);

  EXPECT_EQ(Bar()->MenuFrame("mm_ddm_r_up")->x(), menu->width() - 13);
  // The lower frame pieces are 36 high and end at 17 + 108 = 125, which is 10 pixels below the
  // menu's own height of 115.
  EXPECT_EQ(Bar()->MenuFrame("mm_ddm_l_dwn")->y(), 125 - 36);
  EXPECT_EQ(Bar()->MenuFrame("mm_ddm_center_dwn")->width(), menu->width() - 24);
  const TGenericPathElements& e = Bar()->BrownElements()[0];
  // The first row starts under the 17-pixel upper frame. The divider follows 17 lower and the
  // bottom part 2 lower still; another 17 completes the 36-pixel step of an entry.
  EXPECT_EQ(e.Top->y(), 17);
  EXPECT_EQ(e.Divider->y(), 34);
  EXPECT_EQ(e.Bottom->y(), 36);
  EXPECT_EQ(e.Divider->width(), menu->width() - 14);

  // Under its component: item X + slide X + bar X - 12, below the bar, in
  // the window.
  const QPoint origin = field_->mapTo(form_.get(), QPoint(0, 0));
  TTransformerArea* bar = field_->Horizontal();
  // As a child of the form the menu uses form coordinates and is not clipped to the small area of
  // the field.
  EXPECT_EQ(menu->parentWidget(), form_.get());
  EXPECT_EQ(menu->pos(), origin + QPoint(BarLabel(1)->x() + bar->x() - 12,
                                         bar->height() + bar->y()));
  // The arrow of the component turns down.
  TFloatAnimation* rotator = Bar()->Items()[1]->ArrowRotator;
  ASSERT_TRUE(rotator->Running());
  rotator->setCurrentTime(500);
  EXPECT_EQ(Bar()->Items()[1]->Arrow->RotationAngle(), 0);
}

TEST_F(PathMenuTest, UnavailableEntriesAreLeftOutWithoutSeparators) {
  hidden_ = {"Two"};
  Open(1);
  ASSERT_EQ(Bar()->BrownItems().size(), 2u);
  EXPECT_EQ(Brown(1)->TagString, "Three");
  EXPECT_EQ(Bar()->BrownElements().size(), 1u);
  // Height follows the entries that are shown, not the ones asked about: 17 + 72 - 10 = 79.
  EXPECT_EQ(Bar()->BrownMenu()->height(), 17 + 36 + 36 - 10);
}

TEST_F(PathMenuTest, SecondLevelFillsOnceAndReplaysItsFade) {
  Open(1);
  Bar()->OnBrownPathMouseEnter(Brown(1));
  // Second-level questions carry an empty drive, unlike the "C:/" of the first level, and the name
  // comes without its shortcut text.
  EXPECT_EQ(white_calls_, (std::vector<QString>{"|folder|Two|Deep", "|folder|Two|Deeper"}));
  TScene2D* white = Bar()->WhiteMenu();
  ASSERT_TRUE(white->isVisible());
  EXPECT_EQ(NameYs(true), (std::vector<int>{4, 40}));
  EXPECT_EQ(white->height(), 17 + 36 + 36 - 10);
  // The second menu overlaps the first by 11 pixels. It sits 4 above the selector because its
  // first name is at y 4, which puts that name level with the hovered entry.
  EXPECT_EQ(white->pos(), Bar()->BrownMenu()->pos() + QPoint(Bar()->BrownMenu()->width() - 11,
                                                             Bar()->BrownSelector()->y() - 4));
  const TPathText* key = Bar()->WhiteItems()[1]->Shortcut;
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Color(), QColor(0xFF000000u));
  // The second level has no arrow column, so the shortcut keeps a fixed 14 pixels to the right
  // edge.
  EXPECT_EQ(key->x(), std::lround(white->width() - 14 - key->width()));
  // The first-level selector and its arrow.
  TScene2D* selector = Bar()->BrownSelector();
  // The selector reaches 8 pixels past the label on the left and 6 on the right: a label at x 16
  // gives a selector at x 8.
  EXPECT_EQ(selector->geometry(),
            QRect(Brown(1)->x() - 8, Brown(1)->y(), Brown(1)->width() + 14, 29));
  EXPECT_TRUE(Bar()->BrownSelectorArrow()->isVisible());
  // The difference of 8 is the selector's own x, so the arrow drawn on it covers the arrow of the
  // entry.
  EXPECT_EQ(Bar()->BrownSelectorArrow()->x(), Bar()->BrownItems()[1]->Arrow->x() - 8);
  ASSERT_TRUE(Bar()->BrownSelectorAnimation()->Running());
  Bar()->BrownSelectorAnimation()->setCurrentTime(100);
  // Halfway through the fade the second menu must be exactly as visible as the selector.
  EXPECT_NEAR(white->Opacity(), selector->Opacity(), 1e-9);
  Bar()->BrownSelectorAnimation()->setCurrentTime(200);
  EXPECT_DOUBLE_EQ(selector->Opacity(), 1.0);

  // The same entry again refills nothing.
  white_calls_.clear();
  Bar()->OnBrownPathMouseEnter(Brown(1));
  EXPECT_TRUE(white_calls_.empty());

  // A second-level entry fades its selector in on every hover.
  Bar()->OnWhitePathMouseEnter(White(0));
  Bar()->WhiteSelectorAnimation()->setCurrentTime(200);
  EXPECT_DOUBLE_EQ(Bar()->WhiteSelector()->Opacity(), 1.0);
  Bar()->OnWhitePathMouseEnter(White(0));
  EXPECT_TRUE(Bar()->WhiteSelectorAnimation()->Running());
  EXPECT_DOUBLE_EQ(Bar()->WhiteSelector()->Opacity(), 0.0);

  // An entry without sub-entries hides the second level.
  Bar()->OnBrownPathMouseEnter(Brown(2));
  EXPECT_FALSE(white->isVisible());
  EXPECT_FALSE(Bar()->BrownSelectorArrow()->isVisible());
}

TEST_F(PathMenuTest, SecondLevelShowsOnlyWithAnAvailableEntry) {
  hidden_ = {"Deep", "Deeper"};
  Open(1);
  Bar()->OnBrownPathMouseEnter(Brown(1));
  // Both entries are asked about, and since both are refused the menu stays hidden instead of
  // opening empty.
  EXPECT_EQ(white_calls_.size(), 2u);
  EXPECT_TRUE(Bar()->WhiteItems().empty());
  EXPECT_FALSE(Bar()->WhiteMenu()->isVisible());
}

TEST_F(PathMenuTest, ClicksFadeOutThenReportThePath) {
  struct Case {
    bool second;
    QString expected;
  };
  // A first-level path ends in a slash, a second-level path does not.
  for (const Case& c : {Case{false, "C:/folder/Three/"}, Case{true, "C:/folder/Two/Deeper"}}) {
    SCOPED_TRACE(c.expected.toStdString());
    reported_.clear();
    Open(1);
    TScene2D* selector = nullptr;
    if (c.second) {
      Bar()->OnBrownPathMouseEnter(Brown(1));
      // Hovering comes before the click at both levels, since it is what selects the entry and
      // places its selector.
      Bar()->OnWhitePathMouseEnter(White(1));
      selector = Bar()->WhiteSelector();
      Bar()->WhitePathMouseUp(White(1));
    } else {
      Bar()->OnBrownPathMouseEnter(Brown(2));
      selector = Bar()->BrownSelector();
      Bar()->BrownPathMouseUp(Brown(2));
    }
    // A click ends the automatic hiding, as the menus are now closed by the highlight's fade.
    EXPECT_FALSE(Bar()->AutoHideTimer()->isActive());
    EXPECT_EQ(BarLabel(1)->Color(), QColor(Qt::black));
    // The line leaves the menus and stays where it was on screen.
    EXPECT_EQ(selector->parentWidget(), form_.get());
    TFloatAnimation* fade = Bar()->ClickFadeOut();
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->Inverse());
    EXPECT_DOUBLE_EQ(fade->Duration(), 0.8);
    EXPECT_TRUE(reported_.empty());
    // The bar highlight fades out meanwhile and closes the menus.
    Bar()->SelectAnimation()->setCurrentTime(200);
    EXPECT_FALSE(Bar()->BrownPopped());
    EXPECT_FALSE(Bar()->BrownMenu()->isVisible());
    fade->setCurrentTime(400);
    // The inverse fade lasts 800 ms, so at 400 ms half of the opacity is left.
    EXPECT_NEAR(selector->Opacity(), 0.5, 1e-9);
    fade->setCurrentTime(800);
    // The report comes at the end of the fade, exactly once, and the bar then drops its fade
    // pointer; the test does not use fade after this.
    EXPECT_EQ(reported_, std::vector<QString>{c.expected});
    EXPECT_FALSE(selector->isVisible());
    EXPECT_EQ(Bar()->ClickFadeOut(), nullptr);
  }
}

TEST_F(PathMenuTest, WithoutAHandlerMenuClicksDoNothing) {
  field_->OnMainPathChanged = nullptr;
  Open(1);
  // The entry is selected first, so the missing handler alone explains why no fade starts and the
  // menu stays open.
  Bar()->OnBrownPathMouseEnter(Brown(0));
  Bar()->BrownPathMouseUp(Brown(0));
  EXPECT_EQ(Bar()->ClickFadeOut(), nullptr);
  EXPECT_TRUE(Bar()->BrownMenu()->isVisible());
}

TEST_F(PathMenuTest, MovingAlongTheBarSwitchesTheMenu) {
  first_["C:"] = {"Alpha"};
  // Setting the same path again would rebuild nothing, so the test goes to another path and back
  // to make the bar read the new entry.
  field_->SetMainPath("C:/folder");  // rebuild with entries for the drive
  field_->SetMainPath("C:\\folder\\sub");
  Open(1);
  ASSERT_EQ(Bar()->BrownItems().size(), 3u);
  // With a menu open, hovering another component is enough to switch to its entries; no arrow
  // press is needed.
  Bar()->OnMainPathMouseEnter(BarLabel(0));
  ASSERT_EQ(Bar()->BrownItems().size(), 1u);
  EXPECT_EQ(Brown(0)->TagString, "Alpha");
  // The previous component's arrow turns back.
  EXPECT_TRUE(Bar()->Items()[1]->ArrowRotator->Inverse());
  // A component without entries leaves an empty menu.
  Bar()->OnMainPathMouseEnter(BarLabel(2));
  EXPECT_TRUE(Bar()->BrownItems().empty());
}

TEST_F(PathMenuTest, AutoHideWaitsWhileThePointerIsOnBarOrMenus) {
  QPoint pointer;
  // Replaces the real cursor position, so the test decides where the pointer is.
  Bar()->PointerPosition = [&pointer] { return pointer; };
  Open(1);
  Bar()->OnBrownPathMouseEnter(Brown(1));
  // Both fades are finished first, so that the closing fade below starts from fully visible menus.
  Bar()->SelectAnimation()->setCurrentTime(200);
  Bar()->BrownSelectorAnimation()->setCurrentTime(200);
  ASSERT_TRUE(Bar()->AutoHideTimer()->isActive());
  EXPECT_EQ(Bar()->AutoHideTimer()->interval(), 500);

  // Covers a bar label, a first-level entry, the second menu and a divider: the gap between two
  // entries counts as being on the menu as well.
  for (QWidget* over : {static_cast<QWidget*>(BarLabel(0)), static_cast<QWidget*>(Brown(2)),
                        static_cast<QWidget*>(Bar()->WhiteMenu()),
                        static_cast<QWidget*>(Bar()->BrownElements()[0].Divider)}) {
    pointer = Global(over);
    Bar()->CheckPathHide();
    EXPECT_TRUE(Bar()->AutoHideTimer()->isActive());
    EXPECT_TRUE(Bar()->BrownPopped());
  }
  // The lower right corner of the 800 by 500 form, away from the bar and the menus.
  pointer = Global(form_.get(), QPoint(790, 490));
  Bar()->CheckPathHide();
  EXPECT_FALSE(Bar()->AutoHideTimer()->isActive());
  EXPECT_EQ(BarLabel(1)->Color(), QColor(Qt::black));
  ASSERT_TRUE(Bar()->SelectAnimation()->Running());
  EXPECT_TRUE(Bar()->SelectAnimation()->Inverse());
  Bar()->SelectAnimation()->setCurrentTime(100);
  // The menus have no closing fade of their own here: they follow the opacity of the bar
  // highlight.
  EXPECT_NEAR(Bar()->BrownMenu()->Opacity(), Bar()->Highlight()->Opacity(), 1e-9);
  Bar()->SelectAnimation()->setCurrentTime(200);
  // The open flag and both indexes are reset when the fade ends, not when it begins.
  EXPECT_FALSE(Bar()->BrownPopped());
  EXPECT_EQ(Bar()->MainPathIndex(), -1);
  EXPECT_EQ(Bar()->BrownPathIndex(), -1);
  EXPECT_FALSE(Bar()->BrownMenu()->isVisible());
  EXPECT_FALSE(Bar()->WhiteMenu()->isVisible());
  EXPECT_DOUBLE_EQ(Bar()->ShadowLabel()->Opacity(), 0.0);
}

TEST_F(PathMenuTest, MouseMovesRestartTheAutoHideCount) {
  Open(1);
  Bar()->AutoHideTimer()->stop();
  Bar()->PathMouseMove();
  EXPECT_TRUE(Bar()->AutoHideTimer()->isActive());
  // More than 400 of the 500 ms left shows that the count started afresh.
  EXPECT_GT(Bar()->AutoHideTimer()->remainingTime(), 400);
}

TEST_F(PathMenuTest, DestroyingDuringAClickFadeFreesEverything) {
  Open(1);
  Bar()->OnBrownPathMouseEnter(Brown(0));
  Bar()->BrownPathMouseUp(Brown(0));
  ASSERT_NE(Bar()->ClickFadeOut(), nullptr);
  // Counted while the fade runs, when the clicked selector is already a direct child of the form
  // and has to be freed separately from its menu.
  const int children = static_cast<int>(form_->children().size());
  field_->SetType(TZEMTransformerType::ttEditBox);
  // The menus, both selectors and the line that left them are gone.
  EXPECT_LT(static_cast<int>(form_->children().size()), children);
  for (QObject* child : form_->children()) {
    // The field is itself a child of the form and survives the change of kind.
    if (child != field_) {
      EXPECT_EQ(qobject_cast<TScene2D*>(child), nullptr);
    }
  }
}

// The handler runs inside the end of the fade and rebuilds or removes the very bar that is calling
// it, so the bar must not rely on its items, or on itself, after the report.
TEST_F(PathMenuTest, AHandlerMayRebuildTheFieldWhenTheFadeEnds) {
  for (bool whole_field : {false, true}) {
    field_->SetType(TZEMTransformerType::ttPathEdit);
    field_->OnMainPathChanged = [&](void*, const QString& path) {
      reported_.push_back(path);
      if (whole_field) {
        field_->SetType(TZEMTransformerType::ttEditBox);
      } else {
        field_->SetMainPath("D:\\elsewhere");
      }
    };
    field_->SetMainPath("C:\\folder\\sub");
    Open(1);
    Bar()->OnBrownPathMouseEnter(Brown(0));
    Bar()->BrownPathMouseUp(Brown(0));
    TFloatAnimation* fade = Bar()->ClickFadeOut();
    ASSERT_NE(fade, nullptr);
    reported_.clear();
    fade->setCurrentTime(800);
    EXPECT_EQ(reported_, std::vector<QString>{"C:/folder/One/"});
    // Objects released with deleteLater are freed when their event is handled. Sending these
    // events here completes the deletion inside the test, before the bar is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(field_->PathBar() == nullptr, whole_field);
  }
}

// The menu geometry relies on these pixel sizes, such as 13 by 17 for the upper corners and 36 for
// the lower pieces, so a skin of another size would leave gaps or overlaps.
TEST_F(PathMenuTest, MenuSkinsHaveTheSizesTheMenusDrawThem) {
  struct Size {
    const char* name;
    int w, h;
  };
  for (const QString family : {"mm_ddm_", "mm_sm_"}) {
    for (const Size& s : {Size{"l_up", 13, 17}, Size{"r_up", 13, 17}, Size{"l_center", 13, 36},
                          Size{"r_center", 13, 36}, Size{"l_dwn", 13, 36}, Size{"r_dwn", 13, 36},
                          Size{"hover_l", 4, 28}, Size{"hover_r", 4, 28}}) {
      const QImage skin(":/skins/" + family + s.name + ".png");
      // A skin that cannot be loaded gives a null image of size 0 by 0, so a missing resource
      // fails here too and its name is printed.
      EXPECT_EQ(skin.size(), QSize(s.w, s.h)) << qPrintable(family + s.name);
    }
    // Heights alone are checked for the middle pieces, whose width depends on the menu, as with
    // the lower centre piece drawn at menu width less 24.
    EXPECT_EQ(QImage(":/skins/" + family + "2pxl.png").height(), 2);
    EXPECT_EQ(QImage(":/skins/" + family + "center.png").height(), 17);
    EXPECT_EQ(QImage(":/skins/" + family + "center_dwn.png").height(), 36);
    EXPECT_EQ(QImage(":/skins/" + family + "hover_center.png").height(), 28);
  }
}

}  // namespace
}  // namespace taliq::ui
