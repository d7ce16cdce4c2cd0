// Sources the overlay DHT finds for a wanted file name their download by its handle; the
// download thread attaches them to that download, and frees those whose handle names nothing.
#include <gtest/gtest.h>

#include "foundation/sha1.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/sim.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::tSourceState;

// A complete-sources reply for `sha1` with one source at `ip`: LAN address, port, one
// supernode.
std::string SourcesReply(const std::string& sha1, uint32_t ip) {
  // The last byte of the literal, at offset 23, is the number of sources that follow.
  std::string d = std::string{char(dht::kPlain), char(dht::kSources)} + sha1 + "\x01\x01";
  dht::Put32(d, ip);
  // The length of the source's data: 4 + 2 + 4 + 2 bytes for LAN address, port, supernode address
  // and its port.
  d.push_back(12);
  dht::Put32(d, 0x0A00007F);
  dht::Put16(d, 4001);
  dht::Put32(d, 0x0B00007F);
  dht::Put16(d, 5000);
  return d;
}

TEST(DownloadDhtSources, FoundSourcesJoinTheDownloadTheirHandleNames) {
  EngineLists lists;
  for (int i = 0; i < 3; ++i) lists.download_list.push_back(std::make_unique<tdownload>());
  tdownload& wanted = *lists.download_list[1];
  tdownload& gone = *lists.download_list[2];
  wanted.hash_sha1 = Sha1Str("wanted");
  gone.hash_sha1 = Sha1Str("gone");
  const uint32_t handle = DownloadHandle(lists, wanted);
  // Asking again must give the same handle, since sources found later still carry the earlier one.
  EXPECT_EQ(DownloadHandle(lists, wanted), handle);
  EXPECT_NE(DownloadHandle(lists, *lists.download_list[0]), handle);
  // The handle is taken before the download is forgotten, so it was once valid and now names
  // nothing, although the download itself is still in the list.
  const uint32_t gone_handle = DownloadHandle(lists, gone);
  ForgetDownload(lists, gone);
  EXPECT_EQ(DownloadOfHandle(lists, gone_handle), nullptr);
  EXPECT_EQ(DownloadOfHandle(lists, handle), &wanted);

  dht::SimFabric fabric;
  dht::SimNode& node = fabric.AddNode(0x0200007F);
  node.engine().StartSourceSearch(wanted.hash_sha1, 0);
  node.engine().StartSourceSearch(gone.hash_sha1, 0);
  // Links the hash to the handle that the engine puts on each source it finds for it.
  node.engine().AddDownloadHash(wanted.hash_sha1, handle);
  node.engine().AddDownloadHash(gone.hash_sha1, gone_handle);
  // The replies are handed to the engine directly, so the fabric never has to run.
  node.engine().HandleDatagram(0x0900007F, 7000, SourcesReply(wanted.hash_sha1, 0x0900007F));
  node.engine().HandleDatagram(0x0900007F, 7000, SourcesReply(gone.hash_sha1, 0x0C00007F));

  std::vector<std::unique_ptr<trisorsa_download>> found;
  // The sources are moved out under the node's lock, and the test owns them from here on.
  node.Locked([&] { found = std::move(node.sources); });
  ASSERT_EQ(found.size(), 2u);
  auto stranger = std::make_unique<trisorsa_download>();
  stranger->ip = 0x0D00007F;
  // A handle that was not given to any download here, unlike the forgotten one above.
  stranger->handle_download = 999;
  found.push_back(std::move(stranger));

  // Three sources go in and one is attached. The call takes ownership of the whole list, so the
  // other two are freed rather than returned.
  EXPECT_EQ(AttachSources(lists, std::move(found), {}), 1u);
  ASSERT_EQ(wanted.lista_risorse.size(), 1u);
  EXPECT_TRUE(gone.lista_risorse.empty());
  EXPECT_TRUE(lists.download_list[0]->lista_risorse.empty());
  const trisorsa_download& s = *wanted.lista_risorse[0];
  EXPECT_EQ(s.download, &wanted);
  EXPECT_EQ(s.ip, 0x0900007Fu);
  EXPECT_EQ(s.ip_interno, 0x0A00007Fu);
  EXPECT_EQ(s.porta, 4001);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
}

}  // namespace
}  // namespace taliq::transfer::download::test
