// The group editor (create, rename, delete) and the add-contact panel with
// the store's lookup answers and incoming contact requests.
#include <QLabel>
#include <cmath>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/loader.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops {
namespace {

// Drives two panels shown in a window's right-hand glass menu: one creates, renames or deletes a
// contact group, the other looks up a PIN and adds it as a contact. The group form keeps its mode
// in the name field's TagString, where empty means create and a group id means edit; the register
// and delete handlers read it back from there. The add panel notes the PIN it sent out in
// PinAsked, and a lookup answer counts only while it matches. Incoming requests go to the
// OpenContactRequest callback, both on arrival and when the unanswered ones in the store are
// replayed.
constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;
constexpr int kErrorPromptMs = 2000;
constexpr int kGroupErrorPromptMs = 2500;
constexpr int kConfirmPromptMs = 2000;
// fromRgba reads 0xAARRGGBB, so 0xFFFF0000 is alpha 255 with red 255, an opaque red, and
// 0xFF000080 is an opaque dark blue with blue at 128.
const QColor kErrorColour = QColor::fromRgba(0xFFFF0000);
const QColor kConfirmColour = QColor::fromRgba(0xFF000080);

bool ContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

// Every application other than the file one gets the contacts window. The result is null when that
// window does not exist.
ui::TTaliq2DForm* MainWindow() {
  if (CurrentApplicationID.load() == kFileApplication) return FileWindow();
  return ConnectWindow();
}

ui::TZEMGlassMenu* MainRightGlass() {
  if (CurrentApplicationID.load() == kFileApplication) {
    return FileWindow() != nullptr ? FileWindow()->RightGlass : nullptr;
  }
  return ConnectWindow() != nullptr ? ConnectWindow()->RightGlass : nullptr;
}

// The layout is put in before the menu appears. show() and Show() differ only in case but are two
// methods, so neither call is a duplicate of the other.
void ShowIn(ui::TZEMGlassMenu* glass, QWidget* layout) {
  if (glass == nullptr || layout == nullptr) return;
  glass->SetNewLayout(layout);
  glass->show();
  glass->Show();
}

// Clears the field first, so what the user typed is gone afterwards; a caller that still needs the
// text must read it before prompting.
void Prompt(ui::TZEMTransformer* field, const char* text, int ms, const QColor& colour) {
  field->SetText({});
  field->SetDelayedFocus(QString::fromUtf8(text), ms, colour);
}

// Half the difference between the info label's width and the button's is added to the name field's
// x. With a label 200 wide, a button 61 wide and the field at x 10, that is 100 - 30.5 = 69.5,
// rounded to 70, so the button lands at x 80. Its y is kept.
void CentreCreateButton(const TGroupEditorPanel& c) {
  const QRect info = c.connect_right_menu_group_info->geometry();
  c.fCreateGroupButton->move(
      c.fNewGroupName->x() +
          static_cast<int>(std::lround(info.width() / 2.0 - c.fCreateGroupButton->width() / 2.0)),
      c.fCreateGroupButton->y());
}

}  // namespace

void TZEMSharedContent::GroupCreateMode() {
  TGroupEditorPanel& c = GroupEditorPanel();
  if (c.fNewGroupName == nullptr) return;
  c.fNewGroupName->SetText({});
  // The empty tag is what makes this create mode: RegisterGroupClick will add a group, and
  // DeleteGroup will find nothing to delete.
  c.fNewGroupName->TagString.clear();
  c.fCreateGroupButton->SetText("Create");
  c.fDeleteGroupButton->hide();
  CentreCreateButton(c);
}

// Returns without touching the form when there is no store, because the name shown has to be read
// from it.
void TZEMSharedContent::GroupEditMode(const std::string& group_id) {
  TGroupEditorPanel& c = GroupEditorPanel();
  tuid* store = services_.store;
  if (c.fNewGroupName == nullptr || store == nullptr) return;
  // The tag holds the id while the field shows the name, so the user can edit the name freely and
  // the rename still reaches the right group.
  c.fNewGroupName->TagString = QString::fromStdString(group_id);
  c.fNewGroupName->SetText(QString::fromStdString(store->GetGroupValue(group_id, "name").AsText()));
  c.fCreateGroupButton->SetText("Update");
  c.fDeleteGroupButton->show();
  // The delete button sits at the panel's right edge, so a button to its
  // right would be cut off: "Update" stays centred under the name.
  CentreCreateButton(c);
}

void TZEMSharedContent::CreateGroupClick(QObject*) {
  if (!LoginCheck(MainWindow())) return;
  GroupCreateMode();
  ShowIn(MainRightGlass(), GroupEditorPanel().connect_create_group_menu);
}

void TZEMSharedContent::OnGroupSelected(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  if (!ContactsApplication() || connect == nullptr || connect->RightGlass == nullptr) return;
  // A click while the menu reports Running is dropped here, before the form's fields are changed.
  if (connect->RightGlass->Running()) return;
  tuid* store = services_.store;
  const std::string id = ElementPin(sender, connect->GroupsExplorer);
  const std::string name = store != nullptr ? store->GetGroupValue(id, "name").AsText() : "";
  // An unknown group opens the empty create form. So do groups whose stored name is exactly
  // "Business" or "Family", which keeps those two from being renamed or deleted by this route.
  if (store == nullptr || id.empty() || !store->group_exists(id) || name == "Business" ||
      name == "Family") {
    GroupCreateMode();
  } else {
    GroupEditMode(id);
  }
  ShowIn(connect->RightGlass, GroupEditorPanel().connect_create_group_menu);
}

void TZEMSharedContent::RemoteGroupClick(QObject* sender) {
  ui::TZEMGlassMenu* main_glass = MainRightGlass();
  if (main_glass != nullptr && main_glass->Running()) return;
  // A sender of another type makes the cast give null; the id is then empty and the form opens in
  // create mode.
  auto* link = qobject_cast<ui::TTaliq2DControl*>(sender);
  tuid* store = services_.store;
  const std::string id = link != nullptr ? link->TagString.toStdString() : "";
  if (store != nullptr && !id.empty() && store->group_exists(id)) {
    GroupEditMode(id);
  } else {
    GroupCreateMode();
  }
  TConnectWindowBase* connect = ConnectWindow();
  TFileWindowBase* files = FileWindow();
  ShowIn(ContactsApplication() ? (connect != nullptr ? connect->RightGlass : nullptr)
                               : (files != nullptr ? files->RightGlass : nullptr),
         GroupEditorPanel().connect_create_group_menu);
}

// Serves the form's button in both modes, "Create" and "Update". A refused name leaves the tag as
// it was, so the next try runs in the same mode.
void TZEMSharedContent::RegisterGroupClick(QObject*) {
  const TGroupEditorPanel& c = panels_.group_editor;
  tuid* store = services_.store;
  if (c.fNewGroupName == nullptr || store == nullptr) return;
  // Trimming comes before the checks, so a name of spaces alone counts as missing.
  const std::string name = c.fNewGroupName->GetText().trimmed().toStdString();
  const std::string editing = c.fNewGroupName->TagString.toStdString();
  if (name.empty()) {
    Prompt(c.fNewGroupName, "Missing name", kGroupErrorPromptMs, kErrorColour);
    return;
  }
  if (store->group_exists(name)) {
    Prompt(c.fNewGroupName, "Group already exists", kGroupErrorPromptMs, kErrorColour);
    return;
  }
  // After an add, the prompt empties the field and the tag stays empty, so another group can be
  // typed at once. After a rename, the tag still holds the id, so a further "Update" changes the
  // same group.
  if (editing.empty()) {
    store->group_add(name, true);
    GroupsOnMouseDown(nullptr);
    Prompt(c.fNewGroupName, "Group created", kConfirmPromptMs, kConfirmColour);
  } else {
    store->SetGroupValue(editing, "name", Value(name));
    GroupsOnMouseDown(nullptr);
  }
}

void TZEMSharedContent::DeleteGroup(QObject*) {
  const TGroupEditorPanel& c = panels_.group_editor;
  tuid* store = services_.store;
  if (c.fNewGroupName == nullptr || store == nullptr) return;
  const std::string id = c.fNewGroupName->TagString.toStdString();
  if (!id.empty() && store->group_exists(id)) {
    // The name is placed inside bold markup in the question. Escaping turns "A<B" into "A&lt;B",
    // so it is shown as typed instead of being read as a tag.
    const QString name =
        QString::fromStdString(store->GetGroupValue(id, "name").AsText()).toHtmlEscaped();
    const int32_t answer = ui::InfoBoxManager().MessageDialog(
        MainWindow(), ui::TMessageDialogType::mtQuestion,
        QStringLiteral("Are you sure you wish to delete <b>") + name + QStringLiteral("</b>?"),
        QStringLiteral("Yes,No"), 1);
    // The answer is the position in the "Yes,No" list, so 0 is "Yes"; reordering that list would
    // change what gets deleted.
    if (answer == 0) store->group_delete(id);
  }
  // Reached after "No" as well as "Yes", and when no group was being edited: the form goes back to
  // create mode and the contacts window's menu closes.
  GroupCreateMode();
  if (TConnectWindowBase* connect = ConnectWindow(); connect && connect->RightGlass) {
    connect->RightGlass->Hide();
  }
  if (CurrentApplicationID.load() == kFileApplication) ReloadRemoteServices(FileWindow());
  ChangeView();
}

// Swaps the panel between its entry fields and the waiting animation. ProcessPinClick passes false
// when a lookup starts, and both answer handlers pass true to bring the fields back.
void TZEMSharedContent::PinPanelInput(bool input) {
  const TAddContactPanel& c = panels_.add_contact;
  if (c.fPinLoading == nullptr) return;
  if (input) {
    c.fPinLoading->hide();
    c.fPinLoading->Stop();
  } else {
    c.fPinLoading->show();
    c.fPinLoading->Start();
  }
  for (QWidget* w : {static_cast<QWidget*>(c.fPinEntry), static_cast<QWidget*>(c.PinMessage),
                     static_cast<QWidget*>(c.PinMessageNotice),
                     static_cast<QWidget*>(c.fPinButton)}) {
    if (w != nullptr) w->setVisible(input);
  }
}

void TZEMSharedContent::AddNewContactClick(QObject*) {
  TAddContactPanel& c = AddContactPanel();
  tuid* store = services_.store;
  if (c.fPinEntry == nullptr || !LoginCheck(MainWindow())) return;
  // An earlier lookup may have left the panel showing the loader, so it is put back to input
  // first.
  PinPanelInput(true);
  c.fPinButton->setEnabled(false);
  c.fPinEntry->SetText({});
  const QString alias =
      store != nullptr ? QString::fromStdString(store->GetProfileValue("alias").AsText()) : "";
  c.PinMessage->SetText(QStringLiteral("Hi, I’m ") + alias +
                        QStringLiteral(", I would like to add you as my contact"));
  ShowIn(MainRightGlass(), c.connect_add_pin_menu);
}

// Reacts to an edit without looking at the text; ProcessPinClick does the checking.
void TZEMSharedContent::PinIsChanging(QObject*) {
  if (panels_.add_contact.fPinButton != nullptr) panels_.add_contact.fPinButton->setEnabled(true);
}

void TZEMSharedContent::ProcessPinClick(QObject*) {
  const TAddContactPanel& c = panels_.add_contact;
  tuid* store = services_.store;
  if (c.fPinEntry == nullptr || store == nullptr) return;
  const std::string pin = c.fPinEntry->GetText().trimmed().toStdString();
  const char* refusal = nullptr;
  // The first test that fails decides the message. A refused PIN is not sent to the store, and the
  // panel stays open for input.
  if (!identity::pin_validate(pin)) {
    refusal = "Wrong PIN";
  } else if (pin == OwnPin()) {
    refusal = "This is your PIN";
  } else if (store->contact_exists(pin, false)) {
    refusal = "PIN already exists";
  }
  if (refusal != nullptr) {
    Prompt(c.fPinEntry, refusal, kErrorPromptMs, kErrorColour);
    return;
  }
  PinPanelInput(false);
  // Set before the lookup starts, so that an answer finds its PIN here even if it comes during the
  // call itself.
  PinAsked = pin;
  store->pin_lookup(pin, c.PinMessage->GetText().toStdString());
}

void TZEMSharedContent::OnPinNotFound(const std::string& pin) {
  const TAddContactPanel& c = panels_.add_contact;
  // An answer about a PIN this panel did not ask for changes nothing.
  if (c.fPinEntry == nullptr || PinAsked.empty() || pin != PinAsked) return;
  // Clearing this makes a second answer for the same PIN fail the guard above.
  PinAsked.clear();
  PinPanelInput(true);
  Prompt(c.fPinEntry, "PIN not found", kErrorPromptMs, kErrorColour);
}

void TZEMSharedContent::OnPinAvailable(const std::string& pin, const std::string&) {
  const TAddContactPanel& c = panels_.add_contact;
  tuid* store = services_.store;
  if (c.fPinEntry == nullptr || store == nullptr || PinAsked.empty() || pin != PinAsked) return;
  PinAsked.clear();
  PinPanelInput(true);
  // A new contact has not yet accepted our request.
  store->contact_add(pin, pin, "", 1, false);
  // The greeting is sent only after the contact has been added. A blank one is skipped, and the
  // contact is added all the same.
  const std::string message = c.PinMessage->GetText().trimmed().toStdString();
  if (!message.empty()) store->contact_SendMessage(pin, message);
  Prompt(c.fPinEntry, "Accepted", kConfirmPromptMs, kConfirmColour);
  store->ping();
}

// A request that carries the user's own PIN is ignored.
void TZEMSharedContent::OnNewContactRequest(const std::string& pin, const std::string& alias) {
  if (pin == OwnPin()) return;
  // The request's greeting arrives as a chat text and stands in the bubble's chat view, which
  // the bubble loads from the message log; the request itself carries no text.
  if (OpenContactRequest) OpenContactRequest(pin, alias, QString());
  // A request repeats until it is answered; only a new name is written and listed.
  tuid* store = services_.store;
  // With no store to compare against, the name is passed on each time.
  if (store == nullptr || store->GetContactValue(pin, "alias").AsText() != alias) {
    OnContactNameChanged(pin, alias);
  }
}

// Gathers the matching rows first and replays them afterwards, because OnNewContactRequest can
// lead to a name being written while the rows would still be in use.
void TZEMSharedContent::ShowPendingRequests() {
  tuid* store = services_.store;
  if (store == nullptr || !OpenContactRequest) return;
  std::vector<std::pair<std::string, std::string>> pending;
  for (const std::vector<Value>& row : store->GetContactColumns({"pin", "alias", "auth"})) {
    // The indexes follow the order of the column names requested above. Rows with a column
    // missing, an empty PIN or an auth other than 0 are left out.
    if (row.size() == 3 && row[2].AsInt() == 0 && !row[0].AsText().empty()) {
      pending.emplace_back(row[0].AsText(), row[1].AsText());
    }
  }
  for (const auto& [pin, alias] : pending) OnNewContactRequest(pin, alias);
}

}  // namespace taliq::fileops
