// The file window (`TFilesForm`, 800 x 600, the file application's main
// window) and the file popup window (`TPopupForm`, 500 x 300, where the user
// picks a file or a folder). Both browse through a file system (the
// process's main one and its popup one) in an element explorer that the
// shared content builds into them (app/fileops/shared_content.h).
//
// Each window makes its header with the path field, its body, its sidebar
// (places, then the drives, locations, contacts and groups sections in the
// file window) and the panels the shared content fills; the handlers of the
// file-system events and of the explorer are here.
//
// Ownership: the program owns each window and stores it in the window
// registry. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_FILE_WINDOWS_H_
#define TALIQ_APP_WINDOWS_FILE_WINDOWS_H_

#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/fileops/file_window_base.h"

class QLabel;
class QLineEdit;

namespace taliq {
class tuid;
}

namespace taliq::ui {
class TZEMButton;
}

namespace taliq::windows {

class TFileBrowserWindow : public fileops::TFileWindowBase {
  Q_OBJECT

 public:
  // With `later` the window's header, body and sidebar wait for MakeParts
  // (an application that does not show the window at start).
  TFileBrowserWindow(bool popup, int width, int height, bool later = false);
  ~TFileBrowserWindow() override;

  // fileops::TFileWindowBase: the header, body and sidebar, once.
  void MakeParts() override;

  // The file system this window browses; null when the process has none.
  tfs* FileSystem() const;

  // fileops::TFileWindowBase.
  void OnServiceAliasChanged(tfs_taliq_adapter* adapter, const std::string& new_name) override;
  void OnFileDrivesRefresh() override;
  void OnFileClear() override;
  void OnFileListingFinished() override;
  void OnNewItemAvailable(tfs_taliq_adapter* adapter, TMacShell* shell,
                          const std::string& image) override;
  void OnItemUpdated(tfs_taliq_adapter* adapter, TMacShell* shell,
                     const std::string& image) override;
  void OnNewRemoteItemAvailable(const RemoteItemNotice& notice) override;
  bool OnItemAvailable(const std::string& full_name) override;
  void OnItemRemoved(TMacShell* shell) override;
  void OnItemRenamed(tfs_taliq_adapter* adapter, TZEMResourceType element,
                     const std::string& old_path, const std::string& new_path) override;
  void OnDownloadCompleted(const std::string& path) override;
  void OnItemRemovedByName(const std::string& full_name) override;
  void OnOperationEnded(const std::vector<std::string>& folders) override;
  void OnUpdateView() override;
  void OnItemCrypted(const std::string& full_name, const std::string& crypted_name) override;
  void OnLargeIconAvailable(intptr_t tag, const std::string& picture) override;
  void OnMainPathChanged(tfs_taliq_adapter* adapter, const std::string& new_path) override;
  void OnFileScaleChanged(int32_t& size) override;
  void OnFileEmptyList(QString& text) override;
  void FormResize() override;
  void TopFormResize() override;

  // A drive link was clicked: its volume's mount path is shown.
  void LocalPathClicked(QObject* sender);

  // The path field: the shown location or the search text.
  const QString& PathText() const { return path_text_; }
  void SetPathText(const QString& text);
  tfs_taliq_adapter* PathAdapter() const { return path_adapter_; }
  // The path field: a typed location and Enter open it.
  QLineEdit* PathField() const { return path_field_; }
  // The two resize grips at the body's lower corners, left then right.
  const std::array<QWidget*, 2>& Grips() const { return grips_; }
  const std::vector<ui::T2DLink*>& DriveLinks() const { return drive_links_; }

  // Popup: whether the user chose a file since the popup was opened.
  bool Confirmed = false;
  // Popup: runs when the popup hides after a choice or a close.
  std::function<void(bool confirmed)> OnFinish;

  // Opens a chosen file with its default application; tests fill it, the
  // default spawns the desktop's opener.
  static std::function<void(const std::string& path)>& OpenHook();
  // The last failure while making a decrypted copy; empty when none.
  const std::string& LastCopyError() const { return last_copy_error_; }

 protected:
  // The parts and shared controls of a window shown while it waits for
  // them are made before it becomes visible.
  void setVisible(bool visible) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Makes the window's parts, with the shared controls when the shared
  // content waits for them.
  void Reach();

  QWidget* places_ = nullptr;
  std::vector<QLabel*> section_titles_;

 private:
  void BuildFrame();
  void BuildSidebar();
  void BuildDrivesStrip();
  // The path field's Enter: opens the typed folder or file ("~" is the
  // home folder) when it exists, else shows the current place again.
  void OpenTypedPath();
  void Relayout();
  void AddLocalItem(tfs_taliq_adapter* adapter, TMacShell& shell, const std::string& image,
                    bool drive_names, bool spinner, bool relayout);
  void StopSpinner();
  void RelayoutExplorer();
  // The file to open for `path`, or "" when none (an unregistered encrypted
  // item, or a failed copy).
  std::string ChosenFile(const std::string& path);
  // Makes the sign-out of `store` remove the decrypted copies, once per
  // store: the copies do not outlive the session that made them.
  void ClearCopiesAtSignOut(tuid& store);

  QString path_text_;
  tfs_taliq_adapter* path_adapter_ = nullptr;
  QLineEdit* path_field_ = nullptr;
  std::array<QWidget*, 2> grips_{};
  QWidget* sidebar_ = nullptr;
  QWidget* drives_container_ = nullptr;
  std::vector<ui::T2DLink*> drive_links_;
  std::string last_copy_error_;
  // The store whose sign-out already removes the copies.
  tuid* clearing_store_ = nullptr;
  // A layout of the explorer after removed items is queued.
  bool relayout_pending_ = false;
  bool laying_out_ = false;
};

class TFilesForm final : public TFileBrowserWindow {
  Q_OBJECT

 public:
  explicit TFilesForm(bool later = false);
  // Places the sidebar's sections below the places block.
  void RealignLeftMenu();
  // Places the own PIN row at the foot of the left panel, under the places.
  void AlignPIN();
};

// The popup also answers the registry's folder choice: it opens at the home
// folder with a "Choose" button, and the folder shown when the user presses
// it is the answer; closing the popup answers "not confirmed".
class TPopupForm final : public TFileBrowserWindow {
  Q_OBJECT

 public:
  explicit TPopupForm(bool later = false);
  ~TPopupForm() override;

  void MakeParts() override;

  // Shows the popup to pick a folder; `finished` runs once, when it hides.
  void ChooseFolder(std::function<void(bool confirmed, std::string folder)> finished);
  // Shows the popup over the contacts window to pick the file to share with
  // the contact `pin`; `finished` runs once, when it hides, with whether a
  // file was picked (the shared content's ExecutedObject) and the adapter
  // the popup showed.
  void ChooseShareFile(const std::string& pin,
                       std::function<void(bool confirmed, tfs_taliq_adapter* adapter)> finished);
  bool FolderChoice() const { return folder_choice_; }
  ui::TZEMButton* ChooseButton() const { return choose_button_; }
  // The contact a share choice is for; empty for a folder choice.
  const std::string& SharePin() const { return share_pin_; }

 private:
  bool folder_choice_ = false;
  std::string share_pin_;
  ui::TZEMButton* choose_button_ = nullptr;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_FILE_WINDOWS_H_
