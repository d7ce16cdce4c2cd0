// TSetupForm: the setup program's wizard window. It shows one page of
// SetupPages at a time (the pages are frames laid over each other), moves
// forward and back with slide and fade animations, enters each page
// (ProcessFrame), follows the update engine through its events, and ends
// the program when the user leaves a final page, closes the window after
// confirmation, or nothing happens for 1,200,000 ms.
//
// The window is made after the engine (setup_state.h); making it wires the
// engine's events and starts the engine's thread.
//
// Ownership: the program's entry owns the window; the window owns its
// frames, controls, timers and animations. Threads: main thread only.
#ifndef TALIQ_SETUP_SETUP_FORM_H_
#define TALIQ_SETUP_SETUP_FORM_H_

#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "setup/engine/update_engine.h"
#include "setup/pages.h"
#include "ui/framework/form.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
class TFloatAnimation;
class TFrame2D;
class THtPanel;
class TImage2D;
class TRectangle2D;
class TScene2D;
class TZEM3DIcons;
class TZEMButton;
class TZEMCheckBox;
class TZEMDialogStyler;
class TZEMHTMLText;
class TZEMProgressSlider;
class TZEMScrollBar;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::setup {

// Interval of the running-applications timer and of the idle timer.
inline constexpr int kProcessRunningIntervalMs = 100;
inline constexpr int kIdleIntervalMs = 1200000;

// One row of the update list. The rows are children of the list; the
// vector only refers to them.
struct TUpdateElement {
  uint8_t ID = 0;
  ui::TRectangle2D* UpdateFrame = nullptr;
  // Fades the row's fill to dark grey while the pointer is over it.
  ui::TFloatAnimation* UpdateSelectAnimation = nullptr;
  ui::TImage2D* UpdateIcon = nullptr;
  ui::TZEM3DIcons* Animator = nullptr;
  ui::TZEMHTMLText* UpdateNameLabel = nullptr;
  ui::TZEMHTMLText* UpdateVersionLabel = nullptr;
  ui::TZEMHTMLText* UpdateSizeLabel = nullptr;
  ui::TZEMHTMLText* UpdateStatusLabel = nullptr;
  ui::TZEMCheckBox* UpdateCheckBox = nullptr;
};

// Starts decoding, on threads of the returned prefetch, the skins that the
// wizard and the message-box window use before their first paint, so that
// building them finds them decoded. Main thread, before the windows are
// made; the run keeps the prefetch until it ends, which stops and joins its
// threads.
[[nodiscard]] ui::SkinPrefetch PrefetchWizardSkins();

class TSetupForm : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  // FormCreate: builds the pages, wires the engine's events and starts the
  // engine's thread.
  TSetupForm();
  ~TSetupForm() override;

  // FormShow: the first showing (hidden and nothing else in silent mode).
  // `pictures_ready`, when given, runs before the first page takes its picture
  // from the image store; it returns false when the pictures cannot come, and
  // the window then never shows. The first frame is drawn before the window
  // maps and put into it right after, so it never shows empty.
  void ShowFirstTime(const std::function<bool()>& pictures_ready = {});
  // Closes as a session shutdown does: no question, timers stopped, window
  // hidden, loop ended.
  void CloseBySession();
  // The product message box about another running instance.
  void ShowOtherInstanceMessage();

  // Navigation.
  void OnNavigationRightClick();
  void OnNavigationLeftClick();
  // Shows the page `name` next; nothing when it is not in SetupPages.
  void JumpToPage(std::string_view name);
  // Enters the page whose frame is `frame`; nothing for null.
  void ProcessFrame(ui::TScene2D* frame);
  void FramesCheck();

  // Engine events.
  void OnInitialization();
  void OnNewUpdateInstall();
  void OnNoInstall();
  void OnNoUpdate();
  void OnUnableInstall();
  void OnUnableUpdate();
  void OnDownloadProgress();
  void OnInstallProgress();
  void OnRegister();
  void OnFinish();
  // A package failed: the network-error page, whose "Try Again" starts a new
  // run.
  void OnRunFailed();
  // Another setup program holds the run: the other-instance message, then
  // the end; a hidden or silent wizard ends at once.
  void OnOtherRun();

  // Page actions.
  void TryAgainAction();
  void ThankYouFinish();
  void ForceUpdate();
  void RepairRun();
  void UninstallRun();
  void BuildUpdateList();
  void UpdateElementClicked(int row);
  void OnUpdateCheckboxChanged();
  // A step of row `row`'s hover fade: replays its icon while the pointer is
  // over the row.
  void TriggerIconAnimation(int row);
  // The pointer reached row `row`'s check box: the row stops fading.
  void MouseInCheck(int row);
  // The list's scroll bar moved to `position`.
  void UpdatesScroll(int32_t& position);
  // The wheel over the update list.
  void InternalMouseWheel(int wheel_delta);

  // FormCloseQuery: whether the window may close now (may ask).
  bool FormCloseQuery();

  // What tests and the demo read.
  // The frame of page `name` (null for no page), its controls made (EnsurePage).
  ui::TFrame2D* Frame(std::string_view name);
  // The page actually shown; empty while the window is hidden.
  QString PageOnScreen() const;
  QString Caption() const;
  // Whether the forward and backward plates are on (shown, or fading in).
  bool ForwardEnabled() const;
  bool BackEnabled() const;
  ui::TZEMDialogStyler* DialogStyler() const { return styler_; }
  ui::TZEMCheckBox* LicenseStepCheckBox() {
    EnsurePage(kLicenseFrame);
    return license_check_;
  }
  ui::TZEMTransformer* LicenseWhiteBox() {
    EnsurePage(kLicenseFrame);
    return license_box_;
  }
  // The licence's text panel; made on first use (at the latest when its page
  // comes in), as it is slow to make and most runs never show it.
  ui::THtPanel* LicenseHTMLLayout();
  ui::TZEMProgressSlider* LicenseScaler() {
    EnsurePage(kLicenseFrame);
    return scaler_;
  }
  ui::TZEMCheckBox* WelcomeUninstallCheckBox() const { return welcome_uninstall_check_; }
  // The controls of pages filled on first use make their page first.
  ui::TZEMCheckBox* ThankYouLaunchCheckBox() {
    EnsurePage(kThankYouFrame);
    return thank_launch_check_;
  }
  ui::TZEMCheckBox* ThankYouFirewallCheckBox() {
    EnsurePage(kThankYouFrame);
    return thank_firewall_check_;
  }
  ui::TZEMCheckBox* ThankYouDefaultAppCheckBox() {
    EnsurePage(kThankYouFrame);
    return thank_default_check_;
  }
  ui::TZEMButton* ThankYouButton() {
    EnsurePage(kThankYouFrame);
    return thank_you_button_;
  }
  ui::TZEMButton* NetworkTryAgainButton() {
    EnsurePage(kNetworkErrorFrame);
    return try_again_button_;
  }
  ui::TZEMButton* TaliqRunningButton() {
    EnsurePage(kTaliqRunningFrame);
    return running_button_;
  }
  ui::TZEMHTMLText* InstallerStepStatus() const { return install_status_; }
  ui::TZEMProgressSlider* InstallProgress() const { return install_progress_; }
  // The bar's value and maximum in bytes (the bar itself works in floats).
  int64_t ProgressValue() const { return progress_value_; }
  int64_t ProgressMax() const { return progress_max_; }
  ui::TZEMTransformer* UpdatesList() {
    EnsurePage(kUpdateFrame);
    return updates_list_;
  }
  ui::TZEMScrollBar* UpdatesScrollBar() {
    EnsurePage(kUpdateFrame);
    return updates_scroll_bar_;
  }
  // The update notes' text panel; made on first use as the licence's is.
  ui::THtPanel* NotesHTMLLayout();
  const std::vector<TUpdateElement>& UpdateElements() const { return update_elements_; }
  bool Shown() const { return shown_; }
  QTimer& IdleTimer() { return idle_timer_; }
  QTimer& ProcessRunning() { return process_running_; }

  // Asks the close question through the message-box service; returns the
  // 0-based button pressed ("Yes" 0, "No" 1) or -1. Tests replace it.
  std::function<int(const QString& text)> AskQuestion;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::TFrame2D* MakePage(std::string_view name);
  // Makes the controls of page `name` when it is one of those filled on first use and not
  // filled yet; nothing otherwise. Before the page is shown, entered or its controls read.
  void EnsurePage(std::string_view name);
  void FillAccountControlPage();
  void FillLicencePage();
  void FillUpdatePage();
  void FillUpToDatePage();
  void FillNetworkErrorPage();
  void FillRunningPage();
  void FillThankYouPage();
  void FillNoInternetPage();
  ui::TImage2D* MakePicture(ui::TScene2D* page, int size_w, int size_h, int x, int y);
  ui::TZEMHTMLText* MakeText(QWidget* parent, const QString& html, int x, int y, int w, int h);
  ui::TZEMButton* MakeButton(QWidget* parent, const QString& text, const QString& style, int x,
                             int y, int width);
  ui::TZEMCheckBox* MakeCheckBox(QWidget* parent, const QString& text);
  ui::TZEMTransformer* MakeWhiteBox(QWidget* parent, int x, int y, int w, int h);
  ui::THtPanel* MakeHtmlLayout(ui::TZEMTransformer* box);
  // Makes the text panels of `frame` that are not made yet, before the frame is first shown.
  void MakePanelsOf(const ui::TFrame2D* frame);
  // Makes the native window (unmapped) and draws the whole frame into its
  // backing store.
  void DrawBeforeMapping();
  // Shows `html` in a white box's panel from its top, with the box's bar
  // set to the document's height.
  void ShowHtml(ui::TZEMTransformer* box, ui::THtPanel* panel, const QString& html);
  void ScrollWhiteBox(ui::TZEMTransformer* box, int wheel_delta);
  void ZoomLicence(float value);
  void ApplyColourScheme();
  void ApplyTypeCaptions();
  void SetPageCaption(std::string_view page, const std::string& caption);
  void ShowCaptionOf(ui::TScene2D* frame);
  void SetForward(bool on);
  void SetBack(bool on);
  void SetProgressMax(int64_t value);
  void SetProgressValue(int64_t value);
  void RestartIdle();
  void StopIdle();
  void PlaySprite(ui::TImage2D* image, const QString& folder);
  void PlayDual(ui::TImage2D* image, const QString& first, const QString& second);
  void StopSprite();
  void Slide(ui::TFrame2D* incoming, bool forward);
  void InstallAction();
  void UninstallAction();
  void LayOutThankYou();
  // After a no or unable result: the page that follows the install page
  // comes in when the install page is on screen and no run is active.
  void LeaveIdleInstallPage();
  bool RunActive() const;
  bool DarkScheme() const;

  std::map<std::string, ui::TFrame2D*, std::less<>> frames_;
  // The pages whose controls are not made yet.
  std::set<std::string, std::less<>> unfilled_;
  // The update type when the window was made, which the pages filled later still show.
  const TTaliqUpdateType created_type_;
  std::map<std::string, std::string, std::less<>> captions_;
  ui::TZEMDialogStyler* styler_ = nullptr;
  ui::TFrame2D* active_frame_ = nullptr;
  std::unique_ptr<ui::TZEM3DIcons> sprite_;
  std::map<std::string, ui::TImage2D*, std::less<>> pictures_;
  ui::TImage2D* update_icon_ = nullptr;

  ui::TFloatAnimation* out_slide_ = nullptr;
  ui::TFloatAnimation* out_opacity_ = nullptr;
  ui::TFloatAnimation* in_slide_ = nullptr;
  ui::TFloatAnimation* in_opacity_ = nullptr;
  ui::TFrame2D* outgoing_ = nullptr;

  QTimer process_running_;
  QTimer idle_timer_;
  bool shown_ = false;
  // An opaque window (no compositing manager): each paint first clears what it covers, which
  // the screen shows black and a grab of the window transparent, as with a translucent one.
  bool opaque_ = false;

  ui::TZEMCheckBox* welcome_uninstall_check_ = nullptr;
  ui::TZEMHTMLText* copyright_ = nullptr;
  ui::TZEMCheckBox* license_check_ = nullptr;
  ui::TZEMTransformer* license_box_ = nullptr;
  ui::THtPanel* license_panel_ = nullptr;
  QString license_html_;
  ui::TZEMProgressSlider* scaler_ = nullptr;
  ui::TZEMHTMLText* no_internet_text_ = nullptr;
  ui::TZEMButton* no_internet_close_ = nullptr;
  ui::TZEMButton* try_again_button_ = nullptr;
  ui::TZEMButton* running_button_ = nullptr;
  ui::TZEMButton* up_to_date_button_ = nullptr;
  ui::TZEMCheckBox* thank_default_check_ = nullptr;
  ui::TZEMCheckBox* thank_firewall_check_ = nullptr;
  ui::TZEMCheckBox* thank_launch_check_ = nullptr;
  ui::TZEMButton* thank_you_button_ = nullptr;
  ui::TZEMHTMLText* install_status_ = nullptr;
  ui::TZEMProgressSlider* install_progress_ = nullptr;
  int64_t progress_value_ = 0;
  int64_t progress_max_ = 100;
  ui::TZEMTransformer* updates_list_ = nullptr;
  ui::TZEMScrollBar* updates_scroll_bar_ = nullptr;
  ui::TZEMTransformer* notes_box_ = nullptr;
  ui::THtPanel* notes_panel_ = nullptr;
  std::vector<TUpdateElement> update_elements_;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_SETUP_FORM_H_
