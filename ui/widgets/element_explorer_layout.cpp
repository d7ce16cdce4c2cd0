// The explorer's layout: thumbnail sizes, the pass over the visible rows,
// the arrangement inside a cell, name fitting, the empty-view text and the
// flying animation.
#include <QFontMetricsF>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "foundation/number_format.h"
#include "foundation/process.h"
#include "fs/thumbnail.h"
#include "platform/main_thread.h"
#include "fs/tfs.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {

namespace {

bool HasFileSystem() { return process().fs != nullptr; }

// Whether a folder listing still runs on the main file system.
bool ListingRuns() {
  // A null file system counts as no listing, so callers need no check of their own.
  tfs* fs = MainFS();
  return fs != nullptr && !fs->RefreshList().empty();
}

}  // namespace

// The bars are placed before the layout pass, because UpdateScrollRange reads the width of the
// horizontal one.
void TZEMElementsExplorer::Resized() {
  TTaliq2DControl::Resized();
  sbVert->SetBounds(width() - sbVert->width(), 0, sbVert->width(), height());
  sbHorz->SetBounds(0, height() - sbHorz->height(), width(), sbHorz->height());
  InternalResize();
}

void TZEMElementsExplorer::Update() { InternalResize(); }

void TZEMElementsExplorer::SetThumbSize(int32_t value) {
  // Two arrangements can give a cell the same size, and the size check would then keep the old
  // placing. Zeroing the stored width makes each item be arranged again.
  if (ArrangementOf(value) != ArrangementOf(fSetSize)) {
    for (auto* item : fVisualItems) item->LastLayoutWidth = 0;
  }
  fSetSize = value;
  switch (ArrangementOf(value)) {
    case TExplorerArrangement::kGrid:
      // With `value` 128 and FCellSpace 4 this gives 128 + 8 + 40 = 176 wide and 128 + 8 + 100 =
      // 236 high.
      FCellWidth = value + 2 * FCellSpace + 40;
      FCellHeight = value + 2 * FCellSpace + 100;
      break;
    case TExplorerArrangement::kList:
      FCellWidth = value + 2 * FCellSpace + 128;
      FCellHeight = value + 2 * FCellSpace + 16;
      break;
    case TExplorerArrangement::kSmallList:
      // Small-list cells take their width from the view, so UpdateScrollRange sets their size on
      // each pass.
      break;
  }
  // Runs before UpdateEmptyText, because the pass gives the empty label general bounds and
  // UpdateEmptyText then centres it.
  InternalResize();
  UpdateEmptyText();
}

void TZEMElementsExplorer::UpdateEmptyText() {
  if (!HasFileSystem()) return;
  // While a listing runs, an empty list may only mean that nothing has arrived yet, so no text is
  // shown.
  if (ListingRuns() || !fVisualItems.empty() || !OnEmptyList) {
    fEmptyLabel->hide();
    return;
  }
  QString text;
  OnEmptyList(text);
  fEmptyLabel->SetText(text);
  // The width is read after the text is set. A label 300 wide in a view of 800 starts at 250.
  fEmptyLabel->SetBounds((width() - fEmptyLabel->width()) / 2.0, 8, fEmptyLabel->width(), 64);
  fEmptyLabel->show();
  fEmptyLabel->raise();
}

void TZEMElementsExplorer::LayoutAfterInsert(int32_t index) {
  // An item that went in below every row the last pass laid out (the pass
  // ran out of rows, not of items) moves none of them: when nothing else
  // changed since, only the scroll range and the cells past the view are
  // settled. Anything else takes a whole pass.
  const auto rows_end = static_cast<size_t>(ViewRows) * static_cast<size_t>(ViewColumns);
  // With 4 columns and 5 rows, rows_end is 20. If 30 items became 31 and the new one is at 25, the
  // short way is taken; at 12 it would push laid-out items along and needs a whole pass. The count
  // test makes sure that exactly one item was added since.
  const bool appended_below = index >= 0 && last_pass_.has_value() && !Fly &&
                              last_pass_->count + 1 == fVisualItems.size() &&
                              last_pass_->laid_out_end == rows_end &&
                              static_cast<size_t>(index) >= rows_end &&
                              last_pass_->geometry == PassGeometry() && HasFileSystem();
  if (!appended_below) {
    SetThumbSize(fSetSize);
    return;
  }
  const int32_t position = UpdateScrollRange();
  // A changed scroll position means the cells in view no longer stand where they should.
  if (position != last_pass_->position) {
    SetThumbSize(fSetSize);
    return;
  }
  // Renewed so that the next single insert passes the count test too, which keeps a long run of
  // arriving items cheap.
  last_pass_->count = fVisualItems.size();
  SettleCellsFrom(last_pass_->laid_out_end);
  sbVert->raise();
  sbHorz->raise();
  UpdateEmptyText();
}

// Gathers the inputs a pass depends on, to be compared as a whole by LayoutAfterInsert. A new
// setting that affects placing has to be added here, or an insert would keep cells laid out under
// the old value.
std::vector<int32_t> TZEMElementsExplorer::PassGeometry() const {
  return {width(),    height(),    fSetSize,    FCellWidth,   FCellHeight,
          FCellSpace, FCellOffset, FCellAuto,   FUseAsList,   sbVert->Offset(),
          sbHorz->width()};
}

// Works out cell steps, columns, scroll range and rows without touching any cell, and returns the
// vertical position to lay out from. It needs no item to be present, since the column count is at
// least 1.
int32_t TZEMElementsExplorer::UpdateScrollRange() {
  const int w = width();
  const int h = height();
  fEmptyLabel->SetBounds(90, 8, std::max(0, w - 180), 64);
  const TExplorerArrangement arrangement = ArrangementOf(fSetSize);
  if (arrangement == TExplorerArrangement::kSmallList) {
    ImgWidth = 16;
    // These two keep their small-list value for later sizes too.
    FCellOffset = 4;
    FCellSpace = 4;
    FCellHeight = 24;
    FCellWidth = w - 36;
  } else {
    ImgWidth = FCellWidth + FCellSpace;
  }
  // Row height and columns depend on the cell size and spacing, so they follow the small-list
  // values set above.
  ImgHeight = RowHeight();
  ViewColumns = ColumnsInView();

  const auto count = static_cast<int32_t>(fVisualItems.size());
  const int32_t visible = h - FCellOffset + FCellSpace;
  // Rounds up: 10 items in 4 columns need 3 rows. With rows of 180 and an offset of 4, the content
  // is then 544 high.
  const int32_t rows_needed = (count + ViewColumns - 1) / ViewColumns;
  const int32_t content = rows_needed * ImgHeight + FCellOffset;
  vsbVisible = content > visible;
  int32_t position = 0;
  if (vsbVisible) {
    Range = content - visible;
    // The old offset can lie past the end after items went away or the view grew, so it is held to
    // the range. Content of 544 with 400 visible allows at most 144.
    position = std::min(sbVert->Offset(), Range);
    sbVert->SetPageSize(sbVert->PageSize() > content ? 0 : visible + 1);
    sbVert->SetParams(position, 0, content, visible / 4, ImgHeight / 4);
  } else {
    Range = 0;
    sbVert->SetParams(0, 0, content, sbVert->LargeChange(), sbVert->SmallChange());
  }
  hsbVisible = w < 2 * FCellOffset + FCellWidth && FUseAsList;

  // Shares out what is left in each column: 1000 wide with 4 columns and cells of 200 leaves 50
  // per column, so 25 on each side.
  FCellSpaceX = FCellAuto ? std::max(0, (w / ViewColumns - FCellWidth) / 2) : FCellSpace;

  if (FUseAsList) {
    const int32_t content_width = std::max(0, FCellWidth + 2 * FCellOffset);
    const int32_t bar_width = sbHorz->width();
    const int32_t maximum = content_width > bar_width ? content_width : 0;
    const int32_t last = std::max(0, maximum - bar_width + 1);
    sbHorz->SetPageSize(bar_width);
    sbHorz->SetParams(std::min(sbHorz->Offset(), last), 0, maximum, 1, 1);
  }

  // Rows are counted from the top of the list, not of the view, so those scrolled past are
  // included. With a height of 400, position 360 and rows of 180, 760 / 180 + 1 is 5.2, which
  // gives 5: rows 0 to 4, the last starting at 360 in the view.
  ViewRows = static_cast<int32_t>(std::lround(static_cast<double>(h + position) / ImgHeight + 1));
  return position;
}

// Handles the cells still held by items after the laid-out ones. The first row below keeps its
// cells, hidden, ready for a small scroll; items further down give theirs back.
void TZEMElementsExplorer::SettleCellsFrom(size_t from) {
  const size_t below_end = from + static_cast<size_t>(ViewColumns);
  for (const auto& [held, cell] : CellsHeldFrom(from)) {
    HideOrTakeBack(*fVisualItems[held], held < below_end);
  }
}

void TZEMElementsExplorer::InternalResize() {
  // Dropped first, so that any early return leaves no record and the next insert takes a whole
  // pass.
  last_pass_.reset();
  if (!HasFileSystem()) return;
  if (fVisualItems.empty()) {
    fEmptyLabel->SetBounds(90, 8, std::max(0, width() - 180), 64);
    sbVert->SetParams(0, 0, 0, sbVert->LargeChange(), sbVert->SmallChange());
    sbHorz->SetParams(0, 0, 0, sbHorz->LargeChange(), sbHorz->SmallChange());
    return;
  }
  const int32_t position = UpdateScrollRange();

  // The rows scrolled past lie above the view: their items give their
  // cells back (a row next to the view keeps them, hidden) rather than
  // being laid out, so a pass costs the rows in view whatever the offset.
  size_t index = 0;
  for (int32_t row = 0; row < ViewRows && index < fVisualItems.size(); ++row) {
    // With rows of 180, position 360 and a spacing of 4, row 0 starts at -356 and ends above the
    // view, but -356 + 360 is above 0, so it keeps its cells hidden. Row 1 starts at -176 and
    // still reaches 4 into the view, so it is laid out.
    const int32_t y = FCellSpace + row * ImgHeight - position;
    // During the flying animation rows above the view are laid out as well, so that their cells
    // have a goal to fly to.
    const bool above = y + ImgHeight <= 0 && !Fly;
    const bool next_to_view = y + 2 * ImgHeight > 0;
    int32_t x = FCellSpaceX;
    for (int32_t column = 0; column < ViewColumns && index < fVisualItems.size(); ++column) {
      TZEMAdvancedSelectableResource& item = *fVisualItems[index];
      if (above) {
        HideOrTakeBack(item, next_to_view);
      } else {
        LayoutItem(item, static_cast<int32_t>(index), x, y);
      }
      ++index;
      x += ImgWidth + FCellSpaceX;
    }
  }
  // The index now stands one past the last item handled, which is where the leftover cells begin.
  SettleCellsFrom(index);

  sbVert->raise();
  sbHorz->raise();
  // While cells are flying they are not yet in place, so no pass is recorded and an insert cannot
  // build on it.
  if (Fly) {
    FlyingElements();
  } else {
    last_pass_ = LastPass{PassGeometry(), position, index, fVisualItems.size()};
  }
}

std::vector<std::pair<size_t, TExplorerCell*>> TZEMElementsExplorer::CellsHeldFrom(
    size_t from) const {
  // A lent cell's tag is its item's index, so the items holding one are
  // found through the few cells rather than by walking a large folder.
  std::vector<std::pair<size_t, TExplorerCell*>> held;
  for (TExplorerCell* cell : cells_) {
    if (cell->Tag < 0) continue;
    const auto index = static_cast<size_t>(cell->Tag);
    if (index < from || index >= fVisualItems.size()) continue;
    // A tag can be out of date, so only a cell that its item also points to counts as held. The
    // result is a separate list, which lets the caller take cells back while going through it.
    if (fVisualItems[index]->Layout == cell) held.emplace_back(index, cell);
  }
  std::sort(held.begin(), held.end());
  return held;
}

int32_t TZEMElementsExplorer::RowHeight() const {
  return ArrangementOf(fSetSize) == TExplorerArrangement::kSmallList ? 24
                                                                     : FCellHeight + FCellSpace;
}

int32_t TZEMElementsExplorer::ColumnsInView() const {
  if (ArrangementOf(fSetSize) == TExplorerArrangement::kSmallList || FUseAsList) return 1;
  // With a width of 1000, offset and spacing of 4 and cells of 176, (1000 - 8 - 8) / 180 gives 5
  // columns. The lower bound of 1 covers a view narrower than a cell and keeps UpdateScrollRange
  // from dividing by zero.
  return std::max(1, (width() - 2 * FCellOffset - 2 * FCellSpace) / (FCellWidth + FCellSpace));
}

void TZEMElementsExplorer::LayoutItem(TZEMAdvancedSelectableResource& item, int32_t index, int x,
                                      int y) {
  const TExplorerArrangement arrangement = ArrangementOf(fSetSize);
  // Comes first, because the cell and the widgets in it are used from here on.
  LendCell(item, index);
  TExplorerCell* cell = item.Layout;
  if (fMainType == TZEMExplorerType::etFileStructure) {
    cell->show();
    switch (arrangement) {
      case TExplorerArrangement::kSmallList:
        item.Thumbnail->SetSize(16, 16);
        break;
      case TExplorerArrangement::kList:
        item.Thumbnail->SetSize(FCellHeight - 48, FCellHeight - 48);
        break;
      case TExplorerArrangement::kGrid:
        item.Thumbnail->SetSize(FCellHeight - FCellSpace - 50, FCellWidth - FCellSpace - 50);
        break;
    }
    // The default picture is set on the first pass only; raising ImgIdx keeps later passes from
    // putting it over an icon that has arrived since.
    if (item.ImgIdx < 2) SetDefaultPicture(item);
    item.ImgIdx = 2;
    // Only application bundles have an icon of their own; on this system no
    // other item gets one, so the worker runs for them alone.
    if (item.FullPath.endsWith(".app", Qt::CaseInsensitive) &&
        platform::InstalledMainThread() != nullptr) {
      QPointer<TZEMElementsExplorer> guard(this);
      // The answer may come after the item is gone, so this pointer is only compared with those in
      // the list and not followed until it is found there. The path is compared too, in case the
      // item was renamed or a new one took the same address.
      const TZEMAdvancedSelectableResource* wanted = &item;
      const QString path = item.FullPath;
      MacOSResourceToBitmap(path.toStdString(), [guard, wanted, path](const std::string& png) {
        if (guard.isNull() || png.empty()) return;
        // The item may have gone meanwhile, or hold another cell.
        const auto& items = guard->fVisualItems;
        const auto found = std::find(items.begin(), items.end(), wanted);
        if (found == items.end() || (*found)->FullPath != path) return;
        const QImage icon = DecodeUntrustedPicture(QByteArray::fromStdString(png));
        if (!icon.isNull()) guard->ShowBitmap(**found, icon);
      });
    }
  } else if (item.Notification != nullptr) {
    switch (arrangement) {
      case TExplorerArrangement::kGrid:
        item.Notification->UpdateSize(TZEMNotificationSize::nss128);
        break;
      case TExplorerArrangement::kList:
        item.Notification->UpdateSize(TZEMNotificationSize::nss64);
        break;
      case TExplorerArrangement::kSmallList:
        break;
    }
    item.ImgIdx = 1;
  }
  if (Fly) {
    // Only the goal is stored; FlyingElements moves the cell there step by step.
    item.GoToX = x;
    item.GoToY = y;
  } else {
    cell->SetPosition(x, y);
  }
  // The size has to be set before AdjustFullName, which compares it with the size of the last
  // layout.
  cell->SetSize(FCellWidth, FCellHeight);
  cell->show();
  AdjustFullName(item);
  // Usually returns at once, since AdjustFullName has just arranged the cell. It does the work
  // when the size was unchanged but the label is not marked as arranged.
  ArrangeCell(item);
}

// Places the widgets of one cell for the current arrangement and stores where the element controls
// go. It is skipped when the cell's size matches the last layout and the label is marked as
// arranged, so a caller that wants it redone must undo one of the two.
void TZEMElementsExplorer::ArrangeCell(TZEMAdvancedSelectableResource& item) {
  TExplorerCell* cell = item.Layout;
  if (item.WhiteName == nullptr) return;
  if (cell->width() == item.LastLayoutWidth && cell->height() == item.LastLayoutHeight &&
      item.WhiteName->property("arranged").toBool()) {
    return;
  }
  item.WhiteName->setProperty("arranged", true);
  item.Selector->SetBounds(0, 0, cell->width(), cell->height());
  const int W = FCellWidth;
  TScene2D* holder = ControlsHolder;
  TExplorerLabel* name = item.WhiteName;
  auto hide_details = [&] {
    for (TExplorerLabel* label : {item.CreationTimeLabel, item.ModificationTimeLabel,
                                  item.AccessTimeLabel, item.SizeLabel}) {
      label->hide();
    }
  };
  switch (ArrangementOf(fSetSize)) {
    case TExplorerArrangement::kSmallList: {
      name->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      name->SetAutoSize(false);
      name->SetWordWrap(false);
      const QFontMetricsF metrics(name->font());
      name->SetHeight(std::ceil(metrics.height()));
      int y = 4;
      if (item.Thumbnail != nullptr) {
        item.Thumbnail->SetPosition(6, 4);
        y = item.Thumbnail->y();
        int name_x = item.Thumbnail->x() + item.Thumbnail->width();
        if (item.Encrypt != nullptr) {
          item.Encrypt->SetPosition(name_x, y - 4);
          name_x = item.Encrypt->x() + item.Encrypt->width();
        }
        name->SetPosition(name_x, y);
      } else if (item.Notification != nullptr) {
        // Contacts and groups show their avatar at its current size beside
        // the name.
        item.Notification->SetPosition(6, (cell->height() - item.Notification->height()) / 2);
        name->SetPosition(item.Notification->x() + item.Notification->width() + 4, y);
      }
      if (fMainType == TZEMExplorerType::etFileStructure &&
          (item.Type == TZEMResourceType::rtCollection ||
           item.Type == TZEMResourceType::rtElement)) {
        TExplorerLabel* size = item.SizeLabel;
        TExplorerLabel* time = item.ModificationTimeLabel;
        size->SetText(QString::fromStdString(FormatByteToSize(item.FileSize)));
        size->setVisible(item.Type == TZEMResourceType::rtElement);
        // The size label always ends at W - 14, whatever its width, so the time label ends at W -
        // 86 in each row: at 514 for a width of 600. The label is placed even when hidden for a
        // folder, because the time's place is derived from it.
        size->SetPosition(W - 6 - size->width() - 8, y);
        time->SetPosition(size->x() + size->width() - 64 - time->width() - 8, y);
        time->show();
        item.CreationTimeLabel->hide();
        item.AccessTimeLabel->hide();
      } else {
        hide_details();
      }
      // Leaves room for the columns on the right: 600 wide gives the name 204, and a narrow view
      // gives 0 rather than a negative width.
      name->SetWidth(std::max(0, W - 328 - 68));
      if (item.Favorite != nullptr) item.Favorite->SetPosition(W - 328 + holder->width(), y - 4);
      break;
    }
    case TExplorerArrangement::kList: {
      name->SetAlignment(Qt::AlignLeft | Qt::AlignTop);
      name->SetWordWrap(false);
      name->SetAutoSize(true);
      name->SetAutoSize(false);
      int holder_x = 0;
      int holder_y = 0;
      if (item.Notification != nullptr) {
        item.Notification->SetPosition(8, 8);
        name->SetPosition(item.Notification->x() + item.Notification->width() + 4,
                          FCellHeight / 2 - 16);
        name->SetWidth(std::max(0, W - 48 - name->x() + 30));
        holder_x = name->x() - 12;
        holder_y = name->y() + name->height() + 8;
      } else if (item.Thumbnail != nullptr) {
        item.Thumbnail->SetPosition(24, 22);
        item.Encrypt->SetPosition(item.Thumbnail->x() + item.Thumbnail->width() + 6,
                                  item.Thumbnail->y());
        name->SetPosition(item.Encrypt->x() + 4, item.Encrypt->y() + item.Encrypt->height() - 2);
        name->SetWidth(std::max(0, W - 48 - name->x() + 30));
        holder_x = name->x();
        holder_y = name->y() + name->height() + 2;
      }
      // InternalMouseEnterItem reads this property when it moves the shared controls into the
      // cell.
      item.Layout->setProperty("holder", QPoint(holder_x, holder_y));
      if (item.Favorite != nullptr) {
        item.Favorite->SetPosition(cell->width() - item.Favorite->width() - 6, 6);
      }
      hide_details();
      break;
    }
    case TExplorerArrangement::kGrid: {
      name->SetAutoSize(false);
      name->SetAlignment(Qt::AlignHCenter | Qt::AlignTop);
      name->SetWordWrap(true);
      name->SetSize(std::max(0, W - 48), 28);
      name->SetX((W - 48) / 2.0 - name->width() / 2.0 + 24);
      int holder_y = 0;
      if (item.Notification != nullptr) {
        TScene2D* avatar = item.Notification;
        avatar->SetX((cell->width() - avatar->width()) / 2.0);
        // The top margin follows the side margin: an avatar of 128 in a cell of 176 stands at x 24
        // and y 40.
        avatar->SetY(avatar->x() + 16);
        name->SetY(avatar->y() + avatar->height() + 12);
        holder_y = name->y() + name->height() + 12;
      } else if (item.Thumbnail != nullptr) {
        TImage2D* thumb = item.Thumbnail;
        thumb->SetX((cell->width() - thumb->width()) / 2.0);
        thumb->SetY(thumb->x() + 16);
        item.Encrypt->SetPosition((cell->width() - item.Encrypt->width()) / 2.0,
                                  thumb->y() + thumb->height() + 10);
        name->SetY(item.Encrypt->y() + item.Encrypt->height());
        holder_y = name->y() + name->height();
      }
      const int holder_x = (cell->width() - holder->width()) / 2;
      item.Layout->setProperty("holder", QPoint(holder_x, holder_y));
      if (item.Favorite != nullptr) {
        item.Favorite->SetPosition(cell->width() - item.Favorite->width() - 10, 10);
      }
      hide_details();
      break;
    }
  }
  if (ArrangementOf(fSetSize) == TExplorerArrangement::kSmallList) {
    item.Layout->setProperty("holder", QPoint(W - 328, name->y() - 4));
  }
  // The controls are already in this cell, and the pointer need not enter it again, so they are
  // moved along now. The limit keeps them inside: a place of 150 in a cell 160 high with controls
  // 24 high becomes 136.
  if (holder->parentWidget() == cell) {
    const QPoint at = cell->property("holder").toPoint();
    holder->move(at.x(), std::min(at.y(), cell->height() - holder->height()));
  }
  TExplorerLabel* shadow = item.DarkShadow;
  shadow->SetAutoSize(false);
  shadow->SetAlignment(name->Alignment());
  shadow->SetWordWrap(name->WordWrap());
  // The shadow copies the name's box one pixel lower, so the name must have its final place first.
  // Raising the name then keeps it in front.
  shadow->SetBounds(name->x(), name->y() + 1, name->width(), name->height());
  name->raise();
}

// Fits the name to the label by cutting from the middle, which keeps the beginning and the file's
// ending readable. It does nothing while the cell keeps the size of the last fitting, so whoever
// changes the name must reset the stored size first, as CommitRename does.
void TZEMElementsExplorer::AdjustFullName(TZEMAdvancedSelectableResource& item) {
  TExplorerCell* cell = item.Layout;
  if (cell->width() == item.LastLayoutWidth && cell->height() == item.LastLayoutHeight) return;
  if (item.WhiteName == nullptr) return;
  // The arrangement places the name first, so that its width is known.
  item.WhiteName->setProperty("arranged", false);
  // No cell is -1 wide, so ArrangeCell cannot take its early return.
  item.LastLayoutWidth = -1;
  ArrangeCell(item);

  QString text = item.FullName;
  // Names of three characters, or with a colon in second place such as "C:\", are kept whole; from
  // others only the part after the last separator is shown.
  if (fMainType == TZEMExplorerType::etFileStructure && text.size() != 3 &&
      !(text.size() > 1 && text[1] == ':')) {
    const auto cut = std::max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    if (cut >= 0) text = text.mid(cut + 1);
  }
  const QFontMetricsF metrics(item.WhiteName->font());
  const double limit = item.WhiteName->width();
  const TExplorerArrangement arrangement = ArrangementOf(fSetSize);
  auto too_wide = [&](double measured) {
    switch (arrangement) {
      case TExplorerArrangement::kGrid:
        // The grid tolerates 16 more than the label's width, so a label of 128 accepts up to 144.
        return measured > limit + 16;
      case TExplorerArrangement::kList:
        return measured >= limit;
      case TExplorerArrangement::kSmallList:
        // Text no wider than 16 is accepted even if the label has no width at all.
        return measured >= limit && measured > 16;
    }
    return false;
  };
  const auto half = text.size() / 2;
  QString left = text.left(half);
  QString right = text.mid(half);
  QString shown = text;
  bool from_left = true;
  // Takes one character in turn from the inner end of each half: "holiday.jpeg" becomes
  // "holid...y.jpeg", then "holid....jpeg". When one half is used up the other goes on shrinking,
  // and the loop ends with "..." alone at the latest.
  while (too_wide(metrics.horizontalAdvance(shown)) && (!left.isEmpty() || !right.isEmpty())) {
    if ((from_left && !left.isEmpty()) || right.isEmpty()) {
      left.chop(1);
    } else {
      right.remove(0, 1);
    }
    from_left = !from_left;
    shown = left + "..." + right;
  }
  // A single "&" can be taken as a shortcut mark when drawn; doubled, it shows as one. This
  // follows the measuring, so the extra characters do not count towards the width.
  shown.replace("&", "&&");
  item.WhiteName->SetText(shown);
  item.DarkShadow->SetText(shown);
  // CommitRename compares the typed name with this tag, since the label's own text may be
  // shortened.
  item.WhiteName->TagString = item.FullName;
  item.ShownName = shown;
  item.NameTag = item.FullName;
  item.LastLayoutWidth = cell->width();
  item.LastLayoutHeight = cell->height();
}

// Moves each visible cell half of the remaining way and starts the timer again until all have
// arrived. Cells that are hidden are passed over, so they cannot keep the animation going.
void TZEMElementsExplorer::FlyingElements() {
  fElementsAnimator.stop();
  bool settled = true;
  for (auto* item : fVisualItems) {
    TExplorerCell* cell = item->Layout;
    if (cell == nullptr || cell->isHidden()) continue;
    auto step = [](int from, int to) {
      const int distance = to - from;
      // Halving with whole numbers would stop one short of the goal, since 1 / 2 is 0, so the last
      // step jumps. From 0 to 100 a cell passes 50, 75, 87, 93, 96, 98 and 99.
      if (std::abs(distance) <= 1) return to;
      return from + distance / 2;
    };
    const int x = step(cell->x(), item->GoToX);
    const int y = step(cell->y(), item->GoToY);
    if (x != cell->x() || y != cell->y()) cell->move(x, y);
    if (x != item->GoToX || y != item->GoToY) settled = false;
  }
  if (!settled) fElementsAnimator.start();
}

}  // namespace taliq::ui
