#include "setup/setup_form.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <filesystem>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "identity/config_keys.h"
#include "platform/spawn.h"
#include "setup/licence_text.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
#include "setup/setup_state.h"
#include "setup/uninstall.h"
#include "setup/wizard_texts.h"
#include "setup/wizard_widgets.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::setup {
namespace {

// The window's design: the page area inside the glass frame.
constexpr int kClientWidth = 512 + 14;
constexpr int kClientHeight = 378 + 14;
constexpr int kPlateWidth = 44;
constexpr int kCaptionHeight = 44;
constexpr int kPageX = 8;
constexpr int kPageY = 8;
constexpr int kPageWidth = 494;
constexpr int kPageHeight = 364;
constexpr int kPictureY = 8;

const QColor kGreyText(0xA5, 0xA5, 0xA5);
const QColor kLinkGrey(0x80, 0x80, 0x80);

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

std::string Name() { return TargetDisplayName(); }

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The installer renames a bundle on the Desktop but keeps its executable,
// which carries the stem of the bundle name in the application table; the
// bundle opens through that executable, else through the desktop's opener.
void OpenInstalledBundle(const std::string& bundle, uint8_t target) {
  if (const TZEMApplication* row = FindApplication(target)) {
    std::string stem(row->bundle);
    if (stem.ends_with(".app")) stem.resize(stem.size() - 4);
    const std::string executable = bundle + "/Contents/MacOS/" + stem;
    if (access(executable.c_str(), X_OK) == 0) {
      platform::StartProgram(executable, {});
      return;
    }
  }
  platform::OpenWithDefault(bundle);
}

}  // namespace

TSetupForm::TSetupForm() {
  setWindowTitle("Setup");
  setFixedSize(kClientWidth + 2 * kPlateWidth, kClientHeight + kCaptionHeight);
  const bool dark = DarkScheme();
  SetFill(dark ? QColor(0x22, 0x24, 0x29) : QColor(0xF6, 0xF7, 0xF9));

  caption_ = new ui::TZEMHTMLText(this);
  caption_->SetBounds(kPlateWidth, 8, kClientWidth, kCaptionHeight - 8);
  caption_->SetHorzTextAlign(ui::TTextAlign::Center);
  caption_->SetVertTextAlign(ui::TTextAlign::Center);
  QFont caption_font = ui::CaptionFont();
  caption_font.setPixelSize(18);
  caption_->SetFont(caption_font);
  caption_->SetFontColor(dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x30, 0x34, 0x3C));
  caption_->SetHitTest(false);

  left_plate_ = new TNavigationPlate(this, false, dark);
  left_plate_->SetBounds(0, kCaptionHeight, kPlateWidth, kClientHeight - 14);
  left_plate_->OnPress = [this] { OnNavigationLeftClick(); };
  right_plate_ = new TNavigationPlate(this, true, dark);
  right_plate_->SetBounds(kPlateWidth + kClientWidth, kCaptionHeight, kPlateWidth,
                          kClientHeight - 14);
  right_plate_->OnPress = [this] { OnNavigationRightClick(); };

  content_ = new ui::TScene2D(this);
  content_->SetBounds(kPlateWidth, kCaptionHeight, kClientWidth, kClientHeight);

  for (std::string_view page : kAllPages) MakePage(page);
  const QString button_style = dark ? "blue" : "gray";
  const ui::TCheckBoxStyle box_style =
      dark ? ui::TCheckBoxStyle::cbsWhite : ui::TCheckBoxStyle::cbsBlack;
  const TTaliqUpdateType type = CurrentUpdateType();

  // Up-to-date page.
  ui::TScene2D* up_to_date = Frame(kUpToDateFrame);
  pictures_[std::string(kUpToDateFrame)] = MakePicture(up_to_date, 198, 256, 148, kPictureY);
  ui::TZEMHTMLText* up_text = MakeText(up_to_date, "This software is already installed on your computer.",
                                       0, 290, kPageWidth, 20);
  up_text->SetHorzTextAlign(ui::TTextAlign::Center);
  up_to_date_button_ = MakeButton(up_to_date, "Finish", button_style, 208, 331, 80);
  up_to_date_button_->OnClick = [](ui::TScene2D*) { EndProgram(); };

  // Network-error page.
  ui::TScene2D* network = Frame(kNetworkErrorFrame);
  ui::TImage2D* error_picture = MakePicture(network, 256, 256, 119, kPictureY);
  pictures_[std::string(kNetworkErrorFrame)] = error_picture;
  const int text_y = error_picture->y() + error_picture->height() - 4;
  ui::TZEMHTMLText* network_text = MakeText(
      network,
      Q(FullBoldName(type)) + " was unable to connect to server!<br><br>Please make sure you "
                              "are connected to the Internet and try again.",
      error_picture->x(), text_y, 280, 60);
  network_text->SetURLColor(kLinkGrey);
  try_again_button_ = MakeButton(network, "Try Again", "red", error_picture->x(),
                                 network_text->y() + network_text->height() + 2, 0);
  try_again_button_->OnClick = [this](ui::TScene2D*) { TryAgainAction(); };
  ui::TZEMButton* network_close =
      MakeButton(network, "Cancel Process", "red",
                 try_again_button_->x() + try_again_button_->width() + 56, try_again_button_->y(), 0);
  network_close->OnClick = [](ui::TScene2D*) { EndProgram(); };

  // Account-control page (never in the page list on this platform).
  ui::TScene2D* uac = Frame(kUACFrame);
  pictures_[std::string(kUACFrame)] = MakePicture(uac, 256, 256, 119, kPictureY);
  MakeText(uac,
           "<b>Taliq requires</b> that you authorize <b>installer program</b> to modify your "
           "system!",
           0, 270, kPageWidth, 40)
      ->SetHorzTextAlign(ui::TTextAlign::Center);
  ui::TZEMHTMLText* uac_text = MakeText(
      uac,
      "<b>User Account Control (UAC)</b> is a technology and security infrastructure introduced "
      "by Microsoft starting from Windows Vista.<br><br>For more information please visit <a "
      "href=\"https://learn.microsoft.com/windows/security/application-security/"
      "application-control/user-account-control/\">What is User Account Control</a>.",
      0, 300, kPageWidth, 60);
  uac_text->SetHorzTextAlign(ui::TTextAlign::Center);
  uac_text->SetHitTest(true);
  uac_text->OnAnchorClick = [](ui::TScene2D*, const QString& anchor) {
    if (process().os) process().os->open_url(anchor.toStdString());
  };

  // Running page.
  ui::TScene2D* running = Frame(kTaliqRunningFrame);
  pictures_[std::string(kTaliqRunningFrame)] = MakePicture(running, 256, 256, 119, 0);
  MakeText(running,
           "Taliq applications are currently running!<br>Please close <b>all open</b> programs to "
           "continue!",
           0, 256, kPageWidth, 40)
      ->SetHorzTextAlign(ui::TTextAlign::Center);
  running_button_ = MakeButton(running, "Force Update", "red", 194, 320, 0);
  running_button_->OnClick = [this](ui::TScene2D*) { ForceUpdate(); };

  // Thank-you page.
  ui::TScene2D* thanks = Frame(kThankYouFrame);
  pictures_[std::string(kThankYouFrame)] = MakePicture(thanks, 256, 256, 119, 0);
  thank_default_check_ = MakeCheckBox(thanks, "Register " + Q(Name()) +
                                                  " as default media engine <u>(Recommended)</u>");
  thank_firewall_check_ = MakeCheckBox(
      thanks, "Register " + Q(Name()) + " with system FireWall <u>(Required by Omnira)</u>");
  thank_launch_check_ = MakeCheckBox(thanks, "Launch " + Q(Name()) + " application");
  for (ui::TZEMCheckBox* box : {thank_default_check_, thank_firewall_check_, thank_launch_check_}) {
    box->SetStyle(box_style);
    box->SetChecked(true);
  }
  thank_you_button_ = MakeButton(thanks, "Finish", button_style, 208, 324, 80);
  thank_you_button_->OnClick = [this](ui::TScene2D*) { ThankYouFinish(); };

  // Welcome page.
  ui::TScene2D* welcome = Frame(kWelcomeFrame);
  pictures_[std::string(kWelcomeFrame)] = MakePicture(welcome, 256, 256, 119, 16);
  copyright_ = MakeText(welcome, "Copyright &copy; 2026 Taliq Software. All rights reserved.", 0,
                        340, kPageWidth, 16);
  copyright_->SetHorzTextAlign(ui::TTextAlign::Center);
  welcome_uninstall_check_ =
      MakeCheckBox(welcome, "I would like to remove " + Q(Name()) + " from my computer");
  welcome_uninstall_check_->SetStyle(box_style);
  welcome_uninstall_check_->SetY(310);
  welcome_uninstall_check_->OnChange = [this](QObject*) {
    SetForward(welcome_uninstall_check_->isChecked());
  };
  welcome_uninstall_check_->SetVisible(type == TTaliqUpdateType::upUninstall);

  // Licence page.
  ui::TScene2D* licence = Frame(kLicenseFrame);
  license_browser_ = new QTextBrowser(licence);
  license_browser_->setGeometry(0, 0, kPageWidth, 324);
  license_browser_->setOpenLinks(false);
  license_browser_->setFrameShape(QFrame::NoFrame);
  license_browser_->document()->setDefaultStyleSheet(
      "* { padding:2px 2px 2px 2px; font-family:verdana; font-size:12px; }");
  license_browser_->setStyleSheet("QTextBrowser { background: white; border-radius: 6px; }");
  if (auto bytes = FindProgramResource(kLicenceResource)) {
    license_browser_->setHtml(QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()),
                                                int(bytes->size())));
  }
  license_check_ = MakeCheckBox(licence, "I agree to terms and conditions in this license");
  license_check_->SetStyle(box_style);
  license_check_->SetPosition(-2 + 4, 336);
  license_check_->OnChange = [this](QObject*) { SetForward(license_check_->isChecked()); };

  // Update page.
  ui::TScene2D* update = Frame(kUpdateFrame);
  update_icon_ = new ui::TImage2D(update);
  update_icon_->SetBounds(0, 0, 80, 80);
  update_icon_->SetHitTest(false);
  MakeText(update,
           "<b><font size=\"16\">New software is available for your computer.</font></b><br><br>"
           "If you don't want to install now, you can modify the settings and disable all future "
           "updates.",
           92, 4, kPageWidth - 92, 72)
      ->SetWordWrap(true);
  updates_list_ = new ui::TScene2D(update);
  updates_list_->SetBounds(0, 80, kPageWidth, 98);
  updates_list_->setAutoFillBackground(true);
  notes_browser_ = new QTextBrowser(update);
  notes_browser_->setGeometry(0, 190, kPageWidth, 144);
  notes_browser_->setOpenLinks(false);
  notes_browser_->setFrameShape(QFrame::NoFrame);
  notes_browser_->document()->setDefaultStyleSheet(
      "* { padding:2px 2px 2px 2px; font-family:verdana; font-size:12px; }");
  MakeText(update,
           "<b>Note</b>: Use of this software is subject to the original Software License "
           "Agreement(s) that accompanied the software being updated.",
           0, 190 + 144 + 4, kPageWidth, 26)
      ->SetWordWrap(true);

  // Captions.
  SetPageCaption(kUpdateFrame, type == TTaliqUpdateType::upRepair
                                   ? "<b>List of repairs</b> to be done"
                                   : "<b>New updates</b> are available");
  SetPageCaption(kUACFrame, "<b>Microsoft Windows</b> User Account Control");
  SetPageCaption(kNetworkErrorFrame, "<b>Problem</b> with Network");
  SetPageCaption(kNoInternetFrame, "<b>Internet</b> Unavailable");
  SetPageCaption(kUpToDateFrame, "<b>Taliq Software</b> is up to date");
  SetPageCaption(kTaliqRunningFrame, "<b>Taliq Software</b> is currently running!");
  SetPageCaption(kLicenseFrame, "<b>License</b> Agreement");

  // No-internet page.
  ui::TScene2D* no_internet = Frame(kNoInternetFrame);
  ui::TImage2D* no_internet_picture = MakePicture(no_internet, 256, 256, 119, kPictureY);
  pictures_[std::string(kNoInternetFrame)] = no_internet_picture;
  no_internet_text_ = MakeText(no_internet, "", no_internet_picture->x(),
                               no_internet_picture->y() + no_internet_picture->height() - 4, 280,
                               40);
  no_internet_close_ = MakeButton(no_internet, "Cancel Process", "red", 0, 320, 0);
  no_internet_close_->OnClick = [](ui::TScene2D*) { EndProgram(); };

  // Install page.
  ui::TScene2D* install = Frame(kInstallFrame);
  pictures_[std::string(kInstallFrame)] = MakePicture(install, 256, 256, 119, 16);
  install_status_ = MakeText(install, "Please wait...", 0, 304, kPageWidth, 17);
  install_status_->SetHorzTextAlign(ui::TTextAlign::Center);
  install_progress_ = new TWizardProgressBar(install, dark);
  install_progress_->SetBounds(82, 330, 330, 14);

  ApplyTypeCaptions();

  // Animations between pages.
  auto make_animation = [this](double duration, double delay, bool inverse) {
    auto* animation = new ui::TFloatAnimation(this);
    animation->SetDuration(duration);
    animation->SetDelay(delay);
    animation->SetInverse(inverse);
    return animation;
  };
  out_slide_ = make_animation(0.3, 0, false);
  out_opacity_ = make_animation(0.1, 0, true);
  in_slide_ = make_animation(0.4, 0, true);
  in_opacity_ = make_animation(0.5, 0.2, false);
  out_opacity_->OnFinish = [this](ui::TAnimation*) {
    if (outgoing_ != nullptr && outgoing_ != active_frame_) outgoing_->SetVisible(false);
    outgoing_ = nullptr;
  };

  process_running_.setInterval(kProcessRunningIntervalMs);
  connect(&process_running_, &QTimer::timeout, this, [this] {
    if (process().os && process().os->RunningCount() > 1) return;
    process_running_.stop();
    JumpToPage(kInstallFrame);
  });
  idle_timer_.setInterval(kIdleIntervalMs);
  connect(&idle_timer_, &QTimer::timeout, this, [] { EndProgram(); });

  if (type == TTaliqUpdateType::upUpdate || type == TTaliqUpdateType::upRepair) {
    UpdateEngine->SetStrictUpdate(false);
  }
  TTaliqUpdate& engine = *UpdateEngine;
  engine.OnInitialization = [this](TTaliqUpdate&) { OnInitialization(); };
  engine.OnNewInstall = [this](TTaliqUpdate&) { OnNewUpdateInstall(); };
  engine.OnNewUpdate = [this](TTaliqUpdate&) { OnNewUpdateInstall(); };
  engine.OnNoInstall = [this](TTaliqUpdate&) { OnNoInstall(); };
  engine.OnUnableInstall = [this](TTaliqUpdate&) { OnUnableInstall(); };
  engine.OnNoUpdate = [this](TTaliqUpdate&) { OnNoUpdate(); };
  engine.OnUnableUpdate = [this](TTaliqUpdate&) { OnUnableUpdate(); };
  engine.OnDownloadProgress = [this](TTaliqUpdate&) { OnDownloadProgress(); };
  engine.OnInstallProgress = [this](TTaliqUpdate&) { OnInstallProgress(); };
  engine.OnRegister = [this](TTaliqUpdate&) { OnRegister(); };
  engine.OnFinish = [this](TTaliqUpdate&) { OnFinish(); };
  engine.OnRunFailed = [this](TTaliqUpdate&) { OnRunFailed(); };
  engine.SetBetaTester(true);
  idle_timer_.start();
}

TSetupForm::~TSetupForm() {
  if (UpdateEngine) {
    TTaliqUpdate& engine = *UpdateEngine;
    engine.OnInitialization = engine.OnNewInstall = engine.OnNewUpdate = engine.OnNoInstall =
        engine.OnUnableInstall = engine.OnNoUpdate = engine.OnUnableUpdate =
            engine.OnDownloadProgress = engine.OnInstallProgress = engine.OnRegister =
                engine.OnFinish = engine.OnRunFailed = nullptr;
  }
  if (sprite_) sprite_->UnregisterAnimation();
}

ui::TScene2D* TSetupForm::MakePage(std::string_view name) {
  auto* page = new ui::TScene2D(content_);
  page->setObjectName(Q(name));
  page->SetBounds(kPageX, kPageY, kPageWidth, kPageHeight);
  page->SetVisible(false);
  frames_.emplace(std::string(name), page);
  return page;
}

ui::TImage2D* TSetupForm::MakePicture(ui::TScene2D* page, int size_w, int size_h, int x, int y) {
  auto* picture = new ui::TImage2D(page);
  picture->SetBounds(x, y, size_w, size_h);
  picture->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  picture->SetHitTest(false);
  return picture;
}

ui::TZEMHTMLText* TSetupForm::MakeText(QWidget* parent, const QString& html, int x, int y, int w,
                                       int h) {
  auto* text = new ui::TZEMHTMLText(parent);
  text->SetBounds(x, y, w, h);
  text->SetFontColor(kGreyText);
  text->SetURLColor(kLinkGrey);
  text->SetWordWrap(true);
  text->SetHitTest(false);
  text->SetText(html);
  return text;
}

ui::TZEMButton* TSetupForm::MakeButton(QWidget* parent, const QString& text, const QString& style,
                                       int x, int y, int width) {
  auto* button = new ui::TZEMButton(parent);
  button->SetStyle(style);
  button->SetBounds(x, y, width > 0 ? width : 40, ui::kButtonHeight);
  button->SetText(text);
  return button;
}

ui::TZEMCheckBox* TSetupForm::MakeCheckBox(QWidget* parent, const QString& text) {
  auto* box = new ui::TZEMCheckBox(parent);
  box->SetText(text);
  return box;
}

bool TSetupForm::DarkScheme() const {
  const uint8_t target = TargetApplicationID.load();
  return target >= 1 && target <= 3;
}

void TSetupForm::SetPageCaption(std::string_view page, const std::string& caption) {
  captions_.insert_or_assign(std::string(page), caption);
}

void TSetupForm::ApplyTypeCaptions() {
  const TypeCaptions captions = CaptionsFor(CurrentUpdateType(), Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
}

void TSetupForm::ShowCaptionOf(ui::TScene2D* frame) {
  auto it = captions_.find(frame->objectName().toStdString());
  const std::string caption = it == captions_.end() ? std::string() : it->second;
  caption_->SetText(Q(caption));
  QApplication::setApplicationDisplayName(Q(StripHtmlTags(caption)));
}

ui::TScene2D* TSetupForm::Frame(std::string_view name) const {
  auto it = frames_.find(name);
  return it == frames_.end() ? nullptr : it->second;
}

QString TSetupForm::PageOnScreen() const {
  if (!isVisible() || CurrentPage < 0 || CurrentPage >= int32_t(SetupPages.size())) return {};
  return Q(SetupPages[size_t(CurrentPage)]);
}

QString TSetupForm::Caption() const { return caption_->GetText(); }
bool TSetupForm::ForwardEnabled() const { return right_plate_->EnabledPlate(); }
bool TSetupForm::BackEnabled() const { return left_plate_->EnabledPlate(); }
void TSetupForm::SetForward(bool on) { right_plate_->SetEnabledPlate(on); }
void TSetupForm::SetBack(bool on) { left_plate_->SetEnabledPlate(on); }

void TSetupForm::RestartIdle() {
  idle_timer_.stop();
  idle_timer_.start();
}

void TSetupForm::StopIdle() { idle_timer_.stop(); }

void TSetupForm::PlaySprite(ui::TImage2D* image, const QString& folder) {
  if (sprite_ && image != nullptr && ResourceBin) sprite_->SetAnimation(image, folder);
}

void TSetupForm::PlayDual(ui::TImage2D* image, const QString& first, const QString& second) {
  if (sprite_ && image != nullptr && ResourceBin) sprite_->SetDualAnimation(image, first, second);
}

void TSetupForm::StopSprite() {
  if (sprite_) sprite_->StopAnimation();
}

void TSetupForm::ShowFirstTime() {
  if (shown_) return;
  if (SilentMode) {
    hide();
    return;
  }
  sprite_ = std::make_unique<ui::TZEM3DIcons>(20);
  thank_default_check_->SetVisible(false);
  shown_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
  }
  active_frame_ = nullptr;
  const std::string current =
      CurrentPage >= 0 && CurrentPage < int32_t(SetupPages.size()) ? SetupPages[size_t(CurrentPage)]
                                                                   : std::string();
  for (auto& [name, frame] : frames_) {
    if (name == current) {
      active_frame_ = frame;
      frame->SetPosition(kPageX, kPageY);
      frame->SetOpacity(1);
      ShowCaptionOf(frame);
      frame->SetVisible(true);
    } else {
      frame->SetVisible(false);
    }
  }
  Show();
  ProcessFrame(active_frame_);
}

void TSetupForm::Slide(ui::TScene2D* incoming, bool forward) {
  for (ui::TFloatAnimation* animation : {out_slide_, out_opacity_, in_slide_, in_opacity_}) {
    animation->Stop();
  }
  if (outgoing_ != nullptr && outgoing_ != incoming) outgoing_->SetVisible(false);
  ui::TScene2D* outgoing = active_frame_ != incoming ? active_frame_ : nullptr;
  for (auto& [name, frame] : frames_) {
    if (frame != incoming && frame != outgoing) frame->SetVisible(false);
  }
  active_frame_ = incoming;
  incoming_ = incoming;
  outgoing_ = outgoing;
  const double width = incoming->width();
  if (AnimationsDisabled.load() || !isVisible()) {
    incoming->SetPosition(kPageX, kPageY);
    incoming->SetOpacity(1);
    incoming->SetVisible(true);
    if (outgoing != nullptr) {
      outgoing->SetX(forward ? -outgoing->width() : outgoing->width());
      outgoing->SetVisible(false);
    }
    outgoing_ = nullptr;
    return;
  }
  QPointer<ui::TScene2D> in(incoming);
  QPointer<ui::TScene2D> out(outgoing);
  incoming->SetOpacity(0);
  incoming->SetVisible(true);
  incoming->SetX(forward ? width : -width);
  in_slide_->SetStartValue(kPageX);
  in_slide_->SetStopValue(forward ? width : -width);
  in_slide_->Setter = [in](double x) {
    if (in) in->SetX(x);
  };
  in_opacity_->SetStartValue(0);
  in_opacity_->SetStopValue(1);
  in_opacity_->Setter = [in](double value) {
    if (in) in->SetOpacity(value);
  };
  if (outgoing != nullptr) {
    out_slide_->SetStartValue(outgoing->x());
    out_slide_->SetStopValue(forward ? -outgoing->width() : outgoing->width());
    out_slide_->Setter = [out](double x) {
      if (out) out->SetX(x);
    };
    out_opacity_->SetStartValue(0);
    out_opacity_->SetStopValue(1);
    out_opacity_->Setter = [out](double value) {
      if (out) out->SetOpacity(value);
    };
  }
  in_slide_->Start();
  in_opacity_->Start();
  if (outgoing != nullptr) {
    out_slide_->Start();
    out_opacity_->Start();
  }
}

void TSetupForm::OnNavigationRightClick() {
  StopSprite();
  if (CurrentPage >= int32_t(SetupPages.size()) - 1) {
    ProcessFrame(nullptr);
    return;
  }
  ui::TScene2D* incoming = Frame(SetupPages[size_t(CurrentPage + 1)]);
  if (incoming == nullptr) return;
  ++CurrentPage;
  ShowCaptionOf(incoming);
  Slide(incoming, true);
  StopSprite();
  ProcessFrame(incoming);
}

void TSetupForm::OnNavigationLeftClick() {
  if (CurrentPage <= 0 || CurrentPage > int32_t(SetupPages.size())) return;
  StopSprite();
  ui::TScene2D* incoming = Frame(SetupPages[size_t(CurrentPage - 1)]);
  if (incoming == nullptr) return;
  --CurrentPage;
  ShowCaptionOf(incoming);
  Slide(incoming, false);
  ProcessFrame(incoming);
}

void TSetupForm::JumpToPage(std::string_view name) {
  const int index = IndexOfPage(SetupPages, name);
  if (index < 0) return;
  CurrentPage = index - 1;
  OnNavigationRightClick();
}

void TSetupForm::FramesCheck() {
  TTaliqUpdate& engine = *UpdateEngine;
  const TTaliqUpdateType type = engine.UpdateType();
  if (type == TTaliqUpdateType::upUpdate && engine.CheckedForUpdates() &&
      !engine.CheckUpdatesAvailable()) {
    for (std::string_view page : {kLicenseFrame, kUACFrame, kUpdateFrame, kInstallFrame,
                                  kThankYouFrame, kNetworkErrorFrame, kTaliqRunningFrame}) {
      RemovePage(SetupPages, page);
    }
  }
  if (type != TTaliqUpdateType::upUninstall && engine.CheckedForUpdates() && CurrentPage == 0 &&
      SetupPages.size() > 1 && SetupPages.front() == kWelcomeFrame) {
    SetForward(true);
  }
}

void TSetupForm::ProcessFrame(ui::TScene2D* frame) {
  if (frame == nullptr) return;
  if (sprite_) sprite_->Delay = 0;
  const std::string name = frame->objectName().toStdString();
  const TTaliqUpdateType type = CurrentUpdateType();
  const std::string key = TargetKey();
  const uint8_t target = TargetApplicationID.load();
  ui::TImage2D* picture = pictures_.count(name) ? pictures_[name] : nullptr;

  if (name == kWelcomeFrame) {
    if (sprite_) sprite_->Delay = 512;
    RestartIdle();
    SetBack(false);
    SetForward(false);
    if (target == 1 || target == 2 || target == 5) PlaySprite(picture, Q(key + "256"));
    FramesCheck();
    if (type == TTaliqUpdateType::upUninstall) {
      welcome_uninstall_check_->SetVisible(true);
      welcome_uninstall_check_->SetX((kPageWidth - welcome_uninstall_check_->width()) / 2.0);
      SetForward(welcome_uninstall_check_->isChecked());
    }
  } else if (name == kUpdateFrame) {
    RestartIdle();
    PlayDual(update_icon_, "update128_35", "update128_56");
    if (!UpdateEngine->CheckedForUpdates()) {
      JumpToPage(kUpToDateFrame);
      return;
    }
    SetBack(CurrentPage >= 1);
    SetForward(true);
    BuildUpdateList();
  } else if (name == kLicenseFrame) {
    RestartIdle();
    SetBack(true);
    SetForward(license_check_->isChecked());
    license_browser_->verticalScrollBar()->setValue(0);
  } else if (name == kUACFrame) {
    StopIdle();
    SetForward(true);
    SetBack(CurrentPage >= 1 && type != TTaliqUpdateType::upInstall);
    PlayDual(picture, "uac256_37", "uac256_148");
  } else if (name == kInstallFrame) {
    StopIdle();
    SetBack(false);
    SetForward(false);
    if (type == TTaliqUpdateType::upUpdate || type == TTaliqUpdateType::upRepair) {
      PlayDual(picture, "update256_137", "update256_207");
    } else {
      PlaySprite(picture, "install256");
    }
    InstallAction();
  } else if (name == kThankYouFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
    LayOutThankYou();
  } else if (name == kUpToDateFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
  } else if (name == kTaliqRunningFrame) {
    StopIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
    process_running_.start();
  } else if (name == kNetworkErrorFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "error256");
  } else if (name == kNoInternetFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "error256");
    no_internet_text_->SetText(Q(FullBoldName(type)) + " was unable to connect to server!");
    no_internet_text_->SetHorzTextAlign(ui::TTextAlign::Center);
    no_internet_close_->SetPosition((kPageWidth - no_internet_close_->width()) / 2.0,
                                    no_internet_text_->y() + no_internet_text_->height() + 8);
  }
}

void TSetupForm::InstallAction() {
  if (process().os && process().os->RunningCount() >= 2) {
    JumpToPage(kTaliqRunningFrame);
    return;
  }
  const std::string product = folders::GetProductFolder();
  const std::string transactions = folders::GetApplicationFolder() + "transactions/";
  if (FileExists(product + "resources.bin") && !FileExists(transactions + "resources.bin")) {
    std::error_code error;
    std::filesystem::copy_file(product + "resources.bin", transactions + "resources.bin", error);
  }
  if (CurrentUpdateType() == TTaliqUpdateType::upUninstall) {
    UninstallAction();
    return;
  }
  install_status_->SetText("Initializing...");
  ProceedMode = true;
  install_progress_->SetMax(100);
  install_progress_->SetValue(0);
  UpdateEngine->SetProceedMode(true);
  UpdateEngine->Run();
}

void TSetupForm::UninstallAction() {
  install_status_->SetText("Preparing the uninstall process...");
  install_progress_->SetMax(100);
  install_progress_->SetValue(0);
  install_status_->SetText("Uninstalling application...");
  install_progress_->SetValue(100);
  const UpdateFolders folders = DefaultUpdateFolders();
  const uint8_t target = TargetApplicationID.load();
  if (target >= 1 && target <= 5 && !UninstallApplication(folders, TargetKey(), Name())) {
    QMessageBox::critical(this, "Taliq", "Some files of the application could not be removed.");
    return;
  }
  if (UpdateEngine->GetInstalledCount() == 0) {
    FullUninstall = true;
    if (!RemoveProductFiles(folders)) {
      QMessageBox::critical(this, "Taliq", "Some files of the suite could not be removed.");
      return;
    }
  }
  JumpToPage(kThankYouFrame);
}

void TSetupForm::LayOutThankYou() {
  const TTaliqUpdateType type = CurrentUpdateType();
  const uint8_t target = TargetApplicationID.load();
  constexpr bool kDefaultApplicationSwitch = false;
  const bool show_default = kDefaultApplicationSwitch && target == 1 &&
                            type == TTaliqUpdateType::upInstall &&
                            !ConfigBool(identity::config_keys::DefaultAppKey(1), false);
  if (!show_default) thank_default_check_->SetChecked(false);
  thank_default_check_->SetVisible(show_default);
  const bool show_firewall = type != TTaliqUpdateType::upUninstall &&
                             !ConfigBool(identity::config_keys::FirewalledKey(target), false);
  thank_firewall_check_->SetVisible(show_firewall);
  thank_launch_check_->SetVisible(true);

  double y = 286;
  for (ui::TZEMCheckBox* box : {thank_firewall_check_, thank_default_check_}) {
    if (box->Visible()) y -= box->height() / 2.0 - 2;
  }
  for (ui::TZEMCheckBox* box : {thank_firewall_check_, thank_default_check_}) {
    if (!box->Visible()) continue;
    box->SetY(y);
    y += box->height() + 2;
  }
  thank_launch_check_->SetY(y);
  auto centre = [](ui::TZEMCheckBox* box) { box->SetX((kPageWidth - box->width()) / 2.0); };
  if (show_default) {
    centre(thank_default_check_);
    thank_firewall_check_->SetX(thank_default_check_->x());
    thank_launch_check_->SetX(thank_default_check_->x());
  } else if (show_firewall) {
    centre(thank_firewall_check_);
    thank_launch_check_->SetX(thank_firewall_check_->x());
  } else {
    centre(thank_launch_check_);
  }
  if (type == TTaliqUpdateType::upUninstall) thank_launch_check_->SetVisible(false);
}

void TSetupForm::ThankYouFinish() {
  const uint8_t target = TargetApplicationID.load();
  if (thank_default_check_->Visible() && thank_default_check_->isChecked()) {
    SetConfigBool(identity::config_keys::DefaultAppKey(target), true);
  }
  if (thank_firewall_check_->Visible() && thank_firewall_check_->isChecked()) {
    SetConfigBool(identity::config_keys::FirewalledKey(target), true);
  }
  if (thank_launch_check_->Visible() && thank_launch_check_->isChecked() &&
      (target == 1 || target == 2 || target == 3 || target == 5)) {
    OpenInstalledBundle(DesktopBundlePath(folders::GetDesktopFolder(), Name()), target);
  }
  EndProgram();
}

void TSetupForm::ForceUpdate() {
  if (process().os) {
    for (uint8_t id = 1; id <= 5; ++id) {
      if (process().os->Running(id, false, false, true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  running_button_->setEnabled(false);
}

void TSetupForm::TryAgainAction() {
  if (UpdateEngine->CheckUpdatesAvailable()) {
    JumpToPage(kInstallFrame);
  } else {
    JumpToPage(kUpToDateFrame);
  }
}

void TSetupForm::RepairRun() {
  const TypeCaptions captions = CaptionsFor(TTaliqUpdateType::upRepair, Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
  SetPageCaption(kUpdateFrame, "<b>List of repairs</b> to be done");
  UpdateEngine->SetUpdateType(TTaliqUpdateType::upRepair);
  SetupPages = {std::string(kWelcomeFrame),     std::string(kUpdateFrame),
                std::string(kInstallFrame),     std::string(kThankYouFrame),
                std::string(kNetworkErrorFrame), std::string(kUpToDateFrame),
                std::string(kTaliqRunningFrame)};
  CurrentPage = 1;
  OnNavigationLeftClick();
}

void TSetupForm::UninstallRun() {
  welcome_uninstall_check_->SetVisible(true);
  const TypeCaptions captions = CaptionsFor(TTaliqUpdateType::upUninstall, Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
  UpdateEngine->SetUpdateType(TTaliqUpdateType::upUninstall);
  SetupPages = {std::string(kWelcomeFrame), std::string(kInstallFrame),
                std::string(kThankYouFrame), std::string(kTaliqRunningFrame)};
  CurrentPage = 1;
  OnNavigationLeftClick();
}

bool TSetupForm::RunActive() const {
  const TTaliqUpdateStatus status = UpdateEngine->Status();
  return status == TTaliqUpdateStatus::usDownloading ||
         status == TTaliqUpdateStatus::usInstalling ||
         status == TTaliqUpdateStatus::usRegistering;
}

void TSetupForm::LeaveIdleInstallPage() {
  if (PageOnScreen() == Q(kInstallFrame) && !RunActive()) OnNavigationRightClick();
}

void TSetupForm::OnInitialization() {
  int64_t total = 0;
  for (int i = 0; i < UpdateEngine->GetUpdatesCount(); ++i) {
    const TRemoteApplicationInfo* entry = UpdateEngine->GetUpdateByIndex(i);
    if (entry != nullptr) total += entry->FileSize + entry->OriginalSize;
  }
  install_progress_->SetMax(total);
  install_progress_->SetValue(0);
}

void TSetupForm::OnNewUpdateInstall() {
  const QString page = PageOnScreen();
  if (!PopupMode && page == Q(kInstallFrame)) ProcessFrame(Frame(kInstallFrame));
  if (!SilentMode && (page == Q(kInstallFrame) || page == Q(kUpdateFrame) ||
                      page == Q(kUpToDateFrame))) {
    return;
  }
  if (SilentMode) {
    if (PopupMode) QApplication::setApplicationDisplayName("Taliq Update");
    SilentMode = false;
    ShowFirstTime();
  }
  if (!SilentMode && CurrentUpdateType() != TTaliqUpdateType::upUninstall &&
      PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
}

void TSetupForm::OnNoInstall() {
  CutPagesUntil(SetupPages, CurrentPage, kUpToDateFrame);
  if (UpdateEngine->CheckedForUpdates() && CurrentPage == 0 &&
      PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

void TSetupForm::OnNoUpdate() {
  if (UpdateEngine->CheckUpdatesAvailable()) return;
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  CutPagesUntil(SetupPages, CurrentPage, kUpToDateFrame);
  if (CurrentUpdateType() != TTaliqUpdateType::upUninstall && PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

void TSetupForm::OnUnableUpdate() {
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  OnUnableInstall();
}

void TSetupForm::OnUnableInstall() {
  CutPagesUntil(SetupPages, CurrentPage, kNoInternetFrame);
  if (CurrentUpdateType() != TTaliqUpdateType::upUninstall && PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

void TSetupForm::OnDownloadProgress() {
  TTaliqUpdate& engine = *UpdateEngine;
  install_status_->SetText(Q(StepStatus(
      engine.GetDownloadSteps(), engine.GetDownloadCount() + engine.GetInstallCount() + 1,
      "Downloading", engine.GetItemDescription(), engine.GetTotalDownloadedBytes(),
      engine.GetDownloadTotalBytes())));
  install_progress_->SetValue(install_progress_->Value() + engine.GetDownloadedBytes());
  QCoreApplication::processEvents();
}

void TSetupForm::OnInstallProgress() {
  TTaliqUpdate& engine = *UpdateEngine;
  install_status_->SetText(
      Q(StepStatus(engine.GetDownloadSteps() + engine.GetInstallSteps(),
                   engine.GetDownloadCount() + engine.GetInstallCount() + 1, "Installing",
                   engine.GetItemDescription(), engine.GetTotalInstalledBytes(),
                   engine.GetInstallTotalBytes())));
  install_progress_->SetValue(install_progress_->Value() + engine.GetInstalledBytes());
  QCoreApplication::processEvents();
}

void TSetupForm::OnRegister() {
  install_status_->SetText("Registering components...");
  install_progress_->SetValue(install_progress_->Max());
  QCoreApplication::processEvents();
}

void TSetupForm::OnFinish() {
  AppendPageIfAbsent(SetupPages, kThankYouFrame);
  JumpToPage(kThankYouFrame);
}

void TSetupForm::OnRunFailed() {
  AppendPageIfAbsent(SetupPages, kNetworkErrorFrame);
  JumpToPage(kNetworkErrorFrame);
}

void TSetupForm::BuildUpdateList() {
  for (TUpdateElement& element : update_elements_) delete element.UpdateFrame;
  update_elements_.clear();
  int y = 1;
  int checkable = 0;
  TTaliqUpdate& engine = *UpdateEngine;
  engine.BuildList();
  const TTaliqUpdateType type = engine.UpdateType();
  const int row_width = updates_list_->width() - 2;
  for (int i = 0; i < engine.GetUpdatesCount(); ++i) {
    const TRemoteApplicationInfo* entry = engine.GetUpdateByIndex(i);
    if (entry == nullptr) continue;
    TUpdateElement element;
    element.ID = entry->id;
    auto* row = new ui::TRectangle2D(updates_list_);
    row->SetBounds(1, y, row_width, 32);
    row->SetStroke(Qt::transparent, 0);
    row->SetCornerRadius(4);
    row->SetFill(i % 2 == 1 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xF5, 0xF5));
    row->setCursor(Qt::PointingHandCursor);
    row->OnClick = [this, i](ui::TScene2D*) { UpdateElementClicked(i); };
    row->show();
    y += 32;
    element.UpdateFrame = row;
    element.UpdateIcon = new ui::TImage2D(row);
    element.UpdateIcon->SetBounds(3, 3, 26, 26);
    element.UpdateIcon->SetHitTest(false);
    QString folder;
    if (entry->id == 0) {
      folder = "update26";
    } else if (entry->id == 1 || entry->id == 2 || entry->id == 5) {
      if (const TZEMApplication* app = FindApplication(entry->id)) folder = Q(app->key) + "26";
    } else if (entry->id == kLibrariesApplicationID) {
      folder = "taliq26";
    }
    if (!folder.isEmpty() && ResourceBin) {
      element.Animator = new ui::TZEM3DIcons(20);
      element.Animator->setParent(row);
      element.Animator->Loop = false;
      element.Animator->StartAnimated = false;
      element.Animator->SetAnimation(element.UpdateIcon, folder);
    }
    auto label = [&](const QString& text, int x, int w) {
      ui::TZEMHTMLText* html = MakeText(row, text, x, 0, w, 32);
      html->SetWordWrap(false);
      html->SetVertTextAlign(ui::TTextAlign::Center);
      return html;
    };
    element.UpdateNameLabel = label(Q(entry->FullName), 3 + 26 + 8, 200);
    element.UpdateVersionLabel = label(Q(entry->Version), row_width - 250, 70);
    element.UpdateSizeLabel = label(Q(FormatByteToSize(entry->FileSize)), row_width - 180, 80);
    if (entry->id != 0 && entry->id != kLibrariesApplicationID) {
      if (entry->doUpdate) {
        element.UpdateCheckBox = MakeCheckBox(row, type == TTaliqUpdateType::upUpdate   ? "Update"
                                                   : type == TTaliqUpdateType::upRepair ? "Repair"
                                                                                        : "");
        element.UpdateCheckBox->SetStyle(ui::TCheckBoxStyle::cbsBlack);
        element.UpdateCheckBox->SetPosition(row_width - 100, 10);
        element.UpdateCheckBox->SetChecked(true);
        element.UpdateCheckBox->OnChange = [this](QObject*) { OnUpdateCheckboxChanged(); };
        ++checkable;
      }
    } else {
      element.UpdateStatusLabel = label("Mandatory", row_width - 100, 100);
    }
    update_elements_.push_back(element);
    if (update_elements_.size() == 1) UpdateElementClicked(0);
  }
  if (checkable >= 2) SetPageCaption(kInstallFrame, "<b>Updating Taliq</b> Software");
}

void TSetupForm::UpdateElementClicked(int row) {
  if (row < 0 || row >= int(update_elements_.size())) return;
  const uint8_t id = update_elements_[size_t(row)].ID;
  for (int i = 0; i < UpdateEngine->GetUpdatesCount(); ++i) {
    const TRemoteApplicationInfo* entry = UpdateEngine->GetUpdateByIndex(i);
    if (entry == nullptr || entry->id != id) continue;
    notes_browser_->setHtml(Q(FixupHTML(entry->UpdateNotes)));
    notes_browser_->verticalScrollBar()->setValue(0);
    return;
  }
}

void TSetupForm::OnUpdateCheckboxChanged() {
  bool any = false;
  for (TUpdateElement& element : update_elements_) {
    if (element.UpdateCheckBox == nullptr) continue;
    const bool ticked = element.UpdateCheckBox->isChecked();
    any = any || ticked;
    for (int i = 0; i < UpdateEngine->GetUpdatesCount(); ++i) {
      TRemoteApplicationInfo* entry = UpdateEngine->GetUpdateByIndex(i);
      if (entry != nullptr && entry->id == element.ID) entry->doUpdate = ticked;
    }
  }
  SetForward(any);
}

bool TSetupForm::FormCloseQuery() {
  const bool was_running = RunActive();
  UpdateEngine->TogglePause();
  const QString page = PageOnScreen();
  bool allowed = true;
  if (page == Q(kInstallFrame) || page == Q(kUACFrame) || page == Q(kTaliqRunningFrame)) {
    const QString text = "Are you sure you wish to cancel installation process?";
    const int answer = AskQuestion ? AskQuestion(text)
                                   : (QMessageBox::question(this, "Taliq", text,
                                                            QMessageBox::Yes | QMessageBox::No,
                                                            QMessageBox::No) == QMessageBox::Yes
                                          ? 0
                                          : 1);
    allowed = answer == 0;
  }
  if (allowed) {
    ui::ResetTimers();
    Hide();
    return true;
  }
  if (was_running) UpdateEngine->TogglePause();
  return false;
}

void TSetupForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
    EndProgram();
  } else {
    event->ignore();
  }
}

void TSetupForm::CloseBySession() {
  ui::ResetTimers();
  idle_timer_.stop();
  process_running_.stop();
  if (isVisible()) Hide();
  EndProgram();
}

void TSetupForm::ShowOtherInstanceMessage() {
  QMessageBox::information(this, "Taliq",
                           "Taliq Update is currently running. Please finish work with the other "
                           "instance in order to complete this action.");
}

}  // namespace taliq::setup
