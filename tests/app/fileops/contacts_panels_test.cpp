// The contacts window's panels over the signed-in profile: which list each
// display state shows, the empty-list texts, the history ranges and the
// chat lines folded per day, the details panel (notes, groups, accept,
// block, unblock, delete), the group editor, adding a contact by PIN and
// the presence of contacts and own devices. The clock is injected and the
// time zone pinned.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/contacts_window.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/pinned_zone.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/answer_box.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/loader.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/chat_time.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"

namespace taliq::fileops {
namespace {

using enum TDisplayState;
using Names = std::set<std::string>;

using test::PinnedZone;

// One row of the table the fixture loads into the store. The constructor passes pin, alias, text
// and auth to contact_add, narrowing auth to eight bits, and writes status with a separate
// SetContactValue, because that call takes no status.
struct Extra {
  const char* pin;
  const char* alias;
  const char* text;
  int64_t auth;
  int64_t status;
};

// Contacts beyond the fixture's: two whose aliases hold "rik", one whose
// PIN does and one whose text does, and one for the history cases.
constexpr Extra kExtras[] = {
    {"1e2r3i4k", "Erik", "", 1, 0},          {"2f3r4i5k", "Frika", "", 1, 1},
    {"3r4i5k6z", "Zoe", "", 1, 0},           {"4p5a6u7l", "Paul", "friend of erik", 1, 0},
    {"5q6u7i8n", "Quincy Quasar", "", 1, 0},
};
// Must stay equal to the PIN in the last row of kExtras. Chat() and the history cases write their
// messages to this contact, and the history tests find those lines again by this PIN or by the
// alias "Quincy Quasar".
constexpr const char* kQuincy = "5q6u7i8n";

// Joins the shared content, a real contacts window and a signed-in store. Tests call the click
// handlers directly and read the results from the window's controls, the store, or the hooks
// below, which record instead of acting. Member order matters: the pinned zone and the store come
// before the objects that use them, and the recording vectors come last.
class ContactsPanelsTest : public ui::testing::QtTest {
 protected:
  // Setup order is part of the contract: the registry is emptied and the forms registered, the
  // hooks replaced and the contacts stored before Init, SetupUID and OnLoginSuccess run, so the
  // sign-in path already sees the stored contacts and the injected clock.
  ContactsPanelsTest() {
    ui::Windows().Clear();
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    box_form_ = std::make_unique<ui::TInfoBoxForm>();
    ui::InfoBoxForm = box_form_.get();
    connect_ = std::make_unique<windows::TConnectForm>();
    ui::Windows().ConnectForm.Set(connect_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    // Reads the member at each call, so a test that assigns now_ moves the clock for what follows
    // without installing a new hook.
    shared_.Clock = [this] { return now_; };
    shared_.Trace = [this](std::string_view name) { trace_.emplace_back(name); };
    // Plain notices end up in boxes_ and put nothing on screen. Questions that need an answer go
    // through box_form_ instead and are handled with AnswerNextBox.
    shared_.ShowBox = [this](ui::TTaliq2DForm*, ui::TMessageDialogType, const QString& text) {
      boxes_.push_back(text.toStdString());
    };
    shared_.CopyText = [this](const QString& text) { copied_ = text.toStdString(); };
    tuid& uid = profile_.uid();
    // Frika is the one row with status 1, which is why the online list holds her while Erik, Zoe,
    // Paul and Quincy fall into the offline list.
    for (const Extra& e : kExtras) {
      uid.contact_add(e.pin, e.alias, e.text, static_cast<uint8_t>(e.auth), true);
      uid.SetContactValue(e.pin, "status", Value(e.status));
    }
    // Installed after the loop, so nothing sent while the contacts are added is recorded.
    // Returning true reports the send as successful, and tests read sent_ to see whether a lookup
    // went out.
    uid.SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      sent_.emplace_back(command, payload);
      return true;
    };
    shared_.Init(connect_.get(), {.store = &uid, .files = &files_});
    shared_.SetupUID();
    shared_.OnLoginSuccess();
    // The form has to be shown, because a Qt widget reports isVisible() as true only while its
    // ancestors are visible too. Without this the visibility checks on the explorers and the
    // history would fail.
    connect_->SetBounds(0, 0, 1000, 640);
    connect_->Show();
  }
  // Undoes the setup while its objects still exist. The send hook goes first, since it captures
  // sent_, which is destroyed before the profile that holds the hook. Done() runs while the form
  // is alive, and the global pointers, file service and application ids are reset so that the next
  // test starts from nothing.
  ~ContactsPanelsTest() override {
    profile_.uid().SendToSupernodes = nullptr;
    connect_->Hide();
    shared_.Done();
    connect_.reset();
    ui::InfoBoxForm = nullptr;
    box_form_.reset();
    ui::Windows().Clear();
    process().fs.reset();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  // Puts a fresh file system service into the slot and returns it as its concrete type. The slot
  // keeps ownership, so the reference is good until the slot is reset, which the destructor does
  // after Done().
  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }

  TContactsControls& C() { return shared_.Contacts; }
  // The left menu, made at the first call.
  TLeftMenu& M() { return shared_.LeftMenu(); }
  // The hidden panels, made at the first call.
  TAddContactPanel& AddPanel() { return shared_.AddContactPanel(); }
  TContactDetailsPanel& DetailsPanel() { return shared_.ContactDetailsPanel(); }
  TGroupEditorPanel& GroupPanel() { return shared_.GroupEditorPanel(); }
  TSharePanel& SharePanel() { return shared_.SharePanel(); }
  tuid& Uid() { return profile_.uid(); }

  // Collects names into a set, so order and duplicates are lost. Tests that care about order build
  // a vector from VisualItems() themselves.
  static Names Listed(const ui::TZEMElementsExplorer* explorer) {
    Names names;
    for (const auto* item : explorer->VisualItems()) names.insert(item->FullName.toStdString());
    return names;
  }

  // Presses answer `index` of the next question box once it shows.
  void AnswerNextBox(size_t index) {
    // Has to be called before the click that raises the box, because the tests read question_ as
    // soon as the handler returns. Index 0 is the confirming answer and, in the delete question, 1
    // is "No".
    ui::testing::AnswerNextBox(box_form_.get(), index, &question_);
  }

  // Waits until the right glass panel has finished sliding, as a person
  // does before the next click.
  void Settle() {
    ui::testing::SpinUntil([&] { return !connect_->RightGlass->Running(); }, 5000);
  }

  // A control as the explorers and links hand it over: the PIN in its tag.
  QObject* Sender(const std::string& pin) {
    // Hands out the same object at each call, so a second call replaces the PIN or group id of the
    // first. Use the result at once and don't hold two of them.
    sender_.TagString = QString::fromStdString(pin);
    return &sender_;
  }

  // Stores a chat text from the own PIN to Quincy, with the time given in epoch seconds and
  // narrowed to 32 bits. It goes straight into the store, so a history handler must run before the
  // line can show.
  void Chat(const std::string& text, int64_t time) {
    Uid().log_message(2, Uid().fPersonalPIN, kQuincy, text, static_cast<uint32_t>(time), mtChat,
                      true, "");
  }

  // Keeps the order of the display, so comparing the result also checks the sorting of the lines.
  std::vector<std::string> HistoryTexts() {
    std::vector<std::string> texts;
    for (const auto& line : C().HistoryDisplay->Lines()) texts.push_back(line->Data.toStdString());
    return texts;
  }

  // Stands first so that the zone is set before the other members are built and restored after
  // they are gone. Day folding and the history ranges depend on local midnight.
  PinnedZone zone_{"Europe/Berlin"};
  // The time the shared content sees, in epoch seconds. It starts at the real time and then stands
  // still until a test assigns it, while code that reads the system clock itself keeps moving on.
  int64_t now_ = static_cast<int64_t>(std::time(nullptr));
  ui::QtMainThread main_;
  // Refers to main_, so it must be declared after it and is destroyed before it.
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 2};
  // A reference into the service owned by process(). Declaring it before shared_ means the service
  // is installed before Init receives its address.
  tfs& files_ = Install(process().fs);
  std::unique_ptr<ui::TInfoBoxForm> box_form_;
  std::unique_ptr<windows::TConnectForm> connect_;
  TZEMSharedContent shared_;
  ui::TZEMAdvancedButton sender_;
  // Names passed to the Trace hook, in order. They pile up from the constructor on, so a test
  // looking for the effect of one click clears the vector first.
  std::vector<std::string> trace_;
  std::vector<std::string> boxes_;
  std::vector<std::pair<uint8_t, std::string>> sent_;
  std::string copied_;
  // Receives the text of the last question that AnswerNextBox answered.
  std::string question_;
};

TEST_F(ContactsPanelsTest, EachDisplayStateListsItsContacts) {
  // The after fields exist because ChangeView may rewrite the state it was given: the Family and
  // Business states turn into all contacts plus a group filter.
  struct Case {
    const char* name;
    TDisplayState state;
    const char* search;
    Names contacts;
    TDisplayState after;
    std::string group_after;
  };
  // Paul's text "friend of erik" contains "rik", yet he is missing from the first row, so the
  // contact text is not searched. The offline row leaves out the pending, rejected and blocked
  // contacts, which have rows of their own.
  const std::vector<Case> cases = {
      {"search by alias, case ignored", dsAllContacts, "rik", {"Erik", "Frika"}, dsAllContacts, ""},
      {"online: busy and away, never offline or declined",
       dsOnlineContacts,
       "",
       {"Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov", "Frika"},
       dsOnlineContacts,
       ""},
      {"offline: accepted contacts only",
       dsOfflineContacts,
       "",
       {"Donald Knuth", "Erik", "Zoe", "Paul", "Quincy Quasar"},
       dsOfflineContacts,
       ""},
      {"pending", dsPendingContacts, "", {"Margaret Hamilton"}, dsPendingContacts, ""},
      {"rejected", dsRejectedContacts, "", {"Ken Thompson"}, dsRejectedContacts, ""},
      {"blocked", dsBlockedContacts, "", {"Dennis Ritchie"}, dsBlockedContacts, ""},
      {"Show Family ends in all contacts with the filter",
       dsGroupsFamily,
       "",
       {"Grace Hopper", "Alan Turing"},
       dsAllContacts,
       "Family"},
      {"Show Business",
       dsGroupsBusiness,
       "",
       {"Edsger Dijkstra", "Donald Knuth"},
       dsAllContacts,
       "Business"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Family and Business rows leave a group filter behind, and it would narrow the list of
    // the row that follows.
    shared_.GroupFilter.clear();
    shared_.SearchFilter = QString::fromUtf8(c.search);
    shared_.DisplayState = c.state;
    shared_.ChangeView();
    EXPECT_EQ(Listed(connect_->ContactsExplorer), c.contacts);
    EXPECT_EQ(shared_.DisplayState, c.after);
    EXPECT_EQ(shared_.GroupFilter, c.group_after);
    EXPECT_TRUE(connect_->ContactsExplorer->isVisible());
    EXPECT_FALSE(connect_->GroupsExplorer->isVisible());
    EXPECT_FALSE(C().HistoryDisplay->isVisible());
  }

  // The search field refills the list as typed.
  shared_.GroupFilter.clear();
  // The last row left the filter on "Business", to which Quincy doesn't belong, so both filters
  // are emptied before the search. Upper-case "QUASAR" has to find "Quincy Quasar", and doSearch
  // refills the list without a further ChangeView.
  shared_.SearchFilter.clear();
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  shared_.doSearch("QUASAR");
  EXPECT_EQ(Listed(connect_->ContactsExplorer), Names{"Quincy Quasar"});

  // The groups, the history and the file system states.
  shared_.SearchFilter.clear();
  // The handler sets the state and refills by itself. The search had to be cleared first, since
  // the text searched for also applies to groups.
  shared_.GroupsOnMouseDown(nullptr);
  EXPECT_EQ(shared_.DisplayState, dsGroupsAll);
  EXPECT_EQ(Listed(connect_->GroupsExplorer), (Names{"Family", "Business", "Travel"}));
  EXPECT_TRUE(connect_->GroupsExplorer->isVisible());
  EXPECT_FALSE(connect_->ContactsExplorer->isVisible());
  // Leaving the contacts view empties its explorer as well as hiding it.
  EXPECT_TRUE(connect_->ContactsExplorer->VisualItems().empty());

  shared_.HistoryOnMouseDown(nullptr);
  EXPECT_EQ(shared_.DisplayState, dsHistoryAll);
  EXPECT_TRUE(C().HistoryDisplay->isVisible());
  EXPECT_FALSE(connect_->GroupsExplorer->isVisible());
  // No test text has been logged at this point, so the lines come from what the profile and the
  // setup stored.
  EXPECT_FALSE(C().HistoryDisplay->Lines().empty());

  // A group opened from the groups explorer shows its members.
  connect_->GroupsExplorer->OnMainPathChanged(nullptr, "Travel");
  // The callback is invoked by hand, as the groups explorer would do. It has to leave the history
  // state, apply the group as a filter and bring back the contacts explorer in one step.
  EXPECT_EQ(Listed(connect_->ContactsExplorer), Names{"Barbara Liskov"});
  EXPECT_FALSE(C().HistoryDisplay->isVisible());

  shared_.DisplayState = dsFileSystem;
  shared_.ChangeView();
  EXPECT_FALSE(connect_->ContactsExplorer->isVisible());
}

// The list is read from the store at each refill: what changed there since
// shows at the next one, and the cells lent to other contacts as the list
// narrows show the avatar of the contact they now hold.
TEST_F(ContactsPanelsTest, StoreChangesShowAtTheNextRefill) {
  // Items without a Layout have no cell at the moment and are skipped. For the others, the PIN of
  // the avatar must equal the item's FullPath, which holds the contact's PIN; a difference would
  // mean a reused cell still shows its former contact.
  const auto in_view_show_their_own_avatar = [&] {
    for (const auto* item : connect_->ContactsExplorer->VisualItems()) {
      if (item->Layout == nullptr) continue;
      EXPECT_EQ(item->Notification->PIN(), item->FullPath) << item->FullName.toStdString();
    }
  };
  shared_.GroupFilter.clear();
  shared_.SearchFilter.clear();
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  ASSERT_TRUE(Listed(connect_->ContactsExplorer).contains("Zoe"));
  in_view_show_their_own_avatar();

  // These writes bypass the shared content, so the new alias, online status, favorite and group
  // member can reach the list only through the refill below.
  Uid().SetContactValue("3r4i5k6z", "alias", Value("Zora"));
  Uid().SetContactValue("1e2r3i4k", "status", Value(int64_t{1}));
  Uid().favorite_add("3r4i5k6z", "Zora", 0, 0);
  // group_map takes the id of the group, so the id is looked up by name first.
  const std::string family = Uid().GetGroupValue("Family", "group_id").AsText();
  Uid().group_map(family, "4p5a6u7l");

  shared_.ChangeView();
  Names all = Listed(connect_->ContactsExplorer);
  EXPECT_TRUE(all.contains("Zora"));
  EXPECT_FALSE(all.contains("Zoe"));
  for (const auto* item : connect_->ContactsExplorer->VisualItems()) {
    EXPECT_EQ(item->isFavored, Uid().favorite_exists(item->FullPath.toStdString()))
        << item->FullName.toStdString();
    // The comparison above would also pass if the store and the item both said false, so the
    // contact just made a favorite is checked for true on its own.
    if (item->FullPath == "3r4i5k6z") {
      EXPECT_TRUE(item->isFavored);
    }
  }
  in_view_show_their_own_avatar();

  // Narrowing to one contact and widening again forces cells to change hands in both directions,
  // and the avatar check follows each step.
  shared_.doSearch("zor");
  EXPECT_EQ(Listed(connect_->ContactsExplorer), Names{"Zora"});
  in_view_show_their_own_avatar();
  shared_.doSearch("");
  in_view_show_their_own_avatar();

  // Erik was offline when the test began. He appears here because his status was set to 1 in the
  // store.
  shared_.DisplayOnlineContactsClick(nullptr);
  EXPECT_TRUE(Listed(connect_->ContactsExplorer).contains("Erik"));
  shared_.ShowFamilyGroupClick(nullptr);
  // Paul is still offline, but a group lists its members whatever their status, so his new
  // membership is enough.
  EXPECT_EQ(Listed(connect_->ContactsExplorer), (Names{"Grace Hopper", "Alan Turing", "Paul"}));
  in_view_show_their_own_avatar();
}

// Typing in the search field, deleting a character and typing again, as a
// person does: each keystroke lists the matching aliases in order, and the
// cells in view show those aliases and avatars; contacts renamed in the
// store between two keystrokes show their new aliases at the next one.
TEST_F(ContactsPanelsTest, EachKeystrokeShowsTheStoreAsItIsThen) {
  shared_.GroupFilter.clear();
  shared_.SearchFilter.clear();
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  ui::TZEMElementsExplorer* explorer = connect_->ContactsExplorer;
  // The real header field is used, so the key events pass through the field's own change handling
  // before they reach the search, which calling doSearch would skip.
  QLineEdit* field = connect_->ConnectHeader()->TextField;
  // Returns the aliases in list order and checks the cells on the way. Items with no cell or a
  // hidden one are passed over, since what such a cell holds is not on screen.
  const auto listed_in_order = [&] {
    std::vector<std::string> names;
    for (const auto* item : explorer->VisualItems()) {
      names.push_back(item->FullName.toStdString());
      if (item->Layout == nullptr || item->Layout->isHidden()) continue;
      EXPECT_EQ(item->WhiteName->Text().toStdString(), item->FullName.toStdString());
      EXPECT_EQ(item->Notification->PIN(), item->FullPath) << item->FullName.toStdString();
    }
    return names;
  };
  using Aliases = std::vector<std::string>;

  // "Turing", "Erik" and "Frika" contain "ri". So does the blocked Dennis Ritchie, who stays out
  // because the all contacts list leaves blocked contacts aside.
  QTest::keyClicks(field, "ri");
  EXPECT_EQ(listed_in_order(), (Aliases{"Alan Turing", "Erik", "Frika"}));
  QTest::keyClick(field, Qt::Key_K);
  EXPECT_EQ(listed_in_order(), (Aliases{"Erik", "Frika"}));
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(shared_.SearchFilter, "ri");
  EXPECT_EQ(listed_in_order(), (Aliases{"Alan Turing", "Erik", "Frika"}));

  // The new names are chosen to part at the next key: "Fredrika" contains "rik", while "Zorina"
  // and "Rick" contain "ri" but not "rik". So K must leave one name, and Backspace must bring back
  // three renamed contacts beside Alan Turing.
  Uid().SetContactValue("2f3r4i5k", "alias", Value("Fredrika"));
  Uid().SetContactValue("3r4i5k6z", "alias", Value("Zorina"));
  Uid().SetContactValue("1e2r3i4k", "alias", Value("Rick"));
  QTest::keyClick(field, Qt::Key_K);
  EXPECT_EQ(listed_in_order(), (Aliases{"Fredrika"}));
  QTest::keyClick(field, Qt::Key_Backspace);
  // The order follows the new aliases: the contact once listed as Erik, ahead of Frika, now comes
  // after Fredrika as Rick.
  EXPECT_EQ(listed_in_order(), (Aliases{"Alan Turing", "Fredrika", "Rick", "Zorina"}));
}

// Calls the text callback directly for each state, without and then with a search, and finally
// goes through the explorer to see that the same text reaches its label. The quote inside the
// search must come out unescaped.
TEST_F(ContactsPanelsTest, EmptyListsSayWhatIsEmptyQuotingTheSearchAsTyped) {
  struct Case {
    TDisplayState state;
    const char* plain;
    const char* searched;
  };
  const std::vector<Case> cases = {
      {dsGroupsAll, "There are no groups found!", "There are no groups containing \"a\"b\"!"},
      {dsGroupsFamily, "Family group is empty!", "Family group containing \"a\"b\" not found!"},
      {dsGroupsBusiness, "There are no business groups",
       "There are no business groups containing \"a\"b\"!"},
      {dsOnlineContacts, "No contacts online", "No contacts online containing \"a\"b\""},
      {dsOfflineContacts, "There are no offline contacts",
       "There are no offline contacts containing \"a\"b\""},
      {dsFavoriteContacts, "Favorite contacts empty",
       "Favorite contacts containing \"a\"b\" is empty"},
      {dsAllContacts, "Your contact list is empty",
       "Your contact list containing \"a\"b\" is empty"},
      {dsPendingContacts, "There are no pending contacts",
       "There are no pending contacts containing \"a\"b\""},
      {dsRejectedContacts, "Your rejected contacts list is empty",
       "Your rejected contacts list containing \"a\"b\" is empty"},
      {dsBlockedContacts, "No blocked contacts", "No blocked contacts containing \"a\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    shared_.DisplayState = c.state;
    shared_.SearchFilter.clear();
    // The callback writes into the string it is given. Starting from a marker value shows that the
    // text was really replaced, and further down that states without a text of their own leave it
    // alone.
    QString text = "unchanged";
    shared_.OnConnectEmptyList(text);
    EXPECT_EQ(text.toStdString(), c.plain);
    shared_.SearchFilter = "a\"b";
    shared_.OnConnectEmptyList(text);
    EXPECT_EQ(text.toStdString(), c.searched);
  }
  shared_.SearchFilter.clear();
  shared_.DisplayState = dsHistoryAll;
  QString text = "unchanged";
  shared_.OnConnectEmptyList(text);
  EXPECT_EQ(text, "unchanged") << "other states leave the message";
  // A group filter supplies a message even in the history state, which had none a moment ago. The
  // angle brackets must survive as typed.
  shared_.GroupFilter = "<Travel>";
  shared_.OnConnectEmptyList(text);
  EXPECT_EQ(text, "There are no contacts in group <Travel>");

  // The explorer shows the text of its own empty list.
  shared_.GroupFilter.clear();
  // With the group filter still set, the message would name the group, so it is cleared before the
  // all contacts text is expected.
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  shared_.doSearch("x\"<i>y");
  EXPECT_TRUE(connect_->ContactsExplorer->VisualItems().empty());
  EXPECT_EQ(connect_->ContactsExplorer->EmptyLabel()->Text(),
            "Your contact list containing \"x\"<i>y\" is empty");
}

TEST_F(ContactsPanelsTest, HistoryFoldsChatPerDayAndReachesBackByRange) {
  // Chat lines 3 hours apart make one line (the newer), 30 hours apart two.
  const int64_t today = ui::LocalMidnight(ui::LocalDateOf(now_));
  // Sets the clock 20 hours after local midnight, so that texts 4 hours and 1 hour old share a day
  // at whatever time the test runs. With a real time of 01:00 they would fall on two days and give
  // two lines.
  now_ = today + 20 * 3600;
  // Keeps the other stored messages out of the result. Texts such as "late" don't contain the
  // word, so the match comes from the alias of the other party.
  shared_.SearchFilter = "Quasar";
  Chat("early", now_ - 4 * 3600);
  Chat("late", now_ - 3600);
  shared_.LastWeekHistoryClick(nullptr);
  EXPECT_EQ(HistoryTexts(), std::vector<std::string>{"late"});
  // 31 hours before 20:00 is 13:00 on the previous day, so this text gets a line of its own.
  Chat("day before", now_ - 3600 - 30 * 3600);
  shared_.LastWeekHistoryClick(nullptr);
  EXPECT_EQ(HistoryTexts(), (std::vector<std::string>{"late", "day before"})) << "newest first";
  // Quincy is the recipient here, so the line has to carry the PIN of whoever is not the signed-in
  // user, not that of the sender.
  EXPECT_EQ(C().HistoryDisplay->Lines()[0]->PIN.toStdString(), kQuincy) << "the other party";

  // Each range starts at the local midnight its days back.
  const int64_t three = ui::WindowStart(ui::kLastThreeDays, now_);
  const int64_t week = ui::WindowStart(ui::kLastWeekDays, now_);
  const int64_t month = ui::WindowStart(ui::kLastMonthDays, now_);
  EXPECT_EQ(three, ui::LocalMidnight(ui::AddDays(ui::LocalDateOf(now_), -3)));
  // Logs with the system type instead of chat, at times placed around the range limits.
  const auto system = [&](const std::string& text, int64_t time) {
    Uid().log_message(2, Uid().fPersonalPIN, kQuincy, text, static_cast<uint32_t>(time), mtSystem,
                      true, "");
  };
  // One minute on either side of a limit shows where it lies: three + 60 is just after midnight on
  // the first day of the three-day range, and three - 60 is just before it, so that text first
  // appears in the week range.
  system("in three", three + 60);
  system("before three", three - 60);
  system("before week", week - 60);
  system("before month", month - 60);
  // Pairs a handler, held as a member pointer, with the lines it must show. From row to row the
  // range reaches further back and gains one more text; the last handler has no lower limit and
  // includes "before month".
  struct Range {
    void (TZEMSharedContent::*click)(QObject*);
    std::vector<std::string> shown;
  };
  const std::vector<Range> ranges = {
      {&TZEMSharedContent::ThreeHistoryClick, {"late", "day before", "in three"}},
      {&TZEMSharedContent::LastWeekHistoryClick,
       {"late", "day before", "in three", "before three"}},
      {&TZEMSharedContent::LastMonthHistoryClick,
       {"late", "day before", "in three", "before three", "before week"}},
      {&TZEMSharedContent::HistoryOnMouseDown,
       {"late", "day before", "in three", "before three", "before week", "before month"}},
  };
  for (const Range& r : ranges) {
    (shared_.*r.click)(nullptr);
    EXPECT_EQ(HistoryTexts(), r.shown);
    EXPECT_TRUE(C().HistoryDisplay->isVisible());
    EXPECT_FALSE(connect_->ContactsExplorer->isVisible());
  }

  // Nothing found: the note quotes the search as typed.
  shared_.SearchFilter = "no \"such\" thing";
  shared_.ThreeHistoryClick(nullptr);
  EXPECT_TRUE(HistoryTexts().empty());
  EXPECT_EQ(C().HistoryDisplay->Notes(), "Nothing was found matching \"no \"such\" thing\"");
}

// A day's chat with a contact is one line showing the newest text of the
// two, whoever wrote it: the own reply to the contact's text, the contact's
// answer to the own text, and the own text when a text the contact wrote
// before it arrives only afterwards (delivered late, with its writing time).
TEST_F(ContactsPanelsTest, HistoryLineShowsTheNewestTextOfEitherParty) {
  tuid& uid = Uid();
  const std::string own = uid.fPersonalPIN;
  // As the footer stores a text the dispatcher hands over.
  const auto received = [&](const char* pin, const std::string& text, int64_t time) {
    // Logs from the contact to the own PIN, the reverse direction of Chat(). The last argument is
    // built from the text, so the messages stored here differ in it.
    uid.log_message(2, pin, own, text, static_cast<uint32_t>(time), mtChat, true, "id " + text);
  };
  constexpr const char* kErik = "1e2r3i4k";
  constexpr const char* kPaul = "4p5a6u7l";
  const int64_t start = static_cast<int64_t>(std::time(nullptr));
  // The three contacts cover three orders. Erik's text is older and stored first, so the reply
  // wins. Paul's answer is stored last with the current time, possibly in the same second as the
  // own text, and must still win. Quincy's is stored last but written an hour earlier, so neither
  // direction nor storage order alone gives the right line.
  received(kErik, "are you there?", start - 600);
  uid.contact_SendMessage(kErik, "yes, here");
  uid.contact_SendMessage(kPaul, "did it arrive?");
  uid.contact_SendMessage(kQuincy, "see you at six");
  received(kPaul, "it did", static_cast<int64_t>(std::time(nullptr)));
  received(kQuincy, "written at five", start - 3600);
  // The system clock has moved on since the fixture read it, so the injected clock is brought up
  // to date after the last message.
  now_ = static_cast<int64_t>(std::time(nullptr));

  shared_.HistoryOnMouseDown(nullptr);
  struct Case {
    const char* pin;
    const char* shown;
  };
  for (const Case& c :
       {Case{kErik, "yes, here"}, Case{kPaul, "it did"}, Case{kQuincy, "see you at six"}}) {
    SCOPED_TRACE(c.pin);
    // Collecting the lines of one PIN and comparing the whole vector catches a second line for the
    // same day as well as a wrong text.
    std::vector<std::string> lines;
    for (const auto& line : C().HistoryDisplay->Lines()) {
      if (line->PIN.toStdString() == c.pin) lines.push_back(line->Data.toStdString());
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.shown});
  }
}

TEST_F(ContactsPanelsTest, DetailsPanelSavesNotesAndGroupMembership) {
  const std::string grace = test::SignedInProfile::Contacts()[0].pin;
  // An alias with tags shows whether the label treats it as text: it must appear with the tags
  // visible, and the label's format must be plain text.
  Uid().SetContactValue(grace, "alias", Value(std::string("<b>Grace</b>")));
  Uid().SetContactValue(grace, "notes", Value(std::string("met at Harvard")));
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  shared_.OnContactSelected(Sender(grace));
  EXPECT_EQ(connect_->RightGlass->CurrentLayout(), DetailsPanel().connect_contact_info);
  EXPECT_EQ(DetailsPanel().contact_info_alias->text(), "<b>Grace</b>");
  EXPECT_EQ(DetailsPanel().contact_info_alias->textFormat(), Qt::PlainText) << "shown as typed";
  EXPECT_EQ(DetailsPanel().contact_info_pin->text().toStdString(), "PIN: " + grace);
  EXPECT_EQ(DetailsPanel().contact_info_contact_text->text(), "Debugging the Mark II");
  EXPECT_EQ(DetailsPanel().fContactInfoText->GetText(), "met at Harvard");
  // Opening a contact loads its notes and groups, which must not count as a change.
  EXPECT_FALSE(DetailsPanel().fContactInfoSaveNotes->isEnabled());
  ASSERT_EQ(shared_.GroupsCheck.size(), 3u);
  std::vector<std::pair<std::string, bool>> boxes;
  // The caption may carry markup, so the name is compared after stripping it. Grace is a member of
  // Family from the start, hence the one checked box.
  for (ui::TZEMCheckBox* box : shared_.GroupsCheck) {
    boxes.emplace_back(box->Caption()->GetStrippedHTMLText().toStdString(), box->isChecked());
  }
  EXPECT_EQ(boxes, (std::vector<std::pair<std::string, bool>>{
                       {"Family", true}, {"Business", false}, {"Travel", false}}));
  // The boxes stack below the notes with 8 between them, "Save" 16 below.
  EXPECT_EQ(shared_.GroupsCheck[0]->y(),
            DetailsPanel().fContactInfoText->y() + DetailsPanel().fContactInfoText->height() + 16);
  EXPECT_EQ(shared_.GroupsCheck[1]->y(),
            shared_.GroupsCheck[0]->y() + shared_.GroupsCheck[0]->height() + 8);
  EXPECT_EQ(DetailsPanel().fContactInfoSaveNotes->y(),
            shared_.GroupsCheck[2]->y() + shared_.GroupsCheck[2]->height() + 16);

  // Blank notes keep "Save" off; a group change turns it on.
  DetailsPanel().fContactInfoText->SetText("   ");
  // The change handler is called by hand after the text is set. Three blanks count as no notes, so
  // "Save" stays off even though the text differs from the stored one.
  shared_.ContactNotesChanging(DetailsPanel().fContactInfoText);
  EXPECT_FALSE(DetailsPanel().fContactInfoSaveNotes->isEnabled());
  DetailsPanel().fContactInfoText->SetText("met at Harvard, 1944");
  shared_.ContactNotesChanging(DetailsPanel().fContactInfoText);
  EXPECT_TRUE(DetailsPanel().fContactInfoSaveNotes->isEnabled());
  // Two boxes change but the handler runs once. The save must therefore take the state of both
  // boxes, removing the Family membership and adding the Business one.
  shared_.GroupsCheck[0]->SetChecked(false);
  shared_.GroupsCheck[1]->SetChecked(true);
  shared_.ContactsGroupsChange(shared_.GroupsCheck[1]);
  shared_.SavePersonalNotesClick(DetailsPanel().fContactInfoSaveNotes);
  EXPECT_FALSE(DetailsPanel().fContactInfoSaveNotes->isEnabled());
  EXPECT_EQ(Uid().GetContactValue(grace, "notes").AsText(), "met at Harvard, 1944");
  const std::string family = Uid().GetGroupValue("Family", "group_id").AsText();
  const std::string business = Uid().GetGroupValue("Business", "group_id").AsText();
  EXPECT_FALSE(Uid().group_map_pin(family, grace));
  EXPECT_TRUE(Uid().group_map_pin(business, grace));
}

TEST_F(ContactsPanelsTest, BlockButtonAcceptsBlocksAndUnblocksByAccessLevel) {
  // The value of auth decides what the one button does: 0 and 1 become 3, which blocks, while 2
  // (declined) and 3 (blocked) become 1, which accepts. The hint is the one shown after the click
  // and names the next action.
  struct Case {
    int64_t before;
    int64_t after;
    const char* hint;
  };
  const Case cases[] = {
      {0, 3, "Unblock"}, {1, 3, "Unblock"}, {2, 1, "Block Contact"}, {3, 1, "Block Contact"}};
  const std::string pin = "1e2r3i4k";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Uid().SetContactValue(pin, "auth", Value(c.before));
    shared_.OnContactSelected(Sender(pin));
    // Selecting the contact and earlier rows may have left the same event name, so the trace is
    // emptied just before the click being checked.
    trace_.clear();
    shared_.BlockRejectContactClick(DetailsPanel().fContactInfoBlock);
    EXPECT_EQ(Uid().GetContactValue(pin, "auth").AsInt(), c.after);
    EXPECT_EQ(DetailsPanel().fContactInfoBlock->Hint().toStdString(), c.hint);
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "OnContactsChanged"), trace_.end())
        << "the store's contacts event is raised";
  }
  // A declined contact's button offers to accept it.
  Uid().SetContactValue(pin, "auth", Value(int64_t{2}));
  // The panel may still be sliding from the selection in the last row, so the test waits before
  // selecting the contact again.
  Settle();
  shared_.OnContactSelected(Sender(pin));
  EXPECT_EQ(DetailsPanel().fContactInfoBlock->Hint(), "Accept");
}

// Runs the same delete click twice, declining and then confirming, and checks the contact, the
// list and the stored log row.
TEST_F(ContactsPanelsTest, DeletingAContactAsksAndLeavesALogRow) {
  const std::string pin = "2f3r4i5k";
  shared_.DisplayState = dsAllContacts;
  shared_.ChangeView();
  shared_.OnContactSelected(Sender(pin));
  AnswerNextBox(1);
  shared_.DeleteContactClick(DetailsPanel().fContactInfoDelete);
  EXPECT_EQ(question_, "Are you sure you wish to delete <b>Frika</b>?");
  EXPECT_TRUE(Uid().contact_exists(pin, false)) << "\"No\" keeps it";

  AnswerNextBox(0);
  shared_.DeleteContactClick(DetailsPanel().fContactInfoDelete);
  EXPECT_FALSE(Uid().contact_exists(pin, false));
  EXPECT_EQ(Listed(connect_->ContactsExplorer).count("Frika"), 0u) << "the list is refilled";
  // Rows are stamped close to the time the fixture was built, so a window of five seconds either
  // way around the fixed clock is searched.
  const TZEMMessaginResult rows = Uid().get_messages(Uid().fPersonalPIN, "", now_ - 5, now_ + 5);
  const auto logged = std::find_if(rows.begin(), rows.end(), [&](const auto& m) {
    return m.Msg == "Contact <b>Frika</b> deleted.";
  });
  // Uses ASSERT because the lines below dereference the iterator, which must not happen at the end
  // of the rows.
  ASSERT_NE(logged, rows.end());
  EXPECT_EQ(logged->Type, mtContact);
  EXPECT_EQ(logged->FromPIN, Uid().fPersonalPIN);
  EXPECT_EQ(logged->ToPIN, pin);
  EXPECT_TRUE(logged->isread);
}

TEST_F(ContactsPanelsTest, GroupEditorCreatesRefusesRenamesAndDeletes) {
  // One field serves both modes of the editor. Its TagString tells them apart: empty means create,
  // a group id means update that group.
  ui::TZEMTransformer* name = GroupPanel().fNewGroupName;
  shared_.CreateGroupClick(nullptr);
  EXPECT_EQ(connect_->RightGlass->CurrentLayout(), GroupPanel().connect_create_group_menu);
  EXPECT_TRUE(GroupPanel().fDeleteGroupButton->isHidden());
  struct Case {
    const char* typed;
    const char* prompt;
  };
  // The rows depend on their order. The third creates "Chess club" from a name with blanks around
  // it, and the fourth is refused because the trimmed name now exists.
  const Case cases[] = {{"   ", "Missing name"},
                        {"Family", "Group already exists"},
                        {" Chess club ", "Group created"},
                        {"Chess club", "Group already exists"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    name->SetText(c.typed);
    shared_.RegisterGroupClick(GroupPanel().fCreateGroupButton);
    EXPECT_EQ(name->PromptLabel()->text().toStdString(), c.prompt);
    // The field is emptied on refusal as well as on success.
    EXPECT_TRUE(name->GetText().isEmpty());
  }
  ASSERT_TRUE(Uid().group_exists("Chess club"));
  EXPECT_EQ(shared_.DisplayState, dsGroupsAll);
  EXPECT_EQ(Listed(connect_->GroupsExplorer).count("Chess club"), 1u);
  // Taken now because the editor and the rename below work by id, which stays the same when the
  // name changes.
  const std::string id = Uid().GetGroupValue("Chess club", "group_id").AsText();

  // "Family" and "Business" open the editor empty; another group in edit
  // mode.
  const std::string family = Uid().GetGroupValue("Family", "group_id").AsText();
  Settle();
  shared_.OnGroupSelected(Sender(family));
  EXPECT_TRUE(name->TagString.isEmpty());
  EXPECT_EQ(GroupPanel().fCreateGroupButton->Text(), "Create");
  Settle();
  shared_.OnGroupSelected(Sender(id));
  EXPECT_EQ(name->TagString.toStdString(), id);
  EXPECT_EQ(name->GetText(), "Chess club");
  EXPECT_EQ(GroupPanel().fCreateGroupButton->Text(), "Update");
  EXPECT_FALSE(GroupPanel().fDeleteGroupButton->isHidden());
  EXPECT_LE(GroupPanel().fCreateGroupButton->geometry().right(),
            GroupPanel().connect_create_group_menu->width())
      << "\"Update\" stays inside the panel";

  name->SetText("Chess and Go");
  // The same handler that created the group now renames it, because the field's tag holds the
  // group's id.
  shared_.RegisterGroupClick(GroupPanel().fCreateGroupButton);
  // The lookup accepts an id here and a name elsewhere in this test, so the row can still be found
  // after the rename.
  EXPECT_EQ(Uid().GetGroupValue(id, "name").AsText(), "Chess and Go") << "the store's row";
  EXPECT_FALSE(Uid().group_exists("Chess club"));

  AnswerNextBox(0);
  shared_.DeleteGroup(GroupPanel().fDeleteGroupButton);
  EXPECT_EQ(question_, "Are you sure you wish to delete <b>Chess and Go</b>?");
  EXPECT_FALSE(Uid().group_exists(id));
  EXPECT_TRUE(GroupPanel().fDeleteGroupButton->isHidden());
  EXPECT_EQ(Listed(connect_->GroupsExplorer).count("Chess and Go"), 0u);
}

// Follows one PIN entry from local checks through the lookup to the answer. The answers are raised
// on the store by hand, and only the one for the PIN being waited for may change the panel or add
// a contact.
TEST_F(ContactsPanelsTest, AddingAContactChecksThePinThenTakesOnlyItsOwnAnswer) {
  const std::string own = Uid().fPersonalPIN;
  // The lookup changes this state while it waits, so the signed-in value is kept to check that it
  // returns afterwards.
  const uint8_t signed_in = Uid().login_elevation_state.load();
  shared_.AddNewContactClick(nullptr);
  EXPECT_EQ(connect_->RightGlass->CurrentLayout(), AddPanel().connect_add_pin_menu);
  EXPECT_EQ(AddPanel().PinMessage->GetText(),
            QString::fromUtf8("Hi, I’m Ada Lovelace, I would like to add you as my contact"));
  EXPECT_FALSE(AddPanel().fPinButton->isEnabled());
  shared_.PinIsChanging(AddPanel().fPinEntry);
  EXPECT_TRUE(AddPanel().fPinButton->isEnabled());

  struct Case {
    std::string typed;
    const char* prompt;
  };
  // The rows are eight digits, a PIN one character short, the own PIN, and a known contact's PIN
  // with blanks around it. The last shows that blanks are trimmed before the store is asked.
  const std::vector<Case> refused = {{"12345678", "Wrong PIN"},
                                     {"1g2r3a4", "Wrong PIN"},
                                     {own, "This is your PIN"},
                                     {" 1g2r3a4c ", "PIN already exists"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.typed);
    AddPanel().fPinEntry->SetText(QString::fromStdString(c.typed));
    shared_.ProcessPinClick(AddPanel().fPinButton);
    EXPECT_EQ(AddPanel().fPinEntry->PromptLabel()->text().toStdString(), c.prompt);
    // sent_ has collected since the fixture was built, so this covers the earlier rows too.
    EXPECT_TRUE(sent_.empty()) << "nothing is looked up";
    EXPECT_TRUE(AddPanel().fPinLoading->isHidden());
  }

  // Unknown: the lookup goes out, the panel waits, another PIN's answer
  // changes nothing, then "PIN not found".
  AddPanel().fPinEntry->SetText(" 9z8y7x6w ");
  shared_.ProcessPinClick(AddPanel().fPinButton);
  EXPECT_FALSE(sent_.empty());
  EXPECT_FALSE(AddPanel().fPinLoading->isHidden());
  EXPECT_TRUE(AddPanel().fPinEntry->isHidden());
  Uid().OnPinNotFound("0a0b0c0d");
  EXPECT_FALSE(AddPanel().fPinLoading->isHidden()) << "not the PIN asked";
  // This answer names no PIN, so it applies to the lookup in progress. It must restore the
  // signed-in state, hide the waiting sign, show the entry again and explain the result.
  Uid().OnProfileReceive("NOT_FOUND");
  EXPECT_EQ(Uid().login_elevation_state.load(), signed_in);
  EXPECT_TRUE(AddPanel().fPinLoading->isHidden());
  EXPECT_FALSE(AddPanel().fPinEntry->isHidden());
  EXPECT_EQ(AddPanel().fPinEntry->PromptLabel()->text(), "PIN not found");
  // The wait ended with the previous answer, so a positive reply for the same PIN must not add the
  // contact.
  Uid().OnPinAvailable("9z8y7x6w", "Late answer");
  EXPECT_FALSE(Uid().contact_exists("9z8y7x6w", false)) << "an answer nobody waits for";

  // Found: added with its PIN as alias, accepted, not yet confirmed, and
  // greeted with the message.
  AddPanel().fPinEntry->SetText("7h8o9p1e");
  AddPanel().PinMessage->SetText("  Hello there  ");
  shared_.ProcessPinClick(AddPanel().fPinButton);
  EXPECT_EQ(shared_.PinAsked, "7h8o9p1e");
  // The found answer arrives as a profile piece over the overlay; the store
  // leaves its lookup state before it raises the event, as here.
  Uid().login_elevation_state = signed_in;
  Uid().OnPinAvailable("7h8o9p1e", "7h8o9p1e");
  EXPECT_TRUE(Uid().contact_exists("7h8o9p1e", false));
  EXPECT_EQ(Uid().GetContactValue("7h8o9p1e", "alias").AsText(), "7h8o9p1e");
  EXPECT_EQ(Uid().GetContactValue("7h8o9p1e", "auth").AsInt(), 1);
  EXPECT_FALSE(Uid().GetContactValue("7h8o9p1e", "ocp").AsBool());
  EXPECT_EQ(AddPanel().fPinEntry->PromptLabel()->text(), "Accepted");
  // The injected clock stands still while the test runs, so the upper limit is set a minute past
  // it to include a greeting stamped slightly later.
  const TZEMMessaginResult chat = Uid().get_messages("7h8o9p1e", "", 0, now_ + 60);
  // The count is asserted before the first element is read. The blanks around the typed greeting
  // must be gone from the stored text.
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].Msg, "Hello there");
}

TEST_F(ContactsPanelsTest, DisconnectsRespectTheSyncGuardAndOwnDevices) {
  const std::string grace = test::SignedInProfile::Contacts()[0].pin;
  const std::string alan = test::SignedInProfile::Contacts()[1].pin;
  // Both contacts go through the same call with different ages of their last sync: 2 seconds must
  // be ignored and 5 seconds must take effect, so the guard's limit lies between them. The ages
  // are counted from now_, the clock the shared content reads.
  Uid().SetContactValue(grace, "sync", Value(now_ - 2));
  Uid().SetContactValue(alan, "sync", Value(now_ - 5));
  Uid().SetContactValue(alan, "insync", Value(true));
  shared_.OnContactDisconnect(grace);
  shared_.OnContactDisconnect(alan);
  EXPECT_EQ(Uid().GetContactValue(grace, "status").AsInt(), 1) << "synchronised 2 s ago";
  EXPECT_EQ(Uid().GetContactValue(alan, "status").AsInt(), 0);
  // A disconnect that takes effect clears the sync flag and the sync time along with the status.
  EXPECT_FALSE(Uid().GetContactValue(alan, "insync").AsBool());
  EXPECT_EQ(Uid().GetContactValue(alan, "sync").AsInt(), 0);

  // The own PIN with a location id: that device goes offline.
  const std::string desktop = test::SignedInProfile::Locations()[1].id;
  ASSERT_TRUE(Uid().GetLocationValue(desktop, "online").AsBool());
  // The argument joins the PIN and the location id with a bar. With the own PIN it must change
  // that device and leave the contacts' status as it was.
  shared_.OnContactDisconnect(Uid().fPersonalPIN + "|" + desktop);
  EXPECT_FALSE(Uid().GetLocationValue(desktop, "online").AsBool());
  EXPECT_EQ(Uid().GetContactValue(grace, "status").AsInt(), 1);
}

TEST_F(ContactsPanelsTest, PinCopiesTakeThePinWithoutItsPrefix) {
  const std::string grace = test::SignedInProfile::Contacts()[0].pin;
  shared_.OnContactSelected(Sender(grace));
  AnswerNextBox(0);
  shared_.CopyContactsPinClick(DetailsPanel().ContactPinCopyButton);
  EXPECT_EQ(copied_, grace);
  EXPECT_EQ(question_, "Contact's PIN has been copied into system clipboard.");
  // The label is filled by hand with the prefix in place, since the copy must come out without it:
  // "PIN: " plus eight characters is 13, and 8 are expected.
  C().PINLabel->setText(QString::fromStdString("PIN: " + Uid().fPersonalPIN));
  AnswerNextBox(0);
  shared_.CopyPinClick(C().PinCopyButton);
  EXPECT_EQ(copied_, Uid().fPersonalPIN);
  EXPECT_EQ(question_, "Your PIN has been copied into system clipboard.");
  EXPECT_EQ(copied_.size(), 8u);
}

TEST_F(ContactsPanelsTest, MoreOptionsOpenOneSectionAtATime) {
  // The order here, contacts, groups, history, is the order of the flags in the vectors compared
  // below.
  ui::TZEMTransformer* sections[] = {M().connect_left_menu_ContactsSplitter,
                                     M().connect_left_menu_GroupsSplitter,
                                     M().connect_left_menu_HistorySplitter};
  const auto open = [&] {
    std::vector<bool> state;
    for (auto* s : sections) state.push_back(s->Dropped());
    return state;
  };
  shared_.ContactsMoreOptions(nullptr);
  EXPECT_EQ(open(), (std::vector<bool>{true, false, false}));
  // Opening the history section has to close the contacts section, and the second click on the
  // same handler closes it again.
  shared_.HistoryMoreOptions(nullptr);
  EXPECT_EQ(open(), (std::vector<bool>{false, false, true}));
  shared_.HistoryMoreOptions(nullptr);
  EXPECT_EQ(open(), (std::vector<bool>{false, false, false})) << "its own button closes it";
  shared_.GroupsMoreOptions(nullptr);
  // Groups was opened just before, so there is a section for this call to close.
  shared_.HideMoreOptions();
  EXPECT_EQ(open(), (std::vector<bool>{false, false, false}));

  // The menu's rows: each button after the one before with its gap.
  shared_.ResetContactsMenu();
  EXPECT_EQ(M().connect_OnlineContactsControl->x(),
            M().connect_left_menu_contacts->x() + M().connect_left_menu_contacts->width() + 6);
  EXPECT_EQ(
      M().connect_AddContactControl->x(),
      M().connect_FavoriteContactsControl->x() + M().connect_FavoriteContactsControl->width() + 5);
  EXPECT_EQ(M().connect_OnlineContactsControl->Hint(), "Online Contacts");
  EXPECT_EQ(M().connect_left_menu_groups->y(),
            M().connect_left_menu_ContactsSplitter->y() +
                M().connect_left_menu_ContactsSplitter->height() + 6);
  // The click switches between two icon sizes, 70 and 128. The stored size and the explorer's own
  // size must change together.
  shared_.ChangeProfileViewClick(nullptr);
  EXPECT_EQ(C().connect_menu_ContactsIconSize, 128);
  EXPECT_EQ(connect_->ContactsExplorer->GetSize(), 128);
  shared_.ChangeProfileViewClick(nullptr);
  EXPECT_EQ(C().connect_menu_ContactsIconSize, 70);
}

// Replaces the call and chat openers with recorders, then tries both kinds of call first without
// and then with the devices they need. The bool in calls is true for video.
TEST_F(ContactsPanelsTest, CallRequestsNeedDevicesAndAnOnlineContact) {
  std::vector<std::pair<std::string, bool>> calls;
  shared_.OpenCall = [&](const std::string& pin, bool video) { calls.emplace_back(pin, video); };
  std::vector<std::string> chats;
  shared_.OpenChat = [&](const std::string& pin) { chats.push_back(pin); };
  const std::string grace = test::SignedInProfile::Contacts()[0].pin;
  shared_.OnChatRequest(Sender(grace));
  EXPECT_EQ(chats, std::vector<std::string>{grace});

  // A sound card alone is not enough. The microphone is missing in both requests, yet the video
  // request reports the webcam, so that device is checked first, and one request raises one box.
  shared_.Session.sound_card_available = [] { return true; };
  shared_.OnVoiceChatRequest(Sender(grace));
  shared_.OnVideoChatRequest(Sender(grace));
  EXPECT_EQ(boxes_, (std::vector<std::string>{"Microphone is required in order to make calls",
                                              "Webcam is required to make video calls"}));
  EXPECT_TRUE(calls.empty());
  // With both devices reported as present the same two requests go through, and no further setup
  // is needed because the hooks are asked again at each request.
  shared_.Session.microphone_available = [] { return true; };
  shared_.Session.webcam_available = [] { return true; };
  shared_.OnVoiceChatRequest(Sender(grace));
  shared_.OnVideoChatRequest(Sender(grace));
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{grace, false}, {grace, true}}));
}

}  // namespace
}  // namespace taliq::fileops
