// The chat view: date separators driven by the caller's level, sides and
// colours (by pixels of a grab), the minimum box and the wrapping estimate
// (from the font's own metrics), scrolling and batches, and group aliases
// with the real profile store, under two pinned time zones.
#include "ui/widgets/chat_view.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/conversation_test_support.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

using testing::LocalTime;
using testing::PinnedZone;
using testing::PixelOf;

// Drives a TZEMChatWindow as a caller would and checks what its lines then hold: separator labels,
// clock texts, box sizes, pixels and scroll offsets. The fixture runs every test once per pinned
// zone, with the view's clock fixed at 15:00 local on 14 March 2024 and a 320 by 240 window. Tests
// keep the separator level and the previous line's time themselves and pass both to each Add call,
// which updates the level. The group test builds its own views, first without and then with a
// signed-in profile.
class ChatViewTest : public testing::QtTest, public ::testing::WithParamInterface<const char*> {
 protected:
  ChatViewTest() : zone_(GetParam()) {
    now_ = LocalTime(2024, 3, 14, 15, 0);
    view_ = std::make_unique<TZEMChatWindow>();
    view_->Clock = [this] { return now_; };
    view_->resize(320, 240);
    view_->show();
  }

  // Tells a line without a separator, whose DateAdded is null and which reads "(none)", from a
  // line with an empty one, which reads "".
  std::vector<QString> Separators() const {
    std::vector<QString> texts;
    for (const auto& line : view_->Lines()) {
      texts.push_back(line->DateAdded == nullptr ? QString("(none)") : line->DateAdded->Text());
    }
    return texts;
  }

  // Order matters: the zone is pinned before the constructor body asks for a local time, and as
  // members go in reverse, view_ is destroyed while the now_ its Clock reads still exists.
  PinnedZone zone_;
  int64_t now_ = 0;
  std::unique_ptr<TZEMChatWindow> view_;
};

TEST_P(ChatViewTest, SeparatorsFollowTheLevel) {
  struct Sequence {
    const char* name;
    std::vector<int64_t> times;
    std::vector<QString> separators;
    uint8_t level_after;
  };
  // In the four-day case 11 March shows its date, 12 March an empty separator because a date was
  // already shown, then come "Yesterday" and "Today", ending at level 3. Its last two lines are
  // one minute apart, 23:59 and 00:00, so the calendar day decides and not the time elapsed.
  const std::vector<Sequence> sequences = {
      {"first line today", {LocalTime(2024, 3, 14, 9, 5)}, {"(none)"}, 0},
      {"four consecutive days",
       {LocalTime(2024, 3, 11, 10, 0), LocalTime(2024, 3, 12, 10, 0),
        LocalTime(2024, 3, 13, 23, 59), LocalTime(2024, 3, 14, 0, 0)},
       {"Mar. 11, 2024", "", "Yesterday", "Today"},
       3},
      {"yesterday first",
       {LocalTime(2024, 3, 13, 8, 0), LocalTime(2024, 3, 13, 9, 0), LocalTime(2024, 3, 14, 1, 0),
        LocalTime(2024, 3, 14, 2, 0)},
       {"Yesterday", "(none)", "Today", "(none)"},
       3},
      {"three earlier days",
       {LocalTime(2024, 2, 1, 10, 0), LocalTime(2024, 2, 3, 10, 0), LocalTime(2024, 2, 9, 10, 0)},
       {"Feb. 1, 2024", "", ""},
       1},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    view_->Clear();
    // Level and previous time restart with each sequence; a previous time of 0 marks the first
    // line of a conversation.
    uint8_t level = 0;
    int64_t previous = 0;
    for (size_t i = 0; i < s.times.size(); ++i) {
      // Sides alternate, so a day change is also met between an own line and a contact's, and both
      // Add methods must carry the same level on.
      if (i % 2 == 0) {
        view_->AddOwnBubble("line", s.times[i], previous, level);
      } else {
        view_->AddContactBubble("1g2r3a4c", "line", s.times[i], previous, level);
      }
      previous = s.times[i];
    }
    EXPECT_EQ(Separators(), s.separators);
    EXPECT_EQ(level, s.level_after);
  }
}

TEST_P(ChatViewTest, TimesShowTheLocalClock) {
  uint8_t level = 0;
  // The hour after midnight reads as 12 and afternoon hours drop twelve but keep two digits: 00:05
  // gives 12:05 AM, 13:45 gives 01:45 PM.
  view_->AddOwnBubble("morning", LocalTime(2024, 3, 14, 0, 5), 0, level);
  view_->AddOwnBubble("afternoon", LocalTime(2024, 3, 14, 13, 45), 0, level);
  EXPECT_EQ(view_->Lines()[0]->TimeDisplay->Text(), "12:05 AM");
  EXPECT_EQ(view_->Lines()[1]->TimeDisplay->Text(), "01:45 PM");
}

TEST_P(ChatViewTest, BoxesAreSizedFromTheFontMetrics) {
  uint8_t level = 0;
  const int64_t t = LocalTime(2024, 3, 14, 9, 0);
  view_->AddOwnBubble("i", t, 0, level);
  TZEMChatLineBubble& one = *view_->Lines()[0];
  const QFontMetricsF metrics(one.TextDisplay->Font());
  // The text and its 8 pixels of padding must stay under 46, otherwise the next check would not be
  // testing the minimum width.
  ASSERT_LT(metrics.horizontalAdvance("i") + 8, 46);
  EXPECT_EQ(one.Rectangle->width(), 46);
  const double line_h = std::ceil(metrics.height());
  const double time_h = one.TimeDisplay->height();
  EXPECT_EQ(one.Rectangle->height(), std::nearbyint(time_h + 2 * 2 + line_h + 4));

  // Text may take 90 percent of the window: 288 of 320 pixels.
  const double max_w = std::nearbyint(320 * 90 / 100.0);
  // Words until the text is about twice, then just over once, the limit.
  auto text_of_width = [&](double target) {
    QString text;
    while (metrics.horizontalAdvance(text) < target) text += "word ";
    // Trimming drops the last space, so the result can be slightly narrower than the target.
    return text.trimmed();
  };
  const struct {
    double target;
    int lines;
  } wraps[] = {{2 * max_w, 3}, {max_w + 6, 2}};
  for (const auto& wrap : wraps) {
    view_->Clear();
    level = 0;
    const QString text = text_of_width(wrap.target);
    view_->AddContactBubble("1g2r3a4c", text, t, 0, level);
    TZEMChatLineBubble& line = *view_->Lines()[0];
    const double width = metrics.horizontalAdvance(text);
    // The ratio is rounded to the nearest whole number and one line is added: about 576 / 288
    // gives 2 + 1 = 3 lines, about 294 / 288 gives 1 + 1 = 2. The assertion after it stops the
    // test if the font's word widths miss the intended case.
    const int estimate = static_cast<int>(std::nearbyint(width / max_w)) + 1;
    ASSERT_EQ(estimate, wrap.lines) << text.toStdString();
    EXPECT_EQ(line.TextDisplay->width(), max_w);
    EXPECT_EQ(line.TextDisplay->height(), std::nearbyint(line_h * wrap.lines));
    EXPECT_EQ(line.Rectangle->width(), max_w + 8);
    EXPECT_EQ(line.Rectangle->height(),
              std::nearbyint(line.TimeDisplay->height() + 4 + line.TextDisplay->height() + 4));
    EXPECT_TRUE(line.TextDisplay->WordWrap());
  }
}

TEST_P(ChatViewTest, OwnLinesRightAndLightContactLinesLeftAndDark) {
  uint8_t level = 0;
  const int64_t t = LocalTime(2024, 3, 14, 9, 0);
  view_->AddOwnBubble("Mine", t, 0, level);
  view_->AddContactBubble("1g2r3a4c", "Theirs", t + 60, t, level);
  const TZEMChatLineBubble& own = *view_->Lines()[0];
  const TZEMChatLineBubble& theirs = *view_->Lines()[1];
  // The own box ends near the right edge, the contact's starts near the left.
  EXPECT_GT(own.Rectangle->mapTo(view_.get(), QPoint(0, 0)).x(), 320 / 2);
  EXPECT_LT(theirs.Rectangle->mapTo(view_.get(), QPoint(0, 0)).x(), 20);
  // Probes sit 3 pixels in from the bottom outer corner of each box, to hit the fill and not the
  // text.
  const QPoint inside(own.Rectangle->width() - 3, own.Rectangle->height() - 3);
  EXPECT_EQ(PixelOf(view_.get(), own.Rectangle, inside), QColor(0xFA, 0xFA, 0xFA));
  EXPECT_EQ(PixelOf(view_.get(), theirs.Rectangle, QPoint(3, theirs.Rectangle->height() - 3)),
            QColor(0x30, 0x30, 0x30));
  EXPECT_EQ(own.TextDisplay->Color(), QColor(Qt::black));
  EXPECT_EQ(theirs.TextDisplay->Color(), QColor(Qt::white));
  EXPECT_EQ(own.Angle->SkinName(), "msg_sent");
  EXPECT_EQ(theirs.Angle->SkinName(), "msg_received");
  // The corners touch their boxes on the outer side.
  EXPECT_GT(own.Angle->x(), own.Layout->x() + own.Rectangle->x() + own.Rectangle->width() - 6);
  // The box's position is relative to its Layout, so both offsets are added before comparing with
  // the corner.
  EXPECT_LT(theirs.Angle->x(), theirs.Layout->x() + theirs.Rectangle->x());
}

TEST_P(ChatViewTest, BatchesLayOutOnceAndScrollToTheEnd) {
  uint8_t level = 0;
  int64_t previous = 0;
  view_->BeginUpdate();
  for (int i = 0; i < 40; ++i) {
    const int64_t t = LocalTime(2024, 3, 14, 8, i);
    view_->AddOwnBubble(QString("line %1").arg(i), t, previous, level);
    previous = t;
  }
  // Nothing is placed inside the batch.
  EXPECT_EQ(view_->Lines()[39]->Layout->y(), 0);
  // Layout happens here; the scroll range and positions checked below exist only after the batch
  // ends.
  view_->EndUpdate();
  TZEMScrollBar* bar = view_->VerticalScrollBar();
  EXPECT_GT(bar->Max(), 240);
  // At the end, the offset is the content height less the 240 visible pixels.
  EXPECT_EQ(bar->Offset(), bar->Max() - 240);
  const TScene2D* last = view_->Lines()[39]->Layout;
  EXPECT_TRUE(last->isVisible());
  EXPECT_LE(last->y() + last->height(), view_->Vertical()->height());
  EXPECT_FALSE(view_->Lines()[0]->Layout->isVisible());

  // The wheel moves by small + large change: back up, then down again.
  const int32_t end = bar->Offset();
  const int32_t step = bar->SmallChange() + bar->LargeChange();
  EXPECT_EQ(step, 20);
  const QPointF at(100, 100);
  // An angle delta of 120 is one wheel notch; positive turns towards earlier lines, so the offset
  // falls by one step of 20.
  QWheelEvent up(at, view_->Vertical()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_->Vertical(), &up);
  EXPECT_EQ(bar->Offset(), end - step);
  const double y_before = last->y();
  QWheelEvent down(at, view_->Vertical()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_->Vertical(), &down);
  EXPECT_EQ(bar->Offset(), end);
  // Scrolling down moves the content up, so the last line's y shrinks by the same 20 pixels.
  EXPECT_EQ(last->y(), y_before - step);
}

TEST_P(ChatViewTest, TextIsShownAsTyped) {
  uint8_t level = 0;
  const QString typed = "<b>bold</b> & <a href=\"http://example.invalid/\">link</a>";
  view_->AddContactBubble("1g2r3a4c", typed, LocalTime(2024, 3, 14, 9, 0), 0, level);
  EXPECT_EQ(view_->Lines()[0]->TextDisplay->Text(), typed);
  // Line text stays in its bubble; the window's own Text remains empty.
  EXPECT_EQ(view_->Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Zones, ChatViewTest, ::testing::ValuesIn(testing::kZones),
                         [](const auto& info) {
                           // Test names cannot contain the slash of a zone name. Every zone but
                           // UTC maps to the same name, and names must be unique, so kZones can
                           // hold just one other zone.
                           return std::string(info.param) == "UTC" ? "Utc" : "Kolkata";
                         });

// Group chats name the author above a contact line from the store.
class GroupChatTest : public testing::QtTest {};

TEST_F(GroupChatTest, AliasSignedInAndSignedOut) {
  const std::string pin = test::SignedInProfile::Contacts()[0].pin;
  const int64_t t = 1710000000;
  {
    // This view lives in its own scope so that it is gone before the profile below signs in; until
    // then a contact's alias reads "-".
    TZEMChatWindow view;
    view.Clock = [t] { return t; };
    view.SetChatStyle(TZEMChatStyle::csGroup);
    view.resize(300, 200);
    uint8_t level = 0;
    view.AddContactBubble(QString::fromStdString(pin), "Hello", t, 0, level);
    view.AddOwnBubble("Hi", t + 1, t, level);
    EXPECT_EQ(view.Lines()[0]->AliasDisplay->Text(), "-");
    EXPECT_EQ(view.Lines()[1]->AliasDisplay, nullptr);
    // The box starts 28 pixels down, leaving room for the alias above it.
    EXPECT_EQ(view.Lines()[0]->Rectangle->y(), 28);
  }
  test::SignedInProfile profile;
  const QString markup = "<b>Grace</b> <a href=\"http://example.invalid/\">H</a>";
  // The alias is stored before the line is added, and its markup must show literally.
  profile.uid().SetContactValue(pin, "alias", Value(markup.toStdString()));
  TZEMChatWindow view;
  view.SetChatStyle(TZEMChatStyle::csGroup);
  view.resize(300, 200);
  uint8_t level = 0;
  view.AddContactBubble(QString::fromStdString(pin), "Hello", t, 0, level);
  // Signed in, a PIN for which the test stores no alias shows an empty one, not the "-" of the
  // signed-out view.
  view.AddContactBubble("0x0x0x0x", "Who?", t + 1, t, level);
  EXPECT_EQ(view.Lines()[0]->AliasDisplay->Text(), markup);
  EXPECT_EQ(view.Lines()[1]->AliasDisplay->Text(), "");
}

}  // namespace
}  // namespace taliq::ui
