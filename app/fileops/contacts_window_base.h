// `TConnectWindowBase`: the contacts window as the shared content sees it.
// The window itself lives in app/windows (contacts_window.h); the shared
// content builds its explorers and glass panels into the members below and
// calls the handlers declared here, so this library never needs the
// window's own class.
//
// The window makes the parts under "made by the window" before the shared
// content's Init runs; Init makes the parts under "made by Init". The window
// owns every control (they are its children, or children of its body); the
// shared content only keeps pointers, and Done frees what Init made.
//
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_CONTACTS_WINDOW_BASE_H_
#define TALIQ_APP_FILEOPS_CONTACTS_WINDOW_BASE_H_

#include <QString>

#include "overlay/sessions.h"
#include "ui/framework/form.h"

namespace taliq::ui {
class TImage2D;
class TZEMAdvancedButton;
class TZEMGlassMenu;
class TZEMElementsExplorer;
}  // namespace taliq::ui

namespace taliq::fileops {

class TConnectWindowBase : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  TConnectWindowBase();
  ~TConnectWindowBase() override;

  // Made by the window.
  QWidget* Header = nullptr;
  QWidget* Footer = nullptr;
  // The area inside the shadow margin that holds the background image.
  QWidget* Body = nullptr;
  ui::TZEMAdvancedButton* AccountButton = nullptr;

  // Made by the shared content's Init: the background image fills the body
  // and carries the explorers and the glass panels.
  ui::TImage2D* Background = nullptr;
  ui::TZEMElementsExplorer* ContactsExplorer = nullptr;
  ui::TZEMElementsExplorer* GroupsExplorer = nullptr;
  ui::TZEMGlassMenu* TopGlass = nullptr;
  ui::TZEMGlassMenu* LeftGlass = nullptr;
  ui::TZEMGlassMenu* RightGlass = nullptr;

  // The two layout flags the shared content reads. `AwaitingSignIn` holds
  // from the window's creation until a sign-in shows it (the shared
  // content's OnLoginSuccess clears it). `LaidOut` is set by the window
  // once it has been laid out while shown, so a late connect lays it out
  // again and greets only a window the user can see.
  bool AwaitingSignIn = true;
  bool LaidOut = false;

  // The height of the footer's bar, which the side panels leave free.
  virtual int FooterBarHeight() const = 0;
  // The window layout; also the side panels' change and hide handler.
  virtual void FormResize() = 0;
  // Places the call video views.
  virtual void RealignStreams() = 0;
  // Switches the call of `session` into or out of full screen.
  virtual void OnToggleFullScreen(overlay::tsessions::SessionPtr& session) = 0;
  // The footer's status line, shown in grey.
  virtual void SetTitle(const QString& text) = 0;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CONTACTS_WINDOW_BASE_H_
