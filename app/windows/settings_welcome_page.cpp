/*
 * Lays out the settings home page from one static table and turns clicks on its links into page
 * changes. For each group in the table the constructor makes an area with an animated picture, a
 * title and a column of links. A click reaches LinkClick, which pushes the named page onto the
 * window's history or, when the link names no page, runs the update engine. Prepare replays the
 * pictures each time the page is brought up.
 */
#include "app/windows/settings_welcome_page.h"

#include <QFont>

#include "app/windows/settings_window.h"
#include "setup/engine/update_engine.h"
#include "ui/framework/label.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::windows {

namespace {

// `page` must equal a slot name in the settings window. The window finds no page for an unknown
// name and has then already hidden the others.
struct LinkDesign {
  const char* text;
  const char* page;
};

struct GroupDesign {
  const char* name;
  int x;
  int y;
  const char* image;
  const char* title;
  std::vector<LinkDesign> links;
};

// Built at the first call and kept from then on. Titles are put into HTML, hence "&amp;" for a
// plain ampersand. The groups stand in columns at x 48 and 320 and in rows 136 pixels apart.
const std::vector<GroupDesign>& Design() {
  static const std::vector<GroupDesign> design = {
      {"MainProfileLayout", 48, 8, "profile80", "Profile (UID)",
       {{"Edit Profile", "ProfileEditFrame"},
        {"Change Credentials", "ProfilePasswordFrame"},
        {"Change Background", "BackgroundSettingsFrame"}}},
      {"MainStorageLayout", 48, 144, "location80", "Manage Locations",
       {{"Devices", "StorageFrame"}, {"Remote Services", "RemoteServicesFrame"}}},
      {"MainUpdateLayout", 48, 280, "update80", "Maintenance",
       {{"Check for Updates", ""},
        {"Configure Update", "UpdateConfigureFrame"},
        {"Uninstall Program", "UpdateUninstallFrame"}}},
      {"MainDisplayLayout", 320, 144, "sound_display80", "Display &amp; Sound",
       {{"Audio Settings", "AudioSettingsFrame"},
        {"Video Settings", "VideoSettingsFrame"},
        {"Graphics Settings", "GraphicsRenderingFrame"}}},
      {"MainTaliqLayout", 320, 280, "taliq80", "Taliq",
       {{"About us", "TaliqAboutFrame"},
        {"Contact us", "TaliqContactFrame"},
        {"Privacy Policy", "TaliqPrivacyPolicyFrame"}}},
  };
  return design;
}

}  // namespace

TWelcomeFrame::TWelcomeFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "WelcomeFrame", 596, 412, "Settings") {
  for (const GroupDesign& design : Design()) {
    Group group;
    group.name = design.name;
    group.layout = new ui::TScene2D(this);
    group.layout->setObjectName(design.name);
    // Wide enough for the longest bold title at 14 pixels.
    group.layout->SetBounds(design.x, design.y, 240, 105);
    group.image = Picture(11, 12, 80, 80, group.layout);
    group.image->setObjectName(design.image);
    auto* animator = new ui::TZEM3DIcons(20);
    animator->Loop = false;
    animator->StartAnimated = false;
    animator->SetAnimation(group.image, design.image);
    // The animators have no parent; this list is what Prepare replays and the destructor frees.
    animators_.push_back(animator);
    group.image->SetHitTest(true);
    group.image->OnMouseEnter = [animator](ui::TScene2D*) {
      // Moving the pointer in and out quickly does not start a running animation over.
      if (!animator->GetAnimationRunning()) animator->ResetAnimation();
    };
    group.title = Label("<b>" + QString(design.title) + "</b>", 96, 15, group.layout);
    QFont bold = group.title->font();
    bold.setPixelSize(14);
    group.title->HTML()->SetFont(bold);
    // Set a second time so that the label takes the text up in the larger font.
    group.title->SetText("<b>" + QString(design.title) + "</b>");
    // Links are 16 pixels apart, so a group of three has them at 32, 48 and 64.
    int y = 32;
    for (const LinkDesign& link_design : design.links) {
      ui::TZEMLabel* label = Label(link_design.text, 108, y, group.layout);
      label->setCursor(Qt::PointingHandCursor);
      Link link{label, link_design.page};
      // The handler keeps its own copy of the link. A reference into group.links would break when
      // that vector grows.
      label->HTML()->OnClick = [this, link](ui::TScene2D*) { LinkClick(link); };
      // Keeps the plain text, because the label's own text holds the underline markup while the
      // pointer is over it.
      label->OnMouseEnter = [label, text = QString(link_design.text)](ui::TScene2D*) {
        label->SetText("<u>" + text + "</u>");
      };
      label->OnMouseLeave = [label, text = QString(link_design.text)](ui::TScene2D*) {
        label->SetText(text);
      };
      group.links.push_back(link);
      y += 16;
    }
    groups_.push_back(std::move(group));
  }
}

TWelcomeFrame::~TWelcomeFrame() {
  for (ui::TZEM3DIcons* animator : animators_) {
    // Unregistered first, so that no further animation step can reach a deleted object.
    animator->UnregisterAnimation();
    delete animator;
  }
}

void TWelcomeFrame::Prepare() {
  for (ui::TZEM3DIcons* animator : animators_) animator->ResetAnimation();
}

void TWelcomeFrame::LinkClick(const Link& link) {
  if (!link.page.isEmpty()) {
    Window()->PushPage(link.page);
    return;
  }
  if (setup::TTaliqUpdate* updater = Window()->Services().updater) updater->Run();
}

}  // namespace taliq::windows
