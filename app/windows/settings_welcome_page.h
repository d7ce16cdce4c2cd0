// The settings window's home page (`WelcomeFrame`): five groups of links
// (profile, locations, maintenance, display and sound, the product), each
// with its sprite picture, a bold title and up to three links that open the
// settings page they name.
//
// "Check for Updates" opens no page: it starts the update engine's check,
// whose answers reach the shared content's update handlers.
//
// Ownership: a page of the settings window. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_WELCOME_PAGE_H_
#define TALIQ_APP_WINDOWS_SETTINGS_WELCOME_PAGE_H_

#include <QString>
#include <vector>

#include "app/windows/settings_page.h"

namespace taliq::ui {
class TZEMLabel;
}

namespace taliq::windows {

class TWelcomeFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TWelcomeFrame(TZEMSettingsForm* window);
  ~TWelcomeFrame() override;

  void Prepare() override;

  struct Link {
    ui::TZEMLabel* label;
    // The page the link opens; empty for "Check for Updates".
    QString page;
  };
  struct Group {
    QString name;
    ui::TScene2D* layout;
    ui::TImage2D* image;
    ui::TZEMLabel* title;
    std::vector<Link> links;
  };
  const std::vector<Group>& Groups() const { return groups_; }
  // What a click on link `label` does.
  void LinkClick(const Link& link);

 private:
  std::vector<Group> groups_;
  std::vector<ui::TZEM3DIcons*> animators_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_WELCOME_PAGE_H_
