/*
 * Feeds paths to a TZEMTransformer of the path kind and checks how its bar turns them into labels,
 * arrows, click reports, shortcuts and a sliding strip. SetMainPath splits the text and asks
 * OnMainPathAvailable about the components in order, passing the text gathered before each one;
 * the sub-entries it gets back feed the shortcut registry. A hover sets the highlighted index, a
 * mouse-up then starts the click timer, and the timer's handler reports the path. Apart from the
 * shortcut keys, input is simulated by calling the handlers directly, and animations are moved by
 * setting their time.
 */
#include "ui/framework/path_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/form.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

class PathBarTest : public testing::QtTest {
 protected:
  PathBarTest() {
    form_ = std::make_unique<TTaliq2DForm>();
    form_->resize(700, 400);
    // The form is the Qt parent and deletes the field, so field_ stays a plain pointer that is
    // valid as long as form_ is.
    field_ = new TZEMTransformer(form_.get());
    field_->SetPosition(20, 20);
    field_->SetWidth(600);
    field_->SetType(TZEMTransformerType::ttPathEdit);
    field_->SetAdapter(&adapter_);
    field_->OnMainPathChanged = [this](void* adapter, const QString& path) {
      reported_.push_back(path);
      // The adapter is an opaque pointer for the field: the address given to SetAdapter has to
      // come back unchanged.
      EXPECT_EQ(adapter, &adapter_);
    };
    form_->show();
  }
  TPathBar* Bar() const { return field_->PathBar(); }
  std::vector<QString> Names() const {
    std::vector<QString> names;
    // TagString holds the raw name, whereas the caption may be shortened or have its ampersands
    // doubled.
    for (const auto& item : Bar()->Items()) names.push_back(item->Name->TagString);
    return names;
  }
  // Hovers component `index` and clicks it; the click timer then ticks.
  void Click(int index) {
    TPathText* label = Bar()->Items()[static_cast<size_t>(index)]->Name;
    // The hover has to come first, because a mouse-up with nothing highlighted does not start the
    // timer.
    Bar()->OnMainPathMouseEnter(label);
    Bar()->MainPathMouseUp(label);
    ASSERT_TRUE(Bar()->ClickTimer()->isActive());
    EXPECT_EQ(Bar()->ClickTimer()->interval(), 10);
    // Stands in for the timer's tick, so the test need not wait 10 ms. The handler must also stop
    // the timer, or the click would be reported again.
    Bar()->OnPathClick();
    EXPECT_FALSE(Bar()->ClickTimer()->isActive());
  }

  int adapter_ = 0;
  std::unique_ptr<TTaliq2DForm> form_;
  TZEMTransformer* field_ = nullptr;
  std::vector<QString> reported_;
};

TEST_F(PathBarTest, ComponentsAndClickPathsFollowTheDriveAndSchemeRules) {
  // One row gives the path to set, the component names expected from it, the index to click and
  // the path that click should report.
  struct Case {
    QString path;
    std::vector<QString> names;
    int click;
    QString reported;
  };
  const Case cases[] = {
      {"C:\\folder\\sub", {"C:", "folder", "sub"}, 1, "C:/folder/"},
      {"zelk://dev/a/b", {"zelk:", "dev", "a", "b"}, 2, "zelk://dev/a/"},
      {"/home/user", {"", "home", "user"}, 2, "//home/user/"},
      {"Home\\\\docs", {"Home", "docs"}, 0, "Home//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    std::vector<std::pair<QString, QString>> asked;
    // The handler refers to asked, which lives for one round of the loop, so it is set again
    // before the next SetMainPath.
    field_->OnMainPathAvailable = [&](const QString& drive, const QString& main, bool& available,
                                      QString&) {
      // The flag arrives false and stays false here, yet the labels still appear: it does not
      // filter the components of the bar itself.
      EXPECT_FALSE(available);
      asked.emplace_back(drive, main);
    };
    field_->SetMainPath(c.path);
    EXPECT_EQ(Names(), c.names);
    ASSERT_EQ(asked.size(), c.names.size());
    // Rebuilds the expected drive argument with one slash after each name. For C:\folder\sub the
    // three calls get "", "C:/" and "C:/folder/"; the double slash after a scheme belongs to the
    // reported path alone.
    QString drive;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].first, drive);
      EXPECT_EQ(asked[i].second, c.names[i]);
      drive += c.names[i] + "/";
    }
    reported_.clear();
    Click(c.click);
    EXPECT_EQ(reported_, std::vector<QString>{c.reported});
    // A click reports a path but leaves the edit line as it was, with its original separators.
    EXPECT_EQ(field_->Edit()->text(), c.path);
  }
}

TEST_F(PathBarTest, ItemsAreLaidOutLabelThenArrow) {
  field_->SetMainPath("ab/cd");
  const auto& items = Bar()->Items();
  ASSERT_EQ(items.size(), 2u);
  const double w0 = items[0]->Name->NaturalWidth();
  // Positions come from the unrounded text width. With w0 = 20.4 the label is ceil(28.4) = 29
  // wide, the arrow holder starts at round(24.4) = 24, overlapping the label, and the next label
  // starts at round(39.4) = 39.
  EXPECT_EQ(items[0]->Name->geometry(), QRect(0, 0, static_cast<int>(std::ceil(w0 + 8)), 21));
  EXPECT_EQ(items[0]->ArrowHolder->x(), std::lround(w0 + 8 - 4));
  EXPECT_EQ(items[0]->ArrowHolder->size(), QSize(16, 22));
  EXPECT_EQ(items[0]->Arrow->geometry(), QRect(2, 6, 11, 11));
  // -90 is the angle of an arrow whose menu is closed; opening the menu turns it to 0.
  EXPECT_EQ(items[0]->Arrow->RotationAngle(), -90);
  EXPECT_EQ(items[1]->Name->x(), std::lround(w0 + 8 + 11));
  EXPECT_TRUE(Bar()->Slide()->isVisible());
}

TEST_F(PathBarTest, LongNamesAreShortenedAndAmpersandsShowOnce) {
  const QFont font = Bar()->BarFont();
  // Grown by measuring, so the name is about 300 pixels wide in whatever font the bar uses, well
  // above the 200 that the shortened caption must stay below.
  QString long_name = "Head";
  while (QFontMetricsF(font).horizontalAdvance(long_name + "Tail") < 300) long_name += "m";
  long_name += "Tail";
  field_->SetMainPath("x/" + long_name + "/Tom & Jerry");
  const auto& items = Bar()->Items();
  ASSERT_EQ(items.size(), 3u);
  const TPathText* shortened = items[1]->Name;
  EXPECT_TRUE(shortened->Caption().startsWith("Head"));
  EXPECT_TRUE(shortened->Caption().endsWith("Tail"));
  EXPECT_TRUE(shortened->Caption().contains("..."));
  EXPECT_LT(shortened->NaturalWidth(), 200);
  // The cut affects the caption alone; the tag keeps the complete name.
  EXPECT_EQ(shortened->TagString, long_name);
  // The caption doubles the ampersand so that it is not taken as a mnemonic mark, and Shown gives
  // the single one back.
  EXPECT_EQ(items[2]->Name->Caption(), "Tom && Jerry");
  EXPECT_EQ(items[2]->Name->Shown(), "Tom & Jerry");
  EXPECT_EQ(items[2]->Name->TagString, "Tom & Jerry");
}

TEST_F(PathBarTest, ShorteningEndsForTinyWidthsAndHugeFonts) {
  QFont huge("Arial");
  huge.setPixelSize(400);
  // Nothing fits into one pixel, so the shortening has to stop by itself, with the dots and the
  // last character left over.
  EXPECT_EQ(AdjustPathName("abcdef", 1, huge), "...f");
  // An empty name gets no dots.
  EXPECT_EQ(AdjustPathName("", 1, huge), "");
  EXPECT_EQ(AdjustPathName("a&b", 1000, huge), "a&&b");
  QFont small("Arial");
  small.setPixelSize(12);
  EXPECT_EQ(AdjustPathName("abcdefghijklmnopqrstuvwxyz", 2, small), "...z");
}

TEST_F(PathBarTest, TheSamePathTwiceRebuildsNothing) {
  field_->SetMainPath("a/b");
  const TPathText* first = Bar()->Items()[0]->Name;
  int asked = 0;
  // Installed after the first SetMainPath, so it counts only what the second one asks.
  field_->OnMainPathAvailable = [&](const QString&, const QString&, bool&, QString&) { ++asked; };
  field_->SetMainPath("a/b");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Bar()->Items()[0]->Name, first);
}

TEST_F(PathBarTest, ReturnReportsTheTypedTextAsItIs) {
  field_->Edit()->setText("C:\\raw//text");
  int key = Qt::Key_Return;
  QChar key_char;
  // The key is passed by reference, and setting it to 0 marks it as handled.
  field_->InternalOnKeyUp(field_->Edit(), key, key_char, Qt::NoModifier);
  EXPECT_EQ(key, 0);
  // Typed text is not normalised, unlike the paths that clicks report.
  EXPECT_EQ(reported_, std::vector<QString>{"C:\\raw//text"});
}

TEST_F(PathBarTest, ShortcutsRegisterOnceAndFireThroughTheWindow) {
  field_->OnMainPathAvailable = [](const QString&, const QString& main, bool&, QString& sub) {
    // Slashes separate the entries and a colon separates a name from its shortcut. This text
    // therefore holds four entries: Docs with Ctrl+K, Plain without a key, Bare with an empty one,
    // and Deeper, which gets its own entries below.
    if (main == "home") sub = "Docs:Ctrl+K/Plain/Bare:/Deeper";
  };
  std::vector<std::pair<QString, QString>> brown_asked;
  field_->OnBrownPathAvailable = [&](const QString& drive, const QString& main, QString& brown,
                                     bool&, QString& sub) {
    brown_asked.emplace_back(drive, brown);
    EXPECT_EQ(main, "home");
    if (brown == "Deeper") sub = "Deep:Ctrl+J/Flat/End:";
  };
  std::vector<QString> white_fired;
  field_->OnWhitePathAvailable = [&](const QString& drive, const QString& main,
                                     const QString& brown, const QString& white, bool&) {
    EXPECT_EQ(drive, "");
    EXPECT_EQ(main, "home");
    EXPECT_EQ(brown, "Deeper");
    white_fired.push_back(white);
  };
  field_->SetMainPath("/home");
  // "home" is the second item; the empty first item has no sub-entries and
  // adds nothing to the drive.
  ASSERT_EQ(brown_asked.size(), 4u);
  // While shortcuts are being registered the handler sees the entry with its key text; a fired
  // shortcut passes the bare name, as checked further down.
  EXPECT_EQ(brown_asked[0], std::make_pair(QString(), QString("Docs:Ctrl+K")));
  const auto& actions = Bar()->Actions();
  // Docs and Deep are the two entries with a usable key. Plain, Flat, Bare and End add no action.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0]->BrownPath, "Docs");
  EXPECT_EQ(actions[0]->WhitePath, "");
  EXPECT_EQ(actions[0]->KeyboardAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
  EXPECT_EQ(actions[0]->KeyboardAction->text(), "Docs");
  EXPECT_EQ(actions[1]->BrownPath, "Deeper");
  EXPECT_EQ(actions[1]->WhitePath, "Deep");
  EXPECT_EQ(actions[1]->KeyboardAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_J));

  // Navigating away and back extends the registry with nothing new.
  field_->SetMainPath("/other");
  field_->SetMainPath("/home");
  EXPECT_EQ(Bar()->Actions().size(), 2u);

  // Qt delivers a window shortcut to the active window, so the key presses have to wait for the
  // activation.
  form_->activateWindow();
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  // Drops the calls made during registration, so that the next count shows what the key press
  // alone caused.
  brown_asked.clear();
  QTest::keyClick(form_.get(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_EQ(brown_asked.size(), 1u);
  EXPECT_EQ(brown_asked[0], std::make_pair(QString(), QString("Docs")));
  QTest::keyClick(form_.get(), Qt::Key_J, Qt::ControlModifier);
  EXPECT_EQ(white_fired, std::vector<QString>{"Deep"});
}

TEST_F(PathBarTest, ShortcutTexts) {
  EXPECT_EQ(TextToShortCut("Ctrl+K"), QKeySequence(Qt::CTRL | Qt::Key_K));
  EXPECT_TRUE(TextToShortCut("").isEmpty());
  EXPECT_TRUE(TextToShortCut("not a key").isEmpty());
  // Text that does not parse as a shortcut gives an empty key sequence but is still displayed as
  // written.
  EXPECT_EQ(ShortCutDisplayText("not a key"), "not a key");
  EXPECT_FALSE(ShortCutDisplayText("Shift+F3").isEmpty());
}

TEST_F(PathBarTest, PinsShowForALongBarAndSlideIt) {
  field_->SetWidth(200);
  QString path;
  // Twelve components, folder0 to folder11, are far wider than the 200 pixels of the field, which
  // is what brings up the pins.
  for (int i = 0; i < 12; ++i) path += QString("folder%1/").arg(i);
  field_->SetMainPath(path);
  TScene2D* slide = Bar()->Slide();
  const int bar_w = field_->Horizontal()->width();
  ASSERT_GT(slide->width(), bar_w);
  EXPECT_TRUE(Bar()->LeftPin()->isVisible());
  EXPECT_TRUE(Bar()->RightPin()->isVisible());
  EXPECT_EQ(Bar()->RightPin()->x(), bar_w - 19);

  // Hovering the right pin: its hover fade ends, and the slide runs left.
  Bar()->RightPin()->SetMouseOver(true);
  Bar()->OnMainPathHorizontalSliderMouseOver(false);
  EXPECT_TRUE(Bar()->RightPinHovered());
  ASSERT_TRUE(Bar()->SliderAnimation()->Running());
  Bar()->SliderAnimation()->setCurrentTime(2000);
  // At its end the slide's right edge meets the bar's: a 700-pixel slide in a 200-pixel bar would
  // stop at -500.
  EXPECT_EQ(slide->x(), bar_w - slide->width());
  // The last item that shows is highlighted.
  EXPECT_EQ(Bar()->MainPathIndex(), static_cast<int>(Bar()->Items().size()) - 1);
  // Leaving stops the slide; the reverse hover fade flips the flag back.
  Bar()->RightPin()->SetMouseOver(false);
  EXPECT_FALSE(Bar()->SliderAnimation()->Running());
  Bar()->OnMainPathHorizontalSliderMouseOver(false);
  EXPECT_FALSE(Bar()->RightPinHovered());

  // A path that fits hides the pins and has to undo the earlier sliding, or its label would stay
  // out of view.
  field_->SetMainPath("short");
  EXPECT_FALSE(Bar()->LeftPin()->isVisible());
  EXPECT_EQ(slide->x(), 0);
}

TEST_F(PathBarTest, TopOffsetMovesTheSlide) {
  field_->SetMainPath("a/b");
  field_->SetTopOffset(-5);
  EXPECT_EQ(field_->TopOffset(), -5);
  EXPECT_EQ(Bar()->Slide()->y(), -5);
}

TEST_F(PathBarTest, HoverPlacesTheHighlightAndTheShadow) {
  field_->SetMainPath("alpha/beta");
  TPathText* beta = Bar()->Items()[1]->Name;
  Bar()->OnMainPathMouseEnter(beta);
  EXPECT_EQ(Bar()->MainPathIndex(), 1);
  EXPECT_EQ(Bar()->Highlight()->x(), beta->x());
  // The highlight is 12 pixels wider than the label, and the side pixel sits in its last column:
  // for a label of 40 it is 52 wide with the pixel at 51.
  EXPECT_EQ(Bar()->Highlight()->width(), beta->width() + 12);
  EXPECT_EQ(Bar()->SidePixelRight()->x(), beta->width() + 11);
  EXPECT_EQ(Bar()->ShadowLabel()->Caption(), "beta");
  EXPECT_EQ(Bar()->ShadowLabel()->y(), beta->y() + 1);
  EXPECT_EQ(beta->Color(), QColor(Qt::white));
  EXPECT_TRUE(Bar()->AutoHideTimer()->isActive());
  Bar()->SelectAnimation()->setCurrentTime(200);
  EXPECT_DOUBLE_EQ(Bar()->Highlight()->Opacity(), 1.0);
  TPathText* alpha = Bar()->Items()[0]->Name;
  Bar()->OnMainPathMouseEnter(alpha);
  // Entering another label has to give the previous one its normal colour back.
  EXPECT_EQ(beta->Color(), QColor(Qt::black));
  EXPECT_EQ(Bar()->MainPathIndex(), 0);
}

TEST_F(PathBarTest, FocusSwapsTheSlideForTheEditLine) {
  field_->SetMainPath("a/b");
  field_->InternalOnFocus(nullptr);
  EXPECT_FALSE(Bar()->Slide()->isVisible());
  field_->InternalOnExit(field_);
  EXPECT_TRUE(Bar()->Slide()->isVisible());
}

TEST_F(PathBarTest, ClicksWithoutAHandlerOrHighlightDoNothing) {
  field_->SetMainPath("a/b");
  TPathText* a = Bar()->Items()[0]->Name;
  Bar()->MainPathMouseUp(a);  // nothing highlighted
  EXPECT_FALSE(Bar()->ClickTimer()->isActive());
  field_->OnMainPathChanged = nullptr;
  // This time a label is highlighted, so the missing handler is the one thing that can hold the
  // timer back.
  Bar()->OnMainPathMouseEnter(a);
  Bar()->MainPathMouseUp(a);
  EXPECT_FALSE(Bar()->ClickTimer()->isActive());
}

TEST_F(PathBarTest, ChangingTheKindFreesTheBarAndItsActions) {
  field_->OnMainPathAvailable = [](const QString&, const QString&, bool&, QString& sub) {
    sub = "Go:Ctrl+G";
  };
  field_->SetMainPath("a");
  ASSERT_EQ(Bar()->Actions().size(), 1u);
  const int window_actions = static_cast<int>(form_->actions().size());
  field_->SetType(TZEMTransformerType::ttEditBox);
  EXPECT_EQ(field_->PathBar(), nullptr);
  // Exactly one action goes, the one for Ctrl+G; other actions of the window must stay.
  EXPECT_EQ(static_cast<int>(form_->actions().size()), window_actions - 1);
  // Without a bar the path is still stored in the field.
  field_->SetMainPath("kept");
  EXPECT_EQ(field_->MainPath(), "kept");
}

}  // namespace
}  // namespace taliq::ui
