// The unpacker on packages built here: every way an entry's bytes reach its
// file (stored, deflated in memory, inflated in steps when large, copied in
// steps when large and stored, through libzip for other methods), the folders and modes it makes,
// damaged data on each way, the data-offset reader on real archives of the zip program (zip64
// included), and seeded mutations of whole packages, whose unpacked files must always match what
// libzip itself reads.
#include "setup/engine/package_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/spawn.h"
#include "setup/engine/zip_data_offsets.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_maker.h"

namespace taliq::setup {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Item = test::ZipItem;
using test::MakeZip;

// Text that deflates about 3:1, varied enough to use every kind of block.
std::string Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"int ", "return ", "struct ", "(void)", ";\n", "{\n",
                                       "}\n",  "const ",  "char* ",  "size",   "0x",  " = "};
  std::string text;
  uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 12];
    text += static_cast<char>('a' + (state >> 8) % 26);
  }
  text.resize(size);
  return text;
}

uint32_t Mode(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Case {
  const char* label;
  std::vector<Item> items;
  std::vector<std::string> top_level;
};

// An archive of about 20 MiB: the unpacker lets its pages go behind it in
// steps of a few MiB while the workers still read entries, and a large
// entry in the middle is read by the creating thread.
std::vector<Item> ManyEntries() {
  std::vector<Item> items;
  for (uint32_t i = 0; i < 300; ++i) {
    items.push_back({"many/" + std::to_string(i), Text(64 << 10, 100 + i), 0100644,
                     i % 2 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE});
    if (i == 150) items.push_back({"many/large", Text(17 << 20, 99)});
  }
  return items;
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"deflated small, empty and executable",
       {{"app/", "", 040755},
        {"app/empty", ""},
        {"app/one", "x"},
        {"app/run", Text(100000, 1), 0100755},
        {"notes.txt", Text(5000, 2)}},
       {"app", "notes.txt"}},
      {"stored",
       {{"lib/a.so", Text(70000, 3), 0100644, ZIP_CM_STORE},
        {"lib/empty", "", 0100644, ZIP_CM_STORE}},
       {"lib"}},
      {"one entry past the in-memory limit", {{"big/data", Text(17 << 20, 4)}}, {"big"}},
      {"entries just past the workers' limit, deflated and stored",
       {{"big/deflated", Text((8 << 20) + 1, 12)},
        {"big/stored", Text((9 << 20) + 7, 13), 0100755, ZIP_CM_STORE},
        {"big/after", Text(1000, 14)}},
       {"big"}},
      {"folders left and come back to, made without their own entries",
       {{"a/x", "1"}, {"b/y", "2"}, {"a/c/z", "3"}, {"a/w", "4"}, {"b/d/e/f", "5"}},
       {"a", "b"}},
      {"an archive read and let go in steps", ManyEntries(), {"many"}},
  };
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0) {
    cases.push_back({"bzip2 through libzip",
                     {{"t/plain", Text(3000, 5)}, {"t/bz", Text(30000, 6), 0100755, ZIP_CM_BZIP2}},
                     {"t"}});
  }
  return cases;
}

TEST(PackageUnpackTest, EveryEntryArrivesWithItsBytesAndMode) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    MakeZip(zip, c.items);
    const fs::path product = dir.path() / "product";
    fs::create_directories(product);
    uint64_t last_done = 0;
    const UnpackResult result =
        UnpackPackage(zip.string(), product.string() + "/", uint64_t{1} << 30,
                      [&](uint64_t done, uint64_t) {
                        EXPECT_GE(done, last_done);
                        last_done = done;
                      },
                      {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.top_level, c.top_level);
    uint64_t total = 0;
    for (const Item& item : c.items) {
      const fs::path path = product / item.name;
      if (item.name.ends_with("/")) {
        EXPECT_TRUE(fs::is_directory(path)) << item.name;
        continue;
      }
      EXPECT_EQ(ReadFile(path), item.content) << item.name;
      EXPECT_EQ(Mode(path), (item.mode & 0111) != 0 ? 0755u : 0644u) << item.name;
      total += item.content.size();
    }
    EXPECT_EQ(result.bytes, total);
    EXPECT_EQ(last_done, total);
  }
}

TEST(PackageUnpackTest, ModesHoldUnderATightUmask) {
  const TempDir dir;
  const fs::path zip = dir.path() / "p.zip";
  MakeZip(zip, {{"app/run", "#!/bin/sh\n", 0100775}, {"app/data", "d", 0100666}});
  const mode_t saved = ::umask(077);
  const UnpackResult result = UnpackPackage(zip.string(), dir / "", 1 << 20, nullptr, {});
  ::umask(saved);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(Mode(dir.path() / "app/run"), 0755u);
  EXPECT_EQ(Mode(dir.path() / "app/data"), 0644u);
}

// A file whose name a folder already holds cannot be made: the package fails on it, whether
// the workers make it (small) or the unpacker itself (large), and
// nothing is left behind.
TEST(PackageUnpackTest, AFileWhereAFolderIsFailsThePackage) {
  const Item cases[] = {
      {"pkg/a", Text(5000, 3)},
      {"pkg/a", Text(3 << 20, 4)},
  };
  for (const Item& file : cases) {
    SCOPED_TRACE(file.content.size());
    const TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    MakeZip(zip, {{"pkg/a/", "", 040755}, {"pkg/a/b", "b"}, file, {"pkg/c", Text(4000, 5)}});
    const fs::path product = dir.path() / "product";
    fs::create_directories(product);
    const UnpackResult result =
        UnpackPackage(zip.string(), product.string(), uint64_t{1} << 30, nullptr, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot create pkg/a");
    EXPECT_TRUE(fs::is_empty(product));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"p.zip", "product"}));
  }
}

// The offset of the only entry's data: it ends where the central directory
// begins (libzip writes no data descriptor).
uint64_t OnlyEntryData(const std::string& bytes, uint64_t compressed) {
  uint32_t directory = 0;
  std::memcpy(&directory, bytes.data() + bytes.size() - 22 + 16, 4);
  return directory - compressed;
}

TEST(PackageUnpackTest, DamagedDataFailsOnEveryRouteAndLeavesNothing) {
  const std::vector<Item> packages = {
      {"pkg/small", Text(50000, 7)},
      {"pkg/stored", Text(50000, 8), 0100644, ZIP_CM_STORE},
      {"pkg/large", Text(17 << 20, 9)},
      {"pkg/stored-large", Text(9 << 20, 15), 0100644, ZIP_CM_STORE},
  };
  for (const Item& item : packages) {
    SCOPED_TRACE(item.name);
    const TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    MakeZip(zip, {item});
    int error = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
    zip_discard(archive);
    std::string bytes = ReadFile(zip);
    bytes[OnlyEntryData(bytes, st.comp_size) + st.comp_size / 2] ^= 0x10;
    WriteFile(zip, bytes);
    const fs::path product = dir.path() / "product";
    fs::create_directories(product);
    const UnpackResult result =
        UnpackPackage(zip.string(), product.string(), uint64_t{1} << 30, nullptr, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "damaged entry (CRC or data error): " + item.name);
    EXPECT_TRUE(fs::is_empty(product));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::vector<std::string>{"p.zip", "product"}));
  }
}

// A large deflated entry is inflated in steps: a stream that holds more or
// fewer bytes than the entry declares fails it as soon as that shows, with
// the CRC of the declared bytes no help. Both headers declare the size, so
// libzip's own consistency check passes.
TEST(PackageUnpackTest, LargeEntryWhoseStreamDisagreesWithItsSizeFails) {
  const std::string text = Text(17 << 20, 21);
  for (const int32_t change : {-1, 1, -(1 << 20)}) {
    SCOPED_TRACE(change);
    const TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    MakeZip(zip, {{"pkg/large", text}});
    std::string bytes = ReadFile(zip);
    const uint32_t declared = static_cast<uint32_t>(static_cast<int64_t>(text.size()) + change);
    uint32_t directory = 0;
    std::memcpy(&directory, bytes.data() + bytes.size() - 22 + 16, 4);
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    ASSERT_EQ(bytes.compare(directory, 4, "PK\x01\x02"), 0);
    std::memcpy(bytes.data() + 22, &declared, 4);
    std::memcpy(bytes.data() + directory + 24, &declared, 4);
    WriteFile(zip, bytes);
    const fs::path product = dir.path() / "product";
    fs::create_directories(product);
    const UnpackResult result =
        UnpackPackage(zip.string(), product.string(), uint64_t{1} << 30, nullptr, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "damaged entry (CRC or data error): pkg/large");
    EXPECT_TRUE(fs::is_empty(product));
  }
}

TEST(PackageUnpackTest, CancelledBeforeTheFirstEntryLeavesNothing) {
  const TempDir dir;
  const fs::path zip = dir.path() / "p.zip";
  MakeZip(zip, {{"a/b", "x"}});
  std::stop_source stop;
  stop.request_stop();
  const UnpackResult result =
      ExtractPackage(zip.string(), dir / "product", 1 << 20, nullptr, stop.get_token());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "cancelled");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Archives of the zip program, whose headers carry extra fields and, with
// -fz, zip64 records: each stored entry's offset must point at its bytes.
TEST(ZipDataOffsetsTest, PointAtTheDataOfArchivesOfTheZipProgram) {
  struct Variant {
    const char* label;
    std::vector<std::string> options;
  };
  const std::vector<Variant> variants = {{"plain", {"-0"}}, {"zip64", {"-0", "-fz"}}};
  const std::map<std::string, std::string> files = {
      {"tree/a.txt", Text(3000, 10)}, {"tree/sub/b.bin", Text(20000, 11)}, {"tree/c", ""}};
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.label);
    const TempDir dir;
    for (const auto& [name, content] : files) WriteFile(dir.path() / name, content);
    std::vector<std::string> args = {"-c", "cd \"$1\" && shift && zip -qrX \"$@\"", "sh",
                                     dir.path().string()};
    args.insert(args.end(), variant.options.begin(), variant.options.end());
    args.push_back("p.zip");
    args.push_back("tree");
    ASSERT_EQ(platform::RunProgram("sh", args), 0);
    const std::string bytes = ReadFile(dir.path() / "p.zip");
    int error = 0;
    // Without the consistency checks, which refuse the zip64 variant: the
    // reader must find its offsets all the same.
    zip_t* archive = zip_open((dir / "p.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    }
    zip_discard(archive);
    const std::vector<uint64_t> offsets = FindEntryDataOffsets(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), names);
    ASSERT_EQ(offsets.size(), names.size());
    size_t checked = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_NE(offsets[i], kNoDataOffset) << names[i];
      const auto file = files.find(names[i]);
      if (file == files.end()) continue;
      EXPECT_EQ(bytes.substr(offsets[i], file->second.size()), file->second) << names[i];
      ++checked;
    }
    EXPECT_EQ(checked, files.size());
  }
}

TEST(ZipDataOffsetsTest, NamesThatDisagreeOrNoEndRecordGiveNoOffset) {
  const TempDir dir;
  const fs::path zip = dir.path() / "p.zip";
  MakeZip(zip, {{"a", "1", 0100644, ZIP_CM_STORE}, {"b", "2", 0100644, ZIP_CM_STORE}});
  const std::string bytes = ReadFile(zip);
  const auto span = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const std::vector<uint64_t> good = FindEntryDataOffsets(span(bytes), {"a", "b"});
  ASSERT_NE(good[0], kNoDataOffset);
  EXPECT_EQ(bytes[good[0]], '1');
  EXPECT_EQ(bytes[good[1]], '2');
  EXPECT_EQ(FindEntryDataOffsets(span(bytes), {"a", "c"}),
            (std::vector<uint64_t>{good[0], kNoDataOffset}));
  EXPECT_EQ(FindEntryDataOffsets(span(bytes), {"a"}), std::vector<uint64_t>{kNoDataOffset});
  const std::string cut = bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(FindEntryDataOffsets(span(cut), {"a", "b"}), (std::vector<uint64_t>(2, kNoDataOffset)));
}

// The walk hands back the local headers and the central records it went
// past, each in steps, in order and within their part of the archive, and
// finds the same offsets as without it: an archive of large entries, whose
// local headers lie far apart, and one of many small entries with long
// names, whose central directory spans several steps.
TEST(ZipDataOffsetsTest, LetsGoOfTheHeadersItWentPast) {
  struct Shape {
    uint32_t entries;
    size_t size;
    size_t name_size;
    bool many_local_steps;
  };
  for (const Shape& shape : {Shape{40, 300 << 10, 3, true}, Shape{14000, 10, 120, false}}) {
    SCOPED_TRACE(shape.entries);
    const TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    std::vector<Item> items;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < shape.entries; ++i) {
      std::string name = "f" + std::to_string(i);
      name.resize(std::max(name.size(), shape.name_size), 'n');
      items.push_back({name, Text(shape.size, 200 + i), 0100644, ZIP_CM_STORE});
      names.push_back(items.back().name);
    }
    MakeZip(zip, items);
    const std::string bytes = ReadFile(zip);
    uint32_t directory = 0;
    std::memcpy(&directory, bytes.data() + bytes.size() - 22 + 16, 4);
    const std::span archive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<std::pair<uint64_t, uint64_t>> released;
    const std::vector<uint64_t> offsets = FindEntryDataOffsets(
        archive, names, [&](uint64_t from, uint64_t to) { released.emplace_back(from, to); });
    EXPECT_EQ(offsets, FindEntryDataOffsets(archive, names));
    uint64_t local_last = 0;
    uint64_t central_last = directory;
    size_t local_steps = 0;
    size_t central_steps = 0;
    for (const auto& [from, to] : released) {
      EXPECT_LT(from, to);
      EXPECT_LE(to, bytes.size());
      if (from < directory) {
        EXPECT_EQ(from, local_last);
        EXPECT_LE(to, directory);
        local_last = to;
        ++local_steps;
      } else {
        EXPECT_EQ(from, central_last);
        central_last = to;
        ++central_steps;
      }
    }
    EXPECT_GE(shape.many_local_steps ? local_steps : central_steps, 3u);
  }
}

// What libzip itself reads from each file entry of `zip`, by name; empty
// when it refuses the archive or an entry.
std::map<std::string, std::string> ReadWithLibzip(const fs::path& zip, bool& refused) {
  std::map<std::string, std::string> files;
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  refused = archive == nullptr;
  if (refused) return files;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0) && !refused; ++i) {
    const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name.ends_with("/")) continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    refused = file == nullptr;
    std::string content;
    char buffer[4096];
    for (zip_int64_t n; file != nullptr && (n = zip_fread(file, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        refused = true;
        break;
      }
      content.append(buffer, static_cast<size_t>(n));
    }
    if (file != nullptr) zip_fclose(file);
    files[name] = content;
  }
  zip_discard(archive);
  return files;
}

// Mutated packages never crash the unpacker, and whatever it unpacks is
// byte for byte what libzip reads from the same archive.
TEST(PackageUnpackMutationTest, UnpackedFilesAlwaysMatchLibzip) {
  const TempDir dir;
  std::vector<std::string> valid;
  for (const std::vector<Item>& items : std::vector<std::vector<Item>>{
           {{"app/", "", 040755},
            {"app/a", Text(700, 12)},
            {"app/b", Text(90, 13), 0100644, ZIP_CM_STORE},
            {"z", Text(2000, 14), 0100755}},
           {{"one", Text(300, 15)}, {"two/x", "", 0100644, ZIP_CM_STORE}}}) {
    MakeZip(dir.path() / "valid.zip", items);
    valid.push_back(ReadFile(dir.path() / "valid.zip"));
  }
  const fs::path zip = dir.path() / "m.zip";
  const fs::path product = dir.path() / "product";
  test::RunMutations(
      valid,
      [&](const std::string& mutant) {
        WriteFile(zip, mutant);
        fs::remove_all(product);
        fs::create_directories(product);
        const UnpackResult result =
            UnpackPackage(zip.string(), product.string() + "/", 1 << 20, nullptr, {});
        if (!result.ok) {
          EXPECT_TRUE(fs::is_empty(product));
          return;
        }
        bool refused = false;
        const std::map<std::string, std::string> expected = ReadWithLibzip(zip, refused);
        ASSERT_FALSE(refused) << "unpacked an archive libzip refuses";
        for (const auto& [name, content] : expected) {
          EXPECT_EQ(ReadFile(product / name), content) << name;
        }
      },
      1000);
}

}  // namespace
}  // namespace taliq::setup
