// Refilling an explorer in one step against clearing it and adding the
// entries one by one, as the contacts list did before: over seeded runs of
// refills that narrow (keeping the order, or renaming some), widen,
// reorder, rename in place, bring names alike and ":)" names, and list a
// path twice, both explorers show the same items
// in the same order, the same cells in the same places with the same names
// and badges, and the same scroll range, after a scroll and a lasso that
// the refill must undo.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/ui/widgets/explorer_test_support.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/scroll_bar.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui {
namespace {

// What a person can see of one item, and what the owner reads back.
struct SeenItem {
  std::string name;
  std::string path;
  bool favoured = false;
  bool selected = false;
  bool shown = false;
  QRect place;
  std::string shown_name;
  bool favourite_badge = false;
  std::string avatar_pin;
  bool operator==(const SeenItem&) const = default;
};

struct SeenView {
  std::vector<SeenItem> items;
  int32_t scroll_max = 0;
  int32_t scroll_offset = 0;
  size_t selection = 0;
  bool operator==(const SeenView&) const = default;
};

std::string Describe(const SeenItem& item) {
  return item.name + " " + item.path + (item.favoured ? " favoured" : "") +
         (item.selected ? " selected" : "") +
         (item.shown
              ? " shown at " + std::to_string(item.place.x()) + "," +
                    std::to_string(item.place.y()) + " as '" + item.shown_name + "'" +
                    (item.favourite_badge ? " with badge" : "") + " avatar " + item.avatar_pin
              : "");
}

// The first difference between two views, or empty.
std::string Difference(const SeenView& a, const SeenView& b) {
  if (a.items.size() != b.items.size()) {
    return std::to_string(a.items.size()) + " items against " + std::to_string(b.items.size());
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!(a.items[i] == b.items[i])) {
      return "item " + std::to_string(i) + ": " + Describe(a.items[i]) + " against " +
             Describe(b.items[i]);
    }
  }
  if (!(a == b)) {
    return "scroll " + std::to_string(a.scroll_offset) + "/" + std::to_string(a.scroll_max) +
           " against " + std::to_string(b.scroll_offset) + "/" + std::to_string(b.scroll_max) +
           ", selection " + std::to_string(a.selection) + " against " + std::to_string(b.selection);
  }
  return {};
}

SeenView Look(TZEMElementsExplorer& explorer) {
  SeenView view;
  for (const auto* item : explorer.VisualItems()) {
    SeenItem seen;
    seen.name = item->FullName.toStdString();
    seen.path = item->FullPath.toStdString();
    seen.favoured = item->isFavored;
    seen.selected = item->Selected;
    const TExplorerCell* cell = item->Layout;
    if (cell != nullptr && !cell->isHidden()) {
      seen.shown = true;
      seen.place = cell->geometry();
      seen.shown_name = item->WhiteName->Text().toStdString();
      // A selected item keeps the badge a hover gave it, and which cell
      // Qt last saw under the pointer decides the hover.
      seen.favourite_badge =
          !item->Selected && item->Favorite != nullptr && !item->Favorite->isHidden();
      if (item->Notification != nullptr) seen.avatar_pin = item->Notification->PIN().toStdString();
    }
    view.items.push_back(seen);
  }
  view.scroll_max = explorer.VerticalBar()->Max();
  view.scroll_offset = explorer.VerticalBar()->Offset();
  view.selection = explorer.GetSelection().size();
  return view;
}

class ExplorerRefillTest : public testing::ExplorerWorld {
 protected:
  // A pool of entries: PINs in store order, names with repeats, ":)" names
  // and, for the file explorer, folders and links among the files.
  std::vector<TExplorerEntry> Pool(TZEMExplorerType type, size_t count) {
    std::vector<TExplorerEntry> pool;
    for (size_t i = 0; i < count; ++i) {
      TExplorerEntry entry;
      entry.Path = QString("p%1").arg(i, 4, 10, QChar('0'));
      if (type == TZEMExplorerType::etFileStructure) entry.Path.prepend("/nowhere/");
      entry.PIN = entry.Path;
      const size_t kind = random_() % 10;
      entry.Name = kind == 0   ? QString("Same")
                   : kind == 1 ? QString("Smile %1 :)").arg(i)
                               : QString("Contact %1").arg(random_() % 400);
      entry.Favored = random_() % 4 == 0;
      if (type == TZEMExplorerType::etFileStructure) {
        const size_t what = random_() % 5;
        entry.Type = what == 0   ? TZEMResourceType::rtCollection
                     : what == 1 ? TZEMResourceType::rtLink
                                 : TZEMResourceType::rtElement;
      }
      pool.push_back(entry);
    }
    return pool;
  }

  // The next refill's entries: a filter of the pool (narrower, wider or
  // unrelated to the last), in store order or shuffled, with names changed
  // in place now and then and, rarely, a path listed twice.
  std::vector<TExplorerEntry> NextRefill(std::vector<TExplorerEntry>& pool, int step) {
    for (TExplorerEntry& entry : pool) {
      if (random_() % 50 == 0) entry.Name = QString("Renamed %1").arg(random_() % 100);
    }
    std::vector<TExplorerEntry> entries;
    if (step % 6 == 2) {
      // Only items already listed, in the same order, as a search narrowing
      // down lists them; every other time some of them renamed.
      for (const TExplorerEntry& entry : last_) {
        if (random_() % 4 == 0) continue;
        entries.push_back(entry);
        if (step % 12 == 2 && random_() % 8 == 0) {
          entries.back().Name = QString("Renamed %1").arg(random_() % 100);
        }
      }
    } else if (step % 6 == 5) {
      // Only items already listed, the ":)" names in the same order and
      // the others reversed: the names alike must take the order of this
      // refill.
      std::vector<TExplorerEntry> smiling;
      for (const TExplorerEntry& entry : last_) {
        if (random_() % 3 == 0) continue;
        (entry.Name.endsWith(":)") ? smiling : entries).push_back(entry);
      }
      std::reverse(entries.begin(), entries.end());
      entries.insert(entries.end(), smiling.begin(), smiling.end());
    } else {
      const size_t keep_one_in = 1 + static_cast<size_t>(step % 4);
      for (const TExplorerEntry& entry : pool) {
        if (random_() % keep_one_in == 0) entries.push_back(entry);
      }
      if (step % 5 == 3) std::shuffle(entries.begin(), entries.end(), random_);
    }
    if (step % 7 == 6 && !entries.empty()) {
      TExplorerEntry twice = entries.front();
      twice.Name = "Listed twice";
      entries.push_back(twice);
    }
    last_ = entries;
    return entries;
  }

  std::mt19937 random_{7501};
  std::vector<TExplorerEntry> last_;
};

TEST_F(ExplorerRefillTest, ShowsWhatClearingAndAddingOneByOneShows) {
  for (const TZEMExplorerType type :
       {TZEMExplorerType::etContactsList, TZEMExplorerType::etFileStructure}) {
    SCOPED_TRACE(static_cast<int>(type));
    TZEMElementsExplorer refilled(nullptr, type);
    TZEMElementsExplorer added(nullptr, type);
    // Side by side, so that the pointer over one is over no cell of the
    // other.
    refilled.move(0, 0);
    added.move(1000, 0);
    for (TZEMElementsExplorer* explorer : {&refilled, &added}) {
      explorer->resize(760, 560);
      explorer->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(explorer));
    }
    std::vector<TExplorerEntry> pool = Pool(type, 300);
    for (int step = 0; step < 24; ++step) {
      SCOPED_TRACE(step);
      const int32_t size = step % 3 == 0 ? 32 : step % 3 == 1 ? 80 : 128;
      // A person scrolled and drew a lasso over the first cells in view.
      for (TZEMElementsExplorer* explorer : {&refilled, &added}) {
        if (explorer->VisualItems().empty()) continue;
        explorer->VerticalBar()->SetOffset(step * 37);
        explorer->Update();
        QTest::mousePress(explorer->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseMove(explorer->windowHandle(), QPoint(300, 200));
        QTest::mouseRelease(explorer->windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
        // The pointer leaves, so that no cell shown under it afterwards
        // takes a hover that only the order of showing decides.
        QTest::mouseMove(explorer->windowHandle(), QPoint(-200, -200));
        QCursor::setPos(-200, -200);
      }
      ASSERT_EQ(Difference(Look(refilled), Look(added)), "");

      const std::vector<TExplorerEntry> entries = NextRefill(pool, step);
      refilled.Refill(nullptr, entries);
      added.Clear();
      for (const TExplorerEntry& entry : entries) added.InternalResourceAvailable(nullptr, entry);
      for (TZEMElementsExplorer* explorer : {&refilled, &added}) {
        explorer->SetThumbSize(size);
        explorer->Update();
      }
      const SeenView seen = Look(refilled);
      ASSERT_EQ(Difference(seen, Look(added)), "");
      EXPECT_EQ(seen.selection, 0u);
      EXPECT_EQ(seen.scroll_offset, 0);
      ASSERT_LE(seen.items.size(), entries.size());
      if (!entries.empty()) {
        EXPECT_TRUE(std::any_of(seen.items.begin(), seen.items.end(),
                                [](const SeenItem& item) { return item.shown; }));
      }
    }
  }
}

}  // namespace
}  // namespace taliq::ui
