// Torrents made at test time by Debian's mktorrent and transmission-create load with the same
// info hash, name, piece length and file list as transmission-show prints for them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bittorrent/byte_stream.h"
#include "bittorrent/torrent_parser.h"
#include "foundation/encodings.h"
#include "tests/support/temp_home.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;

// Runs an argument vector without a shell and returns its standard output.
std::string RunTool(const std::vector<std::string>& args, int* status) {
  // `out[0]` is the end the parent reads and `out[1]` the end the tool writes to.
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // The pointers borrow the strings of `args`, which live on in the child's copy of memory until
    // execvp replaces it. If execvp fails, the child leaves with 127, so the caller sees a
    // non-zero status.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now; otherwise read would never report the end of the
  // output. Reading to that end before waitpid keeps a tool that prints more than the pipe holds
  // from blocking forever.
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, got);
  ::close(out[0]);
  ::waitpid(pid, status, 0);
  return text;
}

struct Shown {
  std::string hash;
  std::string name;
  // In bytes, although the tool prints KiB or MiB.
  int64_t piece_size = 0;
  std::vector<std::string> files;
};

// Reads what transmission-show prints: "Name:", "Hash:", "Piece Size:" and the FILES lines
// ("  path (size)").
Shown Show(const std::string& torrent) {
  int status = 0;
  std::istringstream in(RunTool({"transmission-show", torrent}, &status));
  EXPECT_EQ(status, 0);
  Shown shown;
  std::string line;
  // Once the FILES heading is seen, each later line is taken as a file and never as a field.
  bool files = false;
  while (std::getline(in, line)) {
    if (line == "FILES") {
      files = true;
      continue;
    }
    if (files) {
      // The last " (" is searched for, so a name with a bracket of its own stays whole. In "
      // a.txt (5 kB)" it is at 7, and 7 - 2 gives the five characters after the indent.
      if (line.size() > 2 && line.back() == ')') {
        shown.files.push_back(line.substr(2, line.rfind(" (") - 2));
      }
      continue;
    }
    // Gives an empty string unless the line starts with exactly two spaces and the label, so lines
    // that don't match leave the values found earlier alone.
    auto field = [&](const std::string& label) -> std::string {
      const std::string prefix = "  " + label + ": ";
      return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
    };
    if (auto v = field("Name"); !v.empty()) shown.name = v;
    if (auto v = field("Hash"); !v.empty()) shown.hash = v;
    if (auto v = field("Piece Size"); !v.empty()) {
      // stod stops at the unit: "32.00 KiB" gives 32 * 1024 = 32768 and "4.00 MiB" gives 4 *
      // 1048576 = 4194304. Text without "MiB" counts as KiB.
      const double number = std::stod(v);
      const int64_t unit = v.find("MiB") != std::string::npos ? 1 << 20 : 1 << 10;
      shown.piece_size = static_cast<int64_t>(number * unit);
    }
  }
  // The test sorts its own list as well, so the order of files inside the torrent does not matter.
  std::sort(shown.files.begin(), shown.files.end());
  return shown;
}

// Makes the parent folders first; a size of 0 leaves an empty file.
void WriteFile(const fs::path& path, size_t size, char fill) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct ToolCase {
  std::string name;
  bool mktorrent;
  std::string layout;  // "single", "nested", "unicode"
  // Must be a power of two, since mktorrent is given an exponent and the piece length is later
  // compared exactly.
  int piece_kib;
  bool is_private;
  int tiers;
};

class TorrentTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TorrentTools, InfoHashNameAndFilesMatchTransmissionShow) {
  const ToolCase& c = GetParam();
  test::TempDir dir;
  fs::path content;
  if (c.layout == "single") {
    content = dir.path() / "single.bin";
    WriteFile(content, 300000, 's');
  } else {
    const std::string top = c.layout == "unicode" ? "Über ñame ✓" : "album";
    content = dir.path() / top;
    WriteFile(content / "a.txt", 5000, 'a');
    WriteFile(content / "deep" / "er" / "b.bin", 200000, 'b');
    WriteFile(content / (c.layout == "unicode" ? "日本語.txt" : "c.txt"), 70000, 'c');
    // Only the mktorrent cases carry an empty file.
    if (c.mktorrent) WriteFile(content / "zero", 0, 'z');
  }
  const std::string torrent = dir / "made.torrent";
  std::vector<std::string> args;
  if (c.mktorrent) {
    // mktorrent takes the piece length as a power of two in bytes: 32 KiB stops at 15 and 4096 KiB
    // at 22.
    int exponent = 10;
    while ((1 << (exponent - 10)) < c.piece_kib) ++exponent;
    args = {"mktorrent", "-l", std::to_string(exponent), "-o", torrent};
    for (int t = 0; t < c.tiers; ++t) {
      args.push_back("-a");
      args.push_back("http://tracker" + std::to_string(t) + ".invalid/announce");
    }
    if (c.is_private) args.push_back("-p");
  } else {
    args = {"transmission-create", "-s", std::to_string(c.piece_kib), "-o", torrent};
    for (int t = 0; t < c.tiers; ++t) {
      args.push_back("-t");
      args.push_back("udp://tracker" + std::to_string(t) + ".invalid:6969/announce");
    }
    if (c.is_private) args.push_back("-p");
  }
  // The content path is the one argument without an option, so it follows them all.
  args.push_back(content.string());
  int status = 0;
  RunTool(args, &status);
  ASSERT_EQ(status, 0) << args[0];

  const Shown shown = Show(torrent);
  FileStream stream;
  ASSERT_TRUE(stream.Open(torrent, FileStream::Mode::kRead));
  TTorrentParser parser;
  ASSERT_TRUE(parser.Load(stream));
  EXPECT_FALSE(parser.Refused()) << parser.Errors().front();
  EXPECT_EQ(parser.isPrivate(), c.is_private);
  // A lone tracker is expected to leave this list empty; with three tiers it holds three.
  EXPECT_EQ(parser.Announces().size(), c.tiers > 1 ? static_cast<size_t>(c.tiers) : 0u);

  std::string hex = BytesToHex(parser.HashValue());
  std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
  EXPECT_EQ(hex, shown.hash);
  EXPECT_EQ(parser.Name(), shown.name);
  EXPECT_EQ(parser.PieceLength(), shown.piece_size);
  // Checked against the requested size too, so it does not rest on the text transmission-show
  // prints.
  EXPECT_EQ(parser.PieceLength(), c.piece_kib * 1024);
  std::vector<std::string> ours;
  for (const auto& file : parser.Files()) {
    // No separator is put between Path and Name, so Path has to end in "/" or be empty: "album" +
    // "/" + "deep/er/" + "b.bin". A single file is listed by its bare name.
    ours.push_back(parser.Multifile() ? parser.Name() + "/" + file.Path + file.Name : file.Name);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, shown.files);
}

INSTANTIATE_TEST_SUITE_P(
    Made, TorrentTools,
    ::testing::Values(ToolCase{"mk_single_32k", true, "single", 32, false, 1},
                      ToolCase{"mk_nested_64k_private", true, "nested", 64, true, 1},
                      ToolCase{"mk_nested_4m_tiers", true, "nested", 4096, false, 3},
                      ToolCase{"mk_unicode_256k", true, "unicode", 256, false, 2},
                      ToolCase{"tr_single_1m", false, "single", 1024, false, 1},
                      ToolCase{"tr_nested_32k_tiers", false, "nested", 32, false, 2},
                      ToolCase{"tr_unicode_128k_private", false, "unicode", 128, true, 1},
                      ToolCase{"tr_nested_4m", false, "nested", 4096, true, 3}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

}  // namespace
}  // namespace taliq::bittorrent
