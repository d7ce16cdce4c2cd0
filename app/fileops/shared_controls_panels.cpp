// The contacts window's hidden panels: add-contact, contact details, group
// editor and share. None shows in the window's first picture, so each is
// made whole at its first use, into the window Init gave the panels, with
// the same controls, places and handlers as when Init made them all.
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/fileops/contacts_control_makers.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/loader.h"
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

using namespace makers;
using ui::TZEMHintStyle;

// A hidden panel `w` x `h` in `owner`, where the glass panels take it from.
QWidget* Panel(QWidget* owner, int w, int h) {
  // The rectangle's origin is a placeholder, but its size matters: the makers below read the
  // panel's width back to align controls to its right edge. The explicit hide keeps Qt from
  // showing the panel along with its owner.
  QWidget* p = Layout(owner, {0, 0, w, h});
  p->hide();
  return p;
}

// The focusable widgets of `root`'s subtree (without `root`), in the
// order of `window`'s focus chain.
std::vector<QWidget*> FocusableIn(QWidget* window, const QWidget* root) {
  // Qt's focus chain is a ring, so the walk ends on coming back to the window. The result is a
  // separate list because the caller relinks the chain while going through it, which would upset a
  // live walk.
  std::vector<QWidget*> found;
  for (QWidget* w = window->nextInFocusChain(); w != nullptr && w != window;
       w = w->nextInFocusChain()) {
    if (w->focusPolicy() != Qt::NoFocus && root->isAncestorOf(w)) found.push_back(w);
  }
  return found;
}

// The last focusable widget before `frame` in `window`'s focus chain that
// lies outside `frame` and that `counts`, or null when the walk back meets
// the window first.
template <typename Counts>
QWidget* LastFocusableBefore(QWidget* window, QWidget* frame, Counts counts) {
  // The window itself is tested before the break, so it can be returned when it takes focus and
  // the predicate accepts it. Reaching the frame again also ends the walk, which covers a ring
  // that never meets the window.
  for (QWidget* w = frame->previousInFocusChain(); w != nullptr && w != frame;
       w = w->previousInFocusChain()) {
    if (w->focusPolicy() != Qt::NoFocus && !frame->isAncestorOf(w) && counts(w)) return w;
    if (w == window) break;
  }
  return nullptr;
}

}  // namespace

// The panel's root pointer doubles as the mark that it was built. With no owner the maker returns
// early, the pointer stays null and the next call tries again, so a caller can get a struct
// without a panel. Placement comes after making because it finds the panels through those same
// root pointers.
TAddContactPanel& TZEMSharedContent::AddContactPanel() {
  if (panels_.add_contact.connect_add_pin_menu == nullptr) {
    MakeAddContactPanel();
    PlacePanelsInFocusChain();
  }
  return panels_.add_contact;
}

TContactDetailsPanel& TZEMSharedContent::ContactDetailsPanel() {
  if (panels_.details.connect_contact_info == nullptr) {
    MakeContactDetailsPanel();
    PlacePanelsInFocusChain();
  }
  return panels_.details;
}

// Uses the same root-pointer test as the other getters. Calling this in place of reading the
// panels_ field is what guarantees that the controls have been made.
TGroupEditorPanel& TZEMSharedContent::GroupEditorPanel() {
  if (panels_.group_editor.connect_create_group_menu == nullptr) {
    MakeGroupEditorPanel();
    PlacePanelsInFocusChain();
  }
  return panels_.group_editor;
}

TSharePanel& TZEMSharedContent::SharePanel() {
  if (panels_.share.connect_share_with_contacts == nullptr) {
    MakeSharePanel();
    PlacePanelsInFocusChain();
  }
  return panels_.share;
}

// Runs after each panel is made and threads all panels that exist by then, not just the new one.
// The tab order therefore depends on the list below and not on which panel was opened first: if
// share is made before add-contact, the second call still puts the add-contact fields ahead of the
// Send button.
void TZEMSharedContent::PlacePanelsInFocusChain() {
  QWidget* frame = left_menu_frame_;
  if (panels_owner_ == nullptr || frame == nullptr) return;
  QWidget* window = panels_owner_->window();
  // This list is the tab order between panels, with share before the group editor. Panels not made
  // yet are null and are skipped by both the predicate and the loop.
  const std::vector<QWidget*> panels = {
      panels_.add_contact.connect_add_pin_menu, panels_.details.connect_contact_info,
      panels_.share.connect_share_with_contacts, panels_.group_editor.connect_create_group_menu};
  // The anchor has to be a widget that the loop below does not move. After an earlier call the
  // nearest focusable widget before the frame may belong to a panel, so panel controls are ruled
  // out.
  const auto in_panel = [&panels](const QWidget* w) {
    return std::any_of(panels.begin(), panels.end(),
                       [w](const QWidget* p) { return p != nullptr && p->isAncestorOf(w); });
  };
  // The window makes the panels right after the left menu's frame: their
  // controls follow the last focusable control made before that frame.
  QWidget* anchor =
      LastFocusableBefore(window, frame, [&](const QWidget* w) { return !in_panel(w); });
  // With nothing to attach to, the controls keep the places Qt gave them when they were created.
  if (anchor == nullptr) return;
  QWidget* previous = anchor;
  for (QWidget* panel : panels) {
    if (panel == nullptr) continue;
    for (QWidget* w : FocusableIn(window, panel)) {
      // Each call puts w directly behind previous, which then moves on to w, so one chain runs
      // through a panel's controls and on into the next panel. Repeating the pass over controls
      // already in place gives the same order.
      QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
}

// The controls hang from one another downwards: label, PIN entry, message, notice, button. Each
// place is computed from the finished geometry of the one above, so the steps cannot be reordered,
// and a taller control pushes down those below it. The loader is the exception, being placed from
// the label.
void TZEMSharedContent::MakeAddContactPanel() {
  if (panels_owner_ == nullptr) return;
  TAddContactPanel& c = panels_.add_contact;
  QWidget* add = c.connect_add_pin_menu = Panel(panels_owner_, 152, 400);
  c.connect_right_menu_pin_info =
      GreyLabel(add, "To add new contact, please provide the PIN:", {8, 24, 137, 41}, true);
  const QRect l = c.connect_right_menu_pin_info->geometry();
  c.fPinEntry = Field(add, ui::TZEMTransformerType::ttEditBox, "Enter PIN");
  c.fPinEntry->setGeometry(l.x(), l.y() + l.height(), l.width(), c.fPinEntry->height());
  // Like the other handlers here, this captures the content object, so that object must outlive
  // the panel or delete it first. Note gets the handler's name before the handler runs.
  c.fPinEntry->OnChanging = [this](QObject* s) {
    Note("PinIsChanging");
    PinIsChanging(s);
  };
  c.PinMessage = Field(add, ui::TZEMTransformerType::ttMemo, "Welcome message");
  c.PinMessage->setGeometry(c.fPinEntry->x(), c.fPinEntry->y() + c.fPinEntry->height() + 8,
                            c.fPinEntry->width(), 64);
  // The greeting leaves before the contact's keys are known, so it cannot be sealed: the
  // user is told so before writing it.
  c.PinMessageNotice = GreyLabel(
      add, "The greeting is not private: it travels unencrypted, before your contact accepts.",
      {}, true);
  // The notice was made with an empty rectangle. Its height depends on how its text wraps at the
  // message's width, so it is measured only now, and the button's y below relies on the result.
  c.PinMessageNotice->setGeometry(c.PinMessage->x(), c.PinMessage->y() + c.PinMessage->height() + 4,
                                  c.PinMessage->width(),
                                  c.PinMessageNotice->heightForWidth(c.PinMessage->width()));
  // Centred under the label, 12 below its bottom edge, which puts it over the entry area. It takes
  // no room in the column and starts hidden.
  c.fPinLoading = new ui::TZEMLoader(add, QStringLiteral("medium"));
  c.fPinLoading->move(l.x() + l.width() / 2 - c.fPinLoading->width() / 2, l.y() + l.height() + 12);
  c.fPinLoading->hide();
  c.fPinButton = new ui::TZEMButton(add);
  c.fPinButton->SetText("Request");
  c.fPinButton->SetStyle(ApplicationButtonStyle());
  // Halving in floating point and rounding once keeps the odd half pixel. For a label at x 8 with
  // width 137 and a button 80 wide, 68.5 - 40 = 28.5 rounds to 29, giving x 37, where integer
  // division would give 36.
  c.fPinButton->move(
      l.x() + static_cast<int>(std::lround(l.width() / 2.0 - c.fPinButton->width() / 2.0)),
      c.PinMessageNotice->y() + c.PinMessageNotice->height() + 6);
  c.fPinButton->OnClick = [this](ui::TScene2D* s) {
    Note("ProcessPinClick");
    ProcessPinClick(s);
  };
}

// The upper part is laid out in full, working from the avatar down to the splitter. The notes
// label, notes field, third divider and Save button get y 0, so this function settles only their
// horizontal places and sizes.
void TZEMSharedContent::MakeContactDetailsPanel() {
  if (panels_owner_ == nullptr) return;
  TContactDetailsPanel& c = panels_.details;
  QWidget* contact = c.connect_contact_info = Panel(panels_owner_, 177, 401);
  // This rectangle is provisional: the final one is measured from the block button, which does not
  // exist yet.
  c.contact_info_alias = GreyLabel(contact, "...", {10, 24, 81, 65}, true);
  c.contact_info_pin = GreyLabel(contact, "PIN", {8, 376, 0, 0}, false);
  c.fContactPinBevel = new ui::TZEMBevel(contact);
  c.fContactPinBevel->setGeometry(0, 0, contact->width(), c.fContactPinBevel->height());
  c.ContactInfoAvatar = new ui::T2DNotification(contact, "---");
  c.ContactInfoAvatar->UpdateSize(ui::TZEMNotificationSize::nss64);
  c.ContactInfoAvatar->move(54, 12);
  c.ContactPinCopyButton =
      Button(contact, {0, 0, 23, 25}, Variant("switch_copy_black", "switch_copy_grey"),
             Variant("switch_copy_black_blue", "switch_copy_blue"), "Copy contact's PIN",
             TZEMHintStyle::hsTopRight);
  c.ContactPinCopyButton->OnClick = [this](QObject* s) {
    Note("CopyContactsPinClick");
    CopyContactsPinClick(s);
  };

  // Read after the avatar's size and place are set, since the delete button stands 8 below its
  // bottom edge. An avatar 64 high at y 12 puts the button at y 84.
  const QRect avatar = c.ContactInfoAvatar->geometry();
  c.fContactInfoFavorites = Button(
      contact, {150, 0, 21, 21}, Variant("contacts_favorite_black", "contacts_favorite_gray"),
      "contacts_favorite_color", "Favorite contact", TZEMHintStyle::hsLeft);
  c.fContactInfoFavorites->OnClick = [this](QObject* s) {
    Note("AddContactToFavorites");
    AddContactToFavorites(s);
  };
  c.fContactInfoFavorites->hide();
  c.fContactInfoDelete = Button(contact, {156, avatar.y() + avatar.height() + 8, 21, 29},
                                Variant("switch_delete_black", "switch_delete_grey"),
                                "switch_delete_blue", "Delete Contact", TZEMHintStyle::hsTopRight);
  c.fContactInfoDelete->OnClick = [this](QObject* s) {
    Note("DeleteContactClick");
    DeleteContactClick(s);
  };
  const QRect del = c.fContactInfoDelete->geometry();
  // Placed from the delete button and overlapping it by 6. With delete at x 156, y 84, this one
  // starts at 136, ends at 162 and sits one pixel higher, at y 83.
  c.fContactInfoBlock = Button(contact, {del.x() - 26 + 6, del.y() - 1, 26, 29},
                               Variant("switch_block_black", "switch_block_grey"),
                               "switch_block_blue", "Block Contact", TZEMHintStyle::hsTop);
  c.fContactInfoBlock->OnClick = [this](QObject* s) {
    Note("BlockRejectContactClick");
    BlockRejectContactClick(s);
  };
  const QRect block = c.fContactInfoBlock->geometry();
  // The alias takes its row from the block button: for a button at x 136, y 83 it gets y 87 and a
  // width of 132.
  c.contact_info_alias->setGeometry(8, block.y() + 4, block.x() - 4, 18);
  c.contact_info_contact_text = GreyLabel(contact, "...", {0, 0, 145, 48}, true);
  c.contact_info_notes_splitter = Splitter(contact, 6, 166);
  c.contact_info_notes_splitter->move(6, block.y() + block.height() - 2);
  TakeInto(c.contact_info_notes_splitter, c.contact_info_contact_text);
  // Attached after the splitter has been moved and given its text, so those steps cannot call the
  // handler while the notes controls made further down are still missing.
  c.contact_info_notes_splitter->OnResize = [this](ui::TScene2D* s) {
    Note("SplittersContactInfoResize");
    SplittersContactInfoResize(s);
  };
  c.contact_info_notes_splitter->SetHitTest(false);
  c.contact_info_notes = GreyLabel(contact, "Notes", {8, 0, 0, 0}, false);
  const int notes_x = c.contact_info_pin->x();
  c.fContactInfoText = Field(contact, ui::TZEMTransformerType::ttMemo, "Your notes about contact");
  // The PIN label's x serves as the margin on both sides, with 2 added back to the width: for x 8
  // in a panel 177 wide this gives 177 - 16 + 2 = 163.
  c.fContactInfoText->setGeometry(notes_x, 0, contact->width() - 2 * notes_x + 2, 100);
  c.fContactInfoText->OnChanging = [this](QObject* s) {
    Note("ContactNotesChanging");
    ContactNotesChanging(s);
  };
  c.contact_info_third_divider = new ui::TZEMBevel(contact);
  c.contact_info_third_divider->setGeometry(6, 0, c.contact_info_notes_splitter->width(),
                                            c.contact_info_third_divider->height());
  c.fContactInfoSaveNotes = new ui::TZEMButton(contact);
  c.fContactInfoSaveNotes->SetText("Save");
  c.fContactInfoSaveNotes->SetStyle("gray");
  c.fContactInfoSaveNotes->move(
      static_cast<int>(std::lround(c.fContactInfoText->x() + c.fContactInfoText->width() / 2.0 -
                                   c.fContactInfoSaveNotes->width() / 2.0)),
      0);
  c.fContactInfoSaveNotes->setEnabled(false);
  c.fContactInfoSaveNotes->OnClick = [this](ui::TScene2D* s) {
    Note("SavePersonalNotesClick");
    SavePersonalNotesClick(s);
  };
  // The PIN row sits where the own PIN's last placement put it.
  if (pin_bottom_) PlaceContactPin(*pin_bottom_);
}

// Builds a column of icon, info text, name entry and button, each measured from the one above. The
// icon ends at 8 + 96 = 104 while the panel starts only 105 high, and Qt clips children to their
// parent, so the rest shows only when the panel is given more height.
void TZEMSharedContent::MakeGroupEditorPanel() {
  if (panels_owner_ == nullptr) return;
  TGroupEditorPanel& c = panels_.group_editor;
  QWidget* group = c.connect_create_group_menu = Panel(panels_owner_, 153, 105);
  c.connect_create_group_menu_icon = new ui::TImage2D(group);
  c.connect_create_group_menu_icon->setGeometry(28, 8, 96, 96);
  c.connect_create_group_menu_icon->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  ui::UpdateImage(c.connect_create_group_menu_icon, "app_notification_business_64");
  const QRect icon = c.connect_create_group_menu_icon->geometry();
  c.connect_right_menu_group_info =
      GreyLabel(group, "...", {8, icon.y() + icon.height(), 137, 57}, true);
  const QRect info = c.connect_right_menu_group_info->geometry();
  c.fNewGroupName = Field(group, ui::TZEMTransformerType::ttEditBox, "New group name");
  c.fNewGroupName->setGeometry(info.x(), info.y() + info.height(), info.width(),
                               c.fNewGroupName->height());
  c.fCreateGroupButton = new ui::TZEMButton(group);
  c.fCreateGroupButton->SetText("Create");
  c.fCreateGroupButton->SetStyle(ApplicationButtonStyle());
  c.fCreateGroupButton->OnClick = [this](ui::TScene2D* s) {
    Note("RegisterGroupClick");
    RegisterGroupClick(s);
  };
  // Centred on the info text's width, which the name entry shares, with the same single rounding
  // as the PIN button.
  c.fCreateGroupButton->move(
      c.fNewGroupName->x() +
          static_cast<int>(std::lround(info.width() / 2.0 - c.fCreateGroupButton->width() / 2.0)),
      c.fNewGroupName->y() + c.fNewGroupName->height() + 8);
  // Flush with the panel's right edge, 153 - 21 = 132, and level with the top of the info text.
  c.fDeleteGroupButton = Button(group, {group->width() - 21, info.y(), 21, 29},
                                Variant("switch_delete_black", "switch_delete_grey"),
                                "switch_delete_blue", "Delete group", TZEMHintStyle::hsTopRight);
  c.fDeleteGroupButton->OnClick = [this](QObject* s) {
    Note("DeleteGroup");
    DeleteGroup(s);
  };
}

// The Send button's place is fixed and measured from no other control, so this panel has no layout
// order to keep.
void TZEMSharedContent::MakeSharePanel() {
  if (panels_owner_ == nullptr) return;
  TSharePanel& c = panels_.share;
  c.connect_share_with_contacts = Panel(panels_owner_, 150, 100);
  c.connect_share_send_button = new ui::TZEMButton(c.connect_share_with_contacts);
  c.connect_share_send_button->SetText("Send");
  c.connect_share_send_button->SetStyle("gray");
  c.connect_share_send_button->move(50, 50);
  c.connect_share_send_button->OnClick = [this](ui::TScene2D* s) {
    Note("SendToSelectedContactsClick");
    SendToSelectedContactsClick(s);
  };
}

// Deleting a root deletes its child controls through Qt's ownership, and deleting a null root does
// nothing, so it does not matter which panels were ever opened. The group box list is emptied
// first so that it never holds pointers to deleted widgets.
void TZEMSharedContent::FreeContactsPanels() {
  // The group boxes are children of the details panel.
  GroupsCheck.clear();
  for (QWidget* panel :
       {panels_.add_contact.connect_add_pin_menu, panels_.details.connect_contact_info,
        panels_.group_editor.connect_create_group_menu,
        panels_.share.connect_share_with_contacts}) {
    delete panel;
  }
  // Resetting the struct drops the pointers into the deleted panels and makes the getters see them
  // as unmade. Clearing the owner then keeps the makers idle until a new one is set, and clearing
  // the PIN position keeps an old placement from being applied to the next details panel.
  panels_ = TContactsPanels();
  panels_owner_ = nullptr;
  pin_bottom_.reset();
}

}  // namespace taliq::fileops
