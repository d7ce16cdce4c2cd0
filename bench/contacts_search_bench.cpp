// The contacts window's list over 5,000 contacts of the signed-in profile,
// against a QListView over a QSortFilterProxyModel holding the same aliases,
// in one run and alternating, on the offscreen platform:
// - typing a search text, one keystroke at a time, each to the first paint
//   of the filtered list (ours: doSearch with the text so far, then a
//   repaint of the window; theirs: the proxy's fixed-string filter, then a
//   repaint of the view). Bar: at most 3 times theirs (ratio 0.33);
// - switching between the all, online and Family states, each to the paint
//   (ours: the window's state clicks; theirs: the proxy filtering on a tag
//   role). Bar: at most 3 times theirs (ratio 0.33).
// Reports ours, theirs, the ratio (theirs over ours: above 1 ours is
// faster) and the load average.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/contacts_window.h"
#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "bench/ratio.h"
#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "platform/main_thread.h"
#include "tests/support/signed_in_profile.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::bench {
namespace {

constexpr int kContacts = 5000;
constexpr const char* kSearch = "contact 12";
constexpr int kTagRole = Qt::UserRole + 1;

std::string PinOf(int i) {
  char pin[16];
  std::snprintf(pin, sizeof pin, "s%07d", i);
  return pin;
}
std::string AliasOf(int i) { return "Contact " + std::to_string(i); }
bool OnlineAt(int i) { return i % 3 == 0; }
bool FamilyAt(int i) { return i % 5 == 0; }

// The contacts window over the profile grown to kContacts contacts, every
// third online and every fifth in the Family group; and the reference view
// over the same aliases, tagged "a" (all), "o" (online) and "f" (Family).
class SearchStage {
 public:
  SearchStage() : installed_(main_thread_) {
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    tuid& uid = profile_.uid();
    const std::string family = uid.GetGroupValue("Family", "group_id").AsText();
    for (int i = 0; i < kContacts; ++i) {
      uid.contact_add(PinOf(i), AliasOf(i), "A status line", 1, true);
      if (OnlineAt(i)) uid.SetContactValue(PinOf(i), "status", Value(int64_t{1}));
      if (FamilyAt(i)) uid.group_map(family, PinOf(i));
    }
    ui::Windows().ConnectForm.Set(&connect_);
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.Init(&connect_, {.store = &uid});
    shared_.SetupUID();
    shared_.OnLoginSuccess();
    connect_.SetBounds(0, 0, 1000, 640);
    connect_.Show();

    for (int i = 0; i < kContacts; ++i) {
      auto* item = new QStandardItem(QString::fromStdString(AliasOf(i)));
      QString tag = QStringLiteral("a");
      if (OnlineAt(i)) tag += QLatin1Char('o');
      if (FamilyAt(i)) tag += QLatin1Char('f');
      item->setData(tag, kTagRole);
      model_.appendRow(item);
    }
    proxy_.setSourceModel(&model_);
    proxy_.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view_.setModel(&proxy_);
    view_.resize(1000, 640);
    view_.show();
  }
  ~SearchStage() {
    connect_.Hide();
    shared_.Done();
    ui::Windows().Clear();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }
  SearchStage(const SearchStage&) = delete;
  SearchStage& operator=(const SearchStage&) = delete;

  fileops::TZEMSharedContent& shared() { return shared_; }
  windows::TConnectForm& connect() { return connect_; }
  QSortFilterProxyModel& proxy() { return proxy_; }
  QListView& view() { return view_; }
  size_t Listed() const { return connect_.ContactsExplorer->VisualItems().size(); }

 private:
  ui::QtMainThread main_thread_;
  platform::ScopedMainThread installed_;
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 2};
  windows::TConnectForm connect_;
  fileops::TZEMSharedContent shared_;
  QStandardItemModel model_;
  QSortFilterProxyModel proxy_;
  QListView view_;
};

// What the event loop does between two keystrokes or clicks of a user:
// the deferred deletes run.
void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void Report(benchmark::State& state, const AlternateTimes& times, const char* name, int steps) {
  state.counters["ours_s"] = times.ours / steps;
  state.counters["reference_s"] = times.reference / steps;
  state.counters[name] = times.ratio.median;
  state.counters[std::string(name) + "_low"] = times.ratio.low;
  ReportLoad(state);
  state.SetLabel(LoadAverages());
}

void BM_SearchKeystrokeToPaint(benchmark::State& state) {
  OffscreenApp("contacts_search_bench");
  SearchStage stage;
  const QString text = QString::fromLatin1(kSearch);
  stage.shared().OnConnectGroupsChanged(nullptr, {});
  const AlternateTimes times = AlternateRounds(
      state,
      [&] {
        for (int n = 1; n <= text.size(); ++n) {
          stage.shared().doSearch(text.left(n));
          stage.connect().repaint();
          Settle();
        }
      },
      [&] {
        for (int n = 1; n <= text.size(); ++n) {
          stage.proxy().setFilterRole(Qt::DisplayRole);
          stage.proxy().setFilterFixedString(text.left(n));
          stage.view().repaint();
          Settle();
        }
      },
      [&] {
        stage.shared().doSearch(QString());
        stage.proxy().setFilterFixedString(QString());
      });
  stage.shared().doSearch(text);
  state.counters["listed"] = static_cast<double>(stage.Listed());
  Report(state, times, "keystroke_ratio", static_cast<int>(text.size()));
}

void BM_StateSwitchToPaint(benchmark::State& state) {
  OffscreenApp("contacts_search_bench");
  SearchStage stage;
  fileops::TZEMSharedContent& shared = stage.shared();
  const char* const tags[] = {"o", "f", "a"};
  const AlternateTimes times = AlternateRounds(
      state,
      [&] {
        shared.DisplayOnlineContactsClick(nullptr);
        stage.connect().repaint();
        Settle();
        shared.ShowFamilyGroupClick(nullptr);
        stage.connect().repaint();
        Settle();
        shared.OnConnectGroupsChanged(nullptr, {});
        stage.connect().repaint();
        Settle();
      },
      [&] {
        stage.proxy().setFilterRole(kTagRole);
        for (const char* tag : tags) {
          stage.proxy().setFilterFixedString(QString::fromLatin1(tag));
          stage.view().repaint();
          Settle();
        }
      },
      [] {});
  state.counters["listed"] = static_cast<double>(stage.Listed());
  Report(state, times, "state_switch_ratio", 3);
}

BENCHMARK(BM_SearchKeystrokeToPaint)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSwitchToPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taliq::bench
