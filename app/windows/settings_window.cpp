/*
 * Hosts the settings pages in one window that takes the size of the current page and keeps a
 * history like a browser's. The slots pair a page name with a function that makes the page at
 * first use. frame_names_ and current_frame_ hold the history: ShowSetting starts a new one,
 * PushPage extends it and StepTo moves within it. A page is shown in a fixed order: the others are
 * hidden, BringUp sets title, size and fade, and ProcessFrame sets the arrows and runs the page's
 * Prepare. ProcessFrame reads current_frame_, so the index must be set before it.
 */
#include "app/windows/settings_window.h"

#include <QHideEvent>
#include <cmath>

#include "app/windows/settings_display_pages.h"
#include "app/windows/settings_page.h"
#include "app/windows/settings_product_pages.h"
#include "app/windows/settings_profile_pages.h"
#include "app/windows/settings_remote_pages.h"
#include "app/windows/settings_storage_page.h"
#include "app/windows/settings_texts.h"
#include "app/windows/settings_update_pages.h"
#include "app/windows/settings_welcome_page.h"
#include "foundation/application_table.h"
#include "fs/adapter_list.h"
#include "ui/framework/button.h"
#include "ui/framework/animation.h"
#include "ui/framework/control.h"
#include "ui/framework/window_registry.h"

namespace taliq::windows {

namespace {

// The window's size until the first page is brought up, equal to the size of the welcome page.
constexpr int kDesignWidth = 596;
constexpr int kDesignHeight = 412;

// A page with no preparation and no controls of its own yet.
class TPlainPage : public TSettingsPage {
 public:
  using TSettingsPage::TSettingsPage;
};

// Makes a page of type `Page` on the window it is given.
template <class Page>
std::function<TSettingsPage*(TZEMSettingsForm*)> Maker() {
  return [](TZEMSettingsForm* window) -> TSettingsPage* { return new Page(window); };
}

}  // namespace

TZEMSettingsForm::TZEMSettingsForm(SettingsServices services) : services_(std::move(services)) {
  // Comes before any page is made, so the product texts are in place when a page asks for them.
  RegisterSettingsResources();
  setWindowTitle("Settings");
  resize(kDesignWidth, kDesignHeight);

  // The pages in the order of the window; every page starts hidden.
  const auto plain = [](const char* name, int width, int height, const char* caption) {
    // Copies the name and caption pointers, not the characters, so they must be string literals or
    // live as long as the window.
    return [=](TZEMSettingsForm* window) -> TSettingsPage* {
      return new TPlainPage(window, name, width, height, caption);
    };
  };
  // These names are what links and OpenSettings pass in, and Pages() returns the pages in this
  // order. Nothing is built here; a slot just holds the way to make its page.
  slots_ = {
      {"WelcomeFrame", Maker<TWelcomeFrame>()},
      {"AudioSettingsFrame", Maker<TAudioSettingsFrame>()},
      {"StorageFrame", Maker<TStorageFrame>()},
      {"ProfilePasswordFrame", Maker<TProfilePasswordFrame>()},
      {"ProfileEditFrame", Maker<TProfileEditFrame>()},
      {"VideoSettingsFrame", plain("VideoSettingsFrame", 332, 180, "Video Settings")},
      {"UpdateConfigureFrame", Maker<TUpdateConfigureFrame>()},
      {"UpdateUninstallFrame", Maker<TUpdateUninstallFrame>()},
      {"BackgroundSettingsFrame", Maker<TBackgroundSettingsFrame>()},
      {"GraphicsRenderingFrame", Maker<TGraphicsRenderingFrame>()},
      {"TaliqAboutFrame", Maker<TTaliqAboutFrame>()},
      {"TaliqContactFrame", Maker<TTaliqContactFrame>()},
      {"TaliqPrivacyPolicyFrame", Maker<TTaliqPrivacyPolicyFrame>()},
      {"RemoteServicesFrame", Maker<TRemoteServicesFrame>()},
      {"RemoteServicesConfigurationFrame", Maker<TRemoteServicesConfigurationFrame>()},
      {"TwoKeyCredentialsFrame", plain("TwoKeyCredentialsFrame", 382, 230, "Credentials")},
      {"ThreeKeysCredentialsFrame", plain("ThreeKeysCredentialsFrame", 382, 250, "Credentials")},
      {"TaliqFrame", Maker<TTaliqFrame>()},
  };

  // One fade serves all pages; BringUp moves it to the page being shown.
  fade_ = new ui::TFloatAnimation(this);
  fade_->SetPropertyName("Opacity");
  fade_->SetStartValue(0);
  fade_->SetStopValue(1);
  fade_->SetDelay(0.1);
  fade_->SetDuration(0.3);
  fade_->SetTrigger("IsOpen=true");
  fade_->SetTriggerInverse("IsOpen=false");

  // Must exist before the first page is made, because Made hands each new page to it.
  styler_ = new ui::TZEMDialogStyler(this, false);
  styler_->OnNavigationClickLeft = [this](QObject* sender) { OnNavigationLeftClick(sender); };
  styler_->OnNavigationClickRight = [this](QObject* sender) { OnNavigationRightClick(sender); };
  RemoteServicesTimer.setInterval(1000);

  // A failing location's connect button follows its adapter while that
  // service's page is the current one.
  SetConnectButtonHook([this](const std::string& location_id, const std::string& caption,
                              const std::string& style) {
    // The hook can be called for any location at any time, so it acts just when the configuration
    // page is showing and the location is the one opened from the list.
    if (CurrentName() != "RemoteServicesConfigurationFrame") return;
    auto* list = PageAs<TRemoteServicesFrame>("RemoteServicesFrame");
    auto* page = PageAs<TRemoteServicesConfigurationFrame>("RemoteServicesConfigurationFrame");
    if (list == nullptr || page == nullptr || list->fServiceLocationID != location_id) return;
    page->ConnectButton->SetText(QString::fromStdString(caption));
    page->ConnectButton->SetStyle(QString::fromStdString(style));
  });
}

// The hook captures this window, so it has to be cleared before the window is gone.
TZEMSettingsForm::~TZEMSettingsForm() { SetConnectButtonHook(nullptr); }

// Makes the page on first use and returns the same one afterwards. A page therefore keeps the
// state of its controls between visits, apart from what its Prepare resets.
TSettingsPage* TZEMSettingsForm::Made(PageSlot& slot) {
  if (slot.page == nullptr) {
    slot.page = slot.make(this);
    styler_->AdoptFrame(slot.page);
  }
  return slot.page;
}

TSettingsPage* TZEMSettingsForm::Page(const QString& name) {
  for (PageSlot& slot : slots_) {
    if (slot.name == name) return Made(slot);
  }
  return nullptr;
}

const std::vector<TSettingsPage*>& TZEMSettingsForm::Pages() {
  // The slots are fixed after construction, so the sizes differ just until the first call, which
  // makes the pages still missing.
  if (pages_.size() != slots_.size()) {
    pages_.clear();
    for (PageSlot& slot : slots_) pages_.push_back(Made(slot));
  }
  return pages_;
}

// A null `keep` hides whatever is showing. Slots without a page are passed over, so hiding does
// not build one.
void TZEMSettingsForm::HideOtherPages(const TSettingsPage* keep) {
  for (const PageSlot& slot : slots_) {
    if (slot.page != nullptr && slot.page != keep && slot.page->Visible()) {
      slot.page->SetVisible(false);
    }
  }
}

// Empty while there is no history, which spares callers a range check.
QString TZEMSettingsForm::CurrentName() const {
  if (current_frame_ < 0 || current_frame_ >= frame_names_.size()) return {};
  return frame_names_[current_frame_];
}

void TZEMSettingsForm::BringUp(TSettingsPage* page, bool keep_centre) {
  ui::ResetTimers();
  // The fade may still be running for the previous page, so it is stopped before its parent and
  // setter are changed.
  fade_->Stop();
  fade_->SetEnabled(false);
  styler_->SetTitle(page->TagString);
  // Made transparent before it becomes visible; otherwise it would flash at full strength during
  // the fade's delay of 0.1 seconds.
  page->SetOpacity(0);
  page->SetVisible(true);
  page->SetX(kPageX);
  fade_->setParent(page);
  fade_->Setter = [page](double value) { page->SetOpacity(value); };

  const int new_width = int(std::lround(page->width() + kClientGrowWidth));
  const int new_height = int(std::lround(page->height() + kClientGrowHeight));
  if (keep_centre) {
    // Half the difference in size keeps the centre in place. Going from 700 to 500 wide moves the
    // window 100 to the right, and the reverse moves it 100 to the left. This must be worked out
    // before resize changes width() and height().
    const int dx = int(std::lround((width() - new_width) / 2.0));
    const int dy = int(std::lround((height() - new_height) / 2.0));
    move(x() + dx, y() + dy);
  }
  resize(new_width, new_height);
  fade_->SetEnabled(true);
  fade_->Start();
}

void TZEMSettingsForm::ShowSetting(const QString& frame_name, ui::TZEMGlassStyle style) {
  frame_names_ = {frame_name};
  current_frame_ = 0;
  TSettingsPage* found = Page(frame_name);
  HideOtherPages(found);
  if (found != nullptr) {
    BringUp(found, false);
    ProcessFrame(found);
  }
  // Centred after BringUp, which may have changed the window's size.
  ui::CentreOn(this, ui::ApplicationMainForm());
  styler_->ApplyStyle(style);
  Show();
  ResetLink(QString());
}

void TZEMSettingsForm::StepTo(int index) {
  TSettingsPage* found = Page(frame_names_[index]);
  HideOtherPages(found);
  if (found == nullptr) return;
  BringUp(found, true);
  // Set before ProcessFrame, which decides from it whether the left arrow is enabled.
  current_frame_ = index;
  ProcessFrame(found);
}

void TZEMSettingsForm::OnNavigationRightClick(QObject*) {
  if (current_frame_ + 1 < frame_names_.size()) StepTo(current_frame_ + 1);
}

void TZEMSettingsForm::OnNavigationLeftClick(QObject*) {
  if (current_frame_ > 0 && current_frame_ - 1 < frame_names_.size()) StepTo(current_frame_ - 1);
}

// Drops the entries after the current one, appends the name and steps to it. With the history A,
// B, C and A current, pushing D leaves A, D with D current.
void TZEMSettingsForm::PushPage(const QString& name) {
  // A sub-page replaces whatever lay ahead of the current entry.
  while (frame_names_.size() > current_frame_ + 1) frame_names_.removeLast();
  frame_names_.append(name);
  OnNavigationRightClick(this);
}

void TZEMSettingsForm::ProcessFrame(TSettingsPage* frame) {
  if (current_frame_ != 0) {
    styler_->EnableLeftButton();
  } else {
    styler_->DisableLeftButton();
  }
  styler_->DisableRightButton();
  // The welcome page has no way back even when it is not the first entry. This must follow the
  // enabling above, or it would be undone.
  if (frame->objectName() == "WelcomeFrame") styler_->DisableLeftButton();
  frame->Prepare();
}

// An Ask function among the services replaces the message box, and its answer is returned
// unchanged.
int TZEMSettingsForm::Ask(ui::TMessageDialogType type, const QString& text, const QString& buttons,
                          int default_button) {
  if (services_.Ask) return services_.Ask(this, type, text, buttons, default_button);
  return ui::InfoBoxManager().MessageDialog(this, type, text, buttons, default_button);
}

void TZEMSettingsForm::ShowError(const QString& text) {
  if (services_.Ask) {
    // The answer is dropped, as there is one button and nothing to choose.
    services_.Ask(this, ui::TMessageDialogType::mtError, text, "Ok", 0);
    return;
  }
  ui::InfoBoxManager().ShowError(this, text);
}

// Stops the timer so that it does not go on firing for a window nobody sees.
void TZEMSettingsForm::hideEvent(QHideEvent* event) {
  RemoteServicesTimer.stop();
  ui::TTaliq2DForm::hideEvent(event);
}

void OpenSettings(const QString& frame_name) {
  auto* window = ui::Windows().ZEMSettingsForm.As<TZEMSettingsForm>();
  if (window == nullptr) return;
  // Read once, so both comparisons see the same value. Targets 1 to 3 get the black style; 0 and 4
  // upwards get the white one.
  const uint8_t target = TargetApplicationID.load();
  window->ShowSetting(frame_name, target >= 1 && target <= 3 ? ui::TZEMGlassStyle::dsBlack
                                                             : ui::TZEMGlassStyle::dsWhite);
}

}  // namespace taliq::windows
