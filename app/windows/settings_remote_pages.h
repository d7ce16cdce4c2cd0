// The remote-service pages of the settings window: the list of the user's
// storage services with the kinds that can be added
// (`RemoteServicesFrame`) and one service's connection
// (`RemoteServicesConfigurationFrame`: alias, address and port, key and
// secret under the kind's own labels, Connect or Disconnect, Save).
//
// A service is a location row of the identity store whose location id is
// also the id of an adapter in the file system's adapter list. A new
// service gets a location id of the first 10 upper-case hex digits of the
// SHA-1 of a new GUID, and an adapter of its kind owned by the page until
// it is stored; storing writes the row and rebuilds the file system's list.
// Secrets and tokens are masked, with an eye button to show them. A stored
// port text that is not a decimal number counts as empty. Connecting to an
// SFTP server asks the user to trust the key it presents the first time
// (showing its fingerprint) and refuses a key that changed.
//
// Ownership: pages of the settings window. The configuration page owns the
// adapter of an unstored service; a stored service's adapter belongs to
// the file system. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_REMOTE_PAGES_H_
#define TALIQ_APP_WINDOWS_SETTINGS_REMOTE_PAGES_H_

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/settings_page.h"
#include "fs/location_type.h"

namespace taliq {
class tfs;
class tfs_taliq_adapter;
class tuid;
}  // namespace taliq

namespace taliq::ui {
class TRectangle2D;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMHTMLText;
class TZEMLabel;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

// The kind's icon on the configuration page; empty for the device kinds.
QString ServiceKindIcon(TZEMLocationType type);
// The address of a new service of `type` from the texts of the address
// and key fields (the scheme and the host part of one of them).
std::string NewServiceAddress(TZEMLocationType type, const std::string& address_text,
                              const std::string& key_text);
// A new location id: the first 10 upper-case hex digits of the SHA-1 of a
// new GUID in its short form.
std::string NewLocationId();

struct TRemoteServiceElement {
  std::string ID;
  ui::TRectangle2D* ServiceFrame = nullptr;
  ui::TImage2D* ServiceIcon = nullptr;
  ui::TZEMAdvancedButton* DeleteIcon = nullptr;
  ui::TZEMHTMLText* ServiceNameLabel = nullptr;
  ui::TZEMHTMLText* FreeSpaceLabel = nullptr;
};

class TRemoteServicesFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TRemoteServicesFrame(TZEMSettingsForm* window);
  ~TRemoteServicesFrame() override;
  // Rebuilds the list and starts the window's refresh timer.
  void Prepare() override;

  // Rebuilds the list of stored services.
  void ReloadServices();
  // The timer's tick: rebuilds the list when the stored services changed.
  void RemoteServicesTimerTimer();
  // Opens the configuration page for a new service of `type`.
  void AddService(TZEMLocationType type);
  // Opens the configuration page for the stored service `location_id`.
  void EditService(const std::string& location_id);
  // Asks, then deletes the stored service `location_id`.
  void DeleteService(const std::string& location_id);

  // The selection the configuration page works on.
  TZEMLocationType fServiceType = ltFTP;
  std::string fServiceLocationID;
  // Shared with the file system's list for a stored service, so that a
  // list rebuilt meanwhile cannot leave the page with a freed adapter; the
  // only reference to the adapter of a service not stored yet.
  std::shared_ptr<tfs_taliq_adapter> fServiceAdapter;

  const std::vector<TRemoteServiceElement>& Services() const { return rows_; }
  ui::TZEMLabel* ServicesAvailableCount = nullptr;
  ui::TZEMLabel* AvailableServicesInfoLabel = nullptr;
  // The kinds offered, in the order shown.
  std::vector<std::pair<TZEMLocationType, ui::TZEMAdvancedButton*>> KindButtons;

 private:
  std::string Signature() const;
  std::vector<TRemoteServiceElement> rows_;
  ui::TRectangle2D* list_box_ = nullptr;
  std::string signature_;
};

class TRemoteServicesConfigurationFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TRemoteServicesConfigurationFrame(TZEMSettingsForm* window);
  void Prepare() override;

  // Stores the service from the fields (a new row, or the stored one
  // updated) and rebuilds the file system's list; false with a prompt in
  // the field at fault.
  bool SaveService();
  // Connects or disconnects the service (storing a new one first).
  void ConnectClick();
  // Shows the adapter's connected state on the connect button.
  void ShowConnected(bool connected);

  ui::TImage2D* loginImage = nullptr;
  ui::TScene2D* LogionLayout = nullptr;
  ui::TZEMButton* ConnectButton = nullptr;
  ui::TZEMButton* ServiceSecondButton = nullptr;
  ui::TZEMTransformer* AliasEdit = nullptr;
  ui::TZEMTransformer* AddressEdit = nullptr;
  ui::TZEMTransformer* PortEdit = nullptr;
  ui::TZEMTransformer* KeyEdit = nullptr;
  ui::TZEMTransformer* SecretEdit = nullptr;
  ui::TZEMLabel* AliasCaption = nullptr;
  ui::TZEMLabel* AddressCaption = nullptr;
  ui::TZEMLabel* PortCaption = nullptr;
  ui::TZEMLabel* KeyCaption = nullptr;
  ui::TZEMLabel* SecretCaption = nullptr;

 private:
  TRemoteServicesFrame* Services() const;
  // Makes `field` an edit box or a memo of `height`.
  void SetFieldKind(ui::TZEMTransformer* field, bool memo, int height);
  // For an SFTP server: true when its key is recorded, or when the user
  // accepts the key it presents now (which is then recorded); a changed key
  // is refused. Other kinds: true.
  bool TrustServer(tfs_taliq_adapter& adapter);
  void LayOut(tfs_taliq_adapter& adapter);
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_REMOTE_PAGES_H_
