// The contacts window's header (own status and its menu) and footer
// (status line and resize grips).
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <array>

#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "app/windows/contacts_window.h"
#include "foundation/application_table.h"
#include "foundation/text_clean.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"

namespace taliq::windows {
namespace {

// Builds and lays out two strips of the contacts window: a header with caption, search field,
// account and status buttons, and a footer with a status line and two corner grips. A click on a
// status item goes to the store; the header waits for RemoteStatusMenuChanged before it changes
// its picture, refills the menu and slides it shut. The menu's hit-test flag doubles as its open
// state. The constructors give only starting positions, so InternalResize has to run once the form
// has its size and again when that changes.
constexpr int kHeaderHeight = 44;
constexpr int kBlockWidth = 120;
constexpr int kMenuItemHeight = 24;
constexpr int kFooterBarHeight = 30;
constexpr int kGripSize = 14;

// The action is a pointer to member, so the same three item buttons can be bound again to
// whichever statuses are on offer.
struct MenuChoice {
  const char* hint;
  const char* picture;
  void (TApplicationConnectHeader::*go)();
};

constexpr MenuChoice kOnline{"Online", "online_state_online_glass",
                             &TApplicationConnectHeader::goOnline};
constexpr MenuChoice kBusy{"Busy", "online_state_busy_glass", &TApplicationConnectHeader::goBusy};
// Picture names do not follow the hints: Away takes the "invisible" glass, and Invisible takes the
// "offline" one that the button also starts with.
constexpr MenuChoice kAway{"Away", "online_state_invisible_glass",
                           &TApplicationConnectHeader::goAway};
constexpr MenuChoice kInvisible{"Invisible", "online_state_offline_glass",
                                &TApplicationConnectHeader::goInvisible};

// Gives null without shared content or a store, so callers test the result. It is looked up at
// each use rather than kept.
tuid* Store() {
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  return shared != nullptr ? shared->Services().store : nullptr;
}

void Go(TZEMContactsOnlineStatus status) {
  if (tuid* store = Store()) store->SetStatus(status);
}

// The style is wrapped in an id selector so that it applies to the block alone and does not pass
// down to the label, field and buttons inside it. The name must therefore be a valid style sheet
// id.
QWidget* Block(QWidget* parent, const char* name, const char* style) {
  auto* block = new QWidget(parent);
  block->setObjectName(name);
  block->setAttribute(Qt::WA_StyledBackground);
  block->setStyleSheet(QString("#%1 { %2 }").arg(name, style));
  return block;
}

}  // namespace

// The Qt parents own everything made here. Of the positions given to the two buttons in the right
// block only y lasts, because InternalResize works out x again from the block's width.
TApplicationConnectHeader::TApplicationConnectHeader(TConnectForm* form)
    : QWidget(form), form_(form) {
  const bool dark = fileops::DarkStyle();
  resize(800, kHeaderHeight);
  LeftBlock = Block(this, "left", dark ? "background: #1C2027;" : "background: #FAFBFC;");
  MiddleBar = Block(this, "middle", dark ? "background: #1C2027;" : "background: #FAFBFC;");
  RightBlock = Block(this, "right", dark ? "background: #1C2027;" : "background: #FAFBFC;");
  AfterRight = new QWidget(this);
  Title =
      new QLabel(QString::fromStdString(StripHtmlTags(CurrentApplication().display_name)), LeftBlock);
  Title->setStyleSheet(dark ? "color: #E6EBF2; font-weight: bold; font-size: 14px;"
                            : "color: #3A4250; font-weight: bold; font-size: 14px;");
  Title->move(18, 13);
  // The label must have its real width before the first InternalResize, which derives the width of
  // both side blocks from it.
  Title->adjustSize();
  // The bar's empty surface and its caption move the window.
  for (QWidget* area : {static_cast<QWidget*>(this), LeftBlock, MiddleBar, RightBlock}) {
    form->AddDragArea(area);
  }
  StatusButton = new ui::TZEMAdvancedButton(RightBlock);
  StatusButton->setGeometry(kBlockWidth - 36, 15, 14, 14);
  StatusButton->SetImage("online_state_offline_glass");
  StatusButton->SetHint(ui::TZEMHintStyle::hsTop, "Offline");
  // Until the first RemoteStatusMenuChanged the menu items have no picture, hint or action, so the
  // button that opens them stays disabled.
  StatusButton->setEnabled(false);
  StatusButton->OnClick = [this](QObject*) { OpenStatusMenu(); };
  form_->AccountButton = new ui::TZEMAdvancedButton(RightBlock);
  form_->AccountButton->setGeometry(kBlockWidth - 72, 10, 25, 25);
  form_->AccountButton->SetImage("hd_top_icon_uid_hover");
  // The account window opens from here once signed in: lock, sign out.
  form_->AccountButton->OnClick = [](QObject*) {
    // The callback is looked up at the click, so it may be set after the header is built; while it
    // is empty a click does nothing.
    if (fileops::TZEMSharedContent* shared = fileops::SharedContent();
        shared != nullptr && shared->AccountShowLogin) {
      shared->AccountShowLogin();
    }
  };
  TextField = new QLineEdit(MiddleBar);
  TextField->setObjectName("text");
  TextField->setPlaceholderText("Search contacts");
  TextField->setClearButtonEnabled(true);
  // Only what the user types searches; texts the program sets do not.
  connect(TextField, &QLineEdit::textEdited, this, [](const QString& text) {
    if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) shared->doSearch(text);
  });
  TextField->setStyleSheet(dark ? "#text { color: #A5A5A5; background: #2E343E; border-radius: 6px;"
                                  " padding: 4px 10px; }"
                                : "#text { color: #5A6270; background: #FFFFFF; border: 1px solid"
                                  " #D5DAE1; border-radius: 6px; padding: 4px 10px; }");
  for (size_t i = 0; i < Buttons.size(); ++i) {
    Buttons[i] = new ui::TZEMAdvancedButton(MiddleBar);
    Buttons[i]->resize(24, 24);
    Buttons[i]->SetImage(i == 0 ? "app_hd_top_icon_view" : "app_hd_top_icon_history");
    Buttons[i]->SetHover(i == 0 ? "app_hd_top_icon_view_hover" : "app_hd_top_icon_history_hover");
  }
  // The menu drops below the status button; closed, it is 0 high.
  StatusMenu = new ui::TRectangle2D(form);
  // The menu is a child of the form, not of the header, because the 44 pixel header would clip
  // whatever drops below it.
  static_cast<ui::TRectangle2D*>(StatusMenu)->SetFill(dark ? QColor(0x1C, 0x20, 0x27, 0xF0)
                                                           : QColor(0xFA, 0xFB, 0xFC, 0xF0));
  static_cast<ui::TRectangle2D*>(StatusMenu)->SetCornerRadius(6);
  StatusMenu->SetHitTest(false);
  // The width is one 14 pixel icon with 8 pixels on either side: 8 + 14 + 8 = 30.
  StatusMenu->resize(30, 0);
  for (size_t i = 0; i < MenuItems.size(); ++i) {
    MenuItems[i] = new ui::TZEMAdvancedButton(StatusMenu);
    // The three icons start at 8, 32 and 56; the last ends at 70, just inside the open height of 3
    // * 24 = 72.
    MenuItems[i]->setGeometry(8, 8 + static_cast<int>(i) * kMenuItemHeight, 14, 14);
  }
  MenuAnimation = new ui::TFloatAnimation(this);
  MenuAnimation->SetStartValue(0);
  MenuAnimation->SetStopValue(3 * kMenuItemHeight);
  MenuAnimation->SetDuration(0.2);
  // The items keep their places while the height changes, and the menu's lower edge clips them, so
  // they are uncovered from the top down.
  MenuAnimation->Setter = [this](double h) {
    StatusMenu->resize(StatusMenu->width(), static_cast<int>(h));
  };
  StatusMenu->hide();
}

// Plain and avatar notices of one state are treated alike. The menu offers the other three states
// in ring order from the one after the current: Online, Busy, Away, Invisible and round again, so
// Busy offers Away, Invisible, Online.
void TApplicationConnectHeader::RemoteStatusMenuChanged(TZEMNotificationStatus status) {
  StatusButton->setEnabled(true);
  const MenuChoice* shown = nullptr;
  std::array<const MenuChoice*, 3> items{};
  switch (status) {
    case nsOnline:
    case nsAvatarOnline:
      shown = &kOnline;
      items = {&kBusy, &kAway, &kInvisible};
      break;
    case nsBusy:
    case nsAvatarBusy:
      shown = &kBusy;
      items = {&kAway, &kInvisible, &kOnline};
      break;
    case nsAway:
    case nsAvatarAway:
      shown = &kAway;
      items = {&kInvisible, &kOnline, &kBusy};
      break;
    case Invisible:
      shown = &kInvisible;
      items = {&kOnline, &kBusy, &kAway};
      break;
    case nsOffline:
    case nsAvatarOffline:
      break;
  }
  if (shown != nullptr) {
    // The button shows the plain state's own picture, except away and
    // invisible, whose pictures are the glass ones.
    const QString picture = shown == &kOnline  ? "online_state_online"
                            : shown == &kBusy ? "online_state_busy"
                                              : shown->picture;
    StatusButton->SetImage(picture);
    StatusButton->SetHint(ui::TZEMHintStyle::hsTop, shown->hint);
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuChoice* item = items[i];
      MenuItems[i]->SetImage(item->picture);
      MenuItems[i]->SetHint(ui::TZEMHintStyle::hsTop, item->hint);
      // The handler replaces the one from the previous status. It keeps its own copy of the member
      // pointer, so it does not depend on the local items array.
      MenuItems[i]->OnClick = [this, go = item->go](QObject*) { (this->*go)(); };
    }
  }
  // An open menu closes on any status notice. Clearing the flag first makes StatusMenuOpen report
  // closed at once, and a second notice does not start the animation again; inverse runs the same
  // 0 to 72 range backwards.
  if (StatusMenu->HitTest()) {
    StatusMenu->SetHitTest(false);
    MenuAnimation->SetInverse(true);
    MenuAnimation->SetEnabled(true);
    MenuAnimation->Start();
  }
}

void TApplicationConnectHeader::OpenStatusMenu() {
  if (StatusMenu->HitTest()) return;
  // The point is mapped to the form because that is the menu's parent. The menu then moves 8 left,
  // its inner margin, so the item icons line up with the button's left edge.
  const QPoint at = StatusButton->mapTo(form_, QPoint(0, StatusButton->height() + 4));
  StatusMenu->move(at.x() - 8, at.y());
  StatusMenu->show();
  StatusMenu->raise();
  StatusMenu->SetHitTest(true);
  MenuAnimation->SetInverse(false);
  MenuAnimation->SetEnabled(true);
  MenuAnimation->Start();
}

bool TApplicationConnectHeader::StatusMenuOpen() const { return StatusMenu->HitTest(); }

void TApplicationConnectHeader::goOnline() { Go(osOnline); }
void TApplicationConnectHeader::goAway() { Go(osAway); }
void TApplicationConnectHeader::goBusy() { Go(osBusy); }
void TApplicationConnectHeader::goInvisible() { Go(osInvisible); }

// The form's width includes a shadow margin on both sides. With a width of 800, a shadow of 10 and
// blocks of 120, the header is 780 wide, the right block starts at 660 and the middle bar gets
// 540. A caption 130 wide makes both blocks 18 + 130 + 12 = 160, which keeps the middle centred.
void TApplicationConnectHeader::InternalResize() {
  const int w = form_->width();
  const int s = form_->ShadowSize();
  setGeometry(s, s, w - 2 * s, kHeaderHeight);
  // A long application name widens both side blocks rather than being cut.
  const int block = std::max(kBlockWidth, Title->x() + Title->width() + 12);
  LeftBlock->setGeometry(0, 0, block, kHeaderHeight);
  RightBlock->setGeometry(w - LeftBlock->width() - 2 * s, 0, block, kHeaderHeight);
  StatusButton->move(block - 36, StatusButton->y());
  form_->AccountButton->move(block - 72, form_->AccountButton->y());
  MiddleBar->setGeometry(block, 0, w - 2 * LeftBlock->width() - 2 * s, kHeaderHeight);
  AfterRight->move(RightBlock->x() + 6, AfterRight->y());
  if (CurrentApplicationID.load() == 2) {
    // The 98 pixels hold the margins and both buttons: in a bar of 540 the field is 442 wide, the
    // buttons stand at 462 and 491, and 25 pixels stay free on the right.
    TextField->setGeometry(10, 9, MiddleBar->width() - 98, 26);
    Buttons[0]->move(TextField->x() + TextField->width() + 10, 10);
    Buttons[1]->move(Buttons[0]->x() + Buttons[0]->width() + 5, 10);
  } else {
    TextField->setGeometry(10, 9, MiddleBar->width() - 50, 26);
  }
}

// The footer lets mouse events through, and Qt extends that to its children. The grips are
// therefore children of the form, or they could not be dragged.
TApplicationFooter::TApplicationFooter(TConnectForm* form) : QWidget(form), form_(form) {
  const bool dark = fileops::DarkStyle();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The bar is only its top line: the notification strip of the contacts
  // window's background shows through it, under the status line.
  Bar = Block(this, "bar", dark ? "background: transparent; border-top: 1px solid #0E1014;"
                                : "background: transparent; border-top: 1px solid #D5DAE1;");
  Bar->resize(800, kFooterBarHeight);
  StatusLabel = new ui::TZEMHTMLText(Bar);
  StatusLabel->move(12, 7);
  StatusLabel->resize(600, 18);
  for (QWidget*& grip : Grips) {
    grip = new QWidget(form);
    grip->setObjectName("grip");
    grip->setAttribute(Qt::WA_StyledBackground);
    grip->setStyleSheet("#grip { border-right: 2px dotted #5A6270; border-bottom: 2px dotted"
                        " #5A6270; }");
    grip->resize(kGripSize, kGripSize);
    grip->setCursor(Qt::SizeFDiagCursor);
  }
  // The loop gave both grips the cursor for the bottom right corner; the first one sits at the
  // bottom left and needs the other diagonal.
  Grips[0]->setCursor(Qt::SizeBDiagCursor);
  form->AddResizeGrip(Grips[0], Qt::LeftEdge | Qt::BottomEdge);
  form->AddResizeGrip(Grips[1], Qt::RightEdge | Qt::BottomEdge);
}

void TApplicationFooter::SetTitle(const QString& text) {
  // The text joins the markup as it is, so tags in it take effect; a caller with plain text has to
  // escape "<" and "&" itself.
  StatusLabel->SetText("<font color=\"#A5A5A5\">" + text + "</font>");
}

void TApplicationFooter::HideResizeGrips() {
  for (QWidget* grip : Grips) grip->hide();
}

void TApplicationFooter::ShowResizeGrips() {
  for (QWidget* grip : Grips) grip->show();
}

void TApplicationFooter::InternalResize() {
  const int cw = form_->width();
  const int ch = form_->height();
  const int s = form_->ShadowSize();
  const int bar_y = ch - Bar->height() - s + 2;
  // With a height of 600 and a shadow of 10 the bar starts at 600 - 30 - 10 + 2 = 562 and ends at
  // 592, two pixels past the inner edge.
  setGeometry(s, bar_y, cw - 2 * s, Bar->height());
  Bar->setGeometry(0, 0, cw - 2 * s, Bar->height());
  StatusLabel->resize(Bar->width(), StatusLabel->height());
  const int grip_y = ch - Grips[0]->height() - s - 3;
  Grips[0]->move(s + 3, grip_y);
  Grips[1]->move(cw - 2 * Grips[1]->width() - 17, grip_y);
  // The grips are siblings of the footer, so they are raised to stay above whatever else the form
  // has in that corner.
  for (QWidget* grip : Grips) grip->raise();
}

}  // namespace taliq::windows
