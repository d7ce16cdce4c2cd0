// Gallery entries of the conversation widgets: the chat view (a chat of
// three days, one-to-one and a group), the history view (every kind of
// entry, and the note of an empty history) and the contact bubble in both
// styles over the contacts window's glass, all with the signed-in fixture.
#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "ui/framework/text_editor.h"
#include "ui/widgets/chat_view.h"
#include "ui/widgets/contact_bubble.h"
#include "ui/widgets/history_view.h"

namespace taliq::gallery {
namespace {

using test::SignedInProfile;
using ui::TZEMChatStyle;
using ui::TZEMChatWindow;
using ui::TZEMContactBubble;
using ui::TZEMContactBubbleStyle;
using ui::TZEMHistoryWindow;

// The glass of the contacts window behind a bubble.
class Glass : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The gradient follows the current height, so it spans the widget at whatever size an entry
    // gives it.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x3A, 0x40, 0x4A));
    g.setColorAt(1, QColor(0x1E, 0x22, 0x28));
    p.fillRect(rect(), g);
  }
};

// A light sheet behind the views, as the contacts window's panel.
class Sheet : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    // The temporary painter lives until the end of the statement, which ends the painting before
    // the event handler returns.
    QPainter(this).fillRect(rect(), QColor(0xEE, 0xF0, 0xF3));
  }
};

// Ten in the morning `days` days ago, local time; today an hour ago.
int64_t DayTime(int days, int minutes) {
  const auto now = static_cast<std::time_t>(std::time(nullptr));
  // Today's times count forward from an hour ago: 5 minutes gives now - 3600 + 300, which is 55
  // minutes ago. Minutes must stay below 60, or the entry would lie in the future.
  if (days == 0) return static_cast<int64_t>(now) - 3600 + 60 * minutes;
  std::tm tm{};
  localtime_r(&now, &tm);
  // The day may drop to zero or below; mktime carries it into the month before. Two days before 1
  // March gives day -1, which becomes 27 February in a common year.
  tm.tm_mday -= days;
  tm.tm_hour = 10;
  tm.tm_min = minutes;
  tm.tm_sec = 0;
  // Lets mktime work out whether summer time held on that day. Today's flag, kept across a change
  // of the clocks, would move the time by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// One line of the sample chat. The days count back from today and the minutes count forward within
// the day, as DayTime takes them.
struct ChatLine {
  int days;
  int minutes;
  int author;  // -1: own line, else a contact of the fixture
  const char* text;
};

// The lines run from the oldest to the newest, since FillChat adds them in this order and passes
// on the time of the line before. A new line belongs at its place in time. The list is built on
// the first call and shared by later ones.
const std::vector<ChatLine>& ThreeDays() {
  static const std::vector<ChatLine> lines = {
      {2, 0, 0, "Have the punched cards for the Bernoulli table arrived?"},
      {2, 3, -1, "Yes, Babbage sent them this morning."},
      {2, 9, 1, "Then we can try the loop on Thursday."},
      {1, 0, -1, "I wrote the notes on operation cards and variable cards."},
      {1, 4, 0, "Lovely. Can the engine repeat a group of cards?"},
      {1, 6, -1, "It can: the same cards run again with new values, which is what makes the "
                 "table of Bernoulli numbers possible without a card per step."},
      {0, 0, 1, "Meeting at ten?"},
      {0, 2, -1, "See you there."},
      {0, 5, 0, "<b>Bring</b> the diagram :)"},
  };
  return lines;
}

// Adds the sample lines as bubbles, each with its own time and that of the bubble before; zero
// stands for none. The caller provides the level, because the contact bubble has one of its own
// while ShowChat uses a local.
void FillChat(TZEMChatWindow& chat, bool group, uint8_t& level) {
  const auto& contacts = SignedInProfile::Contacts();
  int64_t previous = 0;
  chat.BeginUpdate();
  for (const ChatLine& line : ThreeDays()) {
    // A one-to-one chat leaves out the two lines of the second contact, so seven of the nine
    // remain. The skip comes before the time is stored, so the next bubble is compared with the
    // last one added: yesterday's first line follows 10:03, not the skipped 10:09.
    if (!group && line.author > 0) continue;
    const int64_t t = DayTime(line.days, line.minutes);
    if (line.author < 0) {
      chat.AddOwnBubble(line.text, t, previous, level);
    } else {
      // The author is zero or more here, as the own lines took the other branch, so the cast to an
      // index can't wrap round.
      chat.AddContactBubble(QString::fromStdString(contacts[static_cast<size_t>(line.author)].pin),
                            line.text, t, previous, level);
    }
    previous = t;
  }
  chat.EndUpdate();
}

void ShowChat(GalleryContext& ctx) {
  Sheet sheet;
  sheet.resize(380, 460);
  auto* chat = new TZEMChatWindow(&sheet);
  const bool group = ctx.variant() == "group";
  chat->SetChatStyle(group ? TZEMChatStyle::csGroup : TZEMChatStyle::csOneToOne);
  // Leaves a margin of 10 on all sides of the 380 x 460 sheet.
  chat->SetBounds(10, 10, 360, 440);
  uint8_t level = 0;
  FillChat(*chat, group, level);
  ctx.Present(&sheet, false);
}

const GalleryRegistration kChat{{.name = "chat-view",
                                 .summary = "A chat of three days, one-to-one and in a group",
                                 .variants = {"one-to-one", "group"},
                                 .fixture = Fixture::kSignedIn,
                                 .show = ShowChat}};

// Fills the history with one entry for each kind in the list, or with a note alone. The note's
// branch returns early and needs no profile; the other reads the own PIN through the profile
// without a null test and so relies on the signed-in fixture.
void ShowHistory(GalleryContext& ctx) {
  Sheet sheet;
  sheet.resize(640, 620);
  auto* history = new TZEMHistoryWindow(&sheet);
  history->SetBounds(10, 10, 620, 600);
  if (ctx.variant() == "empty") {
    history->SetNotes("Nothing has happened in this period yet");
    ctx.Present(&sheet, false);
    return;
  }
  const auto& contacts = SignedInProfile::Contacts();
  const QString own = QString::fromStdString(ctx.profile()->own_pin());
  auto pin = [&](size_t i) { return QString::fromStdString(contacts[i].pin); };
  // An empty PIN marks an entry that belongs to no contact, such as a created group or a sign-in.
  struct Entry {
    QString pin;
    const char* text;
    TUniversalMessageType kind;
    int days;
    int minutes;
  };
  // Listed from the newest to the oldest, the reverse of the chat: today's minutes 30, 20 and 10
  // are 30, 40 and 50 minutes ago. The time handed on as the previous one is therefore the later
  // of the two.
  const std::vector<Entry> entries = {
      {pin(0), "Meeting at ten?", mtChat, 0, 30},
      {own, "Call with Alan Turing, 12 minutes", mtVideoCall, 0, 20},
      {"", "Group <b>Travel</b> created.", mtGroup, 0, 10},
      {pin(3), "Barbara Liskov changed her picture", mtAvatar, 1, 40},
      {"", "Profile synchronised with <b>Study desktop</b>", mtLocation, 1, 30},
      {"", "Team files connected", mtRemoteService, 1, 20},
      {pin(1), "Received <i>Bernoulli numbers.pdf</i>", mtFile, 2, 50},
      {pin(5), "Margaret Hamilton would like to add you", mtContact, 2, 40},
      {"", "Signed in on This computer", mtSystem, 8, 0},
  };
  int64_t previous = 0;
  for (const Entry& e : entries) {
    const int64_t t = DayTime(e.days, e.minutes);
    history->Add(e.pin, e.text, e.kind, t, previous);
    previous = t;
  }
  // Called once after the last entry, not for each one added.
  history->Render();
  ctx.Present(&sheet, false);
}

const GalleryRegistration kHistory{{.name = "history-view",
                                    .summary = "The history: every kind of entry, and empty",
                                    .variants = {"kinds", "empty"},
                                    .fixture = Fixture::kSignedIn,
                                    .show = ShowHistory}};

// Shows a bubble either as a chat with the first contact or as a request from the sixth. Both fill
// the chat window inside the bubble and use the bubble's own level, and the window must be shown
// before the focus can be taken away again.
void ShowBubble(GalleryContext& ctx) {
  Glass glass;
  glass.resize(520, 520);
  const auto& contacts = SignedInProfile::Contacts();
  const bool request = ctx.variant() == "request";
  const test::ProfileContact& contact = request ? contacts[5] : contacts[0];
  auto* bubble = new TZEMContactBubble(&glass, nullptr, QString::fromStdString(contact.alias),
                                       QString::fromStdString(contact.pin),
                                       TZEMChatStyle::csOneToOne);
  bubble->SetStyle(request ? TZEMContactBubbleStyle::bsRequest : TZEMContactBubbleStyle::bsChat);
  // Centres the bubble by its width as it is after the style is set; a width of 300 would put it
  // at x = 110.
  bubble->SetPosition((520 - bubble->width()) / 2, request ? 150 : 40);
  if (request) {
    // A request holds a single message, dated an hour ago, with zero as the previous time because
    // nothing comes before it.
    bubble->ChatWindow()->AddContactBubble(QString::fromStdString(contact.pin),
                                           "Hello Ada, I would like to add you.",
                                           DayTime(0, 0), 0, bubble->Level);
  } else {
    FillChat(*bubble->ChatWindow(), false, bubble->Level);
  }
  glass.show();
  // Qt gives the first field of a new window the focus; the bubble shows
  // its prompt until the user clicks into it.
  QCoreApplication::processEvents();
  // Must follow the event processing above: focus given later would undo it. The memo can be null,
  // hence the test.
  if (QWidget* memo = bubble->ChatMessage()->Memo()) memo->clearFocus();
  ctx.Present(&glass, false);
}

const GalleryRegistration kBubble{{.name = "contact-bubble",
                                   .summary = "The contact bubble: a chat, and a contact request",
                                   .variants = {"chat", "request"},
                                   .fixture = Fixture::kSignedIn,
                                   .show = ShowBubble}};

}  // namespace
}  // namespace taliq::gallery
