// The display and sound pages of the settings window: audio
// (`AudioSettingsFrame`), graphics rendering (`GraphicsRenderingFrame`) and
// the window background (`BackgroundSettingsFrame`). The video page has no
// controls or preparation of its own and is a plain page of the window.
//
// The background page shows the target application's program icon and the
// six built-in backgrounds as tiles; choosing a tile stores its picture
// under "background_" + the target application id and the windows take it
// (the shared content's ManageBackgroundChange).
//
// Ownership: pages of the settings window. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_DISPLAY_PAGES_H_
#define TALIQ_APP_WINDOWS_SETTINGS_DISPLAY_PAGES_H_

#include <array>

#include "app/windows/settings_page.h"

namespace taliq::ui {
class TRectangle2D;
}

namespace taliq::windows {

class TAudioSettingsFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TAudioSettingsFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* AudioSettingsImage = nullptr;
};

class TGraphicsRenderingFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TGraphicsRenderingFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* DisplayVideoImage = nullptr;
};

class TBackgroundSettingsFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TBackgroundSettingsFrame(TZEMSettingsForm* window);
  void Prepare() override;

  // A click on tile `tag` (1 to 6): that background becomes the window's.
  void BackgroundMouseClick(int tag);

  ui::TImage2D* BackgroundProgramImage = nullptr;
  std::array<ui::TRectangle2D*, 6> Tiles{};
  std::array<ui::TImage2D*, 6> Sprites{};

 private:
  bool thumbnails_loaded_ = false;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_DISPLAY_PAGES_H_
