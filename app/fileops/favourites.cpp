// Favourites: the favourite button of the explorers' elements, the cached
// thumbnails of favourite files, and the favourites view.
//
// A favourite file's thumbnail is kept in the application cache folder
// (0700) as a PNG of mode 0600, so the favourites view can show it while the
// file's folder is not listed. An encrypted item's picture shows its plain
// content, so none is cached: its favourite shows the generic picture.
#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <ctime>
#include <string>

#include "app/fileops/file_window_base.h"
#include "app/fileops/item_element.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/atomic_file.h"
#include "foundation/paths.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
// A cached thumbnail is a small picture; anything larger is not one of ours.
constexpr uint64_t kMaxCachedThumbnail = uint64_t{16} << 20;
constexpr std::string_view kEncryptedSuffix = ".qj";

bool IsContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

// The explorer that holds `sender` (a badge inside one of its cells), else
// `fallback`.
ui::TZEMElementsExplorer* ExplorerOf(QObject* sender, ui::TZEMElementsExplorer* fallback) {
  for (QObject* at = sender; at != nullptr; at = at->parent()) {
    if (auto* explorer = qobject_cast<ui::TZEMElementsExplorer*>(at)) return explorer;
  }
  return fallback;
}

// The favourite button's look of a favourite (`favoured`) or of an element
// that is none; the button stays shown either way.
void ShowFavouriteLook(ui::TZEMAdvancedSelectableResource& element, QObject* sender,
                       bool favoured) {
  element.isFavored = favoured;
  element.FavoriteShown = true;
  ui::TZEMAdvancedButton* button = element.Favorite;
  if (button == nullptr) button = qobject_cast<ui::TZEMAdvancedButton*>(sender);
  if (button == nullptr) return;
  button->SetImage(favoured ? "contacts_favorite_color" : "contacts_favorite_black");
  button->SetHover(favoured ? "contacts_favorite_black" : "contacts_favorite_color");
  button->SetHint(ui::TZEMHintStyle::hsTop, favoured ? "Remove from favorites" : "Add to favorites");
  button->TagString = favoured ? "Unfavorite" : "Favorite";
  button->show();
}

// The picture the element shows: its own bitmap, else its skin.
QImage ShownPicture(const ui::TZEMAdvancedSelectableResource& element) {
  if (!element.PictureBitmap.isNull()) return element.PictureBitmap;
  if (!element.PictureSkin.isEmpty()) return ui::LoadSkin(element.PictureSkin);
  return QImage();
}

// Keeps the cache folder private even when something made it looser.
void MakePrivateFolder(const std::string& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0) {
    chmod(folder.c_str(), 0700);
  }
}

bool IsEncryptedName(const std::string& path) {
  return path.size() > kEncryptedSuffix.size() &&
         path.compare(path.size() - kEncryptedSuffix.size(), kEncryptedSuffix.size(),
                      kEncryptedSuffix) == 0;
}

}  // namespace

std::string TZEMSharedContent::FavoriteCacheFile(const std::string& full_path) const {
  return folders::GetApplicationCacheFolder() + identity::PINToCache(full_path) + ".pgp";
}

void TZEMSharedContent::OnFavoriteClick(QObject* sender) {
  TFileWindowBase* files = FileWindow();
  if (!LoginCheck(files)) return;
  tuid* store = services_.store;
  ui::TZEMElementsExplorer* explorer =
      ExplorerOf(sender, files != nullptr ? files->Explorer : nullptr);
  ui::TZEMAdvancedSelectableResource* element = ElementOfButton(sender, explorer);
  if (store == nullptr || element == nullptr) return;
  const std::string path = element->FullPath.toStdString();
  if (store->favorite_exists(path)) {
    ShowFavouriteLook(*element, sender, false);
    store->favorite_delete(path);
    return;
  }
  ShowFavouriteLook(*element, sender, true);
  if (!IsContactsApplication() && !element->isEncrypted) {
    const QImage picture = ShownPicture(*element);
    QByteArray png;
    QBuffer buffer(&png);
    if (!picture.isNull() && buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG")) {
      const std::string file = FavoriteCacheFile(path);
      MakePrivateFolder(ExtractFilePath(file));
      // A thumbnail that cannot be written only leaves the favourites view
      // without it; the favourite itself is kept.
      WriteFileAtomically(file, std::string_view(png.constData(), static_cast<size_t>(png.size())));
    }
  }
  store->favorite_add(path, ExtractFileName(path), element->FileSize,
                      static_cast<uint32_t>(std::time(nullptr)));
}

void TZEMSharedContent::OnFavoriteDisplay(QObject*) {
  tuid* store = services_.store;
  TFileWindowBase* popup = PopupWindow();
  TFileWindowBase* files = FileWindow();
  ui::TZEMElementsExplorer* explorer = nullptr;
  const bool contacts = !(popup != nullptr && popup->PopupMode) && IsContactsApplication();
  if (popup != nullptr && popup->PopupMode) {
    explorer = popup->Explorer;
  } else if (contacts) {
    explorer = ContactsExplorer ? ContactsExplorer() : nullptr;
  } else if (files != nullptr) {
    explorer = files->Explorer;
  }
  if (explorer == nullptr) return;
  explorer->Clear();
  const int32_t count = store != nullptr ? store->favorites() : 0;
  for (int32_t i = 0; i < count; ++i) {
    Value id_value;
    Value name_value;
    Value size_value;
    if (!store->GetFavoriteByIndexValue(i, "favorite_id", id_value)) continue;
    store->GetFavoriteByIndexValue(i, "name", name_value);
    store->GetFavoriteByIndexValue(i, "size", size_value);
    const std::string id = id_value.AsText();
    ui::TExplorerEntry entry;
    entry.Type = TZEMResourceType::rtElement;
    entry.Favored = true;
    if (contacts) {
      if (!identity::pin_validate(id) || !store->contact_exists(id, false)) continue;
      entry.Name = QString::fromStdString(store->GetContactValue(id, "alias").AsText());
      entry.Path = entry.PIN = QString::fromStdString(id);
    } else {
      const std::optional<std::string> picture =
          ReadWholeFile(FavoriteCacheFile(id), kMaxCachedThumbnail);
      if (picture) {
        entry.Picture = QByteArray::fromStdString(*picture);
      } else if (!IsEncryptedName(id)) {
        continue;
      }
      entry.Name = entry.PIN = QString::fromStdString(name_value.AsText());
      entry.Path = QString::fromStdString(id);
      entry.Size = size_value.AsInt();
    }
    explorer->InternalResourceAvailable(nullptr, entry);
  }
  explorer->SetThumbSize(explorer->GetSize());
}

}  // namespace taliq::fileops
