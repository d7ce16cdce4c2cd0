#include "resources/embedded_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/application_config.h"
#include "foundation/checksums.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

// The store starts on a block of the program's file, so that the kernel can share the
// blocks when it copies the store out on a file system that can (a copy then costs nothing).
TEST(EmbeddedStoreFileTest, TheStoreStartsOnABlockOfTheProgramFile) {
  const std::optional<ExecutableRange> range = LocateInExecutable(resources::EmbeddedStore());
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->offset % 4096, 0u);
}

// The CRC the packer wrote beside the store is the store's.
TEST(EmbeddedStoreFileTest, ThePackersCrcIsTheStores) {
  const std::span<const uint8_t> bytes = resources::EmbeddedStore();
  EXPECT_EQ(resources::EmbeddedStoreCrc(), Crc32Update(0, bytes.data(), bytes.size()));
}

// Opens the embedded store the way the process does: written out to
// "resources.bin", then read through TResources.
class EmbeddedStoreTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    const std::span<const uint8_t> bytes = resources::EmbeddedStore();
    test::WriteFile(home() / "resources.bin",
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    store_.Open((home() / "resources.bin").string());
  }

  TResources store_;
};

uint32_t BigEndian32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

struct SpriteFolder {
  std::string name;
  int side;    // pixels
  int frames;  // 0: any number of at least one
};

std::string Key(int id) { return std::string(config::kApplications[id - 1].key); }

// Every sprite folder that the setup program plays: the wizard pages, the
// update list rows (update, taliq and the keys of applications 1, 2 and 5 +
// "26"), the welcome pictures (those keys + "256") and the message-box icons;
// frame counts that the names or the animations fix are checked exactly.
std::vector<SpriteFolder> SpriteFolders() {
  return {
      {"taliq256", 256, 101},    {"update256_207", 256, 207}, {"question128", 128, 101},
      {"warning128", 128, 101},  {"error128", 128, 101},      {"update256_137", 256, 137},
      {"error256", 256, 101},    {"uac256_37", 256, 37},      {"files256", 256, 243},
      {"uac256_148", 256, 148},  {"install256", 256, 151},    {"update128_35", 128, 35},
      {"update128_56", 128, 56}, {"taliq128", 128, 0},        {"update26", 26, 0},
      {"taliq26", 26, 0},        {Key(1) + "256", 256, 0},    {Key(2) + "256", 256, 0},
      {Key(5) + "256", 256, 0},  {Key(1) + "26", 26, 0},      {Key(2) + "26", 26, 0},
      {Key(5) + "26", 26, 0},
  };
}

TEST(EmbeddedStoreBytesTest, StartWithTheMagic) {
  const std::span<const uint8_t> bytes = resources::EmbeddedStore();
  ASSERT_GT(bytes.size(), 9u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "QjR");
}

TEST_F(EmbeddedStoreTest, HoldsEverySpriteFolderAsPngFramesOfItsSize) {
  for (const SpriteFolder& folder : SpriteFolders()) {
    SCOPED_TRACE(folder.name);
    const int32_t count = store_.FilesInFolder(folder.name);
    if (folder.frames > 0) {
      EXPECT_EQ(count, folder.frames);
    } else {
      EXPECT_GE(count, 1);
    }
    std::string ms;
    for (int i = 1; i <= count; ++i) {
      store_.ExtractStream(ms, folder.name, "sprite" + std::to_string(i) + ".png");
      ASSERT_GT(ms.size(), 33u) << "sprite" << i;
      ASSERT_EQ(ms.substr(0, 8), "\x89PNG\r\n\x1a\n") << "sprite" << i;
      ASSERT_EQ(ms.substr(12, 4), "IHDR");
      EXPECT_EQ(BigEndian32(ms, 16), static_cast<uint32_t>(folder.side)) << "sprite" << i;
      EXPECT_EQ(BigEndian32(ms, 20), static_cast<uint32_t>(folder.side)) << "sprite" << i;
    }
    // The animator reads one frame past the end and expects nothing there.
    store_.ExtractStream(ms, folder.name, "sprite" + std::to_string(count + 1) + ".png");
    EXPECT_TRUE(ms.empty());
    store_.ExtractStream(ms, folder.name, "sprite0.png");
    EXPECT_TRUE(ms.empty());
  }
}

TEST_F(EmbeddedStoreTest, AnimationFramesMove) {
  std::string first, middle;
  for (const SpriteFolder& folder : SpriteFolders()) {
    const int32_t count = store_.FilesInFolder(folder.name);
    if (count < 3) continue;
    store_.ExtractStream(first, folder.name, "sprite1.png");
    store_.ExtractStream(middle, folder.name, "sprite" + std::to_string(count / 2) + ".png");
    EXPECT_NE(first, middle) << folder.name;
  }
}

TEST_F(EmbeddedStoreTest, DualAnimationsContinueWithoutAJump) {
  struct Dual {
    const char* first;
    const char* second;
  };
  for (const Dual& d : {Dual{"update256_137", "update256_207"},
                        Dual{"update128_35", "update128_56"}, Dual{"uac256_37", "uac256_148"}}) {
    std::string last, first;
    store_.ExtractStream(last, d.first,
                         "sprite" + std::to_string(store_.FilesInFolder(d.first)) + ".png");
    store_.ExtractStream(first, d.second, "sprite1.png");
    EXPECT_FALSE(last.empty()) << d.first;
    EXPECT_EQ(last, first) << d.first << " -> " << d.second;
  }
}

TEST_F(EmbeddedStoreTest, HoldsTheWindowBackgrounds) {
  // The settings page shows sprite1 to sprite6; the windows load "sprite" +
  // the target application id (1 to 5).
  EXPECT_GE(store_.FilesInFolder("backgrounds512"), 6);
  std::string ms;
  for (int i = 1; i <= 6; ++i) {
    store_.ExtractStream(ms, "backgrounds512", "sprite" + std::to_string(i) + ".png");
    ASSERT_GT(ms.size(), 33u) << i;
    EXPECT_EQ(ms.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(BigEndian32(ms, 16), 512u);
    EXPECT_EQ(BigEndian32(ms, 20), 512u);
  }
}

TEST_F(EmbeddedStoreTest, HoldsTheInterfaceSoundsAsMp3) {
  EXPECT_EQ(store_.FilesInFolder("audio"), 7);
  std::string ms;
  for (const char* name :
       {"question", "warning", "error", "notification", "intro", "outgoing", "incoming"}) {
    store_.ExtractStream(ms, "audio", std::string(name) + ".mp3");
    ASSERT_GT(ms.size(), 1000u) << name;
    const auto b0 = static_cast<uint8_t>(ms[0]);
    const auto b1 = static_cast<uint8_t>(ms[1]);
    const bool frame_sync = b0 == 0xFF && (b1 & 0xE0) == 0xE0;
    EXPECT_TRUE(frame_sync || ms.substr(0, 3) == "ID3") << name;
  }
}

TEST_F(EmbeddedStoreTest, DataFollowsTheHeaderWithoutGaps) {
  uint64_t offset = 9 + 6 * store_.folders().size() + 12 * store_.files().size();
  uint64_t counted = 0;
  for (const TResourceFolder& folder : store_.folders()) counted += folder.Count;
  EXPECT_EQ(counted, store_.files().size());
  for (const TResourceFile& file : store_.files()) {
    ASSERT_EQ(file.Offset, offset);
    offset += file.Size;
  }
  EXPECT_EQ(offset, resources::EmbeddedStore().size());
}

TEST_F(EmbeddedStoreTest, NamesAreCaseSensitive) {
  EXPECT_EQ(store_.FilesInFolder("error128"), 101);
  EXPECT_EQ(store_.FilesInFolder("ERROR128"), 0);
  std::string ms;
  store_.ExtractStream(ms, "error128", "Sprite1.png");
  EXPECT_TRUE(ms.empty());
}

}  // namespace
}  // namespace taliq
