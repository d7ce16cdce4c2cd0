// The sidebar links of the file windows (the user's other devices and
// storage services, contacts and groups), the own name, PIN and avatar, the
// window backgrounds, and the shortening of link texts.
//
// The popup's location links are made anew on every reload; the file
// window's links stay and are found again by their tag, hidden while their
// row is gone. Every shown link sits 20 pixels below the one before, on the
// first build as on later ones.
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "app/fileops/adjust_full_name.h"
#include "app/fileops/background_pictures.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"

#include "app/fileops/core/waiting_lists.h"
#include "foundation/application_table.h"
#include "foundation/atomic_file.h"
#include "foundation/device_id.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "fs/adapter.h"
#include "fs/folders.h"
#include "fs/location_type.h"
#include "fs/tfs.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/explorer_parts.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kFileApplication = 5;
constexpr uint8_t kContactsApplication = 2;
constexpr int kLinkStep = 20;
constexpr int kSectionTop = 8;
constexpr int kSectionFooter = 24;
constexpr int kLinkTextWidth = 88;

struct ShownLocation {
  std::string id;
  std::string uri;
  std::string alias;
  TZEMLocationType type = ltWin;
};

Value Read(tuid& store, int32_t index, std::string_view column,
           bool (tuid::*getter)(int32_t, std::string_view, Value&)) {
  Value value;
  (store.*getter)(index, column, value);
  return value;
}

// The location rows that get a link: not this machine, and for a device
// only while it is online (a storage service shows either way).
std::vector<ShownLocation> ShownLocations(tuid& store, const std::string& own_id) {
  std::vector<ShownLocation> shown;
  const int32_t count = store.locations();
  for (int32_t i = 0; i < count; ++i) {
    const auto get = [&](std::string_view column) {
      return Read(store, i, column, &tuid::GetLocationByIndexValue);
    };
    ShownLocation row{.id = get("location_id").AsText(),
                      .uri = get("uri").AsText(),
                      .alias = get("alias").AsText(),
                      .type = StrToLocation(get("location_type").AsText())};
    if (row.id == own_id) continue;
    if (IsDeviceLocation(row.type) && !get("online").AsBool()) continue;
    shown.push_back(std::move(row));
  }
  return shown;
}

QWidget* ContentOf(ui::TZEMTransformer* section) {
  return section->Vertical() != nullptr ? static_cast<QWidget*>(section->Vertical())
                                        : static_cast<QWidget*>(section);
}

// The adapter of the main file system whose location id is `id`; null when
// none.
tfs_taliq_adapter* AdapterOfLocation(tfs* files, const std::string& id) {
  if (files == nullptr) return nullptr;
  for (const auto& adapter : files->AvailAdapters()) {
    if (adapter != nullptr && adapter->ID() == id) return adapter.get();
  }
  return nullptr;
}

// A link to location `row` in `parent`, as both windows make them.
ui::T2DLink* MakeLocationLink(TZEMSharedContent& shared, QWidget* parent, TFileWindowBase& window,
                              const ShownLocation& row) {
  auto* link = new ui::T2DLink(parent, &window);
  link->TagString = QString::fromStdString(row.uri);
  link->ID = QString::fromStdString(row.id);
  link->Explorer = window.Explorer;
  const LinkPictures pictures = LocationLinkPictures(row.type);
  link->SetImage(pictures.image);
  link->SetHover(pictures.hover);
  link->SetSize(22, 22);
  link->SetText(shared.AdjustPathName(QString::fromStdString(row.alias), kLinkTextWidth));
  // Both windows find the adapter by location id: positions in the adapter
  // list shift when a row in between has no adapter.
  link->Adapter = AdapterOfLocation(shared.Services().files, row.id);
  link->OnClick = [&shared](QObject* sender) { shared.RefreshRemoteService(sender); };
  return link;
}

// `picture` scaled to cover `size` and centred: the backgrounds are single
// pictures, whose edges would show as seams if they were repeated.
QImage Covering(const QImage& picture, QSize size) {
  if (picture.isNull() || size.isEmpty()) return QImage();
  const QImage scaled =
      picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                     size.width(), size.height());
}

// Shows picture `name` of the image store's backgrounds in `image`; an
// unknown name (an empty stream) leaves it empty and hidden.
void LoadBackground(ui::TImage2D* image, const std::string& name) {
  if (image == nullptr) return;
  QImage picture;
  if (std::optional<QImage> ready = TakePrefetchedBackground(name)) {
    picture = std::move(*ready);
  } else {
    std::string bytes;
    if (ResourceBin) ResourceBin->ExtractStream(bytes, kBackgroundFolder, name);
    picture = DecodeBackground(name, bytes, ui::DecodedSkinsFolder());
  }
  image->SetBitmap(Covering(picture, image->size()));
  // A window grown past the picture's size stretches it a little rather
  // than showing a bare band.
  image->SetWrapMode(ui::TImage2D::TWrapMode::Stretch);
  image->setProperty("background", QString::fromStdString(name));
  image->setVisible(!picture.isNull());
}

std::string BackgroundKey() {
  return "background_" + std::to_string(static_cast<int>(TargetApplicationID.load()));
}

}  // namespace

QString TZEMSharedContent::AdjustPathName(const QString& item, int max_allowed) const {
  // The toolkit form doubles "&"; the links take the shown text.
  QString shown = AdjustFullName(item, max_allowed, ui::TExplorerLabel::NameFont());
  return shown.replace("&&", "&");
}

void TZEMSharedContent::ReloadRemoteServices(ui::TTaliq2DForm* app) {
  tuid* store = services_.store;
  const bool signed_in = store != nullptr && store->fauth();
  const std::string own_id =
      services_.device_id.empty() ? MachineDeviceId() : services_.device_id;
  TFileWindowBase* popup = PopupWindow();
  if (app != nullptr && app == popup) {
    QWidget* panel = popup->LocationPanel;
    if (popup->DriveList != nullptr && panel != nullptr) {
      panel->move(panel->x(), popup->DriveList->y() + popup->DriveList->height() + 4);
    }
    for (ui::T2DLink* link : popup->LocationLinks) delete link;
    popup->LocationLinks.clear();
    int y = kSectionTop;
    if (signed_in && panel != nullptr) {
      for (const ShownLocation& row : ShownLocations(*store, own_id)) {
        ui::T2DLink* link = MakeLocationLink(*this, panel, *popup, row);
        link->move(8, y);
        link->show();
        popup->LocationLinks.push_back(link);
        y += link->height() + 6;
      }
    }
    if (panel != nullptr) panel->resize(panel->width(), y);
    return;
  }

  TFileWindowBase* files = FileWindow();
  if (files == nullptr) return;
  const std::array<ui::T2DLink*, 3> add_links = {AddRemote, AddContacts, AddGroups};
  const auto finish = [&](size_t section, int y) {
    if (ui::TZEMTransformer* s = files->Sections[section + 1]) s->SetMaxCollapseHeight(y + kSectionFooter);
    if (ui::T2DLink* add = add_links[section]) add->move(add->x(), y);
  };
  if (!signed_in) {
    // The links stay for the next sign-in but show nothing of the account
    // that left.
    for (ui::T2DLink* link : files->LocationLinks) link->hide();
    for (ui::T2DContactLink* link : files->ContactLinks) link->hide();
    for (ui::T2DContactLink* link : files->GroupLinks) link->hide();
    for (size_t section = 0; section < 3; ++section) finish(section, kSectionTop);
    files->FormResize();
    return;
  }

  // Locations.
  int y = kSectionTop;
  for (ui::T2DLink* link : files->LocationLinks) link->hide();
  if (ui::TZEMTransformer* section = files->Sections[1]) {
    for (const ShownLocation& row : ShownLocations(*store, own_id)) {
      const QString tag = QString::fromStdString(row.uri);
      auto found = std::find_if(files->LocationLinks.begin(), files->LocationLinks.end(),
                                [&](ui::T2DLink* link) { return link->TagString == tag; });
      ui::T2DLink* link = found != files->LocationLinks.end() ? *found : nullptr;
      if (link == nullptr) {
        link = MakeLocationLink(*this, ContentOf(section), *files, row);
        files->LocationLinks.push_back(link);
      }
      link->move(16, y);
      link->show();
      y += kLinkStep;
    }
  }
  finish(0, y);

  // Contacts (accepted and pending ones) and groups: rows with the
  // avatar of their PIN or group id.
  const auto rows = [&](size_t index, std::vector<ui::T2DContactLink*>& links,
                        const std::vector<std::pair<std::string, std::string>>& shown,
                        bool checkable, const std::function<void(QObject*)>& click) {
    int row_y = kSectionTop;
    for (ui::T2DContactLink* link : links) link->hide();
    ui::TZEMTransformer* section = files->Sections[index + 1];
    for (const auto& [key, text] : shown) {
      if (section == nullptr) break;
      const QString tag = QString::fromStdString(key);
      auto found = std::find_if(links.begin(), links.end(),
                                [&](ui::T2DContactLink* link) { return link->TagString == tag; });
      ui::T2DContactLink* link = found != links.end() ? *found : nullptr;
      if (link == nullptr) {
        link = new ui::T2DContactLink(ContentOf(section), tag);
        link->Explorer = files->Explorer;
        link->Update();
        link->TagString = tag;
        link->SetCheckable(checkable);
        link->SetText(AdjustPathName(QString::fromStdString(text), kLinkTextWidth));
        link->OnClick = click;
        if (checkable || index == 1) {
          link->OnCheckBoxChanged = [this](QObject* sender) { OnCheckBoxChanged(sender); };
        }
        links.push_back(link);
      }
      link->move(16, row_y);
      link->show();
      row_y += kLinkStep;
    }
    finish(index, row_y);
  };

  std::vector<std::pair<std::string, std::string>> contacts;
  for (int32_t i = 0, count = store->contacts(false); i < count; ++i) {
    Value pin;
    Value auth;
    Value alias;
    store->GetContactByIndexValue(i, "pin", pin, false);
    store->GetContactByIndexValue(i, "auth", auth, false);
    store->GetContactByIndexValue(i, "alias", alias, false);
    if (auth.AsInt() < 2 && !pin.AsText().empty()) contacts.emplace_back(pin.AsText(), alias.AsText());
  }
  rows(1, files->ContactLinks, contacts,
       !Queue().Empty(TZEMProcessType::ptShare),
       [this](QObject* sender) { RemoteContactClick(sender); });

  std::vector<std::pair<std::string, std::string>> groups;
  for (int32_t i = 0, count = store->groups(false); i < count; ++i) {
    Value id;
    Value name;
    store->GetGroupByIndexValue(i, "group_id", id, false);
    store->GetGroupByIndexValue(i, "name", name, false);
    if (!id.AsText().empty()) groups.emplace_back(id.AsText(), name.AsText());
  }
  rows(2, files->GroupLinks, groups, false, [this](QObject* sender) { RemoteGroupClick(sender); });
  files->FormResize();
}

void TZEMSharedContent::ReloadRemoteSettings(ui::TTaliq2DForm* app) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth()) {
    ReloadRemoteServices(app);
    return;
  }
  const auto show_name = [&] {
    if (UsernameLabel != nullptr) {
      UsernameLabel->setText(QString::fromStdString(store->GetProfileValue("alias").AsText()));
    }
    if (PINLabel != nullptr) {
      PINLabel->setText("PIN: " + QString::fromStdString(store->fPersonalPIN));
      PINLabel->adjustSize();
    }
  };
  show_name();

  if (store->GetProfileValue("avatar_available").AsBool()) {
    // The own avatar file is read as untrusted as a contact's: its size and
    // the decrypted picture are capped, and a file that fails is dropped.
    const std::string file =
        folders::GetSyncFolder() + identity::PINToAvatar(store->fPersonalPIN) + ".pgp";
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
      store->SetProfileValue("avatar_available", Value(false));
    } else {
      const QImage picture =
          ui::OpenAvatarPicture(file, store->GetProfileValue("avatar_key").AsText());
      if (picture.isNull()) {
        store->SetProfileValue("avatar_available", Value(false));
        store->SetProfileValue("avatar_key", Value(std::string()));
        std::filesystem::remove(file, ignored);
      } else if (Avatar != nullptr) {
        Avatar->SetPIN(QString::fromStdString(store->fPersonalPIN));
        Avatar->ImportBitmap(picture);
      }
    }
  }
  if (Avatar != nullptr) Avatar->Update();

  const std::string background = store->GetConfigValue(BackgroundKey()).AsText();
  if (!background.empty()) {
    TFileWindowBase* files = FileWindow();
    TFileWindowBase* popup = PopupWindow();
    if (app != nullptr && app == files) {
      LoadBackground(files->Background, background);
    } else if (app != nullptr && app == popup) {
      LoadBackground(popup->Background, background);
    } else if (app != nullptr && app == ui::Windows().ConnectForm.get() && ContactsBackground) {
      LoadBackground(ContactsBackground(), background);
    }
  }
  show_name();
}

void TZEMSharedContent::ReloadLocalSettings() {
  const uint8_t current = CurrentApplicationID.load();
  const std::string own = "sprite" + std::to_string(static_cast<int>(TargetApplicationID.load())) + ".png";
  ui::TImage2D* contacts = ContactsBackground ? ContactsBackground() : nullptr;
  if (current == kContactsApplication) LoadBackground(contacts, own);
  ReloadFileWindowBackgrounds();
  if (current != kContactsApplication) LoadBackground(contacts, "sprite6.png");
}

void TZEMSharedContent::ReloadFileWindowBackgrounds() {
  // A window still without its parts gets its picture when they are made.
  const std::string own = "sprite" + std::to_string(static_cast<int>(TargetApplicationID.load())) + ".png";
  if (CurrentApplicationID.load() == kFileApplication) {
    if (TFileWindowBase* files = FileWindowIfMade()) LoadBackground(files->Background, own);
  }
  if (TFileWindowBase* popup = PopupWindowIfMade()) {
    LoadBackground(popup->Background, "sprite1.png");
  }
}

void TZEMSharedContent::ManageBackgroundChange(const std::string& new_sprite) {
  if (services_.store != nullptr) services_.store->SetConfigValue(BackgroundKey(), Value(new_sprite));
  const uint8_t current = CurrentApplicationID.load();
  if (current == kFileApplication) {
    if (TFileWindowBase* files = FileWindow()) LoadBackground(files->Background, new_sprite);
  } else if (current == kContactsApplication && ContactsBackground) {
    LoadBackground(ContactsBackground(), new_sprite);
  }
}

}  // namespace taliq::fileops
