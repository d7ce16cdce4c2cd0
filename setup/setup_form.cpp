// The wizard window itself: building its page frames, their captions and
// colours, showing pages and moving between them, and closing.
#include "setup/setup_form.h"

#include <unistd.h>

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "identity/config_keys.h"
#include "platform/spawn.h"
#include "setup/engine/catalogue.h"
#include "setup/licence_text.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
#include "setup/setup_form_internal.h"
#include "setup/setup_state.h"
#include "setup/uninstall.h"
#include "setup/wizard_texts.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/compositing.h"
#include "ui/framework/control.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::setup {

using namespace form_internal;

ui::SkinPrefetch PrefetchWizardSkins() {
  // The buttons, check boxes, white boxes and sliders of the pages, the glass frame with its
  // side plates, and the message-box window. A name that goes out of use costs one decoding;
  // one missing here is decoded when it is needed, as before.
  static const QStringList kSkins = {
      "glass_blick_big", "glass_blick_small", "glass_white_tl", "glass_white_t",
      "glass_white_tr", "glass_white_l", "glass_white_r", "glass_white_bl", "glass_white_b",
      "glass_white_br", "glass_white_pxl", "glass_white_hd_l", "glass_white_hd_c",
      "glass_white_hd_r", "white_navigation_left_base", "white_navigation_right_base",
      "white_navigation_left", "white_navigation_right", "white_navigation_left_over",
      "white_navigation_right_over", "btn_gray_left_light", "btn_gray_light",
      "btn_gray_right_light", "btn_shadow_left", "btn_shadow", "btn_shadow_right",
      "btn_gray_left_dark", "btn_gray_dark", "btn_gray_right_dark", "btn_red_left_light",
      "btn_red_light", "btn_red_right_light", "btn_red_left_dark", "btn_red_dark",
      "btn_red_right_dark", "app_checkbox_empty_black", "app_checkbox_checked_black",
      "app_checkbox_empty_white", "app_checkbox_checked_white", "trans_white_top_left",
      "trans_white_top_right", "trans_white_bottom_left", "trans_white_bottom_right",
      "trans_white_middle_top", "trans_white_middle_bottom", "trans_white_middle", "left_bleak",
      "middle_bleak", "right_bleak", "top_white_shadow_left", "top_white_shadow_right",
      "top_white_shadow_left_part", "top_white_shadow_right_part", "top_white_shadow_middle",
      "left_white_shadow", "right_white_shadow", "bottom_white_shadow_left",
      "bottom_white_shadow_right", "bottom_white_shadow_middle",
      "app_progress_slider_base_left_black", "app_progress_slider_base_right_black",
      "app_progress_slider_base_center_black", "app_progress_slider_left_black",
      "app_progress_slider_center_black", "app_progress_slider_right_pin_black",
      "app_progress_slider_right_black", "app_hd_window_controls_blank",
      "app_hd_window_controls_red", "app_hd_window_controls_yellow", "ib_top_left",
      "ib_top_right", "ib_top_middle", "ib_botom_left", "ib_botom_right", "ib_botom_middle",
      "ib_center_left", "ib_center_right", "ib_header_left", "ib_header_middle",
      "ib_header_right"};
  // Two threads: the decoding then ends while the runtime starts, without taking every core
  // from the programs around it.
  ui::SkinPrefetch prefetch;
  prefetch.Start(kSkins, 2);
  return prefetch;
}

// Builds the window around the update type in force now, which created_type_ keeps even if the
// type changes later. UpdateEngine has to exist already, as its settings and callbacks are filled
// in here.
TSetupForm::TSetupForm() : created_type_(CurrentUpdateType()) {
  setWindowTitle("Setup");
  resize(kClientWidth, kClientHeight);

  // From here on every name of kAllPages has a hidden, empty frame, so a page can be looked up
  // before its content exists.
  for (std::string_view page : kAllPages) MakePage(page);
  // The pages that are slow to make and which most runs never show, or show only after the
  // first, are filled when they are first reached (EnsurePage).
  for (std::string_view page :
       {kUACFrame, kLicenseFrame, kUpdateFrame, kUpToDateFrame, kNetworkErrorFrame,
        kTaliqRunningFrame, kThankYouFrame, kNoInternetFrame}) {
    // Marked before the first call to Frame, which fills a page on lookup. The welcome and install
    // pages are left out because the constructor builds them itself.
    unfilled_.emplace(page);
  }
  const TTaliqUpdateType type = created_type_;

  // Welcome page.
  ui::TFrame2D* welcome = Frame(kWelcomeFrame);
  pictures_[std::string(kWelcomeFrame)] = MakePicture(welcome, 256, 256, 119, 16);
  copyright_ = MakeText(welcome, "Copyright &copy; 2026 Taliq Software. All rights reserved.", 0,
                        340, kPageWidth, 16);
  copyright_->SetHorzTextAlign(ui::TTextAlign::Center);
  welcome_uninstall_check_ =
      MakeCheckBox(welcome, "I would like to remove " + Q(Name()) + " from my computer");
  welcome_uninstall_check_->SetY(310);
  // While uninstalling, the forward button follows the tick, so the user has to agree before going
  // on. The handler reaches the styler, which is made further down, so the box must not change
  // before then.
  welcome_uninstall_check_->OnChange = [this](QObject*) {
    SetForward(welcome_uninstall_check_->isChecked());
  };
  welcome_uninstall_check_->SetVisible(type == TTaliqUpdateType::upUninstall);

  if (auto bytes = FindProgramResource(kLicenceResource)) {
    // Kept as a copy because ZoomLicence lays the same text out again at each new size.
    license_html_ =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()), int(bytes->size()));
  }

  // Captions.
  SetPageCaption(kUpdateFrame, type == TTaliqUpdateType::upRepair
                                   ? "<b>List of repairs</b> to be done"
                                   : "<b>New updates</b> are available");
  // Captions are stored under the page's name and do not touch its frame, so the unfilled pages
  // stay unfilled here.
  SetPageCaption(kUACFrame, "<b>Microsoft Windows</b> User Account Control");
  SetPageCaption(kNetworkErrorFrame, "<b>Problem</b> with Network");
  SetPageCaption(kNoInternetFrame, "<b>Internet</b> Unavailable");
  SetPageCaption(kUpToDateFrame, "<b>Taliq Software</b> is up to date");
  SetPageCaption(kTaliqRunningFrame, "<b>Taliq Software</b> is currently running!");
  SetPageCaption(kLicenseFrame, "<b>License</b> Agreement");

  // Install page.
  ui::TFrame2D* install = Frame(kInstallFrame);
  pictures_[std::string(kInstallFrame)] = MakePicture(install, 256, 256, 119, 16);
  install_status_ = MakeText(install, "Please wait...", 0, 304, kPageWidth, 17);
  install_status_->SetHorzTextAlign(ui::TTextAlign::Center);
  install_progress_ = new ui::TZEMProgressSlider(install);
  install_progress_->SetType(ui::TProgressSliderType::pstProgressBar);
  install_progress_->SetBounds(82, 330, 330, install_progress_->height());
  SetProgressMax(100);
  SetProgressValue(0);

  ApplyTypeCaptions();

  // The glass frame carries the pages from here on; its side plates are the
  // wizard's forward and backward buttons.
  styler_ = new ui::TZEMDialogStyler(this, true);
  // Without a compositing manager the X server shows a translucent window's pixels as they are,
  // the see-through ones black, after copying them into a picture of its own that it makes and
  // fills from the screen at every mapping: an opaque window whose paints start from cleared
  // pixels shows the same, and maps several milliseconds sooner.
  if (!ui::CompositingActive()) {
    // paintEvent reads this flag and then does the clearing itself.
    opaque_ = true;
    setAttribute(Qt::WA_TranslucentBackground, false);
    // Keeps Qt from painting the palette's background under the see-through parts before
    // paintEvent runs.
    setAttribute(Qt::WA_NoSystemBackground, true);
  }
  styler_->OnNavigationClickLeft = [this](QObject*) { OnNavigationLeftClick(); };
  styler_->OnNavigationClickRight = [this](QObject*) { OnNavigationRightClick(); };
  ApplyColourScheme();

  // Animations between pages.
  auto make_animation = [this](double duration, double delay, bool inverse) {
    auto* animation = new ui::TFloatAnimation(this);
    animation->SetDuration(duration);
    animation->SetDelay(delay);
    animation->SetInverse(inverse);
    return animation;
  };
  // The old page fades out within 0.1 s of its 0.3 s slide. The new one slides for 0.4 s and its
  // fade starts 0.2 s late, so a page change is complete after 0.2 + 0.5 = 0.7 s.
  out_slide_ = make_animation(0.3, 0, false);
  out_opacity_ = make_animation(0.1, 0, true);
  in_slide_ = make_animation(0.4, 0, true);
  in_opacity_ = make_animation(0.5, 0.2, false);
  // The page left behind is hidden when its fade ends, before its slide does; it is fully
  // transparent by then, so the rest of the slide would not be seen. The comparison keeps the
  // active page from being hidden.
  out_opacity_->OnFinish = [this](ui::TAnimation*) {
    if (outgoing_ != nullptr && outgoing_ != active_frame_) outgoing_->SetVisible(false);
    outgoing_ = nullptr;
  };

  process_running_.setInterval(kProcessRunningIntervalMs);
  // Polls until at most one instance is counted, then goes on to the install page. Without an OS
  // helper there is nothing to count and the first tick goes on.
  connect(&process_running_, &QTimer::timeout, this, [this] {
    if (process().os && process().os->RunningCount() > 1) return;
    // Stopped before the jump, as a repeating timer would otherwise throw the user back to the
    // install page at each tick.
    process_running_.stop();
    JumpToPage(kInstallFrame);
  });
  idle_timer_.setInterval(kIdleIntervalMs);
  // Ends the program without a question once a whole interval passes with no restart. The timer
  // starts at the end of this constructor, before the window shows.
  connect(&idle_timer_, &QTimer::timeout, this, [] { EndProgram(); });

  if (type == TTaliqUpdateType::upUpdate || type == TTaliqUpdateType::upRepair) {
    UpdateEngine->SetStrictUpdate(false);
  }
  // The callbacks hold a bare pointer to this window, so the engine has to stop calling them
  // before the window goes. The program's exit sequence keeps to that by destroying the engine
  // first. New installs and new updates share one handler.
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
  engine.OnOtherRun = [this](TTaliqUpdate&) { OnOtherRun(); };
  engine.SetBetaTester(true);
  idle_timer_.start();
  resize(width() + kFinalGrowth, height() + kFinalGrowth);
  // The size is fixed after the last growth; fixing it earlier would make the resize above
  // ineffective.
  setFixedSize(size());
}

// The frame is a child of the window, which deletes it. Its object name repeats the key in
// frames_, and ShowCaptionOf and MakePanelsOf depend on that to tell which page a bare frame is.
ui::TFrame2D* TSetupForm::MakePage(std::string_view name) {
  auto* page = new ui::TFrame2D(this);
  page->setObjectName(Q(name));
  page->SetBounds(kPageX, kPageY, kPageWidth, kPageHeight);
  page->SetVisible(false);
  frames_.emplace(std::string(name), page);
  return page;
}

// Takes the size before the position, unlike MakeText: the arguments 256, 256, 119, 16 give a
// 256-pixel square at x 119, y 16. The picture takes no mouse input.
ui::TImage2D* TSetupForm::MakePicture(ui::TScene2D* page, int size_w, int size_h, int x, int y) {
  auto* picture = new ui::TImage2D(page);
  picture->SetBounds(x, y, size_w, size_h);
  picture->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  picture->SetHitTest(false);
  return picture;
}

// The text takes no mouse input as made here; a caller that needs clicks has to turn the hit test
// on itself. The parent owns the returned widget.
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
  // A width of zero or less stands for "not given" and becomes 40 pixels.
  button->SetBounds(x, y, width > 0 ? width : 40, ui::kButtonHeight);
  button->SetText(text);
  return button;
}

ui::TZEMCheckBox* TSetupForm::MakeCheckBox(QWidget* parent, const QString& text) {
  auto* box = new ui::TZEMCheckBox(parent);
  box->SetText(text);
  return box;
}

ui::TZEMTransformer* TSetupForm::MakeWhiteBox(QWidget* parent, int x, int y, int w, int h) {
  auto* box = new ui::TZEMTransformer(parent);
  box->SetType(ui::TZEMTransformerType::ttWhiteBox);
  box->SetBounds(x, y, w, h);
  // Laid out at once, since MakeHtmlLayout takes its panel's size from the box's inner area.
  box->InternalResize();
  // A white box ignores the wheel; the wizard's boxes scroll by it.
  box->Vertical()->OnMouseWheel = [this, box](ui::TScene2D*, Qt::KeyboardModifiers, int delta,
                                              bool& handled) {
    ScrollWhiteBox(box, delta);
    // Marks the wheel event as used up, so nothing else scrolls by it as well.
    handled = true;
  };
  return box;
}

// Fills the box's inner area with a panel that shows HTML but does no scrolling of its own: the
// box's scroll bar moves it.
ui::THtPanel* TSetupForm::MakeHtmlLayout(ui::TZEMTransformer* box) {
  auto* panel = new ui::THtPanel(box->Vertical());
  panel->setGeometry(0, 0, box->Vertical()->width(), box->Vertical()->height());
  panel->document()->setDefaultStyleSheet(kHtmlStyleSheet);
  panel->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The viewport is a widget of its own and would catch the wheel even with the panel transparent.
  // With both transparent the event reaches the box's inner area, whose handler scrolls.
  panel->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A panel made after the box's layout would cover the box's shades; the layout puts them back
  // on top, as it does when the box is first shown.
  box->InternalResize();
  return panel;
}

// Makes the panel on first use and returns the same one afterwards. The page is filled first
// because the panel goes into that page's white box.
ui::THtPanel* TSetupForm::LicenseHTMLLayout() {
  EnsurePage(kLicenseFrame);
  if (license_panel_ == nullptr) license_panel_ = MakeHtmlLayout(license_box_);
  return license_panel_;
}

ui::THtPanel* TSetupForm::NotesHTMLLayout() {
  EnsurePage(kUpdateFrame);
  if (notes_panel_ == nullptr) notes_panel_ = MakeHtmlLayout(notes_box_);
  return notes_panel_;
}

// ShowFirstTime and Slide call this before a page appears, so the slow making of a panel does not
// fall into the middle of an animation. Pages without a panel, and null, are left alone.
void TSetupForm::MakePanelsOf(const ui::TFrame2D* frame) {
  if (frame == nullptr) return;
  // By name: looking the update page up would fill it.
  if (frame->objectName() == Q(kLicenseFrame)) LicenseHTMLLayout();
  if (frame->objectName() == Q(kUpdateFrame)) NotesHTMLLayout();
}

// Replaces the panel's text and returns to its top. The order matters: setHtml rebuilds the
// document and would drop margins set before it, and the height handed to the scroll bar has to
// include those margins.
void TSetupForm::ShowHtml(ui::TZEMTransformer* box, ui::THtPanel* panel, const QString& html) {
  panel->setHtml(html);
  // The first and last lines scroll clear of the box's shades.
  QTextFrameFormat margins = panel->document()->rootFrame()->frameFormat();
  margins.setTopMargin(box->VertShadesHeight());
  margins.setBottomMargin(box->VertShadesHeight());
  panel->document()->rootFrame()->setFrameFormat(margins);
  panel->SetOffsetY(0);
  box->ScrollBar()->SetParams(0, 0, panel->DocumentHeight(), 5, 1);
  int32_t offset = 0;
  // Called by hand so that the box takes up the new text's start even if the bar already stood at
  // zero and reports no change.
  box->VerticallyScrolled(box->ScrollBar(), offset);
}

void TSetupForm::ScrollWhiteBox(ui::TZEMTransformer* box, int wheel_delta) {
  ui::TZEMScrollBar* bar = box->ScrollBar();
  if (bar == nullptr || !bar->Scrollable()) return;
  // A full wheel notch is 120 units: 240 gives 2 and -120 gives -1. Finer steps, which would
  // divide to zero, count as one whole notch in their direction, so 30 gives 1 and -30 gives -1.
  const int notches = wheel_delta / 120 != 0 ? wheel_delta / 120 : (wheel_delta < 0 ? -1 : 1);
  // A positive delta, the wheel turned away from the user, lowers the offset and so moves towards
  // the top of the text.
  bar->SetOffset(bar->Offset() - notches * kWheelStep);
  // Read back rather than computed, so the content follows the offset the bar really took.
  int32_t offset = bar->Offset();
  box->VerticallyScrolled(bar, offset);
}

// A value of 64 stands for 12 pixels: 32 gives 6, 128 gives 24, and 40 gives 7.5, which rounds to
// 8. The result is at least 1 pixel, as a size of zero or below is no usable font size.
void TSetupForm::ZoomLicence(float value) {
  const int pixels = std::max(1, int(std::lround(12.0 * value / 64.0)));
  LicenseHTMLLayout()->document()->setDefaultStyleSheet(
      QString("* { padding:2px 2px 2px 2px; font-family:verdana; font-size:%1px; }").arg(pixels));
  // A default style sheet affects HTML set after it, so the text has to be set again. This also
  // scrolls the licence back to its top.
  ShowHtml(license_box_, LicenseHTMLLayout(), license_html_);
}

bool TSetupForm::DarkScheme() const {
  // Loaded once into a local, so both comparisons see the same id even if it changes in between.
  const uint8_t target = TargetApplicationID.load();
  return target >= 1 && target <= 3;
}

// Stores the caption or replaces an earlier one. A caption already on screen stays until
// ShowCaptionOf runs for that page.
void TSetupForm::SetPageCaption(std::string_view page, const std::string& caption) {
  captions_.insert_or_assign(std::string(page), caption);
}

// Uses the update type of the moment, not created_type_, so a call after the type changes renews
// the three captions that depend on it.
void TSetupForm::ApplyTypeCaptions() {
  const TypeCaptions captions = CaptionsFor(CurrentUpdateType(), Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
}

// A page without a stored caption gets an empty title. The glass frame takes the caption with its
// markup, while the window's title gets plain text: "<b>License</b> Agreement" becomes "License
// Agreement".
void TSetupForm::ShowCaptionOf(ui::TScene2D* frame) {
  auto it = captions_.find(frame->objectName().toStdString());
  const std::string caption = it == captions_.end() ? std::string() : it->second;
  styler_->SetTitle(Q(caption));
  // The window's title follows the page; a popup keeps the product's.
  setWindowTitle(PopupMode ? QString(kPopupTitle) : Q(StripHtmlTags(caption)));
}

// Looking a page up also fills it if that is still to be done, so code that merely wants to
// recognise a page should compare object names. Returns null for an unknown name.
ui::TFrame2D* TSetupForm::Frame(std::string_view name) {
  auto it = frames_.find(name);
  if (it == frames_.end()) return nullptr;
  EnsurePage(name);
  return it->second;
}

QString TSetupForm::PageOnScreen() const {
  // CurrentPage can be out of range, for instance -1 inside JumpToPage, and the list can shrink
  // under it. A hidden window has no page on screen.
  if (!isVisible() || CurrentPage < 0 || CurrentPage >= int32_t(SetupPages.size())) return {};
  return Q(SetupPages[size_t(CurrentPage)]);
}

QString TSetupForm::Caption() const { return styler_->Title(); }

bool TSetupForm::ForwardEnabled() const {
  // A plate whose hiding animation is still running already counts as disabled. isHidden tells
  // whether the plate itself was hidden, so the answer is right even before the window shows.
  return !styler_->NavigationRight()->isHidden() && !styler_->RightHider()->Running();
}

bool TSetupForm::BackEnabled() const {
  return !styler_->NavigationLeft()->isHidden() && !styler_->LeftHider()->Running();
}

void TSetupForm::SetForward(bool on) {
  if (on) {
    styler_->EnableRightButton();
  } else if (ForwardEnabled()) {
    styler_->DisableRightButton();
  }
}

void TSetupForm::SetBack(bool on) {
  if (on) {
    styler_->EnableLeftButton();
  } else if (BackEnabled()) {
    styler_->DisableLeftButton();
  }
}

// Lowering the maximum pulls the value down with it: with a value of 70, a new maximum of 40
// leaves 40. A negative maximum becomes 0, which keeps the range that SetProgressValue clamps to
// valid.
void TSetupForm::SetProgressMax(int64_t value) {
  progress_max_ = std::max<int64_t>(value, 0);
  install_progress_->SetMaximum(float(progress_max_));
  SetProgressValue(std::min(progress_value_, progress_max_));
}

void TSetupForm::SetProgressValue(int64_t value) {
  progress_value_ = std::clamp<int64_t>(value, 0, progress_max_);
  // The slider gets a rounded float; progress_value_ keeps the exact count.
  install_progress_->SetRightValue(float(progress_value_));
}

// Grants a whole idle interval from now, and also sets the timer going again after StopIdle.
void TSetupForm::RestartIdle() {
  idle_timer_.stop();
  idle_timer_.start();
}

void TSetupForm::StopIdle() { idle_timer_.stop(); }

void TSetupForm::PlaySprite(ui::TImage2D* image, const QString& folder) {
  // Does nothing until ShowFirstTime has made the animator and the image store is open, so pages
  // may ask for their pictures at any time.
  if (sprite_ && image != nullptr && ResourceBin) sprite_->SetAnimation(image, folder);
}

void TSetupForm::PlayDual(ui::TImage2D* image, const QString& first, const QString& second) {
  if (sprite_ && image != nullptr && ResourceBin) sprite_->SetDualAnimation(image, first, second);
}

void TSetupForm::StopSprite() {
  if (sprite_) sprite_->StopAnimation();
}

// Prepares the current page, draws it and maps the window, once per window. `pictures_ready` runs
// after the page is laid out and before anything needs a picture.
void TSetupForm::ShowFirstTime(const std::function<bool()>& pictures_ready) {
  if (shown_) return;
  // Returns before shown_ is set, so a silent wizard can still be shown by a later call.
  // `pictures_ready` is not run on this path, so opening the image store is left to the caller.
  if (SilentMode) {
    hide();
    return;
  }
  sprite_ = std::make_unique<ui::TZEM3DIcons>(20);
  if (thank_default_check_ != nullptr) thank_default_check_->SetVisible(false);
  shown_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
  }
  active_frame_ = nullptr;
  // An index outside the list gives an empty name, which matches no frame: all frames are then
  // hidden and active_frame_ stays null.
  const std::string current = CurrentPage >= 0 && CurrentPage < int32_t(SetupPages.size())
                                  ? SetupPages[size_t(CurrentPage)]
                                  : std::string();
  for (auto& [name, frame] : frames_) {
    if (name == current) {
      active_frame_ = frame;
      EnsurePage(name);
      MakePanelsOf(frame);
      frame->SetX(kRestX);
      frame->SetOpacity(1);
      ShowCaptionOf(frame);
      frame->SetVisible(true);
    } else {
      frame->SetVisible(false);
    }
  }
  // On false the window stays unmapped. This comes before ProcessFrame because the page's pictures
  // are read from the store that the call opens.
  if (pictures_ready && !pictures_ready()) return;
  ProcessFrame(active_frame_);
  styler_->Resized();
  // Qt paints a window only once the server has answered its mapping with an expose, and its
  // first paint makes the shared-memory image (a round trip) and the worker threads of its
  // drawing: the window would show empty all that while. Drawn beforehand and put right after
  // the mapping, the frame is there as soon as the window is; Qt's own paint then redraws it.
  DrawBeforeMapping();
  Show();
  if (QBackingStore* store = backingStore()) store->flush(QRegion(rect()));
}

void TSetupForm::paintEvent(QPaintEvent* event) {
  if (opaque_) {
    QPainter painter(this);
    // Source mode overwrites the pixels; under the default blending, a transparent fill would
    // change nothing. The painter's block ends before the base class paints, as a widget takes one
    // painter at a time.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
  }
  ui::TTaliq2DForm::paintEvent(event);
}

void TSetupForm::DrawBeforeMapping() {
  // Asking for the window id creates the native window, and with it the backing store, without
  // showing anything.
  winId();
  QBackingStore* store = backingStore();
  if (store == nullptr) return;
  store->resize(size());
  // Opening the paint clears a translucent window's image.
  store->beginPaint(QRegion(rect()));
  // Draws without the window's background, so the see-through parts stay cleared. An opaque window
  // gets its clearing from paintEvent, which this call runs too.
  render(store->paintDevice(), QPoint(), QRegion(), QWidget::DrawChildren);
  store->endPaint();
}

// Makes `incoming` the active page. Forward brings it in from the right while the old page leaves
// to the left; backward mirrors that. The caller updates CurrentPage and the caption beforehand.
void TSetupForm::Slide(ui::TFrame2D* incoming, bool forward) {
  for (ui::TFloatAnimation* animation : {out_slide_, out_opacity_, in_slide_, in_opacity_}) {
    animation->Stop();
  }
  // A change interrupted halfway still has its old page showing; it goes at once unless it is the
  // page now coming in.
  if (outgoing_ != nullptr && outgoing_ != incoming) outgoing_->SetVisible(false);
  // Null when the page is already the active one; it then slides in alone, with nothing leaving.
  ui::TFrame2D* outgoing = active_frame_ != incoming ? active_frame_ : nullptr;
  for (auto& [name, frame] : frames_) {
    if (frame != incoming && frame != outgoing) frame->SetVisible(false);
  }
  MakePanelsOf(incoming);
  active_frame_ = incoming;
  outgoing_ = outgoing;
  const double width = incoming->width();
  // Without animations, or while the window is hidden, the end state is set directly. Position and
  // opacity are set in full because an interrupted animation may have left the page half-way.
  if (AnimationsDisabled.load() || !isVisible()) {
    incoming->SetX(kRestX);
    incoming->SetOpacity(1);
    incoming->SetVisible(true);
    if (outgoing != nullptr) {
      outgoing->SetX(forward ? -outgoing->width() : outgoing->width());
      outgoing->SetVisible(false);
    }
    outgoing_ = nullptr;
    return;
  }
  // The setters stay in the animations after this call returns. The guarded pointers turn null
  // when a page is deleted, so a late step then does nothing.
  QPointer<ui::TFrame2D> in(incoming);
  QPointer<ui::TFrame2D> out(outgoing);
  // Made transparent before it is made visible, so the page does not flash up at its old place.
  incoming->SetOpacity(0);
  incoming->SetVisible(true);
  incoming->SetX(forward ? width : -width);
  // This animation is inverse and runs from the stop value back to the start value: going forward,
  // a page 500 pixels wide travels from x 500 to its rest position.
  in_slide_->SetStartValue(kRestX);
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
    // Starts from where the page is now, so a page caught in mid-slide leaves from there without a
    // jump.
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
  // On the last page there is nothing to move to, and ProcessFrame gets null instead of a page:
  // with four pages that is at CurrentPage 3. The size is made signed before the subtraction, so
  // an empty list gives -1 rather than a huge number.
  if (CurrentPage >= int32_t(SetupPages.size()) - 1) {
    ProcessFrame(nullptr);
    return;
  }
  ui::TFrame2D* incoming = Frame(SetupPages[size_t(CurrentPage + 1)]);
  if (incoming == nullptr) return;
  // The index moves after the page is known to exist, and before ProcessFrame, which so runs with
  // the new page as the current one.
  ++CurrentPage;
  ShowCaptionOf(incoming);
  Slide(incoming, true);
  StopSprite();
  ProcessFrame(incoming);
}

void TSetupForm::OnNavigationLeftClick() {
  // Nothing lies before page 0 or an index of -1. An index equal to the list's size is let
  // through, as the step back then lands on the last entry: 3 in a list of three becomes 2.
  if (CurrentPage <= 0 || CurrentPage > int32_t(SetupPages.size())) return;
  StopSprite();
  ui::TFrame2D* incoming = Frame(SetupPages[size_t(CurrentPage - 1)]);
  if (incoming == nullptr) return;
  --CurrentPage;
  ShowCaptionOf(incoming);
  Slide(incoming, false);
  ProcessFrame(incoming);
}

// Sets the index one short of the page and lets the forward step do the rest, so a page at
// position 0 passes through -1. The slide therefore runs forward even when the page lies earlier
// in the list. A name not in the list is ignored.
void TSetupForm::JumpToPage(std::string_view name) {
  const int index = IndexOfPage(SetupPages, name);
  if (index < 0) return;
  CurrentPage = index - 1;
  OnNavigationRightClick();
}

void TSetupForm::FramesCheck() {
  TTaliqUpdate& engine = *UpdateEngine;
  const TTaliqUpdateType type = engine.UpdateType();
  // A finished check that found nothing leaves no use for the pages of a run. Of the ten names,
  // the welcome, no-internet and up-to-date pages can remain.
  if (type == TTaliqUpdateType::upUpdate && engine.CheckedForUpdates() &&
      !engine.CheckUpdatesAvailable()) {
    for (std::string_view page : {kLicenseFrame, kUACFrame, kUpdateFrame, kInstallFrame,
                                  kThankYouFrame, kNetworkErrorFrame, kTaliqRunningFrame}) {
      RemovePage(SetupPages, page);
    }
  }
  // Opens the way forward from the welcome page once the check is done and a page follows.
  // Uninstalling is left out because there the tick box decides.
  if (type != TTaliqUpdateType::upUninstall && engine.CheckedForUpdates() && CurrentPage == 0 &&
      SetupPages.size() > 1 && SetupPages.front() == kWelcomeFrame) {
    SetForward(true);
  }
}

bool TSetupForm::FormCloseQuery() {
  // Read before the pause is toggled, which could change the answer; it decides below whether the
  // toggle is taken back.
  const bool was_running = RunActive();
  UpdateEngine->TogglePause();
  const QString page = PageOnScreen();
  bool allowed = true;
  // A question is asked on these three pages; from any other page, or with the window hidden,
  // closing goes straight through.
  if (page == Q(kInstallFrame) || page == Q(kUACFrame) || page == Q(kTaliqRunningFrame)) {
    const QString text = "Are you sure you wish to cancel installation process?";
    // AskQuestion, when set, takes the message box's place and has to answer like it: 0 is the
    // first button, "Yes", and any other value keeps the wizard open.
    const int answer = AskQuestion
                           ? AskQuestion(text)
                           : ui::InfoBoxManager().MessageDialog(
                                 this, ui::TMessageDialogType::mtQuestion, text, "Yes,No", 1);
    allowed = answer == 0;
  }
  if (allowed) {
    ui::ResetTimers();
    Hide();
    return true;
  }
  // The user stays, so a run that was going before the question goes on.
  if (was_running) UpdateEngine->TogglePause();
  return false;
}

// Ends the program after an accepted close; a refused one leaves both the window and the loop as
// they were.
void TSetupForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
    EndProgram();
  } else {
    event->ignore();
  }
}

// Closes without the question and without pausing the engine. The timers stop first, so that none
// of them moves to another page or ends the program again during the exit. It also works on a
// wizard that was not shown.
void TSetupForm::CloseBySession() {
  ui::ResetTimers();
  idle_timer_.stop();
  process_running_.stop();
  if (isVisible()) Hide();
  EndProgram();
}

// The program calls this in place of running its loop and starts its exit sequence on return, so
// the box has to do its own waiting.
void TSetupForm::ShowOtherInstanceMessage() {
  ui::InfoBoxManager().ShowTaliq(this,
                                 "Taliq Update is currently running. Please finish work with the "
                                 "other instance in order to complete this action.");
}

}  // namespace taliq::setup
