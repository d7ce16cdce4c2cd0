/*
 * Builds most of the wizard's pages on demand. EnsurePage takes a page's name out of unfilled_ and
 * calls the matching fill method, which makes the widgets, wires their clicks and stores in
 * members those that ProcessFrame and the page actions use later. Code that touches such a member
 * must therefore call EnsurePage first. Widgets made here take the colour scheme as they are made,
 * while ApplyColourScheme styles the window and the widgets that exist from the start. The
 * destructor unhooks the form from the engine and the animation.
 */
#include "setup/setup_form.h"

#include <QColor>
#include <QString>
#include <string>
#include <string_view>

#include "foundation/process.h"
#include "setup/program.h"
#include "setup/setup_form_internal.h"
#include "setup/setup_state.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/html_text.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"

namespace taliq::setup {

using namespace form_internal;

namespace {

// The check boxes', sliders' and buttons' look in the dark scheme and the light one.
ui::TCheckBoxStyle CheckBoxStyleFor(bool dark) {
  return dark ? ui::TCheckBoxStyle::cbsWhite : ui::TCheckBoxStyle::cbsBlack;
}

QString ButtonStyleFor(bool dark) { return dark ? "blue" : "gray"; }

ui::TProgressSliderStyle SliderStyleFor(bool dark) {
  return dark ? ui::TProgressSliderStyle::pssWhite : ui::TProgressSliderStyle::pssBlack;
}

}  // namespace

// Fills a page the first time it is asked for; later calls find no entry and return at once, so
// calling it again is cheap.
void TSetupForm::EnsurePage(std::string_view name) {
  const auto unfilled = unfilled_.find(name);
  if (unfilled == unfilled_.end()) return;
  // Erased before the filling, so that a nested call for the same page cannot build its widgets
  // twice.
  unfilled_.erase(unfilled);
  if (name == kUACFrame) {
    FillAccountControlPage();
  } else if (name == kLicenseFrame) {
    FillLicencePage();
  } else if (name == kUpdateFrame) {
    FillUpdatePage();
  } else if (name == kUpToDateFrame) {
    FillUpToDatePage();
  } else if (name == kNetworkErrorFrame) {
    FillNetworkErrorPage();
  } else if (name == kTaliqRunningFrame) {
    FillRunningPage();
  } else if (name == kThankYouFrame) {
    FillThankYouPage();
  } else if (name == kNoInternetFrame) {
    FillNoInternetPage();
  }
}

void TSetupForm::FillAccountControlPage() {
  // Never in the page list on this platform.
  ui::TFrame2D* uac = Frame(kUACFrame);
  // The x of 119 centres the picture: (494 - 256) / 2. The other pages with a picture 256 wide use
  // the same number.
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
  // The text has to take mouse hits for its link to be clicked.
  uac_text->SetHitTest(true);
  uac_text->OnAnchorClick = [](ui::TScene2D*, const QString& anchor) {
    // Without a platform object the click does nothing.
    if (process().os) process().os->open_url(anchor.toStdString());
  };
}

void TSetupForm::FillLicencePage() {
  // The whole page but the agreement line below it.
  ui::TFrame2D* licence = Frame(kLicenseFrame);
  // Leaves 364 - 328 = 36 pixels at the bottom of the page for the agreement box and the zoom
  // slider.
  license_box_ = MakeWhiteBox(licence, 0, 0, kPageWidth, 328);
  license_box_->SetVertShadesHeight(20);
  license_box_->SetVertShadesColor(QColor(0xFF, 0xFF, 0xFF));
  // Its panel is made, and the text laid out, when the page is entered (ProcessFrame), before
  // it is first painted: the licence is the longest text of the wizard.
  license_check_ = MakeCheckBox(licence, "I agree to terms and conditions in this license");
  license_check_->SetPosition(-2 + 4, 336);
  // Forward follows the tick both ways, so unticking closes it again. ProcessFrame applies the
  // same rule on entry.
  license_check_->OnChange = [this](QObject*) { SetForward(license_check_->isChecked()); };
  license_check_->SetStyle(CheckBoxStyleFor(DarkScheme()));
  scaler_ = new ui::TZEMProgressSlider(licence);
  scaler_->SetType(ui::TProgressSliderType::pstSlider);
  // Lines the slider's right edge up with the licence box: 0 + 494 - 100 = 394 for x, and 336 + 4
  // = 340 for y.
  scaler_->SetBounds(license_box_->x() + license_box_->width() - 100, license_check_->y() + 4, 100,
                     scaler_->height());
  scaler_->SetMinimum(0);
  scaler_->SetMaximum(200);
  // The start value is the middle of the range 0 to 200. It is set before the handler is attached,
  // so it cannot call ZoomLicence while the licence panel is not yet made.
  scaler_->SetRightValue(100);
  scaler_->OnRightProgressSlider = [this](float value, float) { ZoomLicence(value); };
  scaler_->SetStyle(SliderStyleFor(DarkScheme()));
  scaler_->SetVisible(false);
}

// Lays the page out from the top: heading to 80, update list from 80 to 178, release notes from
// 190 to 334, and the closing note from 338 to 364, which is exactly the page height. Making any
// part taller means moving those below it. The list's rows are not made here; BuildUpdateList runs
// on each entry.
void TSetupForm::FillUpdatePage() {
  ui::TFrame2D* update = Frame(kUpdateFrame);
  update_icon_ = new ui::TImage2D(update);
  update_icon_->SetBounds(0, 0, 80, 80);
  update_icon_->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  update_icon_->SetHitTest(false);
  ui::TZEMHTMLText* list_status =
      MakeText(update,
               "<b><font size=\"4\">New software is available for your computer.</font></b>"
               "<br><br>If you don't want to install now, you can modify the settings and disable "
               "all future updates.",
               92, 4, kPageWidth - 92, 72);
  list_status->SetVertTextAlign(ui::TTextAlign::Leading);
  // A height of 98 shows three rows of 32, which take 96 pixels; more rows need the scroll bar.
  updates_list_ = MakeWhiteBox(update, 0, 80, kPageWidth, 98);
  // The form sees the list's events before the list itself does.
  updates_list_->installEventFilter(this);
  updates_scroll_bar_ = new ui::TZEMScrollBar(updates_list_);
  updates_scroll_bar_->SetKind(ui::TScrollBarKind::sbVertical);
  // The bar is a child of the list, so its position is relative to the list: flush with the right
  // edge and as tall as the list.
  updates_scroll_bar_->SetBounds(updates_list_->width() - updates_scroll_bar_->width(), 0,
                                 updates_scroll_bar_->width(), updates_list_->height());
  // The first three values are zero because the list has no rows yet.
  updates_scroll_bar_->SetParams(0, 0, 0, kRowHeight, kListScrollSmallChange);
  updates_scroll_bar_->OnScroll = [this](QObject*, int32_t& position) { UpdatesScroll(position); };
  notes_box_ = MakeWhiteBox(update, 0, 190, kPageWidth, 144);
  notes_box_->SetVertShadesHeight(10);
  notes_box_->SetVertShadesColor(QColor(0xFF, 0xFF, 0xFF));
  MakeText(update,
           "<b>Note</b>: Use of this software is subject to the original Software License "
           "Agreement(s) that accompanied the software being updated.",
           0, 190 + 144 + 4, kPageWidth, 26);
}

void TSetupForm::FillUpToDatePage() {
  ui::TFrame2D* up_to_date = Frame(kUpToDateFrame);
  // This picture is narrower, so its x is (494 - 198) / 2 = 148.
  pictures_[std::string(kUpToDateFrame)] = MakePicture(up_to_date, 198, 256, 148, kPictureY);
  ui::TZEMHTMLText* up_text = MakeText(
      up_to_date, "This software is already installed on your computer.", 0, 290, kPageWidth, 20);
  up_text->SetHorzTextAlign(ui::TTextAlign::Center);
  up_to_date_button_ = MakeButton(up_to_date, "Finish", "gray", 208, 331, 80);
  // ProcessFrame turns both arrows off on this page, so this button is how the user leaves the
  // wizard from here.
  up_to_date_button_->OnClick = [](ui::TScene2D*) { EndProgram(); };
  up_to_date_button_->SetStyle(ButtonStyleFor(DarkScheme()));
}

void TSetupForm::FillNetworkErrorPage() {
  ui::TFrame2D* network = Frame(kNetworkErrorFrame);
  ui::TImage2D* error_picture = MakePicture(network, 256, 256, 119, kPictureY);
  pictures_[std::string(kNetworkErrorFrame)] = error_picture;
  // The text starts 4 pixels above the picture's lower edge: 8 + 256 - 4 = 260.
  const int text_y = error_picture->y() + error_picture->height() - 4;
  ui::TZEMHTMLText* network_text =
      MakeText(network,
               Q(FullBoldName(created_type_)) +
                   " was unable to connect to server!<br><br>Please make sure you "
                   "are connected to the Internet and try again.",
               error_picture->x(), text_y, 280, 60);
  // Placed from the measured text, and the cancel button below from this button's measured width,
  // so the three must be made in this order.
  try_again_button_ = MakeButton(network, "Try Again", "red", error_picture->x(),
                                 network_text->y() + network_text->height() + 2, 0);
  try_again_button_->OnClick = [this](ui::TScene2D*) { TryAgainAction(); };
  ui::TZEMButton* network_close = MakeButton(
      network, "Cancel Process", "red", try_again_button_->x() + try_again_button_->width() + 56,
      try_again_button_->y(), 0);
  network_close->OnClick = [](ui::TScene2D*) { EndProgram(); };
}

void TSetupForm::FillRunningPage() {
  ui::TFrame2D* running = Frame(kTaliqRunningFrame);
  pictures_[std::string(kTaliqRunningFrame)] = MakePicture(running, 256, 256, 119, 0);
  MakeText(running,
           "Taliq applications are currently running!<br>Please close <b>all open</b> programs to "
           "continue!",
           0, 250, kPageWidth, 40)
      ->SetHorzTextAlign(ui::TTextAlign::Center);
  // Kept in a member because ForceUpdate disables it after the click.
  running_button_ = MakeButton(running, "Force Update", "red", 194, 330, 0);
  running_button_->OnClick = [this](ui::TScene2D*) { ForceUpdate(); };
  running_button_->SetStyle(ButtonStyleFor(DarkScheme()));
}

// Makes the boxes without placing them: LayOutThankYou decides on entry which are shown and where.
// The labels take the target's name at this moment, so the target must be chosen before the page
// is first filled.
void TSetupForm::FillThankYouPage() {
  ui::TFrame2D* thanks = Frame(kThankYouFrame);
  pictures_[std::string(kThankYouFrame)] = MakePicture(thanks, 256, 256, 119, 0);
  thank_default_check_ = MakeCheckBox(
      thanks, "Register " + Q(Name()) + " as default media engine <u>(Recommended)</u>");
  thank_firewall_check_ = MakeCheckBox(
      thanks, "Register " + Q(Name()) + " with system FireWall <u>(Required by Omnira)</u>");
  thank_launch_check_ = MakeCheckBox(thanks, "Launch " + Q(Name()) + " application");
  for (ui::TZEMCheckBox* box : {thank_default_check_, thank_firewall_check_, thank_launch_check_}) {
    // The choices start ticked; ThankYouFinish acts only on boxes that are both ticked and
    // visible.
    box->SetChecked(true);
  }
  thank_you_button_ = MakeButton(thanks, "Finish", "gray", 208, 331, 80);
  thank_you_button_->OnClick = [this](ui::TScene2D*) { ThankYouFinish(); };
  for (ui::TZEMCheckBox* box : {thank_default_check_, thank_firewall_check_, thank_launch_check_}) {
    box->SetStyle(CheckBoxStyleFor(DarkScheme()));
  }
  thank_you_button_->SetStyle(ButtonStyleFor(DarkScheme()));
  // The first showing hides the first box; a page filled after it starts so.
  if (shown_) thank_default_check_->SetVisible(false);
}

// The text starts empty and the button's position is provisional; ProcessFrame sets both when the
// page is entered.
void TSetupForm::FillNoInternetPage() {
  ui::TFrame2D* no_internet = Frame(kNoInternetFrame);
  ui::TImage2D* no_internet_picture = MakePicture(no_internet, 256, 256, 119, kPictureY);
  pictures_[std::string(kNoInternetFrame)] = no_internet_picture;
  no_internet_text_ =
      MakeText(no_internet, "", no_internet_picture->x(),
               no_internet_picture->y() + no_internet_picture->height() - 4, 280, 100);
  no_internet_close_ = MakeButton(no_internet, "Cancel Process", "red", 0, 320, 0);
  no_internet_close_->OnClick = [](ui::TScene2D*) { EndProgram(); };
}

// The engine is reached through a shared pointer variable and is not destroyed here, so it can
// outlive the form. Its events are cleared so that none calls into a form that is gone; an event
// hooked up later on must be added to this chain.
TSetupForm::~TSetupForm() {
  if (UpdateEngine) {
    TTaliqUpdate& engine = *UpdateEngine;
    engine.OnInitialization = engine.OnNewInstall = engine.OnNewUpdate = engine.OnNoInstall =
        engine.OnUnableInstall = engine.OnNoUpdate = engine.OnUnableUpdate =
            engine.OnDownloadProgress = engine.OnInstallProgress = engine.OnRegister =
                engine.OnFinish = engine.OnRunFailed = engine.OnOtherRun = nullptr;
  }
  // The animation must let go of the sprite before the form goes.
  if (sprite_) sprite_->UnregisterAnimation();
}

// Only the dark scheme changes the window's style; in the light one the styler keeps what it has.
// The two widgets styled below must already exist, since EnsurePage does not make them.
void TSetupForm::ApplyColourScheme() {
  if (DarkScheme()) styler_->ApplyStyle(ui::TZEMGlassStyle::dsBlack);
  // The check boxes, sliders and buttons of the pages filled later take the scheme when they
  // are made.
  welcome_uninstall_check_->SetStyle(CheckBoxStyleFor(DarkScheme()));
  install_progress_->SetStyle(SliderStyleFor(DarkScheme()));
}

}  // namespace taliq::setup
