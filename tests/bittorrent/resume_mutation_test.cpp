// Seeded mutations of resume files: loading never crashes, never reads outside the file, and
// a load that succeeds describes a consistent transfer inside the sync folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bittorrent/resume_file.h"
#include "tests/bittorrent/transfer_fixture.h"
#include "tests/support/mutation.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;

class ResumeMutation : public testing::TransferTest {};

TEST_F(ResumeMutation, LoadsOnlyConsistentTransfers) {
  std::vector<std::string> valid;
  std::string hash;
  // One seed has a single file and the other has two with a subfolder, so the mutations start from
  // both layouts. Each has 1000 bytes in four pieces.
  for (int variant = 0; variant < 2; ++variant) {
    auto transfer = variant == 0 ? Build("one", {{"a", 1000}}, 300, true)
                                 : Build("two", {{"a/b", 700}, {"c", 300}}, 256);
    transfer->addTracker("udp://second.invalid:1/announce");
    transfer->fpieces[0]->checked = true;
    BitTorrentDb_updateDbOnDisk(*transfer);
    std::ifstream in(transfer->ResumePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    transfer->_dbstream.Close();
    fs::remove(transfer->ResumePath());
    // One name for every mutant: the header's hash is the first variant's.
    if (variant == 0) hash = transfer->fhashvalue;
    // The hash fills bytes 1 to 20. Without the swap, the second seed would be refused for its
    // hash before the rest was read.
    bytes.replace(1, 20, hash);
    valid.push_back(bytes);
  }
  // The closing slash keeps a sibling folder whose name merely starts the same from passing as
  // inside.
  const std::string sync = fs::weakly_canonical(context_->sync_folder).string() + "/";
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        // The probe only supplies the path for the hash, and a separate transfer does the loading.
        tBittorrentTransfer probe(context_);
        probe.fhashvalue = hash;
        std::ofstream(probe.ResumePath(), std::ios::binary | std::ios::trunc) << bytes;
        auto transfer = std::make_unique<tBittorrentTransfer>(context_);
        transfer->fhashvalue = hash;
        // Any refusal is fine, so the checks below concern accepted files alone.
        if (BitTorrentDb_load(*transfer) != 0) return;
        // Stops here on zero, as the next check divides by it.
        ASSERT_GT(transfer->fpieceLength, 0u);
        // The count is rounded up: (1000 + 299) / 300 is 4.
        EXPECT_EQ(static_cast<int64_t>(transfer->fpieces.size()),
                  (transfer->fsize + transfer->fpieceLength - 1) / transfer->fpieceLength);
        int64_t offset = 0;
        for (const auto& file : transfer->ffiles) {
          // Files must follow each other without gap or overlap, as 0 and 700 do in the second
          // seed, and end at the total size.
          EXPECT_EQ(file->foffset, offset);
          offset += file->fsize;
          // Resolving the path first exposes links and parent steps, and rfind from position 0
          // tests for the prefix.
          EXPECT_EQ(fs::weakly_canonical(file->ffilename).string().rfind(sync, 0), 0u)
              << file->ffilename;
        }
        EXPECT_EQ(offset, transfer->fsize);
      },
      1500);
}

}  // namespace
}  // namespace taliq::bittorrent
