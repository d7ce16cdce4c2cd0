// A sync folder and a resume folder in a fresh temporary folder, and metainfo made over
// deterministic content, for the transfer, resume and entry tests.
#ifndef TALIQ_TESTS_BITTORRENT_TRANSFER_FIXTURE_H_
#define TALIQ_TESTS_BITTORRENT_TRANSFER_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/torrent_parser.h"
#include "bittorrent/transfer.h"
#include "foundation/sha1.h"
#include "tests/bittorrent/bencode_builder.h"
#include "tests/support/temp_home.h"

namespace taliq::bittorrent::testing {

struct ContentFile {
  std::string path;  // "/"-separated inside the torrent
  int64_t size;
};

// Byte `i` of the content.
inline char ContentByte(int64_t i) { return static_cast<char>((i * 131 + i / 7) & 0xFF); }

inline std::string Content(int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = ContentByte(i);
  return out;
}

// A tracker nobody can reach: its host has a label longer than DNS allows, so
// the resolver refuses it without asking any server and a test that starts
// announcing sends nothing off the machine.
inline const std::string kUnreachableAnnounce =
    "http://" + std::string(64, 't') + ".invalid/announce";

// A metainfo text for `files` (one file and `single` gives the single-file form).
inline std::string MakeMetainfo(const std::string& name, const std::vector<ContentFile>& files,
                                int64_t piece_length, bool single,
                                const std::string& announce = kUnreachableAnnounce) {
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  const std::string content = Content(total);
  std::string pieces;
  for (int64_t at = 0; at < total; at += piece_length) {
    pieces += Sha1Str(std::string_view(content).substr(at, piece_length));
  }
  std::string info;
  if (single) {
    info = D({{"length", I(files.at(0).size)}, {"name", S(name)}, {"piece length", I(piece_length)},
              {"pieces", S(pieces)}});
  } else {
    std::string list = "l";
    for (const auto& f : files) {
      std::string path = "l";
      size_t start = 0;
      while (true) {
        const size_t slash = f.path.find('/', start);
        path += S(f.path.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      list += D({{"length", I(f.size)}, {"path", path + "e"}});
    }
    info = D({{"files", list + "e"}, {"name", S(name)}, {"piece length", I(piece_length)},
              {"pieces", S(pieces)}});
  }
  return D({{"announce", S(announce)}, {"comment", S("made for a test")}, {"info", info}});
}

inline TTorrentParser ParseText(const std::string& text) {
  TTorrentParser parser;
  MemoryStream stream(text);
  EXPECT_TRUE(parser.Load(stream));
  EXPECT_FALSE(parser.Refused()) << (parser.Errors().empty() ? "" : parser.Errors().front());
  return parser;
}

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    auto context = std::make_shared<TransferContext>();
    context->sync_folder = dir_ / "sync";
    context->resume_folder = dir_ / "app/Data/TempDl";
    context->tick = [this] { return now_; };
    std::filesystem::create_directories(context->sync_folder);
    mutable_context_ = context;
    context_ = context;
  }

  std::unique_ptr<tBittorrentTransfer> Build(const std::string& name,
                                             const std::vector<ContentFile>& files,
                                             int64_t piece_length, bool single = false) {
    auto transfer = std::make_unique<tBittorrentTransfer>(context_);
    const TTorrentParser parser = ParseText(MakeMetainfo(name, files, piece_length, single));
    std::string error;
    EXPECT_TRUE(transfer->init(context_->sync_folder + "/" + name, parser, &error)) << error;
    return transfer;
  }

  // Writes the whole content through the transfer.
  static void Fill(tBittorrentTransfer& transfer) {
    const std::string content = Content(transfer.fsize);
    int64_t remaining = 0;
    int32_t error = 0;
    transfer.write(content.data(), remaining, error, transfer.fsize, 0);
    ASSERT_EQ(error, 0);
  }

  test::TempDir dir_;
  uint32_t now_ = 1000000;
  std::shared_ptr<TransferContext> mutable_context_;
  std::shared_ptr<const TransferContext> context_;
};

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_TRANSFER_FIXTURE_H_
