// The contacts window with the shared content built into it, over the
// signed-in profile: the controls Init makes (panels, texts, links, menu,
// own PIN) in the contacts and the file application, which events the
// filter links answer, the layout for a table of client sizes, the own
// status menu, maximising on an injected screen and back to the stored
// bounds, and full screen with two call views.
#include "app/windows/contacts_window.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "tests/app/windows/widget_tree.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/html_text.h"
#include "ui/framework/loader.h"
#include "ui/framework/panels.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/scene.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

using ui::testing::SpinUntil;

// Builds a contacts window, and for application 5 a file window too, joins the shared content to
// them over a signed-in profile, and takes everything down again in the destructor. The tests
// reach the shared content through short accessors and drive the windows with real Qt events or
// direct calls. Handlers report their names through the Trace hook into trace_, so a test clears
// that list, acts, and then counts a name. The state around it is process-wide (window registry,
// file system slots, application ids), so two of these objects must not live at once.
class ContactsWindowTest : public ui::testing::QtTest {
 protected:
  // By the time this body runs, the members are built: the profile, both file systems and the main
  // thread exist, while the two form pointers are still empty. The order inside matters: registry
  // emptied, ids set, forms made and registered, hooks placed, then Init and SetupUID.
  explicit ContactsWindowTest(uint8_t application = 2) : application_(application) {
    ui::Windows().Clear();
    CurrentApplicationID = application;
    TargetApplicationID = application;
    // Application 5 gets a file window besides the contacts window, which is made in both cases.
    // With the default application 2, files_form_ stays null, so tests of that fixture must not
    // touch it.
    if (application == 5) {
      files_form_ = std::make_unique<TFilesForm>();
      ui::Windows().FilesForm.Set(files_form_.get());
    }
    connect_ = std::make_unique<TConnectForm>();
    ui::Windows().ConnectForm.Set(connect_.get());
    ui::Windows().SharedContent.Set(&shared_);
    // An empty function in place of the sound player, so the handlers can ask for a sound while
    // the tests run and nothing is played.
    shared_.PlaySound = [](const std::string&) {};
    // The name arrives as a view, so it is copied into a string of its own; the tests read the
    // list after the handler has returned.
    shared_.Trace = [this](std::string_view name) { trace_.emplace_back(name); };
    // The window Init treats as the main one: the file window for application 5, otherwise the
    // contacts window. The cast to the base is needed because the two branches of the conditional
    // have different pointer types.
    ui::TTaliq2DForm* main =
        application == 5 ? static_cast<ui::TTaliq2DForm*>(files_form_.get()) : connect_.get();
    shared_.Init(main, {.store = &profile_.uid(), .files = &files_, .popup_files = &popup_files_});
    shared_.SetupUID();
  }
  // Takes things down in the reverse sense of the constructor. Done comes first, while the windows
  // still exist; then the windows go, then the registry that pointed at them, and last the process
  // slots. The screen hook and the ids are put back so that a later test does not inherit an
  // injected screen or an application number.
  ~ContactsWindowTest() override {
    shared_.Done();
    connect_.reset();
    files_form_.reset();
    ui::Windows().Clear();
    process().fs_popup.reset();
    process().fs.reset();
    process().screen_size = nullptr;
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  // Puts a fresh tfs into a process slot and returns it by its own type. The slot owns the object
  // and is declared with the base type, hence the cast back; it cannot yield null here, as the
  // object was made one line earlier. The reference ends with the slot's reset, so files_ and
  // popup_files_ are dead once the destructor has cleared the slots.
  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }
  // Unlike the menu and panel accessors below, this reads a plain member, so calling it makes
  // nothing. A test that checks whether a panel exists must avoid those accessors until it wants
  // the panel made.
  fileops::TContactsControls& C() { return shared_.Contacts; }
  // The left menu, made at the first call.
  fileops::TLeftMenu& M() { return shared_.LeftMenu(); }
  // The hidden panels, made at the first call.
  fileops::TAddContactPanel& AddPanel() { return shared_.AddContactPanel(); }
  fileops::TContactDetailsPanel& DetailsPanel() { return shared_.ContactDetailsPanel(); }
  fileops::TGroupEditorPanel& GroupPanel() { return shared_.GroupEditorPanel(); }
  fileops::TSharePanel& SharePanel() { return shared_.SharePanel(); }

  // Declared before profile_ because members are initialised in declaration order and the
  // profile's initialiser reads this value. The same rule puts main_ before scoped_, which refers
  // to it.
  uint8_t application_;
  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, application_};
  // Filled during member initialisation, so the file systems stand in their process slots before
  // the constructor's body hands their addresses to Init.
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<TFilesForm> files_form_;
  std::unique_ptr<TConnectForm> connect_;
  fileops::TZEMSharedContent shared_;
  std::vector<std::string> trace_;
};

// The same fixture with application 5, so the file window exists and is the main window given to
// Init.
class FileApplicationContactsTest : public ContactsWindowTest {
 protected:
  FileApplicationContactsTest() : ContactsWindowTest(5) {}
};

// Checks the state right after Init, before the window is shown or a sign-in is reported. The menu
// and panel accessors used here make those parts on the way, so this covers both what Init builds
// and what the first use builds.
TEST_F(ContactsWindowTest, InitBuildsTheControlsIntoTheContactsWindow) {
  ASSERT_NE(connect_->Background, nullptr);
  ui::TZEMElementsExplorer* contacts = connect_->ContactsExplorer;
  ui::TZEMElementsExplorer* groups = connect_->GroupsExplorer;
  ASSERT_NE(contacts, nullptr);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(contacts->MainType(), ui::TZEMExplorerType::etContactsList);
  EXPECT_EQ(groups->MainType(), ui::TZEMExplorerType::etGroup);
  // The one setting in which the two explorers differ here besides their type: elements can be
  // dragged in the contacts list but not in the groups list. The loop below checks what they have
  // in common.
  EXPECT_TRUE(contacts->DragDropElementsSupport);
  EXPECT_FALSE(groups->DragDropElementsSupport);
  for (ui::TZEMElementsExplorer* e : {contacts, groups}) {
    EXPECT_EQ(e->parentWidget(), connect_->Background);
    EXPECT_TRUE(e->Fly);
    EXPECT_FALSE(e->MultiSelect);
    EXPECT_FALSE(e->EnableMouseWheel);
    EXPECT_FALSE(e->DragDropPanelSupport);
    EXPECT_TRUE(e->Button1Visible && e->Button4Visible) << "the contacts application keeps them";
  }
  // Init was given two separate file systems. Comparing with the adapter of files_ proves that the
  // contacts list took the main one and not popup_files_.
  EXPECT_EQ(contacts->Adapter(), files_.LocalAdapter());
  for (ui::TZEMGlassMenu* glass : {connect_->TopGlass, connect_->LeftGlass, connect_->RightGlass}) {
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->RegistryIndex(), 2);
    EXPECT_EQ(glass->Style(), ui::TZEMGlassStyle::dsBlack);
  }
  EXPECT_EQ(connect_->TopGlass->TopAnimation(), ui::TZEMGlassMenuTopAnimation::taShiftMiddle);
  EXPECT_FALSE(connect_->TopGlass->ButtonsVisible());
  // The footer height depends on the real height of the footer's bar: 42 - 6 = 36, less the bar.
  // In the file application the same value is a fixed 35, with no bar in it.
  EXPECT_FLOAT_EQ(connect_->LeftGlass->FooterHeight(), -connect_->FooterBarHeight() - 6 + 42);
  ASSERT_NE(C().HistoryDisplay, nullptr);
  EXPECT_EQ(C().HistoryDisplay->parentWidget(), connect_->Background);
  EXPECT_TRUE(C().HistoryDisplay->isHidden());

  // The six panels and their texts.
  struct Panel {
    QWidget* panel;
    QSize size;
  };
  // The accessors in this list make the panels as it is built. A new panel has its design size,
  // hangs on the window itself rather than on Background, and stays hidden until something shows
  // it.
  for (const Panel& p : {Panel{C().connect_calls_menu, {289, 561}},
                         Panel{AddPanel().connect_add_pin_menu, {152, 400}},
                         Panel{DetailsPanel().connect_contact_info, {177, 401}},
                         Panel{SharePanel().connect_share_with_contacts, {150, 100}},
                         Panel{GroupPanel().connect_create_group_menu, {153, 105}},
                         Panel{M().connect_contacts_menu, {170, 401}}}) {
    ASSERT_NE(p.panel, nullptr);
    EXPECT_EQ(p.panel->size(), p.size);
    EXPECT_EQ(p.panel->parentWidget(), connect_.get());
    EXPECT_TRUE(p.panel->isHidden());
  }
  EXPECT_EQ(AddPanel().connect_right_menu_pin_info->text(),
            "To add new contact, please provide the PIN:");
  EXPECT_EQ(AddPanel().connect_right_menu_pin_info->geometry(), QRect(8, 24, 137, 41));
  EXPECT_EQ(AddPanel().fPinEntry->GetPrompt(), "Enter PIN");
  // The entry starts where the text above it ends: the text's rectangle has top 24 and height 41,
  // so the first free row is 65.
  EXPECT_EQ(AddPanel().fPinEntry->y(), 24 + 41);
  EXPECT_EQ(AddPanel().PinMessage->GetPrompt(), "Welcome message");
  EXPECT_EQ(AddPanel().PinMessage->height(), 64);
  EXPECT_EQ(AddPanel().fPinButton->Text(), "Request");
  EXPECT_EQ(AddPanel().fPinButton->Style(), "blue");
  EXPECT_TRUE(AddPanel().fPinLoading->isHidden()) << "the add-contact spinner waits";
  EXPECT_EQ(C().connect_menu_ContactsIconSize, 70);
  EXPECT_EQ(GroupPanel().fNewGroupName->GetPrompt(), "New group name");
  EXPECT_EQ(GroupPanel().fCreateGroupButton->Text(), "Create");
  EXPECT_EQ(GroupPanel().fDeleteGroupButton->Hint(), "Delete group");
  // The button ends flush with the panel's right edge: the panel is 153 wide and the button starts
  // 21 before that, at 132.
  EXPECT_EQ(GroupPanel().fDeleteGroupButton->x(), 153 - 21);
  EXPECT_EQ(SharePanel().connect_share_send_button->Text(), "Send");
  EXPECT_EQ(DetailsPanel().contact_info_pin->text(), "PIN");
  EXPECT_EQ(DetailsPanel().fContactInfoText->GetPrompt(), "Your notes about contact");
  EXPECT_EQ(DetailsPanel().fContactInfoSaveNotes->Text(), "Save");
  EXPECT_FALSE(DetailsPanel().fContactInfoSaveNotes->isEnabled()) << "nothing to save yet";
  EXPECT_TRUE(DetailsPanel().fContactInfoFavorites->isHidden());
  // The top follows from the avatar above: it starts at 12, is 64 high and leaves a gap of 8,
  // which gives 84. Across, 156 + 21 = 177 is the panel's full width.
  EXPECT_EQ(DetailsPanel().fContactInfoDelete->geometry(), QRect(156, 12 + 64 + 8, 21, 29));
  // Placed from the delete button's corner: x is 156 - 26 + 6 = 136, so its 26 pixels reach 162
  // and overlap the delete button by 6. It sits one pixel higher, at 83.
  EXPECT_EQ(DetailsPanel().fContactInfoBlock->geometry(),
            QRect(156 - 26 + 6, 12 + 64 + 8 - 1, 26, 29));
  // Works out to x 8, y 87, width 132 and height 18. The y is counted from the block button's top
  // at 83, so moving that button means moving the alias too.
  EXPECT_EQ(DetailsPanel().contact_info_alias->geometry(), QRect(8, 83 + 4, 136 - 4, 18));
  EXPECT_EQ(DetailsPanel().contact_info_notes->text(), "Notes");

  // The avatars, the left menu and its buttons.
  EXPECT_EQ(M().Avatar->PIN(), "self");
  EXPECT_EQ(DetailsPanel().ContactInfoAvatar->PIN(), "---");
  EXPECT_EQ(DetailsPanel().ContactInfoAvatar->pos(), QPoint(54, 12));
  EXPECT_EQ(DetailsPanel().ContactInfoAvatar->Size(), ui::TZEMNotificationSize::nss64);
  EXPECT_EQ(M().MenuCaptions[0]->text(), "Contacts");
  EXPECT_EQ(M().MenuCaptions[1]->text(), "Groups");
  EXPECT_EQ(M().MenuCaptions[2]->text(), "History");
  // Each section opens as far as its column of links reaches, the top
  // margin of 6 under the lowest one.
  const std::vector<std::pair<ui::TZEMTransformer*, int>> sections = {
      {M().connect_left_menu_ContactsSplitter, 111},
      {M().connect_left_menu_GroupsSplitter, 111},
      {M().connect_left_menu_HistorySplitter, 181}};
  // Links stand 35 apart below a margin of 6. Three rows give 6 + 3 * 35 = 111 for contacts and
  // groups, five rows give 6 + 5 * 35 = 181 for history. Adding a row to a section must raise its
  // number by 35.
  for (const auto& [section, height] : sections) EXPECT_EQ(section->MaxCollapseHeight(), height);
  const std::vector<std::pair<ui::TZEMAdvancedButton*, int>> widths = {
      {M().connect_OnlineContactsControl, 27},   {M().connect_FavoriteContactsControl, 27},
      {M().connect_AddContactControl, 27},       {M().connect_ContactsMoreOptionsControl, 21},
      {M().connect_GroupsFamilyControl, 31},     {M().connect_GroupsBusinessControl, 30},
      {M().connect_GroupsCreateControl, 31},     {M().connect_GroupsMoreOptionsControl, 27},
      {M().connect_ThreeDaysHistoryControl, 26}, {M().connect_SevenDaysHistoryControl, 26},
      {M().connect_LastMonthHistoryControl, 26}, {M().connect_HistoryMoreOptionsControl, 27}};
  // The widths differ from button to button while the height is 29 throughout. The buttons are
  // children of the menu itself and not of the sections that fold open.
  for (const auto& [button, width] : widths) {
    EXPECT_EQ(button->size(), QSize(width, 29));
    EXPECT_EQ(button->parentWidget(), M().connect_contacts_menu);
  }

  // The own PIN sits in the menu beside its divider, hidden until sign-in.
  EXPECT_EQ(C().PINLabel->parentWidget(), M().connect_contacts_menu);
  EXPECT_EQ(C().PinCopyButton->parentWidget(), M().connect_contacts_menu);
  EXPECT_EQ(C().PinCopyButton->Hint(), "Copy PIN");
  EXPECT_EQ(C().fPinBevel->parentWidget(), M().connect_contacts_menu);
  EXPECT_TRUE(C().PINLabel->isHidden());
}

// With application 5 the main window given to Init is the file window, so the history view and the
// own PIN go there, and the left menu hangs on it as well. The two explorers stay in the contacts
// window, which exists here too.
TEST_F(FileApplicationContactsTest, FileApplicationPlacesHistoryAndPinInTheFileWindow) {
  ASSERT_NE(C().HistoryDisplay, nullptr);
  EXPECT_EQ(C().HistoryDisplay->parentWidget(), files_form_->Background);
  for (ui::TZEMElementsExplorer* e : {connect_->ContactsExplorer, connect_->GroupsExplorer}) {
    // The four flags are joined by "or" under EXPECT_FALSE, so a single visible button fails the
    // check.
    EXPECT_FALSE(e->Button1Visible || e->Button2Visible || e->Button3Visible || e->Button4Visible)
        << "no item buttons outside the contacts application";
  }
  EXPECT_EQ(C().PINLabel->parentWidget(), files_form_->LeftPanel);
  EXPECT_EQ(C().PinCopyButton->parentWidget(), files_form_->LeftPanel);
  EXPECT_EQ(C().fPinBevel->parentWidget(), files_form_->LeftPanel);
  // The divider spans the whole left panel, so its width is compared with the panel's actual width
  // instead of a number.
  EXPECT_EQ(C().fPinBevel->width(), files_form_->LeftPanel->width());
  EXPECT_EQ(M().connect_contacts_menu->parentWidget(), files_form_.get());
  EXPECT_EQ(AddPanel().fPinButton->Style(), "gray");
  EXPECT_FLOAT_EQ(connect_->LeftGlass->FooterHeight(), -7 + 42);
  // Sign-in shows the own PIN.
  shared_.OnLoginSuccess();
  EXPECT_FALSE(C().PINLabel->isHidden());
  EXPECT_FALSE(C().PinCopyButton->isHidden());
}

// The "All" links answer the press; the others the click (press and release).
TEST_F(ContactsWindowTest, AllLinksReactOnMouseDownOthersOnClick) {
  // One link with its caption, the handler name it must report, and whether that report is due at
  // the press already. Links of one column must follow each other from top to bottom, because the
  // row check below counts along the table.
  struct Case {
    ui::T2DLink* link;
    const char* text;
    const char* handler;
    bool on_press;
  };
  const std::vector<Case> cases = {
      {M().fContactsOnline, "Online", "DisplayOnlineContactsClick", false},
      {M().fContactsOffline, "Offline", "DisplayOfflineContactsClick", false},
      {M().fContactsAll, "All", "ContactsOnMouseDown", true},
      {M().fContactsPending, "Pending", "PendingRequestsLabelClick", false},
      {M().fContactsRejected, "Rejected", "RejectedRequestsLabelClick", false},
      {M().fContactsBlocked, "Blocked", "BlockedRequestsLabelClick", false},
      {M().fGroupsAll, "Show all groups", "GroupsOnMouseDown", true},
      {M().fGroupsFamily, "Show Family", "ShowFamilyGroupClick", false},
      {M().fGroupsBusiness, "Show Business", "ShowBusinessGroupClick", false},
      {M().fHistoryAll, "Show all history", "HistoryOnMouseDown", true},
      {M().fHistoryMonth, "Show past month", "LastMonthHistoryClick", false},
      {M().fHistoryWeek, "Show last week", "LastWeekHistoryClick", false},
      {M().fHistoryTreeDays, "Last 3 days", "ThreeHistoryClick", false},
      {M().fHistoryClear, "Clear history", "HistoryClearClick", false},
  };
  connect_->Show();
  // Shows whichever top-level window holds the layouts, since a layout's parent chain decides
  // which one that is.
  for (QWidget* panel :
       {M().ContactsNavigationLayout, M().GroupsNavigationLayout, M().HistoryNavigationLayout}) {
    panel->window()->show();
  }
  int row = 0;
  QWidget* layout = nullptr;
  int column = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(c.link, nullptr);
    EXPECT_EQ(c.link->GetText(), c.text);
    // A change of parent or of x means a new column has begun, so the row count restarts. This
    // lets one loop check several columns, including two side by side in the same layout.
    if (c.link->parentWidget() != layout || c.link->x() != column) {
      layout = c.link->parentWidget();
      column = c.link->x();
      row = 0;
    }
    // Rows fall at 6, 41, 76, 111 and 146, which is 6 plus 35 for each row above.
    EXPECT_EQ(c.link->y(), 6 + row * 35);
    ++row;
    const QPoint inside(c.link->width() / 2, c.link->height() / 2);
    // Cleared before the press and not again before the release, so the count at the end covers
    // the whole click.
    trace_.clear();
    QTest::mousePress(c.link, Qt::LeftButton, {}, inside);
    const bool pressed = std::find(trace_.begin(), trace_.end(), c.handler) != trace_.end();
    EXPECT_EQ(pressed, c.on_press) << "on press";
    QTest::mouseRelease(c.link, Qt::LeftButton, {}, inside);
    // For an "All" link the one entry comes from the press, and the release must add no second
    // one. For the others the press left no entry, so the one entry comes from the release.
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), c.handler), 1) << "once per click";
  }
  connect_->Hide();
}

// With the left menu slid in and a section opened by its "More options"
// button, each of the section's links takes a click where it is drawn: the
// links stand inside their section, clear of the menu image and the row of
// buttons below it.
TEST_F(ContactsWindowTest, FilterLinksTakeAClickWhereTheyAreDrawn) {
  connect_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  // Lays the menu out before it slides in. The slide has to end before positions are read, since a
  // point taken from a moving widget is out of date when the click arrives.
  shared_.ResetContactsMenu();
  connect_->ShowContactsMenu(M().connect_contacts_menu);
  ui::TZEMGlassMenu* glass = connect_->LeftGlass;
  ASSERT_TRUE(SpinUntil([&] { return glass->Showing() && !glass->Running(); }, 5000));
  QWidget* window = connect_.get();
  // The centre of a widget in window coordinates, worked out at the moment of the call. Use it
  // only once the layout has come to rest.
  const auto at = [window](QWidget* w) { return w->mapTo(window, w->rect().center()); };
  struct Case {
    ui::T2DLink* link;
    ui::TZEMAdvancedButton* more;
    ui::TZEMTransformer* section;
    const char* handler;
  };
  ui::TZEMAdvancedButton* contacts = M().connect_ContactsMoreOptionsControl;
  ui::TZEMAdvancedButton* groups = M().connect_GroupsMoreOptionsControl;
  ui::TZEMAdvancedButton* history = M().connect_HistoryMoreOptionsControl;
  ui::TZEMTransformer* contacts_section = M().connect_left_menu_ContactsSplitter;
  ui::TZEMTransformer* groups_section = M().connect_left_menu_GroupsSplitter;
  ui::TZEMTransformer* history_section = M().connect_left_menu_HistorySplitter;
  const std::vector<Case> cases = {
      {M().fContactsOnline, contacts, contacts_section, "DisplayOnlineContactsClick"},
      {M().fContactsOffline, contacts, contacts_section, "DisplayOfflineContactsClick"},
      {M().fContactsAll, contacts, contacts_section, "ContactsOnMouseDown"},
      {M().fContactsPending, contacts, contacts_section, "PendingRequestsLabelClick"},
      {M().fContactsRejected, contacts, contacts_section, "RejectedRequestsLabelClick"},
      {M().fContactsBlocked, contacts, contacts_section, "BlockedRequestsLabelClick"},
      {M().fGroupsAll, groups, groups_section, "GroupsOnMouseDown"},
      {M().fGroupsFamily, groups, groups_section, "ShowFamilyGroupClick"},
      {M().fGroupsBusiness, groups, groups_section, "ShowBusinessGroupClick"},
      {M().fHistoryAll, history, history_section, "HistoryOnMouseDown"},
      {M().fHistoryMonth, history, history_section, "LastMonthHistoryClick"},
      {M().fHistoryWeek, history, history_section, "LastWeekHistoryClick"},
      {M().fHistoryTreeDays, history, history_section, "ThreeHistoryClick"},
      {M().fHistoryClear, history, history_section, "HistoryClearClick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // A view change may close the sections; the person opens it again.
    if (!c.section->Dropped()) {
      QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(c.more));
    }
    // Both conditions are needed: Dropped alone could hold while the section is still growing, and
    // links further down would not yet be uncovered. A timeout stops the test, because the clicks
    // after it would land elsewhere.
    ASSERT_TRUE(SpinUntil(
        [&] {
          return c.section->Dropped() && c.section->height() == c.section->MaxCollapseHeight();
        },
        5000))
        << "the section open";
    // Taken after the section has reached its full height, not before, because opening a section
    // moves what lies in and below it.
    const QPoint point = at(c.link);
    // The centre must lie in the region that is really shown. This tells a link cut off by its
    // parent apart from one that is shown but does not answer.
    EXPECT_TRUE(c.link->visibleRegion().contains(c.link->rect().center())) << "drawn there";
    if (c.link == M().fContactsAll) {
      window->grab().save("app_windows_contacts_menu_open.png", "PNG");
    }
    trace_.clear();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), c.handler), 1);
  }
  connect_->Hide();
}

// Sends one click to each control directly and expects its handler's name once. The window and the
// hidden panels are shown first, and the controls that start out disabled or hidden are brought
// into a state where they can be clicked.
TEST_F(ContactsWindowTest, ControlsReachTheirHandlers) {
  struct Case {
    QWidget* control;
    const char* handler;
  };
  connect_->Show();
  for (QWidget* panel :
       {DetailsPanel().connect_contact_info, GroupPanel().connect_create_group_menu,
        AddPanel().connect_add_pin_menu, SharePanel().connect_share_with_contacts}) {
    panel->show();
  }
  // The save button starts disabled while there is nothing to save, and Qt passes no mouse click
  // to a disabled widget. The favourites button starts hidden and is shown for the same test.
  DetailsPanel().fContactInfoSaveNotes->setEnabled(true);
  DetailsPanel().fContactInfoFavorites->show();
  M().connect_contacts_menu->show();
  C().PinCopyButton->show();
  const std::vector<Case> cases = {
      {AddPanel().fPinButton, "ProcessPinClick"},
      {SharePanel().connect_share_send_button, "SendToSelectedContactsClick"},
      {GroupPanel().fCreateGroupButton, "RegisterGroupClick"},
      {GroupPanel().fDeleteGroupButton, "DeleteGroup"},
      {DetailsPanel().ContactPinCopyButton, "CopyContactsPinClick"},
      {DetailsPanel().fContactInfoFavorites, "AddContactToFavorites"},
      {DetailsPanel().fContactInfoDelete, "DeleteContactClick"},
      {DetailsPanel().fContactInfoBlock, "BlockRejectContactClick"},
      {DetailsPanel().fContactInfoSaveNotes, "SavePersonalNotesClick"},
      {C().PinCopyButton, "CopyPinClick"},
      {M().fEditProfile, "EditOwnProfileClick"},
      {M().fSwitchContactsView, "ChangeProfileViewClick"},
      {M().connect_left_menu_groups, "GroupsOnMouseDown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    trace_.clear();
    // The point (5, 5) lies inside even narrow buttons such as the delete button, which is 21 by
    // 29, so one fixed point serves the whole table.
    QTest::mouseClick(c.control, Qt::LeftButton, {}, QPoint(5, 5));
    // The names are compared whole, so other entries that the same click leaves in the trace do
    // not disturb the count.
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), c.handler), 1);
  }
  connect_->Hide();
}

// The header's buttons take clicks where they are drawn, its bare surface
// moves the window and the footer's grip sizes it, all by events on the
// window.
TEST_F(ContactsWindowTest, HeaderAndGripsAnswerThePerson) {
  connect_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  QWidget* window = connect_.get();
  const auto at = [window](QWidget* w) { return w->mapTo(window, w->rect().center()); };
  int logins = 0;
  // Replaces the opening of the login window with a counter, so the click can be checked without a
  // further window coming up.
  shared_.AccountShowLogin = [&logins] { ++logins; };
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(connect_->AccountButton));
  EXPECT_EQ(logins, 1) << "the account button";
  TApplicationConnectHeader* header = connect_->ConnectHeader();
  // Enabled by hand because this test reports no sign-in, and a disabled button would swallow the
  // click.
  header->StatusButton->setEnabled(true);
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(header->StatusButton));
  EXPECT_TRUE(header->StatusMenuOpen()) << "the status button";
  // The whole application name shows.
  EXPECT_LE(header->Title->geometry().right(), header->LeftBlock->width());

  const QPoint start = window->pos();
  const QPoint bare = header->Title->mapTo(window, QPoint(header->Title->width() / 2, 2));
  // The target is kept in screen coordinates, because the window moves under the pointer during
  // the drag and its own coordinates shift with it.
  const QPoint to = window->mapToGlobal(bare) + QPoint(30, 15);
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, bare);
  QTest::mouseMove(window->windowHandle(), window->mapFromGlobal(to));
  // Mapped again after the move. The window has moved by (30, 15), so the same screen point now
  // has the local position bare again; the old local value would have dragged the window further.
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, window->mapFromGlobal(to));
  EXPECT_EQ(window->pos(), start + QPoint(30, 15));

  QWidget* grip = connect_->ConnectFooter()->Grips[1];
  const QSize size = window->size();
  const QPoint corner = at(grip);
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, corner);
  QTest::mouseMove(window->windowHandle(), corner - QPoint(40, 30));
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, corner - QPoint(40, 30));
  // Dragging the grip 40 to the left and 30 up takes exactly that from the width and the height,
  // so the grip acts on both directions at once.
  EXPECT_EQ(window->size(), size - QSize(40, 30));
  window->grab().save("app_windows_contacts_window_header.png", "PNG");
  connect_->Hide();
}

// Body and explorers follow the shadow margin, the footer's bar and the
// glass panels, for a table of client sizes; the sizes are stored.
TEST_F(ContactsWindowTest, LayoutFollowsTheClientSize) {
  tuid& store = profile_.uid();
  connect_->Show();
  for (const QSize size : {QSize(820, 610), QSize(1024, 700), QSize(640, 480)}) {
    SCOPED_TRACE(size.width());
    // Events are processed before anything is read, so that the resize and the layout it causes
    // have been handled.
    connect_->SetBounds(30, 40, size.width(), size.height());
    QApplication::processEvents();
    // The width of the shadow margin, the value ShadowSize() gives outside full screen. It lies on
    // both sides, so widths lose 50.
    const int s = 25;
    const int bar = connect_->FooterBarHeight();
    // For a client size of 820 by 610 this is x 25, y 33, width 770, and a height of 584 less the
    // bar.
    EXPECT_EQ(connect_->Body->geometry(),
              QRect(s, s + 8, size.width() - 2 * s, size.height() - s - bar - 1));
    ui::TZEMGlassMenu* top = connect_->TopGlass;
    ui::TZEMGlassMenu* left = connect_->LeftGlass;
    ui::TZEMGlassMenu* right = connect_->RightGlass;
    const int left_right = left->x() + left->width();
    // The width adds 25 + 7 = 32 to the gap between the side panels, so with the left edge at
    // left_right - 16 the right edge comes to right->x() + 16. The area thus reaches 16 past both
    // numbers. For a height of 610 it is 566 high, less the bottom of the top panel and the bar.
    const QRect area(
        left_right - 16,
        static_cast<int>(std::lround(top->y() + top->height() - top->HeaderHeight())) - s - 2,
        right->x() - left_right + s + 7,
        size.height() - 2 * s - (top->height() + top->y()) - bar + 6);
    // The two explorers and the history view share one rectangle, so switching between them shifts
    // nothing.
    EXPECT_EQ(connect_->ContactsExplorer->geometry(), area);
    EXPECT_EQ(connect_->GroupsExplorer->geometry(), area);
    EXPECT_EQ(C().HistoryDisplay->geometry(), area);
    EXPECT_EQ(store.GetConfigValue("width_2").AsInt(), size.width());
    EXPECT_EQ(store.GetConfigValue("height_2").AsInt(), size.height());
    // Compared with the window's real x and not with the 30 asked for, since the stored value has
    // to match where the window ended up.
    EXPECT_EQ(store.GetConfigValue("left_2").AsInt(), connect_->x());
    // The bar has parents of its own, so its corner is mapped to the window first. At a height of
    // 610 its top is 587 less the bar's own height.
    EXPECT_EQ(connect_->ConnectFooter()->Bar->mapTo(connect_.get(), QPoint(0, 0)).y(),
              size.height() - bar - s + 2);
  }
  connect_->Hide();
}

// The calls panel slides in as far as its layout is high: the layout of the
// call views is made half the window high first, so a call shows whole.
TEST_F(ContactsWindowTest, TheCallsPanelSlidesInHalfTheWindowHigh) {
  connect_->Show();
  connect_->SetBounds(30, 40, 800, 600);
  QApplication::processEvents();
  QWidget* calls = shared_.CallsMenu();
  ASSERT_NE(calls, nullptr);
  ui::TZEMGlassMenu* top = connect_->TopGlass;
  // Half of what is left between the top panel's header and footer. The division by 2.0 keeps the
  // fraction, so an odd rest is rounded and not cut off: 501 gives 251.
  const int half = static_cast<int>(
      std::lround((connect_->height() - top->HeaderHeight() - top->FooterHeight()) / 2.0));
  EXPECT_EQ(connect_->CallsPanelHeight(), half);
  connect_->ShowCallsPanel(calls);
  // Checked before the slide has ended, because the layout must have its height at the start for
  // the panel to slide in that far.
  EXPECT_EQ(calls->height(), half);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return !top->Running(); }, 5000));
  EXPECT_TRUE(connect_->CallsPanelShowing());
  // Showing the panel moves the layout into the top glass panel, so code that looks for it under
  // its former parent no longer finds it there.
  EXPECT_EQ(calls->parentWidget(), top);
  EXPECT_TRUE(calls->isVisible());
  // All of the layout lies inside the window, below the panel's header.
  const QRect shown(calls->mapTo(connect_.get(), QPoint(0, 0)), calls->size());
  EXPECT_GE(shown.top(), 0);
  EXPECT_LE(shown.bottom(), connect_->height());
  // A region as high as the layout itself shows that no rows are cut off at the top or the bottom.
  EXPECT_EQ(calls->visibleRegion().boundingRect().height(), half);
  connect_->Hide();
}

// Feeds statuses to the header and checks the button and the three items, then clicks an item and
// checks the stored status. The first half goes from status to menu, the second from menu to
// status.
TEST_F(ContactsWindowTest, StatusMenuFollowsTheOwnStatus) {
  struct Case {
    TZEMNotificationStatus status;
    const char* hint;
    std::array<const char*, 3> items;
  };
  // The items follow the round Online, Busy, Away, Invisible, starting just after the present
  // status and leaving that one out. For Away this gives Invisible, Online, Busy. The avatar
  // variants give the same menu as their plain status.
  const std::vector<Case> cases = {
      {nsOnline, "Online", {"Busy", "Away", "Invisible"}},
      {nsAvatarOnline, "Online", {"Busy", "Away", "Invisible"}},
      {nsBusy, "Busy", {"Away", "Invisible", "Online"}},
      {nsAvatarBusy, "Busy", {"Away", "Invisible", "Online"}},
      {nsAway, "Away", {"Invisible", "Online", "Busy"}},
      {nsAvatarAway, "Away", {"Invisible", "Online", "Busy"}},
      {Invisible, "Invisible", {"Online", "Busy", "Away"}},
  };
  TApplicationConnectHeader& header = *connect_->ConnectHeader();
  tuid& store = profile_.uid();
  connect_->Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    // Opened anew in each round; otherwise the check that a new status closes the menu would pass
    // on a menu that was closed already.
    header.OpenStatusMenu();
    EXPECT_TRUE(header.StatusMenuOpen());
    header.RemoteStatusMenuChanged(c.status);
    EXPECT_FALSE(header.StatusMenuOpen()) << "a new status closes the menu";
    EXPECT_EQ(header.StatusButton->Hint(), c.hint);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(header.MenuItems[i]->Hint(), c.items[i]);
  }
  // Offline changes no picture but closes the menu.
  header.OpenStatusMenu();
  header.RemoteStatusMenuChanged(nsOffline);
  EXPECT_FALSE(header.StatusMenuOpen());
  // The hint is left from the last row of the table, which was Invisible. Reordering the table
  // changes what is expected here.
  EXPECT_EQ(header.StatusButton->Hint(), "Invisible");
  // The menu's items set the store's own status.
  const std::vector<std::pair<TZEMNotificationStatus, TZEMContactsOnlineStatus>> picks = {
      {nsOnline, osBusy}, {nsBusy, osAway}, {nsAway, osInvisible}, {Invisible, osOnline}};
  for (const auto& [shown, picked] : picks) {
    // Sets what the header shows; the click on the item is then what has to change the store. The
    // item gets the click directly, so the menu need not be open.
    header.RemoteStatusMenuChanged(shown);
    QTest::mouseClick(header.MenuItems[0], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(store.Status(), picked);
  }
  connect_->Hide();
}

// Maximises on a screen of known size, then restores. ConnectMaximized works as a toggle: the
// first call sets the state and new targets, the second clears it and takes the targets from the
// stored bounds.
TEST_F(ContactsWindowTest, MaximiseOnTheInjectedScreenThenRestoreTheStoredBounds) {
  process().screen_size = [] { return std::pair<double, double>(1920, 1080); };
  tuid& store = profile_.uid();
  connect_->Show();
  connect_->SetBounds(70, 80, 820, 610);
  QApplication::processEvents();
  // Stops the test if the bounds were not stored, since the restore below would have nothing right
  // to go back to.
  ASSERT_EQ(store.GetConfigValue("width_2").AsInt(), 820);
  connect_->ConnectMaximized();
  EXPECT_TRUE(connect_->WindowState.Has(ui::TApplicationStates::msMaximized));
  EXPECT_TRUE(connect_->WindowTimer().isActive());
  // The window is made larger than the screen so that its shadow of 25 falls outside: it starts at
  // -25 and measures 1920 + 50 by 1080 + 50.
  EXPECT_EQ(QRect(connect_->TargetLeft, connect_->TargetTop, connect_->TargetWidth,
                  connect_->TargetHeight),
            QRect(-25, -25, 1970, 1130));
  EXPECT_TRUE(connect_->ConnectFooter()->Grips[0]->isHidden());
  // Called by hand to bring the window to its targets without waiting for the window timer.
  connect_->DoUpdateWindow();
  QApplication::processEvents();
  EXPECT_EQ(connect_->size(), QSize(1970, 1130));
  // If the maximised size were written to the store, the bounds to restore would be lost. The old
  // width must therefore still be there.
  EXPECT_EQ(store.GetConfigValue("width_2").AsInt(), 820) << "not written while maximised";
  connect_->ConnectMaximized();
  EXPECT_FALSE(connect_->WindowState.Has(ui::TApplicationStates::msMaximized));
  EXPECT_FALSE(connect_->ConnectFooter()->Grips[0]->isHidden());
  EXPECT_EQ(connect_->TargetWidth, 820);
  EXPECT_EQ(connect_->TargetHeight, 610);
  EXPECT_EQ(connect_->TargetLeft, store.GetConfigValue("left_2").AsInt());
  EXPECT_EQ(connect_->TargetTop, store.GetConfigValue("top_2").AsInt());
  // The result is not looked at: the check after it fails with the actual size when the time runs
  // out, which says more than a plain timeout.
  SpinUntil([&] { return connect_->size() == QSize(820, 610); }, 2000);
  EXPECT_EQ(connect_->size(), QSize(820, 610)) << "the window timer moved it back";
  connect_->Hide();
}

// Two sessions with a call view each, and full screen is switched on for the first. The test
// checks which widgets move or hide, and that a second call with the same session brings them
// back.
TEST_F(ContactsWindowTest, FullScreenTakesTheCallOverTheWindow) {
  process().screen_size = [] { return std::pair<double, double>(1280, 800); };
  overlay::tsessions sessions;
  auto first = sessions.CreateSession();
  auto second = sessions.CreateSession();
  for (const auto& session : {first, second}) {
    // Each view carries the GUID of its session, which ties it to the session passed to
    // OnToggleFullScreen. Both start as children of the calls menu.
    auto* view =
        new ui::TTaliqVideo(QString::fromStdString(session->GUID()), C().connect_calls_menu, {});
    C().CallViews.emplace_back(view);
  }
  connect_->Show();
  shared_.OnToggleFullScreen(first);
  EXPECT_TRUE(shared_.IsFullScreen);
  EXPECT_EQ(connect_->ShadowSize(), 0);
  EXPECT_TRUE(connect_->Header->isHidden());
  EXPECT_TRUE(connect_->Footer->isHidden());
  EXPECT_TRUE(connect_->LeftGlass->isHidden());
  EXPECT_TRUE(connect_->ContactsExplorer->isHidden());
  EXPECT_TRUE(C().HistoryDisplay->isHidden());
  // The view of the chosen session moves up to the window itself, while the other one keeps its
  // parent. Both are the children checked again after the toggle.
  EXPECT_EQ(C().CallViews[0]->parentWidget(), connect_.get());
  EXPECT_EQ(C().CallViews[1]->parentWidget(), C().connect_calls_menu) << "only that session's";
  // The own avatar leaves the user block in the left menu and floats on the window. It has to go
  // back to connect_left_user_info at the end, which the last part checks.
  EXPECT_EQ(M().Avatar->parentWidget(), connect_.get());
  EXPECT_EQ(M().Avatar->pos(), QPoint(96, 96));
  connect_->DoUpdateWindow();
  QApplication::processEvents();
  // Full screen sets the shadow to 0, so the window is exactly as large as the screen, unlike the
  // maximised window with its extra 50.
  EXPECT_EQ(connect_->size(), QSize(1280, 800)) << "no shadow around the screen";
  for (const auto& view : C().CallViews) {
    // Both views get the same rectangle, also the one still in the calls menu. With a window of
    // 1280 by 800 it is 1230 by 750, starting at (25, 25).
    EXPECT_EQ(view->geometry(), QRect(25, 25, connect_->width() - 50, connect_->height() - 50));
  }
  shared_.OnToggleFullScreen(first);
  EXPECT_FALSE(shared_.IsFullScreen);
  EXPECT_EQ(connect_->ShadowSize(), 25);
  EXPECT_FALSE(connect_->Header->isHidden());
  EXPECT_EQ(C().CallViews[0]->parentWidget(), C().connect_calls_menu);
  EXPECT_EQ(M().Avatar->parentWidget(), M().connect_left_user_info);
  connect_->Hide();
}

// Follows the window from before the sign-in, through the report of it, to the connection. The
// window is not shown by the test; OnLoginSuccess has to do that, lay it out and slide the menu
// in.
TEST_F(ContactsWindowTest, SignInClearsTheFirstFlagAndConnectGreetsALaidOutWindow) {
  EXPECT_TRUE(connect_->AwaitingSignIn);
  EXPECT_FALSE(connect_->LaidOut);
  shared_.OnLoginSuccess();
  EXPECT_FALSE(connect_->AwaitingSignIn);
  EXPECT_TRUE(connect_->LaidOut) << "sign-in shows the window";
  EXPECT_EQ(connect_->ConnectFooter()->StatusLabel->GetStrippedHTMLText(),
            "Connecting to Taliq Network...");
  EXPECT_FALSE(C().PINLabel->isHidden());
  // The user block shows who signed in: a person gives this PIN to be added.
  EXPECT_EQ(C().PINLabel->text().toStdString(), "PIN: " + profile_.own_pin());
  EXPECT_EQ(M().UsernameLabel->text().toStdString(), test::SignedInProfile::kAlias);
  EXPECT_TRUE(connect_->LeftGlass->Showing()) << "the contacts menu slides in with the sign-in";
  EXPECT_TRUE(M().connect_AddContactControl->isVisibleTo(connect_.get()));
  // The PIN shows whole below its divider, inside the menu.
  connect_->FormResize();
  const QRect menu = M().connect_contacts_menu->rect();
  EXPECT_TRUE(menu.contains(C().PINLabel->geometry())) << C().PINLabel->geometry().y();
  EXPECT_GT(C().PINLabel->y(), C().fPinBevel->y());
  // The size hint is the width the text needs, so a narrower label would cut the PIN off even
  // though its rectangle lies inside the menu.
  EXPECT_GE(C().PINLabel->width(), C().PINLabel->sizeHint().width()) << "the PIN is not cut";
  // Signed in, the account button opens the account window (sign out, lock).
  int account_shown = 0;
  shared_.AccountShowLogin = [&account_shown] { ++account_shown; };
  ui::TZEMAdvancedButton* account = connect_->AccountButton;
  QTest::mouseClick(account, Qt::LeftButton, {},
                    QPoint(account->width() / 2, account->height() / 2));
  EXPECT_EQ(account_shown, 1);
  // Taken away again because the function holds a reference to a local counter of this test.
  shared_.AccountShowLogin = nullptr;
  // The status line goes from the connecting text to the greeting at this step, on a window that
  // the sign-in has laid out before.
  shared_.OnConnect();
  EXPECT_EQ(connect_->ConnectFooter()->StatusLabel->GetStrippedHTMLText(), "Welcome");
  connect_->Hide();
}

// The hidden panels are made at their first use, after the window has
// shown; each must look and hold exactly what a panel made with the window
// does, and the contact panel must show a contact the same way.
class ContactsPanelsStage : public ContactsWindowTest {
 public:
  // Empty, and needed because the test base class leaves it pure virtual; without it the class
  // could not be instantiated by hand.
  void TestBody() override {}

  // What two panels are compared by: the tree of widgets as text, and the picture as painted. The
  // text shows where a difference lies, the picture catches what the tree does not list.
  struct Look {
    std::string tree;
    QImage picture;
  };
  // The panel's look once its animations have ended: a splitter folds to the
  // height of what it holds on timer steps, and a grab in between would
  // catch it part-way.
  static Look Of(QWidget* panel) {
    const auto settled = [panel] {
      QList<ui::TZEMTransformer*> fields = panel->findChildren<ui::TZEMTransformer*>();
      // findChildren leaves out the panel itself, so a panel that is a transformer has to be added
      // by hand.
      if (auto* own = qobject_cast<ui::TZEMTransformer*>(panel)) fields.append(own);
      const bool folding = std::any_of(fields.begin(), fields.end(), [](ui::TZEMTransformer* f) {
        // A transformer counts as folding as long as it has an expand timer.
        return f->ExpandTimer() != nullptr;
      });
      const QList<QAbstractAnimation*> animations = panel->findChildren<QAbstractAnimation*>();
      const bool animating =
          std::any_of(animations.begin(), animations.end(), [](QAbstractAnimation* a) {
            // A loop count of -1 means an endless animation in Qt. Waiting for one would run into
            // the timeout, so those are left out.
            return a->state() == QAbstractAnimation::Running && a->loopCount() != -1;
          });
      return !folding && !animating;
    };
    EXPECT_TRUE(SpinUntil(settled)) << "the animations of " << panel->objectName().toStdString()
                                    << " did not end within 10 s";
    // Handles what the last animation step has left in the queue before the picture is taken.
    QApplication::processEvents();
    return {test::WidgetTree(panel), panel->grab().toImage()};
  }

  // The four panels as made, then the contact panel showing the fixture's
  // first contact.
  std::vector<Look> Looks() {
    // The elements of a braced list are evaluated from left to right, so panels not yet made are
    // made in this order. The names in the comparing test follow the same order.
    std::vector<Look> looks = {
        Of(AddPanel().connect_add_pin_menu), Of(DetailsPanel().connect_contact_info),
        Of(GroupPanel().connect_create_group_menu), Of(SharePanel().connect_share_with_contacts)};
    // Stands in for the contact button a person would press: the handler takes the contact's PIN
    // from TagString. It can be a local, as it is needed only for the call.
    ui::TZEMAdvancedButton pick;
    pick.TagString = QString::fromStdString(test::SignedInProfile::Contacts()[0].pin);
    shared_.OnContactSelected(&pick);
    // The same contact panel a second time, now filled, which makes this the fifth look in the
    // list.
    looks.push_back(Of(DetailsPanel().connect_contact_info));
    return looks;
  }

  void ShowWindow() {
    connect_->Show();
    QApplication::processEvents();
  }
  void HideWindow() { connect_->Hide(); }
  // Makes the four panels now.
  void MakePanels() {
    AddPanel();
    DetailsPanel();
    GroupPanel();
    SharePanel();
  }
  fileops::TZEMSharedContent& Shared() { return shared_; }
  // The widgets right under the window the panels go to.
  qsizetype WindowChildren() const {
    // Direct children only, so a new panel counts as one, however many widgets it holds.
    return connect_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
  }
};

// Records the looks of panels made before the window is shown and of panels made after, and
// compares them one by one. Each stage has its own block because the first must be destroyed
// before the second takes over the process-wide registry and slots.
TEST(ContactsPanelsMadeLateTest, LookAndHoldTheSameAsMadeWithTheWindow) {
  ui::testing::EnsureApp();
  std::vector<ContactsPanelsStage::Look> at_start, later;
  {
    ContactsPanelsStage stage;
    stage.MakePanels();
    stage.ShowWindow();
    at_start = stage.Looks();
    stage.HideWindow();
  }
  {
    ContactsPanelsStage stage;
    stage.ShowWindow();
    // Counted after the window is shown and before a panel is asked for. Had one of the four
    // existed already, the count would rise by less than 4.
    const qsizetype before = stage.WindowChildren();
    stage.MakePanels();
    EXPECT_EQ(stage.WindowChildren(), before + 4) << "none of the four was made with the window";
    later = stage.Looks();
    stage.HideWindow();
  }
  const char* names[] = {"add contact", "contact details", "group editor", "share",
                         "contact shown"};
  // The loop uses one index for both lists, so differing lengths must stop the test here.
  ASSERT_EQ(later.size(), at_start.size());
  for (size_t i = 0; i < later.size(); ++i) {
    EXPECT_EQ(later[i].tree, at_start[i].tree) << names[i];
    // Two null images compare as equal, so without this a failed grab in both stages would pass as
    // a match.
    EXPECT_FALSE(later[i].picture.isNull()) << names[i];
    EXPECT_TRUE(later[i].picture == at_start[i].picture) << names[i];
    later[i].picture.save(QStringLiteral("app_windows_contacts_panel_made_late_%1.png").arg(i),
                          "PNG");
  }
}

// Whatever order the panels are made in, and whenever the left menu is,
// Tab walks the panels' controls where the window's own making puts them:
// panel by panel (add contact, contact details, share, group editor), right
// after the controls made before the left menu's frame. The menu itself
// holds nothing Tab stops at, so making it late leaves the order alone.
TEST(ContactsPanelsMadeLateTest, TakeTheirPlaceInTheTabOrder) {
  ui::testing::EnsureApp();
  enum class MenuMade { kFirst, kBetween, kLast };
  for (MenuMade when : {MenuMade::kFirst, MenuMade::kBetween, MenuMade::kLast}) {
    SCOPED_TRACE(static_cast<int>(when));
    ContactsPanelsStage stage;
    stage.ShowWindow();
    fileops::TZEMSharedContent& shared = stage.Shared();
    if (when == MenuMade::kFirst) shared.LeftMenu();
    // Share and group editor come first on purpose: the order of making differs from the Tab order
    // expected below, so simply appending new controls to the chain would fail.
    shared.SharePanel();
    shared.GroupEditorPanel();
    if (when == MenuMade::kBetween) shared.LeftMenu();
    shared.AddContactPanel();
    shared.ContactDetailsPanel();
    // Makes the menu now in the kLast case; in the other two it returns the one already made.
    QWidget* menu = shared.LeftMenu().connect_contacts_menu;
    ASSERT_NE(menu, nullptr);
    // The position in this list is the panel's place in the expected Tab order, and the numbers 0
    // to 3 below refer to it.
    const std::vector<QWidget*> panels = {
        shared.AddContactPanel().connect_add_pin_menu,
        shared.ContactDetailsPanel().connect_contact_info,
        shared.SharePanel().connect_share_with_contacts,
        shared.GroupEditorPanel().connect_create_group_menu};
    // Gives the index of the panel that holds the widget, or -1 if none does. A widget is not its
    // own ancestor, so a panel's own frame also gives -1.
    const auto panel_of = [&panels](const QWidget* w) {
      for (size_t i = 0; i < panels.size(); ++i) {
        if (panels[i]->isAncestorOf(w)) return static_cast<int>(i);
      }
      return -1;
    };
    // The focusable controls in chain order, with the panel holding each,
    // and the last other one before the left menu's frame.
    std::vector<std::pair<QWidget*, int>> chain;
    QWidget* before_menu = nullptr;
    bool menu_seen = false;
    QWidget* window = menu->window();
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // where it started.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
      // Stands before the focus check because the menu's frame may take no focus itself and would
      // otherwise be skipped without being noticed.
      if (w == menu) menu_seen = true;
      if (w->focusPolicy() == Qt::NoFocus) continue;
      EXPECT_FALSE(menu->isAncestorOf(w)) << "Tab stops in the left menu";
      const int panel = panel_of(w);
      // Overwritten until the menu's frame is reached, so it ends as the last focusable control
      // before the menu that belongs to no panel.
      if (!menu_seen && panel < 0) before_menu = w;
      chain.emplace_back(w, panel);
    }
    ASSERT_NE(before_menu, nullptr) << "no focusable control before the left menu";
    const auto first = std::find_if(chain.begin(), chain.end(),
                                    [](const auto& entry) { return entry.second >= 0; });
    ASSERT_NE(first, chain.end()) << "no focusable control in the panels";
    // A panel control at the very start would have nothing before it, and std::prev on the first
    // element is undefined.
    ASSERT_NE(first, chain.begin());
    EXPECT_EQ(std::prev(first)->first, before_menu);
    // The end of the first unbroken run of panel controls. If the block is split, the rest lies
    // behind this point and is found by the last check.
    const auto last = std::find_if(first, chain.end(),
                                   [](const auto& entry) { return entry.second < 0; });
    // Indexes such as 0, 0, 1, 2, 3 pass, while 0, 2, 1 does not. Equal neighbours are fine, as a
    // panel may hold several controls.
    EXPECT_TRUE(std::is_sorted(first, last, [](const auto& a, const auto& b) {
      return a.second < b.second;
    })) << "panel by panel";
    EXPECT_TRUE(std::none_of(last, chain.end(), [](const auto& e) { return e.second >= 0; }))
        << "one block";
    // The sorting check would also pass if a panel brought no controls into the chain. So the
    // first and the last panel, which hold entry fields, are required to be present.
    for (int panel : {0, 3}) {
      EXPECT_TRUE(std::any_of(first, last, [panel](const auto& e) { return e.second == panel; }))
          << "the fields of panel " << panel;
    }
    stage.HideWindow();
  }
}

// Nothing of the left menu shows before a sign-in slides it in, so Init
// leaves it unmade; made late, after the window has shown and the panels
// were made, it looks and holds exactly what a menu made right after Init
// does, laid out by the menu's reset as a sign-in lays it out.
TEST(LeftMenuMadeLateTest, LooksAndHoldsTheSameAsMadeRightAfterInit) {
  ui::testing::EnsureApp();
  const auto look = [](fileops::TZEMSharedContent& shared) {
    // The reset runs in both stages just before the look is taken, so differences that come merely
    // from an earlier layout do not count.
    shared.ResetContactsMenu();
    return ContactsPanelsStage::Of(shared.LeftMenu().connect_contacts_menu);
  };
  ContactsPanelsStage::Look at_start, later;
  {
    ContactsPanelsStage stage;
    EXPECT_EQ(stage.Shared().LeftMenuIfMade(), nullptr) << "Init made the left menu";
    // Called for its effect alone: the menu is made here, before the window is shown.
    stage.Shared().LeftMenu();
    stage.ShowWindow();
    at_start = look(stage.Shared());
    stage.HideWindow();
  }
  {
    ContactsPanelsStage stage;
    stage.ShowWindow();
    stage.MakePanels();
    // Neither showing the window nor making the panels makes the menu.
    EXPECT_EQ(stage.Shared().LeftMenuIfMade(), nullptr);
    later = look(stage.Shared());
    stage.HideWindow();
  }
  EXPECT_EQ(later.tree, at_start.tree);
  EXPECT_FALSE(later.picture.isNull());
  EXPECT_TRUE(later.picture == at_start.picture);
  later.picture.save(QStringLiteral("app_windows_left_menu_made_late.png"), "PNG");
}

}  // namespace
}  // namespace taliq::windows
