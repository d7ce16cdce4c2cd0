/*
 * Lays out the contacts window and connects the shared content's hooks to the notifications
 * manager. Size changes lead to FormResize, which places the body, panels, explorers, footer and
 * strip in turn and then the call views, guided by the shadow size and the shared IsFullScreen
 * flag. Maximising only sets flags and target bounds; a short timer applies them, and the resize
 * that follows brings control back to FormResize. InitNotifications needs the background to exist,
 * and DoneNotifications has to run while the shared content and the manager are still alive,
 * because the hooks point at both.
 */
#include "app/windows/contacts_window.h"

#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/scene.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/plain_text.h"

namespace taliq::windows {
namespace {

constexpr int kNormalShadow = 25;
// Stands in for the footer bar's height while there is no footer to ask.
constexpr int kFooterBarHeight = 30;
constexpr uint8_t kContactsApplication = 2;

bool ContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

fileops::TZEMSharedContent* Shared() { return fileops::SharedContent(); }

tuid* Store() {
  fileops::TZEMSharedContent* shared = Shared();
  return shared != nullptr ? shared->Services().store : nullptr;
}

// Keeps separate bounds for each target application: with target id 2, "left_" becomes "left_2".
std::string GeometryKey(const char* name) {
  return name + std::to_string(TargetApplicationID.load());
}

}  // namespace

TConnectForm::TConnectForm() {
  setWindowTitle(QString::fromStdString(StripHtmlTags(CurrentApplication().display_name)));
  resize(800, 600);
  // The grips size the window no smaller than its panels and lists need.
  setMinimumSize(640, 480);
  SetShadowSize(kNormalShadow);
  SetFill(fileops::DarkStyle() ? QColor(0x26, 0x2B, 0x33) : QColor(0xEE, 0xF1, 0xF5));
  Body = new QWidget(this);
  header_ = new TApplicationConnectHeader(this);
  footer_ = new TApplicationFooter(this);
  Header = header_;
  Footer = footer_;
  // The timer repeats by nature; DoUpdateWindow stops it on the first tick, so each start moves
  // the window once.
  window_timer_.setInterval(3);
  connect(&window_timer_, &QTimer::timeout, this, [this] { DoUpdateWindow(); });
}

// The avatars and bubbles belong to the background; the manager goes
// first, so that nothing it points at is freed under it.
TConnectForm::~TConnectForm() { notifications_.reset(); }

void TConnectForm::InitNotifications(fileops::TZEMSharedContent& shared,
                                     ui::NotificationServices services) {
  // A second call changes nothing, and a call before the background exists can be repeated later.
  // The services below are filled in only where the caller left them empty; they capture `shared`
  // by reference, so it must outlive the manager.
  if (notifications_ != nullptr || Background == nullptr) return;
  // The device checks are the session handlers' own, asked at each call.
  if (!services.microphone_available) {
    services.microphone_available = [&shared] {
      return shared.Session.microphone_available && shared.Session.microphone_available();
    };
  }
  if (!services.webcam_available) {
    services.webcam_available = [&shared] {
      return shared.Session.webcam_available && shared.Session.webcam_available();
    };
  }
  // A call's session is registered where the contact's answer looks for it,
  // and its start goes out through the dispatcher.
  if (!services.new_session) {
    services.new_session = [&shared]() -> std::shared_ptr<TZEMNetworkSession> {
      overlay::tsessions* list = shared.SessionList();
      return list != nullptr ? list->CreateSession() : nullptr;
    };
  }
  if (!services.start_call) {
    services.start_call = [&shared](const std::shared_ptr<TZEMNetworkSession>& session,
                                    bool video) {
      if (overlay::SessionDispatcher* dispatcher = shared.Services().sessions) {
        dispatcher->StartCall(session, video ? TZEMContactCallStyle::csVideoCaller
                                             : TZEMContactCallStyle::csAudioCaller);
      }
    };
  }
  notification_strip_ = new ui::TRectangle2D(Background);
  notification_strip_->setObjectName("notification_strip");
  notification_strip_->SetFill(fileops::DarkStyle() ? QColor(0x1C, 0x20, 0x27)
                                                    : QColor(0xFA, 0xFB, 0xFC));
  notifications_ = std::make_unique<ui::TZEMNotificationsManager>(
      notification_strip_, Background, ContactsExplorer, std::move(services));
  // The hooks below capture this plain pointer, which does not keep the manager alive. That is why
  // DoneNotifications empties them before it frees the manager.
  ui::TZEMNotificationsManager* manager = notifications_.get();
  const auto pin_of = [](const std::string& pin) { return QString::fromStdString(pin); };
  // A chat from the lists pops its bubble up over its avatar.
  shared.OpenChat = [manager, pin_of](const std::string& pin) {
    manager->InitChat(pin_of(pin), true);
    manager->RealignFooter(false);
  };
  // A request is repeated by its sender until it is answered: it gets one bubble per run of
  // the program, so a bubble the user closed unanswered does not come back every few seconds
  // (the next start shows it again).
  auto requests_shown = std::make_shared<std::set<QString>>();
  // The set is shared by pointer, so copies of this function agree on what was shown. The bubble
  // check comes first: a contact whose bubble is already there is not entered in the set, and a
  // later request can still open one. Otherwise the first request inserts the contact and shows
  // it, and repeats stop at the failed insert.
  shared.OpenContactRequest = [manager, pin_of, requests_shown](
                                  const std::string& pin, const std::string& alias,
                                  const QString& text) {
    const QString contact = pin_of(pin);
    for (ui::TZEMContactBubble* bubble : manager->Bubbles()) {
      if (bubble != nullptr && bubble->PIN() == contact) return;
    }
    if (!requests_shown->insert(contact).second) return;
    manager->InitContact(contact, QString::fromStdString(alias), text, true);
  };
  shared.OpenCall = [manager, pin_of](const std::string& pin, bool video) {
    if (video) {
      manager->InitVideoCall(pin_of(pin));
    } else {
      manager->InitVoiceCall(pin_of(pin));
    }
  };
  fileops::SessionHooks& hooks = shared.Session;
  // An arriving text opens its chat without popping it up and counts as
  // unread on the avatar until the bubble is raised.
  hooks.init_chat = [manager, pin_of](const std::string& pin) {
    manager->InitChat(pin_of(pin), false);
  };
  hooks.chat_message = [manager, pin_of](const std::string& pin, const std::string& text,
                                         uint32_t time, const std::string& id) {
    const QString contact = pin_of(pin);
    // A text counts as unread on the avatar only while its chat is not
    // open on the screen; an open chat shows it at once.
    const std::vector<ui::TZEMContactBubble*> bubbles = manager->Bubbles();
    // Asked before the message is handed over, so that whatever ChatMessage does to the bubbles
    // cannot change the answer. The count goes up only if the contact has a bubble and it is not
    // visible.
    const bool unseen = std::any_of(bubbles.begin(), bubbles.end(), [&](auto* bubble) {
      return bubble->PIN() == contact && !bubble->isVisible();
    });
    manager->ChatMessage(contact, QString::fromStdString(text), QString::fromStdString(id), time);
    if (unseen) manager->IncNotifyNumberByPIN(contact);
  };
  // Renames each bubble the contact has, without stopping at the first; bubbles that have no
  // nickname label are passed over.
  hooks.bubble_nickname = [manager, pin_of](const std::string& pin, const std::string& alias) {
    const QString contact = pin_of(pin);
    for (ui::TZEMContactBubble* bubble : manager->Bubbles()) {
      if (bubble->PIN() == contact && bubble->Nickname() != nullptr) {
        bubble->Nickname()->SetText(QString::fromStdString(alias));
      }
    }
  };
  hooks.refresh_bubbles = [manager] { manager->RefreshBubbles(); };
  RealignNotifications();
}

// The order matters: the hooks go first so that nothing can call into the manager, then the
// manager with its bubbles, and last the strip it was built on. Afterwards InitNotifications can
// run again, with a fresh record of shown requests.
void TConnectForm::DoneNotifications(fileops::TZEMSharedContent& shared) {
  if (notifications_ == nullptr) return;
  shared.OpenChat = nullptr;
  shared.OpenContactRequest = nullptr;
  shared.OpenCall = nullptr;
  shared.Session.init_chat = nullptr;
  shared.Session.chat_message = nullptr;
  shared.Session.bubble_nickname = nullptr;
  shared.Session.refresh_bubbles = nullptr;
  notifications_->Clear();
  notifications_.reset();
  delete notification_strip_;
  notification_strip_ = nullptr;
}

void TConnectForm::RealignNotifications() {
  if (notifications_ == nullptr || notification_strip_ == nullptr || Background == nullptr) return;
  fileops::TZEMSharedContent* shared = Shared();
  const bool full_screen = shared != nullptr && shared->IsFullScreen;
  const int bar = FooterBarHeight();
  // The footer bar's status line lies over the strip; in full screen the
  // bar goes, and the strip with it.
  const int top = full_screen ? Background->height() : Background->height() - bar;
  notification_strip_->setGeometry(0, top, Background->width(), bar);
  // Raising goes from back to front: the strip, then the avatars over it, then whatever the
  // manager brings forward.
  notification_strip_->raise();
  for (ui::T2DNotification* avatar : notifications_->Notifications()) avatar->raise();
  notifications_->RealignFooter(true);
  notifications_->BringToFront();
}

int TConnectForm::FooterBarHeight() const {
  return footer_ != nullptr ? footer_->Bar->height() : kFooterBarHeight;
}

void TConnectForm::SetTitle(const QString& text) { footer_->SetTitle(text); }

void TConnectForm::resizeEvent(QResizeEvent* event) {
  ui::TTaliq2DForm::resizeEvent(event);
  FormResize();
}

// Lays the window out even if showing it brings no resize, and sets LaidOut only once that first
// layout is done.
void TConnectForm::showEvent(QShowEvent* event) {
  ui::TTaliq2DForm::showEvent(event);
  FormResize();
  LaidOut = true;
}

void TConnectForm::FormResize() {
  // Showing and resizing children can lead back here; the flag turns such nested calls away until
  // the main pass is done. It is cleared before RealignStreams, which is therefore outside the
  // guard.
  if (laying_out_) return;
  laying_out_ = true;
  fileops::TZEMSharedContent* shared = Shared();
  const bool full_screen = shared != nullptr && shared->IsFullScreen;
  const int s = ShadowSize();
  const int cw = width();
  const int ch = height();
  // Full screen keeps the header and the footer away.
  if (!full_screen) {
    Header->show();
    Footer->show();
  }
  if (Body->isHidden()) {
    Body->show();
    ShowShadow();
  }
  header_->InternalResize();
  if (full_screen) {
    Body->setGeometry(rect());
  } else {
    // An 800 x 600 window with a shadow of 25 and a bar of 30 gives the body x 25, y 33, width 750
    // and height 544.
    Body->setGeometry(s, s + 8, cw - 2 * s, ch - s - FooterBarHeight() - 1);
  }
  if (Background != nullptr) Background->setGeometry(Body->rect());
  if (LeftGlass != nullptr && RightGlass != nullptr && TopGlass != nullptr) {
    LeftGlass->raise();
    RightGlass->raise();
    const int left_right = LeftGlass->x() + LeftGlass->width();
    // The top panel starts 46 inside the left panel's right edge, and its right end falls at
    // RightGlass->x() plus the left panel's width. With the left panel at 0, 200 wide, and the
    // right one at 550, it runs from 154 to 750. The side panels are raised first so that they
    // cover these overlaps.
    TopGlass->setGeometry(left_right - 46, TopGlass->y(),
                          RightGlass->x() - LeftGlass->x() + 46, TopGlass->height());
    TopGlass->Resized(this);
  }
  RealignContactsExplorer();
  footer_->InternalResize();
  RealignNotifications();
  // Only ordinary bounds are worth storing, since ConnectMaximized reads them back to restore the
  // window. Maximised or full-screen sizes would overwrite them.
  if (ContactsApplication() && !WindowState.Has(ui::TApplicationStates::msMaximized) &&
      !WindowState.Has(ui::TApplicationStates::msFullScreen) && !full_screen) {
    if (tuid* store = Store()) {
      store->SetConfigValue(GeometryKey("left_"), Value(x()));
      store->SetConfigValue(GeometryKey("top_"), Value(y()));
      store->SetConfigValue(GeometryKey("width_"), Value(cw));
      store->SetConfigValue(GeometryKey("height_"), Value(ch));
    }
  }
  if (ContactsApplication() && shared != nullptr) shared->RealignConnectPIN();
  laying_out_ = false;
  RealignStreams();
  header_->raise();
  footer_->raise();
  // An open status menu stays over the header it drops from.
  if (header_->StatusMenuOpen()) header_->StatusMenu->raise();
  RealignShadow();
}

// Derives the area from the panels' current geometry, so it must run after they are placed and
// again whenever the top panel may have changed. It does nothing until all three panels and the
// explorer exist.
void TConnectForm::RealignContactsExplorer() {
  if (ContactsExplorer == nullptr || TopGlass == nullptr || LeftGlass == nullptr ||
      RightGlass == nullptr) {
    return;
  }
  const int s = ShadowSize();
  const int ch = height();
  const int left_right = LeftGlass->x() + LeftGlass->width();
  const int top_bottom = TopGlass->y() + TopGlass->height();
  const int y = static_cast<int>(std::lround(top_bottom - TopGlass->HeaderHeight())) - s - 2;
  // With a window 600 high, a shadow of 25, the top panel ending at 100 and a bar of 30, the
  // height is 426 for the contacts application and 456 for others.
  const int h = ch - 2 * s - top_bottom - FooterBarHeight() + (ContactsApplication() ? 6 : 36);
  const int x = left_right - 16;
  // Together with x, this puts the right edge at RightGlass->x() + s - 9. With the normal shadow
  // of 25 that is 16 past the panel's left edge, matching the 16 taken on the left.
  const int w = RightGlass->x() - left_right + s + 7;
  const QRect area(x, y, w, h);
  ContactsExplorer->setGeometry(area);
  if (GroupsExplorer != nullptr) GroupsExplorer->setGeometry(area);
  // The history view is placed only while it sits on the background, because a child's geometry is
  // relative to its parent and this area would mean something else elsewhere.
  if (fileops::TZEMSharedContent* shared = Shared();
      shared != nullptr && shared->Contacts.HistoryDisplay != nullptr &&
      shared->Contacts.HistoryDisplay->parentWidget() == Background) {
    shared->Contacts.HistoryDisplay->setGeometry(area);
  }
}

// Half of what the top panel's header and footer leave of the window: 600 high with 40 for each
// gives 260. Without a top panel the height is 0.
int TConnectForm::CallsPanelHeight() const {
  if (TopGlass == nullptr) return 0;
  return static_cast<int>(
      std::lround((height() - TopGlass->HeaderHeight() - TopGlass->FooterHeight()) / 2.0));
}

void TConnectForm::RealignStreams() {
  fileops::TZEMSharedContent* shared = Shared();
  if (shared == nullptr) return;
  if (shared->IsFullScreen) {
    for (const auto& view : shared->Contacts.CallViews) {
      // Leaves 25 on every side, so an 800 x 600 window gives 750 x 550. The early return skips
      // the panel and explorer layout, which full screen does not show.
      if (view != nullptr) view->setGeometry(25, 25, width() - 50, height() - 50);
    }
    return;
  }
  if (ContactsApplication() && TopGlass != nullptr) {
    const int wanted = CallsPanelHeight();
    // The call views live in the shared content's calls layout, which the top panel shows.
    bool resized = false;
    for (QWidget* calls : {shared->Contacts.connect_calls_menu, shared->CallsMenu()}) {
      if (calls != nullptr && calls->height() != wanted) {
        // Resizing only on a real difference keeps the top panel from being realigned on every
        // pass.
        calls->resize(calls->width(), wanted);
        resized = true;
      }
    }
    if (resized) TopGlass->Realign();
  }
  shared->RealignStreams();
  // Repeated here although FormResize has already done it, because the explorers' area depends on
  // the top panel, which may just have been realigned.
  RealignContactsExplorer();
  if (notifications_ != nullptr) notifications_->BringToFront();
}

void TConnectForm::OnToggleFullScreen(overlay::tsessions::SessionPtr& session) {
  fileops::TZEMSharedContent* shared = Shared();
  if (shared == nullptr || !session) return;
  fileops::TContactsControls& c = shared->Contacts;
  const QString guid = QString::fromStdString(session->GUID());
  const bool glass = ContactsApplication();
  if (shared->IsFullScreen) {
    // The flag changes before anything else because the layout methods called from here on choose
    // their branch by it. The same holds for the other direction.
    shared->IsFullScreen = false;
    WindowState.Exclude(ui::TApplicationStates::msFullScreen);
    if (glass) {
      for (ui::TZEMGlassMenu* panel : {TopGlass, LeftGlass, RightGlass}) {
        if (panel != nullptr) panel->show();
      }
    }
    // The margin has to be set before ConnectMaximized, which computes its target bounds from it.
    SetShadowSize(kNormalShadow);
    for (const auto& view : c.CallViews) {
      if (view != nullptr && view->GUID() == guid && c.connect_calls_menu != nullptr) {
        // Qt hides a widget when its parent changes, so each setParent here needs the show() after
        // it. Only the view whose GUID matches the session's is moved.
        view->setParent(c.connect_calls_menu);
        view->show();
      }
    }
    // Must come before the FormResize at the end. When this call ends the maximised state, that
    // layout may store the still full-size bounds, but the targets have already been read; the
    // timer's resize then stores the restored bounds again.
    ConnectMaximized();
    if (fileops::TLeftMenu& menu = shared->LeftMenu();
        menu.Avatar != nullptr && menu.connect_left_user_info != nullptr) {
      menu.Avatar->setParent(menu.connect_left_user_info);
      menu.Avatar->move(0, 0);
      menu.Avatar->show();
    }
    shared->ResetContactsMenu();
    Header->show();
    Footer->show();
    shared->ChangeView();
  } else {
    shared->IsFullScreen = true;
    WindowState.Include(ui::TApplicationStates::msFullScreen);
    if (glass) {
      for (ui::TZEMGlassMenu* panel : {TopGlass, LeftGlass, RightGlass}) {
        if (panel != nullptr) panel->hide();
      }
    }
    // With no margin, a maximising ConnectMaximized aims at exactly the screen, from 0, 0.
    SetShadowSize(0);
    Header->hide();
    Footer->hide();
    for (const auto& view : c.CallViews) {
      if (view != nullptr && view->GUID() == guid) {
        view->setParent(this);
        view->show();
        view->raise();
      }
    }
    ConnectMaximized();
    Body->setGeometry(rect());
    if (ui::T2DNotification* avatar = shared->LeftMenu().Avatar) {
      avatar->setParent(this);
      avatar->move(96, 96);
      avatar->show();
      avatar->raise();
    }
    // The explorers and the history view are only hidden here; the way back has no matching show()
    // of its own and calls ResetContactsMenu and ChangeView.
    for (QWidget* hidden : {static_cast<QWidget*>(ContactsExplorer),
                            static_cast<QWidget*>(GroupsExplorer),
                            static_cast<QWidget*>(c.HistoryDisplay)}) {
      if (hidden != nullptr) hidden->hide();
    }
  }
  FormResize();
}

// A toggle on the msMaximized flag, so two calls in a row cancel out. It computes the target
// bounds and leaves the move to the window timer.
void TConnectForm::ConnectMaximized() {
  const int s = ShadowSize();
  if (WindowState.Has(ui::TApplicationStates::msMaximized)) {
    WindowState.Exclude(ui::TApplicationStates::msMaximized);
    footer_->ShowResizeGrips();
    tuid* store = Store();
    // Each missing value falls back on its own to the window's current one, so a partly stored set
    // of bounds still gives a usable target.
    const auto stored = [store](const char* name, int fallback) {
      if (store == nullptr) return fallback;
      const Value value = store->GetConfigValue(GeometryKey(name));
      return value.is_null() ? fallback : static_cast<int>(value.AsInt());
    };
    TargetTop = stored("top_", y());
    TargetLeft = stored("left_", x());
    TargetWidth = stored("width_", width());
    TargetHeight = stored("height_", height());
  } else {
    WindowState.Include(ui::TApplicationStates::msMaximized);
    footer_->HideResizeGrips();
    // The window grows by the shadow on each side so that the shadow falls off the screen: 1920 x
    // 1080 with a shadow of 25 gives -25, -25, 1970 x 1130.
    TargetTop = -s;
    TargetLeft = -s;
    std::pair<double, double> screen{0, 0};
    if (process().screen_size) screen = process().screen_size();
    TargetWidth = static_cast<int>(std::lround(screen.first + 2 * s));
    TargetHeight = static_cast<int>(std::lround(screen.second + 2 * s));
  }
  window_timer_.start();
}

void TConnectForm::DoUpdateWindow() {
  window_timer_.stop();
  // The targets start at 0, so a tick before ConnectMaximized has set them leaves the window as it
  // is.
  if (TargetWidth <= 0 || TargetHeight <= 0) return;
  setGeometry(TargetLeft, TargetTop, TargetWidth, TargetHeight);
}

}  // namespace taliq::windows
