// Builds a sample window with every control of the framework, grabs it and
// leaves the picture as "ui_framework_sample_window.png" in the build
// folder for a person to look at.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <string>

#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "resources/embedded_store.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
#include "ui/framework/form.h"
#include "ui/framework/hint.h"
#include "ui/framework/label.h"
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "tests/support/build_paths.h"

namespace taliq::ui {
namespace {

// Lays out the framework's controls on one form, brings some into hovered or animated states, and
// saves a grab of the result. The resource file is written and opened first, because the animated
// icon takes its frames from that store. Controls are then placed by fixed coordinates, with later
// ones painted over earlier ones where they overlap. Hover effects and the hint are triggered by
// calls and their animations moved on by hand, so the picture needs neither a mouse nor waiting.
// Two pixel checks confirm the window's shadow and body.
class SampleWindowTest : public testing::QtTest {};

TEST_F(SampleWindowTest, EveryControlOnOneWindow) {
  test::TempDir dir;
  const auto store = resources::EmbeddedStore();
  const std::string path = dir.path() / "resources.bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Open reads the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(store.data()),
             static_cast<std::streamsize>(store.size()));
  ResourceBin = std::make_unique<TResources>();
  ResourceBin->Open(path);

  TTaliq2DForm form;
  form.resize(640, 440);
  form.SetShadowAvailable(true);
  form.RealignShadow();
  form.ShowShadow();
  auto* body = new TRectangle2D(&form);
  // Leaves a margin of 25 on all four sides, as 25 + 590 + 25 = 640 and 25 + 390 + 25 = 440. The
  // shadow shows in that margin.
  body->SetBounds(25, 25, 590, 390);
  body->SetFill(QColor(0xF5, 0xF7, 0xFA));
  body->SetStroke(QColor(0xD5, 0xDB, 0xE4), 1);
  body->SetCornerRadius(8);
  body->SetHitTest(false);

  auto* icon = new TImage2D(&form);
  icon->SetBounds(45, 45, 96, 96);
  icon->SetWrapMode(TImage2D::TWrapMode::Fit);
  TZEM3DIcons animator(40);
  animator.SetAnimation(icon, "taliq128");
  // Steps the animation by direct calls and then stops it, so the icon rests on one frame for the
  // grab.
  for (int i = 0; i < 30; ++i) animator.ProcessAnimation();
  animator.StopAnimation();

  // Window buttons and the skins of the larger pieces along the top edge.
  const char* lights[] = {"app_hd_window_controls_red", "app_hd_window_controls_yellow",
                          "app_hd_window_controls_green"};
  for (int i = 0; i < 3; ++i) {
    auto* light = new TZEMAdvancedButton(&form);
    light->SetParentInternal(&form);
    light->SetSize(14, 14);
    light->SetImage(lights[i]);
    light->SetPosition(538 + i * 20, 40);
  }
  const char* pieces[] = {"white_navigation_left_base", "white_navigation_right_base",
                          "round_progress_base", "mm_ft_controls_play_control_bg"};
  for (int i = 0; i < 4; ++i) {
    auto* piece = new TImage2D(&form);
    piece->SetBitmap(LoadSkin(pieces[i]));
    // Pieces are 40 wide and 44 apart, so they start at 420, 464, 508 and 552. The images added
    // below rely on these positions.
    piece->SetBounds(420 + i * 44, 90, 40, 40);
    piece->SetWrapMode(TImage2D::TWrapMode::Fit);
  }
  auto* ring = new TImage2D(&form);
  ring->SetBitmap(LoadSkin("round_progress_progress100"));
  // The same place as the third piece, 420 + 2 * 44 = 508, so the ring lies on top of its base.
  ring->SetBounds(508, 90, 40, 40);
  ring->SetWrapMode(TImage2D::TWrapMode::Fit);
  for (int i = 0; i < 2; ++i) {
    auto* arrow = new TImage2D(&form);
    arrow->SetBitmap(LoadSkin(i == 0 ? "white_navigation_left" : "white_navigation_right_over"));
    // The offset of 8 centres a 24-pixel arrow on a 40-pixel base: 8 + 24 + 8 = 40.
    arrow->SetBounds(420 + i * 44 + 8, 98, 24, 24);
  }
  auto* play = new TImage2D(&form);
  play->SetBitmap(LoadSkin("mm_ft_controls_play_icon"));
  // Centred on the fourth piece: 552 + 12 = 564 across and 90 + 12 = 102 down, with a size of 16.
  play->SetBounds(564, 102, 16, 16);

  auto* title = new TZEMLabel(&form);
  title->SetParentInternal(&form);
  title->SetStandardColor(false);
  title->HTML()->SetHeight(28);
  title->SetText("<font color=\"#2B3442\" size=\"20\"><b>Taliq</b> setup</font>");
  title->SetPosition(160, 55);
  auto* subtitle = new TZEMLabel(&form);
  subtitle->SetParentInternal(&form);
  subtitle->SetText(
      "Every control, with <b>bold</b>, <i>italic</i> and "
      "<font color=\"claCoral\">colour names</font>.");
  subtitle->SetFontColor("#6B7585");
  subtitle->SetPosition(160, 90);

  auto* bevel = new TZEMBevel(&form);
  bevel->SetParentInternal(&form);
  bevel->SetBounds(45, 155, 550, 2);

  auto* first = new TZEMCheckBox(&form);
  first->SetParentInternal(&form);
  first->SetStyle(TCheckBoxStyle::cbsBlack);
  first->SetText("Start Taliq when I sign in");
  first->SetChecked(true);
  first->SetPosition(50, 175);
  auto* second = new TZEMCheckBox(&form);
  second->SetParentInternal(&form);
  second->SetStyle(TCheckBoxStyle::cbsBlack);
  second->SetText("Send anonymous reports");
  second->SetPosition(50, 200);

  // Gives these three radio buttons a parent of their own, apart from those on the dark panel.
  // Their positions count from its corner, and rows of 20 fill its height of 60.
  auto* group = new QWidget(&form);
  group->setGeometry(50, 230, 250, 60);
  for (int i = 0; i < 3; ++i) {
    auto* radio = new TZEMRadioButton(group);
    radio->SetText(i == 0 ? "Install" : i == 1 ? "Repair" : "Uninstall");
    radio->SetPosition(0, i * 20);
    radio->SetChecked(i == 0);
  }

  auto* vertical = new TZEMVerticalBavel(&form);
  vertical->SetParentInternal(&form);
  vertical->SetBounds(320, 170, 1, 120);

  auto* panel = new TZEMGroupBox(&form);
  panel->SetParentInternal(&form);
  panel->SetBounds(340, 170, 255, 120);
  // Positions on the panel count from the panel's corner, and the strip takes the panel's full
  // width of 255.
  auto* strip = new TZEMBleak(panel);
  strip->SetWidth(255);
  strip->SetY(6);
  auto* dark_box = new TZEMCheckBox(panel);
  dark_box->SetStyle(TCheckBoxStyle::cbsWhite);
  dark_box->SetText("Use dark controls");
  dark_box->SetFontColor("#E8EDF5");
  dark_box->SetChecked(true);
  dark_box->SetPosition(15, 25);
  auto* dark_radio = new TZEMRadioButton(panel);
  dark_radio->SetStyle(TCheckBoxStyle::cbsWhite);
  dark_radio->SetText("On black glass");
  dark_radio->SetChecked(true);
  dark_radio->SetPosition(15, 50);
  auto* link = new TZEMLabel(panel);
  link->SetText("Read the <a href=\"https://example.invalid\">licence</a>");
  link->SetPosition(15, 100);
  auto* hovered_radio = new TZEMRadioButton(panel);
  hovered_radio->SetStyle(TCheckBoxStyle::cbsWhite);
  hovered_radio->SetText("Hovered");
  hovered_radio->SetPosition(15, 75);
  // Stands in for a pointer over the box; moving the animation to 200 shows the hovered look
  // without waiting.
  hovered_radio->Box()->SetMouseOver(true);
  hovered_radio->HoverAnimation()->setCurrentTime(200);
  for (int i = 0; i < 2; ++i) {
    auto* arrow = new TZEMAdvancedButton(panel);
    arrow->SetImage("app_hint_arrow_right");
    arrow->SetPosition(200 + i * 24, 80);
    // Both arrows use one skin; the second is mirrored to point the other way.
    if (i == 1) arrow->FlipHorizontal();
  }

  const char* styles[] = {"blue", "gray", "green", "red"};
  const char* captions[] = {"Install", "Cancel", "Continue", "Uninstall"};
  int x = 45;
  TZEMButton* hovered = nullptr;
  for (int i = 0; i < 4; ++i) {
    auto* button = new TZEMButton(&form);
    button->SetParentInternal(&form);
    button->SetStyle(styles[i]);
    button->SetText(captions[i]);
    // A caption may make a button wider than 110 but not narrower. Since x advances by the real
    // width plus 12, wider buttons push the later ones along instead of overlapping them. At 110
    // each they start at 45, 167, 289 and 411.
    button->SetWidth(std::max(button->width(), 110));
    button->SetPosition(x, 345);
    x += button->width() + 12;
    // The loop reaches index 2, so the pointer is set by the time it is used below.
    if (i == 2) hovered = button;
  }
  hovered->SetMouseOver(true);
  hovered->Animation()->setCurrentTime(300);

  auto* help = new TZEMAdvancedButton(&form);
  help->SetParentInternal(&form);
  help->SetImage("app_radiobutton_checked_black");
  help->SetPosition(570, 352);
  help->SetHint(TZEMHintStyle::hsTop, "Opens the help pages");
  // Shows the hint directly, then moves its appearance on, because no pointer rests on the button.
  HintBubble->Show(help);
  HintBubble->AppearanceAnimation()->setCurrentTime(1000);

  form.Show();
  const QImage grab = form.grab().toImage();
  // Stops the test before the save and the pixel reads if the grab has another size, since the
  // coordinates below assume 640 by 440.
  ASSERT_EQ(grab.size(), QSize(640, 440));
  const std::string out = std::string(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) + "/ui_framework_sample_window.png";
  EXPECT_TRUE(grab.save(QString::fromStdString(out), "PNG")) << out;
  // The shadow is translucent, the body opaque.
  EXPECT_LT(grab.pixelColor(5, 220).alpha(), 255);
  // This point lies on bare body, below the radio group, which ends at 290, and above the buttons,
  // which start at 345.
  EXPECT_EQ(grab.pixelColor(300, 320).alpha(), 255);
  // ResourceBin outlives the test, so the store is released here, before the temporary directory
  // holding its file goes out of scope.
  ResourceBin.reset();
}

}  // namespace
}  // namespace taliq::ui
