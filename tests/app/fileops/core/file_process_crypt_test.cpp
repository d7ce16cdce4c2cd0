// Encryption and decryption through the real worker, the real local adapter
// and the real identity store signed in to a real profile. Enciphered units
// are checked against the openssl command-line program.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fileops/core/file_cipher.h"
#include "foundation/aes128.h"
#include "identity/profile_records.h"
#include "identity/registry_steps.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/support/signed_in_profile.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using identity::RegistryLookup;
using taliq::test::ReadFile;
using taliq::test::WriteFile;
using test::Pattern;
using test::ProcessRun;

constexpr int64_t kMiB = 1048576;

std::string Sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// `units` enciphered by `openssl enc -aes-128-ecb -nopad` under the hexadecimal key `key`.
std::string OpensslEcb(const std::string& key, const std::string& units, const fsys::path& work) {
  const fsys::path in = work / "openssl.in";
  const fsys::path out = work / "openssl.out";
  WriteFile(in, units);
  const std::string command = "openssl enc -aes-128-ecb -nopad -K " + key + " -in '" +
                              in.string() + "' -out '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(out);
}

// The only entry of `folder`.
fsys::path OnlyEntry(const fsys::path& folder) {
  std::vector<fsys::path> entries;
  for (const auto& entry : fsys::directory_iterator(folder)) entries.push_back(entry.path());
  EXPECT_EQ(entries.size(), 1u) << folder;
  return entries.empty() ? fsys::path() : entries.front();
}

class FileProcessCryptTest : public ::testing::Test {
 protected:
  void SetUp() override { CurrentApplicationID = 0; }

  std::string P(const std::string& relative) const { return (profile_.home() / relative).string(); }
  tuid& uid() { return profile_.uid(); }
  int64_t Rows(std::string_view table) {
    auto lock = uid().store().Lock();
    return uid().store().CountRows(table, identity::RowFilter::kLive);
  }

  taliq::test::SignedInProfile profile_;
  tfs fs_;
  test::ProcessRunner runner_{FileProcessServices{&fs_, &profile_.uid()}};
};

// Links are refused by name, a loop as a loop, and neither they nor what
// they point at change.
TEST_F(FileProcessCryptTest, LinksAreRefusedAndNothingChanges) {
  const std::string plain = Pattern(static_cast<size_t>(kMiB + 7), 4);
  WriteFile(P("data/target.txt"), plain);
  fsys::create_directories(P("links"));
  fsys::create_symlink(P("data/target.txt"), P("links/to-target.txt"));
  fsys::create_symlink(P("links/loop.qj"), P("links/loop.qj"));
  struct Case {
    TZEMProcessType type;
    std::string link;
    std::string said;
  };
  for (const Case& c : {Case{TZEMProcessType::ptEncrypt, P("links/to-target.txt"), " is a link:"},
                        Case{TZEMProcessType::ptEncrypt, P("links/loop.qj"), "(a loop)"},
                        Case{TZEMProcessType::ptDecrypt, P("links/loop.qj"), "(a loop)"}}) {
    SCOPED_TRACE(c.link);
    runner_.policy = {ProcessChoice::kSkip, false};
    const ProcessRun run = runner_.Run(c.type, {c.link}, P("links"));
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_NE(run.failures[0].error.find(c.said), std::string::npos) << run.failures[0].error;
    EXPECT_TRUE(run.crypted.empty());
    EXPECT_TRUE(fsys::is_symlink(c.link));
    EXPECT_TRUE(ReadFile(P("data/target.txt")) == plain);
  }
}

// Names, sizes, which bytes change, each unit against openssl, the round
// trip, and a second encryption that adds nothing.
TEST_F(FileProcessCryptTest, EncryptsBlockByBlockAndDecryptsBack) {
  for (const int64_t size : {int64_t{11}, kMiB, 2 * kMiB + 21}) {
    SCOPED_TRACE(size);
    const fsys::path folder = P("doc" + std::to_string(size));
    const std::string plain = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
    WriteFile(folder / "report.txt", plain);
    const int64_t rows_before = Rows("crypto");

    ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {(folder / "report.txt").string()},
                                 folder.string());
    EXPECT_TRUE(run.failures.empty());
    const fsys::path stored_path = OnlyEntry(folder);
    const std::string name = stored_path.filename().string();
    ASSERT_EQ(name.size(), 31u) << name;
    EXPECT_EQ(name.substr(27), "=.qj");
    const std::string stored = ReadFile(stored_path);
    ASSERT_EQ(stored.size(), plain.size());
    ASSERT_EQ(run.crypted.size(), 1u);
    EXPECT_EQ(run.crypted[0].first, (folder / "report.txt").string());
    EXPECT_EQ(run.crypted[0].second, stored_path.string());

    TZEMURIRegistry name_row;
    ASSERT_EQ(identity::uri_find(uid(), stored_path.string(), name_row), RegistryLookup::kFound);
    EXPECT_EQ(name_row.OriginalURI, "report.txt");
    EXPECT_EQ(name_row.ResultURI, name);

    const int64_t blocks = (size + kMiB - 1) / kMiB;
    EXPECT_EQ(Rows("crypto") - rows_before, blocks);
    for (int64_t offset = 0; offset < size; offset += kMiB) {
      const size_t length = static_cast<size_t>(std::min(kMiB, size - offset));
      const std::string block = stored.substr(static_cast<size_t>(offset), length);
      const std::string plain_block = plain.substr(static_cast<size_t>(offset), length);
      TZEMCryptoRecord row;
      ASSERT_EQ(identity::crypto_find(uid(), identity::ProfileRecords::BlockHash(size, offset, block), row),
                RegistryLookup::kFound);
      EXPECT_EQ(row.OriginalSHA1, identity::ProfileRecords::BlockHash(size, offset, plain_block));
      EXPECT_EQ(row.Algorithm, kBlockAlgorithmAes128);
      EXPECT_TRUE(row.Encrypted);
      EXPECT_EQ(row.Size, static_cast<int64_t>(length));
      ASSERT_EQ(row.Key.size(), 32u);
      EXPECT_EQ(row.Key.find_first_not_of("0123456789abcdef"), std::string::npos);
      const size_t whole = length / 16 * 16;
      if (whole > 0) {
        EXPECT_EQ(block.substr(0, whole),
                  OpensslEcb(row.Key, plain_block.substr(0, whole), profile_.home()));
      }
      // A tail shorter than a unit stays plain.
      EXPECT_EQ(block.substr(whole), plain_block.substr(whole));
    }

    // Encrypting the encrypted item again changes nothing and adds no rows.
    const int64_t rows_after = Rows("crypto");
    run = runner_.Run(TZEMProcessType::ptEncrypt, {stored_path.string()}, folder.string());
    EXPECT_TRUE(run.failures.empty());
    EXPECT_EQ(OnlyEntry(folder), stored_path);
    EXPECT_EQ(ReadFile(stored_path), stored);
    EXPECT_EQ(Rows("crypto"), rows_after);

    // The store's reader reads what the writer wrote.
    std::string read;
    uid().decrypt_file(stored_path.string(), read);
    EXPECT_EQ(Sha256(read), Sha256(plain));

    run = runner_.Run(TZEMProcessType::ptDecrypt, {stored_path.string()}, folder.string());
    EXPECT_TRUE(run.failures.empty());
    EXPECT_EQ(OnlyEntry(folder), folder / "report.txt");
    EXPECT_EQ(Sha256(ReadFile(folder / "report.txt")), Sha256(plain));
  }
}

// A folder tree: every name obfuscated, contents found under the new folder
// names, and everything given back.
TEST_F(FileProcessCryptTest, EncryptsAndDecryptsAFolderTree) {
  WriteFile(P("tree/Letters/one.txt"), Pattern(40, 1));
  WriteFile(P("tree/Letters/Old/two.txt"), Pattern(3 * kMiB / 2, 2));
  WriteFile(P("tree/Letters/empty.txt"), "");
  ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {P("tree/Letters")}, P("tree"));
  EXPECT_TRUE(run.failures.empty());
  const fsys::path top = OnlyEntry(P("tree"));
  EXPECT_EQ(top.extension(), ".qj");
  size_t plain_names = 0;
  for (const auto& entry : fsys::recursive_directory_iterator(top)) {
    if (entry.path().extension() != ".qj") ++plain_names;
  }
  // Only the empty file keeps its name.
  EXPECT_EQ(plain_names, 1u);

  run = runner_.Run(TZEMProcessType::ptDecrypt, {top.string()}, P("tree"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(P("tree/Letters/one.txt")), Pattern(40, 1));
  EXPECT_EQ(Sha256(ReadFile(P("tree/Letters/Old/two.txt"))), Sha256(Pattern(3 * kMiB / 2, 2)));
  EXPECT_TRUE(fsys::is_regular_file(P("tree/Letters/empty.txt")));
  // Contents are given back before their folders.
  ASSERT_FALSE(run.crypted.empty());
  EXPECT_EQ(run.crypted.back().first, P("tree/Letters"));
}

// A pause after the first block; the rest follows once it is lifted.
TEST_F(FileProcessCryptTest, PausesAndResumesMidFile) {
  const std::string plain = Pattern(static_cast<size_t>(3 * kMiB + 5), 9);
  WriteFile(P("p/big.bin"), plain);
  platform::TimerId timer = 0;
  int64_t steps = 0;
  int64_t paused_at = -1;
  runner_.OnStep = [&](TFileProcess& process) {
    ++steps;
    if (paused_at >= 0 || process.Initializing || process.FileProgress != kMiB) return;
    paused_at = steps;
    process.isPaused = true;
    platform::MainThread* main = platform::InstalledMainThread();
    timer = main->StartTimer(std::chrono::milliseconds(60), [&process, &timer, &steps, &paused_at,
                                                             main] {
      main->StopTimer(timer);
      EXPECT_EQ(steps, paused_at);
      process.isPaused = false;
    });
  };
  const ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {P("p/big.bin")}, P("p"));
  EXPECT_GE(paused_at, 0);
  EXPECT_TRUE(run.failures.empty());
  const fsys::path stored = OnlyEntry(P("p"));
  std::string read;
  uid().decrypt_file(stored.string(), read);
  EXPECT_EQ(Sha256(read), Sha256(plain));
}

// Signed out, nothing is renamed or written and the reason is given.
TEST_F(FileProcessCryptTest, RefusesToEncryptWhenSignedOut) {
  WriteFile(P("s/secret.txt"), "top secret text");
  uid().set_fauth(false);
  runner_.policy = {ProcessChoice::kSkip, false};
  const ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {P("s/secret.txt")}, P("s"));
  uid().set_fauth(true);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].error.find("Sign in"), std::string::npos);
  EXPECT_EQ(OnlyEntry(P("s")), P("s/secret.txt"));
  EXPECT_EQ(ReadFile(P("s/secret.txt")), "top secret text");
}

// A sign-out on the main thread between two blocks of an encryption ends it
// at the next step with a reason; nothing is left that cannot be read:
// signed in again, a second run completes the item.
TEST_F(FileProcessCryptTest, SignOutMidEncryptionLosesNothing) {
  const std::string plain = Pattern(static_cast<size_t>(3 * kMiB + 3), 13);
  WriteFile(P("so/big.bin"), plain);
  bool signed_out = false;
  runner_.OnStep = [&](TFileProcess& process) {
    if (signed_out || process.Initializing || process.FileProgress != kMiB) return;
    signed_out = true;
    // The store leaves the signed-in states (0 is signed out; the sign-out's
    // own state would let the store's timer close the profile for good).
    uid().login_elevation_state = 0;
    uid().set_fauth(false);
  };
  runner_.policy = {ProcessChoice::kSkip, true};
  ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {P("so/big.bin")}, P("so"));
  ASSERT_TRUE(signed_out);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].error.find("Sign in"), std::string::npos);
  const fsys::path stored = OnlyEntry(P("so"));
  EXPECT_EQ(fsys::file_size(stored), plain.size());

  uid().login_elevation_state = 9;
  uid().set_fauth(true);
  runner_.OnStep = nullptr;
  run = runner_.Run(TZEMProcessType::ptEncrypt, {stored.string()}, P("so"));
  for (const ProcessFailure& failure : run.failures) ADD_FAILURE() << failure.error;
  std::string read;
  uid().decrypt_file(stored.string(), read);
  EXPECT_EQ(Sha256(read), Sha256(plain));
  run = runner_.Run(TZEMProcessType::ptDecrypt, {stored.string()}, P("so"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(Sha256(ReadFile(P("so/big.bin"))), Sha256(plain));
}

// Decryption never overwrites an item that took the original name meanwhile.
TEST_F(FileProcessCryptTest, DecryptionNeverOverwrites) {
  WriteFile(P("o/a.txt"), Pattern(100, 4));
  runner_.Run(TZEMProcessType::ptEncrypt, {P("o/a.txt")}, P("o"));
  const fsys::path stored = OnlyEntry(P("o"));
  const std::string encrypted = ReadFile(stored);
  WriteFile(P("o/a.txt"), "a newer a.txt");
  runner_.policy = {ProcessChoice::kSkip, false};
  const ProcessRun run = runner_.Run(TZEMProcessType::ptDecrypt, {stored.string()}, P("o"));
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].error, "File already exists");
  EXPECT_EQ(ReadFile(P("o/a.txt")), "a newer a.txt");
  EXPECT_EQ(ReadFile(stored), encrypted);
}

// An encryption whose obfuscated name is taken in the folder fails with a
// reason and leaves the item as it was, never half done.
TEST_F(FileProcessCryptTest, EncryptionNeverOverwritesItsObfuscatedName) {
  WriteFile(P("t/a.txt"), "first a");
  runner_.Run(TZEMProcessType::ptEncrypt, {P("t/a.txt")}, P("t"));
  const fsys::path stored = OnlyEntry(P("t"));
  const std::string encrypted = ReadFile(stored);
  // A new a.txt has the same plain name, hence the same obfuscated name.
  WriteFile(P("t/a.txt"), "second a");
  runner_.policy = {ProcessChoice::kSkip, false};
  const ProcessRun run = runner_.Run(TZEMProcessType::ptEncrypt, {P("t/a.txt")}, P("t"));
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].error, "File already exists");
  EXPECT_EQ(ReadFile(P("t/a.txt")), "second a");
  EXPECT_EQ(ReadFile(stored), encrypted);
}

// Rows written with the 16-character keys of stored items still decrypt.
TEST_F(FileProcessCryptTest, DecryptsRowsWithSixteenCharacterKeys) {
  const std::string plain = Pattern(1000, 5);
  const std::string key = "aZ-_[]{}09qQxX7k";
  std::string stored = plain;
  TBTAES128 aes;
  aes.encrypt(key, stored, stored);
  const std::string name = "Qm9va3M gZm9yIHRoZSBzdG9yZQ=.qj";
  WriteFile(P("k/" + name), stored);
  TZEMURIRegistry uri{"", "ledger.csv", name};
  ASSERT_TRUE(identity::uri_register(uid(), uri));
  TZEMCryptoRecord row;
  row.Algorithm = kBlockAlgorithmAes128;
  row.OriginalSHA1 = identity::ProfileRecords::BlockHash(1000, 0, plain);
  row.CryptoSHA1 = identity::ProfileRecords::BlockHash(1000, 0, stored);
  row.Key = key;
  row.Encrypted = true;
  row.Size = 1000;
  ASSERT_TRUE(identity::crypto_register(uid(), row));
  const ProcessRun run = runner_.Run(TZEMProcessType::ptDecrypt, {P("k/" + name)}, P("k"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(P("k/ledger.csv")), plain);
}

}  // namespace
}  // namespace taliq::fileops
