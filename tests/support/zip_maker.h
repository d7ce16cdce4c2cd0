// Builds ZIP archives for tests with libzip, entry by entry, so a test can
// state names, modes and compression exactly (hostile names included).
//
// Thread safety: each call works on its own archive; callers may run in any
// thread.
#ifndef TALIQ_TESTS_SUPPORT_ZIP_MAKER_H_
#define TALIQ_TESTS_SUPPORT_ZIP_MAKER_H_

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace taliq::test {

struct ZipItem {
  std::string name;                              // taken raw; a trailing '/' makes a folder entry
  std::string content;                           // a link's target for a symbolic-link mode
  uint32_t mode = 0100644;                       // Unix mode kept in the external attributes
  std::optional<int32_t> method = std::nullopt;  // ZIP_CM_*; unset takes MakeZip's default
};

// Writes `path` anew (its folder made first) with exactly `items`, in order.
// Files without their own method are compressed with `default_method`.
// Fails the calling test on any libzip error.
inline void MakeZip(const std::filesystem::path& path, const std::vector<ZipItem>& items,
                    int32_t default_method = ZIP_CM_DEFLATE) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  ASSERT_NE(archive, nullptr);
  for (const ZipItem& item : items) {
    zip_int64_t index;
    if (item.name.ends_with("/")) {
      index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
      index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_RAW);
      ASSERT_GE(index, 0) << item.name;
      ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         item.method.value_or(default_method), 0),
                0);
    }
    ASSERT_GE(index, 0) << item.name;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     item.mode << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_ZIP_MAKER_H_
