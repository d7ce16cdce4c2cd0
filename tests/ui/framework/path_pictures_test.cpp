// Grabs a path editor with both menus open and a window with a glass panel
// slid in, and leaves the pictures in the build folder for a person to look
// at.
#include <gtest/gtest.h>

#include <QImage>
#include <map>
#include <memory>
#include <string>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/form.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/label.h"
#include "ui/framework/path_bar.h"
#include "ui/framework/transformer.h"
#include "tests/support/build_paths.h"

namespace taliq::ui {
namespace {

// Puts two windows into a set state, grabs them and checks one pixel of each for brightness. Menus
// and the panel are opened by direct calls, and their animations are moved on by hand rather than
// by an event loop, so those times decide what the picture shows. The path callbacks must be set
// before a menu opens, because they supply its entries.
class PicturesTest : public testing::QtTest {};

// A failed write marks the calling test as failed and prints the path, but the test goes on to its
// pixel check.
void Save(const QImage& image, const char* name) {
  const std::string out = std::string(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) + "/" + name;
  EXPECT_TRUE(image.save(QString::fromStdString(out), "PNG")) << out;
}

TEST_F(PicturesTest, PathBarWithBothMenusOpen) {
  TTaliq2DForm form;
  form.SetFill(QColor(0xE9, 0xEC, 0xF1));
  form.resize(560, 300);
  auto* field = new TZEMTransformer(&form);
  field->SetPosition(20, 20);
  field->SetWidth(520);
  field->SetType(TZEMTransformerType::ttPathEdit);
  const std::map<QString, QString> first = {
      {"Home", "Documents:Ctrl+D/Music/Pictures:Ctrl+P/Projects"}};
  const std::map<QString, QString> second = {{"Projects", "Taliq:Ctrl+T/Website/Archive"}};
  field->OnMainPathAvailable = [&](const QString&, const QString& main, bool&, QString& sub) {
    const auto it = first.find(main);
    if (it != first.end()) sub = it->second;
  };
  // Accepts any path, but hands back entries for "Projects" alone; other names get an empty list
  // and so no second-level entries.
  field->OnBrownPathAvailable = [&](const QString&, const QString&, QString& brown,
                                    bool& available, QString& sub) {
    available = true;
    const auto it = second.find(brown);
    sub = it != second.end() ? it->second : QString();
  };
  field->OnWhitePathAvailable = [](const QString&, const QString&, const QString&,
                                   const QString&, bool& available) { available = true; };
  field->OnMainPathChanged = [](void*, const QString&) {};
  form.show();
  field->SetMainPath("Home/Projects/Taliq & Friends/source");
  TPathBar* bar = field->PathBar();
  bar->MainPathArrowMouseUp(bar->Items()[0]->ArrowHolder);
  bar->SelectAnimation()->setCurrentTime(200);
  // Index 3 is the fourth entry of the "Home" list, "Projects", the one key in the second map.
  // Hovering another entry would leave the second menu without content.
  bar->OnBrownPathMouseEnter(bar->BrownItems()[3]->Name);
  bar->BrownSelectorAnimation()->setCurrentTime(200);
  bar->OnWhitePathMouseEnter(bar->WhiteItems()[0]->Name);
  bar->WhiteSelectorAnimation()->setCurrentTime(200);
  ASSERT_TRUE(bar->WhiteMenu()->isVisible());
  const QImage grab = form.grab().toImage();
  Save(grab, "ui_framework_path_menus.png");
  // The first-level menu is painted: its body is dark and opaque.
  const QPoint inside = bar->BrownMenu()->geometry().center();
  // The form's own fill has a lightness of 237, so a value under 120 can't come from bare
  // background.
  EXPECT_LT(grab.pixelColor(inside).lightness(), 120);
}

TEST_F(PicturesTest, GlassPanelSlidIn) {
  TTaliq2DForm form;
  form.SetFill(QColor(0x3B, 0x4A, 0x60));
  form.resize(640, 420);
  form.show();
  TZEMGlassMenu top(&form, TGlassOrientationStyle::osTop, 0);
  top.ApplyStyle(TZEMGlassStyle::dsWhite);
  auto* content = new QWidget(&form);
  content->resize(400, 140);
  auto* caption = new TZEMLabel(content);
  caption->SetPosition(12, 12);
  caption->SetText("<b>Glass panel</b> with a caller's layout");
  top.SetNewLayout(content);
  top.Resized(nullptr);
  top.Show();
  // Jumping to the full duration ends the slide at once, which the check on Running() confirms
  // before the grab.
  top.SlidingAnimation()->setCurrentTime(top.SlidingAnimation()->duration());
  ASSERT_FALSE(top.Running());
  const QImage grab = form.grab().toImage();
  Save(grab, "ui_framework_glass_panel.png");
  // The glass's content area is light over the dark window.
  const QPoint inside(320, top.y() + top.height() - 80);
  // The window fill has a lightness of about 77, so a value above 180 must come from the panel.
  EXPECT_GT(grab.pixelColor(inside).lightness(), 180);
}

}  // namespace
}  // namespace taliq::ui
