/*
 * Checks the encrypted form of the profile database: an OpenPGP message protected by a passphrase.
 * A small SQLite database is written, read back and exchanged with GnuPG in both directions, once
 * through the calls that hold the bytes in memory and once through those that work from file to
 * file. Other tests feed in damaged, foreign, unprotected and mutated messages and expect a
 * failure status, no bytes, and an untouched target file. The armour writer is checked on its own
 * against a whole-message result and a known checksum. The gpg and sqlite3 tools have to be
 * installed.
 */
#include "identity/profile_at_rest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identity/armour_writer.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq::identity {
namespace {

namespace fs = std::filesystem;

constexpr char kPassphrase[] = "8F3A 19C2 77D0 4B1E 9A65 0C3F 21D8 E4B7";
// The lines are separated by CRLF with none after the last. The armour turns them into LF lines,
// and the line with an empty value is kept with its trailing blank.
constexpr char kHeader[] =
    "Software  : Taliq\r\nVersion   : 1.0\r\nPlatform  : Linux 12\r\nVideo Card: \r\n"
    "Resolution: 0x0";

// Creates a real database with the sqlite3 shell, because readers reject content that does not
// look like a profile. plain_ holds its exact bytes for comparison.
class ProfileAtRestTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    database_ = (home() / "profile.vfs").string();
    ASSERT_EQ(test::RunTool({"sqlite3", database_,
                             "CREATE TABLE profile(data TEXT, data_value TEXT);"
                             "INSERT INTO profile VALUES('alias','Ann');"}),
              0);
    plain_ = test::ReadFile(database_);
    ASSERT_TRUE(LooksLikeProfile(plain_));
  }

  std::string Path(const std::string& name) const { return (home() / name).string(); }

  std::string database_;
  std::string plain_;
  // This initialiser runs while the fixture is constructed, before SetUp, so home() has to be
  // usable from the base constructor on.
  test::GpgTool gpg_{home() / "gnupg"};
};

TEST_F(ProfileAtRestTest, OurMessageIsArmouredWithTheHeaderLinesAndReadsBack) {
  const ProfileCodecResult written =
      WriteProfileAtRest(Path("LOCK.pgp"), plain_, kPassphrase, "LOCK.pgp", kHeader, 1700000000);
  ASSERT_TRUE(written.ok()) << ProfileCodecStatusText(written.status);
  // The empty line after the header lines separates them from the body and must be there for the
  // armour to be readable.
  EXPECT_TRUE(written.bytes.starts_with(
      "-----BEGIN PGP MESSAGE-----\nSoftware  : Taliq\nVersion   : 1.0\nPlatform  : Linux 12\n"
      "Video Card: \nResolution: 0x0\n\n"));
  EXPECT_TRUE(written.bytes.ends_with("\n-----END PGP MESSAGE-----\n"));
  // The result carries the same bytes that were put on disk.
  EXPECT_EQ(test::ReadFile(Path("LOCK.pgp")), written.bytes);
  struct stat st {};
  ASSERT_EQ(::stat(Path("LOCK.pgp").c_str(), &st), 0);
  // The owner may read and write the file; nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ProfileCodecResult read = ReadProfileAtRest(Path("LOCK.pgp"), kPassphrase);
  ASSERT_TRUE(read.ok()) << ProfileCodecStatusText(read.status);
  EXPECT_EQ(read.bytes, plain_);
}

TEST_F(ProfileAtRestTest, GnuPGDecryptsOurMessageIntoADatabaseTheShellOpens) {
  ASSERT_TRUE(
      WriteProfileAtRest(Path("LOCK.pgp"), plain_, kPassphrase, "LOCK.pgp", kHeader, 1700000000)
          .ok());
  ASSERT_EQ(gpg_.Decrypt(Path("LOCK.pgp"), Path("out.vfs"), kPassphrase), 0);
  std::string alias;
  ASSERT_EQ(test::RunTool(
                {"sqlite3", Path("out.vfs"), "SELECT data_value FROM profile WHERE data='alias';"},
                {}, &alias),
            0);
  // The shell ends its output with a newline.
  EXPECT_EQ(alias, "Ann\n");

  // The packets say how it was made: literal name and time, ZLIB, AES-256 with the
  // modification-detection code and an iterated, salted SHA-256 key.
  std::string packets;
  gpg_.Run({"--list-packets", Path("LOCK.pgp")}, kPassphrase, &packets);
  EXPECT_NE(packets.find("name=\"LOCK.pgp\""), std::string::npos) << packets;
  EXPECT_NE(packets.find("created 1700000000"), std::string::npos) << packets;
  // In OpenPGP's numbering compression 2 is ZLIB, cipher 9 is AES-256, s2k 3 is iterated and
  // salted, and hash 8 is SHA-256. A change of any of these settings in the writer shows up here.
  EXPECT_NE(packets.find("compressed packet: algo=2"), std::string::npos) << packets;
  EXPECT_NE(packets.find("symkey enc packet: version 4, cipher 9, aead 0,s2k 3, hash 8"),
            std::string::npos)
      << packets;
  EXPECT_NE(packets.find("mdc_method: 2"), std::string::npos) << packets;
}

TEST_F(ProfileAtRestTest, GnuPGSymmetricMessagesDecrypt) {
  // The reader is not told which form it gets, so it has to recognise armoured and binary input
  // itself.
  for (bool armour : {true, false}) {
    SCOPED_TRACE(armour ? "armoured" : "binary");
    ASSERT_EQ(gpg_.EncryptSymmetric(database_, Path("gpg.pgp"), kPassphrase, armour), 0);
    const ProfileCodecResult read = ReadProfileAtRest(Path("gpg.pgp"), kPassphrase);
    ASSERT_TRUE(read.ok()) << ProfileCodecStatusText(read.status);
    EXPECT_EQ(read.bytes, plain_);
  }
}

TEST_F(ProfileAtRestTest, DamagedOrForeignMessagesCountAsNotFound) {
  ASSERT_TRUE(
      WriteProfileAtRest(Path("good.pgp"), plain_, kPassphrase, "good.pgp", kHeader, 1).ok());
  const std::string good = test::ReadFile(Path("good.pgp"));
  test::WriteFile(home() / "text.txt", "just some text, not a database\n");
  ASSERT_EQ(gpg_.EncryptSymmetric(Path("text.txt"), Path("text.pgp"), kPassphrase, true), 0);
  // A message whose encrypted data carries a changed byte: the body's middle line.
  std::string flipped = good;
  // The body starts after the empty line, hence the + 2 for its two newlines, and ends before
  // "\n=", which begins the checksum line. The replacement is a base64 letter that differs from
  // the old character, so the armour stays well formed while the data changes.
  const size_t body = flipped.find("\n\n") + 2;
  const size_t middle = body + (flipped.find("\n=", body) - body) / 2;
  flipped[middle] = flipped[middle] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string message;
    std::string passphrase;
    ProfileCodecStatus expected;
  };
  // The statuses tell the causes apart: text.pgp decrypts correctly but holds no database, so it
  // gives kNotProfile, while a wrong key or damage gives kUndecryptable. An empty file counts as
  // missing, like one that does not exist.
  const std::vector<Case> cases = {
      {"flipped byte", flipped, kPassphrase, ProfileCodecStatus::kUndecryptable},
      {"cut file", good.substr(0, good.size() / 2), kPassphrase,
       ProfileCodecStatus::kUndecryptable},
      {"wrong passphrase", good, "another key", ProfileCodecStatus::kUndecryptable},
      {"plain text inside", test::ReadFile(Path("text.pgp")), kPassphrase,
       ProfileCodecStatus::kNotProfile},
      {"not a message", plain_, kPassphrase, ProfileCodecStatus::kUndecryptable},
      {"empty file", "", kPassphrase, ProfileCodecStatus::kMissing},
  };
  fs::create_directories(home() / "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(home() / "case.pgp", c.message);
    // Reading, checking and opening the same file have to report the same status, and a failed
    // read must not hand out partly decrypted bytes.
    const ProfileCodecResult read = ReadProfileAtRest(Path("case.pgp"), c.passphrase);
    EXPECT_EQ(read.status, c.expected) << ProfileCodecStatusText(read.status);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(CheckProfileAtRest(Path("case.pgp"), c.passphrase), c.expected);
    // The file form leaves the database that was there, and nothing beside it.
    test::WriteFile(home() / "kept" / "profile.vfs", "the database that was there");
    EXPECT_EQ(OpenProfileFile(Path("case.pgp"), c.passphrase, Path("kept/profile.vfs")).status,
              c.expected);
    EXPECT_EQ(test::ReadFile(Path("kept/profile.vfs")), "the database that was there");
    // One entry means that profile.vfs is alone in the folder and no temporary file was left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "kept"), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(ReadProfileAtRest(Path("missing.pgp"), kPassphrase).status,
            ProfileCodecStatus::kMissing);
}

// A new-format packet with a five-byte length.
std::string Packet(uint8_t tag, std::string_view body) {
  // The two top bits mark a new-format packet and the low six hold the tag, so tag 3 gives 0xC3.
  // 0xFF announces a four-byte length, highest byte first: a body of 4 bytes is preceded by C3 FF
  // 00 00 00 04.
  std::string packet(1, static_cast<char>(0xC0 | tag));
  packet += static_cast<char>(0xFF);
  for (int shift = 24; shift >= 0; shift -= 8) {
    packet += static_cast<char>((body.size() >> shift) & 0xFF);
  }
  packet.append(body);
  return packet;
}

// An RFC 4880 message that GnuPG no longer writes: the passphrase hashed once with SHA-256 is
// the AES-128 key of a symmetrically encrypted data packet (tag 9) without the
// modification-detection code, in OpenPGP's CFB mode with its resynchronisation.
std::string MessageWithoutIntegrityCheck(std::string_view plain, std::string_view passphrase) {
  // SHA-256 gives 32 bytes, and AES-128 uses the first 16 of them as its key.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), digest);
  // The literal packet's body is the format 'b' for binary, a zero name length, a four-byte date
  // of zero, and then the data. The zero bytes are appended as characters because a C string would
  // end at them.
  std::string literal = "b";
  literal += '\0';
  literal += std::string(4, '\0');
  literal.append(plain);
  literal = Packet(11, literal);
  // OpenPGP puts one cipher block in front of the data and repeats its last two bytes, which gives
  // 18 bytes. The block is normally random; a fixed one keeps the message the same on every run.
  std::string prefix(18, '\x5A');
  prefix[16] = prefix[14];
  prefix[17] = prefix[15];
  // Each call starts a new CFB run from the given IV. CFB is a stream mode, so the output is as
  // long as the input and no final padding step is needed.
  auto cfb = [&](std::string_view in, const unsigned char* iv) {
    std::string out(in.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, digest, iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(in.data()),
                      static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
  };
  const unsigned char zero[16] = {};
  std::string encrypted = cfb(prefix, zero);
  // The resynchronisation: the second run takes as its IV ciphertext bytes 2 to 17, the last 16 of
  // the 18 already encrypted. cfb returns a new string before the append, so the pointer into
  // encrypted is still valid while it is used.
  encrypted += cfb(literal, reinterpret_cast<const unsigned char*>(encrypted.data() + 2));
  // Version 4, cipher 7 (AES-128), s2k 0 (a plain hash) and hash 8 (SHA-256). No encrypted session
  // key follows, so the hashed passphrase is the key itself.
  const std::string skesk = {4, 7, 0, 8};
  return Packet(3, skesk) + Packet(9, encrypted);
}

TEST_F(ProfileAtRestTest, AMessageWithoutIntegrityCheckIsRefused) {
  const std::string message = MessageWithoutIntegrityCheck(plain_, kPassphrase);
  // GnuPG too refuses it unless told to ignore the missing check; told so, it reads it whole.
  test::WriteFile(home() / "nomdc.pgp", message);
  ASSERT_NE(gpg_.Decrypt(Path("nomdc.pgp"), Path("refused.vfs"), kPassphrase), 0);
  ASSERT_EQ(gpg_.Run({"--ignore-mdc-error", "--output", Path("nomdc.vfs"), "--decrypt",
                      Path("nomdc.pgp")},
                     kPassphrase),
            0);
  EXPECT_EQ(test::ReadFile(Path("nomdc.vfs")), plain_);
  const ProfileCodecResult read = DecryptProfile(message, kPassphrase);
  // Any failure status will do here; what counts is that the content is not handed out.
  EXPECT_FALSE(read.ok());
  EXPECT_TRUE(read.bytes.empty());
}

TEST_F(ProfileAtRestTest, AFailedWriteLeavesWhatWasThere) {
  // The rename cannot replace a folder, so the write fails at its last step.
  fs::create_directories(home() / "sync" / "keep.pgp" / "inside");
  // Counts what lies in the sync folder. It has to stay at 1, the keep.pgp folder, so the
  // temporary file of the failed write must be gone.
  const auto entries = [&] {
    return std::distance(fs::directory_iterator(home() / "sync"), fs::directory_iterator());
  };
  const ProfileCodecResult written =
      WriteProfileAtRest(Path("sync/keep.pgp"), plain_, kPassphrase, "keep.pgp", kHeader, 1);
  EXPECT_EQ(written.status, ProfileCodecStatus::kWriteFailed);
  EXPECT_TRUE(written.bytes.empty());
  EXPECT_TRUE(fs::is_directory(home() / "sync" / "keep.pgp" / "inside"));
  EXPECT_EQ(entries(), 1);
  // Here the parent folder does not exist, so the write already fails when the file is to be
  // created, with the same status.
  EXPECT_EQ(
      WriteProfileAtRest(Path("missing/x.pgp"), plain_, kPassphrase, "x.pgp", kHeader, 1).status,
      ProfileCodecStatus::kWriteFailed);
}

TEST_F(ProfileAtRestTest, TheFileFormsStreamBetweenFilesAndGnuPGReadsTheirMessage) {
  // A profile larger than librnp's and our own buffers, so the message is written in pieces.
  std::string large = plain_;
  // Fills up to 3 MiB with numbers from a generator that wraps at 32 bits. They are the same on
  // each run but vary enough to keep the compressed message large. plain_ stays in front, so the
  // data still begins like a database.
  for (uint32_t x = 1; large.size() < (3u << 20); x = x * 1664525u + 1013904223u) {
    large += "row " + std::to_string(x) + " ";
  }
  test::WriteFile(home() / "large.vfs", large);
  // The last argument limits how much of the message is returned: bytes holds its first 64000
  // bytes, while size gives the full length on disk.
  const ProfileCodecResult stored = StoreProfileFile(Path("large.vfs"), Path("large.pgp"),
                                                     kPassphrase, "large.pgp", kHeader, 7, 64000);
  ASSERT_TRUE(stored.ok()) << ProfileCodecStatusText(stored.status);
  const std::string message = test::ReadFile(Path("large.pgp"));
  EXPECT_EQ(stored.size, message.size());
  EXPECT_EQ(stored.bytes, message.substr(0, 64000));
  EXPECT_TRUE(message.starts_with("-----BEGIN PGP MESSAGE-----\nSoftware  : Taliq\n"));
  EXPECT_TRUE(message.ends_with("\n-----END PGP MESSAGE-----\n"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("large.pgp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(gpg_.Decrypt(Path("large.pgp"), Path("gpg.vfs"), kPassphrase), 0);
  EXPECT_EQ(test::ReadFile(Path("gpg.vfs")), large);

  for (const char* source : {"large.pgp", "gpg.pgp"}) {
    SCOPED_TRACE(source);
    // GnuPG's own message is made in the second round. That round also opens into an out.vfs that
    // already exists, so replacing a file is covered too.
    if (std::string_view(source) == "gpg.pgp") {
      ASSERT_EQ(gpg_.EncryptSymmetric(Path("large.vfs"), Path("gpg.pgp"), kPassphrase, true), 0);
    }
    const ProfileCodecResult opened = OpenProfileFile(Path(source), kPassphrase, Path("out.vfs"));
    ASSERT_TRUE(opened.ok()) << ProfileCodecStatusText(opened.status);
    // On success the content is in the file, so bytes stays empty and size tells how much was
    // written.
    EXPECT_TRUE(opened.bytes.empty());
    EXPECT_EQ(opened.size, large.size());
    EXPECT_EQ(test::ReadFile(Path("out.vfs")), large);
    ASSERT_EQ(::stat(Path("out.vfs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CheckProfileAtRest(Path(source), kPassphrase), ProfileCodecStatus::kOk);
  }
  EXPECT_EQ(
      StoreProfileFile(Path("none.vfs"), Path("none.pgp"), kPassphrase, "n", "", 1, 10).status,
      ProfileCodecStatus::kMissing);
  // A missing source must not leave an empty or partial message behind.
  EXPECT_FALSE(fs::exists(home() / "none.pgp"));
}

TEST_F(ProfileAtRestTest, ArmourWrittenInPiecesIsTheArmourOfTheWhole) {
  std::string binary;
  // 37 is odd, so any 256 consecutive steps produce each byte value once.
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 37 + 11);
  const std::string whole = ArmourMessage(binary, "PGP MESSAGE", "A: b\r\nC: d");
  // Sizes 1 and 2 split the three-byte groups of base64, 47 to 49 lie around 48 bytes, which make
  // 64 characters, and 999 leaves a single byte for the second call. The writer has to carry
  // incomplete groups from one Add to the next.
  for (size_t piece : {1u, 2u, 47u, 48u, 49u, 95u, 999u}) {
    SCOPED_TRACE(piece);
    std::string text;
    ArmourWriter armour("PGP MESSAGE", "A: b\r\nC: d", text);
    for (size_t at = 0; at < binary.size(); at += piece) armour.Add(binary.substr(at, piece));
    // Finish has to come before the comparison, because it completes the text with the remaining
    // bytes, the checksum and the end line.
    armour.Finish();
    EXPECT_EQ(text, whole);
  }
}

TEST_F(ProfileAtRestTest, ArmourChecksumIsTheCrc24OfTheBody) {
  // RFC 4880 6.1: CRC-24 of "123456789" is 0x21CF02.
  const std::string armour = ArmourMessage("123456789", "PGP MESSAGE", "");
  EXPECT_EQ(armour,
            "-----BEGIN PGP MESSAGE-----\n\nMTIzNDU2Nzg5\n=Ic8C\n-----END PGP MESSAGE-----\n");
}

// Each round derives the key twice; under ThreadSanitizer that costs minutes, and the
// mutations have no threads to check there.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kMutationRounds = 60;
#else
constexpr uint64_t kMutationRounds = 400;
#endif

TEST_F(ProfileAtRestTest, MutatedMessagesNeverGiveOtherBytes) {
  const ProfileCodecResult armoured = EncryptProfile(plain_, kPassphrase, "m.pgp", kHeader, 1);
  ASSERT_TRUE(armoured.ok());
  ASSERT_EQ(gpg_.EncryptSymmetric(database_, Path("bin.pgp"), kPassphrase, false), 0);
  // One armoured and one binary message, so that mutations reach the armour parser as well as the
  // packets themselves.
  const std::vector<std::string> valid = {armoured.bytes, test::ReadFile(Path("bin.pgp"))};
  test::RunMutations(
      valid,
      [&](const std::string& message) {
        const ProfileCodecResult read = DecryptProfile(message, kPassphrase);
        // A mutation may hit a place that does not matter, such as a header line, so success is
        // allowed, but then the content has to be exactly the original.
        if (read.ok()) {
          EXPECT_EQ(read.bytes, plain_);
        } else {
          EXPECT_TRUE(read.bytes.empty());
        }
        // The file form reads the same message from a file into the database's place.
        test::WriteFile(home() / "mutated.pgp", message);
        // Both files are rewritten for each mutation, so a database opened in an earlier round
        // cannot pass for the result of this one.
        test::WriteFile(home() / "opened.vfs", "before");
        const ProfileCodecResult opened =
            OpenProfileFile(Path("mutated.pgp"), kPassphrase, Path("opened.vfs"));
        // Both forms have to judge a message alike. On failure the file in the database's place
        // still reads "before".
        EXPECT_EQ(opened.status, read.status);
        EXPECT_EQ(test::ReadFile(Path("opened.vfs")), opened.ok() ? plain_ : "before");
      },
      kMutationRounds);
}

}  // namespace
}  // namespace taliq::identity
