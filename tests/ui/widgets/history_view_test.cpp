// The history view: order, separators, aliases, kinds, the note, and that
// lines move only when the view renders, with the real profile store under
// two pinned time zones.
#include "ui/widgets/history_view.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/conversation_test_support.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

using test::SignedInProfile;
using testing::LocalTime;
using testing::PinnedZone;

// Each test runs once for every zone in testing::kZones, with its own profile and view. Times are
// built and expected as local time, so a view that worked out days or hours in UTC would fail in
// the zone with an offset.
class HistoryViewTest : public testing::QtTest, public ::testing::WithParamInterface<const char*> {
 protected:
  HistoryViewTest() : zone_(GetParam()) {
    testing::OpenEmbeddedImageStore();
    // The view's clock stands at 15:00 on March 14, 2024, so "Yesterday" means March 13 whenever
    // the tests run. The lambda reads now_ on each call, so changing the member also moves the
    // view's time.
    now_ = LocalTime(2024, 3, 14, 15, 0);
    view_ = std::make_unique<TZEMHistoryWindow>();
    view_->Clock = [this] { return now_; };
    view_->resize(560, 300);
    view_->show();
  }
  ~HistoryViewTest() override {
    // Members are destroyed only after this body ends, so without the explicit reset the view
    // would outlive the image store released on the next line.
    view_.reset();
    ResourceBin.reset();
  }

  std::vector<QString> Messages() const {
    std::vector<QString> texts;
    for (const auto& line : view_->Lines()) texts.push_back(line->Msg->GetText());
    return texts;
  }
  static QString Pin(size_t i) { return QString::fromStdString(SignedInProfile::Contacts()[i].pin); }

  // Declared first so that the zone is built before the profile and the view, and destroyed after
  // them.
  PinnedZone zone_;
  SignedInProfile profile_;
  int64_t now_ = 0;
  std::unique_ptr<TZEMHistoryWindow> view_;
};

TEST_P(HistoryViewTest, NewestFirstAndEqualTimesKeepTheirOrder) {
  const int64_t t = LocalTime(2024, 3, 14, 10, 0);
  // The last argument is the time of the entry added just before, 0 for the first; it follows the
  // order of adding, not the order on screen.
  view_->Add(Pin(0), "second", mtChat, t, 0);
  view_->Add(Pin(1), "newest", mtChat, t + 60, t);
  view_->Add(Pin(0), "third", mtChat, t, t + 60);
  view_->Add(Pin(0), "oldest", mtChat, t - 60, t);
  view_->Render();
  // "second" and "third" share the time t and were added with "newest" between them; the one added
  // later goes below the other.
  EXPECT_EQ(Messages(), (std::vector<QString>{"newest", "second", "third", "oldest"}));
  double y = 0;
  for (const auto& line : view_->Lines()) {
    EXPECT_EQ(line->Layout->y(), y);
    y += line->Layout->height();
  }
}

TEST_P(HistoryViewTest, SeparatorsAndTimes) {
  const int64_t today = LocalTime(2024, 3, 14, 9, 30);
  // Only nine and a half hours before the entry of today, so "Yesterday" has to come from the
  // calendar day and not from an age of 24 hours.
  const int64_t yesterday = LocalTime(2024, 3, 13, 23, 59);
  // The first moment of a local day. At UTC+5:30 it is still 18:30 on March 6 in UTC, so a
  // separator computed in UTC would name the wrong date.
  const int64_t week_ago = LocalTime(2024, 3, 7, 0, 0);
  view_->Add(Pin(0), "today", mtChat, today, 0);
  view_->Add(Pin(0), "yesterday", mtChat, yesterday, today);
  view_->Add(Pin(0), "week", mtChat, week_ago, yesterday);
  view_->Add(Pin(0), "same week day", mtChat, week_ago + 60, week_ago);
  view_->Render();
  const auto& lines = view_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  // Newest first: today, yesterday, then the two of a week ago (the later first).
  EXPECT_EQ(lines[0]->DateAdded, nullptr);
  ASSERT_NE(lines[1]->DateAdded, nullptr);
  EXPECT_EQ(lines[1]->DateAdded->Text(), "Yesterday");
  EXPECT_EQ(lines[2]->DateAdded, nullptr);  // the same day as the line before it
  // The separator stays with "week", which was added after yesterday's entry. "same week day" was
  // added after "week", on the same date, and gets none even though it is shown above it.
  ASSERT_NE(lines[3]->DateAdded, nullptr);
  EXPECT_EQ(lines[3]->DateAdded->Text(), "Mar. 7, 2024");
  EXPECT_EQ(lines[0]->Layout->height(), 64);
  // A separator adds 16 to the plain height of 64 and pushes the avatar down by the same 16, from
  // 14 to 30.
  EXPECT_EQ(lines[1]->Layout->height(), 80);
  EXPECT_EQ(lines[1]->Avatar->y(), 30);
  EXPECT_EQ(lines[0]->Avatar->y(), 14);
  EXPECT_EQ(lines[0]->TimeDisplay->Text(), "09:30AM");
  EXPECT_EQ(lines[1]->TimeDisplay->Text(), "11:59PM");
  // Max is the height of the whole content, 288 here, and not the distance left to scroll: it is
  // above zero although the view is 300 high.
  EXPECT_EQ(view_->VerticalScrollBar()->Max(), 64 + 80 + 64 + 80);
}

TEST_P(HistoryViewTest, AliasesAndKinds) {
  struct Case {
    QString pin;
    TUniversalMessageType kind;
    QString alias;
    QString caption;
    QString icon;
  };
  const QString own = QString::fromStdString(profile_.own_pin());
  // The pin decides the alias: an empty one gives "System", the profile's own pin its own name,
  // and an unknown one an empty text. The kind decides the caption and the icon.
  const std::vector<Case> cases = {
      {"", mtSystem, "System", "System", "contacts_add_blue"},
      {Pin(0), mtChat, "Grace Hopper", "Chat", "contacts_favorite_color"},
      {own, mtVideoCall, "Ada Lovelace", "Video Call", "contacts_online_blue"},
      {Pin(1), mtAvatar, "Alan Turing", "Avatar", "copy_control_info_blue"},
      {"", mtLocation, "System", "Location", "contacts_online_blue"},
      {Pin(2), mtRemoteService, "Edsger Dijkstra", "Remote Service", "contacts_online_blue"},
      {"", mtGroup, "System", "Group", "groups_business_blue"},
      {Pin(3), mtFile, "Barbara Liskov", "File Operation", "contacts_online_blue"},
      {"0z0z0z0z", mtContact, "", "Contact", "contacts_online_blue"},
  };
  const int64_t start = LocalTime(2024, 3, 14, 12, 0);
  // Nine lines of 64 need 576, more than the fixture's height of 300. Lines out of sight have no
  // controls, and the loop below would then dereference null pointers.
  view_->resize(560, 640);
  int64_t previous = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each entry is one second older than the one before, so line i on screen belongs to case i.
    const int64_t t = start - static_cast<int64_t>(i);
    view_->Add(cases[i].pin, "entry", cases[i].kind, t, previous);
    previous = t;
  }
  view_->Render();
  ASSERT_EQ(view_->Lines().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const TZEMHistoryLineBubble& line = *view_->Lines()[i];
    SCOPED_TRACE(cases[i].caption.toStdString());
    EXPECT_EQ(line.Alias->Text(), cases[i].alias);
    EXPECT_EQ(line.ActionLabel->Text(), cases[i].caption);
    EXPECT_EQ(line.ActionImage->SkinName(), cases[i].icon);
    EXPECT_EQ(line.Avatar->Size(), TZEMNotificationSize::nss36);
  }
}

TEST_P(HistoryViewTest, ContactTextIsShownAsTypedAndLogTextsKeepTheirTags) {
  const std::string pin = SignedInProfile::Contacts()[0].pin;
  const QString markup = "<b>Grace</b> <a href=\"http://example.invalid/\">H</a>";
  profile_.uid().SetContactValue(pin, "alias", Value(markup.toStdString()));
  const int64_t t = LocalTime(2024, 3, 14, 12, 0);
  view_->Add(Pin(0), markup, mtChat, t, 0);
  view_->Add("", "Group <b>Family</b> created.", mtGroup, t - 1, t);
  view_->Render();
  const auto& lines = view_->Lines();
  EXPECT_EQ(lines[0]->Alias->Text(), markup);
  // What the rich-text control shows, read back from its own document.
  auto shown = [](const TZEMHistoryLineBubble& line) {
    // Tags that were escaped come back as typed in the plain text, while tags that were
    // interpreted vanish from it.
    QTextDocument document;
    document.setHtml(CaptionToRichText(line.Msg->HTML()->GetText()));
    return document.toPlainText();
  };
  EXPECT_EQ(shown(*lines[0]), markup);
  EXPECT_EQ(shown(*lines[1]), "Group Family created.");
  QTextDocument log;
  log.setHtml(CaptionToRichText(lines[1]->Msg->HTML()->GetText()));
  // The plain text alone would look the same if the tags had merely been stripped; the font weight
  // shows that they took effect.
  EXPECT_TRUE(log.toHtml().contains("font-weight:700")) << log.toHtml().toStdString();
}

TEST_P(HistoryViewTest, NotesWhileEmpty) {
  view_->SetNotes("No history yet");
  EXPECT_TRUE(view_->Note()->isVisible());
  EXPECT_EQ(view_->Notes(), "No history yet");
  EXPECT_EQ(view_->Note()->width(), 560 - 20);
  view_->Add("", "first", mtSystem, LocalTime(2024, 3, 14, 12, 0), 0);
  // Add alone hides the note, without a Render.
  EXPECT_FALSE(view_->Note()->isVisible());
}

TEST_P(HistoryViewTest, AddMovesNothingUntilRenderOrResize) {
  const int64_t t = LocalTime(2024, 3, 14, 12, 0);
  view_->Add(Pin(0), "first", mtChat, t, 0);
  view_->Render();
  // Kept as a pointer because Add puts the newer line at index 0 at once, so the index would then
  // name another line.
  const TScene2D* first = view_->Lines()[0]->Layout;
  EXPECT_EQ(first->y(), 0);
  view_->Add(Pin(1), "newer", mtChat, t + 60, t);
  // The older line keeps its place and the new one waits unmade.
  EXPECT_EQ(first->y(), 0);
  EXPECT_EQ(view_->Lines()[0]->Layout, nullptr);
  // A resize lays out like Render: the new line is made at the top and moves the older one down by
  // its height of 64.
  view_->resize(600, 300);
  EXPECT_EQ(first->y(), 64);
  EXPECT_TRUE(view_->Lines()[0]->Layout->isVisible());
  EXPECT_EQ(view_->Lines()[0]->Layout->width(), 600);
  EXPECT_EQ(view_->Lines()[0]->TimeDisplay->x(),
            600 - view_->Lines()[0]->TimeDisplay->width() - 8);
}

TEST_P(HistoryViewTest, ClearEmptiesAndResetsTheScroll) {
  int64_t t = LocalTime(2024, 3, 14, 12, 0);
  for (int i = 0; i < 20; ++i) view_->Add("", "entry", mtSystem, t - i, t - i + 1);
  view_->Render();
  TZEMScrollBar* bar = view_->VerticalScrollBar();
  EXPECT_EQ(bar->Max(), 20 * 64);
  // Only the lines in sight are made.
  EXPECT_NE(view_->Lines()[0]->Layout, nullptr);
  EXPECT_EQ(view_->Lines()[19]->Layout, nullptr);
  // Scrolled away from the top first, so that the offset of 0 after Clear proves a reset.
  bar->SetOffset(200);
  view_->Clear();
  EXPECT_TRUE(view_->Lines().empty());
  EXPECT_EQ(bar->Max(), 0);
  EXPECT_EQ(bar->Offset(), 0);
}

TEST_P(HistoryViewTest, WheelScrollsByTheBarsSteps) {
  int64_t t = LocalTime(2024, 3, 14, 12, 0);
  for (int i = 0; i < 20; ++i) view_->Add("", "entry", mtSystem, t - i, t - i + 1);
  view_->Render();
  TZEMScrollBar* bar = view_->VerticalScrollBar();
  // One wheel notch, an angle delta of 120, moves by the sum of both steps.
  const int32_t step = bar->SmallChange() + bar->LargeChange();
  const QPointF at(100, 100);
  QWheelEvent down(at, view_->Vertical()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_->Vertical(), &down);
  EXPECT_EQ(bar->Offset(), step);
  EXPECT_EQ(view_->Lines()[0]->Layout->y(), -step);
  QWheelEvent up(at, view_->Vertical()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_->Vertical(), &up);
  // The first notch up already returned to 0; this one checks that the offset stops there instead
  // of going negative.
  QCoreApplication::sendEvent(view_->Vertical(), &up);
  EXPECT_EQ(bar->Offset(), 0);
  EXPECT_EQ(view_->Lines()[0]->Layout->y(), 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, HistoryViewTest, ::testing::ValuesIn(testing::kZones),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, which a
                           // zone name can break with a slash. Every zone but "UTC" gets the same
                           // name here, so a third zone would need its own, as duplicates are
                           // refused.
                           return std::string(info.param) == "UTC" ? "Utc" : "Kolkata";
                         });

}  // namespace
}  // namespace taliq::ui
