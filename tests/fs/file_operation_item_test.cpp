// The items and kinds of file operations.
#include "fs/file_operation_item.h"

#include <gtest/gtest.h>

namespace taliq {
namespace {

// Pins the numbers 0 to 7 and their names together, so inserting or reordering a kind fails here.
// Code that stores or passes a kind as a number depends on this order.
TEST(FileOperationItem, KindsKeepTheirOrderAndNames) {
  const char* const names[] = {"copy",    "move",  "delete",  "encrypt",
                               "decrypt", "share", "receive", "download"};
  for (int i = 0; i < 8; ++i) {
    const std::optional<TZEMProcessType> type = ProcessTypeFromOrdinal(i);
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(static_cast<int>(*type), i);
    EXPECT_EQ(ProcessTypeName(*type), names[i]);
  }
  // The values just outside the range, -1 and 8, give no kind instead of an invalid enum value.
  EXPECT_EQ(ProcessTypeFromOrdinal(-1), std::nullopt);
  EXPECT_EQ(ProcessTypeFromOrdinal(8), std::nullopt);
}

TEST(FileOperationItem, ACallersItemHasPathFolderAndAdapterOnly) {
  struct Case {
    const char* path;
    const char* source;
  };
  // Source is the path up to and including its last separator. A separator at the very end is
  // passed over, so "/home/ada/Photos/" gives "/home/ada/". A backslash counts as a separator too,
  // and a bare name gives an empty Source.
  const Case cases[] = {
      {"/home/ada/Notes.txt", "/home/ada/"},
      {"/home/ada/Photos/", "/home/ada/"},
      {"zelk://1F2E3D4C/Documents/a.pdf", "zelk://1F2E3D4C/Documents/"},
      {"C:\\Users\\ada\\b.txt", "C:\\Users\\ada\\"},
      {"loose.txt", ""},
  };
  // A made-up address that is only compared, so building an item must not dereference the adapter.
  auto* adapter = reinterpret_cast<tfs_taliq_adapter*>(0x1000);
  for (const Case& c : cases) {
    const TAdapterFileInfo item = FileOperationItem(c.path, adapter);
    EXPECT_EQ(item.FileName, c.path);
    EXPECT_EQ(item.Source, c.source) << c.path;
    EXPECT_EQ(item.Adapter, adapter);
    // This holds for the path with a trailing slash as well: the item is not marked as a folder
    // from its spelling.
    EXPECT_FALSE(item.isDirectory);
    EXPECT_FALSE(item.isProcessed);
    EXPECT_TRUE(item.Error.empty());
    EXPECT_EQ(item.FileSize, 0);
    EXPECT_EQ(item.FileProgress, 0);
    EXPECT_EQ(item.DirectoryIndex, 0);
    EXPECT_FALSE(item.Paused);
    EXPECT_TRUE(item.PIN.empty());
    EXPECT_TRUE(item.GUID.empty());
  }
}

}  // namespace
}  // namespace taliq
