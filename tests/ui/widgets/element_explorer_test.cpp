// The element explorer over real folders listed by the real file system
// facade and local adapter: the order of items, the arrangements, name
// fitting, the empty-view text, removal on a file-system event, the
// synchronisation with items encrypted by the file-operation probe, and
// favourites and "cache|" requests of the signed-in fixture.
#include "ui/widgets/element_explorer.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <zlib.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "platform/main_thread.h"
#include "tests/tools/fileops_probe/probe_run.h"
#include "tests/ui/widgets/explorer_test_support.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"

namespace taliq::ui {
namespace {

namespace fsys = std::filesystem;
using testing::ExplorerWorld;

class ExplorerTest : public ExplorerWorld {};

TEST_F(ExplorerTest, OrdersByKindThenOrdinalWithSmileysLast) {
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  ListSample(explorer, 128);
  // Folders, then files by ordinal ("B" before "a"), then the link, and the
  // name ending in ":)" behind everything whatever the listing's order.
  EXPECT_EQ(Names(explorer),
            (std::vector<std::string>{"Zeta", "alpha", "B.txt", "a.txt", "shortcut", "c :)"}));
  for (size_t i = 0; i < explorer.VisualItems().size(); ++i) {
    EXPECT_EQ(explorer.VisualItems()[i]->Layout->Tag, static_cast<int>(i));
  }
  EXPECT_EQ(explorer.VisualItems()[4]->Type, TZEMResourceType::rtLink);

  // Adding a path already listed refreshes that item.
  TExplorerEntry again;
  again.Path = QString::fromStdString(folder_ + "/B.txt");
  again.Name = "B.txt";
  again.Size = 77;
  EXPECT_EQ(explorer.InternalResourceAvailable(fs().LocalAdapter(), again), -1);
  EXPECT_EQ(explorer.VisualItems().size(), 6u);
  EXPECT_EQ(explorer.VisualItems()[2]->FileSize, 77);
}

TEST_F(ExplorerTest, SmallListKeepsItsMarginsAfterwards) {
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  ListSample(explorer, 63);
  EXPECT_EQ(explorer.CellHeight(), 24);
  EXPECT_EQ(explorer.CellWidth(), 760 - 36);
  EXPECT_EQ(explorer.Columns(), 1);
  EXPECT_EQ(explorer.VisualItems()[0]->Thumbnail->size(), QSize(16, 16));
  explorer.SetThumbSize(120);
  EXPECT_EQ(explorer.CellOffset(), 4);
  EXPECT_EQ(explorer.CellSpace(), 4);
  EXPECT_EQ(explorer.CellWidth(), 120 + 2 * 4 + 40);
  EXPECT_EQ(explorer.CellHeight(), 120 + 2 * 4 + 100);
}

TEST_F(ExplorerTest, OnlyTheVisibleRowsAreLaidOut) {
  fsys::create_directories(folder_);
  for (int i = 0; i < 120; ++i) std::ofstream(folder_ + "/file" + std::to_string(1000 + i));
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  explorer.resize(760, 560);
  ASSERT_TRUE(testing::ListInto(explorer, fs(), folder_));
  auto count = [&](auto&& pred) {
    return static_cast<int>(std::count_if(explorer.VisualItems().begin(),
                                          explorer.VisualItems().end(), pred));
  };
  auto shown = [](const auto* item) {
    return item->Layout != nullptr && !item->Layout->isHidden();
  };
  auto holding = [](const auto* item) { return item->Layout != nullptr; };
  EXPECT_EQ(count(shown), explorer.Columns() * explorer.Rows());
  EXPECT_LT(count(shown), 120);
  // Cells are lent to the items in view and a row beside it, no more.
  const int limit = explorer.Columns() * (explorer.Rows() + 1);
  EXPECT_LE(count(holding), limit);
  EXPECT_TRUE(explorer.VerticalBar()->isVisibleTo(&explorer));
  // Scrolled to the end, the last item is laid out, and the first ones gave
  // their cells back.
  explorer.VerticalBar()->SetOffset(1 << 20);
  explorer.Update();
  ASSERT_NE(explorer.VisualItems().back()->Layout, nullptr);
  EXPECT_FALSE(explorer.VisualItems().back()->Layout->isHidden());
  EXPECT_EQ(explorer.VisualItems().front()->Layout, nullptr);
  EXPECT_LE(count(holding), limit + explorer.Columns());
  // No more cells were ever made than a screenful at the cell size of the
  // listing and one at the size laid out afterwards.
  const auto cells = explorer.findChildren<TExplorerCell*>(Qt::FindDirectChildrenOnly);
  EXPECT_LE(static_cast<int>(cells.size()), 2 * limit);
}

// The file window lays out after every listed item through
// LayoutAfterInsert: after each item the view is the one a whole pass
// gives (cells, their places and visibility, the scroll range), in each
// arrangement, from the first items (fewer than the view holds) on.
TEST_F(ExplorerTest, LayoutAfterEachInsertMatchesAWholePassEachTime) {
  fsys::create_directories(folder_);
  // Names in an order unlike the folder's, so items go in above, among and
  // below the rows in view.
  for (int i = 0; i < 150; ++i) {
    std::ofstream(folder_ + "/n" + std::to_string((i * 37) % 150 + 1000));
  }
  fsys::create_directories(folder_ + "/dir");
  struct Seen {
    bool holds;
    bool shown;
    QRect place;
    bool operator==(const Seen&) const = default;
  };
  using View = std::pair<std::vector<Seen>, int32_t>;
  auto snapshot = [](const TZEMElementsExplorer& explorer) {
    std::vector<Seen> seen;
    for (const auto* item : explorer.VisualItems()) {
      seen.push_back({item->Layout != nullptr,
                      item->Layout != nullptr && !item->Layout->isHidden(),
                      item->Layout != nullptr ? item->Layout->geometry() : QRect()});
    }
    return View(seen, explorer.VerticalBar()->Max());
  };
  auto list = [&](int32_t size, bool incremental) {
    TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
    explorer.resize(760, 560);
    explorer.SetThumbSize(size);
    std::vector<View> views;
    fs().OnNewItemAvailable = [&](tfs_taliq_adapter* adapter, void*, TMacShell* shell,
                                  const std::string& picture) {
      const int32_t index =
          explorer.InternalResourceAvailable(adapter, LocalListingEntry(*shell, picture));
      if (incremental) {
        explorer.LayoutAfterInsert(index);
      } else {
        explorer.SetThumbSize(explorer.GetSize());
      }
      views.push_back(snapshot(explorer));
    };
    explorer.SetAdapter(fs().LocalAdapter());
    fs().SetPath(folder_);
    EXPECT_TRUE(testing::SpinUntil([&] {
      platform::InstalledMainThread()->ProcessEvents();
      return fs().RefreshList().empty();
    }));
    fs().OnNewItemAvailable = nullptr;
    return views;
  };
  for (const int32_t size : {32, 80, 128}) {
    SCOPED_TRACE(size);
    const std::vector<View> whole = list(size, false);
    const std::vector<View> incremental = list(size, true);
    ASSERT_EQ(incremental.size(), 151u);
    ASSERT_EQ(whole.size(), incremental.size());
    for (size_t step = 0; step < whole.size(); ++step) {
      ASSERT_EQ(incremental[step].second, whole[step].second) << "after item " << step;
      ASSERT_TRUE(incremental[step].first == whole[step].first) << "after item " << step;
    }
  }
}

TEST_F(ExplorerTest, NamesAreFittedWithTheLabelsOwnMetrics) {
  fsys::create_directories(folder_);
  const std::string long_name = "A rather long report on the analytical engine, final.txt";
  std::ofstream(folder_ + "/" + long_name);
  std::ofstream(folder_ + "/Tom & Jerry.txt");
  struct Case {
    int size;
    // How much wider than the name label a fitted name may be.
    double allowance;
    bool strict;
  };
  for (const Case c : {Case{128, 16, false}, Case{80, 0, true}, Case{40, 0, true}}) {
    SCOPED_TRACE(c.size);
    TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
    explorer.resize(600, 560);
    explorer.SetThumbSize(c.size);
    ASSERT_TRUE(testing::ListInto(explorer, fs(), folder_));
    const TZEMAdvancedSelectableResource* item = explorer.VisualItems()[0];
    ASSERT_EQ(item->FullName.toStdString(), long_name);
    const TExplorerLabel* name = item->WhiteName;
    const QString shown = name->ShownText();
    const QFontMetricsF metrics(name->font());
    const double width = metrics.horizontalAdvance(shown);
    if (c.strict) {
      EXPECT_LT(width, name->width());
    } else {
      EXPECT_LE(width, name->width() + c.allowance);
    }
    // The first half loses its end and the second half its start, in turn.
    const auto cut = shown.indexOf("...");
    ASSERT_GE(cut, 0) << shown.toStdString();
    const QString left = shown.left(cut);
    const QString right = shown.mid(cut + 3);
    const QString full = QString::fromStdString(long_name);
    EXPECT_TRUE(full.startsWith(left));
    EXPECT_TRUE(full.endsWith(right));
    const auto from_left = full.size() / 2 - left.size();
    const auto from_right = (full.size() - full.size() / 2) - right.size();
    EXPECT_TRUE(from_left == from_right || from_left == from_right + 1);
    // One character fewer removed would not fit.
    const QString wider = full.left(left.size() + (from_left > from_right ? 1 : 0)) + "..." +
                          full.right(right.size() + (from_left > from_right ? 0 : 1));
    EXPECT_GT(metrics.horizontalAdvance(wider), name->width() + (c.strict ? -1 : c.allowance));
    EXPECT_EQ(name->TagString.toStdString(), long_name);

    const TExplorerLabel* tom = explorer.VisualItems()[1]->WhiteName;
    EXPECT_EQ(tom->ShownText(), "Tom & Jerry.txt");
    EXPECT_EQ(tom->Text(), "Tom && Jerry.txt");
    EXPECT_EQ(explorer.VisualItems()[1]->DarkShadow->Text(), tom->Text());
  }
}

TEST_F(ExplorerTest, EmptyTextWaitsForTheListing) {
  fsys::create_directories(folder_);
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  explorer.resize(600, 400);
  explorer.OnEmptyList = [](QString& text) { text = "This folder is empty"; };
  fs().SetPath(folder_);
  ASSERT_FALSE(fs().RefreshList().empty());
  explorer.SetThumbSize(128);
  EXPECT_TRUE(explorer.EmptyLabel()->isHidden());
  ASSERT_TRUE(testing::ListInto(explorer, fs(), folder_));
  EXPECT_FALSE(explorer.EmptyLabel()->isHidden());
  EXPECT_EQ(explorer.EmptyLabel()->ShownText(), "This folder is empty");
  EXPECT_EQ(explorer.EmptyLabel()->y(), 8);
  EXPECT_EQ(explorer.EmptyLabel()->x() + explorer.EmptyLabel()->width() / 2, 300);

  std::ofstream(folder_ + "/one.txt");
  ASSERT_TRUE(testing::ListInto(explorer, fs(), folder_));
  EXPECT_TRUE(explorer.EmptyLabel()->isHidden());
}

TEST_F(ExplorerTest, AFileDeletedThroughTheAdapterLeavesTheView) {
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  ListSample(explorer, 128);
  fs().OnItemRemovedByName = [&](const std::string& name) {
    explorer.InternalResourceRemoved(QString::fromStdString(name));
    explorer.SetThumbSize(explorer.GetSize());
  };
  ASSERT_EQ(fs().LocalAdapter()->FileDelete(folder_ + "/B.txt"), 0);
  // The facade's event, raised as the adapters raise it for a removal.
  fs().FireItemRemovedByName("B.txt");
  EXPECT_EQ(Names(explorer),
            (std::vector<std::string>{"Zeta", "alpha", "a.txt", "shortcut", "c :)"}));
  for (size_t i = 0; i < explorer.VisualItems().size(); ++i) {
    EXPECT_EQ(explorer.VisualItems()[i]->Layout->Tag, static_cast<int>(i));
    EXPECT_EQ(explorer.VisualItems()[i]->Encrypt->TagInteger, static_cast<int>(i));
  }
  EXPECT_EQ(explorer.InternalResourceRemoved("no such file"), -1);
}

// An item encrypted by the file-operation probe: signed in it shows its
// plain name, the "Decrypt" badge and its decrypted picture; signed out it
// goes back to its stored name and the file picture.
TEST_F(ExplorerTest, SyncShowsEncryptedItemsAndFavourites) {
  fsys::create_directories(folder_);
  const QImage picture = testing::SamplePicture(64, 48);
  ASSERT_TRUE(picture.save(QString::fromStdString(folder_ + "/holiday.png")));
  const test::ProbeResult probe = test::RunProbe(
      {"--op", "encrypt", "--fixture", "signed-in", "--with-keys", folder_ + "/holiday.png"});
  ASSERT_EQ(probe.status, 0);
  const nlohmann::json report = nlohmann::json::parse(probe.out);
  ASSERT_EQ(report["registry"]["uri"].size(), 1u);
  const nlohmann::json& row = report["registry"]["uri"][0];
  uid().uri_add({row["location"], row["original"], row["obfuscated"]});
  for (const nlohmann::json& block : report["registry"]["crypto"]) {
    uid().crypto_add({static_cast<uint16_t>(block["algorithm"].get<int>()), block["original"],
                      block["crypto"], block["key"], block["encrypted"].get<bool>(),
                      block["size"].get<int64_t>()});
  }
  const std::string stored = row["obfuscated"];
  std::ofstream(folder_ + "/plain.txt") << "plain";
  uid().favorite_add(folder_ + "/plain.txt", "plain.txt", 5, 1700000000);

  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  explorer.resize(760, 560);
  explorer.SetThumbSize(128);
  ASSERT_TRUE(testing::ListInto(explorer, fs(), folder_));
  auto find = [&](const std::string& path) {
    for (auto* item : explorer.VisualItems()) {
      if (item->FullPath.toStdString() == folder_ + "/" + path) return item;
    }
    return static_cast<TZEMAdvancedSelectableResource*>(nullptr);
  };
  TZEMAdvancedSelectableResource* secret = find(stored);
  TZEMAdvancedSelectableResource* plain = find("plain.txt");
  ASSERT_NE(secret, nullptr);
  ASSERT_NE(plain, nullptr);
  // Listed signed in, the item shows its plain name at once.
  EXPECT_EQ(secret->FullName, "holiday.png");
  EXPECT_FALSE(plain->isFavored);

  // Signed out: the stored name, the file picture, no favourites.
  explorer.Sync(false);
  EXPECT_EQ(secret->FullName.toStdString(), stored);
  EXPECT_FALSE(secret->isEncrypted);
  EXPECT_EQ(secret->Encrypt->TagString, "Encrypt");
  EXPECT_EQ(secret->Thumbnail->SkinName(), "generic_file");
  EXPECT_EQ(secret->WhiteName->TagString.toStdString(), stored);

  // Signed in again: the plain name, "Decrypt", the decrypted picture and
  // the favourite.
  explorer.Sync(true);
  EXPECT_EQ(secret->FullName, "holiday.png");
  EXPECT_TRUE(secret->isEncrypted);
  EXPECT_EQ(secret->Encrypt->TagString, "Decrypt");
  EXPECT_EQ(secret->Encrypt->Hint(), "Decrypt");
  EXPECT_EQ(secret->WhiteName->ShownText(), "holiday.png");
  EXPECT_EQ(secret->Thumbnail->Bitmap().size(), picture.size());
  EXPECT_EQ(secret->Thumbnail->Bitmap().pixel(32, 24), picture.pixel(32, 24));
  EXPECT_TRUE(plain->isFavored);
  EXPECT_EQ(plain->Favorite->TagString, "Unfavorite");
  EXPECT_FALSE(plain->Favorite->isHidden());

  explorer.Sync(false);
  EXPECT_FALSE(plain->isFavored);
  EXPECT_EQ(plain->Favorite->TagString, "Favorite");
  EXPECT_TRUE(plain->Favorite->isHidden());
}

TEST_F(ExplorerTest, ContactsShowAvatarsFavouritesAndTheirControls) {
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etContactsList);
  explorer.resize(760, 560);
  for (const auto& contact : test::SignedInProfile::Contacts()) {
    TExplorerEntry entry;
    entry.Path = QString::fromStdString(contact.pin);
    entry.PIN = entry.Path;
    entry.Name = QString::fromStdString(contact.alias);
    entry.Favored = uid().favorite_exists(contact.pin);
    explorer.InternalResourceAvailable(nullptr, entry);
  }
  explorer.SetThumbSize(128);
  const auto& items = explorer.VisualItems();
  ASSERT_EQ(items.size(), test::SignedInProfile::Contacts().size());
  EXPECT_EQ(items[0]->FullName, "Alan Turing");
  for (const auto* item : items) {
    ASSERT_NE(item->Notification, nullptr);
    EXPECT_EQ(item->Thumbnail, nullptr);
    EXPECT_EQ(item->Encrypt, nullptr);
    EXPECT_EQ(item->Notification->Size(), TZEMNotificationSize::nss128);
    EXPECT_EQ(item->isFavored, item->PIN.toStdString() == test::SignedInProfile::Contacts()[0].pin);
  }
  const char* hints[] = {"Chat", "Call", "Video Call", "Share"};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(explorer.Control(i)->Hint(), hints[i - 1]);
  items[2]->Layout->SetMouseOver(true);
  EXPECT_EQ(explorer.Holder()->parentWidget(), items[2]->Layout);
  EXPECT_EQ(explorer.Control(1)->TagInteger, 2);
  EXPECT_EQ(explorer.Control(1)->TagString, items[2]->PIN);
  explorer.SetThumbSize(80);
  EXPECT_EQ(items[0]->Notification->Size(), TZEMNotificationSize::nss64);
}

// A file of another device gets the file picture and asks the device for a
// thumbnail through the user's own PIN.
TEST_F(ExplorerTest, RemoteFilesAskForTheirThumbnail) {
  std::vector<std::string> sent;
  uid().SendToSupernodes = [&](uint8_t, const std::string& payload) {
    sent.push_back(payload);
    return true;
  };
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  explorer.resize(760, 560);
  RemoteItemNotice notice;
  notice.path = "zelk://1F2E3D4C5B6A7988/Photos/cat.jpg";
  notice.filename = "cat.jpg";
  explorer.InternalResourceAvailable(nullptr, RemoteListingEntry(notice));
  notice.path = "zelk://1F2E3D4C5B6A7988/Photos/Albums";
  notice.filename = "Albums";
  notice.resource_type = TZEMResourceType::rtCollection;
  explorer.InternalResourceAvailable(nullptr, RemoteListingEntry(notice));
  explorer.SetThumbSize(128);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& payload = sent[0];
  EXPECT_EQ(payload.rfind(uid().fPersonalPIN + ";cache|", 0), 0u) << payload;
  EXPECT_NE(payload.find(uid().session.GetSerialized()), std::string::npos);
  EXPECT_TRUE(payload.ends_with("|get|zelk://1F2E3D4C5B6A7988/Photos/cat.jpg")) << payload;
  EXPECT_EQ(explorer.VisualItems()[1]->Thumbnail->SkinName(), "generic_file");
  // Laid out again, nothing is asked twice.
  explorer.SetThumbSize(120);
  EXPECT_EQ(sent.size(), 1u);
  uid().SendToSupernodes = nullptr;
}

// Pictures that come with an entry are untrusted: one that claims a huge
// size decodes under the allocation limit into the file picture.
TEST_F(ExplorerTest, AnOversizedPictureGivesTheFilePicture) {
  TZEMElementsExplorer explorer(nullptr, TZEMExplorerType::etFileStructure);
  explorer.resize(760, 560);
  // A well-formed header of a 65535 x 65535 picture and nothing after it.
  const QByteArray header("IHDR\0\0\xff\xff\0\0\xff\xff\x08\x06\0\0\0", 17);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
  QByteArray bomb("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
  bomb += header;
  for (int shift : {24, 16, 8, 0}) bomb += static_cast<char>((crc >> shift) & 0xFF);
  TExplorerEntry entry;
  entry.Path = "/nowhere/huge.png";
  entry.Name = "huge.png";
  entry.Picture = bomb;
  explorer.InternalResourceAvailable(nullptr, entry);
  EXPECT_EQ(explorer.VisualItems()[0]->Thumbnail->SkinName(), "generic_file");
  EXPECT_EQ(explorer.VisualItems()[0]->ImgIdx, 2);
}

}  // namespace
}  // namespace taliq::ui
