// The controls the shared content builds for the contacts window: its
// background, explorers and glass panels, the history view, the six panels
// with what they hold, the left menu, the filter links and the own PIN.
// Each control's event reaches its handler through Note, so the handlers'
// trace follows every wire.
#include <QLabel>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/fileops/contacts_control_makers.h"
#include "app/fileops/contacts_window_base.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/loader.h"
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {

namespace makers {

QLabel* GreyLabel(QWidget* parent, const QString& text, QRect geometry, bool wrap) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet("color: #A5A5A5;");
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setWordWrap(wrap);
  label->setAlignment(wrap ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignCenter);
  if (geometry.isEmpty()) {
    label->move(geometry.topLeft());
    label->adjustSize();
  } else {
    label->setGeometry(geometry);
  }
  return label;
}

ui::TZEMAdvancedButton* Button(QWidget* parent, QRect geometry, const QString& image,
                               const QString& hover, const QString& hint, ui::TZEMHintStyle style) {
  auto* button = new ui::TZEMAdvancedButton(parent);
  button->setGeometry(geometry);
  if (!image.isEmpty()) button->SetImage(image);
  if (!hover.isEmpty()) button->SetHover(hover);
  if (!hint.isEmpty()) button->SetHint(style, hint);
  return button;
}

QWidget* Layout(QWidget* parent, QRect geometry) {
  auto* layout = new QWidget(parent);
  layout->setGeometry(geometry);
  return layout;
}

ui::TZEMTransformer* Splitter(QWidget* parent, int x, int width) {
  auto* block = new ui::TZEMTransformer(parent);
  block->SetType(ui::TZEMTransformerType::ttSplitter);
  block->SetStyle(ui::TTransformerStyle::tsBlack);
  block->SetMouseEnabled(false);
  block->setGeometry(x, 0, width, block->height());
  return block;
}

ui::TZEMTransformer* Field(QWidget* parent, ui::TZEMTransformerType type, const QString& prompt) {
  auto* field = new ui::TZEMTransformer(parent);
  field->SetType(type);
  field->SetPrompt(prompt);
  return field;
}

void TakeInto(ui::TZEMTransformer* splitter, QWidget* content) {
  QWidget* area = splitter->Vertical() != nullptr ? static_cast<QWidget*>(splitter->Vertical())
                                                  : static_cast<QWidget*>(splitter);
  content->setParent(area);
  content->move(0, 0);
  content->show();
  splitter->SetMaxCollapseHeight(content->height());
}

}  // namespace makers

namespace {

using namespace makers;
using ui::TZEMHintStyle;

constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;

ui::TZEMGlassMenu* Glass(QWidget* owner, ui::TGlassOrientationStyle orientation) {
  auto* glass = new ui::TZEMGlassMenu(owner, orientation, 2);
  glass->ApplyStyle(ui::TZEMGlassStyle::dsBlack);
  glass->SetHeaderHeight(16);
  return glass;
}

}  // namespace

TContactsControls::TContactsControls() = default;
TContactsControls::~TContactsControls() = default;
TContactsControls& TContactsControls::operator=(TContactsControls&&) noexcept = default;
TLeftMenu::TLeftMenu() = default;
TLeftMenu::~TLeftMenu() = default;
TLeftMenu& TLeftMenu::operator=(TLeftMenu&&) noexcept = default;

void TZEMSharedContent::BuildContactsWindowControls(QWidget* owner) {
  TConnectWindowBase* connect = ConnectWindow();
  TContactsControls& c = Contacts;
  const bool contacts_app = CurrentApplicationID.load() == kContactsApplication;
  const bool file_target = TargetApplicationID.load() == kFileApplication;
  // Only the file application, or a file target, puts controls into the
  // file window; the contacts application leaves it as it is.
  TFileWindowBase* files = !contacts_app || file_target ? FileWindow() : nullptr;

  // Background, explorers and glass panels, when the contacts window exists.
  if (connect != nullptr) {
    QWidget* body = connect->Body != nullptr ? connect->Body : static_cast<QWidget*>(connect);
    connect->Background = new ui::TImage2D(body);
    connect->Background->setGeometry(body->rect());
    connect->Background->lower();
    QWidget* bg = connect->Background;

    auto* contacts = new ui::TZEMElementsExplorer(bg, ui::TZEMExplorerType::etContactsList);
    contacts->DragDropPanelSupport = false;
    contacts->DragDropElementsSupport = true;
    contacts->MultiSelect = false;
    contacts->EnableMouseWheel = false;
    contacts->OnSelectionChanged = [this](QObject* s) {
      Note("OnContactSelected");
      OnContactSelected(s);
    };
    contacts->OnEmptyList = [this](QString& text) {
      Note("OnConnectEmptyList");
      OnConnectEmptyList(text);
    };
    contacts->OnControl1Click = [this](QObject* s) {
      Note("OnChatRequest");
      OnChatRequest(s);
    };
    contacts->OnControl2Click = [this](QObject* s) {
      Note("OnVoiceChatRequest");
      OnVoiceChatRequest(s);
    };
    contacts->OnControl3Click = [this](QObject* s) {
      Note("OnVideoChatRequest");
      OnVideoChatRequest(s);
    };
    contacts->OnControl4Click = [this](QObject* s) {
      Note("OnShareRequest");
      OnShareRequest(s);
    };
    contacts->OnFavoriteClick = [this](QObject* s) {
      Note("OnFavoriteClick");
      OnFavoriteClick(s);
    };
    contacts->OnClick = [this](ui::TScene2D* s) {
      Note("OnGeneralClick");
      OnGeneralClick(s);
    };
    if (services_.files != nullptr) contacts->SetAdapter(services_.files->LocalAdapter());
    contacts->Fly = true;

    auto* groups = new ui::TZEMElementsExplorer(bg, ui::TZEMExplorerType::etGroup);
    groups->DragDropPanelSupport = false;
    groups->DragDropElementsSupport = false;
    groups->MultiSelect = false;
    groups->EnableMouseWheel = false;
    groups->OnMainPathChanged = [this](tfs_taliq_adapter* adapter, const std::string& path) {
      Note("OnConnectGroupsChanged");
      OnConnectGroupsChanged(adapter, path);
    };
    groups->OnSelectionChanged = [this](QObject* s) {
      Note("OnGroupSelected");
      OnGroupSelected(s);
    };
    groups->OnEmptyList = [this](QString& text) {
      Note("OnConnectEmptyList");
      OnConnectEmptyList(text);
    };
    groups->OnControl1Click = [this](QObject* s) {
      Note("OnGroupChatRequest");
      OnGroupChatRequest(s);
    };
    groups->Fly = true;
    if (!contacts_app) {
      for (int i = 1; i <= 4; ++i) {
        contacts->HideButton(i);
        groups->HideButton(i);
      }
    }
    connect->ContactsExplorer = contacts;
    connect->GroupsExplorer = groups;
    // The explorer and background the favourites and the settings reach
    // are the contacts window's own, unless the program chose others.
    if (!ContactsExplorer) {
      ContactsExplorer = [] {
        TConnectWindowBase* w = ConnectWindow();
        return w != nullptr ? w->ContactsExplorer : nullptr;
      };
    }
    if (!ContactsBackground) {
      ContactsBackground = [] {
        TConnectWindowBase* w = ConnectWindow();
        return w != nullptr ? w->Background : nullptr;
      };
    }
  }

  // The history view, on the contacts window in the contacts application
  // and on the file window's background otherwise.
  QWidget* history_parent = nullptr;
  if (contacts_app && connect != nullptr) {
    history_parent = connect->Background;
  } else if (!contacts_app && files != nullptr) {
    history_parent = files->Background;
  }
  if (history_parent != nullptr) {
    c.HistoryDisplay = new ui::TZEMHistoryWindow(history_parent);
    c.HistoryDisplay->hide();
  }

  if (connect != nullptr) {
    QWidget* bg = connect->Background;
    connect->TopGlass = Glass(bg, ui::TGlassOrientationStyle::osTop);
    connect->TopGlass->SetButtonsVisible(false);
    connect->TopGlass->SetTopAnimation(ui::TZEMGlassMenuTopAnimation::taShiftMiddle);
    connect->TopGlass->OnChanging = [this](QObject*) {
      Note("RealignStreams");
      RealignStreams();
    };
    connect->TopGlass->OnHide = [connect](QObject*) { connect->FormResize(); };
    const float footer = contacts_app ? static_cast<float>(-connect->FooterBarHeight() - 6) : -7;
    connect->LeftGlass = Glass(bg, ui::TGlassOrientationStyle::osLeft);
    connect->RightGlass = Glass(bg, ui::TGlassOrientationStyle::osRight);
    for (ui::TZEMGlassMenu* side : {connect->LeftGlass, connect->RightGlass}) {
      side->SetY(1);
      side->SetFooterHeight(footer);
      side->OnChanging = [connect](QObject*) { connect->FormResize(); };
      side->OnHide = [connect](QObject*) { connect->FormResize(); };
    }
    // A panel shows when a caller pushes a layout into it.
    for (ui::TZEMGlassMenu* glass : {connect->TopGlass, connect->LeftGlass, connect->RightGlass}) {
      glass->hide();
    }
  }

  // The calls panel; the left menu and the other panels wait for their
  // first use.
  if (owner == nullptr) return;
  panels_owner_ = owner;
  VideoCamMode = false;
  const auto panel = [owner](int w, int h) {
    QWidget* p = Layout(owner, {0, 0, w, h});
    p->hide();
    return p;
  };
  c.connect_calls_menu = panel(289, 561);
  // The left menu's frame, empty: the menu is made into it at its first
  // use, and the hidden panels keep their place in the tab order by it.
  left_menu_frame_ = panel(170, 401);
  c.connect_menu_ContactsIconSize = 70;

  // The file window's own PIN, which shows at sign-in in the file
  // application; elsewhere it is part of the left menu.
  own_pin_in_menu_ = !file_target;
  if (file_target && files != nullptr && files->LeftPanel != nullptr) {
    MakeOwnPinDivider(files->LeftPanel);
    MakeOwnPinRow(files->LeftPanel);
  }
}

TLeftMenu& TZEMSharedContent::LeftMenu() {
  if (left_menu_.connect_contacts_menu == nullptr && left_menu_frame_ != nullptr && !closing_) {
    MakeLeftMenu();
  }
  return left_menu_;
}

TLeftMenu* TZEMSharedContent::LeftMenuIfMade() {
  return left_menu_.connect_contacts_menu != nullptr ? &left_menu_ : nullptr;
}

void TZEMSharedContent::MakeOwnPinDivider(QWidget* parent) {
  TContactsControls& c = Contacts;
  c.fPinBevel = new ui::TZEMBevel(parent);
  c.fPinBevel->setGeometry(0, 0, parent->width(), c.fPinBevel->height());
  c.fPinBevel->hide();
}

void TZEMSharedContent::MakeOwnPinRow(QWidget* parent) {
  TContactsControls& c = Contacts;
  c.PINLabel = new QLabel(parent);
  // The sign-in writes the PIN through the shared content's pointer.
  PINLabel = c.PINLabel;
  QFont font = c.PINLabel->font();
  font.setFamily("Verdana");
  c.PINLabel->setFont(font);
  c.PINLabel->setStyleSheet("color: #A5A5A5;");
  c.PINLabel->setAttribute(Qt::WA_TranslucentBackground);
  c.PINLabel->setWordWrap(false);
  c.PINLabel->raise();
  c.PINLabel->hide();
  c.PinCopyButton = Button(parent, {0, 0, 23, 25}, Variant("switch_copy_black", "switch_copy_grey"),
                           Variant("switch_copy_black_blue", "switch_copy_blue"), "Copy PIN",
                           TZEMHintStyle::hsTop);
  c.PinCopyButton->OnClick = [this](QObject* s) {
    Note("CopyPinClick");
    CopyPinClick(s);
  };
  c.PinCopyButton->hide();
}

void TZEMSharedContent::MakeLeftMenu() {
  TLeftMenu& c = left_menu_;
  TConnectWindowBase* connect = ConnectWindow();
  ui::TTaliq2DForm* link_form =
      connect != nullptr ? static_cast<ui::TTaliq2DForm*>(connect) : main_form_;
  c.connect_contacts_menu = left_menu_frame_;

  // The user block and the navigation layouts of the left menu.
  QWidget* menu = c.connect_contacts_menu;
  c.connect_left_user_info = Layout(menu, {0, 0, 170, 97});
  c.UsernameLabel = GreyLabel(c.connect_left_user_info, "...", {84, 16, 81, 65}, true);
  // The sign-in writes the name through the shared content's pointer.
  UsernameLabel = c.UsernameLabel;
  c.ContactsNavigationLayout = Layout(menu, {0, 144, 169, 73});
  c.GroupsNavigationLayout = Layout(menu, {0, 144, 169, 73});
  c.HistoryNavigationLayout = Layout(menu, {0, 128, 169, 112});

  // The own-PIN divider (the file window holds its own, made by Init).
  if (own_pin_in_menu_) MakeOwnPinDivider(menu);
  // The left menu's divider and sections.
  c.fMainBevel = new ui::TZEMBevel(menu);
  c.fMainBevel->setGeometry(0, 0, menu->width(), c.fMainBevel->height());
  const auto section = [this, menu](QWidget* navigation) {
    ui::TZEMTransformer* s = Splitter(menu, 0, menu->width());
    TakeInto(s, navigation);
    s->OnResize = [this](ui::TScene2D* sender) {
      Note("SplittersResize");
      SplittersResize(sender);
    };
    return s;
  };
  c.connect_left_menu_ContactsSplitter = section(c.ContactsNavigationLayout);
  c.connect_left_menu_GroupsSplitter = section(c.GroupsNavigationLayout);
  c.connect_left_menu_HistorySplitter = section(c.HistoryNavigationLayout);

  // The own avatar.
  c.Avatar = new ui::T2DNotification(c.connect_left_user_info, "self");
  // The menu images, each animated from its sprite folder, with captions.
  struct MenuImage {
    const char* folder;
    const char* caption;
    const char* enter;
    const char* leave;
    const char* down;
    void (TZEMSharedContent::*on_enter)(QObject*);
    void (TZEMSharedContent::*on_leave)(QObject*);
    void (TZEMSharedContent::*on_down)(QObject*);
  };
  const std::array<MenuImage, 3> images = {{
      {"contacts30_47", "Contacts", "ContactsOnMouseEnter", "ContactsOnMouseLeave",
       "ContactsOnMouseDown", &TZEMSharedContent::ContactsOnMouseEnter,
       &TZEMSharedContent::ContactsOnMouseLeave, &TZEMSharedContent::ContactsOnMouseDown},
      {"groups30_47", "Groups", "GroupsOnMouseEnter", "GroupsOnMouseLeave", "GroupsOnMouseDown",
       &TZEMSharedContent::GroupsOnMouseEnter, &TZEMSharedContent::GroupsOnMouseLeave,
       &TZEMSharedContent::GroupsOnMouseDown},
      {"history30_47", "History", "HistoryOnMouseEnter", "HistoryOnMouseLeave",
       "HistoryOnMouseDown", &TZEMSharedContent::HistoryOnMouseEnter,
       &TZEMSharedContent::HistoryOnMouseLeave, &TZEMSharedContent::HistoryOnMouseDown},
  }};
  std::array<ui::TImage2D*, 3> made{};
  for (size_t i = 0; i < images.size(); ++i) {
    const MenuImage& m = images[i];
    auto animator = std::make_unique<ui::TZEM3DIcons>(20);
    animator->Loop = false;
    animator->StartAnimated = false;
    auto* image = new ui::TImage2D(menu);
    image->resize(35, 35);
    image->setCursor(Qt::PointingHandCursor);
    image->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
    animator->SetAnimation(image, m.folder);
    image->OnMouseEnter = [this, m](ui::TScene2D* s) {
      Note(m.enter);
      (this->*m.on_enter)(s);
    };
    image->OnMouseLeave = [this, m](ui::TScene2D* s) {
      Note(m.leave);
      (this->*m.on_leave)(s);
    };
    image->OnMouseDown = [this, m](ui::TScene2D* s, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                   float) {
      Note(m.down);
      (this->*m.on_down)(s);
    };
    c.MenuCaptions[i] = GreyLabel(menu, m.caption, {}, false);
    c.MenuAnimators[i] = std::move(animator);
    made[i] = image;
  }
  c.connect_left_menu_contacts = made[0];
  c.connect_left_menu_groups = made[1];
  c.connect_left_menu_history = made[2];

  // The twelve menu buttons; the menu's reset gives them pictures, hints,
  // places and handlers.
  const auto menu_button = [menu](int width) {
    return Button(menu, {0, 0, width, 29}, {}, {}, {}, {});
  };
  c.connect_OnlineContactsControl = menu_button(27);
  c.connect_FavoriteContactsControl = menu_button(27);
  c.connect_AddContactControl = menu_button(27);
  c.connect_ContactsMoreOptionsControl = menu_button(21);
  c.connect_GroupsFamilyControl = menu_button(31);
  c.connect_GroupsBusinessControl = menu_button(30);
  c.connect_GroupsCreateControl = menu_button(31);
  c.connect_GroupsMoreOptionsControl = menu_button(27);
  c.connect_ThreeDaysHistoryControl = menu_button(26);
  c.connect_SevenDaysHistoryControl = menu_button(26);
  c.connect_LastMonthHistoryControl = menu_button(26);
  c.connect_HistoryMoreOptionsControl = menu_button(27);

  // The filter links: each column starts at Y 6 and steps 29 + 6.
  struct Filter {
    QWidget* layout;
    int column;
    int row;
    ui::T2DLink** field;
    const char* text;
    const char* handler;
    void (TZEMSharedContent::*on)(QObject*);
    bool on_mouse_down;
  };
  const std::array<Filter, 14> filters = {{
      {c.ContactsNavigationLayout, 12, 0, &c.fContactsOnline, "Online",
       "DisplayOnlineContactsClick", &TZEMSharedContent::DisplayOnlineContactsClick, false},
      {c.ContactsNavigationLayout, 12, 1, &c.fContactsOffline, "Offline",
       "DisplayOfflineContactsClick", &TZEMSharedContent::DisplayOfflineContactsClick, false},
      {c.ContactsNavigationLayout, 12, 2, &c.fContactsAll, "All", "ContactsOnMouseDown",
       &TZEMSharedContent::ContactsOnMouseDown, true},
      {c.ContactsNavigationLayout, 92, 0, &c.fContactsPending, "Pending",
       "PendingRequestsLabelClick", &TZEMSharedContent::PendingRequestsLabelClick, false},
      {c.ContactsNavigationLayout, 92, 1, &c.fContactsRejected, "Rejected",
       "RejectedRequestsLabelClick", &TZEMSharedContent::RejectedRequestsLabelClick, false},
      {c.ContactsNavigationLayout, 92, 2, &c.fContactsBlocked, "Blocked",
       "BlockedRequestsLabelClick", &TZEMSharedContent::BlockedRequestsLabelClick, false},
      {c.GroupsNavigationLayout, 12, 0, &c.fGroupsAll, "Show all groups", "GroupsOnMouseDown",
       &TZEMSharedContent::GroupsOnMouseDown, true},
      {c.GroupsNavigationLayout, 12, 1, &c.fGroupsFamily, "Show Family", "ShowFamilyGroupClick",
       &TZEMSharedContent::ShowFamilyGroupClick, false},
      {c.GroupsNavigationLayout, 12, 2, &c.fGroupsBusiness, "Show Business",
       "ShowBusinessGroupClick", &TZEMSharedContent::ShowBusinessGroupClick, false},
      {c.HistoryNavigationLayout, 12, 0, &c.fHistoryAll, "Show all history", "HistoryOnMouseDown",
       &TZEMSharedContent::HistoryOnMouseDown, true},
      {c.HistoryNavigationLayout, 12, 1, &c.fHistoryMonth, "Show past month",
       "LastMonthHistoryClick", &TZEMSharedContent::LastMonthHistoryClick, false},
      {c.HistoryNavigationLayout, 12, 2, &c.fHistoryWeek, "Show last week", "LastWeekHistoryClick",
       &TZEMSharedContent::LastWeekHistoryClick, false},
      {c.HistoryNavigationLayout, 12, 3, &c.fHistoryTreeDays, "Last 3 days", "ThreeHistoryClick",
       &TZEMSharedContent::ThreeHistoryClick, false},
      {c.HistoryNavigationLayout, 12, 4, &c.fHistoryClear, "Clear history", "HistoryClearClick",
       &TZEMSharedContent::HistoryClearClick, false},
  }};
  for (const Filter& f : filters) {
    auto* link = new ui::T2DLink(f.layout, link_form);
    link->SetImage(Variant("copy_control_info_black", "copy_control_info_gray"));
    link->SetHover("copy_control_info_blue");
    link->SetText(f.text);
    link->setGeometry(f.column, 6 + f.row * (29 + 6), link->width(), 29);
    if (f.on_mouse_down) {
      // The link keeps its own press handling (highlight, focus) first.
      link->OnMouseDown = [this, f, inner = link->OnMouseDown](ui::TScene2D* s, Qt::MouseButton b,
                                                               Qt::KeyboardModifiers m, float x,
                                                               float y) {
        if (inner) inner(s, b, m, x, y);
        Note(f.handler);
        (this->*f.on)(s);
      };
    } else {
      link->OnClick = [this, f](QObject* s) {
        Note(f.handler);
        (this->*f.on)(s);
      };
    }
    *f.field = link;
  }
  // A column's links reach below the height its layout was made with (the
  // third row of 73 pixels, the fourth and fifth of 112), and a section
  // clips what lies below its open height, where the next menu image is
  // drawn instead. Each layout grows to hold its lowest link with the
  // column's top margin under it, and its section opens that far.
  const std::array<std::pair<QWidget*, ui::TZEMTransformer*>, 3> columns = {{
      {c.ContactsNavigationLayout, c.connect_left_menu_ContactsSplitter},
      {c.GroupsNavigationLayout, c.connect_left_menu_GroupsSplitter},
      {c.HistoryNavigationLayout, c.connect_left_menu_HistorySplitter},
  }};
  for (const auto& [layout, section] : columns) {
    int height = layout->height();
    for (const QWidget* link : layout->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      height = std::max(height, link->geometry().bottom() + 1 + 6);
    }
    layout->resize(layout->width(), height);
    section->SetMaxCollapseHeight(height);
  }

  // The own PIN, hidden until sign-in. In the contacts window it shares the
  // menu with its divider near the menu's foot: the user block is too short
  // to show it there.
  if (own_pin_in_menu_) MakeOwnPinRow(menu);

  // The user block's buttons; the menu's reset gives them pictures and
  // places.
  c.fEditProfile = Button(c.connect_left_user_info, {0, 0, 23, 25}, {}, {}, "Edit profile",
                          TZEMHintStyle::hsTop);
  c.fEditProfile->OnClick = [this](QObject* s) {
    Note("EditOwnProfileClick");
    EditOwnProfileClick(s);
  };
  c.fSwitchContactsView = Button(c.connect_left_user_info, {0, 0, 23, 25}, {}, {},
                                 "Switch contacts view", TZEMHintStyle::hsTopLeft);
  c.fSwitchContactsView->OnClick = [this](QObject* s) {
    Note("ChangeProfileViewClick");
    ChangeProfileViewClick(s);
  };

  // The own avatar is the one the sign-in draws when the program says so.
  if (AvatarFollowsLeftMenu) Avatar = c.Avatar;
  // The own PIN row goes where the side panel's last layout put it.
  if (pin_bottom_) AlignPinRows(*pin_bottom_);
}

void TZEMSharedContent::FreeContactsWindowControls() {
  TContactsControls& c = Contacts;
  // Every control here calls back into this object, so none may outlive
  // Done, whichever window owns it: the avatar and the own PIN first (they
  // may sit outside the panels), then the panels with what they hold.
  PinAsked.clear();
  FreeContactsPanels();
  delete c.HistoryDisplay;
  UsernameLabel = nullptr;
  PINLabel = nullptr;
  if (Avatar == left_menu_.Avatar) Avatar = nullptr;
  delete left_menu_.Avatar;
  delete c.PINLabel;
  delete c.PinCopyButton;
  delete c.fPinBevel;
  delete c.connect_calls_menu;
  delete left_menu_frame_.data();
  if (TConnectWindowBase* connect = ConnectWindow()) {
    delete connect->ContactsExplorer;
    delete connect->GroupsExplorer;
    for (ui::TZEMGlassMenu* glass : {connect->TopGlass, connect->LeftGlass, connect->RightGlass}) {
      delete glass;
    }
    delete connect->Background;
    connect->ContactsExplorer = nullptr;
    connect->GroupsExplorer = nullptr;
    connect->TopGlass = connect->LeftGlass = connect->RightGlass = nullptr;
    connect->Background = nullptr;
  }
  c = TContactsControls();
  left_menu_ = TLeftMenu();
}

}  // namespace taliq::fileops
