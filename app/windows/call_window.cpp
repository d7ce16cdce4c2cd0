/*
 * Drives the prompt of a ringing call from its first showing to the user's choice. ShowCall stores
 * the session and kind, fills controls that are made once and then reused, starts the sound, and
 * leaves the showing to a one-shot timer. Both buttons go through Finish, which silences and hides
 * the prompt, before the kept session is handed to the dispatcher. For outgoing kinds a second
 * timer ends in HangUpClick, so a timeout and a click share one path.
 */
#include "app/windows/call_window.h"

#include <array>
#include <cmath>

#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::windows {
namespace {

struct CallKindText {
  const char* caption;
  const char* sound;
  bool incoming;
};

// Indexed directly by the kind passed to ShowCall, so the order is part of the interface: kind 3
// gives "Incoming Video Call" with the "incoming" sound and both buttons.
constexpr std::array<CallKindText, 4> kKinds = {{{"Calling...", "outgoing", false},
                                                 {"Incoming Voice Call", "incoming", true},
                                                 {"Video Calling", "outgoing", false},
                                                 {"Incoming Video Call", "incoming", true}}};

// Looked up at each click instead of being kept, and null while the shared content or its
// dispatcher is absent, so callers must test it.
overlay::SessionDispatcher* Dispatcher() {
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  return shared != nullptr ? shared->Services().sessions : nullptr;
}

}  // namespace

TCallForm::TCallForm() {
  setWindowTitle("InfoBox");
  resize(200, 200);
  SetFill(fileops::DarkStyle() ? QColor(0x1C, 0x20, 0x27) : QColor(0xFA, 0xFB, 0xFC));
  show_timer_.setInterval(32);
  show_timer_.setSingleShot(true);
  connect(&show_timer_, &QTimer::timeout, this, [this] { ShowTimerTimer(); });
  no_answer_timer_.setInterval(kNoAnswerTimeout);
  no_answer_timer_.setSingleShot(true);
  // Checking the show timer as well as visibility covers the 32 ms in which a call already rings
  // but its window is not yet on screen.
  connect(&no_answer_timer_, &QTimer::timeout, this, [this] {
    // The prompt left by an answer or a decline has nothing left to end.
    if (!kKinds[CallKind].incoming && (isVisible() || show_timer_.isActive())) HangUpClick();
  });
  ui::Windows().ShowCall = [this](std::shared_ptr<TZEMNetworkSession> session, uint8_t kind) {
    ShowCall(std::move(session), kind);
  };
}

// The registry's function captures this window, so it must be emptied before the window goes.
TCallForm::~TCallForm() { ui::Windows().ShowCall = nullptr; }

void TCallForm::MakeContent() {
  Title = new ui::TZEMHTMLText(this);
  Title->setGeometry(20, 14, 300, 22);
  Title->SetHorzTextAlign(ui::TTextAlign::Center);
  Title->SetFontColor(fileops::DarkStyle() ? QColor(0xE6, 0xEB, 0xF2) : QColor(0x3A, 0x42, 0x50));
  Content = new QWidget(this);
  Content->move(20, 44);
  Picture = new ui::T2DNotification(Content, "---");
  Picture->UpdateSize(ui::TZEMNotificationSize::nss128);
  NameLabel = new ui::TZEMLabel(Content);
  PickUp = new ui::TZEMButton(Content);
  PickUp->SetStyle("green");
  PickUp->SetText("Pick up");
  PickUp->OnClick = [this](ui::TScene2D*) { PickUpClick(); };
  HangUp = new ui::TZEMButton(Content);
  HangUp->SetStyle("red");
  HangUp->SetText("Hang up");
  HangUp->OnClick = [this](ui::TScene2D*) { HangUpClick(); };
}

void TCallForm::ShowCall(std::shared_ptr<TZEMNetworkSession> session, uint8_t kind) {
  if (!session || kind >= kKinds.size()) return;
  // A start shows no call: the prompt's controls wait for the first one.
  if (Title == nullptr) MakeContent();
  const CallKindText& text = kKinds[kind];
  session_ = std::move(session);
  CallKind = kind;
  Content->resize(300, 250);
  resize(Content->width() + 40, Content->height() + 72);
  const std::string& pin = session_->Outgoing.PIN;
  Picture->SetPIN(QString::fromStdString(pin));
  Picture->move(Content->width() / 2 - Picture->width() / 2, 8);
  std::string alias;
  if (fileops::TZEMSharedContent* shared = fileops::SharedContent();
      shared != nullptr && shared->Services().store != nullptr) {
    alias = shared->Services().store->GetContactValue(pin, "alias").AsText();
  }
  // A contact's alias shows as typed.
  NameLabel->SetText(QString::fromStdString(alias).toHtmlEscaped());
  const QRect picture = Picture->geometry();
  // QRect::bottom() is the last row inside the picture, hence the + 1. A picture 128 high at y 8
  // has bottom 135, which puts the name at 160 and the buttons at 190.
  NameLabel->move(picture.x() + picture.width() / 2 - NameLabel->width() / 2,
                  picture.bottom() + 1 + 24);
  const int buttons_y = picture.bottom() + 1 + 54;
  if (text.incoming) {
    // The controls are reused between calls, so a button hidden by an earlier outgoing call has to
    // be shown again.
    PickUp->show();
    PickUp->move(picture.x() - 22, buttons_y);
    HangUp->move(picture.x() + picture.width() - HangUp->width() + 22, buttons_y);
  } else {
    PickUp->hide();
    HangUp->move(picture.x() + picture.width() / 2 - HangUp->width() / 2, buttons_y);
  }
  setWindowTitle(text.caption);
  Title->SetPlainText(text.caption);
  Title->resize(Content->width(), Title->height());
  ui::PlayInterfaceSound(text.sound, true);
  ui::TTaliq2DForm* anchor = ui::Windows().ConnectForm.get();
  if (anchor == nullptr) anchor = ui::ApplicationMainForm();
  ui::CentreOn(this, anchor);
  show_timer_.start();
  // An incoming call must stop the timer of an outgoing one it replaces. Starting a running timer
  // restarts it, so a new outgoing call gets its full time.
  if (text.incoming) {
    no_answer_timer_.stop();
  } else {
    no_answer_timer_.start();
  }
}

void TCallForm::ShowTimerTimer() {
  show_timer_.stop();
  Show();
  raise();
}

// Stopping the show timer matters when a call is settled before its first tick; otherwise the
// window would appear afterwards. The session is kept, as both handlers still need it.
void TCallForm::Finish() {
  ui::StopInterfaceSound();
  show_timer_.stop();
  no_answer_timer_.stop();
  Hide();
}

void TCallForm::PickUpClick() {
  Finish();
  if (!session_) return;
  if (overlay::SessionDispatcher* dispatcher = Dispatcher()) dispatcher->Answer(session_);
  if (TurnDevicesOn) TurnDevicesOn(*session_);
}

void TCallForm::HangUpClick() {
  Finish();
  if (!session_) return;
  if (overlay::SessionDispatcher* dispatcher = Dispatcher()) dispatcher->EndCall(session_);
}

}  // namespace taliq::windows
