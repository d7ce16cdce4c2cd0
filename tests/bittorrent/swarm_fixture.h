// A temporary swarm for the engine tests: content written under a source folder, its
// ".torrent", an engine with its own sync and resume folders, and the loop driven until a
// condition holds.
#ifndef TALIQ_TESTS_BITTORRENT_SWARM_FIXTURE_H_
#define TALIQ_TESTS_BITTORRENT_SWARM_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/engine.h"
#include "bittorrent/torrent_parser.h"
#include "foundation/encodings.h"
#include "foundation/sha1.h"
#include "foundation/socket_interface.h"
#include "tests/bittorrent/transfer_fixture.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/temp_home.h"

namespace taliq::bittorrent::testing {

class SwarmTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { net::InitSocketInterface(); }

  SwarmTest() {
    for (const char* sub : {"sync", "source", "app/Data/TempDl", "logs"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    auto context = std::make_shared<TransferContext>();
    context->sync_folder = dir_ / "sync";
    context->resume_folder = dir_ / "app/Data/TempDl";
    context_ = context;
  }

  // Writes the content of `files` under source/<name> (the file itself when `single`) and its
  // metainfo; returns the ".torrent" path.
  std::string MakeTorrent(const std::string& name, const std::vector<ContentFile>& files,
                          int64_t piece_length, bool single, const std::string& announce) {
    int64_t at = 0;
    int64_t total = 0;
    for (const auto& f : files) total += f.size;
    const std::string content = Content(total);
    for (const auto& f : files) {
      const std::filesystem::path path =
          single ? dir_.path() / "source" / name : dir_.path() / "source" / name / f.path;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary).write(content.data() + at, f.size);
      at += f.size;
    }
    const std::string torrent = dir_ / (name + ".torrent");
    std::ofstream(torrent, std::ios::binary) << MakeMetainfo(name, files, piece_length, single, announce);
    return torrent;
  }

  // An engine with a listener on `ip` whose port the context announces.
  std::unique_ptr<TorrentEngine> MakeEngine(const std::string& ip, EngineHost host = {}) {
    auto context = std::make_shared<TransferContext>(*context_);
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    context->local_ip = address.s_addr;
    context->local_port = test::FreePort(ip);
    context_ = context;
    auto engine = std::make_unique<TorrentEngine>(context, std::move(host));
    EXPECT_EQ(engine->Listen(ip, context->local_port), context->local_port);
    return engine;
  }

  // The transfer of `torrent` ready for the engine, its content under the sync folder.
  std::unique_ptr<tBittorrentTransfer> Transfer(const std::string& torrent, const std::string& name) {
    std::string text;
    EXPECT_TRUE(ReadWholeFile(torrent, 1 << 20, &text));
    const TTorrentParser parser = ParseText(text);
    auto transfer = std::make_unique<tBittorrentTransfer>(context_);
    std::string error;
    EXPECT_TRUE(transfer->init(context_->sync_folder + "/" + name, parser, &error)) << error;
    transfer->fstate = TDownloadState::dlProcessing;
    return transfer;
  }

  static bool Drive(TorrentEngine& engine, const std::function<bool()>& done,
                    std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto never = [] { return false; };
    while (std::chrono::steady_clock::now() < end) {
      engine.Pass(never);
      if (done()) return true;
      engine.Wait(10);
    }
    return false;
  }

  static std::string FileBytes(const std::filesystem::path& path) {
    std::string out;
    ReadWholeFile(path.string(), int64_t{1} << 30, &out);
    return out;
  }

  // Every file of the download equals its source, by SHA-1.
  void ExpectSameContent(const std::string& name, const std::vector<ContentFile>& files, bool single) {
    for (const auto& f : files) {
      const auto source = single ? dir_.path() / "source" / name : dir_.path() / "source" / name / f.path;
      const auto target = single ? dir_.path() / "sync" / name : dir_.path() / "sync" / name / f.path;
      EXPECT_EQ(Sha1Str(FileBytes(target)), Sha1Str(FileBytes(source))) << target;
    }
  }

  std::string Logs() const { return dir_ / "logs"; }

  // The info hash of `name`'s metainfo made with `announce`, as opentracker's whitelist wants it.
  static std::string HexHash(const std::string& name, const std::vector<ContentFile>& files,
                             int64_t piece_length, bool single, const std::string& announce) {
    return BytesToHex(ParseText(MakeMetainfo(name, files, piece_length, single, announce)).HashValue());
  }

  test::TempDir dir_;
  std::shared_ptr<const TransferContext> context_;
};

inline const std::vector<ContentFile>& MultiFiles() {
  static const std::vector<ContentFile> files = {
      {"a.bin", 70000}, {"sub/b.bin", 1}, {"sub/deeper/c.bin", 200000}, {"d.bin", 33333}};
  return files;
}

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_SWARM_FIXTURE_H_
