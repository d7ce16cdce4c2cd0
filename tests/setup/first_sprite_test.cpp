// The stored files read from the image store the program carries, as the store's reader reads
// them from its file, and the welcome page's first frame decoded from them ahead of the store.
#include "setup/first_sprite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/resource_packer.h"
#include "foundation/resource_store.h"
#include "resources/embedded_store.h"
#include "setup/pages.h"
#include "setup/setup_state.h"
#include "tests/support/temp_home.h"
#include "ui/framework/sprite_prefetch.h"

namespace taliq::setup {
namespace {

std::span<const uint8_t> Bytes(const std::string& store) {
  return {reinterpret_cast<const uint8_t*>(store.data()), store.size()};
}

// What the store's reader extracts from a file holding `store`.
std::string ReadByTheReader(const test::TempDir& dir, std::span<const uint8_t> store,
                            const std::string& folder, const std::string& file) {
  const std::string path = (dir.path() / "resources.bin").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(store.data()), std::streamsize(store.size()));
  TResources reader;
  reader.Open(path);
  std::string bytes;
  reader.ExtractStream(bytes, folder, file);
  return bytes;
}

TEST(StoredFileTest, ReadsWhatTheStoresReaderReads) {
  test::TempDir dir;
  const std::string packed = PackResourceStore({{"one", "sprite1.png", "first"},
                                                {"one", "sprite2.png", "second"},
                                                {"two", "sprite1.png", std::string(300, 'x')}});
  for (const auto& [folder, file] : std::vector<std::pair<std::string, std::string>>{
           {"one", "sprite1.png"}, {"one", "sprite2.png"}, {"two", "sprite1.png"},
           {"two", "sprite2.png"}, {"three", "sprite1.png"}}) {
    EXPECT_EQ(StoredFile(Bytes(packed), folder, file),
              ReadByTheReader(dir, Bytes(packed), folder, file))
        << folder << "/" << file;
  }
  // The welcome page's first frame of each application that shows one.
  for (const char* folder : {"messenger256", "contacts256", "files256"}) {
    const std::string stored = StoredFile(resources::EmbeddedStore(), folder, "sprite1.png");
    EXPECT_FALSE(stored.empty()) << folder;
    EXPECT_EQ(stored, ReadByTheReader(dir, resources::EmbeddedStore(), folder, "sprite1.png"));
  }
}

TEST(StoredFileTest, ABrokenStoreHoldsNothing) {
  const std::string packed = PackResourceStore({{"one", "sprite1.png", "first"}});
  std::string no_magic = packed;
  no_magic[0] = 'X';
  std::string no_folders = packed;
  no_folders[3] = no_folders[4] = '\0';
  // The one entry's size, after the prologue, the folder entry and the entry's hash and offset.
  std::string past_the_end = packed;
  past_the_end[kResourceStorePrologueSize + kResourceFolderEntrySize + 8] = '\x7f';
  for (const std::string& store :
       {std::string(), packed.substr(0, 5), no_magic, no_folders,
        packed.substr(0, kResourceStorePrologueSize + kResourceFolderEntrySize + 4),
        past_the_end}) {
    EXPECT_EQ(StoredFile(Bytes(store), "one", "sprite1.png"), "") << store.size();
  }
}

// Only a first welcome page that plays an animation has its frame decoded ahead.
TEST(StoredFileTest, TheWelcomePagesFirstFrameDecodesAhead) {
  const PageList pages = SetupPages;
  const int32_t page = CurrentPage;
  const uint8_t target = TargetApplicationID.load();
  SetupPages = {std::string(kWelcomeFrame), std::string(kLicenseFrame)};
  CurrentPage = 0;
  TargetApplicationID = 5;
  const std::string folder = WelcomeSpriteFolder();
  ASSERT_FALSE(folder.empty());
  PrefetchFirstPageSprite();
  std::optional<ui::PrefetchedSpriteFrame> ahead =
      ui::TakePrefetchedSpriteFrame(QString::fromStdString(folder), 1);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(ahead->stored_size,
            StoredFile(resources::EmbeddedStore(), folder, "sprite1.png").size());
  EXPECT_FALSE(ahead->image.isNull());

  CurrentPage = 1;
  PrefetchFirstPageSprite();
  EXPECT_FALSE(ui::TakePrefetchedSpriteFrame(QString::fromStdString(folder), 1).has_value());
  SetupPages = pages;
  CurrentPage = page;
  TargetApplicationID = target;
}

}  // namespace
}  // namespace taliq::setup
