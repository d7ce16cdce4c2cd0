#include "transfer/piece_write_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"

namespace taliq::transfer {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A file of `size` written bytes (not a hole, so there is something to write back).
platform::UniqueFd WrittenFile(const std::string& path, int64_t size) {
  platform::UniqueFd fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  const std::string block(static_cast<size_t>(kMiB), 'x');
  for (int64_t at = 0; at < size; at += kMiB) {
    EXPECT_EQ(::pwrite(fd.get(), block.data(), block.size(), at), static_cast<ssize_t>(kMiB));
  }
  return fd;
}

// Waits, at most 30 s, until `writer` has handled `ranges` ranges.
PieceWriteBack::Counts WaitHandled(const PieceWriteBack& writer, int64_t ranges) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (writer.counts().handled < ranges && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return writer.counts();
}

TEST(PieceWriteBackTest, ForcesTheFileOncePerThresholdOfPieces) {
  test::TempDir dir;
  constexpr int64_t kPiece = PieceWriteBack::kDurableEvery / 2;
  platform::UniqueFd file = WrittenFile(dir / "download", 5 * kPiece);
  PieceWriteBack writer;
  for (int64_t piece = 0; piece < 5; ++piece) writer.Add(file.get(), piece * kPiece, kPiece);
  const PieceWriteBack::Counts counts = WaitHandled(writer, 5);
  EXPECT_EQ(counts.handled, 5);
  EXPECT_EQ(counts.durable, 2);  // after the second and the fourth piece; the fifth waits
}

TEST(PieceWriteBackTest, OutlivesTheCallersDescriptorAndSkipsWhatItCannotWrite) {
  test::TempDir dir;
  PieceWriteBack writer;
  {
    platform::UniqueFd file = WrittenFile(dir / "download", PieceWriteBack::kDurableEvery);
    writer.Add(file.get(), 0, PieceWriteBack::kDurableEvery);
  }  // closed before the thread may have reached it
  writer.Add(-1, 0, kMiB);  // no descriptor: nothing queued
  platform::UniqueFd other = WrittenFile(dir / "other", kMiB);
  writer.Add(other.get(), 0, 0);   // empty range: nothing queued
  writer.Add(other.get(), -1, 1);  // before the file: nothing queued
  writer.Add(other.get(), 0, kMiB);
  const PieceWriteBack::Counts counts = WaitHandled(writer, 2);
  EXPECT_EQ(counts.handled, 2);
  EXPECT_EQ(counts.durable, 1);
}

// The descriptors open in this process.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(PieceWriteBackTest, EndsWithRangesStillQueuedAndClosesTheirDescriptors) {
  test::TempDir dir;
  platform::UniqueFd file = WrittenFile(dir / "download", 4 * kMiB);
  const size_t open_before = OpenDescriptors();
  auto writer = std::make_unique<PieceWriteBack>();
  for (int i = 0; i < 1000; ++i) writer->Add(file.get(), (i % 4) * kMiB, kMiB);
  EXPECT_LE(OpenDescriptors(), open_before + PieceWriteBack::kMaxQueued + 1);
  writer.reset();  // returns without handling the rest
  EXPECT_EQ(OpenDescriptors(), open_before);
}

}  // namespace
}  // namespace taliq::transfer
