// The settings window: ShowSetting (stack, page, size, centre, navigation
// plates), the sub-page push and the back step, exact page names, centring
// by application, pages left visible, the home page's links, and pages made
// on their first showing.
#include <gtest/gtest.h>

#include <QScreen>
#include <cmath>
#include <vector>

#include "app/windows/settings_storage_page.h"
#include "app/windows/settings_welcome_page.h"
#include "tests/app/windows/settings_fixture.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/label.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/screen_area.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

using testing::SettingsTest;

// Drives the fixture's settings window and reads back its entry list, current index, visible
// pages, geometry and glass style. Steps within a test build on the window state the step before
// left, so their order matters. FinishFade runs ahead of checks that need a page at full opacity.
// Expected positions go through OnScreen, which applies the screen clamp, while Centre serves the
// push test, where the window's middle must hold although its size changes.
QPoint Centre(const QWidget& w) { return {w.x() + w.width() / 2, w.y() + w.height() / 2}; }

class SettingsWindowTest : public SettingsTest {
 protected:
  // Where the window lands when centred at `centred`: kept on the screen.
  QPoint OnScreen(QPoint centred) const {
    // Reads the window's present size and shadow, so call it only after the showing that resized
    // the window; an earlier call would clamp a rectangle of the old size.
    return ui::PlaceInside(QRect(centred, settings_->size()), settings_->ShadowSize(),
                           settings_->screen()->availableGeometry());
  }
};

TEST_F(SettingsWindowTest, ShowSettingOpensOnePageSizedAndCentred) {
  // The width and height are the page's own; the window's extra 96 and 124 are added in the
  // checks.
  struct Case {
    const char* page;
    ui::TZEMGlassStyle style;
    int width;
    int height;
  };
  // Except for StorageFrame, each row asks for another glass style than the showing before it, so
  // a style carried over would be noticed.
  const Case cases[] = {
      {"ProfileEditFrame", ui::TZEMGlassStyle::dsBlack, 420, 380},
      {"WelcomeFrame", ui::TZEMGlassStyle::dsWhite, 596, 412},
      {"StorageFrame", ui::TZEMGlassStyle::dsWhite, 700, 456},
      {"TaliqFrame", ui::TZEMGlassStyle::dsBlack, 444, 144},
      {"TwoKeyCredentialsFrame", ui::TZEMGlassStyle::dsWhite, 382, 230},
  };
  // The window last showed the home page.
  settings_->ShowSetting("WelcomeFrame", ui::TZEMGlassStyle::dsWhite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    settings_->ShowSetting(c.page, c.style);
    // A direct showing replaces the entry list instead of adding to it: the page of the previous
    // row is gone and the index is back at 0.
    EXPECT_EQ(settings_->FrameNames(), QStringList{c.page});
    EXPECT_EQ(settings_->CurrentFrame(), 0);
    EXPECT_EQ(VisiblePages(), QStringList{c.page});
    // For ProfileEditFrame, 420 by 380 becomes a window of 516 by 504. Its centred corner is then
    // 500 - 258 = 242 across and 380 - 252 = 128 down, before the clamp to the screen.
    EXPECT_EQ(settings_->width(), c.width + 96);
    EXPECT_EQ(settings_->height(), c.height + 124);
    EXPECT_EQ(settings_->DialogStyler()->Style(), c.style);
    EXPECT_TRUE(settings_->isVisible());
    // Centred on the file window: integer halves, then kept on the screen.
    EXPECT_EQ(settings_->pos(), OnScreen(QPoint(100 + 800 / 2 - settings_->width() / 2,
                                                80 + 600 / 2 - settings_->height() / 2)));
    // No way back from the first entry; no way forward ever.
    FinishFade();
    // isHidden reads the plate's own flag, so a parent that is merely not visible would not
    // satisfy this check.
    EXPECT_TRUE(settings_->DialogStyler()->NavigationLeft()->isHidden());
    EXPECT_TRUE(settings_->DialogStyler()->NavigationRight()->isHidden());
    TSettingsPage* page = settings_->Page(c.page);
    EXPECT_EQ(settings_->DialogStyler()->Title(), page->TagString);
    // The animation's parent tells which page it fades in, so it must have moved on from the page
    // of the previous row.
    EXPECT_EQ(settings_->InOpacityFloatAnimation()->parent(), page);
    EXPECT_DOUBLE_EQ(page->Opacity(), 1.0);
    EXPECT_EQ(page->x(), TZEMSettingsForm::kPageX);
  }
}

TEST_F(SettingsWindowTest, PushKeepsTheCentreAndBackReturns) {
  settings_->ShowSetting("RemoteServicesFrame", ui::TZEMGlassStyle::dsWhite);
  FinishFade();
  // Taken once the first page has settled and before the push, as the reference for the two centre
  // checks below.
  const QPoint centre = Centre(*settings_);
  settings_->PushPage("RemoteServicesConfigurationFrame");
  EXPECT_EQ(settings_->FrameNames(),
            (QStringList{"RemoteServicesFrame", "RemoteServicesConfigurationFrame"}));
  EXPECT_EQ(settings_->CurrentFrame(), 1);
  EXPECT_EQ(VisiblePages(), QStringList{"RemoteServicesConfigurationFrame"});
  TSettingsPage* config = settings_->Page("RemoteServicesConfigurationFrame");
  EXPECT_EQ(settings_->InOpacityFloatAnimation()->parent(), config);
  // Checked before FinishFade on purpose: a pushed page starts fully transparent with its fade
  // already running, and reaches 1.0 only when the fade ends.
  EXPECT_DOUBLE_EQ(config->Opacity(), 0.0);
  EXPECT_TRUE(settings_->InOpacityFloatAnimation()->Running());
  FinishFade();
  EXPECT_DOUBLE_EQ(config->Opacity(), 1.0);
  EXPECT_FALSE(settings_->DialogStyler()->NavigationLeft()->isHidden());
  EXPECT_EQ(settings_->width(), 446 + 96);
  // One pixel of slack covers the integer halves: an odd width or height loses half a pixel in
  // Centre, so two sizes with the same middle can differ by one.
  EXPECT_LE(std::abs(Centre(*settings_).x() - centre.x()), 1);
  EXPECT_LE(std::abs(Centre(*settings_).y() - centre.y()), 1);

  // Nothing lies ahead: the forward step does nothing.
  settings_->OnNavigationRightClick(nullptr);
  EXPECT_EQ(settings_->CurrentFrame(), 1);

  settings_->OnNavigationLeftClick(nullptr);
  EXPECT_EQ(settings_->CurrentFrame(), 0);
  EXPECT_EQ(VisiblePages(), QStringList{"RemoteServicesFrame"});
  // Going back also restores the earlier page's size: from 446 + 96 = 542 wide to 550 + 96 = 646.
  EXPECT_EQ(settings_->width(), 550 + 96);
  FinishFade();
  EXPECT_TRUE(settings_->DialogStyler()->NavigationLeft()->isHidden());
  // A push from there replaces what lay ahead.
  settings_->PushPage("TwoKeyCredentialsFrame");
  // The back step left index 0 current with the configuration page after it. The push puts its
  // page at index 1 in that one's place, so the list stays two long instead of growing to three.
  EXPECT_EQ(settings_->FrameNames(), (QStringList{"RemoteServicesFrame", "TwoKeyCredentialsFrame"}));
}

TEST_F(SettingsWindowTest, NamesAreExact) {
  settings_->ShowSetting("WelcomeFrame", ui::TZEMGlassStyle::dsWhite);
  // The home page's size is the reference: a name without a page gives no size to take, so the
  // window must keep this one through the whole loop.
  const QSize size = settings_->size();
  // Two names differ from real pages only in letter case, one is empty and one matches nothing.
  for (const char* name : {"welcomeframe", "Storageframe", "", "NoSuchFrame"}) {
    SCOPED_TRACE(name);
    settings_->ShowSetting(name, ui::TZEMGlassStyle::dsBlack);
    EXPECT_TRUE(VisiblePages().isEmpty());
    // The unmatched name still becomes the single entry, and the window still shows and takes the
    // new glass style; only the page is absent.
    EXPECT_EQ(settings_->FrameNames(), QStringList{name});
    EXPECT_EQ(settings_->size(), size);
    EXPECT_TRUE(settings_->isVisible());
    EXPECT_EQ(settings_->DialogStyler()->Style(), ui::TZEMGlassStyle::dsBlack);
  }
}

TEST_F(SettingsWindowTest, CentresOnTheMainWindowOfTheApplication) {
  ui::TTaliq2DForm contacts;
  contacts.setGeometry(300, 200, 500, 700);
  // Registers a form local to this test, placed away from the file window so that the two possible
  // centres differ.
  ui::Windows().ConnectForm.Set(&contacts);
  struct Case {
    uint8_t id;
    QRect main;
  };
  // Application 2 centres on the contacts form, around (550, 550); application 5 on the file
  // window, around (500, 380).
  for (const Case& c : {Case{2, QRect(300, 200, 500, 700)}, Case{5, QRect(100, 80, 800, 600)}}) {
    SCOPED_TRACE(int(c.id));
    CurrentApplicationID = c.id;
    // Both rounds show the same page, so only the application id can move the window. It also
    // shows that a repeated showing centres again.
    settings_->ShowSetting("AudioSettingsFrame", ui::TZEMGlassStyle::dsWhite);
    EXPECT_EQ(settings_->pos(),
              OnScreen(QPoint(c.main.x() + c.main.width() / 2 - settings_->width() / 2,
                              c.main.y() + c.main.height() / 2 - settings_->height() / 2)));
  }
  // Emptied while the form still exists, since the registry outlasts this local variable.
  ui::Windows().ConnectForm.Clear();
}

TEST_F(SettingsWindowTest, PagesLeftVisibleAreHidden) {
  settings_->ShowSetting("AudioSettingsFrame", ui::TZEMGlassStyle::dsWhite);
  // An earlier opening left another page showing.
  settings_->Page("TaliqFrame")->SetVisible(true);
  settings_->ShowSetting("GraphicsRenderingFrame", ui::TZEMGlassStyle::dsWhite);
  // TaliqFrame is neither the page being left nor the one arriving, so hiding only the previous
  // page would miss it.
  EXPECT_EQ(VisiblePages(), QStringList{"GraphicsRenderingFrame"});
}

// The storage page's sliders stand on the page itself, so the glass restyles
// them when the page joins its content: in the light glass's variant whether
// the page was made with the window or on its first showing in the dark
// glass. The sliders are compared pixel for pixel; the whole page also holds
// an animated icon, whose frame depends on the moment of the grab.
TEST_F(SettingsWindowTest, APageMadeOnItsFirstShowingLooksAsOneMadeWithTheWindow) {
  // Replaces the fixture's window with a fresh one for each run, so no page made earlier can blur
  // the difference between the two ways of making it.
  const auto shown_in_the_dark = [this](bool made_with_the_window) {
    settings_->hide();
    settings_ = std::make_unique<TZEMSettingsForm>(services_);
    // The assignment above destroyed the former window, so the registry must be given the new one.
    ui::Windows().ZEMSettingsForm.Set(settings_.get());
    // Asking for the whole list makes every page at once, while the glass has not yet been turned
    // dark by a showing.
    if (made_with_the_window) settings_->Pages();
    settings_->ShowSetting("WelcomeFrame", ui::TZEMGlassStyle::dsBlack);
    FinishFade();
    // Showing the home page made no other page.
    EXPECT_EQ(settings_->findChild<TStorageFrame*>() != nullptr, made_with_the_window);
    settings_->ShowSetting("StorageFrame", ui::TZEMGlassStyle::dsBlack);
    FinishFade();
    auto* page = settings_->PageAs<TStorageFrame>("StorageFrame");
    EXPECT_EQ(page->parentWidget(), settings_->DialogStyler()->Base());
    EXPECT_EQ(page->y(), 47);
    EXPECT_EQ(page->UploadSlider->Style(), ui::TProgressSliderStyle::pssBlack);
    settings_->repaint();
    std::vector<QImage> sliders;
    for (QWidget* slider : {static_cast<QWidget*>(page->UploadSlider),
                            static_cast<QWidget*>(page->DownloadSlider),
                            static_cast<QWidget*>(page->IndexPrioritySlider)}) {
      // The grabbed images hold their own pixels, so the first run's results stay usable after the
      // second run destroys that window.
      sliders.push_back(slider->grab().toImage());
    }
    return sliders;
  };
  const std::vector<QImage> made_late = shown_in_the_dark(false);
  const std::vector<QImage> made_early = shown_in_the_dark(true);
  // Stops here on a mismatch, because the loop indexes both lists by the first one's length.
  ASSERT_EQ(made_late.size(), made_early.size());
  for (size_t i = 0; i < made_late.size(); ++i) {
    SCOPED_TRACE(i);
    // Two null images compare equal, so without this check a failed grab on both sides would pass.
    ASSERT_FALSE(made_late[i].isNull());
    EXPECT_TRUE(made_late[i] == made_early[i]) << "a slider of the page made late differs";
  }
}

TEST_F(SettingsWindowTest, TheWindowHoldsEighteenPagesInOrder) {
  QStringList names;
  for (TSettingsPage* page : settings_->Pages()) names << page->objectName();
  EXPECT_EQ(names, (QStringList{"WelcomeFrame", "AudioSettingsFrame", "StorageFrame",
                                "ProfilePasswordFrame", "ProfileEditFrame", "VideoSettingsFrame",
                                "UpdateConfigureFrame", "UpdateUninstallFrame",
                                "BackgroundSettingsFrame", "GraphicsRenderingFrame",
                                "TaliqAboutFrame", "TaliqContactFrame", "TaliqPrivacyPolicyFrame",
                                "RemoteServicesFrame", "RemoteServicesConfigurationFrame",
                                "TwoKeyCredentialsFrame", "ThreeKeysCredentialsFrame",
                                "TaliqFrame"}));
  EXPECT_EQ(settings_->windowTitle(), "Settings");
}

TEST_F(SettingsWindowTest, HomePageLinksOpenTheirPages) {
  settings_->ShowSetting("WelcomeFrame", ui::TZEMGlassStyle::dsWhite);
  auto* home = settings_->PageAs<TWelcomeFrame>("WelcomeFrame");
  ASSERT_NE(home, nullptr);
  QStringList titles;
  // GetText gives the caption with its markup escapes intact, which is why the ampersand is
  // expected in escaped form.
  for (const auto& group : home->Groups()) titles << group.title->GetText();
  EXPECT_EQ(titles, (QStringList{"Profile (UID)", "Manage Locations", "Maintenance",
                                 "Display &amp; Sound", "Taliq"}));
  // Thirteen of the eighteen pages, in link order. The home page itself, TaliqFrame, the remote
  // services configuration and the two credentials pages have no link here.
  const QStringList expected = {"ProfileEditFrame",      "ProfilePasswordFrame",
                                "BackgroundSettingsFrame", "StorageFrame",
                                "RemoteServicesFrame",   "UpdateConfigureFrame",
                                "UpdateUninstallFrame",  "AudioSettingsFrame",
                                "VideoSettingsFrame",    "GraphicsRenderingFrame",
                                "TaliqAboutFrame",       "TaliqContactFrame",
                                "TaliqPrivacyPolicyFrame"};
  QStringList opened;
  for (const auto& group : home->Groups()) {
    for (const auto& link : group.links) {
      // A link without a page is skipped before any click, so it adds nothing to the opened list;
      // its caption is checked so that no other link can lose its page unnoticed.
      if (link.page.isEmpty()) {
        EXPECT_EQ(link.label->GetText(), "Check for Updates");
        continue;
      }
      // Starts each click from a list holding only the home page, so the linked page lands at
      // index 1; without it the entries of earlier clicks could pile up.
      settings_->ShowSetting("WelcomeFrame", ui::TZEMGlassStyle::dsWhite);
      home->LinkClick(link);
      opened << settings_->CurrentName();
      EXPECT_EQ(settings_->CurrentFrame(), 1);
      EXPECT_EQ(VisiblePages(), QStringList{link.page});
    }
  }
  // Compared after the loops, so a missing, extra or reordered link fails even though each single
  // click passed.
  EXPECT_EQ(opened, expected);
}

TEST_F(SettingsWindowTest, FileWindowAddLocationLinkOpensTheRemoteServices) {
  ASSERT_NE(shared_.AddRemote, nullptr);
  // Calls the handler directly with the link as its own sender. The single entry expected below
  // shows that it opens the page afresh, with no home page to go back to.
  shared_.AddRemote->OnClick(shared_.AddRemote);
  EXPECT_TRUE(settings_->isVisible());
  EXPECT_EQ(settings_->FrameNames(), QStringList{"RemoteServicesFrame"});
  EXPECT_EQ(settings_->DialogStyler()->Style(), ui::TZEMGlassStyle::dsWhite);
}

}  // namespace
}  // namespace taliq::windows
