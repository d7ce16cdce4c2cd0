// Magnet links: BitTorrent links handed to the node's BitTorrent slot, overlay links turned
// into downloads for the download thread. The hash is SHA-1("abc") of FIPS 180-2, in hex
// and in the RFC 4648 Base32 alphabet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "overlay/magnet_link.h"
#include "overlay/node.h"
#include "tests/support/temp_home.h"
#include "tests/overlay/offline_node.h"

namespace taliq::overlay {
namespace {

// Both constants spell the same 20 bytes: 40 hex digits of 4 bits, or 32 Base32 characters of 5
// bits. Tests can therefore compare either link form with AbcSha1().
constexpr char kHex[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr char kBase32[] = "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";

std::string AbcSha1() { return HexToBytes(kHex); }

TEST(MagnetParseTest, BitTorrentLinksWithTrackers) {
  // Covers repeated tr parameters, an unknown parameter between them, and an empty tr at the end,
  // which adds no tracker. Names and trackers are percent-decoded, so %2B yields a plus sign.
  const MagnetLink magnet =
      ParseMagnetLink(std::string("magnet:?xt=urn:btih:") + kHex +
                      "&dn=My%20Movie%2Bextra&tr=udp%3A%2F%2F127.0.0.1%3A6969&sm=ignored"
                      "&tr=http%3A%2F%2F127.0.0.2%2Fannounce&tr=");
  EXPECT_EQ(magnet.kind, MagnetKind::kBitTorrent);
  EXPECT_EQ(magnet.info_hash, kHex);
  EXPECT_EQ(magnet.name, "My Movie+extra");
  // Each tracker ends in a zero byte, the last one too. The explicit length keeps those zeros: 20
  // + 1 for the first and 25 + 1 for the second make 47.
  EXPECT_EQ(magnet.trackers, std::string("udp://127.0.0.1:6969\0http://127.0.0.2/announce\0", 47));
  // A BitTorrent hash is kept as hex text in info_hash, so the binary sha1 field stays empty.
  EXPECT_TRUE(magnet.sha1.empty());
}

// Parameter names and the urn prefix match in any letter case, while the name keeps its own. Of a
// bitprint value only the part before the dot is used, and a numbered "xt.1" counts as xt. A hash
// that cannot be used leaves sha1 empty but the name is still read, so callers must test sha1 and
// not the kind.
TEST(MagnetParseTest, OverlayLinks) {
  struct Case {
    std::string link;
    std::string sha1;
    std::string name;
  } cases[] = {
      {std::string("magnet:?xt=urn:sha1:") + kBase32 + "&dn=song.mp3", AbcSha1(), "song.mp3"},
      {std::string("MAGNET:?XT=URN:SHA1:") + kBase32 + "&DN=Song%20Two.MP3", AbcSha1(),
       "Song Two.MP3"},
      {std::string("magnet:?xt=urn:bitprint:") + kBase32 +
           ".QSO5XQUCK5WDOGJ4QKQ3LNDJCKHTCXH3TZBH6RA&dn=clip.avi",
       AbcSha1(), "clip.avi"},
      {std::string("magnet:?dn=x.ogg&xt.1=urn:sha1:") + kBase32, AbcSha1(), "x.ogg"},
      {"magnet:?xt=urn:sha1:SHORT&dn=a.mp3", "", "a.mp3"},
      {"magnet:?xt=urn:tree:tiger:ABC&dn=a.mp3", "", "a.mp3"},
      {"", "", ""},
      {"&&==&", "", ""},
  };
  for (const Case& c : cases) {
    const MagnetLink magnet = ParseMagnetLink(c.link);
    EXPECT_EQ(magnet.kind, MagnetKind::kOverlay) << c.link;
    EXPECT_EQ(magnet.sha1, c.sha1) << c.link;
    EXPECT_EQ(magnet.name, c.name) << c.link;
  }
}

// The node is built from process_, so process_ is declared first and is destroyed after it.
// TearDown drops the node before the base fixture goes away.
class AddMagnetTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    NodeOptions options = test::OfflineNodeOptions();
    node_ = std::make_unique<tzelk>(process_, std::move(options));
  }
  void TearDown() override { node_.reset(); }

  // Hands ownership of the waiting downloads to the caller and leaves the queue empty, so each
  // call sees what was added since the last one.
  std::vector<std::unique_ptr<tdownload>> Queued() { return node_->lista_down_temp.TakeAll(); }

  tprocess process_;
  std::unique_ptr<tzelk> node_;
};

// Without a handler in the slot the link is refused. With one, the hash may come as hex or Base32
// and arrives as 20 raw bytes. The overlay queue must stay empty throughout.
TEST_F(AddMagnetTest, BitTorrentLinksGoToTheSlot) {
  const std::string link =
      std::string("magnet:?xt=urn:btih:") + kHex + "&dn=film&tr=http%3A%2F%2F127.0.0.3%2Fa";
  EXPECT_FALSE(add_magnet_link(*node_, link));  // no client wired yet

  std::vector<std::unique_ptr<tdownload>> handed;
  // The handler holds a reference to the local vector, so it may run only while this test body
  // does.
  node_->bittorrent.load_magnet_torrent = [&](std::unique_ptr<tdownload> download) {
    handed.push_back(std::move(download));
  };
  EXPECT_TRUE(add_magnet_link(*node_, link));
  EXPECT_TRUE(add_magnet_link(*node_, std::string("magnet:?xt=urn:btih:") + kBase32));
  // Eight digits are too short, and forty letters z have the right length but are not hex. Both
  // are refused before the slot is called, so the count below stays at two.
  EXPECT_FALSE(add_magnet_link(*node_, "magnet:?xt=urn:btih:a9993e36&dn=short"));
  EXPECT_FALSE(add_magnet_link(*node_, "magnet:?xt=urn:btih:" + std::string(40, 'z')));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0]->state, TDownloadState::dlBittorrentMagnetDiscovery);
  EXPECT_EQ(handed[0]->hash_sha1, AbcSha1());
  EXPECT_EQ(handed[0]->title, "film");
  // Decoded trackers travel in url with their zero terminators: 18 characters and one zero byte.
  EXPECT_EQ(handed[0]->url, std::string("http://127.0.0.3/a\0", 19));
  EXPECT_EQ(handed[1]->hash_sha1, AbcSha1());
  EXPECT_TRUE(handed[1]->title.empty());
  EXPECT_TRUE(Queued().empty());
}

// The title is the name without its extension, and the file name gets the extension in lower case.
// Without a name, the hash in upper-case hex stands in. A name with no extension, or with a bare
// dot at its end, is refused. An overlong extension is cut to eight letters and moved into the
// name: "archive.abcdefghijkl" is stored as "sync_archive abcdefgh.raw".
TEST_F(AddMagnetTest, OverlayLinksBecomeDownloads) {
  const std::string sync = folders::GetSyncFolder();
  struct Case {
    std::string name_parameter;
    bool added;
    std::string title;
    std::string file_name;
    uint8_t tipo;
  } cases[] = {
      {"&dn=song.mp3", true, "song", "sync_song.mp3", 1},
      {"&dn=Clip%20One.AVI", true, "Clip One", "sync_Clip One.avi", 5},
      {"", true, std::string("magnet_") + "A9993E364706816ABA3E25717850C26C9CD0D89D",
       "sync_magnet_A9993E364706816ABA3E25717850C26C9CD0D89D.raw", 0},
      {"&dn=README", false, "", "", 0},
      {"&dn=name.", false, "", "", 0},
      {"&dn=archive.abcdefghijkl", true, "archive", "sync_archive abcdefgh.raw", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_parameter);
    EXPECT_EQ(
        add_magnet_link(*node_, std::string("magnet:?xt=urn:sha1:") + kBase32 + c.name_parameter),
        c.added);
    // Taking the queue inside the loop empties it, so each case counts its own download.
    auto queued = Queued();
    ASSERT_EQ(queued.size(), c.added ? 1u : 0u);
    if (!c.added) continue;
    const tdownload& d = *queued[0];
    EXPECT_EQ(d.hash_sha1, AbcSha1());
    EXPECT_EQ(d.crcsha1, CrcString(AbcSha1()));
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.tipo, c.tipo);
    // The links name no size, so the download starts with size 0.
    EXPECT_EQ(d.size, 0);
    EXPECT_EQ(d.param1, 0);
    // A file of the sync folder whose name begins "sync_", which the scan at a restart finds.
    EXPECT_EQ(d.filename, sync + c.file_name);
    EXPECT_TRUE(d.artist.empty());
    EXPECT_TRUE(d.url.empty());
  }
  EXPECT_FALSE(add_magnet_link(*node_, "magnet:?xt=urn:sha1:TOOSHORT&dn=a.mp3"));
  EXPECT_FALSE(add_magnet_link(*node_, "not a magnet at all"));
  EXPECT_TRUE(Queued().empty());
}

}  // namespace
}  // namespace taliq::overlay
