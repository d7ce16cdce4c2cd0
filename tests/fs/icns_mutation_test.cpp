// Seeded mutation test of the icon-family reader, the one parser of outside files in the file
// system's thumbnails. Run in the sanitizer stage; a failure names its seed
// (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/icns.h"
#include "tests/support/mutation.h"

namespace taliq {
namespace {

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string Family(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string body;
  for (const auto& [type, data] : elements) {
    body += type + Be32(static_cast<uint32_t>(data.size() + 8)) + data;
  }
  return "icns" + Be32(static_cast<uint32_t>(body.size() + 8)) + body;
}

TEST(IcnsMutationTest, EveryMutantIsReadInsideItsBytes) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + std::string(300, 'p');
  const std::vector<std::string> valid = {
      Family({{"TOC ", "toc"}, {"ic07", png}, {"ic10", png + "more"}}),
      Family({{"it32", std::string(64, '\0')}, {"t8mk", std::string(16, '\xff')}}),
      Family({{"zzzz", "?"}, {"ic08", "x"}, {"yyyy", ""}}),
      Family({}),
  };
  test::RunMutations(valid, [](const std::string& data) {
    const IcnsReadResult result = ReadIconFamily(data);
    if (!result.valid) {
      EXPECT_FALSE(result.error.empty());
      EXPECT_TRUE(result.icon.empty());
      return;
    }
    // The icon lies inside one element behind the file's own header.
    if (!result.icon.empty()) {
      EXPECT_LE(result.icon.size() + 16, data.size());
    }
    if (result.icon_size == 0) {
      EXPECT_TRUE(result.icon.empty());
    }
    for (const std::string& type : result.unsupported_types) EXPECT_EQ(type.size(), 4u);
  });
}

}  // namespace
}  // namespace taliq
