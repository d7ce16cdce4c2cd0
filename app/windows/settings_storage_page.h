// `TStorageFrame`: the settings page of the user's device locations. It
// lists the account's location rows of the user's own computers and devices
// (storage services are not listed) and edits the selected one's proxy,
// transfer limits, bandwidth limits, indexing, hidden and system files and
// security level; every change is written at once into the location row,
// which the identity store sends to the user's other devices.
//
// The proxy port must be a whole number from 1 to 65535 (or empty, no
// port): any other text is refused with the field's error prompt and
// nothing of the change is stored.
//
// Ownership: a page of the settings window; it owns its rows and controls.
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_STORAGE_PAGE_H_
#define TALIQ_APP_WINDOWS_SETTINGS_STORAGE_PAGE_H_

#include <QString>
#include <QTimer>
#include <array>
#include <string>
#include <vector>

#include "app/windows/settings_page.h"
#include "foundation/number_format.h"

namespace taliq {
class tuid;
}

namespace taliq::ui {
class TRectangle2D;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMCheckBox;
class TZEMHTMLText;
class TZEMLabel;
class TZEMProgressSlider;
class TZEMRadioButton;
class TZEMScrollBar;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

struct TLocationElement {
  QString ID;
  ui::TRectangle2D* LocationFrame = nullptr;
  ui::TImage2D* LocationIcon = nullptr;
  ui::TZEMAdvancedButton* DeleteImage = nullptr;
  ui::TZEMHTMLText* LocationNameLabel = nullptr;
  ui::TZEMHTMLText* SecurityTypeLabel = nullptr;
  ui::TZEMHTMLText* TotalSizeLabel = nullptr;
  ui::TZEMHTMLText* FreeSizeLabel = nullptr;
  ui::TZEMHTMLText* LastIPLabel = nullptr;
};

// The label of the index priority slider's rounded value.
QString IndexPriorityName(double value);
// The label of a bandwidth slider: "Unlimited <word>" at 0, else
// "<Word> 1,024.00 kb/s" (in `format`, grouped, two decimals).
QString BandwidthText(double value, const QString& word,
                      const NumberFormat& format = FormatSettings());

class TStorageFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TStorageFrame(TZEMSettingsForm* window);
  ~TStorageFrame() override;

  // Plays the page icon and rebuilds the list.
  void Prepare() override;

  // Rebuilds the list and selects its first row.
  void Refresh();
  // Selects the row `sender` and fills the controls from it.
  void LocationElementClicked(ui::TScene2D* sender);
  void UploadSliderChanged(double value);
  void DownloadSliderChanged(double value);
  void IndexPriorityChanged(double value);
  // Writes every control into the selected row; nothing while Loading.
  void LocationChanged();
  void OnIndexingFinished();
  // Asks, then soft-deletes the row of `sender`'s Tag.
  void DeleteLocationConfirmation(int row);
  // Shortens `item` from its middle until it is narrower than
  // `max_allowed` pixels.
  QString AdjustPathName(const QString& item, int max_allowed);

  int CurrentLocation = -1;
  bool Loading = false;
  const std::vector<TLocationElement>& LocationElements() const { return elements_; }

  // The controls the page makes.
  std::array<ui::TZEMRadioButton*, 3> ProxyTypeRadios{};
  ui::TZEMTransformer* ProxyAddressEdit = nullptr;
  ui::TZEMTransformer* ProxyPortEdit = nullptr;
  ui::TZEMTransformer* ProxyUsernameEdit = nullptr;
  ui::TZEMTransformer* ProxyPasswordEdit = nullptr;
  ui::TZEMTransformer* UploadsEdit = nullptr;
  ui::TZEMTransformer* DownloadsEdit = nullptr;
  ui::TZEMTransformer* PerIPEdit = nullptr;
  ui::TZEMTransformer* MaxConnectionsEdit = nullptr;
  ui::TZEMProgressSlider* UploadSlider = nullptr;
  ui::TZEMProgressSlider* DownloadSlider = nullptr;
  ui::TZEMProgressSlider* IndexPrioritySlider = nullptr;
  std::array<ui::TZEMProgressSlider*, 2> IndexProgress{};
  ui::TZEMCheckBox* IdleCheck = nullptr;
  ui::TZEMCheckBox* IndexCheck = nullptr;
  ui::TZEMCheckBox* HiddenFilesCheck = nullptr;
  ui::TZEMCheckBox* SystemFilesCheck = nullptr;
  std::array<ui::TZEMRadioButton*, 3> SecurityRadios{};
  ui::TZEMScrollBar* ScrollBar = nullptr;
  // Enabled only for this device's own location: indexes it again.
  ui::TZEMButton* ReindexButton = nullptr;
  ui::TRectangle2D* LocationStepAvailable = nullptr;
  ui::TZEMLabel* UploadBandwidthLimit = nullptr;
  ui::TZEMLabel* DownloadBandwidthLimit = nullptr;
  ui::TZEMLabel* IndexPriorityLabel = nullptr;
  ui::TZEMLabel* StorageFile = nullptr;
  ui::TZEMLabel* StorageFolder = nullptr;
  ui::TZEMLabel* StorageSize = nullptr;
  ui::TImage2D* StorageSettingsImage = nullptr;
  QTimer RefreshTimer;

 private:
  tuid* Store() const;
  // The "location_id" of this device's own location row.
  std::string OwnLocationId() const;
  void ScrollTo(int offset);

  std::vector<TLocationElement> elements_;
  ui::TScene2D* list_ = nullptr;
  // The port field was emptied by a refusal: the stored port stands until
  // the field is edited again. While refusing, the emptying writes nothing.
  bool port_refused_ = false;
  bool refusing_ = false;
  // Count fields emptied by a refusal of a value past their range: their
  // stored values stand until they are edited again.
  std::vector<ui::TZEMTransformer*> refused_counts_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_STORAGE_PAGE_H_
