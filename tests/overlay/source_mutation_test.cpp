// Seeded mutations of what peers and links hand the source operations: packed and text
// alternate sources, stored source lists, reply headers and magnet links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/address_policy.h"
#include "overlay/download_sources.h"
#include "overlay/http_header.h"
#include "overlay/magnet_link.h"
#include "overlay/wire_fields.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

// Packs two address and port pairs into 4 + 2 + 4 + 2 = 12 bytes, the form in which the parsers
// below receive a source.
std::string Entry(const char* a, uint16_t pa, const char* b, uint16_t pb) {
  std::string out;
  wire::PutU32(out, dotstring_to_ipint(a));
  wire::PutU16(out, pa);
  wire::PutU32(out, dotstring_to_ipint(b));
  wire::PutU16(out, pb);
  return out;
}

// Every source a list holds keeps the rules, whatever came in.
void CheckSources(const tdownload& download) {
  // Addresses and ports must not be zero, the server list is bounded, and the back pointer must
  // name the download that owns the source.
  for (const auto& source : download.lista_risorse) {
    EXPECT_NE(source->ip, 0u);
    EXPECT_NE(source->porta, 0);
    EXPECT_FALSE(isAntiP2PIP(source->ip));
    EXPECT_LE(source->his_servers.size(), trisorsa_download::kMaxServers);
    EXPECT_EQ(source->download, &download);
  }
}

// Feeds each mutated input to both readers, first as packed sources from a peer and then as a
// stored list, into one download. The sources found are then written out again, so the writers'
// size limits are tested on whatever the readers let through.
TEST(SourceMutationTest, PackedAndStoredSources) {
  std::string many;
  for (int i = 1; i <= 12; ++i) {
    // Twelve sources share one first address and differ in the second, so the list is longer than
    // a pair or two.
    many += Entry("203.0.113.1", 5000, ("198.51.100." + std::to_string(i)).c_str(), 4000);
  }
  const std::vector<std::string> valid = {
      Entry("203.0.113.1", 5000, "198.51.100.1", 4000) +
          Entry("203.0.113.2", 5001, "198.51.100.2", 4001),
      many,
      Entry("203.0.113.9", 5000, "198.51.100.9", 4000) + std::string(5, '\0') + "\x01\x02",
  };
  DownloadSourceHooks hooks;
  // The callback reads stored sources twice per input, so a pause would add up over the whole run.
  hooks.stored_source_pause_ms = 0;
  test::RunMutations(valid, [&](const std::string& input) {
    tdownload download;
    parse_Binary_altsources(download, input);
    // A source needs a full kAltSourceSize bytes, so leftover bytes at the end must not produce
    // one.
    EXPECT_LE(download.lista_risorse.size(), input.size() / kAltSourceSize);
    // Checked before the stored lists are added, because this rule is asked of packed sources here
    // and CheckSources does not include it.
    for (const auto& source : download.lista_risorse) EXPECT_FALSE(ip_firewalled(source->ip));
    add_sources(download, input, true, hooks);
    add_sources(download, input, false, hooks);
    // The bound covers all three calls, since they fill the same list.
    EXPECT_LE(download.lista_risorse.size(), 3 * kMaxStoredSourcesRead);
    CheckSources(download);
    EXPECT_LE(get_serialized_altsources(download).size(),
              kMaxStoredSourcesWritten * kStoredSourceSize);
    EXPECT_LE(get_altsource_string(download, nullptr).size(), kMaxAltSourceBytes);
  });
}

// One text yields at most one source. The address passed as the third argument must not be
// accepted as a source; the first sample names it in its second half, so mutations can move it
// around.
TEST(SourceMutationTest, TextAlternateSources) {
  const std::vector<std::string> valid = {
      "203.0.113.1:5000|198.51.100.1:4000",
      "203.0.113.200:65535|198.51.100.254:1",
      "1.2.3.4:1|5.6.7.8:2",
  };
  test::RunMutations(valid, [](const std::string& input) {
    tdownload download;
    parse_alternate_source(download, input, "198.51.100.1", {});
    ASSERT_LE(download.lista_risorse.size(), 1u);
    CheckSources(download);
    for (const auto& source : download.lista_risorse) {
      EXPECT_FALSE(ip_firewalled(source->ip));
      EXPECT_NE(ipint_to_dotstring(source->ip), "198.51.100.1");
    }
  });
}

TEST(SourceMutationTest, ReplyHeaders) {
  const std::vector<std::string> valid = {
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nX-My-Nick: taliq_0a0b@????\r\n"
      "X-Alt: 203.0.113.1:5000|198.51.100.1:4000\r\n\r\n",
      "HTTP/1.1 503 Busy\r\nX-Queue: 3\r\n: x\r\nname:\r\n",
      std::string("K:\0v\r\n\r\n", 7),
  };
  test::RunMutations(valid, [](const std::string& input) {
    HttpHeaderList list;
    ParseHTTPHeader(list, input);
    size_t lines = 0;
    // Counts line ends without overlap, stepping over both characters. Each pair needs a complete
    // line, so there cannot be more pairs than line ends.
    for (size_t at = input.find("\r\n"); at != std::string::npos; at = input.find("\r\n", at + 2)) {
      ++lines;
    }
    EXPECT_LE(list.size(), lines);
    for (const auto& [name, value] : list) {
      EXPECT_FALSE(name.empty());
      EXPECT_FALSE(value.empty());
      EXPECT_EQ(name.find("\r\n"), std::string::npos);
      EXPECT_EQ(value.find("\r\n"), std::string::npos);
    }
    // Drains the list through the lookup. The loop depends on each call removing exactly one pair.
    while (!list.empty()) {
      // Must be a copy: the lookup removes the pair, and a reference into it would dangle.
      const std::string name = list.front().first;
      const size_t before = list.size();
      EXPECT_FALSE(FindHTTPValue(list, name).empty());
      EXPECT_EQ(list.size(), before - 1);
    }
  });
}

class MagnetMutationTest : public test::TempHomeTest {};

// The samples carry parent-directory steps, plain and percent-encoded, an encoded zero byte and a
// long extension. Whatever the name decodes to, the resulting download must stay inside the sync
// folder.
TEST_F(MagnetMutationTest, MagnetLinks) {
  const std::vector<std::string> valid = {
      "magnet:?xt=urn:btih:a9993e364706816aba3e25717850c26c9cd0d89d&dn=a%20b&tr=udp%3A%2F%2F"
      "127.0.0.1%3A6969&tr=http%3A%2F%2F127.0.0.2%2F",
      "magnet:?xt=urn:sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5&dn=..%2F..%2Fetc%2Fpasswd.mp3",
      "magnet:?xt=urn:bitprint:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5.QSO5XQUCK5WDOGJ4QKQ3&dn=c.avi",
      "magnet:?xt.1=urn:sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5&dn=%2e%2e%2f%00x.extension12",
  };
  test::RunMutations(valid, [](const std::string& input) {
    const MagnetLink magnet = ParseMagnetLink(input);
    // A hash is either complete or absent; a shortened one must not get through.
    EXPECT_TRUE(magnet.sha1.empty() || magnet.sha1.size() == 20);
    if (magnet.kind == MagnetKind::kBitTorrent) {
      EXPECT_TRUE(magnet.sha1.empty());
    }
    const std::string sync = "/sync-folder/";
    auto download = MagnetDownload(magnet, sync);
    // A link that makes no download yields null, which is a valid outcome for mutated input.
    if (!download) return;
    EXPECT_EQ(download->hash_sha1.size(), 20u);
    // The file stays one name inside the sync folder.
    ASSERT_EQ(download->filename.rfind(sync, 0), 0u);
    // The search starts behind the folder, whose own path has slashes. A name such as
    // "../../etc/passwd.mp3" must therefore have lost all of its slashes.
    EXPECT_EQ(download->filename.find('/', sync.size()), std::string::npos) << download->filename;
  });
}

}  // namespace
}  // namespace taliq::overlay
