// The contacts window (`TConnectForm`, 800 x 600, the contacts
// application's main window): a header with the own status and its menu,
// the account button and a text field; a footer with the status line and
// two resize grips; the body, on which the shared content builds the
// background, the explorers, the history view and the three glass panels
// (app/fileops/shared_content.h); and the call video views, which can take
// the whole window.
//
// The notifications footer (avatars and chat bubbles) lives on the shared
// content's background: a strip along the background's bottom edge, under
// the footer bar's status line, which lets the pointer through to it.
// InitNotifications makes it and fills the shared content's chat, request
// and call hooks; DoneNotifications empties them again.
//
// The layout follows the shadow margin (25, or 0 in full screen). Resizing
// stores "left_", "top_", "width_" and "height_" + the target id, never
// while maximised or in full screen; un-maximising moves the window back
// to the stored bounds.
//
// Ownership: the program owns the window and stores it in the window
// registry. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_CONTACTS_WINDOW_H_
#define TALIQ_APP_WINDOWS_CONTACTS_WINDOW_H_

#include <QString>
#include <QTimer>
#include <array>
#include <memory>

#include "app/fileops/contacts_window_base.h"
#include "foundation/enum_names.h"

class QLabel;
class QLineEdit;

namespace taliq::fileops {
class TZEMSharedContent;
}  // namespace taliq::fileops

namespace taliq::ui {
class TFloatAnimation;
class TRectangle2D;
class TZEMNotificationsManager;
struct NotificationServices;
class TScene2D;
class TZEMHTMLText;
class TZEMButton;
}  // namespace taliq::ui

namespace taliq::windows {

class TConnectForm;

// The header: the own-status button and its menu of three other states,
// the account button, the search field (what the user types filters the
// contact list) and two buttons after it.
class TApplicationConnectHeader : public QWidget {
  Q_OBJECT

 public:
  explicit TApplicationConnectHeader(TConnectForm* form);

  // Shows `status` on the button (the avatar states count as the plain
  // ones) and offers the other three in the menu; an open menu closes.
  // Offline changes nothing but still closes the menu.
  void RemoteStatusMenuChanged(TZEMNotificationStatus status);
  // The menu items' handlers: the identity store's own status.
  void goOnline();
  void goAway();
  void goBusy();
  void goInvisible();
  // Opens the status menu (the status button's click).
  void OpenStatusMenu();
  bool StatusMenuOpen() const;
  void InternalResize();

  ui::TZEMAdvancedButton* StatusButton = nullptr;
  std::array<ui::TZEMAdvancedButton*, 3> MenuItems{};
  ui::TScene2D* StatusMenu = nullptr;
  ui::TFloatAnimation* MenuAnimation = nullptr;
  // The application's name; the left block is as wide as it needs.
  QLabel* Title = nullptr;
  QWidget* LeftBlock = nullptr;
  QWidget* MiddleBar = nullptr;
  QWidget* RightBlock = nullptr;
  QWidget* AfterRight = nullptr;
  QLineEdit* TextField = nullptr;
  std::array<ui::TZEMAdvancedButton*, 2> Buttons{};

 private:
  TConnectForm* form_;
};

// The footer: the bar with the status line and the two resize grips.
class TApplicationFooter : public QWidget {
  Q_OBJECT

 public:
  explicit TApplicationFooter(TConnectForm* form);

  // The status line: `text` in grey; it may hold markup of the system's own
  // texts ("Connecting to <b>Taliq Network</b>...").
  void SetTitle(const QString& text);
  void HideResizeGrips();
  void ShowResizeGrips();
  void InternalResize();

  QWidget* Bar = nullptr;
  ui::TZEMHTMLText* StatusLabel = nullptr;
  std::array<QWidget*, 2> Grips{};

 private:
  TConnectForm* form_;
};

class TConnectForm final : public fileops::TConnectWindowBase {
  Q_OBJECT

 public:
  TConnectForm();
  ~TConnectForm() override;

  // fileops::TConnectWindowBase.
  int FooterBarHeight() const override;
  void FormResize() override;
  void RealignStreams() override;
  void OnToggleFullScreen(overlay::tsessions::SessionPtr& session) override;
  void SetTitle(const QString& text) override;

  // Places the two explorers and the history view between the panels.
  void RealignContactsExplorer();
  // Switches between maximised (the screen and twice the shadow around it)
  // and the stored bounds; the window timer then moves the window.
  void ConnectMaximized();
  // The window timer's tick: the window takes its target bounds.
  void DoUpdateWindow();

  // Makes the notifications footer on the shared content's background
  // (after the shared content's Init) and points the shared content's chat,
  // contact-request and call hooks and its session hooks for chat at it.
  // Once only; the services reach the manager unchanged.
  void InitNotifications(fileops::TZEMSharedContent& shared, ui::NotificationServices services);
  // Empties the hooks InitNotifications filled and frees the footer's
  // avatars and bubbles; call before the shared content's Done.
  void DoneNotifications(fileops::TZEMSharedContent& shared);
  // Null before InitNotifications and after DoneNotifications.
  ui::TZEMNotificationsManager* Notifications() const { return notifications_.get(); }
  // Lays the notification strip along the background's bottom edge (out of
  // sight in full screen) and realigns its avatars and detached bubbles.
  void RealignNotifications();

  // The glass panels as the session handlers drive them. The left panel
  // slides in with `menu` (the shared content's contacts menu) unless it
  // shows that already; a null `menu` changes nothing.
  void ShowContactsMenu(QWidget* menu);
  bool CallsPanelShowing() const;
  // The top panel, 1024 high, slides in with `calls`.
  void ShowCallsPanel(QWidget* calls);
  // Slides the top panel out; `force` takes it out at once.
  void HideCallsPanel(bool force);

  TApplicationConnectHeader* ConnectHeader() const { return header_; }
  TApplicationFooter* ConnectFooter() const { return footer_; }
  QTimer& WindowTimer() { return window_timer_; }
  int TargetTop = 0;
  int TargetLeft = 0;
  int TargetWidth = 0;
  int TargetHeight = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QTimer window_timer_;
  TApplicationConnectHeader* header_ = nullptr;
  TApplicationFooter* footer_ = nullptr;
  ui::TRectangle2D* notification_strip_ = nullptr;
  std::unique_ptr<ui::TZEMNotificationsManager> notifications_;
  bool laying_out_ = false;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_CONTACTS_WINDOW_H_
