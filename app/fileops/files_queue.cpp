// The waiting lists of the shared content: adding with the one-list rule,
// the blocks in the file window's right panel with one link and delete
// button per entry, removing, clearing and processing a list.
//
// An entry's link and delete button are made when its row first lies within
// the right panel's height (the panel does not scroll, so rows below its
// edge cannot be seen): a list of thousands of items costs the controls of
// the rows in view, not thousands of widgets. Every block still reserves the
// height of all its rows.
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "app/fileops/adjust_full_name.h"
#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/adapter.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/panels.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;
constexpr size_t kContactsSection = 2;
constexpr int kEntryTextWidth = 160;
constexpr int kFirstRowY = 2;
// The object name of the right panel's PanelHeightWatcher.
constexpr char kPanelWatcher[] = "queue-rows-watcher";

// Calls `grown` after each resize of the watched widget (its parent) that
// made it taller.
class PanelHeightWatcher : public QObject {
 public:
  PanelHeightWatcher(QWidget* panel, std::function<void()> grown)
      : QObject(panel), grown_(std::move(grown)) {
    setObjectName(kPanelWatcher);
    panel->installEventFilter(this);
  }

 protected:
  // Reacts to growth in height alone, since a shorter or merely wider panel uncovers no further
  // row. It returns false so that the panel still handles the resize itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      if (resize->size().height() > resize->oldSize().height()) grown_();
    }
    return false;
  }

 private:
  std::function<void()> grown_;
};

QWidget* ContentOf(ui::TZEMTransformer* block) {
  return block->Vertical() != nullptr ? static_cast<QWidget*>(block->Vertical())
                                      : static_cast<QWidget*>(block);
}

// The contact links of the file window's contacts section, in the order
// they were made.
std::vector<ui::T2DContactLink*> ContactLinks() {
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || files->Sections[kContactsSection] == nullptr) return {};
  QList<ui::T2DContactLink*> found =
      files->Sections[kContactsSection]->findChildren<ui::T2DContactLink*>();
  return {found.begin(), found.end()};
}

// The kind a block button stands for (its "queue" property).
TZEMProcessType KindOf(const QObject* sender) {
  return ZEMIntToProcessType(sender != nullptr ? sender->property("queue").toInt() : 0);
}

QString EntryText(const std::string& filename) {
  return DisplayText(AdjustFullName(QString::fromStdString(filename), kEntryTextWidth));
}

}  // namespace

bool TZEMSharedContent::QueueAvailable() const { return queue_ != nullptr && queue_->Any(); }

bool TZEMSharedContent::ShareQueueAvailable() const {
  return queue_ != nullptr && !queue_->Empty(TZEMProcessType::ptShare);
}

// The slots run parallel to the waiting list of the same kind: slot i belongs to entry i. A slot
// whose row has not come into view yet holds null pointers, so Link and Delete need a check before
// use.
const std::vector<TZEMSharedContent::QueueEntryControls>& TZEMSharedContent::QueueControls(
    TZEMProcessType type) const {
  return queue_controls_[ZEMProcessTypeToInt(type)];
}

bool TZEMSharedContent::LocateInOtherQueues(const std::string& filename) {
  const std::optional<TZEMProcessType> holder = queue_->Holder(filename);
  if (!holder) return false;
  ShowMessageBox(FileWindow(), ui::TMessageDialogType::mtWarning,
                 QStringLiteral("Item <b>") + QString::fromStdString(filename).toHtmlEscaped() +
                     QStringLiteral("</b> already exists in ") +
                     QString::fromUtf8(ProcessTypeName(*holder)) + QStringLiteral(" queue"));
  return true;
}

// Entries go in one by one, so a refused item does not hold up the rest of the batch, and the
// blocks are laid out once, after the last of them. An item that another list holds raises its own
// warning.
void TZEMSharedContent::AddToQuenue(TZEMProcessType type,
                                    const std::vector<TAdapterFileInfo>& files,
                                    const std::string& original_source) {
  const uint8_t kind = ZEMProcessTypeToInt(type);
  for (const TAdapterFileInfo& item : files) {
    const QueueAddResult added = queue_->Add(type, {item.FileName, original_source, item.Adapter});
    if (added == QueueAddResult::kInOtherList) LocateInOtherQueues(item.FileName);
    if (added != QueueAddResult::kAdded) continue;
    // Keeps as many slots as entries, because UpdateQuenueElement uses one index for both. The
    // slot stays empty until a layout reaches its row.
    queue_controls_[kind].push_back({});
    if (type == TZEMProcessType::ptShare) OfferContactsForShare();
  }
  UpdateQuenue();
  TFileWindowBase* window = FileWindow();
  if (window != nullptr && window->RightGlass != nullptr && window->RightPanel != nullptr &&
      !(window->RightGlass->Showing() &&
        window->RightGlass->CurrentLayout() == window->RightPanel)) {
    window->RightGlass->SetNewLayout(window->RightPanel);
    window->RightGlass->Show();
  }
}

void TZEMSharedContent::OfferContactsForShare() {
  for (ui::T2DContactLink* link : ContactLinks()) {
    link->SetCheckable(true);
    link->OnCheckBoxChanged = [this](QObject* sender) { OnCheckBoxChanged(sender); };
  }
  TFileWindowBase* files = FileWindow();
  ui::TZEMTransformer* section =
      files != nullptr ? files->Sections[kContactsSection] : nullptr;
  // This runs for each added share entry. A section that is already dropped is skipped, so its
  // arrow is not turned a second time.
  if (section != nullptr && !section->Dropped()) {
    section->Expand();
    if (ui::TZEMAdvancedButton* arrow = section->ArrowButton()) {
      arrow->RotateClockWise();
      arrow->SetHint(ui::TZEMHintStyle::hsTop, QStringLiteral("Collapse"));
    }
  }
  OnCheckBoxChanged(nullptr);
}

// The sender is not looked at: the links are read afresh, and the share block's process button is
// enabled while at least one is ticked. Unticking the last one disables it again.
void TZEMSharedContent::OnCheckBoxChanged(QObject*) {
  const size_t share = ZEMProcessTypeToInt(TZEMProcessType::ptShare);
  if (share >= QueueGroupProcess.size()) return;
  const std::vector<ui::T2DContactLink*> links = ContactLinks();
  QueueGroupProcess[share]->setEnabled(std::any_of(
      links.begin(), links.end(), [](ui::T2DContactLink* l) { return l->GetChecked(); }));
}

// Deletes at once, so it must not run from a click on one of these controls; RemoveFromQueue
// defers the deletion for that reason. Rows never made hold null, which delete accepts. The list
// itself is left alone, and the caller has to empty it too: UpdateQuenueElement reads slot 0 of
// any list that has entries.
void TZEMSharedContent::FreeQueueControls(TZEMProcessType type) {
  for (QueueEntryControls& controls : queue_controls_[ZEMProcessTypeToInt(type)]) {
    delete controls.Link;
    delete controls.Delete;
  }
  queue_controls_[ZEMProcessTypeToInt(type)].clear();
}

void TZEMSharedContent::RemoveFromQueue(QObject* sender) {
  const auto* button = qobject_cast<ui::TZEMAdvancedButton*>(sender);
  if (button == nullptr) return;
  for (TZEMProcessType type : kProcessTypes) {
    const std::optional<size_t> index = queue_->FindTag(type, button->TagInteger);
    if (!index) continue;
    std::vector<QueueEntryControls>& controls = queue_controls_[ZEMProcessTypeToInt(type)];
    // The tag gives a position, and the pointer comparison confirms that the clicked button
    // belongs to it, so a tag that matches some other entry removes nothing.
    if (*index >= controls.size() || controls[*index].Delete != button) continue;
    queue_->Remove(type, *index);
    // The button is the sender of the click that runs now: it goes once the
    // click has returned.
    controls[*index].Link->deleteLater();
    controls[*index].Delete->hide();
    controls[*index].Delete->deleteLater();
    // Later slots move up by one to stay level with their entries, and UpdateQuenue then places
    // them anew. With a pitch of 24, the row at index 3 goes from y 74 to y 50 as it becomes index
    // 2.
    controls.erase(controls.begin() + static_cast<std::ptrdiff_t>(*index));
    break;
  }
  UpdateQuenue();
}

void TZEMSharedContent::ClearQueueByIndex(QObject* sender) {
  const TZEMProcessType type = KindOf(sender);
  FreeQueueControls(type);
  queue_->Take(type);
  UpdateQuenue();
}

// Works in two passes: the first shows or hides the block of each kind, the second stacks those
// with entries from top to bottom, `y` being the next free top. Returns whether anything waits.
// Without a file window or the full set of blocks nothing is laid out, and the lists alone give
// the answer.
bool TZEMSharedContent::UpdateQuenue() {
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || QueueGroupBox.size() < kWaitingListKinds) return QueueAvailable();
  int counted = 0;
  for (TZEMProcessType type : kProcessTypes) {
    const size_t k = ZEMProcessTypeToInt(type);
    const bool shown = !queue_->Empty(type);
    QueueGroupInfo[k]->setVisible(shown);
    QueueGroupClose[k]->setVisible(shown);
    QueueGroupBox[k]->setVisible(shown);
    if (shown) {
      ++counted;
    } else if (type == TZEMProcessType::ptShare) {
      for (ui::T2DContactLink* link : ContactLinks()) link->SetCheckable(false);
    }
  }

  double y = 40;
  if (files->GroupBox != nullptr && !files->GroupBox->isHidden() && files->InfoBlock != nullptr) {
    y = std::round(files->InfoBlock->height() + files->InfoBlock->y() + 8);
  }
  if (files->SectionLabel != nullptr && files->SystemBlock != nullptr) {
    files->SectionLabel->move(files->SectionLabel->x(), static_cast<int>(y));
    files->SystemBlock->move(files->SystemBlock->x(),
                             files->SectionLabel->y() + files->SectionLabel->height() + 4);
    if (files->SystemDivider != nullptr) {
      files->SystemDivider->move(files->SystemDivider->x(), static_cast<int>(y) - 3);
      if (files->SystemLinks[0] != nullptr && files->SystemLinks[1] != nullptr) {
        files->SystemLinks[0]->move(files->SystemLinks[0]->x(), files->SystemDivider->y() + 8);
        files->SystemLinks[1]->move(files->SystemLinks[1]->x(), files->SystemLinks[0]->y() +
                                                                    files->SystemLinks[0]->height() +
                                                                    2);
      }
    }
    if (!files->SystemBlock->isHidden()) y += files->SystemBlock->MaxCollapseHeight() + 28;
  }

  const uint8_t current = CurrentApplicationID.load();
  // With no entry left the glass panel is hidden, but just in the files application and while
  // nothing is selected in the explorer; a selection keeps it open.
  if (counted == 0) {
    if (current == kFileApplication && files->RightGlass != nullptr &&
        files->RightGlass->Showing() && files->Explorer != nullptr &&
        files->Explorer->GetSelection().empty()) {
      files->RightGlass->Hide();
    }
    // The contacts window's glass panel follows once that window lands.
    return false;
  }

  for (TZEMProcessType type : kProcessTypes) {
    const size_t k = ZEMProcessTypeToInt(type);
    if (queue_->Empty(type)) continue;
    const int top = static_cast<int>(y);
    QueueGroupInfo[k]->move(QueueGroupInfo[k]->x(), top);
    QueueGroupClose[k]->move(QueueGroupClose[k]->x(), top + 2);
    QueueGroupBox[k]->move(QueueGroupBox[k]->x(), top + 20);
    // The box is moved first because RowsInView measures from its place in the panel, and `y`
    // advances afterwards because this call sets the height that is added. Three entries with
    // links 20 high make a box of 122, so the next block starts 150 lower.
    UpdateQuenueElement(static_cast<uint8_t>(k), type);
    y += std::round(QueueGroupBox[k]->MaxCollapseHeight() + 28);
  }
  if (current != kContactsApplication && files->RightGlass != nullptr &&
      files->RightPanel != nullptr && !files->RightGlass->Showing()) {
    files->RightGlass->SetNewLayout(files->RightPanel);
    files->RightGlass->Show();
  }
  return true;
}

void TZEMSharedContent::UpdateQuenueElement(uint8_t box_index, TZEMProcessType type) {
  const std::vector<TZEMFilesQuenue>& list = queue_->List(type);
  if (list.empty() || box_index >= QueueGroupBox.size()) return;
  WatchPanelHeight();
  ui::TZEMTransformer* box = QueueGroupBox[box_index];
  const std::vector<QueueEntryControls>& controls = queue_controls_[ZEMProcessTypeToInt(type)];
  // Every row is as tall as the first one's link.
  PlaceEntryControls(box_index, type, 0, 0);
  const int link_height = controls[0].Link->height();
  const int pitch = link_height + 4;
  const size_t in_view = RowsInView(box_index, pitch);
  for (size_t i = 1; i < list.size(); ++i) {
    // Rows that have controls are placed again even below the edge, because a removal may have
    // changed their index and with it their tag. Rows without controls wait there for
    // MakeRowsInView.
    if (i < in_view || controls[i].Link != nullptr) PlaceEntryControls(box_index, type, i, pitch);
  }
  const int last_y = kFirstRowY + static_cast<int>(list.size() - 1) * pitch;
  box->SetDropped(false);
  // Counts all entries, with or without controls. For three links of height 20 the pitch is 24 and
  // last_y is 2 + 2 * 24 = 50, giving 20 + 50 + 52 = 122; the 52 leaves room for the process
  // button under the last row.
  box->SetMaxCollapseHeight(link_height + last_y + 52);
  ui::TZEMButton* process = QueueGroupProcess[box_index];
  process->move(box->width() - process->width() - 6,
                box->MaxCollapseHeight() - process->height() - 10);
  process->TagInteger = static_cast<int32_t>(list.size() - 1);
  box->Expand();
}

// Counts rows from the first, a partly visible one included. If the panel is 600 high and the rows
// start at 500, 100 pixels remain; a pitch of 24 gives 100 / 24 + 1 = 5, the fifth row starting at
// 96. When the place cannot be measured, every entry counts as in view, so no row is left without
// controls.
size_t TZEMSharedContent::RowsInView(uint8_t box_index, int pitch) const {
  TFileWindowBase* files = FileWindow();
  const size_t entries = queue_controls_[box_index].size();
  if (files == nullptr || files->RightPanel == nullptr || pitch <= 0) return entries;
  QWidget* content = ContentOf(QueueGroupBox[box_index]);
  // mapTo needs an ancestor of the widget as its target, so a box outside the panel is not
  // measured.
  if (!files->RightPanel->isAncestorOf(content)) return entries;
  const int top = content->mapTo(files->RightPanel, QPoint(0, kFirstRowY)).y();
  const int below = files->RightPanel->height() - top;
  if (below <= 0) return std::min<size_t>(entries, 1);
  return std::min(entries, static_cast<size_t>(below / pitch) + 1);
}

// May be called again for the same row: the controls are made the first time, and later calls just
// move and retag them. `index` has to lie within both the list and its slots. For index 0 the
// pitch plays no part, which lets the caller pass 0 before the height of a link is known.
void TZEMSharedContent::PlaceEntryControls(uint8_t box_index, TZEMProcessType type, size_t index,
                                           int pitch) {
  QueueEntryControls& entry = queue_controls_[ZEMProcessTypeToInt(type)][index];
  ui::TZEMTransformer* box = QueueGroupBox[box_index];
  if (entry.Link == nullptr) {
    const TZEMFilesQuenue& item = queue_->List(type)[index];
    QWidget* content = ContentOf(box);
    entry.Link = new ui::T2DLink(content, FileWindow());
    entry.Link->SetImage("protocol_windows_off");
    entry.Link->SetHover("protocol_windows_on");
    entry.Delete = new ui::TZEMAdvancedButton(content);
    entry.Delete->resize(16, 17);
    entry.Delete->SetImage("queue_delete_grey");
    entry.Delete->SetHover("queue_delete_red");
    entry.Delete->SetHint(ui::TZEMHintStyle::hsTopRight, QStringLiteral("Remove from queue"));
    entry.Delete->OnClick = [this](QObject* sender) { RemoveFromQueue(sender); };
    // An entry's controls stay with it until it leaves the list, so its
    // texts are set once: shortening a name is what a rebuild costs.
    entry.Link->SetText(EntryText(item.Filename));
    entry.Link->SetHint(ui::TZEMHintStyle::hsLeft,
                        QString::fromStdString(item.Filename).toHtmlEscaped());
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    entry.Link->show();
    entry.Delete->show();
  }
  const int y = kFirstRowY + static_cast<int>(index) * pitch;
  entry.Link->move(8, y);
  entry.Delete->move(box->width() - entry.Delete->width() - 4, y);
  // Tags follow the positions, so a removal never leaves two entries with
  // one tag.
  entry.Delete->TagInteger = QueueEntryTag(type, index);
}

void TZEMSharedContent::WatchPanelHeight() {
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || files->RightPanel == nullptr ||
      files->RightPanel->findChild<QObject*>(kPanelWatcher, Qt::FindDirectChildrenOnly) != nullptr) {
    return;
  }
  // Rows below the panel's edge get their controls once the panel grows to
  // show them; nothing else moves.
  new PanelHeightWatcher(files->RightPanel, [shared = QPointer<TZEMSharedContent>(this)] {
    if (shared != nullptr) shared->MakeRowsInView();
  });
}

// Adds the missing rows of each list after the panel has grown. Box heights and the rows already
// there stay as they are, since the full height was reserved beforehand. A panel that shrinks
// again keeps its controls.
void TZEMSharedContent::MakeRowsInView() {
  for (TZEMProcessType type : kProcessTypes) {
    const uint8_t k = ZEMProcessTypeToInt(type);
    if (k >= QueueGroupBox.size() || queue_->Empty(type)) continue;
    const std::vector<QueueEntryControls>& controls = queue_controls_[k];
    if (controls[0].Link == nullptr) continue;
    const int pitch = controls[0].Link->height() + 4;
    const size_t in_view = RowsInView(k, pitch);
    for (size_t i = 1; i < in_view; ++i) {
      if (controls[i].Link == nullptr) PlaceEntryControls(k, type, i, pitch);
    }
  }
}

void TZEMSharedContent::ProcessQueueByIndex(QObject* sender) {
  const TZEMProcessType type = KindOf(sender);
  TFileWindowBase* files = FileWindow();
  ui::TZEMElementsExplorer* explorer = files != nullptr ? files->Explorer : nullptr;
  const std::vector<TZEMFilesQuenue>& list = queue_->List(type);
  if (list.empty()) return;
  tfs_taliq_adapter* adapter = explorer != nullptr ? explorer->Adapter() : nullptr;
  // The folder the explorer shows, which is where the list goes.
  const std::string destination = adapter != nullptr ? adapter->CurrentPath : std::string();
  // A move is refused as a whole if one entry already lies in the folder shown. The test comes
  // before Take, so a refusal leaves the list and its controls as they were.
  if (type == TZEMProcessType::ptMove && explorer != nullptr) {
    const auto folder_of = [](const std::string& path) {
      // "/a/b/c.txt" gives "/a/b/" and, without the trailing slash, "/a/b"; "/c.txt" keeps its
      // "/", since the last character is not removed. A name without a slash gives an empty
      // folder, npos + 1 being 0.
      std::string folder = path.substr(0, path.find_last_of('/') + 1);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return folder;
    };
    // The explorer's TagString stands in when the adapter gives no path. Trailing slashes are
    // dropped here too, because plain strings are compared and "/a/b/" would not equal "/a/b".
    std::string shown =
        destination.empty() ? explorer->TagString.toStdString() : destination;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    for (const TZEMFilesQuenue& entry : list) {
      if (folder_of(entry.Filename) != shown) continue;
      ShowMessageBox(files, ui::TMessageDialogType::mtWarning,
                     QStringLiteral("Item \"") +
                         QString::fromStdString(entry.Filename).toHtmlEscaped() +
                         QStringLiteral("\" already in source folder"));
      return;
    }
  }
  std::vector<TAdapterFileInfo> items = WaitingLists::AsItems(queue_->Take(type));
  FreeQueueControls(type);
  const auto start = [](TZEMProcessType kind, std::vector<TAdapterFileInfo> batch,
                        std::string destination) {
    // Calling an empty std::function throws, and this entry is filled while the Actions window
    // exists.
    if (ui::Windows().StartProcess) {
      ui::Windows().StartProcess(kind, std::move(batch), std::move(destination), 0);
    }
  };
  if (type != TZEMProcessType::ptShare) {
    start(type, std::move(items), destination);
    UpdateQuenue();
    return;
  }
  // Only the ticked contacts receive the share; the contacts window's
  // "send to selected" choice starts no share addressed to a folder.
  if (LoginCheck(files)) {
    DisplayState = TDisplayState::dsAllContacts;
    GroupFilter.clear();
    ChangeView();
    if (CurrentApplicationID.load() != kContactsApplication) {
      for (ui::T2DContactLink* link : ContactLinks()) {
        if (link->isCheckable() && link->GetChecked()) {
          // `items` is copied for each contact instead of moved, as the next ticked one needs the
          // whole batch too: three ticks start three operations, each addressed to one PIN.
          start(TZEMProcessType::ptShare, items, link->PIN().toStdString());
        }
        if (link->isCheckable()) link->SetCheckable(false);
      }
    }
  }
  UpdateQuenue();
}

}  // namespace taliq::fileops
