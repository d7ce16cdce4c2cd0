// The explorer's life cycle, its items, their order and badges, and the
// synchronisation with the identity store.
#include "ui/widgets/element_explorer.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "foundation/number_format.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "fs/adapter.h"
#include "fs/listing_thumbnail.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/asset_names.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {

namespace {

// The cast gives null both when the process holds no identity object and when it holds one of
// another class, so callers must test the result before use.
tuid* Store() { return dynamic_cast<tuid*>(process().uid.get()); }

bool SignedIn() {
  tuid* uid = Store();
  return uid != nullptr && uid->SignedIn();
}

// A listing's time (days since 30 December 1899) in the default format.
QString TimeText(double days) {
  // Zero counts as "no time" and gives an empty text; without this test it would be shown as a
  // date in 1899.
  if (days == 0) return {};
  // 25569 is the number of days from 30 December 1899 to 1 January 1970. For example, 25570.5
  // leaves 1.5 days, which is 129600 seconds: noon UTC on 2 January 1970. The cast drops fractions
  // of a second, and the text is in local time.
  const auto seconds = static_cast<qint64>((days - 25569.0) * 86400.0);
  return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds),
                                    QLocale::ShortFormat);
}

// An entry's three times are often one (a local listing gives the change
// time for all three): each distinct time is formatted once.
void SetTimeTexts(TZEMAdvancedSelectableResource& item, const TExplorerEntry& entry) {
  item.CreationText = TimeText(entry.CreationTime);
  item.ModificationText = entry.ModificationTime == entry.CreationTime
                              ? item.CreationText
                              : TimeText(entry.ModificationTime);
  // Compared with the modification time, not the creation time, so ModificationText must be set
  // first. With three equal times only the first is formatted and the other two are copies.
  item.AccessText = entry.AccessTime == entry.ModificationTime ? item.ModificationText
                                                               : TimeText(entry.AccessTime);
}

// The result keeps its leading dot, since callers compare it with ".app" and ".qj"; lower case
// lets "A.QJ" match too.
QString LowerExtension(const QString& path) {
  return QString::fromStdString(ExtractFileExt(path.toStdString())).toLower();
}

QString FileNameOf(const QString& path) {
  return QString::fromStdString(ExtractFileName(path.toStdString()));
}

// One button of the controls strip: its size, its left edge within ControlsHolder, its normal and
// hover skin images, and its hint.
struct ControlSpec {
  int width;
  int height;
  int x;
  const char* image;
  const char* hover;
  const char* hint;
};

// The row order is the event order: row 0 fires OnControl1Click and row 3 OnControl4Click.
// Neighbours may overlap slightly: the second button ends at 28 + 31 = 59, while the third starts
// at 56.
constexpr ControlSpec kContactControls[4] = {
    {26, 29, 0, "control_icon_chat_black", "control_icon_chat_color", "Chat"},
    {31, 29, 28, "control_icon_call_black", "control_icon_call_color", "Call"},
    {31, 29, 56, "control_icon_vcall_black", "control_icon_vcall_color", "Video Call"},
    {31, 29, 84, "control_icon_share_black", "control_icon_share_color", "Share"},
};
// The last row fixes the holder's width (69 + 22 = 91) and the first row its height (25), so a
// changed table resizes the holder by itself.
constexpr ControlSpec kFileControls[4] = {
    {23, 25, 0, "switch_copy_black", "switch_copy_black_blue", "Copy"},
    {21, 25, 22, "control_icon_move_gray_black", "control_icon_move_blue_black", "Move"},
    {27, 25, 44, "control_select_share", "control_select_share_blue", "Share"},
    {22, 25, 69, "control_icon_delete_black_black", "control_icon_delete_color_black", "Delete"},
};

}  // namespace

// Both limits of the middle range belong to kList: 63 gives kSmallList, 64 and 100 give kList, 101
// gives kGrid.
TExplorerArrangement ArrangementOf(int32_t size) {
  if (size < 64) return TExplorerArrangement::kSmallList;
  if (size <= 100) return TExplorerArrangement::kList;
  return TExplorerArrangement::kGrid;
}

// Writes `why` only when it refuses the name; on success the caller's text is left as it was.
bool PlainNameAllowed(const QString& name, QString& why) {
  if (name.isEmpty()) {
    why = "Type a name";
    return false;
  }
  // Both separators are refused on every platform, so that a typed name cannot point into another
  // folder.
  if (name.contains('/') || name.contains('\\')) {
    why = "No / or \\ in a name";
    return false;
  }
  // Only these two exact names are refused, because they mean the folder itself and its parent;
  // ".profile" passes.
  if (name == "." || name == "..") {
    why = "Not a valid name";
    return false;
  }
  return true;
}

TExplorerEntry LocalListingEntry(TMacShell& shell, const std::string& thumbnail) {
  TExplorerEntry entry;
  entry.Path = QString::fromStdString(shell.GetFullPath());
  entry.Name = QString::fromStdString(shell.GetobjectName());
  // The link test comes first, so a link that leads to a folder becomes rtLink and not
  // rtCollection. SetDefaultPicture relies on this and looks at the sub-item flags of links.
  entry.Type = shell.IsLink()     ? TZEMResourceType::rtLink
               : shell.IsFolder() ? TZEMResourceType::rtCollection
                                  : TZEMResourceType::rtElement;
  entry.Size = shell.GetFileSize();
  entry.HasSubFolders = shell.HasSubFolders();
  entry.HasSubFiles = shell.HasSubFiles();
  entry.ModificationTime = shell.GetLastChangeDate();
  entry.Picture = QByteArray::fromStdString(thumbnail);
  return entry;
}

// The notice supplies no times, picture or HasSubFiles here, so those fields keep the entry's
// defaults.
TExplorerEntry RemoteListingEntry(const RemoteItemNotice& notice) {
  TExplorerEntry entry;
  entry.Path = QString::fromStdString(notice.path);
  entry.Name = QString::fromStdString(notice.filename);
  entry.Type = notice.resource_type;
  entry.Size = notice.file_size;
  entry.HasSubFolders = notice.has_sub_items;
  return entry;
}

TZEMElementsExplorer::TZEMElementsExplorer(QWidget* owner, TZEMExplorerType main_type)
    : TTaliq2DControl(owner), fMainType(main_type) {
  setAcceptDrops(true);
  setMouseTracking(true);
  // Reads fMainType to choose the buttons, so the type must be set before this call; the
  // initializer list does that.
  MakeControls();

  sbVert = new TZEMScrollBar(this);
  sbVert->SetKind(TScrollBarKind::sbVertical);
  sbVert->OnScroll = [this](QObject*, int32_t&) { InternalResize(); };
  sbHorz = new TZEMScrollBar(this);
  sbHorz->SetKind(TScrollBarKind::sbHorizontal);
  sbHorz->OnScroll = [this](QObject*, int32_t&) { InternalResize(); };

  fSelection = new TScene2D(this);
  fSelection->SetHitTest(false);
  fSelection->hide();
  fSelectionInternalRectangle = new TRectangle2D(fSelection);
  fSelectionInternalRectangle->SetFill(QColor(0x80, 0x80, 0x80));
  fSelectionInternalRectangle->SetStroke(Qt::transparent, 0);
  fSelectionInternalRectangle->SetCornerRadius(3);
  fSelectionInternalRectangle->SetOpacity(0.2);
  fSelectionInternalRectangle->SetHitTest(false);
  // The grey rectangle follows the size of its scene, so code that stretches the selection only
  // has to set the bounds of fSelection.
  fSelection->OnResize = [this](TScene2D*) {
    fSelectionInternalRectangle->SetBounds(0, 0, fSelection->width(), fSelection->height());
  };

  fEmptyLabel = new TExplorerLabel(this);
  fEmptyLabel->SetWordWrap(true);
  fEmptyLabel->SetAlignment(Qt::AlignCenter);
  fEmptyLabel->SetHeight(64);
  fEmptyLabel->hide();

  // The timer is only prepared here, not started; while it runs it calls FlyingElements about
  // every millisecond, and ResetView stops it.
  fElementsAnimator.setInterval(1);
  connect(&fElementsAnimator, &QTimer::timeout, this, [this] { FlyingElements(); });
}

// Items are plain objects without a Qt parent, so they must be deleted by hand. Clear also uses
// the scroll bars and ControlsHolder, which still exist at this point because Qt deletes child
// widgets later, in the base destructor.
TZEMElementsExplorer::~TZEMElementsExplorer() { Clear(); }

void TZEMElementsExplorer::MakeControls() {
  ControlsHolder = new TScene2D(this);
  ControlsHolder->SetSize(100, 14);
  ControlsHolder->hide();
  const bool files = fMainType == TZEMExplorerType::etFileStructure;
  const ControlSpec* specs = files ? kFileControls : kContactControls;
  for (int i = 0; i < 4; ++i) {
    auto* control = new TZEMAdvancedButton(ControlsHolder);
    control->SetPosition(specs[i].x, 0);
    control->SetSize(specs[i].width, specs[i].height);
    control->SetImage(specs[i].image);
    control->SetHover(specs[i].hover);
    control->SetHint(TZEMHintStyle::hsTop, specs[i].hint);
    control->OnMouseEnter = [this](QObject* sender) { ElementControlsEnter(sender); };
    control->OnMouseLeave = [this](QObject* sender) { ElementControlsLeave(sender); };
    // The handler is looked up at the time of the click, so one assigned or replaced after
    // construction is still used, and an unset one is skipped. `i` is captured by value because
    // the loop variable is gone by then.
    control->OnClick = [this, i](QObject* sender) {
      const TExplorerNotify* events[4] = {&OnControl1Click, &OnControl2Click, &OnControl3Click,
                                          &OnControl4Click};
      if (*events[i]) (*events[i])(sender);
    };
    controls_[i] = control;
  }
  // As high as the controls: a holder of its nominal 14 pixels would cut
  // them.
  ControlsHolder->SetSize(controls_[3]->x() + controls_[3]->width(), specs[0].height);
  // Only the file explorer gets a rename editor; this is why other methods test Editor for null
  // before they touch it.
  if (files) {
    Editor = new TZEMTransformer(this);
    Editor->hide();
    Editor->OnKeyUp = [this](QObject*, int& key, QChar&, Qt::KeyboardModifiers) {
      EditorOnKeyUp(key);
    };
  }
}

// Buttons are counted from 1, so 3 disables controls_[2]; any index outside 1 to 4 is ignored.
void TZEMElementsExplorer::DisableButton(int index) {
  if (index >= 1 && index <= 4) controls_[index - 1]->setEnabled(false);
}

// Counts from 1 like DisableButton, but also clears the matching ButtonNVisible flag, so that the
// choice is recorded apart from the widget's own state.
void TZEMElementsExplorer::HideButton(int index) {
  bool* flags[4] = {&Button1Visible, &Button2Visible, &Button3Visible, &Button4Visible};
  if (index < 1 || index > 4) return;
  *flags[index - 1] = false;
  controls_[index - 1]->hide();
}

// Switching the list on takes over FListWidth; switching it off leaves FCellWidth unchanged.
// Neither lays out the items.
void TZEMElementsExplorer::SetUseAsList(bool value) {
  FUseAsList = value;
  if (value) FCellWidth = FListWidth;
}

std::vector<std::string> TZEMElementsExplorer::SelectedPaths() const {
  std::vector<std::string> paths;
  for (const auto* item : fVisualItems) {
    if (item->Selected) paths.push_back(item->FullPath.toStdString());
  }
  return paths;
}

// The returned reference is to a member that each call rebuilds in list order. The next call or a
// ResetView changes its contents, and its pointers die with their items, so copy it before
// changing the list.
const std::vector<TZEMAdvancedSelectableResource*>& TZEMElementsExplorer::GetSelection() {
  fSelectedElements.clear();
  for (auto* item : fVisualItems) {
    if (item->Selected) fSelectedElements.push_back(item);
  }
  return fSelectedElements;
}

// Adds an entry or refreshes the item already listed under the same path. Returns the new item's
// index, or -1 when an existing item was updated, so -1 is not a failure.
int32_t TZEMElementsExplorer::InternalResourceAvailable(tfs_taliq_adapter* adapter,
                                                        const TExplorerEntry& entry) {
  if (TZEMAdvancedSelectableResource* item = ItemAtPath(entry.Path)) {
    // The old name is kept because NameChanged needs it after FullName has been overwritten.
    const QString old_name = item->FullName;
    item->ImageAvailable = false;
    item->FileSize = entry.Size;
    item->HasSubFolders = entry.HasSubFolders;
    item->HasSubFiles = entry.HasSubFiles;
    item->isFavored = entry.Favored;
    item->FullName = entry.Name;
    item->FullPath = entry.Path;
    NameChanged(*item, old_name);
    item->ImgIdx = 0;
    SetTimeTexts(*item, entry);
    // Labels exist only while the item has a cell; without one, just the texts stored in the item
    // are renewed.
    if (item->Layout != nullptr) {
      item->Layout->TagString = entry.Path;
      item->CreationTimeLabel->SetText(item->CreationText);
      item->ModificationTimeLabel->SetText(item->ModificationText);
      item->AccessTimeLabel->SetText(item->AccessText);
    }
    // The name is fitted again at the next pass.
    item->LastLayoutWidth = 0;
    item->LastLayoutHeight = 0;
    SetThumbSize(fSetSize);
    return -1;
  }

  TZEMAdvancedSelectableResource* item = NewItem(adapter, entry);
  // The position is worked out while the item is still outside the list, then used for the
  // insertion.
  const int32_t index = InsertPosition(*item);
  fVisualItems.insert(fVisualItems.begin() + index, item);
  FilePath(item);
  // Renumber takes positions from before the change: inserting at 2 passes (2, 1), while removing
  // at 2 passes (3, -1).
  Renumber(static_cast<size_t>(index), 1);
  // An item that comes in near the view gets its cell at once; the one it
  // pushes out of that range gives its cell back unless it is shown (the
  // next layout pass settles those).
  const auto [first, last] = IndexesNearView();
  const auto at = static_cast<size_t>(index);
  // The range is half open. With 0 to 20 near the view and an insertion at 5, the item that was at
  // 19 now stands at 20, which is `last`, and so has left the range.
  if (at >= first && at < last) {
    LendCell(*item, index);
    if (last < fVisualItems.size()) {
      TZEMAdvancedSelectableResource& pushed = *fVisualItems[last];
      if (pushed.Layout != nullptr && pushed.Layout->isHidden()) TakeBackCell(pushed);
    }
  }

  // SelectDirectory names a path to be selected and renamed as soon as it is listed. The empty
  // test keeps an entry without a path from matching when nothing is awaited, and clearing it
  // first makes this happen once.
  if (!entry.Path.isEmpty() && entry.Path == SelectDirectory) {
    SelectDirectory.clear();
    InternalResize();
    // The rename editor sits inside the item's cell, so the item needs one even if it lies outside
    // the range near the view.
    LendCell(*item, index);
    Select(index);
    OpenRename(*item);
  }
  return index;
}

TZEMAdvancedSelectableResource* TZEMElementsExplorer::NewItem(tfs_taliq_adapter* adapter,
                                                              const TExplorerEntry& entry) {
  auto* item = new TZEMAdvancedSelectableResource;
  FillItem(*item, adapter, entry);
  return item;
}

void TZEMElementsExplorer::FillItem(TZEMAdvancedSelectableResource& item,
                                    tfs_taliq_adapter* adapter, const TExplorerEntry& entry) {
  item.FullName = entry.Name;
  // The cheap test first: refills fill thousands of items.
  if (entry.Path.endsWith(QLatin1String(".qj"), Qt::CaseInsensitive) && SignedIn()) {
    tuid* uid = Store();
    // A negative id means the path is unknown to the store. The item then keeps the entry's own
    // name and is not marked as encrypted.
    const int32_t id = uid->uri_Path2ID(entry.Path.toStdString());
    TZEMURIRegistry row;
    if (id >= 0 && uid->uri(id, row)) {
      item.FullName = QString::fromStdString(row.OriginalURI);
      item.isEncrypted = true;
    }
  }
  item.Initialized = true;
  // Without an adapter the two parent objects are left at the item's defaults.
  if (adapter != nullptr) {
    item.StorageParentObject = adapter->StorageParentObject;
    item.WebDAVParentObject = adapter->WebDAVParentObject;
  }
  item.Type = entry.Type;
  item.FileSize = entry.Size;
  item.HasSubFolders = entry.HasSubFolders;
  item.HasSubFiles = entry.HasSubFiles;
  item.isFavored = entry.Favored;
  item.FullPath = entry.Path;
  item.PIN = entry.PIN;
  SetTimeTexts(item, entry);
  item.FavoriteShown = item.isFavored && item.Actionable();
  if (fMainType == TZEMExplorerType::etFileStructure && !entry.Picture.isEmpty()) {
    const QImage picture = DecodeUntrustedPicture(entry.Picture);
    item.ImageAvailable = true;
    // Picture data that cannot be decoded falls back to the generic file icon; ImageAvailable and
    // ImgIdx are set the same way in both cases.
    if (picture.isNull()) {
      ShowSkin(item, SkinName("generic_file"));
    } else {
      ShowBitmap(item, picture);
    }
    item.ImgIdx = 2;
  }
}

void TZEMElementsExplorer::SetDefaultPicture(TZEMAdvancedSelectableResource& item) {
  if (fMainType != TZEMExplorerType::etFileStructure) return;
  if (item.Type == TZEMResourceType::rtElement) {
    ShowSkin(item, SkinName("generic_file"));
    // The generic icon is set first, so the item has a picture whether or not a thumbnail ever
    // arrives.
    if (item.FullPath.startsWith("zelk://")) RequestRemoteThumbnail(item);
  } else if (LowerExtension(item.FullPath) == ".app" ||
             (item.Type == TZEMResourceType::rtLink && !item.HasSubFolders && !item.HasSubFiles)) {
    // A link to a file (or to nothing) is no folder.
    ShowSkin(item, SkinName("generic_file"));
  } else if (item.HasSubFolders) {
    // Subfolders are tested first, so a folder that holds both folders and files gets this icon.
    ShowSkin(item, SkinName("folder_with_folder"));
  } else {
    ShowSkin(item, SkinName("folder_with_files"));
  }
}

// Sends "cache|<session>|get|<path>" to the store's own PIN and returns without waiting for an
// answer; without a store it does nothing.
void TZEMElementsExplorer::RequestRemoteThumbnail(const TZEMAdvancedSelectableResource& item) {
  tuid* uid = Store();
  if (uid == nullptr) return;
  uid->send_messages(uid->fPersonalPIN, "cache|" + uid->session.GetSerialized() + "|get|" +
                                            item.FullPath.toStdString());
}

// Deletes one item. The caller must already have erased it from fVisualItems: otherwise the list
// would keep a dangling pointer and the test for an empty list below would fail.
void TZEMElementsExplorer::FreeItem(TZEMAdvancedSelectableResource* item) {
  // The editor may be a child of this item's cell; it is moved back to the explorer so that it
  // does not go away with the cell.
  if (Editor != nullptr && Editor->parentWidget() == item->Layout) {
    Editor->SetParentInternal(this);
    Editor->hide();
  }
  TakeBackCell(*item);
  // The path index must forget the item before it is deleted, or a later ItemAtPath could return a
  // freed pointer.
  UnfilePath(item);
  last_listed_.clear();
  if (fVisualItems.empty()) names_in_order_ = true;
  delete item;
}

// Removes the first item whose displayed name matches and returns the index it had, or -1 if there
// is none. For an encrypted item the displayed name is the original one, not the file name.
int32_t TZEMElementsExplorer::InternalResourceRemoved(const QString& name) {
  for (size_t i = 0; i < fVisualItems.size(); ++i) {
    auto* item = fVisualItems[i];
    if (item->SelectorAnimation != nullptr) item->SelectorAnimation->SetEnabled(false);
    if (item->FullName != name) continue;
    UnhighlightAll();
    fVisualItems.erase(fVisualItems.begin() + static_cast<std::ptrdiff_t>(i));
    if (fLastSelect == static_cast<int32_t>(i)) fLastSelect = -1;
    FreeItem(item);
    Renumber(i + 1, -1);
    last_pass_.reset();
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Both the name and the path must match, since items may share a displayed name. The path index is
// rebuilt even when nothing matches and -1 is returned.
int32_t TZEMElementsExplorer::InternalResourceUpdated(const QString& full_name,
                                                      const QString& crypted_name) {
  // The owner has set the item's new FullPath.
  RefilePaths();
  for (size_t i = 0; i < fVisualItems.size(); ++i) {
    auto* item = fVisualItems[i];
    if (item->FullName != full_name || item->FullPath != crypted_name) continue;
    ApplyEncryptBadge(*item);
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Returns the view to its starting state but keeps the items: they lose their cells, yet stay in
// fVisualItems and in the path index.
void TZEMElementsExplorer::ResetView() {
  // Timers stop first, so that no pending click or animation step acts on a view that is being
  // taken apart.
  fClickTimer.Stop();
  fDblClickTimer.Stop();
  fElementsAnimator.stop();
  // The controls are moved out of whatever cell holds them before the cells are taken back.
  ControlsHolder->setParent(this);
  ControlsHolder->hide();
  SelectDirectory.clear();
  if (Editor != nullptr) {
    Editor->SetParentInternal(this);
    Editor->hide();
  }
  for (auto* item : fVisualItems) TakeBackCell(*item);
  last_pass_.reset();
  fSelectedElements.clear();
  sbVert->SetOffset(0);
  sbHorz->SetOffset(0);
  FModified = false;
  fLastSelect = -1;
  fLastClick = 0;
}

void TZEMElementsExplorer::Clear() {
  // Must come before the deletion, because ResetView walks fVisualItems to take back the cells and
  // would otherwise read freed items.
  ResetView();
  for (auto* item : fVisualItems) delete item;
  fVisualItems.clear();
  last_listed_.clear();
  paths_.clear();
  names_in_order_ = true;
}

void TZEMElementsExplorer::SetEmptyText(const QString& text) {
  Clear();
  fEmptyLabel->SetText(text);
  // Leaves 90 pixels on each side: a width of 400 gives a label 220 wide, and a width below 180
  // gives 0 instead of a negative size.
  fEmptyLabel->SetBounds(90, 8, std::max(0, width() - 180), 64);
  fEmptyLabel->show();
}

// With `in_out` true, applies what the store knows: original names, thumbnails of encrypted
// pictures, badges. With false, goes back to the bare file names and drops the encryption and
// favourite marks.
void TZEMElementsExplorer::Sync(bool in_out) {
  tuid* uid = Store();
  for (auto* item : fVisualItems) {
    if (in_out) {
      if (uid == nullptr) break;
      const std::string path = item->FullPath.toStdString();
      if (LowerExtension(item->FullPath) == ".qj") {
        const int32_t id = uid->uri_Path2ID(ExtractFileName(path));
        TZEMURIRegistry row;
        if (id >= 0 && uid->uri(id, row)) {
          item->isEncrypted = true;
          ApplyEncryptBadge(*item);
          const QString old_name = item->FullName;
          item->FullName = QString::fromStdString(row.OriginalURI);
          NameChanged(*item, old_name);
          item->LastLayoutWidth = 0;
          // The original name decides whether this is a picture, because the file on disk ends in
          // ".qj" whatever it contains.
          if (fMainType == TZEMExplorerType::etFileStructure &&
              IsThumbnailExtension(ExtractFileExt(row.OriginalURI))) {
            try {
              std::string plain;
              uid->decrypt_file(path, plain);
              const QImage picture = DecodeUntrustedPicture(QByteArray::fromStdString(plain));
              if (!picture.isNull()) {
                ShowBitmap(*item, picture);
                item->ImgIdx = 2;
              }
            } catch (const std::exception&) {
              // The thumbnail stays as it was.
            }
          }
        }
      }
      // Checked for every item, not just ".qj" files. This direction only sets the mark and does
      // not clear one that is already there.
      if (uid->favorite_exists(path)) {
        item->isFavored = true;
        ApplyFavoriteBadge(*item);
      }
    } else {
      const QString file_name = FileNameOf(item->FullPath);
      // A displayed name that differs from the file name shows that the item had been given its
      // original name, so only such items are renamed and get a new icon.
      if (item->FullName != file_name) {
        // Renaming may break the sort order, so the list is marked as unordered instead of calling
        // NameChanged for each item.
        names_in_order_ = false;
        item->FullName = file_name;
        item->isEncrypted = false;
        item->LastLayoutWidth = 0;
        ApplyEncryptBadge(*item);
        if (fMainType == TZEMExplorerType::etFileStructure) {
          // Replaces any decrypted thumbnail with a plain icon; links count as files here, since
          // only rtCollection gets a folder icon.
          ShowSkin(*item, item->Type != TZEMResourceType::rtCollection ? SkinName("generic_file")
                          : item->HasSubFolders ? SkinName("folder_with_folder")
                          : item->HasSubFiles   ? SkinName("folder_with_files")
                                                : SkinName("folder_emty"));
        }
      }
      item->isFavored = false;
      ApplyFavoriteBadge(*item);
    }
  }
  SetThumbSize(fSetSize);
}

}  // namespace taliq::ui
