// The file commands of the shared content: the direct copy, move and delete
// with their questions, the sign-in gate, the selection bar feeding the
// waiting lists, and the right panel's summary of the selection.
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/panels.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
// Limits the pictures, not the count shown: 40 selected items draw 10 previews under the title "40
// items selected".
constexpr size_t kMaxPreviews = 10;
constexpr int kPreviewSize = 128;

// The selection bar's order (shared_controls.cpp).
enum SelectionButton : size_t { kEncrypt, kCopy, kMove, kShare, kDelete };

// What sets one direct command apart from the others. The key names the setting that skips the
// question, and it is also where a ticked "Do not ask me this again" is stored.
struct DirectCommand {
  TZEMProcessType type;
  std::string_view key;
  ui::TMessageDialogType box;
  const char* question;
};

constexpr DirectCommand kDirectCopy{TZEMProcessType::ptCopy, identity::config_keys::kDirectFilesCopy,
                                    ui::TMessageDialogType::mtQuestion,
                                    "Are you sure you wish to copy selected items?"};
constexpr DirectCommand kDirectMove{TZEMProcessType::ptMove, identity::config_keys::kDirectFilesMove,
                                    ui::TMessageDialogType::mtQuestion,
                                    "Are you sure you wish to move selected items?"};
constexpr DirectCommand kDirectDelete{TZEMProcessType::ptDelete, identity::config_keys::kDirectFilesDelete,
                                      ui::TMessageDialogType::mtWarning,
                                      "Are you about to delete selected items! Are you sure?"};

// The folder part of `path` with its trailing separator; empty without one.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Without a store the setting reads as off, so the question is asked.
bool Setting(tuid* store, std::string_view key) {
  return store != nullptr && store->GetConfigValue(key).AsBool();
}

bool FirstCheckTicked() {
  return ui::InfoBoxManager().CheckBoxesResult().contains(QStringLiteral("1"));
}

// The explorer's selection as operation items, in selection order.
std::vector<TAdapterFileInfo> SelectionItems(ui::TZEMElementsExplorer* explorer) {
  std::vector<TAdapterFileInfo> items;
  if (explorer == nullptr) return items;
  for (const ui::TZEMAdvancedSelectableResource* element : explorer->GetSelection()) {
    items.push_back(FileOperationItem(element->FullPath.toStdString(), explorer->Adapter()));
  }
  return items;
}

ui::TZEMElementsExplorer* FileExplorer() {
  TFileWindowBase* files = FileWindow();
  return files != nullptr ? files->Explorer : nullptr;
}

// Previews belong in the block's vertical container when it has one; otherwise the block itself is
// their parent.
QWidget* ContentOf(ui::TZEMTransformer* block) {
  return block->Vertical() != nullptr ? static_cast<QWidget*>(block->Vertical())
                                      : static_cast<QWidget*>(block);
}

// What the element's cell shows, or would show once it holds one.
void CopyThumbnail(const ui::TZEMAdvancedSelectableResource& element, ui::TImage2D* preview) {
  // Tries the picture already on screen first, then the element's own bitmap, then its skin, so
  // the preview matches the cell as closely as the loaded data allows.
  if (element.Thumbnail != nullptr && !element.Thumbnail->Bitmap().isNull()) {
    preview->SetBitmap(element.Thumbnail->Bitmap());
  } else if (!element.PictureBitmap.isNull()) {
    preview->SetBitmap(element.PictureBitmap);
  } else if (!element.PictureSkin.isEmpty()) {
    ui::UpdateImage(preview, element.PictureSkin);
  } else {
    // Not laid out yet: the generic picture of its kind.
    ui::UpdateImage(preview, element.Type == TZEMResourceType::rtCollection
                                 ? QStringLiteral("folder_with_files")
                                 : QStringLiteral("generic_file"));
  }
}

}  // namespace

void TZEMSharedContent::FileStartCopyProcess(ui::TTaliq2DForm* parent,
                                             std::vector<TAdapterFileInfo> dropped) {
  RunDirectCommand(kDirectCopy.type, kDirectCopy.key, kDirectCopy.box, kDirectCopy.question,
                   parent, std::move(dropped));
}

void TZEMSharedContent::FileStartMoveProcess(ui::TTaliq2DForm* parent,
                                             std::vector<TAdapterFileInfo> dropped) {
  RunDirectCommand(kDirectMove.type, kDirectMove.key, kDirectMove.box, kDirectMove.question,
                   parent, std::move(dropped));
}

void TZEMSharedContent::FileStartDeleteProcess(ui::TTaliq2DForm* parent,
                                               std::vector<TAdapterFileInfo> dropped) {
  RunDirectCommand(kDirectDelete.type, kDirectDelete.key, kDirectDelete.box,
                   kDirectDelete.question, parent, std::move(dropped));
}

// Shared path of the direct copy, move and delete: gather the items, ask unless the setting says
// otherwise, then hand everything to StartProcess. Dropped items take precedence; with none, the
// file window's selection is used, whichever form is the parent of the question.
void TZEMSharedContent::RunDirectCommand(TZEMProcessType type, std::string_view key,
                                         ui::TMessageDialogType box, const char* question,
                                         ui::TTaliq2DForm* parent,
                                         std::vector<TAdapterFileInfo> dropped) {
  std::vector<TAdapterFileInfo> items =
      dropped.empty() ? SelectionItems(FileExplorer()) : std::move(dropped);
  // Nothing chosen: no question and no operation.
  if (items.empty()) return;
  tuid* store = services_.store;
  if (!Setting(store, key)) {
    const int32_t answer = ui::InfoBoxManager().MessageDialog(
        parent, box, QString::fromUtf8(question), QStringLiteral("Do not ask me this again"),
        QStringLiteral("Yes,No"), type == TZEMProcessType::ptDelete ? 1 : 0, 1);
    // Answer 0 is Yes, the first of the listed buttons, and any other answer ends the command. The
    // tick is read after this test, so ticking the box and choosing No stores nothing and the
    // question comes back next time.
    if (answer != 0) return;
    if (store != nullptr && FirstCheckTicked()) store->SetConfigValue(key, Value(true));
  }
  // The target is the folder currently open in the file service. A delete needs no target and goes
  // on with an empty one.
  const std::string destination = services_.files != nullptr ? services_.files->GetPath() : "";
  // Before the first listing has named a folder there is nowhere to copy or move to.
  if (destination.empty() && type != TZEMProcessType::ptDelete) return;
  if (ui::Windows().StartProcess) {
    ui::Windows().StartProcess(type, std::move(items), destination, 0);
  }
}

// Returns whether the user is signed in, offering the login when they are not. Callers use the
// result as a gate and stop on false. Without a store the result is false even after a login
// window has been opened.
bool TZEMSharedContent::LoginCheck(ui::TTaliq2DForm* parent) {
  tuid* store = services_.store;
  if (store != nullptr && store->fauth()) return true;
  // Uses the first way to show the login that is set: ShowLogin, then AccountShowLogin, then the
  // registered account form. If none is there, nothing opens and the check below reports the
  // unchanged state.
  const auto open_login = [this] {
    if (ShowLogin) {
      ShowLogin();
    } else if (AccountShowLogin) {
      AccountShowLogin();
    } else if (ui::TTaliq2DForm* account = ui::Windows().UIDForm.get()) {
      account->Show();
    }
  };
  // The contacts application goes straight to the login without the question, as does a user who
  // earlier ticked the box and chose Yes.
  if (Setting(store, identity::config_keys::kDirectUidLogin) ||
      CurrentApplicationID.load() == kContactsApplication) {
    open_login();
  } else {
    const int32_t answer = ui::InfoBoxManager().MessageDialog(
        parent, ui::TMessageDialogType::mtTaliq,
        QStringLiteral("To use this feature you need to login into Omnira. Would you like to "
                       "login into your account now?"),
        QStringLiteral("Don't ask me this again"), QStringLiteral("Yes,No"), 0, 0);
    if (answer == 0) {
      if (store != nullptr && FirstCheckTicked()) {
        store->SetConfigValue(identity::config_keys::kDirectUidLogin, Value(true));
      }
      open_login();
    }
  }
  // The state is read again instead of assuming success: a declined question, a cancelled login or
  // a window that returns before the user has finished all give false, and the caller has to be
  // started again.
  return store != nullptr && store->fauth();
}

void TZEMSharedContent::FileAddRemoteLocation() {
  if (!LoginCheck(FileWindow())) return;
  const uint8_t target = TargetApplicationID.load();
  const bool dark = target >= 1 && target <= 3;
  if (ShowSetting) {
    ShowSetting("RemoteServicesFrame", dark);
  } else if (ui::TTaliq2DForm* settings = ui::Windows().ZEMSettingsForm.get()) {
    settings->Show();
  }
}

void TZEMSharedContent::SelectedFilesCopy() { QueueSelection(TZEMProcessType::ptCopy); }
void TZEMSharedContent::SelectedFilesMove() { QueueSelection(TZEMProcessType::ptMove); }
void TZEMSharedContent::SelectedFilesShare() { QueueSelection(TZEMProcessType::ptShare); }
void TZEMSharedContent::SelectedFilesDelete() { QueueSelection(TZEMProcessType::ptDelete); }
void TZEMSharedContent::SelectedFilesEncrypt() { QueueSelection(TZEMProcessType::ptEncrypt); }
void TZEMSharedContent::SelectedFilesDecrypt() { QueueSelection(TZEMProcessType::ptDecrypt); }

// Moves the file window's selection into one waiting list; nothing is executed here. Encrypting
// and decrypting require a signed-in user, so they pass LoginCheck before the items are built.
void TZEMSharedContent::QueueSelection(TZEMProcessType type) {
  ui::TZEMElementsExplorer* explorer = FileExplorer();
  if (explorer == nullptr || explorer->GetSelection().empty()) return;
  const bool crypt = type == TZEMProcessType::ptEncrypt || type == TZEMProcessType::ptDecrypt;
  if (crypt && !LoginCheck(FileWindow())) return;
  std::vector<TAdapterFileInfo> items = SelectionItems(explorer);
  const bool with_source = type == TZEMProcessType::ptCopy || type == TZEMProcessType::ptMove ||
                           type == TZEMProcessType::ptShare;
  // Delete, encrypt and decrypt entries carry no source folder of their own.
  if (!with_source) {
    for (TAdapterFileInfo& item : items) item.Source.clear();
  }
  // The first item's folder stands for the whole selection: "/data/a.txt" gives "/data/". A delete
  // passes an empty string.
  const std::string original_source =
      type == TZEMProcessType::ptDelete ? std::string() : FolderOf(items.front().FileName);
  AddToQuenue(type, items, original_source);
}

// The list owns the previews, so each is deleted and the pointers are dropped at once; a second
// call then finds nothing to delete. Both windows share this list, so rebuilding the panel of one
// also removes the previews drawn in the other.
void TZEMSharedContent::FastCleanup() {
  for (TPreviewElement* preview : cached_images_) delete preview;
  cached_images_.clear();
}

// Rebuilds the right panel from top to bottom for the current selection: previews, buttons, title,
// description, then the final height. The variable y carries the running height through these
// steps, so their order matters. An empty selection collapses the panel instead. In both cases the
// waiting lists are refreshed afterwards.
void TZEMSharedContent::ConfigureRightMenu(ui::TTaliq2DForm* app) {
  TFileWindowBase* files = FileWindow();
  TFileWindowBase* popup = PopupWindow();
  // A null app, or one that is not the popup, means the file window.
  const bool in_popup = app != nullptr && popup != nullptr && app == popup;
  TFileWindowBase* window = in_popup ? popup : files;
  if (window == nullptr || window->Explorer == nullptr || window->InfoBlock == nullptr) return;
  // The panel sums up the selection of the window it stands in: the popup's
  // own explorer for the popup.
  const std::vector<ui::TZEMAdvancedSelectableResource*> selection = window->Explorer->GetSelection();
  const size_t n = selection.size();
  ui::TZEMTransformer* info = window->InfoBlock;

  if (n == 0) {
    info->Collapse();
    FastCleanup();
  } else {
    FastCleanup();
    // Previews are fanned out, each 8 pixels right of and below the one before. Starting 4 pixels
    // further left per item keeps the fan roughly centred: a block 300 wide with 3 items starts at
    // 150 - 64 - 12 = 74, and the previews land at x 82, 90 and 98. The shift uses the full count,
    // even when fewer previews are drawn.
    double x = info->width() / 2.0 - 64 - 4.0 * static_cast<double>(n);
    double y = 0;
    QWidget* content = ContentOf(info);
    for (size_t i = 0; i < n && i < kMaxPreviews; ++i) {
      x += 8;
      auto* preview = new TPreviewElement(content);
      cached_images_.push_back(preview);
      preview->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                           kPreviewSize, kPreviewSize);
      CopyThumbnail(*selection[i], preview->Preview());
      preview->show();
      y += 8;
    }
    // For 3 previews y goes from 24 to 152, which is 8 pixels below the lowest picture's edge at
    // 144.
    y += kPreviewSize;
    if (!in_popup) {
      for (size_t b : {kCopy, kMove, kShare, kDelete}) {
        if (b < SelectionBar.size()) SelectionBar[b]->move(SelectionBar[b]->x(), std::lround(y));
      }
    }
    if (QLabel* title = window->TitleLabel) {
      const ui::TZEMAdvancedSelectableResource& first = *selection.front();
      title->setText(n >= 2 ? QString::number(n) + QStringLiteral(" items selected")
                     : first.Type == TZEMResourceType::rtCollection ? QStringLiteral("Folder")
                                                                    : QStringLiteral("File"));
      // The title sizes to its text.
      title->setMinimumWidth(0);
      title->setMaximumWidth(QWIDGETSIZE_MAX);
      title->adjustSize();
      // Keeps the right edge at 226 whatever the text: a title 100 wide starts at 126. The width
      // has to be settled by adjustSize first.
      title->move(226 - title->width(), 8);
      title->show();
    }
    if (window->GroupBox != nullptr) {
      window->GroupBox->resize(window->GroupBox->width(), static_cast<int>(std::lround(y)));
      window->GroupBox->show();
    }
    // Outside the popup, window is files, which the check at the top has shown to be non-null, so
    // files can be used here without another test.
    if (!in_popup && !SelectionBar.empty()) {
      ui::TZEMAdvancedButton* encrypt = SelectionBar[kEncrypt];
      QLabel* description = files->DescriptionLabel;
      if (description != nullptr) {
        const ui::TZEMAdvancedSelectableResource& first = *selection.front();
        description->clear();
        description->resize(180, 1);
        description->setText(first.NameTag.isEmpty() ? first.FullName : first.NameTag);
        description->setFixedWidth(180);
        // The height depends on the wrapped text, so it is computed after setText, and for the
        // same 180 pixels the label is fixed to. The lower limit of 1 covers a label that reports
        // no height.
        description->setFixedHeight(std::max(1, description->heightForWidth(180)));
      }
      // The system details describe exactly one item held by the local adapter; for several items
      // or another adapter both widgets are hidden and the object name is left as it was.
      const bool local_one = n == 1 && services_.files != nullptr &&
                             services_.files->Adapter() == services_.files->LocalAdapter();
      if (local_one) services_.files->SetObjectName(selection.front()->FullPath.toStdString());
      for (QWidget* system : {static_cast<QWidget*>(files->SectionLabel),
                              static_cast<QWidget*>(files->SystemBlock)}) {
        if (system != nullptr) system->setVisible(local_one);
      }
      encrypt->move(8, static_cast<int>(std::lround(y + 24)));
      const int description_height = description != nullptr ? description->height() : 0;
      // With y at 152 and a description 30 high, the encrypt button sits at 176 and the panel ends
      // at 220.
      y += description_height + 38;
      if (description != nullptr) {
        description->move(encrypt->x() + encrypt->width(), encrypt->y() + 4);
      }
    }
    info->SetDropped(false);
    info->SetMaxCollapseHeight(static_cast<int32_t>(std::lround(y)));
    info->Expand();
  }

  UpdateQuenue();
  if (CurrentApplicationID.load() == kContactsApplication) return;
  // The right glass is hidden once it has nothing to show: no open selection panel and no waiting
  // entries. The test looks at the file window even when the popup was configured, hence the new
  // null checks.
  if (files != nullptr && files->RightGlass != nullptr && files->InfoBlock != nullptr &&
      !files->InfoBlock->Dropped() && !QueueAvailable() && files->RightGlass->Showing()) {
    files->RightGlass->Hide();
  }
}

void TZEMSharedContent::OnShareFile(SessionPtr& session) {
  if (session == nullptr) return;
  FileShareURI = session->Outgoing.PIN;
  OnShareRequestWithPIN(FileShareURI);
}

void TZEMSharedContent::OnShareRequest(QObject* sender) {
  TConnectWindowBase* connect = ConnectWindow();
  const std::string pin = ElementPin(sender, connect ? connect->ContactsExplorer : nullptr);
  if (!pin.empty()) OnShareRequestWithPIN(pin);
}

void TZEMSharedContent::OnShareRequestWithPIN(const std::string& pin) {
  if (pin.empty() || !ui::Windows().ChooseShareFile) return;
  // The pin is captured by value because the caller's string may be gone by the time the chooser
  // answers. The object itself is captured by pointer and has to outlive the chooser.
  ui::Windows().ChooseShareFile(pin, [this, pin](bool confirmed, tfs_taliq_adapter* adapter) {
    ShareSelectionFinished(pin, confirmed, adapter);
  });
}

// Second half of a share, run with the chooser's answer. Everything is checked at this point,
// since the contact or the file may have changed while the chooser was open; a failed check ends
// the share without a message.
void TZEMSharedContent::ShareSelectionFinished(const std::string& pin, bool confirmed,
                                               tfs_taliq_adapter* adapter) {
  tuid* store = services_.store;
  if (!confirmed || store == nullptr || ExecutedObject.empty()) return;
  if (!store->contact_exists(pin, false)) return;
  std::error_code error;
  // With the error code overload, a missing or unreadable path gives false instead of throwing.
  // Folders are turned away here too.
  if (!std::filesystem::is_regular_file(ExecutedObject, error)) return;
  if (!ui::Windows().StartProcess) return;
  // For a share, the destination argument carries the contact's pin, where a direct copy or move
  // passes a folder.
  ui::Windows().StartProcess(TZEMProcessType::ptShare, {FileOperationItem(ExecutedObject, adapter)},
                             pin, 0);
}

void TZEMSharedContent::OnFileTransferStart(SessionPtr&) {
  // The transfer reports through the share exchange; nothing waits on it here.
}

}  // namespace taliq::fileops
