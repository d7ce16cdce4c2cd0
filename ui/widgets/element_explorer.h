// `TZEMElementsExplorer`: the scrollable view of one folder's entries, of
// the user's contacts or of the user's groups. Each entry is an item
// (`TZEMAdvancedSelectableResource`), shown in a cell: a picture (a file
// thumbnail, or the contact's or group's avatar), a white name over a black
// shadow, detail labels, an encryption badge and a favourite badge. A
// holder with four element controls sits in the hovered cell.
//
// Only the items in view (and a row either side) hold a cell; the layout
// pass lends cells to the items that come into view and takes them back
// from those that leave it, so a folder of many thousand entries costs the
// cells of one screen. An item keeps what its cell shows (picture, texts,
// fitted name, selector and badge states) and hands it to each cell it is
// lent. While an item holds no cell its widget pointers are null. The cell
// that holds the rename field stays with its item until the field closes.
//
// The thumbnail size chooses one of three arrangements: a small list (below
// 64), a list (64 to 100) and a grid (above 100). The owner feeds the items
// from the file system's and the identity store's events (or hands a whole
// list to Refill), lays out again with SetThumbSize(GetSize()) after each
// batch and reads Selection() back.
//
// Gestures (element_explorer_input.cpp): single and double clicks on their
// timers, a slow second click that renames, the lasso, Shift ranges, right
// clicks, hover, Ctrl+wheel size steps of 8, in-place rename through the
// adapter's no-replace rename, and drops, which start a copy or a share
// through the window registry's StartProcess. Drags that start in an
// explorer carry the selection under kExplorerSelectionMime
// (explorer_drop.h).
//
// Pictures that arrive from other devices or contacts are untrusted: they
// decode under QImageReader's allocation limit (explorer_drop.h's
// DecodeUntrustedPicture) and names show as plain text.
//
// Ownership: the explorer owns its items, every cell (lent or spare), and
// the holder of the element controls, which rests in the explorer, hidden,
// while no cell is hovered.
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_ELEMENT_EXPLORER_H_
#define TALIQ_UI_WIDGETS_ELEMENT_EXPLORER_H_

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/adapter_host.h"
#include "fs/file_operation_item.h"
#include "fs/mac_shell.h"
#include "ui/framework/control.h"
#include "ui/widgets/click_timer.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/explorer_parts.h"

class QMimeData;

namespace taliq {
class tfs_taliq_adapter;
}

namespace taliq::ui {

class TFloatAnimation;
class TImage2D;
class TRectangle2D;
class TZEMAdvancedButton;
class TZEMScrollBar;
class TZEMTransformer;

enum class TZEMExplorerType { etFileStructure, etContactsList, etGroup };

// The arrangement a thumbnail size gives.
enum class TExplorerArrangement { kSmallList, kList, kGrid };
TExplorerArrangement ArrangementOf(int32_t size);

// Whether a rename may use `name`: not empty, no "/" or "\", not "." or
// "..". `why` gets the field's error prompt when it may not.
bool PlainNameAllowed(const QString& name, QString& why);

// One entry of the explorer; the explorer makes, owns and frees it. The
// widget pointers are those of the cell the item holds while it is in view,
// null while it holds none.
struct TZEMAdvancedSelectableResource {
  bool Initialized = false;
  void* StorageParentObject = nullptr;
  void* WebDAVParentObject = nullptr;
  QString FullName;
  QString FullPath;
  QString PIN;
  bool Selected = false;
  TZEMResourceType Type = TZEMResourceType::rtElement;
  TExplorerCell* Layout = nullptr;
  TScene2D* Selector = nullptr;
  TRectangle2D* SelectorRectangle = nullptr;
  int32_t GoToX = 0;
  int32_t GoToY = 0;
  int32_t LastLayoutWidth = 0;
  int32_t LastLayoutHeight = 0;
  bool isEncrypted = false;
  bool isFavored = false;
  TImage2D* Thumbnail = nullptr;
  TZEMAdvancedButton* Encrypt = nullptr;
  TZEMAdvancedButton* Favorite = nullptr;
  T2DNotification* Notification = nullptr;
  TFloatAnimation* SelectorAnimation = nullptr;
  TExplorerLabel* WhiteName = nullptr;
  TExplorerLabel* DarkShadow = nullptr;
  TExplorerLabel* CreationTimeLabel = nullptr;
  TExplorerLabel* ModificationTimeLabel = nullptr;
  TExplorerLabel* AccessTimeLabel = nullptr;
  TExplorerLabel* SizeLabel = nullptr;
  int32_t Tag = 0;
  // 0 no picture yet, 1 avatar sized, 2 picture set or being fetched.
  int32_t ImgIdx = 0;
  int32_t IconNumber = 0;
  int64_t FileSize = 0;
  bool HasSubFolders = false;
  bool HasSubFiles = false;
  bool ImageAvailable = false;
  bool IsIcon = false;
  uint8_t ImgState = 0;

  // What the item shows, kept for the cells it is lent: the picture (a skin
  // by name, or a bitmap from elsewhere when PictureBitmap is set), the
  // detail texts, the name as fitted at LastLayoutWidth x LastLayoutHeight,
  // the selector's opacity once its fade ends, and the badge and name
  // visibility.
  QString PictureSkin;
  QImage PictureBitmap;
  QString CreationText;
  QString ModificationText;
  QString AccessText;
  QString ShownName;
  QString NameTag;
  double SelectorOpacity = 0;
  bool FavoriteShown = false;
  bool NameShown = true;
  // The explorer's own: the refill that last listed the item (so that a
  // path listed twice in one refill is seen), and where among that
  // refill's entries.
  uint64_t RefillRound = 0;
  size_t ListedAt = 0;

  bool Actionable() const {
    return Type == TZEMResourceType::rtCollection || Type == TZEMResourceType::rtElement ||
           Type == TZEMResourceType::rtGroup;
  }
};

using TZEMOnDropInFilesAvailable = std::function<void(const std::vector<TAdapterFileInfo>& files)>;
using TZEMScaleChangedEvent = std::function<void(int32_t& value)>;
using TZEMOnEmptyList = std::function<void(QString& display_message)>;
using TExplorerMainPathChanged =
    std::function<void(tfs_taliq_adapter* adapter, const std::string& new_path)>;
using TExplorerNotify = std::function<void(QObject* sender)>;

// What InternalResourceAvailable is given for one entry.
struct TExplorerEntry {
  QString Name;
  QString Path;
  QString PIN;
  TZEMResourceType Type = TZEMResourceType::rtElement;
  int64_t Size = 0;
  bool HasSubFolders = false;
  bool HasSubFiles = false;
  // Days since 30 December 1899, as the listings give them; 0: none.
  double CreationTime = 0;
  double ModificationTime = 0;
  double AccessTime = 0;
  bool Favored = false;
  // An optional picture (PNG, JPEG, ...); empty: none.
  QByteArray Picture;
};

// The entry of the enumerator's current item, as a local listing hands it
// out with `thumbnail` (the picture bytes it came with, or empty): links are
// rtLink, folders rtCollection, everything else rtElement.
TExplorerEntry LocalListingEntry(TMacShell& shell, const std::string& thumbnail);
// The entry of an item of a device or storage service.
TExplorerEntry RemoteListingEntry(const RemoteItemNotice& notice);

class TZEMElementsExplorer : public TTaliq2DControl, public AvatarExplorer {
  Q_OBJECT

 public:
  TZEMElementsExplorer(QWidget* owner, TZEMExplorerType main_type);
  ~TZEMElementsExplorer() override;

  // Adds one entry, or refreshes the item with the same path; the new
  // item's index, or -1 for a refresh.
  int32_t InternalResourceAvailable(tfs_taliq_adapter* adapter, const TExplorerEntry& entry);
  // Shows `entries` in place of every item, as Clear() and then
  // InternalResourceAvailable for each entry in turn would, but sorts once
  // and lends cells only at the next layout pass (the owner lays out
  // after), so a refill costs the items rather than an insert per item.
  void Refill(tfs_taliq_adapter* adapter, const std::vector<TExplorerEntry>& entries);
  // Removes the first item whose FullName is `name`; its old index, or -1.
  int32_t InternalResourceRemoved(const QString& name);
  // Re-applies the encryption badge of the first item with both texts; its
  // index, or -1. The owner sets isEncrypted and FullPath first.
  int32_t InternalResourceUpdated(const QString& full_name, const QString& crypted_name);
  bool FullPathExists(const QString& full_path) const;

  // The layout pass.
  void Update();
  void Clear();
  int32_t GetSize() const { return fSetSize; }
  void SetEmptyText(const QString& text);
  void SetThumbSize(int32_t value);
  // Lays out after InternalResourceAvailable put a new item at `index` (-1:
  // it refreshed one), with the result of SetThumbSize(GetSize()).
  void LayoutAfterInsert(int32_t index);
  // Refreshes every item against the identity store: true after sign-in,
  // false after sign-out.
  void Sync(bool in_out);

  void DisableButton(int index);
  void HideButton0() { Button0Visible = false; }
  void HideButton(int index);
  void SetAdapter(tfs_taliq_adapter* value) { fAdapter = value; }
  void SetUseAsList(bool value);
  // The selected items in display order (the same list object each time).
  const std::vector<TZEMAdvancedSelectableResource*>& GetSelection();
  void CancelEdit();
  void UnselectAll(int32_t except_index);

  // AvatarExplorer.
  tfs_taliq_adapter* Adapter() const override { return fAdapter; }
  std::vector<std::string> SelectedPaths() const override;

  // Starts what a drop of `data` onto `target` (this explorer or one of its
  // cells) asks for; false when it starts nothing.
  bool DropData(const QMimeData* data, QWidget* target);

  const std::vector<TZEMAdvancedSelectableResource*>& VisualItems() const { return fVisualItems; }
  TZEMExplorerType MainType() const { return fMainType; }
  TExplorerLabel* EmptyLabel() const { return fEmptyLabel; }
  TScene2D* LassoFrame() const { return fSelection; }
  TScene2D* Holder() const { return ControlsHolder; }
  TZEMAdvancedButton* Control(int index) const { return controls_[index - 1]; }
  TZEMTransformer* RenameField() const { return Editor; }
  TZEMScrollBar* VerticalBar() const { return sbVert; }
  TZEMScrollBar* HorizontalBar() const { return sbHorz; }
  int32_t CellWidth() const { return FCellWidth; }
  int32_t CellHeight() const { return FCellHeight; }
  int32_t CellOffset() const { return FCellOffset; }
  int32_t CellSpace() const { return FCellSpace; }
  int32_t Columns() const { return ViewColumns; }
  int32_t Rows() const { return ViewRows; }
  uint32_t LastClick() const { return fLastClick; }

  bool Fly = false;
  bool DragDropPanelSupport = false;
  bool DragDropElementsSupport = false;
  bool MultiSelect = true;
  bool EnableMouseWheel = true;
  bool Button0Visible = true;
  bool Button1Visible = true;
  bool Button2Visible = true;
  bool Button3Visible = true;
  bool Button4Visible = true;
  // The path whose item opens in the rename field as it is added.
  QString SelectDirectory;

  TExplorerNotify OnSelectionChanged;
  TExplorerNotify OnRightMouseItemClick;
  TExplorerNotify OnBlimpClick;
  TExplorerNotify OnFavoriteClick;
  TExplorerNotify OnControl1Click;
  TExplorerNotify OnControl2Click;
  TExplorerNotify OnControl3Click;
  TExplorerNotify OnControl4Click;
  TZEMOnDropInFilesAvailable OnDropInFilesAvailable;
  TExplorerMainPathChanged OnMainPathChanged;
  TZEMScaleChangedEvent OnScaleChanged;
  TZEMOnEmptyList OnEmptyList;
  // Where the click timers run; empty: Qt timers. Tests fire them.
  ClickTimerSource ClickTimers;

  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;

 protected:
  void Resized() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // element_explorer.cpp
  void MakeControls();
  // A new item for `entry`, in no list yet.
  TZEMAdvancedSelectableResource* NewItem(tfs_taliq_adapter* adapter, const TExplorerEntry& entry);
  // Sets what a new item takes from `entry` on a newly made `item`.
  void FillItem(TZEMAdvancedSelectableResource& item, tfs_taliq_adapter* adapter,
                const TExplorerEntry& entry);
  // What Clear() does to the view: timers stopped, every cell taken back,
  // no selection, scrolled to the top; the items stay.
  void ResetView();
  void SetDefaultPicture(TZEMAdvancedSelectableResource& item);
  void RequestRemoteThumbnail(const TZEMAdvancedSelectableResource& item);
  void FreeItem(TZEMAdvancedSelectableResource* item);

  // element_explorer_order.cpp
  int32_t InsertPosition(const TZEMAdvancedSelectableResource& item) const;
  // Makes `items` (made, or refilled, in this order) the list, in the
  // order adding them one by one gives. `made` tells whether any of them is
  // new; when none is, the present order is checked before sorting.
  void PlaceInOrder(std::vector<TZEMAdvancedSelectableResource*> items, bool made);
  // Notes that an item's name changed in place from `old_name`.
  void NameChanged(const TZEMAdvancedSelectableResource& item, const QString& old_name);
  // Moves the index tags of the cells lent to the items from `from` on by
  // `shift`.
  void Renumber(size_t from, int32_t shift);
  // The first item in display order whose FullPath is `path`, or null.
  TZEMAdvancedSelectableResource* ItemAtPath(const QString& path) const;
  // Files the item under its FullPath, or takes it out of the file.
  void FilePath(TZEMAdvancedSelectableResource* item);
  void UnfilePath(const TZEMAdvancedSelectableResource* item);
  void RefilePaths();

  // element_explorer_cells.cpp
  // A new cell, hidden; `path` is the PIN its avatar shows (contacts and
  // groups).
  TExplorerCell* MakeCell(const QString& path);
  // Gives `item` (at `index`) a cell, a spare one where it can, showing what
  // the item keeps; the cell stays hidden until the item is laid out.
  void LendCell(TZEMAdvancedSelectableResource& item, int32_t index);
  // Keeps what the item's cell shows in the item and takes the cell back
  // into the spares, unless it holds the rename field.
  void TakeBackCell(TZEMAdvancedSelectableResource& item);
  bool CellPinned(const TZEMAdvancedSelectableResource& item) const;
  // An item out of view: its cell is hidden when `near_view`, else taken
  // back.
  void HideOrTakeBack(TZEMAdvancedSelectableResource& item, bool near_view);
  // The indexes [first, last) of the items in and beside the view at the
  // current scroll offset, size and arrangement.
  std::pair<size_t, size_t> IndexesNearView() const;
  // The items from index `from` on that hold a cell, with their cells, in
  // index order.
  std::vector<std::pair<size_t, TExplorerCell*>> CellsHeldFrom(size_t from) const;
  // What the item's picture, favourite badge and badges show, kept in the
  // item and shown in its cell if it holds one.
  void ShowSkin(TZEMAdvancedSelectableResource& item, const QString& skin);
  void ShowBitmap(TZEMAdvancedSelectableResource& item, const QImage& picture);
  void ShowFavorite(TZEMAdvancedSelectableResource& item, bool shown);
  void ApplyEncryptBadge(TZEMAdvancedSelectableResource& item);
  void ApplyFavoriteBadge(TZEMAdvancedSelectableResource& item);

  // element_explorer_layout.cpp
  void InternalResize();
  // The scroll bars, the cell metrics and the rows in view for the current
  // size, offset and item count; returns the vertical position.
  int32_t UpdateScrollRange();
  // Hides or takes back the cells of the items from `from` on, which lie
  // past the rows a pass lays out.
  void SettleCellsFrom(size_t from);
  // What a pass's placement depends on besides the items.
  std::vector<int32_t> PassGeometry() const;
  // The height of a row of cells, and the cells in a row, at the current
  // size and arrangement.
  int32_t RowHeight() const;
  int32_t ColumnsInView() const;
  void LayoutItem(TZEMAdvancedSelectableResource& item, int32_t index, int x, int y);
  void ArrangeCell(TZEMAdvancedSelectableResource& item);
  void AdjustFullName(TZEMAdvancedSelectableResource& item);
  void UpdateEmptyText();
  void FlyingElements();

  // element_explorer_input.cpp
  int32_t IndexOf(QObject* cell) const;
  // The cell under `at` (explorer coordinates); null over the background.
  TExplorerCell* CellAt(QPoint at) const;
  void InternalElementMouseDown(TExplorerCell* cell, Qt::MouseButton button, QPoint at);
  void InternalElementMouseUp(TExplorerCell* cell, Qt::MouseButton button,
                              Qt::KeyboardModifiers shift);
  void InternalElementMouseMove(TExplorerCell* cell, Qt::MouseButtons buttons, QPoint at);
  void InternalMouseEnterItem(int32_t index);
  void InternalMouseLeaveItem(int32_t index);
  void ProcessClick();
  void ProcessDblClick();
  void Select(int32_t index);
  void UnSelect(int32_t index);
  void UnhighlightAll();
  // Fades the item's selector out (at once for an item out of view).
  void FadeSelectorOut(TZEMAdvancedSelectableResource& item);
  void SelectItemsArea();
  void SelectorFinished(int32_t index);
  void OpenRename(TZEMAdvancedSelectableResource& item);
  void CloseRename();
  void ShowNameOf(TZEMAdvancedSelectableResource& item);
  void EditorOnKeyUp(int key);
  void CommitRename(TZEMAdvancedSelectableResource& item);
  void StartSelectionDrag(TExplorerCell* cell);
  void ElementControlsEnter(QObject* sender);
  void ElementControlsLeave(QObject* sender);
  // Accepts or refuses a drag over the explorer; whether it accepted.
  bool DropAccepted(QDragMoveEvent* event) const;

  tfs_taliq_adapter* fAdapter = nullptr;
  bool fMouseDown = false;
  bool FModified = false;
  bool FUseAsList = false;
  bool FCellAuto = true;
  bool hsbVisible = false;
  bool vsbVisible = false;
  bool CenterView = true;
  int32_t FCellOffset = 10;
  int32_t FCellSpace = 10;
  int32_t FCellSpaceX = 10;
  int32_t FCellHeight = 190;
  int32_t FCellWidth = 150;
  int32_t ImgWidth = 0;
  int32_t ImgHeight = 0;
  int32_t FListWidth = 0;
  int32_t Range = 0;
  TZEMExplorerType fMainType;
  TZEMScrollBar* sbVert = nullptr;
  TZEMScrollBar* sbHorz = nullptr;
  QPoint SavedMousePos;
  int32_t fLastSelect = -1;
  int32_t fSetSize = 128;
  uint32_t fLastClick = 0;
  TScene2D* fSelection = nullptr;
  TRectangle2D* fSelectionInternalRectangle = nullptr;
  TExplorerLabel* fEmptyLabel = nullptr;
  std::vector<TZEMAdvancedSelectableResource*> fSelectedElements;
  std::vector<TZEMAdvancedSelectableResource*> fVisualItems;
  // Cells no item holds, hidden.
  std::vector<TExplorerCell*> spare_cells_;
  // Every cell not yet handed to deleteLater, lent or spare, in the order
  // made: the few cells, so renumbering after an insert need not walk the
  // explorer's children.
  std::vector<TExplorerCell*> cells_;
  // The number of the running or last refill, and the items of the last
  // one in the order of its entries; emptied whenever an item goes.
  uint64_t refill_round_ = 0;
  std::vector<TZEMAdvancedSelectableResource*> last_listed_;
  // Whether the items stand as adding alone puts them (no name changed in
  // place since the list was empty).
  bool names_in_order_ = true;
  // The items by FullPath: how many share it, and the one when it is one.
  struct FiledPath {
    TZEMAdvancedSelectableResource* first = nullptr;
    int32_t count = 0;
  };
  QHash<QString, FiledPath> paths_;
  TZEMAdvancedButton* controls_[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t ViewIdx = 0;
  int32_t ViewColumns = 4;
  int32_t ViewRows = 4;
  // The last whole layout pass (none while items fly or after a change that
  // took no pass): its geometry and vertical position, the index after the
  // last item it laid out, and the item count then.
  struct LastPass {
    std::vector<int32_t> geometry;
    int32_t position = 0;
    size_t laid_out_end = 0;
    size_t count = 0;
  };
  std::optional<LastPass> last_pass_;
  // The double click opens on the next turn of the loop; a single click
  // reports the selection once a second click can no longer be on its way.
  ClickTimer fDblClickTimer{ClickTimers, std::chrono::milliseconds(10),
                            [this] { ProcessDblClick(); }};
  ClickTimer fClickTimer{ClickTimers, std::chrono::milliseconds(250), [this] { ProcessClick(); }};
  QTimer fElementsAnimator;
  TZEMTransformer* Editor = nullptr;
  std::string fClickPath;
  tfs_taliq_adapter* _fClickAdapter = nullptr;
  QPointer<QObject> fClickSender;
  bool dbl_click = false;
  TScene2D* ControlsHolder = nullptr;
  // Where a press on a selected cell may turn into a drag of the selection.
  QPoint drag_start_;
  bool drag_armed_ = false;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_ELEMENT_EXPLORER_H_
