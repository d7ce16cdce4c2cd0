// `TFileWindowBase`: what the file window and the file popup window have in
// common, as the shared content sees them. The windows themselves live in
// app/windows; the shared content (shared_content.h) builds its controls into
// the members below and points both file systems' events at the handlers
// declared here, so this library never needs the windows' own classes.
//
// The window makes the parts under "made by the window" before the shared
// content's Init runs; Init makes the parts under "made by Init". The window
// owns every control (they are its children, or children of its panels);
// the shared content only keeps pointers, and Done frees what Init made.
//
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_FILE_WINDOW_BASE_H_
#define TALIQ_APP_FILEOPS_FILE_WINDOW_BASE_H_

#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/adapter_host.h"
#include "ui/framework/form.h"

class QLabel;

namespace taliq {
class tfs;
class tfs_taliq_adapter;
class TMacShell;
}  // namespace taliq

namespace taliq::ui {
class TImage2D;
class TZEMAdvancedButton;
class TZEMBevel;
class TZEMGlassMenu;
class TZEMGroupBox;
class TZEMLoader;
class TZEMProgressSlider;
class TZEMTransformer;
class TZEMVerticalBavel;
class T2DLink;
class T2DContactLink;
class TZEMElementsExplorer;
}  // namespace taliq::ui

namespace taliq::fileops {

class TFileWindowBase : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  // Whether this is the file popup (true) or the file window (false).
  explicit TFileWindowBase(bool popup);
  ~TFileWindowBase() override;
  bool IsPopup() const { return popup_; }

  // Whether the parts under "made by the window" exist. A window that the
  // application does not show at start may be made without them; MakeParts
  // makes them then (once), and the shared content reaches such a window
  // only through FileWindow() and PopupWindow(), which make its parts and
  // the shared controls first.
  bool PartsMade() const { return parts_made_; }
  virtual void MakeParts() {}

  // Made by the window.
  QWidget* Header = nullptr;
  // The area inside the shadow margin that holds the explorer and panels.
  QWidget* Body = nullptr;
  ui::TZEMAdvancedButton* AccountButton = nullptr;  // file window only
  QWidget* LeftPanel = nullptr;                     // file window only
  QWidget* RightPanel = nullptr;
  QWidget* ViewBarPanel = nullptr;
  QWidget* ViewBarControl = nullptr;
  // Sidebar sections: drives, locations, contacts, groups (file window only).
  std::array<ui::TZEMTransformer*, 4> Sections{};
  // The places block's links.
  std::vector<ui::T2DLink*> PlaceLinks;
  // Popup only: the drive list of its sidebar strip and the panel below it
  // that holds the location links.
  QWidget* DriveList = nullptr;
  QWidget* LocationPanel = nullptr;
  // Popup only: set while it runs as the application's popup.
  bool PopupMode = false;

  // Sidebar links the shared content keeps: locations (both windows),
  // contacts and groups (file window). Children of the sections.
  std::vector<ui::T2DLink*> LocationLinks;
  std::vector<ui::T2DContactLink*> ContactLinks;
  std::vector<ui::T2DContactLink*> GroupLinks;

  // Made by the shared content's Init.
  ui::TImage2D* Background = nullptr;
  ui::TZEMElementsExplorer* Explorer = nullptr;
  ui::TZEMLoader* Spinner = nullptr;
  ui::TZEMGlassMenu* TopGlass = nullptr;
  ui::TZEMGlassMenu* LeftGlass = nullptr;
  ui::TZEMGlassMenu* RightGlass = nullptr;
  ui::TZEMTransformer* InfoBlock = nullptr;
  ui::TZEMProgressSlider* ThumbSlider = nullptr;
  ui::TZEMAdvancedButton* ViewButton = nullptr;
  ui::TZEMAdvancedButton* SortButton = nullptr;
  ui::TZEMAdvancedButton* HistoryButton = nullptr;
  ui::TZEMVerticalBavel* ViewDivider = nullptr;
  ui::TZEMGroupBox* GroupBox = nullptr;
  QLabel* TitleLabel = nullptr;
  QLabel* DescriptionLabel = nullptr;  // file window only
  QLabel* SectionLabel = nullptr;      // file window only
  ui::TZEMBevel* SystemDivider = nullptr;
  ui::TZEMTransformer* SystemBlock = nullptr;
  std::array<ui::T2DLink*, 2> SystemLinks{};

  // Handlers of the file system's events (wired by the shared content).
  virtual void OnServiceAliasChanged(tfs_taliq_adapter* adapter, const std::string& new_name) = 0;
  virtual void OnFileDrivesRefresh() = 0;
  virtual void OnFileClear() = 0;
  // The listing the window asked for has ended, however few items it had.
  virtual void OnFileListingFinished() = 0;
  virtual void OnNewItemAvailable(tfs_taliq_adapter* adapter, TMacShell* shell,
                                  const std::string& image) = 0;
  virtual void OnItemUpdated(tfs_taliq_adapter* adapter, TMacShell* shell,
                             const std::string& image) = 0;
  virtual void OnNewRemoteItemAvailable(const RemoteItemNotice& notice) = 0;
  virtual bool OnItemAvailable(const std::string& full_name) = 0;
  virtual void OnItemRemoved(TMacShell* shell) = 0;
  virtual void OnItemRenamed(tfs_taliq_adapter* adapter, TZEMResourceType element,
                             const std::string& old_path, const std::string& new_path) = 0;
  virtual void OnDownloadCompleted(const std::string& path) = 0;
  virtual void OnItemRemovedByName(const std::string& full_name) = 0;
  // A file operation that wrote into or removed from `folders` (full paths)
  // has ended: a window showing one of them lists it again, so that what the
  // operation made or removed shows. Main thread.
  virtual void OnOperationEnded(const std::vector<std::string>& folders) = 0;
  virtual void OnUpdateView() = 0;
  virtual void OnItemCrypted(const std::string& full_name, const std::string& crypted_name) = 0;
  virtual void OnLargeIconAvailable(intptr_t tag, const std::string& picture) = 0;

  // Handlers of the explorer and the glass panels.
  virtual void OnMainPathChanged(tfs_taliq_adapter* adapter, const std::string& new_path) = 0;
  virtual void OnFileScaleChanged(int32_t& size) = 0;
  virtual void OnFileEmptyList(QString& text) = 0;
  virtual void FormResize() = 0;
  virtual void TopFormResize() = 0;

 protected:
  bool parts_made_ = true;

 private:
  bool popup_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_FILE_WINDOW_BASE_H_
