// The controls the shared content builds for the contacts window
// (shared_controls_contacts.cpp): the panels that the contacts, groups and
// history code shows, hides and moves between the glass panels, what they
// hold, the left menu, the filter links and the own-PIN controls (which sit
// in the file window's left panel in the file application).
//
// Ownership: the panels are children of the window passed to Init, the
// labels and links children of their panels; the left menu's three sprite
// animators are owned by it. Done frees every control listed here (their
// handlers call the shared content), and every pointer is null before Init
// and after Done. What no first picture shows (the left menu, TLeftMenu,
// and the hidden panels, TContactsPanels) is made at its first use through
// the shared content's accessors.
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_CONTACTS_CONTROLS_H_
#define TALIQ_APP_FILEOPS_CONTACTS_CONTROLS_H_

#include <QPointer>
#include <array>
#include <memory>
#include <vector>

class QLabel;
class QWidget;

namespace taliq::ui {
class TImage2D;
class TZEM3DIcons;
class TZEMAdvancedButton;
class TZEMBevel;
class TZEMButton;
class TZEMHistoryWindow;
class TZEMLoader;
class TZEMTransformer;
class TTaliqVideo;
class T2DLink;
class T2DNotification;
}  // namespace taliq::ui

namespace taliq::fileops {

struct TContactsControls {
  TContactsControls();
  ~TContactsControls();
  TContactsControls(const TContactsControls&) = delete;
  TContactsControls& operator=(const TContactsControls&) = delete;
  // Empties every entry (Done).
  TContactsControls& operator=(TContactsControls&&) noexcept;

  // The history of the contacts window, or of the file window's body in the
  // file application.
  ui::TZEMHistoryWindow* HistoryDisplay = nullptr;

  // The call views, in the calls panel or over the contacts window in full
  // screen; the session handlers add and remove them.
  std::vector<QPointer<ui::TTaliqVideo>> CallViews;

  // The calls panel, which shows first in a call. The left menu, the
  // add-contact, contact-details, group-editor and share panels are made at
  // their first use (TLeftMenu, TContactsPanels).
  QWidget* connect_calls_menu = nullptr;  // 289 x 561
  // The explorers' icon size, which the left menu's switch toggles.
  int connect_menu_ContactsIconSize = 0;

  // The own PIN: in the file window's left panel in the file application,
  // made with the other controls; in the left menu otherwise, made with it.
  // Shown at sign-in.
  ui::TZEMBevel* fPinBevel = nullptr;
  QLabel* PINLabel = nullptr;
  ui::TZEMAdvancedButton* PinCopyButton = nullptr;
};

// The contacts window's left menu. Nothing of it shows before a sign-in
// slides it in, so it is made whole at its first use (the shared content's
// LeftMenu), into the frame Init leaves; until then every pointer of it is
// null.
struct TLeftMenu {
  TLeftMenu();
  ~TLeftMenu();
  TLeftMenu(const TLeftMenu&) = delete;
  TLeftMenu& operator=(const TLeftMenu&) = delete;
  // Empties every entry (Done).
  TLeftMenu& operator=(TLeftMenu&&) noexcept;

  QWidget* connect_contacts_menu = nullptr;  // 170 x 401

  // The user block, the three sections with their navigation layouts,
  // images and captions, and the twelve buttons whose pictures and places
  // the menu's reset sets.
  QWidget* connect_left_user_info = nullptr;
  ui::T2DNotification* Avatar = nullptr;
  QLabel* UsernameLabel = nullptr;
  ui::TZEMAdvancedButton* fEditProfile = nullptr;
  ui::TZEMAdvancedButton* fSwitchContactsView = nullptr;
  QWidget* ContactsNavigationLayout = nullptr;
  QWidget* GroupsNavigationLayout = nullptr;
  QWidget* HistoryNavigationLayout = nullptr;
  ui::TZEMBevel* fMainBevel = nullptr;
  ui::TZEMTransformer* connect_left_menu_ContactsSplitter = nullptr;
  ui::TZEMTransformer* connect_left_menu_GroupsSplitter = nullptr;
  ui::TZEMTransformer* connect_left_menu_HistorySplitter = nullptr;
  ui::TImage2D* connect_left_menu_contacts = nullptr;
  ui::TImage2D* connect_left_menu_groups = nullptr;
  ui::TImage2D* connect_left_menu_history = nullptr;
  std::array<QLabel*, 3> MenuCaptions{};
  std::array<std::unique_ptr<ui::TZEM3DIcons>, 3> MenuAnimators;
  ui::TZEMAdvancedButton* connect_OnlineContactsControl = nullptr;
  ui::TZEMAdvancedButton* connect_FavoriteContactsControl = nullptr;
  ui::TZEMAdvancedButton* connect_AddContactControl = nullptr;
  ui::TZEMAdvancedButton* connect_ContactsMoreOptionsControl = nullptr;
  ui::TZEMAdvancedButton* connect_GroupsFamilyControl = nullptr;
  ui::TZEMAdvancedButton* connect_GroupsBusinessControl = nullptr;
  ui::TZEMAdvancedButton* connect_GroupsCreateControl = nullptr;
  ui::TZEMAdvancedButton* connect_GroupsMoreOptionsControl = nullptr;
  ui::TZEMAdvancedButton* connect_ThreeDaysHistoryControl = nullptr;
  ui::TZEMAdvancedButton* connect_SevenDaysHistoryControl = nullptr;
  ui::TZEMAdvancedButton* connect_LastMonthHistoryControl = nullptr;
  ui::TZEMAdvancedButton* connect_HistoryMoreOptionsControl = nullptr;

  // The fourteen filter links.
  ui::T2DLink* fContactsOnline = nullptr;
  ui::T2DLink* fContactsOffline = nullptr;
  ui::T2DLink* fContactsAll = nullptr;
  ui::T2DLink* fContactsPending = nullptr;
  ui::T2DLink* fContactsRejected = nullptr;
  ui::T2DLink* fContactsBlocked = nullptr;
  ui::T2DLink* fGroupsAll = nullptr;
  ui::T2DLink* fGroupsFamily = nullptr;
  ui::T2DLink* fGroupsBusiness = nullptr;
  ui::T2DLink* fHistoryAll = nullptr;
  ui::T2DLink* fHistoryMonth = nullptr;
  ui::T2DLink* fHistoryWeek = nullptr;
  ui::T2DLink* fHistoryTreeDays = nullptr;
  ui::T2DLink* fHistoryClear = nullptr;
};

// The add-contact panel.
struct TAddContactPanel {
  QWidget* connect_add_pin_menu = nullptr;  // 152 x 400
  QLabel* connect_right_menu_pin_info = nullptr;
  ui::TZEMTransformer* fPinEntry = nullptr;
  ui::TZEMTransformer* PinMessage = nullptr;
  // Under the greeting: it is sent before the contact has this user's keys.
  QLabel* PinMessageNotice = nullptr;
  ui::TZEMLoader* fPinLoading = nullptr;
  ui::TZEMButton* fPinButton = nullptr;
};

// The contact-details panel.
struct TContactDetailsPanel {
  QWidget* connect_contact_info = nullptr;  // 177 x 401
  ui::T2DNotification* ContactInfoAvatar = nullptr;
  QLabel* contact_info_alias = nullptr;
  QLabel* contact_info_pin = nullptr;
  ui::TZEMBevel* fContactPinBevel = nullptr;
  ui::TZEMAdvancedButton* ContactPinCopyButton = nullptr;
  ui::TZEMAdvancedButton* fContactInfoFavorites = nullptr;
  ui::TZEMAdvancedButton* fContactInfoDelete = nullptr;
  ui::TZEMAdvancedButton* fContactInfoBlock = nullptr;
  QLabel* contact_info_contact_text = nullptr;
  ui::TZEMTransformer* contact_info_notes_splitter = nullptr;
  QLabel* contact_info_notes = nullptr;
  ui::TZEMTransformer* fContactInfoText = nullptr;
  ui::TZEMBevel* contact_info_third_divider = nullptr;
  ui::TZEMButton* fContactInfoSaveNotes = nullptr;
};

// The group editor.
struct TGroupEditorPanel {
  QWidget* connect_create_group_menu = nullptr;  // 153 x 105
  ui::TImage2D* connect_create_group_menu_icon = nullptr;
  QLabel* connect_right_menu_group_info = nullptr;
  ui::TZEMTransformer* fNewGroupName = nullptr;
  ui::TZEMButton* fCreateGroupButton = nullptr;
  ui::TZEMAdvancedButton* fDeleteGroupButton = nullptr;
};

// The panel that sends a file to the chosen contacts.
struct TSharePanel {
  QWidget* connect_share_with_contacts = nullptr;  // 150 x 100
  ui::TZEMButton* connect_share_send_button = nullptr;
};

// The four panels no first picture shows. Each is made whole at its first
// use, and until then every pointer of it is null.
struct TContactsPanels {
  TAddContactPanel add_contact;
  TContactDetailsPanel details;
  TGroupEditorPanel group_editor;
  TSharePanel share;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CONTACTS_CONTROLS_H_
