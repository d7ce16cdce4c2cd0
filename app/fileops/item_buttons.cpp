// The buttons of the file window explorer's elements: encrypt or decrypt,
// copy, move and share put the element into a waiting list; delete asks
// once and starts at once; files dropped on the explorer are copied into
// its folder.
#include <exception>
#include <string>
#include <vector>

#include "app/fileops/file_window_base.h"
#include "app/fileops/item_element.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/paths.h"
#include "ui/framework/info_box.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;

// Gives null both when no file window exists and when the window has no explorer yet;
// ElementOfButton takes that null, so callers pass the result on unchecked.
ui::TZEMElementsExplorer* FileExplorer() {
  TFileWindowBase* window = FileWindow();
  return window != nullptr ? window->Explorer : nullptr;
}

}  // namespace

// The tag is a position in the visual list, not an identity: once that list changes, the same
// number names another element, so the tags have to be kept in step with it.
ui::TZEMAdvancedSelectableResource* ElementOfButton(QObject* sender,
                                                    ui::TZEMElementsExplorer* explorer) {
  auto* control = dynamic_cast<ui::TTaliq2DControl*>(sender);
  if (control == nullptr || explorer == nullptr) return nullptr;
  const int32_t index = control->TagInteger;
  const auto& items = explorer->VisualItems();
  // With three visual items the tags 0 to 2 pass, while -1 and 3 give null.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return items[static_cast<size_t>(index)];
}

namespace {

// What one element command needs: the element's path and folder and the
// explorer's adapter; false when the button names no element.
struct PinnedItem {
  std::string path;
  std::string folder;
  std::string name;
  bool encrypted = false;
  // Borrowed from the explorer, never freed here. The strings above are copies and stay valid if
  // the element goes away.
  tfs_taliq_adapter* adapter = nullptr;
};

// Fills `out` only on success; on false it is left as the caller made it.
bool PinnedOf(QObject* sender, PinnedItem& out) {
  ui::TZEMElementsExplorer* explorer = FileExplorer();
  const ui::TZEMAdvancedSelectableResource* element = ElementOfButton(sender, explorer);
  if (element == nullptr) return false;
  out.path = element->FullPath.toStdString();
  out.folder = ExtractFilePath(out.path);
  out.name = ExtractFileName(element->FullName.toStdString());
  out.encrypted = element->isEncrypted;
  // The explorer needs no null test here, because ElementOfButton returns null for a null explorer
  // and the function has then already returned.
  out.adapter = explorer->Adapter();
  return true;
}

// Source is filled for copy and move only; the other commands leave it at its default.
TAdapterFileInfo ItemOf(const PinnedItem& pinned, bool with_source) {
  TAdapterFileInfo item;
  item.FileName = pinned.path;
  item.Adapter = pinned.adapter;
  if (with_source) item.Source = pinned.folder;
  return item;
}

}  // namespace

// One button serves both directions: the element's encrypted flag, read at the click, picks
// decrypt or encrypt. A hit in LocateInOtherQueues ends the command before LoginCheck is reached.
void TZEMSharedContent::EncryptPinnedFile(QObject* sender) {
  PinnedItem pinned;
  if (!PinnedOf(sender, pinned) || LocateInOtherQueues(pinned.path)) return;
  TFileWindowBase* window = FileWindow();
  if (!LoginCheck(window)) return;
  AddToQuenue(pinned.encrypted ? TZEMProcessType::ptDecrypt : TZEMProcessType::ptEncrypt,
              {ItemOf(pinned, false)}, pinned.folder);
}

// Copy and move need no login, unlike encrypt and share, and hand over the element's folder as the
// source.
void TZEMSharedContent::CopyPinnedFile(QObject* sender) {
  PinnedItem pinned;
  if (!PinnedOf(sender, pinned) || LocateInOtherQueues(pinned.path)) return;
  AddToQuenue(TZEMProcessType::ptCopy, {ItemOf(pinned, true)}, pinned.folder);
}

void TZEMSharedContent::MovePinnedFile(QObject* sender) {
  PinnedItem pinned;
  if (!PinnedOf(sender, pinned) || LocateInOtherQueues(pinned.path)) return;
  AddToQuenue(TZEMProcessType::ptMove, {ItemOf(pinned, true)}, pinned.folder);
}

// Here the login check runs before the queue lookup, the reverse of EncryptPinnedFile.
void TZEMSharedContent::SharePinnedFile(QObject* sender) {
  PinnedItem pinned;
  if (!PinnedOf(sender, pinned)) return;
  if (!LoginCheck(FileWindow())) return;
  if (LocateInOtherQueues(pinned.path)) return;
  AddToQuenue(TZEMProcessType::ptShare, {ItemOf(pinned, false)}, pinned.folder);
}

// Bypasses AddToQuenue and hands a single item straight to the StartProcess hook.
void TZEMSharedContent::DeletePinnedFile(QObject* sender) {
  try {
    PinnedItem pinned;
    if (!PinnedOf(sender, pinned) || LocateInOtherQueues(pinned.path)) return;
    // The name is placed inside rich text, so a file called "a<b>.txt" would otherwise lose part
    // of its name to markup.
    const QString name = QString::fromStdString(pinned.name).toHtmlEscaped();
    const int32_t answer = ui::InfoBoxManager().MessageDialog(
        FileWindow(), ui::TMessageDialogType::mtQuestion,
        "Are you sure you wish to delete <b>" + name + "</b>?", "Yes,No", 1);
    // Answer 0 alone goes on; another answer or an unset hook ends here with nothing deleted.
    if (answer != 0 || !ui::Windows().StartProcess) return;
    ui::Windows().StartProcess(TZEMProcessType::ptDelete, {ItemOf(pinned, false)}, std::string(),
                               0);
  } catch (const std::exception&) {
    // A failed start leaves the item where it is; the Actions window reports
    // failures of the operation itself.
  }
}

// The current application, not the target one, decides which window becomes the parent of the copy
// process.
void TZEMSharedContent::OnDropInFilesAvailable(const std::vector<TAdapterFileInfo>& files) {
  ui::TTaliq2DForm* parent = CurrentApplicationID.load() == kContactsApplication
                                 ? ui::Windows().ConnectForm.get()
                                 : static_cast<ui::TTaliq2DForm*>(FileWindow());
  FileStartCopyProcess(parent, files);
}

}  // namespace taliq::fileops
