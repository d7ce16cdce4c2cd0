// Which list the contacts window shows: the display states, the contact and
// group lists with their filters, the texts of an empty list and the
// activity history with chat lines folded per day.
#include <QLabel>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/time_convert.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "ui/framework/glass_menu.h"
#include "ui/widgets/chat_time.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;

bool ContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

// Accepts any of the panels, null included. An explorer or a history loses its entries as well as
// being hidden, so whoever shows it again must refill it; any other widget is only hidden.
void ClearAndHide(QWidget* widget) {
  if (widget == nullptr) return;
  if (auto* explorer = qobject_cast<ui::TZEMElementsExplorer*>(widget)) explorer->Clear();
  if (auto* history = qobject_cast<ui::TZEMHistoryWindow*>(widget)) history->Clear();
  widget->hide();
}

// An empty search lets every alias through. Otherwise the search may stand anywhere in the alias,
// in either case: "ann" finds "Joanna".
bool AliasMatches(const QString& alias, const QString& search) {
  return search.isEmpty() || alias.contains(search, Qt::CaseInsensitive);
}

// The states that ListedContacts can fill. The favourite states are not among them: ChangeView
// hands those to OnFavoriteDisplay instead.
bool IsContactListState(TDisplayState s) {
  using enum TDisplayState;
  return s == dsOnlineContacts || s == dsOfflineContacts || s == dsAllContacts ||
         s == dsPendingContacts || s == dsRejectedContacts || s == dsBlockedContacts;
}

// The days a history state reaches back; 0: the whole history.
int32_t HistoryDays(TDisplayState s) {
  // dsHistoryAll has no case of its own and takes the default 0, which FillHistory turns into a
  // range starting at time 0.
  switch (s) {
    case TDisplayState::fHistoryLastMonth:
      return ui::kLastMonthDays;
    case TDisplayState::fHistoryLastWeek:
      return ui::kLastWeekDays;
    case TDisplayState::fHistory3Days:
      return ui::kLastThreeDays;
    default:
      return 0;
  }
}

// Direction does not matter: a message from A to B and the answer from B to A belong to the same
// conversation, so either one can fold the other in FillHistory.
bool SamePair(const TZEMUniversalMessage& a, const TZEMUniversalMessage& b) {
  return (a.FromPIN == b.FromPIN && a.ToPIN == b.ToPIN) ||
         (a.FromPIN == b.ToPIN && a.ToPIN == b.FromPIN);
}

// The contacts a group filter lets through, read once: all of them for no
// filter or a group without an id, none for a group that does not exist.
struct GroupMembers {
  bool all = true;
  std::unordered_set<std::string> pins;
  // While `all` is set the set of pins is not consulted, so it may stay empty.
  bool Holds(const std::string& pin) const { return all || pins.contains(pin); }
};

// Turns the group's name into its id through the store, then collects the pins of that id in one
// pass over the live mapping rows. ListedContacts can then test each contact in memory instead of
// asking the store again.
GroupMembers GroupMembersOf(tuid& store, const std::string& filter) {
  GroupMembers members;
  if (filter.empty()) return members;
  // Cleared before the existence check, so that an unknown group returns an empty set that holds
  // nobody, not the default that holds everybody.
  members.all = false;
  if (!store.group_exists(filter)) return members;
  const std::string group_id = store.GetGroupValue(filter, "group_id").AsText();
  if (group_id.empty()) {
    members.all = true;
    return members;
  }
  for (const std::vector<Value>& row :
       store.store().ReadColumns("group_map", {"group_map_id", "pin"}, identity::RowFilter::kLive)) {
    // Mapping rows without a pin are dropped; otherwise a contact with an empty pin would pass as
    // a member.
    if (row[0].AsText() == group_id && !row[1].AsText().empty()) members.pins.insert(row[1].AsText());
  }
  return members;
}

// The names of the live favourites; none while the profile is closed or
// nobody is signed in.
std::unordered_set<std::string> FavoriteNames(tuid& store) {
  std::unordered_set<std::string> names;
  if (store.favorites() < 0) return names;
  for (const std::vector<Value>& row :
       store.store().ReadColumns("favorite", {"favorite_id"}, identity::RowFilter::kLive)) {
    // ListedContacts looks up a contact's pin in this set, so a favourite's id has to be that pin
    // for the entry to be marked.
    names.insert(row[0].AsText());
  }
  return names;
}

// What a contact list state filters by.
struct ContactFilters {
  TDisplayState state;
  // Group and search are references, so the strings must outlive the filters. OnContactsChanged
  // builds the struct inside the call that uses it, from members of the shared content.
  const std::string& group;
  const QString& search;
  // The "auth" value a row must have in the states that show neither presence nor a group: 0
  // pending, 1 accepted, 2 rejected, 3 blocked. ChangeView sets it before the list is read.
  int64_t authorized;
};

// The contacts a list state shows, with its filters, in the order the
// store holds them.
std::vector<ui::TExplorerEntry> ListedContacts(tuid* store, const ContactFilters& filters) {
  std::vector<ui::TExplorerEntry> listed;
  const TDisplayState state = filters.state;
  if (!IsContactListState(state) || store == nullptr) return listed;
  using enum TDisplayState;
  // One read of the contact table and of the group and favourite sets per
  // refill; the filters run in memory.
  const bool presence = state == dsOnlineContacts || state == dsOfflineContacts;
  // The status column is read only for the online and offline lists, so row[3] exists only when
  // `presence` is true.
  const std::vector<std::vector<Value>> rows =
      presence ? store->GetContactColumns({"pin", "alias", "auth", "status"})
               : store->GetContactColumns({"pin", "alias", "auth"});
  const GroupMembers members = GroupMembersOf(*store, filters.group);
  const std::unordered_set<std::string> favorites = FavoriteNames(*store);
  listed.reserve(rows.size());
  for (const std::vector<Value>& row : rows) {
    const std::string pin = row[0].AsText();
    const QString alias = QString::fromStdString(row[1].AsText());
    const int64_t auth = row[2].AsInt();
    const bool matches = AliasMatches(alias, filters.search);
    bool add = false;
    // In a chosen group the "auth" value is not looked at: a member with auth 0 is listed here,
    // while the same contact is missing from the unfiltered list, which asks for auth 1. Contacts
    // outside the group drop to the last branch, where Holds refuses them too.
    if (!filters.group.empty() && state == dsAllContacts && members.Holds(pin)) {
      add = matches;
    } else if (presence) {
      // Only accepted contacts have a presence to show.
      if (auth == 1 && members.Holds(pin)) {
        const bool online = row[3].AsInt() != 0;
        add = matches && (state == dsOnlineContacts ? online : !online);
      }
    } else {
      // Covers the unfiltered list of all contacts and the pending, rejected and blocked lists. A
      // contact without a pin is left out, as its entry would have neither path nor PIN.
      add = auth == filters.authorized && !pin.empty() && matches && members.Holds(pin);
    }
    if (!add) continue;
    ui::TExplorerEntry& entry = listed.emplace_back();
    entry.Type = TZEMResourceType::rtElement;
    entry.Name = alias;
    entry.Path = QString::fromStdString(pin);
    entry.PIN = entry.Path;
    entry.Favored = favorites.contains(pin);
  }
  return listed;
}

// The texts for one state: `plain` without a search, otherwise `before` and `after` around the
// quoted search.
struct EmptyTexts {
  TDisplayState state;
  const char* plain;
  const char* before;
  const char* after;
};

constexpr EmptyTexts kEmptyTexts[] = {
    {TDisplayState::dsGroupsAll, "There are no groups found!", "There are no groups containing ",
     "!"},
    {TDisplayState::dsGroupsFamily, "Family group is empty!", "Family group containing ",
     " not found!"},
    {TDisplayState::dsGroupsBusiness, "There are no business groups",
     "There are no business groups containing ", "!"},
    {TDisplayState::dsOnlineContacts, "No contacts online", "No contacts online containing ", ""},
    {TDisplayState::dsOfflineContacts, "There are no offline contacts",
     "There are no offline contacts containing ", ""},
    {TDisplayState::dsFavoriteContacts, "Favorite contacts empty", "Favorite contacts containing ",
     " is empty"},
    {TDisplayState::dsAllContacts, "Your contact list is empty", "Your contact list containing ",
     " is empty"},
    {TDisplayState::dsPendingContacts, "There are no pending contacts",
     "There are no pending contacts containing ", ""},
    {TDisplayState::dsRejectedContacts, "Your rejected contacts list is empty",
     "Your rejected contacts list containing ", " is empty"},
    {TDisplayState::dsBlockedContacts, "No blocked contacts", "No blocked contacts containing ",
     ""},
};

}  // namespace

// A set Clock replaces the system time, in whole seconds as well. FillHistory takes both ends of
// its range from one call, so they cannot disagree.
int64_t TZEMSharedContent::Now() const {
  return Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
}

// The state has to be stored first, because ChangeView and the fill methods read it from the
// member.
void TZEMSharedContent::SetDisplayState(TDisplayState state) {
  DisplayState = state;
  ChangeView();
}

// Shows the panel of the current state, clears the ones it replaces and starts the fill. The
// history must be hidden before OnContactsChanged or OnGroupsChanged runs: both return to
// ChangeView while it is visible, so a history left open would make the calls go round without
// end.
void TZEMSharedContent::ChangeView() {
  TConnectWindowBase* connect = ConnectWindow();
  ui::TZEMElementsExplorer* contacts = connect != nullptr ? connect->ContactsExplorer : nullptr;
  ui::TZEMElementsExplorer* groups = connect != nullptr ? connect->GroupsExplorer : nullptr;
  ui::TZEMHistoryWindow* history = Contacts.HistoryDisplay;
  // The top panel closes on a change of view only in the contacts application, and stays open as
  // long as TaliqVideo has entries.
  if (ContactsApplication() && connect != nullptr && connect->TopGlass != nullptr &&
      connect->TopGlass->Showing() && TaliqVideo.empty()) {
    connect->TopGlass->Hide();
  }
  const auto show_contacts = [&] {
    if (contacts != nullptr) contacts->show();
    ClearAndHide(groups);
    ClearAndHide(history);
  };
  using enum TDisplayState;
  switch (DisplayState) {
    case dsHistoryAll:
    case fHistoryLastMonth:
    case fHistoryLastWeek:
    case fHistory3Days:
      // The history panel is not shown here, since FillHistory clears, fills, shows and raises it
      // itself.
      ClearAndHide(contacts);
      ClearAndHide(groups);
      HideMoreOptions();
      FillHistory();
      break;
    case dsGroupsAll:
      if (groups != nullptr) groups->show();
      ClearAndHide(contacts);
      ClearAndHide(history);
      HideMoreOptions();
      OnGroupsChanged();
      break;
    case dsGroupsFamily:
    case dsGroupsBusiness:
      show_contacts();
      // The two named groups are not lists of their own: they become a group filter on the list of
      // all contacts. Family, for example, leaves GroupFilter "Family" and DisplayState
      // dsAllContacts, so a later refresh takes the ordinary contact path. AuthorizedLevel needs
      // no change because the group branch of ListedContacts ignores it.
      GroupFilter = DisplayState == dsGroupsFamily ? "Family" : "Business";
      DisplayState = dsAllContacts;
      OnContactsChanged();
      break;
    case dsOnlineContacts:
    case dsOfflineContacts:
      show_contacts();
      OnContactsChanged();
      break;
    case dsFavoriteContacts:
    case dsFavorites:
      show_contacts();
      OnFavoriteDisplay(connect);
      break;
    case dsAllContacts:
      HideMoreOptions();
      show_contacts();
      // 1 is the level of accepted contacts. It must be set again here because a visit to the
      // pending, rejected or blocked list leaves 0, 2 or 3 behind.
      AuthorizedLevel = 1;
      OnContactsChanged();
      break;
    case dsPendingContacts:
    case dsRejectedContacts:
    case dsBlockedContacts:
      // Set before OnContactsChanged, which passes the level on to ListedContacts.
      AuthorizedLevel = DisplayState == dsPendingContacts    ? 0
                        : DisplayState == dsRejectedContacts ? 2
                                                             : 3;
      show_contacts();
      OnContactsChanged();
      break;
    case dsFileSystem:
      // Only hidden, not cleared, so the contact entries survive this state, unlike those of the
      // groups and the history.
      if (contacts != nullptr) contacts->hide();
      ClearAndHide(groups);
      ClearAndHide(history);
      break;
  }
}

// Fills the history for the current range and search, oldest stored row first. Without a store the
// panel still appears, but empty.
void TZEMSharedContent::FillHistory() {
  ui::TZEMHistoryWindow* history = Contacts.HistoryDisplay;
  if (history == nullptr) return;
  history->Clear();
  tuid* store = services_.store;
  if (store != nullptr) {
    const int64_t now = Now();
    const int32_t days = HistoryDays(DisplayState);
    // The ranges start at the local midnight that many days back, so a
    // range holds whole days as the separators show them.
    const int64_t from = days == 0 ? 0 : ui::WindowStart(days, now);
    const TZEMMessaginResult rows =
        store->get_messages(OwnPin(), SearchFilter.toStdString(), static_cast<double>(from),
                            static_cast<double>(now));
    if (rows.empty()) {
      // An empty result has two meanings: with a search it is reported as a note, without one the
      // only line is the creation of the profile.
      if (!SearchFilter.isEmpty()) {
        history->SetNotes(QStringLiteral("Nothing was found matching \"") + SearchFilter +
                          QStringLiteral("\""));
      } else {
        const int64_t created = store->GetProfileValue("created").AsInt();
        history->Add({}, QStringLiteral("Profile created"), mtSystem, created, created);
      }
    } else {
      const std::string own = OwnPin();
      int64_t previous = 0;
      // The store returns the latest row first, so the walk runs backwards. Testing before
      // decrementing lets the unsigned index end at 0 without wrapping: three rows give 2, 1, 0.
      for (size_t i = rows.size(); i-- > 0;) {
        const TZEMUniversalMessage& m = rows[i];
        if (m.Type == mtChat) {
          // The line shows the newest text of the two by the time it was
          // written, not by the order it was stored in: a text delivered
          // late keeps its writing time and is stored after newer ones.
          // Texts of one second go by their order (the later stored first).
          bool folded = false;
          // Looks through all rows, not only the neighbours, because a late text can be stored far
          // from those written around the same time. The scan ends at the first text that folds
          // this one.
          for (size_t j = 0; j < rows.size() && !folded; ++j) {
            const TZEMUniversalMessage& other = rows[j];
            // Folding chains. Texts of one pair at 1000, 5000 and 90000 seconds leave only the
            // last: 1000 is folded by 5000, and 5000 by 90000, which is 85000 seconds later and so
            // within a day. Of two texts with equal times the one with the smaller index wins, so
            // they cannot fold each other away.
            const bool newer = other.Time > m.Time || (other.Time == m.Time && j < i);
            folded = j != i && newer && other.Type == mtChat && SamePair(other, m) &&
                     std::llabs(other.Time - m.Time) < kSecondsPerDay;
          }
          if (!folded) {
            // The line carries the other side's pin: the sender for a received text, the receiver
            // for a sent one.
            const std::string& other = m.ToPIN == own ? m.FromPIN : m.ToPIN;
            history->Add(QString::fromStdString(other), QString::fromStdString(m.Msg), mtChat,
                         m.Time, previous);
          }
        } else {
          // Entries that are not chat are never folded, and carry the receiver's pin whichever way
          // they went.
          history->Add(QString::fromStdString(m.ToPIN), QString::fromStdString(m.Msg), m.Type,
                       m.Time, previous);
        }
        previous = m.Time;
      }
    }
  }
  history->Render();
  // Once visible, the panel redirects OnContactsChanged and OnGroupsChanged to ChangeView until
  // another state hides it.
  history->show();
  history->raise();
}

// Refreshes whatever the window shows after a change of contacts, search or state. With the
// history open it goes through ChangeView, which refills the history or hides it and calls back
// here for the list.
void TZEMSharedContent::OnContactsChanged() {
  if (TLeftMenu* menu = LeftMenuIfMade(); menu != nullptr && menu->Avatar != nullptr) {
    menu->Avatar->Update();
  }
  ui::TZEMHistoryWindow* history = Contacts.HistoryDisplay;
  if (history != nullptr && history->isVisible()) {
    ChangeView();
    return;
  }
  TConnectWindowBase* connect = ConnectWindow();
  // Closes the right panel of the window that belongs to the running application, contacts or
  // files.
  if (ContactsApplication()) {
    if (connect != nullptr && connect->RightGlass != nullptr) connect->RightGlass->Hide();
  } else if (TFileWindowBase* files = FileWindow(); files != nullptr && files->RightGlass) {
    files->RightGlass->Hide();
  }
  ui::TZEMElementsExplorer* explorer = connect != nullptr ? connect->ContactsExplorer : nullptr;
  if (explorer == nullptr) return;
  // The complete new list is built before the explorer is touched and replaces the old one in a
  // single call.
  explorer->Refill(nullptr, ListedContacts(services_.store, {DisplayState, GroupFilter,
                                                             SearchFilter, AuthorizedLevel}));
  explorer->SetThumbSize(Contacts.connect_menu_ContactsIconSize);
  explorer->Update();
}

// Reloads the group explorer, under the same rule for an open history as OnContactsChanged. In a
// state that is not about groups the explorer is left empty.
void TZEMSharedContent::OnGroupsChanged() {
  ui::TZEMHistoryWindow* history = Contacts.HistoryDisplay;
  if (history != nullptr && history->isVisible()) {
    ChangeView();
    return;
  }
  TConnectWindowBase* connect = ConnectWindow();
  if (connect == nullptr) return;
  if (connect->RightGlass != nullptr) connect->RightGlass->Hide();
  ui::TZEMElementsExplorer* explorer = connect->GroupsExplorer;
  if (explorer == nullptr) return;
  explorer->Clear();
  using enum TDisplayState;
  tuid* store = services_.store;
  if (store != nullptr &&
      (DisplayState == dsGroupsAll || DisplayState == dsGroupsFamily ||
       DisplayState == dsGroupsBusiness)) {
    const int32_t count = store->groups(false);
    for (int32_t i = 0; i < count; ++i) {
      Value id, name;
      // A group whose id cannot be read is skipped, because the id becomes both path and PIN of
      // the entry. The name read is not checked: the entry is added either way.
      if (!store->GetGroupByIndexValue(i, "group_id", id, false)) continue;
      store->GetGroupByIndexValue(i, "name", name, false);
      ui::TExplorerEntry entry;
      entry.Type = TZEMResourceType::rtGroup;
      entry.Name = QString::fromStdString(name.AsText());
      entry.Path = QString::fromStdString(id.AsText());
      entry.PIN = entry.Path;
      explorer->InternalResourceAvailable(nullptr, entry);
    }
  }
  explorer->SetThumbSize(Contacts.connect_menu_ContactsIconSize);
  explorer->Update();
}

// Picks the text for an empty list. A group filter takes precedence over state and search, and a
// state without a row in the table leaves the message as the caller passed it.
void TZEMSharedContent::OnConnectEmptyList(QString& message) {
  if (!GroupFilter.empty()) {
    message = QStringLiteral("There are no contacts in group ") +
              QString::fromStdString(GroupFilter);
    return;
  }
  for (const EmptyTexts& t : kEmptyTexts) {
    if (t.state != DisplayState) continue;
    if (SearchFilter.isEmpty()) {
      message = QString::fromUtf8(t.plain);
    } else {
      // Searching "bob" among the online contacts gives: No contacts online containing "bob".
      message = QString::fromUtf8(t.before) + QLatin1Char('"') + SearchFilter + QLatin1Char('"') +
                QString::fromUtf8(t.after);
    }
    return;
  }
}

// The search also reaches an open history, since OnContactsChanged passes through ChangeView to
// FillHistory, which reads SearchFilter.
void TZEMSharedContent::doSearch(const QString& search) {
  SearchFilter = search;
  OnContactsChanged();
}

// An empty group name removes the filter, as GroupMembersOf then lets every contact through.
void TZEMSharedContent::OnConnectGroupsChanged(tfs_taliq_adapter*, const std::string& group) {
  GroupFilter = group;
  SetDisplayState(TDisplayState::dsAllContacts);
}

void TZEMSharedContent::DisplayOnlineContactsClick(QObject*) {
  SetDisplayState(TDisplayState::dsOnlineContacts);
}
void TZEMSharedContent::DisplayOfflineContactsClick(QObject*) {
  SetDisplayState(TDisplayState::dsOfflineContacts);
}
void TZEMSharedContent::DisplayFavoriteContactsClick(QObject*) {
  SetDisplayState(TDisplayState::dsFavoriteContacts);
}
void TZEMSharedContent::PendingRequestsLabelClick(QObject*) {
  SetDisplayState(TDisplayState::dsPendingContacts);
}
void TZEMSharedContent::RejectedRequestsLabelClick(QObject*) {
  SetDisplayState(TDisplayState::dsRejectedContacts);
}
void TZEMSharedContent::BlockedRequestsLabelClick(QObject*) {
  SetDisplayState(TDisplayState::dsBlockedContacts);
}
// This state lasts only until ChangeView replaces it with the filtered list of all contacts.
void TZEMSharedContent::ShowFamilyGroupClick(QObject*) {
  SetDisplayState(TDisplayState::dsGroupsFamily);
}
void TZEMSharedContent::ShowBusinessGroupClick(QObject*) {
  SetDisplayState(TDisplayState::dsGroupsBusiness);
}
void TZEMSharedContent::ThreeHistoryClick(QObject*) {
  SetDisplayState(TDisplayState::fHistory3Days);
}
void TZEMSharedContent::LastWeekHistoryClick(QObject*) {
  SetDisplayState(TDisplayState::fHistoryLastWeek);
}
void TZEMSharedContent::LastMonthHistoryClick(QObject*) {
  SetDisplayState(TDisplayState::fHistoryLastMonth);
}
void TZEMSharedContent::ShowhistoryClick(QObject*) {
  // A failed login check leaves the current view alone; otherwise the history opens with the last
  // month.
  if (LoginCheck(FileWindow())) SetDisplayState(TDisplayState::fHistoryLastMonth);
}

}  // namespace taliq::fileops
