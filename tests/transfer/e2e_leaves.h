// Downloads between two taliq-leaf programs through one taliq-supernode, each program on its
// own 127.0.x.y: the sharer signs in with a file in its sync folder, which its library scan
// shares; the downloader downloads it by hash and size from the sharer's announced address and
// port, naming the supernode both are linked to. The finished file must have OpenSSL's SHA-1
// of the shared file.
//
// The sharer plays a device behind a firewall: its transfers are forced firewalled and the
// peer port it announces has no listener ("transfers ADDRESS firewalled closed"), so the
// downloader can reach it only through the supernode.
//
// Threads: the test's thread only (the programs' output is collected by TaliqLeaf).
#ifndef TALIQ_TESTS_TRANSFER_E2E_LEAVES_H_
#define TALIQ_TESTS_TRANSFER_E2E_LEAVES_H_

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

using namespace std::chrono_literals;

inline std::string LeafSha1Hex(const std::string& bytes) {
  unsigned char md[20];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

inline std::string LeafFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `size` bytes that differ from file to file by `seed`.
inline std::string LeafContent(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// The word after `index` blanks in `line`.
inline std::string LeafField(const std::string& line, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return line.substr(at, line.find(' ', at) - at);
}

class LeafTransferTest : public ::testing::Test {
 protected:
  // Starts the supernode on `base`.1, the sharer on `base`.2 and the downloader on `base`.3,
  // each with its transfers made as the test says, and signs both in; the sharer shares
  // `content` as `name`.
  void StartAll(const std::string& base, bool downloader_firewalled, const std::string& name,
                const std::string& content) {
    supernode_address_ = base + ".1";
    ASSERT_EQ(supernode_.Start(supernode_address_), "");
    const std::filesystem::path file = folder_.path() / name;
    std::ofstream(file, std::ios::binary) << content;
    sharer_address_ = base + ".2";
    ASSERT_NO_FATAL_FAILURE(StartLeaf(sharer_, "5A38E00000000001", sharer_address_,
                                      "firewalled closed", "sharer" + Tag(base), file));
    ASSERT_NO_FATAL_FAILURE(StartLeaf(downloader_, "DA38E00000000001", base + ".3",
                                      downloader_firewalled ? "firewalled" : "reachable",
                                      "getter" + Tag(base), {}));
    ASSERT_NO_FATAL_FAILURE(AwaitShared(LeafSha1Hex(content)));
  }

  // Waits until the sharer's library pass has ended with the file shared: while the pass runs,
  // the upload server looks nothing up, and a UDP file check is answered "not available".
  void AwaitShared(const std::string& sha1_hex) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto state = sharer_.Command("transfer-state");
      ASSERT_TRUE(state) << sharer_.Log();
      if (state->find("library=idle ") != std::string::npos) {
        const size_t from = sharer_.LineCount();
        ASSERT_TRUE(sharer_.Command("shared-files"));
        if (sharer_.Await("shared-file " + sha1_hex + " ", 0ms, from)) return;
      }
      std::this_thread::sleep_for(200ms);
    }
    FAIL() << "the sharer's library never shared the file: " << sharer_.Log();
  }

  // Downloads `content` by its hash as `name` from the sharer, at the address and peer port
  // it announces and through the supernode; checks the file and returns the seconds from the
  // request to the completion.
  double DownloadAndCheck(const std::string& name, const std::string& content) {
    const std::string source = sharer_address_ + ":" + std::to_string(sharer_port_) + "@" +
                               supernode_address_ + ":" + std::to_string(supernode_.port());
    const std::string sha1 = LeafSha1Hex(content);
    const size_t from = downloader_.LineCount();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloader_.Command("get " + sha1 + " " + std::to_string(content.size()) + " " +
                                  name + " " + source),
              "ok get " + sha1);
    const auto done = downloader_.Await("download-complete ", 120s, from);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
      ADD_FAILURE() << "no completion; downloader: " << downloader_.Log()
                    << "\nsharer: " << sharer_.Log();
      return seconds;
    }
    const std::filesystem::path path = done->substr(done->find(' ', 18) + 1);
    EXPECT_EQ(path, downloader_.SyncFolder() / name);
    EXPECT_FALSE(std::filesystem::exists(downloader_.SyncFolder() / ("sync_" + name)));
    const std::string got = LeafFileBytes(path);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_EQ(LeafSha1Hex(got), sha1) << "the download differs from the shared file";
    return seconds;
  }

  // Ends both programs; each must sign out and end cleanly (a sanitizer report in a program
  // makes its exit code non-zero).
  void StopLeaves() {
    EXPECT_EQ(downloader_.Stop(), 0) << downloader_.Log();
    EXPECT_EQ(sharer_.Stop(), 0) << sharer_.Log();
  }

  // The lines of `leaf` from `prefix` on.
  static std::vector<std::string> LinesStarting(const TaliqLeaf& leaf, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : leaf.Lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  TempDir folder_;
  SupernodeServer supernode_;
  TaliqLeaf sharer_;
  TaliqLeaf downloader_;
  std::string supernode_address_;
  std::string sharer_address_;
  uint16_t sharer_port_ = 0;  // the closed peer port the sharer announces

 private:
  static std::string Tag(const std::string& base) {
    return base.substr(base.rfind('.') + 1);
  }

  void StartLeaf(TaliqLeaf& leaf, const std::string& device, const std::string& address,
                 const std::string& transfers, const std::string& user,
                 const std::filesystem::path& shared) {
    TaliqLeaf::Options options;
    options.device_id = device;
    options.bind_address = address;
    options.supernodes = {{supernode_address_, supernode_.port()}};
    ASSERT_EQ(leaf.Start(options), "");
    const auto made = leaf.Command("transfers " + address + " " + transfers);
    ASSERT_TRUE(made && made->starts_with("ok transfers")) << (made ? *made : leaf.Log());
    if (&leaf == &sharer_) sharer_port_ = static_cast<uint16_t>(std::stoi(LeafField(*made, 2)));
    const std::string password = user + "-secret";
    ASSERT_EQ(leaf.Command("register " + user + " " + password), "ok register");
    const auto registered = leaf.Await("registered ", 90s);
    ASSERT_TRUE(registered) << leaf.Log();
    ASSERT_TRUE(leaf.AwaitSignedOut()) << leaf.Log();
    if (!shared.empty()) {
      const auto share = leaf.Command("share " + shared.string());
      ASSERT_TRUE(share && share->starts_with("ok share ")) << leaf.Log();
    }
    const size_t from = leaf.LineCount();
    ASSERT_EQ(leaf.Command("login " + user + " " + password), "ok login");
    ASSERT_TRUE(leaf.Await("login-ok", 90s, from)) << leaf.Log();
  }
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_TRANSFER_E2E_LEAVES_H_
