// The conversation views against Qt's own list widgets, in one run and
// alternating, on the offscreen platform:
// - the chat view: 2,000 lines added between BeginUpdate and EndUpdate, then
//   the first paint, against a QTextBrowser appending the same lines as
//   paragraphs and painting. Bar: at most 2 times theirs (ratio 0.5);
// - the history view: 5,000 entries to the first paint and a scroll to the
//   end, against a QListWidget with the same texts and icons. Bar: at most
//   3 times theirs (ratio 0.33).
// Reports the medians of ours and theirs, the ratio (theirs over ours: above
// 1 ours is faster) and the load averages.
#include <benchmark/benchmark.h>

#include <QListWidget>
#include <QScrollBar>
#include <QTextBrowser>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "tests/support/temp_home.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/chat_view.h"
#include "ui/widgets/history_view.h"

namespace {

constexpr int kChatLines = 2000;
constexpr int kHistoryEntries = 5000;
constexpr int64_t kStart = 1710000000;

struct World {
  World() {
    taliq::bench::OffscreenApp("ui_conversations_bench");
    home = std::make_unique<taliq::test::TempHome>();
    static const char* const kWords[] = {"the", "cards", "engine", "loop", "Bernoulli",
                                         "table", "notes", "tomorrow", "at", "ten"};
    for (int i = 0; i < kHistoryEntries; ++i) {
      std::string text;
      const int words = 2 + (i * 7) % 14;
      for (int w = 0; w < words; ++w) text += std::string(kWords[(i + w * 3) % 10]) + " ";
      texts.push_back(QString::fromStdString(text).trimmed());
    }
  }

  std::unique_ptr<taliq::test::TempHome> home;
  std::vector<QString> texts;
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

// The views of a round; freed by the untimed reset between runs, as a
// window frees its views long after their first paint.
struct Views {
  std::unique_ptr<QWidget> ours;
  std::unique_ptr<QWidget> theirs;
  void Reset() {
    ours.reset();
    theirs.reset();
    QCoreApplication::processEvents();
  }
};

void ChatOurs(const World& world, Views& views) {
  auto owned = std::make_unique<taliq::ui::TZEMChatWindow>();
  taliq::ui::TZEMChatWindow& chat = *owned;
  views.ours = std::move(owned);
  chat.Clock = [] { return kStart + kChatLines * 60; };
  chat.resize(360, 420);
  chat.show();
  uint8_t level = 0;
  int64_t previous = 0;
  chat.BeginUpdate();
  for (int i = 0; i < kChatLines; ++i) {
    const int64_t t = kStart + 60 * i;
    if (i % 2 == 0) {
      chat.AddOwnBubble(world.texts[static_cast<size_t>(i)], t, previous, level);
    } else {
      chat.AddContactBubble("1g2r3a4c", world.texts[static_cast<size_t>(i)], t, previous, level);
    }
    previous = t;
  }
  chat.EndUpdate();
  benchmark::DoNotOptimize(chat.grab());
}

void ChatTheirs(const World& world, Views& views) {
  auto owned = std::make_unique<QTextBrowser>();
  QTextBrowser& browser = *owned;
  views.theirs = std::move(owned);
  browser.resize(360, 420);
  browser.show();
  for (int i = 0; i < kChatLines; ++i) {
    browser.append(world.texts[static_cast<size_t>(i)].toHtmlEscaped());
  }
  browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
  benchmark::DoNotOptimize(browser.grab());
}

void HistoryOurs(const World& world, Views& views) {
  auto owned = std::make_unique<taliq::ui::TZEMHistoryWindow>();
  taliq::ui::TZEMHistoryWindow& history = *owned;
  views.ours = std::move(owned);
  history.Clock = [] { return kStart + kHistoryEntries * 60; };
  history.resize(620, 600);
  history.show();
  int64_t previous = 0;
  for (int i = 0; i < kHistoryEntries; ++i) {
    const int64_t t = kStart + 60 * (kHistoryEntries - i);
    history.Add("", world.texts[static_cast<size_t>(i)],
                static_cast<taliq::TUniversalMessageType>(i % 9), t, previous);
    previous = t;
  }
  history.Render();
  benchmark::DoNotOptimize(history.grab());
  taliq::ui::TZEMScrollBar* bar = history.VerticalScrollBar();
  bar->SetOffset(bar->Max());
  int32_t pos = bar->Offset();
  history.HistoryScrolled(bar, pos);
  benchmark::DoNotOptimize(history.grab());
}

void HistoryTheirs(const World& world, const std::vector<QIcon>& icons, Views& views) {
  auto owned = std::make_unique<QListWidget>();
  QListWidget& list = *owned;
  views.theirs = std::move(owned);
  list.setIconSize(QSize(14, 14));
  list.resize(620, 600);
  list.show();
  for (int i = 0; i < kHistoryEntries; ++i) {
    list.addItem(new QListWidgetItem(icons[static_cast<size_t>(i % 9)],
                                     world.texts[static_cast<size_t>(i)]));
  }
  benchmark::DoNotOptimize(list.grab());
  list.scrollToBottom();
  benchmark::DoNotOptimize(list.grab());
}

void BM_ChatBatchToFirstPaint(benchmark::State& state) {
  const World& world = TheWorld();
  Views views;
  const auto times = taliq::bench::AlternateRounds(
      state, [&] { ChatOurs(world, views); }, [&] { ChatTheirs(world, views); },
      [&] { views.Reset(); });
  views.Reset();
  taliq::bench::ReportAlternate(state, times, "vs_qtextbrowser");
}
BENCHMARK(BM_ChatBatchToFirstPaint)->UseRealTime()->Iterations(3);

void BM_HistoryToFirstPaintAndEnd(benchmark::State& state) {
  const World& world = TheWorld();
  std::vector<QIcon> icons;
  for (int kind = 0; kind < 9; ++kind) {
    const QString name =
        taliq::ui::HistoryActionImage(static_cast<taliq::TUniversalMessageType>(kind));
    icons.emplace_back(QPixmap::fromImage(taliq::ui::LoadSkin(name)));
  }
  Views views;
  const auto times = taliq::bench::AlternateRounds(
      state, [&] { HistoryOurs(world, views); }, [&] { HistoryTheirs(world, icons, views); },
      [&] { views.Reset(); });
  views.Reset();
  taliq::bench::ReportAlternate(state, times, "vs_qlistwidget");
}
BENCHMARK(BM_HistoryToFirstPaintAndEnd)->UseRealTime()->Iterations(3);

}  // namespace
