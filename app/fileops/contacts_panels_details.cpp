// The contact details panel: the contact's alias, PIN, text and notes, its
// group check boxes, and the accept, block, unblock and delete buttons.
#include <QLabel>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/panels.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;

bool ContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

// A null glass or layout makes this a no-op, so callers pass on what they have without testing it
// first.
void ShowIn(ui::TZEMGlassMenu* glass, QWidget* layout) {
  if (glass == nullptr || layout == nullptr) return;
  glass->SetNewLayout(layout);
  glass->show();
  glass->Show();
}

// The window that owns the question DeleteContactClick asks.
ui::TTaliq2DForm* MainWindow() {
  if (CurrentApplicationID.load() == kFileApplication) return FileWindow();
  return ConnectWindow();
}

// The block button's look for a contact's "auth".
void SetBlockLook(ui::TZEMAdvancedButton* block, int64_t auth) {
  if (block == nullptr) return;
  // These looks announce what BlockRejectContactClick will do: it turns 3 (unblock) and 2 (accept)
  // into 1, and 1 or less into 3 (block).
  if (auth == 3) {
    block->SetImage("switch_block_red");
    block->SetHover("switch_block_blue");
    block->SetHint(ui::TZEMHintStyle::hsTop, "Unblock");
  } else if (auth == 2) {
    block->SetImage("switch_block_blue");
    block->SetHover("switch_block_red");
    block->SetHint(ui::TZEMHintStyle::hsTop, "Accept");
  } else {
    block->SetImage(Variant("switch_block_black", "switch_block_grey"));
    block->SetHover("switch_block_blue");
    block->SetHint(ui::TZEMHintStyle::hsTop, "Block Contact");
  }
}

}  // namespace

// The same selection serves two purposes. In the contacts application it opens the details of the
// chosen contact; elsewhere it slides in the share panel, which needs no PIN.
void TZEMSharedContent::OnContactSelected(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  if (connect == nullptr || connect->RightGlass == nullptr) return;
  // A click that comes while the glass is still running is dropped, so the layout is not swapped
  // in the middle of it.
  if (connect->RightGlass->Running()) return;
  if (!ContactsApplication()) {
    ShowIn(connect->RightGlass, SharePanel().connect_share_with_contacts);
    return;
  }
  const std::string pin = ElementPin(sender, connect->ContactsExplorer);
  if (!pin.empty()) FillContactDetails(pin, connect->RightGlass);
}

// The PIN travels in the link's TagString, and the details open in the file window's glass instead
// of the contacts window's.
void TZEMSharedContent::RemoteContactClick(QObject* sender) {
  auto* link = qobject_cast<ui::TTaliq2DControl*>(sender);
  TFileWindowBase* files = FileWindow();
  if (link == nullptr || files == nullptr) return;
  FillContactDetails(link->TagString.toStdString(), files->RightGlass);
}

// Loads one contact from the store into the shared details panel and shows it in the given glass.
// The panel keeps no record of its contact besides the button tags set here, which the save, block
// and delete handlers read back later.
void TZEMSharedContent::FillContactDetails(const std::string& pin, ui::TZEMGlassMenu* glass) {
  TContactDetailsPanel& c = ContactDetailsPanel();
  tuid* store = services_.store;
  if (c.connect_contact_info == nullptr || store == nullptr) return;
  const bool contact = store->contact_exists(pin, false);
  const QString qpin = QString::fromStdString(pin);
  // Contact-supplied texts go into plain labels: shown as typed.
  for (QLabel* label : {c.contact_info_alias, c.contact_info_contact_text, c.contact_info_pin}) {
    label->setTextFormat(Qt::PlainText);
  }
  if (contact) {
    c.contact_info_alias->setText(
        QString::fromStdString(store->GetContactValue(pin, "alias").AsText()));
    c.contact_info_pin->setText(QStringLiteral("PIN: ") + qpin);
    c.contact_info_pin->adjustSize();
    c.ContactInfoAvatar->SetPIN(qpin);
    const QString text = QString::fromStdString(store->GetContactValue(pin, "text").AsText());
    c.contact_info_contact_text->setText(text);
    ui::TZEMTransformer* splitter = c.contact_info_notes_splitter;
    // Acts when the splitter's state and the text disagree: a closed one opens for "Hello", an
    // open one closes for an empty text, and the other two cases leave it alone.
    if (!splitter->Dropped() && !text.isEmpty()) {
      splitter->Expand();
    } else if (splitter->Dropped() && text.isEmpty()) {
      splitter->Collapse();
    }
  }
  c.fContactInfoText->SetText(
      QString::fromStdString(store->GetContactValue(pin, "notes").AsText()));
  // Must be set before RefreshGroupCheckboxes below, which takes the PIN from this tag to decide
  // which groups are checked.
  c.fContactInfoDelete->TagString = qpin;
  c.fContactInfoBlock->TagString = qpin;
  SetBlockLook(c.fContactInfoBlock, store->GetContactValue(pin, "auth").AsInt());
  // Notes and groups are being loaded from the store, so there is nothing to save until an edit
  // enables the button again.
  c.fContactInfoSaveNotes->setEnabled(false);
  ShowIn(glass, c.connect_contact_info);
  RefreshGroupCheckboxes();
  c.fContactInfoSaveNotes->setEnabled(false);
}

// Rebuilds the check boxes from the store's present groups instead of updating them. It reads
// panels_ directly, so it does not make the details panel when that has not been used yet.
void TZEMSharedContent::RefreshGroupCheckboxes() {
  const TContactDetailsPanel& c = panels_.details;
  // The old boxes go before the early return, so GroupsCheck holds no stale pointers even when
  // nothing is rebuilt.
  for (ui::TZEMCheckBox* box : GroupsCheck) delete box;
  GroupsCheck.clear();
  tuid* store = services_.store;
  if (c.connect_contact_info == nullptr || store == nullptr) return;
  const std::string pin =
      c.fContactInfoDelete != nullptr ? c.fContactInfoDelete->TagString.toStdString() : "";
  const int32_t count = store->groups(false);
  for (int32_t i = 0; i < count; ++i) {
    Value id, name;
    // An index whose group_id cannot be read gets no box, since the id is what saving needs to map
    // the group.
    if (!store->GetGroupByIndexValue(i, "group_id", id, false)) continue;
    store->GetGroupByIndexValue(i, "name", name, false);
    auto* box = new ui::TZEMCheckBox(c.connect_contact_info);
    box->SetStyle(DarkStyle() ? ui::TCheckBoxStyle::cbsWhite : ui::TCheckBoxStyle::cbsBlack);
    // A group named "A<B" is handed over as "A&lt;B".
    box->SetText(QString::fromStdString(name.AsText()).toHtmlEscaped());
    // Just the X is settled here; SplittersContactInfoResize sets the Y once the boxes are in
    // GroupsCheck.
    box->move(18, box->y());
    box->TagString = QString::fromStdString(id.AsText());
    box->SetChecked(!pin.empty() && store->group_map_pin(id.AsText(), pin));
    // Assigned after SetChecked, so setting the initial state cannot reach ContactsGroupsChange
    // and enable the save button.
    box->OnChange = [this](QObject* sender) { ContactsGroupsChange(sender); };
    // Qt keeps a child hidden when it is added to a parent that is already visible, hence the
    // explicit show.
    box->show();
    GroupsCheck.push_back(box);
  }
  SplittersContactInfoResize(nullptr);
}

// Stacks what lies below the splitter from top to bottom, each position following from the one
// above: notes caption, input, divider, check boxes, save button. It has to run again whenever the
// splitter's height or the set of boxes changes.
void TZEMSharedContent::SplittersContactInfoResize(QObject*) {
  const TContactDetailsPanel& c = panels_.details;
  if (c.contact_info_notes_splitter == nullptr) return;
  const QRect splitter = c.contact_info_notes_splitter->geometry();
  // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge. A
  // splitter at Y 100, 40 high, has bottom 139 and puts the caption at 148.
  c.contact_info_notes->move(c.contact_info_notes->x(), splitter.bottom() + 1 + 8);
  const QRect notes = c.contact_info_notes->geometry();
  c.fContactInfoText->move(c.fContactInfoText->x(), notes.bottom() + 1 + 12);
  const int input_bottom = c.fContactInfoText->y() + c.fContactInfoText->height();
  c.contact_info_third_divider->move(c.contact_info_third_divider->x(), input_bottom + 8);
  // With the input ending at 300 and two boxes 20 high, the boxes land at 316 and 344 and the save
  // button at 380. Without boxes last_bottom stays 300 and the button moves up to 316.
  int y = input_bottom + 16;
  int last_bottom = input_bottom;
  for (ui::TZEMCheckBox* box : GroupsCheck) {
    box->move(box->x(), y);
    last_bottom = y + box->height();
    y = last_bottom + 8;
  }
  c.fContactInfoSaveNotes->move(c.fContactInfoSaveNotes->x(), last_bottom + 16);
}

void TZEMSharedContent::ContactsGroupsChange(QObject*) {
  if (panels_.details.fContactInfoSaveNotes != nullptr) {
    panels_.details.fContactInfoSaveNotes->setEnabled(true);
  }
}

void TZEMSharedContent::ContactNotesChanging(QObject*) {
  const TContactDetailsPanel& c = panels_.details;
  if (c.fContactInfoSaveNotes == nullptr || c.fContactInfoText == nullptr) return;
  // Notes made of spaces alone count as empty here.
  c.fContactInfoSaveNotes->setEnabled(!c.fContactInfoText->GetText().trimmed().isEmpty());
}

void TZEMSharedContent::SavePersonalNotesClick(QObject*) {
  const TContactDetailsPanel& c = panels_.details;
  tuid* store = services_.store;
  if (store == nullptr || c.fContactInfoDelete == nullptr) return;
  const std::string pin = c.fContactInfoDelete->TagString.toStdString();
  if (store->contact_exists(pin, false)) {
    store->SetContactValue(pin, "notes", Value(c.fContactInfoText->GetText().toStdString()));
  }
  // The store is compared with the boxes now, not with their state when the panel was filled, so a
  // group is written just where the two differ.
  for (ui::TZEMCheckBox* box : GroupsCheck) {
    const std::string group = box->TagString.toStdString();
    const bool mapped = store->group_map_pin(group, pin);
    if (box->isChecked() && !mapped) {
      store->group_map(group, pin);
    } else if (!box->isChecked() && mapped) {
      store->group_unmap(group, pin);
    }
  }
  c.fContactInfoSaveNotes->setEnabled(false);
}

// One button blocks, accepts and unblocks; which of these happens depends on the stored "auth" at
// the time of the click, not on the picture shown.
void TZEMSharedContent::BlockRejectContactClick(QObject*) {
  const TContactDetailsPanel& c = panels_.details;
  tuid* store = services_.store;
  if (store == nullptr || c.fContactInfoBlock == nullptr) return;
  const std::string pin = c.fContactInfoBlock->TagString.toStdString();
  if (store->contact_exists(pin, false)) {
    const int64_t auth = store->GetContactValue(pin, "auth").AsInt();
    // 0 and 1 become 3; 2 and 3 become 1, so an accepted contact and an unblocked one end in the
    // same state.
    const int64_t after = auth <= 1 ? 3 : 1;
    store->SetContactValue(pin, "auth", Value(after));
    SetBlockLook(c.fContactInfoBlock, after);
    TConnectWindowBase* connect = ConnectWindow();
    // Filling the panel again also brings it forward in the glass of the running application. With
    // no file window the glass is null, and ShowIn then skips the showing.
    FillContactDetails(pin, ContactsApplication() && connect != nullptr
                                ? connect->RightGlass
                                : (FileWindow() != nullptr ? FileWindow()->RightGlass : nullptr));
  }
  if (store->OnContactsChanged) store->OnContactsChanged();
}

void TZEMSharedContent::DeleteContactClick(QObject*) {
  const TContactDetailsPanel& c = panels_.details;
  tuid* store = services_.store;
  if (store == nullptr || c.fContactInfoDelete == nullptr) return;
  const std::string pin = c.fContactInfoDelete->TagString.toStdString();
  if (!store->contact_exists(pin, false)) return;
  // Read before the deletion because the log entry still needs it afterwards, and escaped because
  // both texts put it inside markup.
  const QString alias =
      QString::fromStdString(store->GetContactValue(pin, "alias").AsText()).toHtmlEscaped();
  const int32_t answer = ui::InfoBoxManager().MessageDialog(
      MainWindow(), ui::TMessageDialogType::mtQuestion,
      QStringLiteral("Are you sure you wish to delete <b>") + alias + QStringLiteral("</b>?"),
      QStringLiteral("Yes,No"), 1);
  // Answers count from 0 along "Yes,No", so whatever is not Yes leaves the contact in place.
  if (answer != 0) return;
  store->contact_delete(pin);
  store->log_message(
      CurrentApplicationID.load(), OwnPin(), pin,
      (QStringLiteral("Contact <b>") + alias + QStringLiteral("</b> deleted.")).toStdString(),
      static_cast<uint32_t>(Now()), mtContact, true, "");
  // The views are refreshed after the store has dropped the contact, so they are built without it.
  ChangeView();
  if (CurrentApplicationID.load() == kFileApplication) ReloadRemoteServices(FileWindow());
}

}  // namespace taliq::fileops
