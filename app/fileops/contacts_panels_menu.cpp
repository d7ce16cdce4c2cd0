// The contacts window's left menu: its animated images, the "More options"
// sections, its layout, the user block's buttons, and the chat and call
// requests of the explorers' element buttons.
#include <QLabel>
#include <array>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/explorer_parts.h"
#include "ui/widgets/history_view.h"

namespace taliq::fileops {
namespace {

// Runs the contacts window's left menu, which has three sections, each with an animated image, a
// row of four buttons and a drop-down part. The section number indexes the sprites, animators,
// images, captions, splitters and button rows alike, so their order has to agree. Mouse handlers
// start the animations, and a press also clears GroupFilter and sets the display state.
// ResetContactsMenu lays the menu out from top to bottom and binds the buttons' clicks, and it
// runs again when a splitter changes size. The request handlers at the end turn a clicked element
// into a PIN and pass it to the chat or call callbacks.
enum Section { kContacts = 0, kGroups = 1, kHistory = 2 };

// Indexed by Section, like the press sprites below; a change of order in the enum has to be
// repeated in both tables.
constexpr std::array<const char*, 3> kHoverSprites = {"contacts30_47", "groups30_47",
                                                      "history30_47"};
constexpr std::array<const char*, 3> kPressSprites = {"contacts30_55", "groups30_55",
                                                      "history30_55"};

void HoverIn(TLeftMenu& c, int section) {
  ui::TZEM3DIcons* animator = c.MenuAnimators[section].get();
  ui::TImage2D* images[] = {c.connect_left_menu_contacts, c.connect_left_menu_groups,
                            c.connect_left_menu_history};
  if (animator == nullptr || images[section] == nullptr) return;
  // Hover and press share one animator per section, so each sets this flag before it starts its
  // sprites. Otherwise the value left by the other would carry over.
  animator->PauseInMiddle = true;
  animator->SetDirection(true);
  animator->StartAnimated = true;
  animator->SetAnimation(images[section], kHoverSprites[section]);
}

void HoverOut(TLeftMenu& c, int section) {
  if (ui::TZEM3DIcons* animator = c.MenuAnimators[section].get()) animator->ResetAnimation();
}

// Sets only the pause flag and the sprites; the direction and StartAnimated stay as the last hover
// left them.
void Press(TLeftMenu& c, int section) {
  ui::TZEM3DIcons* animator = c.MenuAnimators[section].get();
  ui::TImage2D* images[] = {c.connect_left_menu_contacts, c.connect_left_menu_groups,
                            c.connect_left_menu_history};
  if (animator == nullptr || images[section] == nullptr) return;
  animator->PauseInMiddle = false;
  animator->SetAnimation(images[section], kPressSprites[section]);
}

// One button of the menu. The widget is named by a member pointer, so a single constant table can
// serve whichever TLeftMenu is passed in, and the click is a member pointer for the same reason.
struct MenuButton {
  ui::TZEMAdvancedButton* TLeftMenu::*field;
  // Pixels between this button and the right edge of the button before it, or of the section's
  // image for the first one.
  int gap;
  // The dark and light names go to Variant as a pair in this order, while the hover name is used
  // as it stands.
  const char* dark;
  const char* light;
  const char* hover;
  const char* hint;
  void (TZEMSharedContent::*click)(QObject*);
};

// The rows of buttons after each menu image, left to right.
const std::array<std::array<MenuButton, 4>, 3>& MenuRows() {
  using S = TZEMSharedContent;
  using C = TLeftMenu;
  // Built on the first call and reused after that. Rows stand in Section order. A row with fewer
  // than four entries would still compile, but the gap would hold null member pointers, which
  // ResetContactsMenu would then apply to the menu.
  static const std::array<std::array<MenuButton, 4>, 3> rows = {{
      {{{&C::connect_OnlineContactsControl, 6, "contacts_online_black", "contacts_online_gray",
         "contacts_online_blue", "Online Contacts", &S::DisplayOnlineContactsClick},
        {&C::connect_FavoriteContactsControl, 6, "contacts_favorite_black",
         "contacts_favorite_gray", "contacts_favorite_color", "Favorite Contacts",
         &S::DisplayFavoriteContactsClick},
        {&C::connect_AddContactControl, 5, "contacts_add_black", "contacts_add_gray",
         "contacts_add_blue", "Add Contact", &S::AddNewContactClick},
        {&C::connect_ContactsMoreOptionsControl, 7, "contacts_stats_black", "contacts_stats_gray",
         "contacts_stats_blue", "More options", &S::ContactsMoreOptions}}},
      {{{&C::connect_GroupsFamilyControl, 4, "groups_family_black", "groups_family_gray",
         "groups_family_blue", "Family", &S::ShowFamilyGroupClick},
        {&C::connect_GroupsBusinessControl, 2, "groups_business_black", "groups_business_gray",
         "groups_business_blue", "Business/Work", &S::ShowBusinessGroupClick},
        {&C::connect_GroupsCreateControl, 2, "groups_create_black", "groups_create_gray",
         "groups_create_blue", "Create Group", &S::CreateGroupClick},
        {&C::connect_GroupsMoreOptionsControl, 2, "contacts_stats_black", "contacts_stats_gray",
         "contacts_stats_blue", "More options", &S::GroupsMoreOptions}}},
      {{{&C::connect_ThreeDaysHistoryControl, 6, "history_3days_black", "history_3days_gray",
         "history_3days_blue", "Last 3 days", &S::ThreeHistoryClick},
        {&C::connect_SevenDaysHistoryControl, 5, "history_7days_black", "history_7days_gray",
         "history_7days_blue", "Last week", &S::LastWeekHistoryClick},
        {&C::connect_LastMonthHistoryControl, 5, "history_month_black", "history_month_gray",
         "history_month_blue", "Last month", &S::LastMonthHistoryClick},
        {&C::connect_HistoryMoreOptionsControl, 7, "contacts_stats_black", "contacts_stats_gray",
         "contacts_stats_blue", "More options", &S::HistoryMoreOptions}}},
  }};
  return rows;
}

// The user block's switch pictures for an icon size: the large view shows
// its blue picture and hovers to the plain one, the small view the reverse.
void SetSwitchPictures(TLeftMenu& c, int icon_size) {
  // Only exactly 128 counts as large. ChangeProfileViewClick switches between 128 and 70, so 70
  // takes the plain picture with the blue one on hover.
  const bool large = icon_size == 128;
  const QString plain_edit = Variant("switch_edit_black", "switch_edit_grey");
  const QString plain_view = Variant("switch_view_black", "switch_view_grey");
  if (c.fEditProfile != nullptr) {
    c.fEditProfile->SetImage(large ? "switch_edit_blue" : plain_edit);
    c.fEditProfile->SetHover(large ? plain_edit : "switch_edit_blue");
  }
  if (c.fSwitchContactsView != nullptr) {
    c.fSwitchContactsView->SetImage(large ? "switch_view_blue" : plain_view);
    c.fSwitchContactsView->SetHover(large ? plain_view : "switch_view_blue");
  }
}

}  // namespace

// The hover handlers ignore their sender; the section is fixed by which handler is connected.
void TZEMSharedContent::ContactsOnMouseEnter(QObject*) { HoverIn(LeftMenu(), kContacts); }
void TZEMSharedContent::ContactsOnMouseLeave(QObject*) { HoverOut(LeftMenu(), kContacts); }
void TZEMSharedContent::GroupsOnMouseEnter(QObject*) { HoverIn(LeftMenu(), kGroups); }
void TZEMSharedContent::GroupsOnMouseLeave(QObject*) { HoverOut(LeftMenu(), kGroups); }
void TZEMSharedContent::HistoryOnMouseEnter(QObject*) { HoverIn(LeftMenu(), kHistory); }
void TZEMSharedContent::HistoryOnMouseLeave(QObject*) { HoverOut(LeftMenu(), kHistory); }

void TZEMSharedContent::ContactsOnMouseDown(QObject*) {
  Press(LeftMenu(), kContacts);
  // Cleared before the state changes, so that a filter left over from one group does not carry
  // into the list of all contacts.
  GroupFilter.clear();
  SetDisplayState(TDisplayState::dsAllContacts);
}

// Besides the click, RegisterGroupClick calls this with a null sender to show the group list after
// an add or a rename, so the sender must stay unused. Unlike the other two press handlers, it
// closes any open "More options" section and hides the history display itself.
void TZEMSharedContent::GroupsOnMouseDown(QObject*) {
  Press(LeftMenu(), kGroups);
  GroupFilter.clear();
  HideMoreOptions();
  if (Contacts.HistoryDisplay != nullptr) Contacts.HistoryDisplay->hide();
  SetDisplayState(TDisplayState::dsGroupsAll);
}

void TZEMSharedContent::HistoryOnMouseDown(QObject*) {
  Press(LeftMenu(), kHistory);
  GroupFilter.clear();
  SetDisplayState(TDisplayState::dsHistoryAll);
}

// Keeps at most one section open. If contacts is open and groups is asked for, contacts collapses,
// groups expands and history is left alone. Asking for the section that is already open just
// closes it.
void TZEMSharedContent::ToggleMoreOptions(int section) {
  TLeftMenu& c = LeftMenu();
  const std::array<ui::TZEMTransformer*, 3> splitters = {c.connect_left_menu_ContactsSplitter,
                                                         c.connect_left_menu_GroupsSplitter,
                                                         c.connect_left_menu_HistorySplitter};
  const std::array<ui::TZEMAdvancedButton*, 3> buttons = {
      c.connect_ContactsMoreOptionsControl, c.connect_GroupsMoreOptionsControl,
      c.connect_HistoryMoreOptionsControl};
  for (int i = 0; i < 3; ++i) {
    ui::TZEMTransformer* splitter = splitters[i];
    // A splitter that has not been made is passed over, and its button is not turned either.
    if (splitter == nullptr) continue;
    const bool open = splitter->Dropped();
    const bool wanted = i == section && !open;
    if (open && !wanted) {
      splitter->Collapse();
      // The button turns only when its splitter really changes, so its angle keeps in step with
      // the open or closed state.
      if (buttons[i] != nullptr) buttons[i]->RotateCounterClockWise();
    } else if (!open && wanted) {
      splitter->Expand();
      if (buttons[i] != nullptr) buttons[i]->RotateClockWise();
    }
  }
}

void TZEMSharedContent::ContactsMoreOptions(QObject*) { ToggleMoreOptions(kContacts); }
void TZEMSharedContent::GroupsMoreOptions(QObject*) { ToggleMoreOptions(kGroups); }
void TZEMSharedContent::HistoryMoreOptions(QObject*) { ToggleMoreOptions(kHistory); }
// The -1 matches no section, so an open one collapses and none expands.
void TZEMSharedContent::HideMoreOptions() {
  // A menu not made yet has no section open.
  if (LeftMenuIfMade() != nullptr) ToggleMoreOptions(-1);
}

// A section's height decides where the ones below it start, so the whole menu is laid out again.
void TZEMSharedContent::SplittersResize(QObject*) { ResetContactsMenu(); }

// Each height is worked out from the part above it: the avatar's bottom edge places the user block
// and the divider, and the divider places the sections. Nothing is added to an old y position, so
// repeated calls give the same layout instead of drifting downwards.
void TZEMSharedContent::ResetContactsMenu() {
  TLeftMenu& c = LeftMenu();
  if (c.connect_contacts_menu == nullptr || c.fMainBevel == nullptr) return;
  // 1. The own avatar and name (the avatar may sit over a call in full
  // screen, where the call code places it).
  int avatar_bottom = 12 + 64;
  // With no avatar, or one that sits under another parent, avatar_bottom stays at 76, as if the
  // small avatar stood at y 12.
  if (c.Avatar != nullptr && c.Avatar->parentWidget() == c.connect_left_user_info) {
    if (VideoCamMode) {
      c.Avatar->UpdateSize(ui::TZEMNotificationSize::nss128);
      c.Avatar->move(20, 18);
    } else {
      c.Avatar->UpdateSize(ui::TZEMNotificationSize::nss64);
      c.Avatar->move(50, 12);
    }
    c.Avatar->SetHitTest(false);
    // Read after UpdateSize and move, because both change the result.
    avatar_bottom = c.Avatar->y() + c.Avatar->height();
  }
  if (c.connect_left_user_info != nullptr) {
    // With avatar_bottom at 76 the block is 116 high. The name label then runs from 90 to 108 and
    // stays inside it.
    c.connect_left_user_info->resize(c.connect_left_user_info->width(), avatar_bottom + 40);
  }
  if (c.UsernameLabel != nullptr) {
    c.UsernameLabel->setWordWrap(true);
    c.UsernameLabel->setGeometry(4, avatar_bottom + 14, 118, 18);
  }
  // 2. The user block's buttons.
  const int bevel_right = c.fMainBevel->x() + c.fMainBevel->width();
  if (c.fEditProfile != nullptr) {
    // The button is 25 wide and starts 26 before the divider's right end, which leaves one pixel
    // free. For a right end of 130 it covers 104 to 129.
    c.fEditProfile->setGeometry(bevel_right - 26, avatar_bottom + 8, 25, 29);
  }
  // The view button is placed from the edit button's position, so the edit button must exist and
  // be placed first. The two overlap by 4 pixels: with edit at x 104, view starts at 82 and ends
  // at 108.
  if (c.fSwitchContactsView != nullptr && c.fEditProfile != nullptr) {
    c.fSwitchContactsView->setGeometry(c.fEditProfile->x() - 26 + 4, c.fEditProfile->y(), 26, 29);
  }
  SetSwitchPictures(c, Contacts.connect_menu_ContactsIconSize);
  // 3. The divider, then each image with its row, caption and section.
  c.fMainBevel->move(c.fMainBevel->x(), avatar_bottom + 34);
  const std::array<ui::TImage2D*, 3> images = {c.connect_left_menu_contacts,
                                               c.connect_left_menu_groups,
                                               c.connect_left_menu_history};
  const std::array<ui::TZEMTransformer*, 3> splitters = {c.connect_left_menu_ContactsSplitter,
                                                         c.connect_left_menu_GroupsSplitter,
                                                         c.connect_left_menu_HistorySplitter};
  // How many pixels below its image's bottom edge each section's button row ends.
  constexpr std::array<int, 3> kRowBottom = {8, 7, 6};
  int y = c.fMainBevel->y() + c.fMainBevel->height() + 8;
  for (int section = 0; section < 3; ++section) {
    ui::TImage2D* image = images[section];
    // A section without an image takes no room: y is unchanged, so the next section moves up into
    // its place.
    if (image == nullptr) continue;
    image->move(c.fMainBevel->x() + 4, y);
    const int image_bottom = image->y() + image->height();
    int x = image->x() + image->width();
    int first_x = x;
    for (size_t i = 0; i < MenuRows()[section].size(); ++i) {
      const MenuButton& m = MenuRows()[section][i];
      ui::TZEMAdvancedButton* button = c.*m.field;
      // A missing button adds neither its gap nor its width, so the rest of the row closes up.
      if (button == nullptr) continue;
      x += m.gap;
      if (i == 0) first_x = x;
      // The favourites button sits a pixel higher than its row.
      const int lift = m.field == &TLeftMenu::connect_FavoriteContactsControl ? 1 : 0;
      // Buttons are aligned by their bottom edges, so they may differ in height. In the contacts
      // row, with an image bottom of 150 and a button 24 high, y is 150 + 8 - 24 = 134, or 133 for
      // the favourites button.
      button->move(x, image_bottom + kRowBottom[section] - button->height() - lift);
      button->SetImage(Variant(m.dark, m.light));
      button->SetHover(m.hover);
      button->SetHint(ui::TZEMHintStyle::hsTop, m.hint);
      // Assigning replaces the handler from an earlier pass, so a repeated layout does not make
      // one click act twice. The handler keeps the object's pointer, so the object has to outlive
      // the buttons.
      button->OnClick = [this, m](QObject* sender) {
        Note(m.hint);
        (this->*m.click)(sender);
      };
      x += button->width();
    }
    // The caption lines up with the section's first button, or with the image's right edge if that
    // button is missing.
    if (QLabel* caption = c.MenuCaptions[section]) {
      caption->adjustSize();
      caption->move(first_x, image->y() - 2);
    }
    ui::TZEMTransformer* splitter = splitters[section];
    // For an image bottom of 150 the splitter goes to y 158. If it is 40 high, the next image
    // starts at 158 + 40 + 6 = 204; without a splitter it starts at 164.
    int next = image_bottom + 8;
    if (splitter != nullptr) {
      splitter->move(splitter->x(), next);
      next = splitter->y() + splitter->height();
    }
    y = next + 6;
  }
}

void TZEMSharedContent::ChangeProfileViewClick(QObject*) {
  TContactsControls& c = Contacts;
  c.connect_menu_ContactsIconSize = c.connect_menu_ContactsIconSize == 128 ? 70 : 128;
  // Both sizes fit into the eight bits of this copy, whose largest value is 255; a new size has to
  // respect that.
  ContactsIconSize = static_cast<uint8_t>(c.connect_menu_ContactsIconSize);
  if (TConnectWindowBase* connect = ConnectWindow()) {
    for (ui::TZEMElementsExplorer* e : {connect->ContactsExplorer, connect->GroupsExplorer}) {
      if (e != nullptr) e->SetThumbSize(c.connect_menu_ContactsIconSize);
    }
  }
  SetSwitchPictures(LeftMenu(), c.connect_menu_ContactsIconSize);
}

void TZEMSharedContent::EditOwnProfileClick(QObject*) {
  if (ShowSetting) ShowSetting("ProfileEditFrame", DarkStyle());
}

// Finds the PIN behind a clicked control or explorer cell, or returns an empty string, which
// callers must test for. OnGroupSelected uses it as well and takes the result as a group id.
std::string TZEMSharedContent::ElementPin(QObject* sender,
                                          ui::TZEMElementsExplorer* explorer) const {
  QString tag;
  int32_t index = -1;
  if (auto* control = qobject_cast<ui::TTaliq2DControl*>(sender)) {
    tag = control->TagString;
    index = control->TagInteger;
  } else if (auto* cell = qobject_cast<ui::TExplorerCell*>(sender)) {
    tag = cell->TagString;
    index = cell->Tag;
  } else {
    return {};
  }
  // The sender's own tag comes first, so a tagged sender gives a result even when the explorer is
  // null.
  if (!tag.isEmpty()) return tag.toStdString();
  if (explorer == nullptr) return {};
  const auto& items = explorer->VisualItems();
  // The index counts the explorer's items as they are at this moment. With three items, 0 to 2 are
  // accepted, while 3 and the starting value -1 give an empty string.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return {};
  return items[static_cast<size_t>(index)]->PIN.toStdString();
}

void TZEMSharedContent::OnChatRequest(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  const std::string pin = ElementPin(sender, connect ? connect->ContactsExplorer : nullptr);
  if (!pin.empty() && OpenChat) OpenChat(pin);
}

// The same as OnChatRequest but with the groups explorer, because an untagged sender's index is
// only meaningful in the list it belongs to.
void TZEMSharedContent::OnGroupChatRequest(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  const std::string pin = ElementPin(sender, connect ? connect->GroupsExplorer : nullptr);
  if (!pin.empty() && OpenChat) OpenChat(pin);
}

// The checks run in order and the first failure ends the request: a PIN, the sound card, the
// microphone, and last whether the contact is online.
void TZEMSharedContent::OnVoiceChatRequest(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  const std::string pin = ElementPin(sender, connect ? connect->ContactsExplorer : nullptr);
  if (pin.empty() || !SoundCardCheck()) return;
  // A callback that has not been set counts as no microphone.
  if (!(Session.microphone_available && Session.microphone_available())) {
    ShowMessageBox(connect, ui::TMessageDialogType::mtWarning,
                   QStringLiteral("Microphone is required in order to make calls"));
    return;
  }
  if (CheckUserOnlineStatus(pin) && OpenCall) OpenCall(pin, false);
}

// Follows the steps of OnVoiceChatRequest with the webcam in the microphone's place; the true
// passed to OpenCall marks the call as video.
void TZEMSharedContent::OnVideoChatRequest(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  const std::string pin = ElementPin(sender, connect ? connect->ContactsExplorer : nullptr);
  if (pin.empty() || !SoundCardCheck()) return;
  if (!(Session.webcam_available && Session.webcam_available())) {
    ShowMessageBox(connect, ui::TMessageDialogType::mtWarning,
                   QStringLiteral("Webcam is required to make video calls"));
    return;
  }
  if (CheckUserOnlineStatus(pin) && OpenCall) OpenCall(pin, true);
}

}  // namespace taliq::fileops
