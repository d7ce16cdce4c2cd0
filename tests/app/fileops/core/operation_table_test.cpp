// The table of running file operations and the file system's lookup through
// it, with adapters reporting from other threads while operations come and go.
#include "app/fileops/core/operation_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace taliq::fileops {
namespace {

// Counts the reports that reach it and keeps the latest values. The fields are atomic because four
// adapter threads may report into these objects at once, and -1 marks a position or size not yet
// reported.
class CountingOperation final : public FileOperationLink {
 public:
  bool Terminating() const override { return terminating.load(); }
  void ReportTransfer(int64_t position, int64_t size) override {
    reports.fetch_add(1);
    last_position.store(position);
    last_size.store(size);
  }
  std::optional<TransferFileRecord> FileRecord(int32_t) const override { return std::nullopt; }

  std::atomic<bool> terminating{false};
  std::atomic<int> reports{0};
  std::atomic<int64_t> last_position{-1};
  std::atomic<int64_t> last_size{-1};
};

class OperationTableTest : public ::testing::Test {
 protected:
  // An installed lookup outlives its table, so it is cleared here to keep it from carrying over
  // into the next test.
  ~OperationTableTest() override { SetFileOperationLookup(nullptr); }
};

TEST_F(OperationTableTest, IdsAreStableAndNeverReused) {
  FileOperationTable table;
  auto a = std::make_shared<CountingOperation>();
  auto b = std::make_shared<CountingOperation>();
  const FileOperationId first = table.Add(a);
  const FileOperationId second = table.Add(b);
  EXPECT_EQ(first.value, 1u);
  EXPECT_EQ(second.value, 2u);
  table.Remove(first);
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(table.Find(second), b);  // the later one keeps its id
  // Adding the same operation again gives 3, not the freed 1, so an id held from before a removal
  // can't come to mean a later operation.
  EXPECT_EQ(table.Add(a).value, 3u);
  // A null operation gets id 0 and takes no row, and removing the unknown id 99 changes nothing:
  // the two rows left are b and the re-added a.
  EXPECT_EQ(table.Add(nullptr).value, 0u);
  table.Remove(FileOperationId{99});
  EXPECT_EQ(table.size(), 2u);
}

TEST_F(OperationTableTest, AdaptersFindTheOperationThroughTheInstalledLookup) {
  auto op = std::make_shared<CountingOperation>();
  FileOperationId id;
  {
    FileOperationTable table;
    id = table.Add(op);
    EXPECT_EQ(FindFileOperation(id), nullptr);  // not installed yet
    table.Install();
    TransferReporter reporter(id);
    reporter.Start(1000);
    EXPECT_TRUE(reporter.Chunk(500, 1000));
    // Start makes the first report and Chunk the second, whose position 500 is the one kept.
    EXPECT_EQ(op->reports.load(), 2);
    EXPECT_EQ(op->last_position.load(), 500);
    op->terminating = true;
    // False tells the adapter to stop, because the operation is now terminating.
    EXPECT_FALSE(reporter.Chunk(600, 1000));
  }
  // The table is gone; its lookup, still installed, finds nothing.
  EXPECT_EQ(FindFileOperation(id), nullptr);
}

TEST_F(OperationTableTest, LookupsOnWorkerThreadsWhileOperationsEnd) {
  FileOperationTable table;
  table.Install();
  constexpr int kOperations = 64;
  std::vector<FileOperationId> ids;
  std::vector<std::shared_ptr<CountingOperation>> ops;
  for (int i = 0; i < kOperations; ++i) {
    ops.push_back(std::make_shared<CountingOperation>());
    ids.push_back(table.Add(ops.back()));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> adapters;
  for (int t = 0; t < 4; ++t) {
    adapters.emplace_back([&, t] {
      for (int round = 0; !stop.load(); ++round) {
        // 7 and 64 share no factor, so 64 rounds take a thread through every id; thread 1 starts
        // with indexes 1, 8, 15. The ids vector is complete before any thread starts, so reading
        // it needs no lock.
        const FileOperationId id = ids[static_cast<size_t>((round * 7 + t) % kOperations)];
        TransferReporter reporter(id);
        reporter.Chunk(round, round + 1);
      }
    });
  }
  // Removal races with the lookups on purpose. The ops vector still owns each operation, so only
  // the table's entries vanish here.
  for (const FileOperationId& id : ids) table.Remove(id);
  stop = true;
  for (std::thread& thread : adapters) thread.join();
  EXPECT_EQ(table.size(), 0u);
  for (const FileOperationId& id : ids) EXPECT_EQ(FindFileOperation(id), nullptr);
}

}  // namespace
}  // namespace taliq::fileops
