#include "fs/ssh2_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace taliq {
namespace {

// Blocks keep their bytes and alignment through a resize, and whatever is
// still out when the memory dies is freed with it (the leak checker of the
// address stage watches that).
TEST(Ssh2Memory, ResizeKeepsTheBytesAndLeftoversGoWithTheMemory) {
  Ssh2Memory memory;
  void* abstract = &memory;
  auto* kept = static_cast<char*>(Ssh2Memory::Allocate(30025, &abstract));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kept) % 16, 0u);
  std::memset(kept, 'k', 30025);
  void* dropped = Ssh2Memory::Allocate(100, &abstract);
  EXPECT_EQ(memory.blocks(), 2u);
  Ssh2Memory::Release(dropped, &abstract);
  Ssh2Memory::Release(nullptr, &abstract);
  EXPECT_EQ(memory.blocks(), 1u);
  kept = static_cast<char*>(Ssh2Memory::Resize(kept, 1 << 20, &abstract));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kept) % 16, 0u);
  EXPECT_EQ(kept[0], 'k');
  EXPECT_EQ(kept[30024], 'k');
  void* fresh = Ssh2Memory::Resize(nullptr, 64, &abstract);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(memory.blocks(), 2u);
}

}  // namespace
}  // namespace taliq
