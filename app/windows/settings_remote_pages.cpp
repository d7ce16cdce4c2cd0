/*
 * Lists the configured remote services and edits, saves and connects one of them. The list page
 * holds the selection (`fServiceType`, `fServiceLocationID`, `fServiceAdapter`), and the
 * configuration page reaches it through Services(), so the selection must be set before that page
 * is pushed. Prepare there finds or makes the adapter and fills the fields, and LayOut shows the
 * rows its access set asks for. SaveService writes the fields to the store and has the file system
 * rebuild its adapters, while ConnectClick saves first, has an SFTP host key checked and then
 * connects. The list page follows changes in the store by comparing a text signature on a timer.
 */
#include "app/windows/settings_remote_pages.h"

#include <QFont>
#include <algorithm>

#include "app/windows/settings_window.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/sha1.h"
#include "fs/adapter.h"
#include "fs/adapter_list.h"
#include "fs/known_hosts.h"
#include "fs/sftp_adapter.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/turl.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"

namespace taliq::windows {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

const QColor kErrorPrompt(0xFF, 0x00, 0x00);

constexpr int kFieldWidth = 300;
constexpr int kPortWidth = 60;
constexpr int kFieldHeight = 22;

bool HasAccess(const tfs_taliq_adapter& adapter, tfs_storage_access what) {
  return adapter.Access().Contains(what);
}

// The port of a stored or typed text: a decimal number from 1 to 65535;
// anything else reads as no port.
std::optional<uint16_t> PortText(const std::string& text) {
  // Five digits are enough for 65535, and the length limit also keeps std::stoi from overflowing:
  // the largest value it can see is 99999. "65536" passes both text checks and is refused by the
  // range check below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < 1 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

struct KindDesign {
  TZEMLocationType type;
  const char* name;
};

// The order here is the order on the page: the constructor fills its grid row by row from these
// lists, and uses the name both as the caption and in the "Add ..." hint.
const std::vector<KindDesign> kCloudKinds = {
    {ltAmazon, "Amazon S3"}, {ltAzure, "Azure"},         {ltBoxNet, "Box"},
    {ltDropBox, "Dropbox"},  {ltGoogleDrive, "Google"}, {ltOneDrive, "OneDrive"},
    {ltICloud, "iCloud"},    {ltYandex, "Yandex"},
};
const std::vector<KindDesign> kProtocolKinds = {
    {ltFTP, "FTP"}, {ltSFTP, "SFTP"}, {ltWebDav, "WebDAV"}, {ltSSH, "SSH"}, {ltEDI, "EDI"},
};

}  // namespace

QString ServiceKindIcon(TZEMLocationType type) {
  switch (type) {
    case ltFTP: return "protocol_ftps_on";
    case ltAmazon: return "protocol_amazon_on";
    case ltAzure: return "protocol_azure_on";
    case ltBoxNet: return "protocol_box_on";
    case ltWebDav: return "protocol_dav_on";
    case ltDropBox: return "protocol_dropbox_on";
    case ltEDI: return "protocol_edi_on";
    case ltGoogleDrive: return "protocol_google_on";
    case ltICloud: return "protocol_icloud_on";
    case ltSFTP: return "protocol_sftp_on";
    case ltOneDrive: return "protocol_skydrive_on";
    case ltSSH: return "protocol_ssh_on";
    case ltYandex: return "protocol_yandex_on";
    // Device locations have no service icon. The empty name tells the configuration page to clear
    // its picture.
    default: return {};
  }
}

// Builds the address from a scheme for the kind and a host. Some kinds take the host from the
// address text, others, such as Amazon S3 or Dropbox, from the key text, so callers pass both and
// the kind decides. Device kinds ignore both and get their root path.
std::string NewServiceAddress(TZEMLocationType type, const std::string& address_text,
                              const std::string& key_text) {
  const auto host = [](const std::string& text) { return overlay::turl::estrai_dns_da_url(text); };
  switch (type) {
    case ltWin: return "\\";
    case ltMac:
    case ltLin:
    case ltiOS:
    case ltAndroid: return "/";
    case ltFTP: return "ftp://" + host(address_text);
    case ltAmazon: return "s3://" + host(key_text);
    case ltAzure: return "azure://" + host(address_text);
    case ltBoxNet: return "box://" + host(address_text);
    case ltWebDav: return "dav://" + host(address_text);
    case ltDropBox: return "db://" + host(key_text);
    case ltEDI: return "edi://" + host(address_text);
    case ltGoogleDrive: return "google://" + host(key_text);
    case ltICloud: return "icloud://" + host(key_text);
    case ltSFTP: return "sftp://" + host(address_text);
    case ltOneDrive: return "one://" + host(key_text);
    case ltSSH: return "ssh://" + host(address_text);
    case ltYandex: return "yandex://" + host(key_text);
  }
  return {};
}

std::string NewLocationId() {
  // SHA-1 gives 20 bytes, so 40 hex digits, of which the first 10 are kept. The ID therefore
  // carries 40 bits; nothing here compares it with the IDs already in the store.
  return BytesToHex(Sha1Str(tprocess::CreateGUIDEx(true))).substr(0, 10);
}

// ---------------------------------------------------------------------------
// The list of services.

TRemoteServicesFrame::TRemoteServicesFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "RemoteServicesFrame", 550, 370, "Remote Services") {
  list_box_ = new ui::TRectangle2D(this);
  list_box_->setObjectName("AvailableRemoteServices");
  list_box_->SetBounds(0, 0, 550, 130);
  list_box_->SetFill(Qt::white);
  list_box_->SetStroke(QColor(0, 0, 0, 60), 0.1);
  list_box_->SetCornerRadius(4);
  ServicesAvailableCount = Label("You have no configured services", 0, 0, list_box_);
  ServicesAvailableCount->SetAutoSize(false);
  ServicesAvailableCount->SetSize(550, 130);
  ServicesAvailableCount->SetHorzTextAlign(ui::TTextAlign::Center);
  ServicesAvailableCount->HTML()->SetVertTextAlign(ui::TTextAlign::Center);
  Label("Cloud Services", 8, 143);
  Label("Protocols", 376, 143);
  AvailableServicesInfoLabel = Label("-", 8, 352);

  // Places one button and caption per kind in a grid. For the sixth cloud kind, i = 5 with 4
  // columns of 88, the cell starts at x = 8 + 1 * 88 = 96 and y = 166 + 1 * 60 = 226, and the 32
  // wide button is centred at 96 + 28 = 124.
  auto add_kinds = [this](const std::vector<KindDesign>& kinds, int x0, int columns, int cell) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      const int x = x0 + int(i % size_t(columns)) * cell;
      const int y = 166 + int(i / size_t(columns)) * 60;
      auto* button = new ui::TZEMAdvancedButton(this);
      button->SetBounds(x + (cell - 32) / 2, y, 32, 32);
      button->SetImage(ServiceKindIcon(kinds[i].type));
      button->SetHover(ServiceKindIcon(kinds[i].type));
      button->SetHint(ui::TZEMHintStyle::hsTop, "Add " + QString(kinds[i].name));
      button->setCursor(Qt::PointingHandCursor);
      const TZEMLocationType type = kinds[i].type;
      button->OnClick = [this, type](QObject*) { AddService(type); };
      ui::TZEMLabel* name = Label(kinds[i].name, x, y + 36);
      // The caption's width is known only once the label exists, so it is created at the cell's
      // edge and then centred.
      name->SetX(x + (cell - name->width()) / 2);
      KindButtons.emplace_back(type, button);
    }
  };
  add_kinds(kCloudKinds, 8, 4, 88);
  add_kinds(kProtocolKinds, 376, 2, 84);
  // The timer belongs to the window. With `this` as the context, Qt drops the connection when the
  // page is destroyed, so the timer cannot call into a deleted page.
  connect(&window->RemoteServicesTimer, &QTimer::timeout, this,
          [this] { RemoteServicesTimerTimer(); });
}

TRemoteServicesFrame::~TRemoteServicesFrame() = default;

// Joins ID, alias and address of each location row into one text to compare. A change of only the
// port, key or secret gives the same signature and causes no rebuild, as the list does not show
// those values.
std::string TRemoteServicesFrame::Signature() const {
  tuid* store = Window()->Services().store;
  std::string signature;
  for (int i = 0; i < LocationRows(store); ++i) {
    signature += LocationText(store, i, "location_id") + "|" + LocationText(store, i, "alias") + "|" +
                 LocationText(store, i, "uri") + "\n";
  }
  return signature;
}

void TRemoteServicesFrame::Prepare() {
  ReloadServices();
  Window()->RemoteServicesTimer.start();
}

void TRemoteServicesFrame::RemoteServicesTimerTimer() {
  // A hidden page does no work on the tick; Prepare reloads the list when the page is opened
  // again.
  if (!isVisible()) return;
  if (Signature() != signature_) ReloadServices();
}

// Rebuilds the list from the store. The old frames are deleted with the child widgets they own, so
// pointers in `rows_` must not be kept across a call.
void TRemoteServicesFrame::ReloadServices() {
  for (TRemoteServiceElement& row : rows_) delete row.ServiceFrame;
  rows_.clear();
  // Taken from the same store state the rows are built from, so the next timer tick sees no
  // difference unless something changed since.
  signature_ = Signature();
  tuid* store = Window()->Services().store;
  int y = 1;
  for (int i = 0; i < LocationRows(store); ++i) {
    const TZEMLocationType type = StrToLocation(LocationText(store, i, "location_type"));
    // The store keeps devices and services in one list. Skipping a device before `y` advances and
    // before a row is added leaves no gap and does not disturb the alternating colours.
    if (IsDeviceLocation(type)) continue;
    TRemoteServiceElement element;
    element.ID = LocationText(store, i, "location_id");
    // The row is added to `rows_` only at the end of the loop, hence the + 1: the first row counts
    // as number 1 and gets the odd fill.
    const bool odd = (rows_.size() + 1) % 2 == 1;
    auto* row = new ui::TRectangle2D(list_box_);
    row->SetBounds(1, y, list_box_->width() - 2, kRowHeight);
    row->SetStroke(Qt::white, 0);
    row->SetCornerRadius(2);
    row->SetFill(odd ? kRowOddFill : kRowEvenFill);
    row->setCursor(Qt::PointingHandCursor);
    // The click handlers capture this copy of the ID rather than the index, which could point to
    // another service after the store has changed.
    const std::string id = element.ID;
    row->OnClick = [this, id](ui::TScene2D*) { EditService(id); };
    y += kRowHeight;
    element.ServiceFrame = row;
    element.ServiceIcon = Picture(8, 6, 20, 20, row);
    element.ServiceIcon->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
    ui::UpdateImage(element.ServiceIcon, ServiceKindIcon(type));
    element.ServiceNameLabel =
        Text(row, "<b>" + Q(LocationText(store, i, "alias")).toHtmlEscaped() + "</b>", 36, 0, 220, 32);
    element.FreeSpaceLabel =
        Text(row, Q(LocationText(store, i, "uri")).toHtmlEscaped(), 260, 0, 250, 32);
    element.DeleteIcon = new ui::TZEMAdvancedButton(row);
    element.DeleteIcon->SetBounds(row->width() - 20, 10, 13, 13);
    element.DeleteIcon->SetImage("copy_control_cancel_gray");
    element.DeleteIcon->SetHover("copy_control_cancel_blue");
    element.DeleteIcon->SetHint(ui::TZEMHintStyle::hsTopRight, "Delete service");
    element.DeleteIcon->setCursor(Qt::PointingHandCursor);
    element.DeleteIcon->OnClick = [this, id](QObject*) { DeleteService(id); };
    // Qt leaves a child hidden if it is created after its parent became visible, so rows built by
    // a later reload must be shown explicitly.
    row->show();
    rows_.push_back(element);
  }
  ServicesAvailableCount->setVisible(rows_.empty());
  AvailableServicesInfoLabel->SetText(
      rows_.empty() ? QString("-")
                    : QString("%1 configured service%2").arg(rows_.size()).arg(
                          rows_.size() == 1 ? "" : "s"));
}

void TRemoteServicesFrame::AddService(TZEMLocationType type) {
  fServiceType = type;
  // The empty ID marks a new service. Prepare of the configuration page replaces it with a fresh
  // one; nothing is stored until the service is saved.
  fServiceLocationID.clear();
  Window()->PushPage("RemoteServicesConfigurationFrame");
}

void TRemoteServicesFrame::EditService(const std::string& location_id) {
  tuid* store = Window()->Services().store;
  for (int i = 0; i < LocationRows(store); ++i) {
    if (LocationText(store, i, "location_id") != location_id) continue;
    fServiceType = StrToLocation(LocationText(store, i, "location_type"));
    break;
  }
  // Type and ID must both be set before the push, because the configuration page reads them from
  // here in its Prepare.
  fServiceLocationID = location_id;
  Window()->PushPage("RemoteServicesConfigurationFrame");
}

void TRemoteServicesFrame::DeleteService(const std::string& location_id) {
  tuid* store = Window()->Services().store;
  if (store == nullptr) return;
  QString alias;
  for (int i = 0; i < LocationRows(store); ++i) {
    if (LocationText(store, i, "location_id") == location_id) alias = Q(LocationText(store, i, "alias"));
  }
  const int answer =
      Window()->Ask(ui::TMessageDialogType::mtQuestion,
                    "You are about to delete the service <b>" + alias.toHtmlEscaped() +
                        "</b>. Are you sure you wish to do that?",
                    "Yes,No", 1);
  // Only answer 0, the "Yes" button, goes on with the deletion.
  if (answer != 0) return;
  // The page's own reference is dropped first; otherwise it would keep the adapter alive after its
  // service is gone. The row must then go before the file system updates, since that update works
  // from the stored rows.
  if (fServiceAdapter != nullptr && fServiceAdapter->ID() == location_id) fServiceAdapter.reset();
  store->location_delete(location_id);
  if (tfs* files = Window()->Services().files) files->DoUpdateRemoteServices();
  ReloadServices();
}

// ---------------------------------------------------------------------------
// The configuration of one service.

TRemoteServicesConfigurationFrame::TRemoteServicesConfigurationFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "RemoteServicesConfigurationFrame", 446, 272, "Service") {
  LogionLayout = new ui::TScene2D(this);
  LogionLayout->setObjectName("LogionLayout");
  LogionLayout->SetBounds(8, 8, 430, 257);
  auto caption = [this](const QString& text) { return Label(text, 0, 0, LogionLayout); };
  auto field = [this](int width) { return EditField(LogionLayout, 0, 0, width); };
  AliasCaption = caption("<b>Alias</b>");
  AddressCaption = caption("<b>Address</b>");
  PortCaption = caption("<b>Port</b>");
  KeyCaption = caption("<b>Username</b>");
  SecretCaption = caption("<b>Password</b>");
  AliasEdit = field(kFieldWidth);
  AddressEdit = field(kFieldWidth - kPortWidth - 16);
  PortEdit = field(kPortWidth);
  KeyEdit = field(kFieldWidth);
  SecretEdit = SecretField(LogionLayout, 0, 0, kFieldWidth);
  loginImage = Picture(0, 0, 28, 28, LogionLayout);
  ConnectButton = new ui::TZEMButton(LogionLayout);
  ConnectButton->SetStyle("green");
  ConnectButton->SetText("Connect");
  ConnectButton->SetBounds(0, 0, 96, 24);
  ConnectButton->OnClick = [this](ui::TScene2D*) { ConnectClick(); };
  ServiceSecondButton = new ui::TZEMButton(LogionLayout);
  ServiceSecondButton->SetStyle("gray");
  ServiceSecondButton->SetText("Save");
  ServiceSecondButton->SetBounds(0, 0, 80, 24);
  ServiceSecondButton->OnClick = [this](ui::TScene2D*) {
    // The page is left only after a successful save. With a bad port the user stays here and sees
    // the hint in the port field.
    if (SaveService()) Window()->OnNavigationLeftClick(this);
  };
}

// The list page owns the selection, and this page keeps no copy of it. The result can be null, so
// callers check it before use.
TRemoteServicesFrame* TRemoteServicesConfigurationFrame::Services() const {
  return Window()->PageAs<TRemoteServicesFrame>("RemoteServicesFrame");
}

void TRemoteServicesConfigurationFrame::SetFieldKind(ui::TZEMTransformer* field, bool memo,
                                                     int height) {
  const ui::TZEMTransformerType type =
      memo ? ui::TZEMTransformerType::ttMemo : ui::TZEMTransformerType::ttEditBox;
  // The type is set only when it changes, while the height is applied on every call.
  if (field->Type() != type) field->SetType(type);
  field->SetHeight(height);
}

void TRemoteServicesConfigurationFrame::Prepare() {
  TRemoteServicesFrame* sel = Services();
  const SettingsServices& services = Window()->Services();
  tuid* store = services.store;
  tfs* files = services.files;
  if (sel == nullptr) return;

  // 1. The previous adapter: a stored one stays with the file system, an
  // unstored one goes.
  // Dropping the reference frees an adapter that neither a row nor the
  // file system's list holds.
  sel->fServiceAdapter.reset();

  // 2. The kind's icon.
  const QString icon = ServiceKindIcon(sel->fServiceType);
  if (icon.isEmpty()) {
    loginImage->SetBitmap(QImage());
  } else {
    ui::UpdateImage(loginImage, icon);
  }

  std::string alias, address, port_text, key, secret;
  // 3. A new service.
  if (sel->fServiceLocationID.empty()) {
    address = NewServiceAddress(sel->fServiceType, AddressEdit->GetText().toStdString(),
                                KeyEdit->GetText().toStdString());
    sel->fServiceLocationID = NewLocationId();
    AdapterSettings settings;
    settings.ID = sel->fServiceLocationID;
    settings.Address = address;
    settings.Port = uint16_t(PortEdit->GetInt());
    settings.Key = KeyEdit->GetText().toStdString();
    settings.Secret = SecretEdit->GetText().toStdString();
    const LocationAdapterClass kind = AdapterClassOf(sel->fServiceType);
    settings.Access = kind.access;
    settings.KeyLabel = std::string(kind.key_label);
    settings.SecretLabel = std::string(kind.secret_label);
    sel->fServiceAdapter = MakeLocationAdapter(sel->fServiceType, files, settings);
    // A kind without an adapter of its own gets the base class, so a new service leaves this block
    // with an adapter and the search below, meant for stored services, is skipped.
    if (!sel->fServiceAdapter) {
      sel->fServiceAdapter = std::make_shared<tfs_taliq_adapter>(files, settings);
    }
  }

  // 4. A stored service: its adapter from the file system, its values from
  // its row.
  if (sel->fServiceAdapter == nullptr) {
    for (int i = 0; i < LocationRows(store); ++i) {
      if (LocationText(store, i, "location_id") != sel->fServiceLocationID) continue;
      if (files != nullptr) {
        for (const auto& adapter : files->AvailAdapters()) {
          if (adapter && adapter->ID() == sel->fServiceLocationID) {
            // The page shares the adapter the file system already uses, so connecting or
            // disconnecting here acts on the same object.
            sel->fServiceAdapter = adapter;
            break;
          }
        }
      }
      alias = LocationText(store, i, "alias");
      address = LocationText(store, i, "uri");
      port_text = LocationText(store, i, "port");
      key = LocationText(store, i, "key");
      secret = LocationText(store, i, "secret");
      if (sel->fServiceAdapter != nullptr) break;
    }
  }

  tfs_taliq_adapter* adapter = sel->fServiceAdapter.get();
  // The access set, the labels and the connection state all come from the adapter, so without one
  // there is nothing to lay the fields out by.
  if (adapter == nullptr) return;
  // 5. The fields and the layout of the adapter's kind.
  const bool tokens = HasAccess(*adapter, tfs_storage_access::asTokenSecret);
  // Secrets and tokens stay masked in a one-line field whatever the kind.
  SetFieldKind(KeyEdit, tokens, tokens ? 64 : kFieldHeight);
  const std::optional<uint16_t> port = PortText(port_text);
  // A stored port that is not a valid number is shown as an empty field, and the adapter keeps the
  // port it has.
  if (!port) port_text.clear();
  adapter->fAlias = alias;
  adapter->fAddress = address;
  if (port) adapter->fPort = *port;
  adapter->fKey = key;
  adapter->fSecret = secret;
  AliasEdit->SetText(Q(alias));
  AddressEdit->SetText(Q(address));
  PortEdit->SetText(Q(port_text));
  KeyEdit->SetText(Q(key));
  SecretEdit->SetText(Q(secret));
  LayOut(*adapter);
}

// Stacks the rows from top to bottom: captions first, each placed by the height of the field above
// it, then the fields under their captions. Fields must have their final height before the call. A
// row the adapter has no access flag for is hidden and takes no space.
void TRemoteServicesConfigurationFrame::LayOut(tfs_taliq_adapter& adapter) {
  const int layout_w = LogionLayout->width();
  AliasCaption->SetText("<b>Alias</b>");
  AliasCaption->setVisible(true);
  AliasCaption->SetY(0);
  AliasEdit->setVisible(true);
  // Centres the alias field; its left edge then serves as the margin for the other rows. With a
  // layout width of 430 and a field width of 300 this is 215 - 150 = 65.
  AliasEdit->SetPosition(layout_w / 2.0 - AliasEdit->width() / 2.0,
                         AliasCaption->y() + AliasCaption->height() + 4);
  AliasEdit->SetPrompt("Optional");
  AliasCaption->SetX(AliasEdit->x());
  loginImage->SetPosition(AliasEdit->x() + AliasEdit->width() - loginImage->width() + 4,
                          AliasEdit->y() - loginImage->height());
  const int x = AliasCaption->x();

  const bool address_row = HasAccess(adapter, tfs_storage_access::asAddressPort);
  AddressCaption->setVisible(address_row);
  PortCaption->setVisible(address_row);
  if (address_row) {
    AddressCaption->SetPosition(x, AliasCaption->y() + AliasCaption->height() + 32);
    AddressEdit->SetWidth(AliasEdit->width() - PortEdit->width() - 16);
    AddressEdit->SetPrompt("Address/Host");
    PortCaption->SetPosition(AddressEdit->width() + AddressCaption->x() + 16, AddressCaption->y());
    PortEdit->SetPrompt("#");
  }

  const bool credentials = HasAccess(adapter, tfs_storage_access::asUsernamePassword) ||
                           HasAccess(adapter, tfs_storage_access::asTokenSecret);
  KeyCaption->setVisible(credentials);
  SecretCaption->setVisible(credentials);
  if (credentials) {
    const QString key_label = Q(adapter.KeyLabel());
    const QString secret_label = Q(adapter.SecretLabel());
    KeyCaption->SetText("<b>" + key_label + "</b>");
    KeyCaption->SetPosition(
        x, 32 + (address_row ? AddressEdit->height() + AddressCaption->y()
                             : AliasEdit->height() + AliasCaption->y()));
    KeyEdit->SetPrompt(key_label);
    SecretCaption->SetText("<b>" + secret_label + "</b>");
    SecretCaption->SetPosition(x, KeyEdit->height() + KeyCaption->y() + 32);
    SecretEdit->SetPrompt(secret_label);
  }

  AliasEdit->SetX(x);
  const std::pair<ui::TZEMTransformer*, ui::TZEMLabel*> rows[] = {
      {AddressEdit, AddressCaption}, {KeyEdit, KeyCaption}, {SecretEdit, SecretCaption}};
  for (const auto& [edit, label] : rows) {
    // isVisibleTo tells whether the caption would show once the page does. isVisible would be
    // false for each caption while the page itself is still hidden, and would hide the fields with
    // it.
    edit->setVisible(label->isVisibleTo(this));
    if (label->isVisibleTo(this)) edit->SetPosition(x, label->y() + label->height() + 8);
  }
  // Comes after the loop because the port field takes its place from the address field, which is
  // positioned there.
  PortEdit->setVisible(PortCaption->isVisibleTo(this));
  if (PortCaption->isVisibleTo(this)) {
    PortEdit->SetPosition(AddressEdit->x() + AddressEdit->width() + 8, AddressEdit->y());
  }

  ShowConnected(adapter.Connected());
  ServiceSecondButton->SetPosition(layout_w - ServiceSecondButton->width(),
                                   LogionLayout->height() - ServiceSecondButton->height());
  ConnectButton->SetPosition(0, LogionLayout->height() - ServiceSecondButton->height());
}

void TRemoteServicesConfigurationFrame::ShowConnected(bool connected) {
  ConnectButton->SetText(connected ? "Disconnect" : "Connect");
  ConnectButton->SetStyle(connected ? "red" : "green");
}

// Checks the port, then writes the fields both to the store and to the adapter. Returns false
// without storing anything if there is no selection, store or adapter, or if the port is invalid.
bool TRemoteServicesConfigurationFrame::SaveService() {
  TRemoteServicesFrame* sel = Services();
  const SettingsServices& services = Window()->Services();
  tuid* store = services.store;
  if (sel == nullptr || store == nullptr || sel->fServiceAdapter == nullptr) return false;
  tfs_taliq_adapter& adapter = *sel->fServiceAdapter;
  const std::string port_text = PortEdit->GetText().trimmed().toStdString();
  const std::optional<uint16_t> port = PortText(port_text);
  // An empty port is allowed and is stored as empty text; only text that is present but not a port
  // from 1 to 65535 stops the save.
  if (!port_text.empty() && !port) {
    PortEdit->SetDelayedFocus("Port must be a number from 1 to 65535", 2500, kErrorPrompt);
    return false;
  }
  std::string address = AddressEdit->GetText().trimmed().toStdString();
  const std::string key = KeyEdit->GetText().toStdString();
  if (!HasAccess(adapter, tfs_storage_access::asAddressPort)) {
    address = NewServiceAddress(sel->fServiceType, address, key);
  } else if (address.find("://") == std::string::npos) {
    address = NewServiceAddress(sel->fServiceType, address, key);
  }
  const std::string& id = sel->fServiceLocationID;
  store->SetLocationValue(id, "location_type", LocationToStr(sel->fServiceType));
  store->SetLocationValue(id, "alias", AliasEdit->GetText().trimmed().toStdString());
  store->SetLocationValue(id, "uri", address);
  store->SetLocationValue(id, "port", port ? std::to_string(*port) : std::string());
  store->SetLocationValue(id, "key", key);
  store->SetLocationValue(id, "secret", SecretEdit->GetText().toStdString());
  adapter.fAlias = AliasEdit->GetText().trimmed().toStdString();
  adapter.fAddress = address;
  if (port) adapter.fPort = *port;
  adapter.fKey = key;
  adapter.fSecret = SecretEdit->GetText().toStdString();
  AddressEdit->SetText(Q(address));
  // The file system now makes the service's adapter from its row; the
  // page's own one is released.
  if (tfs* files = services.files) {
    // The rows must be written before this call, as the adapters are made from them.
    files->DoUpdateRemoteServices();
    for (const auto& listed : files->AvailAdapters()) {
      if (listed && listed->ID() == id) {
        // Replacing the pointer may free the object `adapter` refers to, so that reference must
        // not be used from here on. If no listed adapter has this ID, the page keeps its own,
        // which already received the new values above.
        sel->fServiceAdapter = listed;
        break;
      }
    }
  }
  return true;
}

// Decides whether ConnectClick may go on. Adapters other than SFTP return true at once, without a
// host key check. For SFTP the key is fetched and compared with the known hosts file, and an
// unknown one is put to the user. Each path that returns false, apart from the user's refusal, has
// already shown its reason.
bool TRemoteServicesConfigurationFrame::TrustServer(tfs_taliq_adapter& adapter) {
  auto* sftp = dynamic_cast<tfs_sftp_adapter*>(&adapter);
  if (sftp == nullptr) return true;
  ServerHostKey key;
  try {
    key = sftp->FetchHostKey();
  } catch (const RemoteStorageError& error) {
    Window()->ShowError("The service could not be connected: " + Q(error.what()).toHtmlEscaped());
    return false;
  }
  const StorageEndpoint endpoint = sftp->Endpoint();
  const QString server = Q(KnownHostName(endpoint.host, endpoint.port)).toHtmlEscaped();
  const QString presented = Q(key.type + " " + key.fingerprint).toHtmlEscaped();
  switch (KnownHostsFile(sftp->KnownHostsPath()).Check(endpoint.host, endpoint.port, key.blob)) {
    case HostKeyMatch::kTrusted: return true;
    case HostKeyMatch::kChanged:
      // Another key under a known name is what an interposed server shows;
      // the page never overwrites the recorded key on a click.
      Window()->ShowError("The host key of <b>" + server + "</b> has changed (" + presented +
                          "). The service was not connected.");
      return false;
    case HostKeyMatch::kUnknown: break;
  }
  const int answer = Window()->Ask(
      ui::TMessageDialogType::mtQuestion,
      "The server <b>" + server + "</b> presents the key <b>" + presented +
          "</b>, which is not trusted yet. Trust this key and connect?",
      "Yes,No", 1);
  if (answer != 0) return false;
  // Records the same key blob that was checked and whose fingerprint the user saw. If it cannot be
  // recorded, the connection is not made.
  if (const std::string error = sftp->TrustHostKey(key.blob); !error.empty()) {
    Window()->ShowError("The key could not be recorded: " + Q(error).toHtmlEscaped());
    return false;
  }
  return true;
}

// Toggles the connection. Saving comes first when connecting, so the adapter works with the values
// now in the fields and an invalid port stops the attempt; disconnecting saves nothing.
void TRemoteServicesConfigurationFrame::ConnectClick() {
  TRemoteServicesFrame* sel = Services();
  if (sel == nullptr || sel->fServiceAdapter == nullptr) return;
  if (!sel->fServiceAdapter->Connected() && !SaveService()) return;
  // Must be read after SaveService, which may have replaced the adapter with the file system's
  // one. The local copy also keeps the object alive to the end of the click, even if the selection
  // is reset meanwhile.
  std::shared_ptr<tfs_taliq_adapter> adapter = sel->fServiceAdapter;
  if (adapter->Connected()) {
    adapter->Disconnect();
  } else if (TrustServer(*adapter)) {
    std::string reason;
    try {
      adapter->Connect();
    } catch (const std::exception& error) {
      // A kind that lists its first folder as part of connecting throws a
      // failed listing; the service is of no use to the user then.
      reason = error.what();
      adapter->Disconnect();
    }
    if (!adapter->Connected()) {
      // A failure can arrive in two ways: as an exception, whose text is already in `reason`, or
      // as a Connect that returns without a connection, where the adapter's last error is asked
      // for. If both are empty the message ends with a full stop.
      if (reason.empty()) reason = adapter->LastError();
      Window()->ShowError("The service could not be connected" +
                          (reason.empty() ? QString(".") : ": " + Q(reason).toHtmlEscaped()));
    }
  }
  // The state is asked from the adapter again rather than assumed, so the button is right after a
  // refusal, a failure or a disconnect as well.
  ShowConnected(adapter->Connected());
}

}  // namespace taliq::windows
