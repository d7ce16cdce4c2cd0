// How the explorer answers the user: clicks on their timers, the lasso,
// selection and hover, the rename field, the mouse wheel, the element
// controls and badges, drags of the selection and drops.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "foundation/application_table.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "fs/adapter.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/info_box.h"
#include "ui/framework/module.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {

namespace {

// Two releases on one item closer than this are a double click.
constexpr uint32_t kDoubleClickWindow = 300;
// A second click on a selected item later than this opens the rename field.
constexpr uint32_t kSlowSecondClick = 512;

// Yields null when the process holds no store or one of another type, so both users, the double
// click and the drop, test the result before asking it anything.
tuid* Store() { return dynamic_cast<tuid*>(process().uid.get()); }

// The directory part of `path`, with its trailing separator.
QString FolderOf(const QString& path) {
  // Each search gives -1 when its separator is missing, so the larger result is the last separator
  // of either kind. For "/home/a.txt" the cut is 5 and the result "/home/"; a bare name gives an
  // empty string, which still joins correctly with a new name in CommitRename.
  const auto cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? QString() : path.left(cut + 1);
}

// Works on its own copy of the path. The size test leaves the root "/" as it is, while "/a//"
// becomes "/a". Backslashes stay.
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

}  // namespace

// Turns a widget into the index of the item it shows. The tag alone is not enough: a cell can be
// lent to another item or the list can change, so the item at that index must also still hold this
// very cell. Null, a widget that is no cell, and a stale tag give -1, which callers treat as no
// item.
int32_t TZEMElementsExplorer::IndexOf(QObject* cell) const {
  auto* layout = qobject_cast<TExplorerCell*>(cell);
  if (layout == nullptr) return -1;
  const int32_t index = layout->Tag;
  if (index < 0 || index >= static_cast<int32_t>(fVisualItems.size())) return -1;
  return fVisualItems[static_cast<size_t>(index)]->Layout == layout ? index : -1;
}

void TZEMElementsExplorer::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                               Qt::KeyboardModifiers shift, float x, float y) {
  // A second button pressed while a lasso is open must not restart it or clear what it has
  // selected.
  if (fMouseDown) return;
  // No index equals -1, so no item is spared.
  UnselectAll(-1);
  if (MultiSelect && button == Qt::LeftButton) {
    // The lasso is only armed here. It becomes visible with the first move, so a plain click on
    // the background clears the selection without drawing anything.
    fMouseDown = true;
    fSelection->raise();
    SavedMousePos = QPoint(static_cast<int>(x), static_cast<int>(y));
  }
  UnFocus();
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
}

void TZEMElementsExplorer::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (fMouseDown && MultiSelect) {
    // The smaller coordinate and the absolute distance let the lasso grow in any direction.
    // Pressed at (100, 80) and moved to (40, 120), it starts at (40, 80) and measures 60 by 40.
    fSelection->SetBounds(std::min(SavedMousePos.x(), at.x()), std::min(SavedMousePos.y(), at.y()),
                          std::abs(at.x() - SavedMousePos.x()),
                          std::abs(at.y() - SavedMousePos.y()));
    // This has to come before SelectItemsArea, which returns at once while the lasso is hidden.
    fSelection->show();
    fSelection->raise();
    SelectItemsArea();
  } else if (CellAt(at) == nullptr) {
    UnhighlightAll();
  }
  event->accept();
}

// Releasing another button leaves the lasso running. Select and UnSelect report nothing
// themselves, so the listener hears of the whole lasso once, here, and not for each item it
// crossed.
void TZEMElementsExplorer::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                             Qt::KeyboardModifiers shift, float x, float y) {
  if (!fMouseDown) return;
  if (MultiSelect && button == Qt::LeftButton) {
    fMouseDown = false;
    fSelection->hide();
    if (OnSelectionChanged) OnSelectionChanged(sender);
  }
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

// Makes the selection equal to what the lasso touches now, so items it has moved off are dropped
// again. An item without a visible cell has nothing to intersect and is unselected as well. Both
// geometries are relative to the parent widget, so the comparison holds only while cells and lasso
// share one parent.
void TZEMElementsExplorer::SelectItemsArea() {
  if (!fSelection->isVisible()) return;
  ControlsHolder->hide();
  const QRect lasso = fSelection->geometry();
  for (size_t i = 0; i < fVisualItems.size(); ++i) {
    TExplorerCell* cell = fVisualItems[i]->Layout;
    const auto index = static_cast<int32_t>(i);
    if (cell != nullptr && cell->isVisible() && cell->geometry().intersects(lasso)) {
      Select(index);
    } else {
      UnSelect(index);
    }
  }
}

// Qt returns the deepest child at the point, perhaps a label or a button, so the search climbs
// until it meets a cell. It stops below the explorer itself, and null means the point lies on no
// cell.
TExplorerCell* TZEMElementsExplorer::CellAt(QPoint at) const {
  QWidget* widget = childAt(at);
  while (widget != nullptr && qobject_cast<TExplorerCell*>(widget) == nullptr) {
    widget = widget->parentWidget() == this ? nullptr : widget->parentWidget();
  }
  return qobject_cast<TExplorerCell*>(widget);
}

// A press changes no selection; that waits for the release. A press on one of several selected
// items can therefore still become a drag of all of them.
void TZEMElementsExplorer::InternalElementMouseDown(TExplorerCell* cell, Qt::MouseButton button,
                                                    QPoint at) {
  const int32_t index = IndexOf(cell);
  if (index < 0) return;
  if (!(TickCount() - fLastClick < kDoubleClickWindow && index == fLastSelect)) {
    fLastSelect = index;
  }
  drag_armed_ = button == Qt::LeftButton;
  drag_start_ = at;
}

// While the lasso is open, moves over a cell go on updating it. Otherwise a move becomes a drag
// only with the left button held and enough distance covered: with a start distance of 10, a move
// by (4, 5) sums to 9 and is still a click.
void TZEMElementsExplorer::InternalElementMouseMove(TExplorerCell* cell, Qt::MouseButtons buttons,
                                                    QPoint at) {
  if (fSelection->isVisible()) {
    SelectItemsArea();
    return;
  }
  if (!drag_armed_ || !(buttons & Qt::LeftButton)) return;
  if ((at - drag_start_).manhattanLength() < QApplication::startDragDistance()) return;
  // Disarmed first, because the drag runs its own event loop inside the next call, and a move
  // delivered meanwhile would start a second drag.
  drag_armed_ = false;
  StartSelectionDrag(cell);
}

// Decides what a click means. A left release soon after the last one opens the item; otherwise the
// item is selected and the report is left to fClickTimer, so that a second click can still
// overtake it. A right release selects without clearing the others and reports at once.
void TZEMElementsExplorer::InternalElementMouseUp(TExplorerCell* cell, Qt::MouseButton button,
                                                  Qt::KeyboardModifiers shift) {
  drag_armed_ = false;
  const int32_t index = IndexOf(cell);
  if (index < 0) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (button == Qt::LeftButton) {
    UnFocus();
    if (TickCount() - fLastClick < kDoubleClickWindow && index == fLastSelect) {
      tuid* uid = Store();
      if (fMainType == TZEMExplorerType::etGroup && uid != nullptr &&
          uid->group_exists(item.PIN.toStdString())) {
        // The timer started by the first release may still be running. The flag makes ProcessClick
        // drop that report, and ProcessClick then clears the flag.
        dbl_click = true;
        if (OnMainPathChanged) {
          OnMainPathChanged(fAdapter, uid->GetGroupValue(item.PIN.toStdString(), "name").AsText());
        }
        return;
      }
      // Path and adapter are copied because the opening happens later, in ProcessDblClick, which
      // works without the item.
      fClickPath = item.FullPath.toStdString();
      _fClickAdapter = fAdapter;
      fDblClickTimer.Start();
      return;
    }
    fLastSelect = index;
    // The clicked item is spared so that Select still finds it selected, which is how a second
    // click on it can lead to the rename field.
    if (!(shift.testFlag(Qt::ShiftModifier) && MultiSelect)) UnselectAll(index);
  }
  // Must run before fLastClick is renewed: Select measures the time since the previous click, and
  // with the new value the wait would be about zero and the rename field would not open.
  Select(index);
  fLastClick = TickCount();
  if (fSelection->isVisible()) return;
  if (button == Qt::LeftButton) {
    fClickSender = cell;
    fClickTimer.Start();
  } else if (OnRightMouseItemClick) {
    OnRightMouseItemClick(cell);
  }
}

// This and ProcessDblClick each stop both timers, so whichever runs first cancels what the other
// had pending.
void TZEMElementsExplorer::ProcessClick() {
  fClickTimer.Stop();
  fDblClickTimer.Stop();
  if (!dbl_click && OnSelectionChanged) OnSelectionChanged(fClickSender.data());
  dbl_click = false;
}

void TZEMElementsExplorer::ProcessDblClick() {
  fClickTimer.Stop();
  fDblClickTimer.Stop();
  // Moved into a local and cleared before the callback, so a handler that leads back into the
  // explorer finds no old path waiting.
  const std::string path = fClickPath;
  fClickPath.clear();
  if (OnMainPathChanged) OnMainPathChanged(_fClickAdapter, path);
}

// Covers three cases: an item without a cell only has its state recorded, a newly selected one
// fades in, and one already selected may open or close the rename field. An index out of range is
// ignored.
void TZEMElementsExplorer::Select(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(fVisualItems.size())) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  const bool lasso = fSelection->isVisible();
  if (item.Layout == nullptr) {
    // Out of view: the fade's end is all there is to show later.
    if (!item.Selected) item.SelectorOpacity = lasso ? 0.2 : 0.5;
    item.Selected = true;
    return;
  }
  if (!item.Selected) {
    item.Selected = true;
    item.Selector->show();
    if (ControlsHolder->parentWidget() == item.Layout) ControlsHolder->show();
    TFloatAnimation* animation = item.SelectorAnimation;
    animation->Stop();
    // A lasso fades from nothing to 0.2; a click starts at 0.2, the hover's opacity, and goes on
    // to 0.5.
    animation->SetStartValue(lasso ? 0 : 0.2);
    animation->SetStopValue(lasso ? 0.2 : 0.5);
    // A selector already at the final opacity needs no animation.
    if (item.Selector->Opacity() != animation->StopValue()) {
      animation->SetInverse(false);
      animation->Start();
    }
    return;
  }
  // From here the item was selected already. Renaming is offered only in a file listing, with the
  // element controls showing and no lasso open.
  if (fMainType != TZEMExplorerType::etFileStructure || !ControlsHolder->isVisible() || lasso) {
    return;
  }
  if (Editor->isVisible()) {
    // A further click on the item closes the field without committing its text. CloseRename does
    // not bring the name back, so that is done separately.
    CloseRename();
    ShowNameOf(item);
  } else if (TickCount() - fLastClick > kSlowSecondClick && item.Actionable()) {
    // A click 400 ms after the last is too late for a double click (300) and too early for
    // renaming (512), so it changes nothing; one after 600 ms opens the field.
    OpenRename(item);
  }
}

void TZEMElementsExplorer::UnSelect(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(fVisualItems.size())) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (!item.Selected) return;
  ControlsHolder->hide();
  if (!item.isFavored) ShowFavorite(item, false);
  item.Selected = false;
  FadeSelectorOut(item);
  // While the rename field sits in this cell it stands in place of the name, which must then stay
  // hidden.
  if (Editor != nullptr && Editor->parentWidget() != item.Layout) ShowNameOf(item);
}

// Clears every selected item but the one at `except_index`; -1 spares none. An open rename field
// is closed along the way, and its text is dropped.
void TZEMElementsExplorer::UnselectAll(int32_t except_index) {
  for (size_t i = 0; i < fVisualItems.size(); ++i) {
    TZEMAdvancedSelectableResource& item = *fVisualItems[i];
    if (!item.Selected || static_cast<int32_t>(i) == except_index) continue;
    CloseRename();
    ShowNameOf(item);
    item.Selected = false;
    // The fade out runs backwards from the stop value, so this makes it begin at 0.2. The
    // animation is null while the item has no cell.
    if (item.SelectorAnimation != nullptr) item.SelectorAnimation->SetStopValue(0.2);
    FadeSelectorOut(item);
  }
}

void TZEMElementsExplorer::UnhighlightAll() {
  // The one set of controls lives inside the hovered cell. It goes back to the explorer so that it
  // does not stay behind in a cell that another item may receive.
  if (qobject_cast<TExplorerCell*>(ControlsHolder->parentWidget()) != nullptr) {
    ControlsHolder->hide();
    ControlsHolder->setParent(this);
  }
  for (auto* item : fVisualItems) {
    if (item->Selected) continue;
    // The opacity is kept in the widget while the item has a cell and in the item otherwise. Those
    // already at zero are skipped, so their fades do not start again.
    if (item->Selector == nullptr ? item->SelectorOpacity == 0 : item->Selector->Opacity() == 0) {
      continue;
    }
    FadeSelectorOut(*item);
  }
}

// Played in reverse, the animation runs from its stop value down to the start value of 0. The stop
// value is left as the caller or the last animation set it. Without a cell there is nothing to
// animate, and the end state is stored directly.
void TZEMElementsExplorer::FadeSelectorOut(TZEMAdvancedSelectableResource& item) {
  if (item.SelectorAnimation == nullptr) {
    item.SelectorOpacity = 0;
    return;
  }
  item.SelectorAnimation->Stop();
  item.SelectorAnimation->SetStartValue(0);
  item.SelectorAnimation->SetInverse(true);
  item.SelectorAnimation->Start();
}

void TZEMElementsExplorer::SelectorFinished(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(fVisualItems.size())) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (item.Selector == nullptr) return;
  if (item.Selector->Opacity() <= 0) {
    item.Selector->hide();
    return;
  }
  if (Editor == nullptr && ControlsHolder->parentWidget() == item.Layout) ControlsHolder->show();
}

// Only a negative index is turned away here, so a caller must pass one that lies within the list,
// as ElementControlsEnter does.
void TZEMElementsExplorer::InternalMouseEnterItem(int32_t index) {
  if (index < 0 || fSelection->isVisible()) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (item.Layout == nullptr) return;
  item.SelectorAnimation->Stop();
  item.Selector->SetOpacity(item.Selected ? 0.5 : 0.2);
  item.Selector->show();
  // The same buttons serve every item. The tags tell their handlers which item is meant, and both
  // element control handlers read the index back from them.
  for (TZEMAdvancedButton* control : controls_) {
    control->TagInteger = index;
    control->TagString = item.PIN;
  }
  // Qt hides a widget when its parent changes, so the show() at the end is needed even if the
  // controls were visible before.
  if (ControlsHolder->parentWidget() != item.Layout) ControlsHolder->setParent(item.Layout);
  // Inside the cell, which clips what stands out past it.
  const QPoint at = item.Layout->property("holder").toPoint();
  ControlsHolder->move(at.x(), std::min(at.y(), item.Layout->height() - ControlsHolder->height()));
  if (item.Favorite != nullptr) {
    if (!item.isFavored && item.Actionable()) ShowFavorite(item, true);
    item.Favorite->TagInteger = index;
  }
  if (item.Encrypt != nullptr) {
    item.Encrypt->TagInteger = index;
    ApplyEncryptBadge(item);
  }
  const bool flags[4] = {Button1Visible, Button2Visible, Button3Visible, Button4Visible};
  for (int i = 0; i < 4; ++i) controls_[i]->setVisible(item.Actionable() && flags[i]);
  ControlsHolder->show();
  ControlsHolder->raise();
}

// A selected item settles at 0.2 and stays marked, while any other goes down to 0. The star
// remains for favoured or selected items. As on entering, the index must lie within the list.
void TZEMElementsExplorer::InternalMouseLeaveItem(int32_t index) {
  if (index < 0 || fSelection->isVisible()) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (item.Layout == nullptr) return;
  if (item.Favorite != nullptr && !item.isFavored && !item.Selected) ShowFavorite(item, false);
  TFloatAnimation* animation = item.SelectorAnimation;
  animation->Stop();
  animation->SetStartValue(item.Selected ? 0.2 : 0);
  animation->SetStopValue(item.Selected ? 0.5 : 0.2);
  animation->SetInverse(true);
  animation->Start();
}

void TZEMElementsExplorer::ElementControlsEnter(QObject* sender) {
  auto* button = qobject_cast<TZEMAdvancedButton*>(sender);
  if (button == nullptr) return;
  const int32_t index = button->TagInteger;
  if (index >= 0 && index < static_cast<int32_t>(fVisualItems.size())) {
    InternalMouseEnterItem(index);
  }
}

void TZEMElementsExplorer::ElementControlsLeave(QObject* sender) {
  auto* button = qobject_cast<TZEMAdvancedButton*>(sender);
  if (button == nullptr) return;
  const int32_t index = button->TagInteger;
  // Leaving a button for its own cell keeps the hover.
  if (index < 0 || index >= static_cast<int32_t>(fVisualItems.size())) return;
  const TExplorerCell* cell = fVisualItems[static_cast<size_t>(index)]->Layout;
  if (cell == nullptr || cell->underMouse()) return;
  InternalMouseLeaveItem(index);
}

// The flag is set before the widget check, so an item out of view also remembers that its name
// belongs on show.
void TZEMElementsExplorer::ShowNameOf(TZEMAdvancedSelectableResource& item) {
  item.NameShown = true;
  if (item.WhiteName == nullptr) return;
  item.WhiteName->show();
  item.DarkShadow->show();
}

// Discards the typed text and takes the field out of the cell. The hidden name is not restored
// here; callers use ShowNameOf for that.
void TZEMElementsExplorer::CloseRename() {
  if (Editor == nullptr) return;
  Editor->hide();
  Editor->SetParentInternal(this);
  Editor->hide();
}

void TZEMElementsExplorer::OpenRename(TZEMAdvancedSelectableResource& item) {
  if (Editor == nullptr || item.Layout == nullptr) return;
  item.NameShown = false;
  item.WhiteName->hide();
  item.DarkShadow->hide();
  Editor->SetParentInternal(item.Layout);
  Editor->SetType(TZEMTransformerType::ttEditBox);
  Editor->SetPosition(item.WhiteName->x(), item.WhiteName->y() - 1);
  Editor->SetWidth(std::max(item.WhiteName->width(), 60));
  // Remembers whose name is hidden, so that wheelEvent can show it again.
  Editor->TagInteger = item.Layout->Tag;
  // The field gets the full name, because the label may hold a shortened text with doubled
  // ampersands.
  Editor->SetText(item.FullName);
  if (Editor->Edit() != nullptr) Editor->Edit()->setProperty("TagString", item.FullName);
  Editor->setEnabled(true);
  Editor->show();
  Editor->raise();
  Editor->InternalOnFocus(Editor);
}

void TZEMElementsExplorer::CancelEdit() {
  if (Editor == nullptr || !Editor->isVisible()) return;
  CloseRename();
  // Select opens the field only on an item that is already selected, so the hidden name is found
  // among the selected ones.
  for (auto* item : fVisualItems) {
    if (item->Selected) ShowNameOf(*item);
  }
}

void TZEMElementsExplorer::EditorOnKeyUp(int key) {
  // The item is found through the cell holding the field. Once closed, the field belongs to the
  // explorer, the cast gives null and the key is ignored.
  auto* cell = qobject_cast<TExplorerCell*>(Editor->parentWidget());
  const int32_t index = IndexOf(cell);
  if (index < 0) return;
  TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    CommitRename(item);
  } else if (key == Qt::Key_Escape) {
    ShowNameOf(item);
    CloseRename();
    UnselectAll(-1);
  }
}

// Each early return leaves the field open with its text, so the user can correct the name. An
// unchanged name skips the disk and goes straight to refreshing the cell and closing the field.
void TZEMElementsExplorer::CommitRename(TZEMAdvancedSelectableResource& item) {
  const QString new_name = Editor->GetText();
  const QString folder = FolderOf(item.FullPath);
  if (new_name != item.WhiteName->TagString) {
    QString why;
    if (!PlainNameAllowed(new_name, why)) {
      Editor->SetDelayedFocus(why, 2500, QColor::fromRgba(0xFFFF0000));
      return;
    }
    if (fAdapter == nullptr) return;
    const std::string from = item.FullPath.toStdString();
    const std::string to = (folder + new_name).toStdString();
    const bool is_folder = item.Type == TZEMResourceType::rtCollection;
    TTaliq2DForm* parent =
        CurrentApplicationID == 5 ? Windows().FilesForm.get() : Windows().ConnectForm.get();
    const QString quoted = "\"" + new_name + "\"";
    if (!is_folder && fAdapter->FileExists(to)) {
      InfoBoxManager().ShowWarning(parent, "File " + quoted + " already exists!");
      return;
    }
    if (is_folder && fAdapter->DirectoryExists(to)) {
      InfoBoxManager().ShowWarning(parent, "Directory " + quoted + " already exists!");
      return;
    }
    // The adapter's rename never replaces what stands at `to`, so a name
    // taken since the checks above fails here rather than losing a file.
    const int32_t result =
        is_folder ? fAdapter->DirectoryRename(from, to) : fAdapter->FileRename(from, to);
    if (result != 0) {
      InfoBoxManager().ShowError(parent, (is_folder ? "Unable to create directory "
                                                    : "Unable to create file ") +
                                             quoted + "!");
      return;
    }
  }
  const QString old_name = item.FullName;
  // UnfilePath is given the item alone, so it has to run while the item still carries its old name
  // and path; FilePath follows once both are new.
  UnfilePath(&item);
  item.FullName = new_name;
  item.FullPath = folder + new_name;
  FilePath(&item);
  NameChanged(item, old_name);
  // DropData takes its destination from this tag, so it has to follow the rename.
  item.Layout->TagString = item.FullPath;
  item.WhiteName->SetText(new_name);
  // The cell kept its size, and AdjustFullName would return early on that. Zeroing the stored size
  // forces the new name to be fitted.
  item.LastLayoutWidth = 0;
  item.LastLayoutHeight = 0;
  AdjustFullName(item);
  item.WhiteName->TagString = new_name;
  ShowNameOf(item);
  CloseRename();
}

void TZEMElementsExplorer::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (event->modifiers().testFlag(Qt::ControlModifier) && EnableMouseWheel) {
    // One event with Control held changes the size by 8, for example from 64 to 72.
    int32_t size = fSetSize + (delta > 0 ? 8 : -8);
    if (Editor != nullptr) {
      const int32_t index = Editor->TagInteger;
      if (index >= 0 && index < static_cast<int32_t>(fVisualItems.size())) {
        ShowNameOf(*fVisualItems[static_cast<size_t>(index)]);
      }
    }
    if (OnScaleChanged) OnScaleChanged(size);
    SetThumbSize(size);
    CloseRename();
  } else {
    // UpdateScrollRange sets these to a quarter of the visible height and a quarter of a row: with
    // 400 and 180, one event scrolls 100 + 45 = 145.
    const int32_t step = sbVert->SmallChange() + sbVert->LargeChange();
    sbVert->SetOffset(sbVert->Offset() + (delta < 0 ? step : -step));
  }
  InternalResize();
  event->accept();
}

void TZEMElementsExplorer::StartSelectionDrag(TExplorerCell* cell) {
  const int32_t index = IndexOf(cell);
  if (index < 0) return;
  // Dragging an unselected item drags that item alone; dragging a selected one takes the whole
  // selection along.
  if (!fVisualItems[static_cast<size_t>(index)]->Selected) {
    UnselectAll(index);
    Select(index);
  }
  auto* drag = new QDrag(this);
  // The drag object takes ownership of the data, hence the release.
  drag->setMimeData(SelectionMimeData(SelectedPaths()).release());
  // The result is not used: even if the target reports a move, nothing is removed here.
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

bool TZEMElementsExplorer::DropAccepted(QDragMoveEvent* event) const {
  const QMimeData* data = event->mimeData();
  // Local files are tested first, so data that carries both kinds counts as files and is offered
  // as a copy.
  const bool files = !DroppedLocalFiles(data).empty();
  if (!DragDropPanelSupport || (!files && DroppedSelection(data).empty())) {
    event->ignore();
    return false;
  }
  event->setDropAction(files ? Qt::CopyAction : Qt::MoveAction);
  event->accept();
  return true;
}

void TZEMElementsExplorer::dragEnterEvent(QDragEnterEvent* event) { DropAccepted(event); }

void TZEMElementsExplorer::dragMoveEvent(QDragMoveEvent* event) { DropAccepted(event); }

void TZEMElementsExplorer::dropEvent(QDropEvent* event) {
  if (!DragDropPanelSupport) {
    event->ignore();
    return;
  }
  TExplorerCell* target = CellAt(event->position().toPoint());
  // Without a cell the explorer itself is passed. IndexOf gives -1 for it, and the drop goes to
  // the folder shown.
  DropData(event->mimeData(), target != nullptr ? static_cast<QWidget*>(target) : this);
  event->acceptProposedAction();
}

// Returns true only when a process was started. Local files are shared if the destination is a
// known contact and copied otherwise; a selection from an explorer is copied through the adapter
// and needs an existing folder as its destination.
bool TZEMElementsExplorer::DropData(const QMimeData* data, QWidget* target) {
  if (!DragDropPanelSupport || !Windows().StartProcess) return false;
  const int32_t index = IndexOf(target);
  QString destination = TagString;
  if (index >= 0) {
    const TZEMAdvancedSelectableResource& item = *fVisualItems[static_cast<size_t>(index)];
    // A file cannot take files: a drop on a file's cell goes to the folder
    // shown.
    if (!(fMainType == TZEMExplorerType::etFileStructure &&
          item.Type == TZEMResourceType::rtElement)) {
      destination = item.Layout->TagString;
    }
  }
  if (destination.isEmpty()) destination = TagString;
  const std::vector<std::string> files = DroppedLocalFiles(data);
  if (!files.empty()) {
    std::vector<TAdapterFileInfo> items;
    for (const std::string& file : files) items.push_back(FileOperationItem(file, fAdapter));
    tuid* uid = Store();
    const bool contact = uid != nullptr && uid->contact_exists(destination.toStdString(), false);
    Windows().StartProcess(contact ? TZEMProcessType::ptShare : TZEMProcessType::ptCopy,
                           std::move(items), destination.toStdString(), 0);
    return true;
  }
  const std::vector<std::string> selection = DroppedSelection(data);
  if (selection.empty() || fAdapter == nullptr) return false;
  const std::string folder = destination.toStdString();
  if (!fAdapter->DirectoryExists(folder)) return false;
  std::vector<TAdapterFileInfo> items;
  for (const std::string& path : selection) {
    // Copying an item onto itself has nothing to do.
    const QString source = QString::fromStdString(path);
    // Skips an item that already lies in the destination and a folder dropped on itself. FolderOf
    // keeps its separator, so both sides are trimmed: for "/a/b.txt" dropped on "/a", "/a/"
    // becomes "/a" and matches.
    if (WithoutTrailingSlash(FolderOf(source)) == WithoutTrailingSlash(destination) ||
        WithoutTrailingSlash(source) == WithoutTrailingSlash(destination)) {
      continue;
    }
    items.push_back(FileOperationItem(path, fAdapter));
  }
  // Everything was skipped, so no empty process is started.
  if (items.empty()) return false;
  Windows().StartProcess(TZEMProcessType::ptCopy, std::move(items), folder, 0);
  return true;
}

}  // namespace taliq::ui
