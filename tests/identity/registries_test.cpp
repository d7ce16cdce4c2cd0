/*
 * Tests the store's registries of enciphered blocks and of renamed files, and the reading of items
 * that depends on them. Test items are built block by block: a block is enciphered with the
 * runtime's cipher, registered under hashes computed through OpenSSL, and the result is written to
 * a file. decrypt_file then has to find each block's key by the hash of its stored bytes and
 * append the plain text to the caller's string. Other tests cover the numbering of registry rows,
 * and the last joins both registries to show a thumbnail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/aes128.h"
#include "fs/listing_thumbnail.h"
#include "tests/identity/records_fixture.h"
#include "tests/support/build_paths.h"

namespace taliq {
namespace {

using identity::kCryptoBlockSize;
using identity::Row;

// The block hash as OpenSSL computes it: SHA-1 over size and offset in decimal and the bytes,
// standard Base64, "/" as a blank.
std::string OracleHash(int64_t size, int64_t offset, std::string_view bytes) {
  // The numbers are joined without a separator: size 2097152 at offset 1048576 starts the input
  // with "20971521048576". With both in the hash, equal bytes at another place or in an item of
  // another size get another hash.
  std::string input = std::to_string(size) + std::to_string(offset) + std::string(bytes);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The 20 digest bytes become 28 characters and a closing zero, well within 64.
  unsigned char text[64] = {};
  int n = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
  std::string out(reinterpret_cast<char*>(text), static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '/') c = ' ';
  }
  return out;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// For tests that look only at the hashes and the key; the other fields get fixed values.
TZEMCryptoRecord Block(std::string original, std::string stored, std::string key = "k") {
  return {.Algorithm = 1,
          .OriginalSHA1 = std::move(original),
          .CryptoSHA1 = std::move(stored),
          .Key = std::move(key),
          .Encrypted = true,
          .Size = 9};
}

class RegistriesTest : public test::RecordsTest {
 protected:
  void WriteFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // this returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Enciphers every block of `plain` for which `encipher(block index)` holds, registers each
  // such block under its stored hash and writes the item to `path`.
  void WriteEncryptedItem(const std::string& path, const std::string& plain,
                          const std::function<bool(int64_t)>& encipher,
                          const std::string& fixed_key = {}) {
    // Starts as the plain text, so a block that encipher turns down is stored as it is and gets no
    // registry row.
    std::string stored = plain;
    const int64_t size = static_cast<int64_t>(plain.size());
    TBTAES128 aes;
    for (int64_t offset = 0, index = 0; offset < size; offset += kCryptoBlockSize, ++index) {
      if (!encipher(index)) continue;
      // The last block may be short: an item of 1048577 bytes gives lengths 1048576 and 1.
      const size_t length = static_cast<size_t>(std::min(kCryptoBlockSize, size - offset));
      // Thirty hex digits and a number from 10 to 99 make a 32-digit key. Block 0 ends in 10 and
      // block 1 in 11, so using the key of the wrong block would show.
      const std::string key = fixed_key.empty()
                                  ? "00112233445566778899AABBCCDDEE" + std::to_string(10 + index % 90)
                                  : fixed_key;
      std::string block = stored.substr(static_cast<size_t>(offset), length);
      aes.encrypt(key, block, block);
      stored.replace(static_cast<size_t>(offset), length, block);
      // Both hashes take the size of the whole item and the offset of the block, while Size is the
      // length of this block alone. The reader has to hash with the same numbers to find the row.
      uid_->crypto_add({.Algorithm = 1,
                        .OriginalSHA1 = OracleHash(size, offset, plain.substr(offset, length)),
                        .CryptoSHA1 = OracleHash(size, offset, block),
                        .Key = key,
                        .Encrypted = true,
                        .Size = static_cast<int64_t>(length)});
    }
    WriteFile(path, stored);
  }
};

TEST_F(RegistriesTest, BlockHashMatchesTheOracle) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{55}, size_t{64}, size_t{1000}}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    // Size and offset are only numbers for the hash and need not agree with the length of the
    // bytes passed.
    const std::string hash = identity::ProfileRecords::BlockHash(2097152, 1048576, bytes);
    EXPECT_EQ(hash, OracleHash(2097152, 1048576, bytes));
    // Twenty bytes fill seven Base64 groups of four characters, the last one padded.
    EXPECT_EQ(hash.size(), 28u);
  }
}

TEST_F(RegistriesTest, DecryptFileReturnsThePlainItem) {
  SignIn();
  struct Case {
    const char* name;
    size_t size;
    std::function<bool(int64_t)> encipher;
  };
  // The sizes sit around the 1 MiB block: exactly two blocks, one byte over, a tail of 16 + 5
  // bytes, and none. Blocks without a registry row must come back as they are stored.
  const std::vector<Case> cases = {
      {"two whole blocks", 2097152, [](int64_t) { return true; }},
      {"a block and one byte", 1048577, [](int64_t) { return true; }},
      {"second block without a row is copied", 2097152, [](int64_t i) { return i == 0; }},
      {"no row at all", 3000, [](int64_t) { return false; }},
      {"ragged tail under 16 bytes", 1048576 + 21, [](int64_t) { return true; }},
      {"empty", 0, [](int64_t) { return true; }},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = RandomBytes(c.size, seed++);
    const std::string path = (home() / ("item" + std::to_string(seed) + ".qj")).string();
    WriteEncryptedItem(path, plain, c.encipher);
    // The text already there must survive, because decrypt_file appends; its 5 characters are the
    // ones added to the expected size.
    std::string ms = "kept:";
    uid_->decrypt_file(path, ms);
    ASSERT_EQ(ms.size(), plain.size() + 5);
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of random bytes.
    EXPECT_TRUE(ms == "kept:" + plain);
  }
}

TEST_F(RegistriesTest, DecryptFileReadsEveryKeyTextAsTheCipherDoes) {
  SignIn();
  // Key texts beside plain hex: short ones, other characters, and characters of two, three and
  // four UTF-8 bytes (the last counting as two characters).
  const std::vector<std::string> keys = {
      "0",
      "2b7e151628aed2a6abf7158809cf4f3c",
      "2B7E151628AED2A6ABF7158809CF4F3C and more text after the key",
      "not hex at all, but a key text",
      "k\xC3\xA9y \xE2\x82\xAC \xF0\x9F\x94\x91 0123456789abcdef0123456789",
      "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"
      "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"
      "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"
      "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91",
  };
  uint32_t seed = 100;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // 4099 is 256 times 16 plus 3, so each key is tried on whole cipher blocks and on a short
    // tail.
    const std::string plain = RandomBytes(4099, seed++);
    const std::string path = (home() / ("key" + std::to_string(seed) + ".qj")).string();
    // The same key text goes to the cipher's encrypt here and through the registry to
    // decrypt_file, so the two must derive the same key from it.
    WriteEncryptedItem(path, plain, [](int64_t) { return true; }, key);
    std::string ms;
    uid_->decrypt_file(path, ms);
    EXPECT_TRUE(ms == plain);
  }
}

// The FIPS-197 example (Appendix C.1) repeated over a whole 1 MiB block: the stored bytes are
// the published ciphertext, and reading the item back gives the published plaintext without a
// progress dot on the standard output, whose owner is not this reader.
TEST_F(RegistriesTest, DecryptFileMeetsTheStandardsExampleQuietly) {
  SignIn();
  // The explicit length is needed because the first byte is zero; without it the string would end
  // up empty.
  const std::string plain_block("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string cipher_block(
      "\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a", 16);
  std::string stored;
  std::string plain;
  // Adds the 16-byte example 65,536 times, enough for one full block.
  for (int64_t i = 0; i < kCryptoBlockSize / 16; ++i) {
    stored += cipher_block;
    plain += plain_block;
  }
  const int64_t size = static_cast<int64_t>(stored.size());
  uid_->crypto_add({.Algorithm = 1,
                    .OriginalSHA1 = OracleHash(size, 0, plain),
                    .CryptoSHA1 = OracleHash(size, 0, stored),
                    .Key = "000102030405060708090a0b0c0d0e0f",
                    .Encrypted = true,
                    .Size = size});
  const std::string path = (home() / "fips.qj").string();
  WriteFile(path, stored);

  // Empties the buffer before the switch, or output the test program printed earlier would land in
  // the captured file.
  std::fflush(stdout);
  const std::string captured = (home() / "stdout.txt").string();
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  std::string ms;
  uid_->decrypt_file(path, ms);
  // Pushes out what the reader may have left in the buffer while the file is still in place.
  // Without this it would reach the real output after the switch back, and the size check below
  // would miss it.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_TRUE(ms == plain);
  EXPECT_EQ(std::filesystem::file_size(captured), 0u) << "the reader wrote to the standard output";
}

// The runtime has one AES-128, foundation's: the store deciphers with it (OpenSSL serves the
// tests as an oracle only), so its library calls no OpenSSL cipher.
TEST(RegistriesDesign, TheStoreDeciphersWithTheRuntimesOwnCipher) {
  // nm -u lists the symbols a library needs from elsewhere. Its error text is joined to the
  // output, so a failing run explains itself in the messages below.
  const std::string command = std::string("nm -u '") + ::taliq::test::BuildPath(TALIQ_IDENTITY_LIBRARY) + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << listing;
  // Shows that nm really read the archive and the registries object in it; an empty listing would
  // otherwise pass the next check.
  ASSERT_NE(listing.find("registries.cpp.o"), std::string::npos) << listing;
  // EVP_ is the prefix of OpenSSL's general cipher functions.
  EXPECT_EQ(listing.find("EVP_"), std::string::npos) << "the identity library calls OpenSSL";
}

TEST_F(RegistriesTest, DecryptFileOfAMissingItemThrowsAndAppendsNothing) {
  SignIn();
  std::string ms = "x";
  EXPECT_THROW(uid_->decrypt_file((home() / "none.qj").string(), ms), std::system_error);
  EXPECT_EQ(ms, "x");
}

// A registry id is the zero-based place of a row, deleted rows included, so ids handed out earlier
// keep their meaning after a deletion. It is not the id column of the table, which UpdateRow
// takes.
TEST_F(RegistriesTest, CryptoIdsCountDeletedRows) {
  SignIn();
  for (int i = 0; i < 3; ++i) {
    uid_->crypto_add({.Algorithm = static_cast<uint16_t>(i),
                      .OriginalSHA1 = "orig" + std::to_string(i),
                      .CryptoSHA1 = "stored" + std::to_string(i),
                      .Key = "k" + std::to_string(i),
                      .Encrypted = i != 1,
                      .Size = 100 + i});
  }
  // The original hash is new, but "stored1" is taken, and that alone decides.
  uid_->crypto_add(Block("other", "stored1"));
  ASSERT_EQ(Rows("crypto").size(), 3u) << "a registered stored hash is not added again";

  uid_->store().UpdateRow("crypto", Rows("crypto")[0]["id"].AsInt(), {{"_del_", 77}});
  EXPECT_EQ(uid_->crypto_Hash2ID("orig0"), -1) << "deleted";
  // Still 2 although row 0 is deleted; either hash leads to it.
  EXPECT_EQ(uid_->crypto_Hash2ID("orig2"), 2);
  EXPECT_EQ(uid_->crypto_Hash2ID("stored2"), 2);
  TZEMCryptoRecord record;
  ASSERT_TRUE(uid_->crypto(uid_->crypto_Hash2ID("stored2"), record));
  EXPECT_EQ(record.Algorithm, 2);
  EXPECT_EQ(record.Key, "k2");
  EXPECT_TRUE(record.Encrypted);
  EXPECT_EQ(record.Size, 102);

  // Filled beforehand to show that a failed lookup leaves the caller's record alone. Id 0 is
  // deleted and id 5 is past the last one, 2.
  TZEMCryptoRecord untouched = Block("", "", "as before");
  EXPECT_FALSE(uid_->crypto(0, untouched)) << "deleted row";
  EXPECT_FALSE(uid_->crypto(5, untouched));
  EXPECT_EQ(untouched.Key, "as before");

  uid_->crypto_update(1, Block("orig1", "new1", "kk"));
  ASSERT_TRUE(uid_->crypto(1, record));
  EXPECT_EQ(record.CryptoSHA1, "new1");
  // Row 1 was added with Encrypted false, so the update has replaced this field as well.
  EXPECT_TRUE(record.Encrypted);
  uid_->crypto_update(0, Block("", "revived?"));
  EXPECT_EQ(Rows("crypto")[0]["crypto"].AsText(), "stored0") << "a deleted row is not rewritten";

  SignOutState();
  // The row is still there and live; being signed out is enough for the lookup to find nothing.
  EXPECT_EQ(uid_->crypto_Hash2ID("orig2"), -1);
}

TEST_F(RegistriesTest, UriRegistry) {
  SignIn();
  uid_->uri_add({.LocationID = "L1", .OriginalURI = "/home/u/Pictures/cat.png",
                 .ResultURI = "/mnt/x/Ob1.qj"});
  // Both folders are dropped before comparing, so this is "cat.png" again and is not added, in
  // spite of its other location and result name.
  uid_->uri_add({.LocationID = "L2", .OriginalURI = "/elsewhere/cat.png", .ResultURI = "Ob9.qj"});
  uid_->uri_add({.LocationID = "", .OriginalURI = "dog.jpg", .ResultURI = "Ob2.qj"});
  ASSERT_EQ(Rows("uri").size(), 2u) << "the plain name is registered already";
  EXPECT_EQ(Rows("uri")[0]["original"].AsText(), "cat.png");
  EXPECT_EQ(Rows("uri")[0]["obfuscated"].AsText(), "Ob1.qj");

  struct Case {
    std::string path;
    int32_t id;
  };
  // A path is looked up by its last part, as either the original or the result name, and upper and
  // lower case differ.
  const std::vector<Case> cases = {
      {"/some/where/cat.png", 0}, {"cat.png", 0}, {"/vol/Ob1.qj", 0}, {"Ob2.qj", 1},
      {"dog.jpg", 1},            {"Cat.png", -1}, {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(uid_->uri_Path2ID(c.path), c.id) << c.path;

  TZEMURIRegistry entry;
  ASSERT_TRUE(uid_->uri(1, entry));
  EXPECT_EQ(entry.LocationID, "");
  EXPECT_EQ(entry.OriginalURI, "dog.jpg");
  EXPECT_EQ(entry.ResultURI, "Ob2.qj");

  uid_->store().UpdateRow("uri", Rows("uri")[0]["id"].AsInt(), {{"_del_", 3}});
  EXPECT_EQ(uid_->uri_Path2ID("cat.png"), -1);
  EXPECT_EQ(uid_->uri_Path2ID("dog.jpg"), 1) << "ids count the deleted row";
  TZEMURIRegistry kept{.LocationID = "", .OriginalURI = "kept", .ResultURI = ""};
  EXPECT_FALSE(uid_->uri(0, kept));
  EXPECT_EQ(kept.OriginalURI, "kept");

  // The result name is new, so the entry can only be found by its original name, again without the
  // folder.
  uid_->uri_update({.LocationID = "L7", .OriginalURI = "x/dog.jpg", .ResultURI = "y/Ob3.qj"});
  ASSERT_TRUE(uid_->uri(1, entry));
  EXPECT_EQ(entry.LocationID, "L7");
  EXPECT_EQ(entry.ResultURI, "Ob3.qj");

  // Deleting is refused with an exception, and the entry must still be found afterwards.
  EXPECT_THROW(uid_->uri_delete(entry), std::logic_error);
  EXPECT_EQ(uid_->uri_Path2ID("dog.jpg"), 1);
}

TEST_F(RegistriesTest, ListingShowsTheDecryptedPicture) {
  SignIn();
  // Begins with the eight signature bytes of a PNG file; the rest is random, as the bytes are only
  // compared and not drawn.
  const std::string picture = "\x89PNG\r\n\x1a\n" + RandomBytes(5000, 9);
  uid_->uri_add({.LocationID = test::kDeviceId, .OriginalURI = "holiday.png",
                 .ResultURI = "Zq81kd.qj"});
  const std::string item = (home() / "Zq81kd.qj").string();
  WriteEncryptedItem(item, picture, [](int64_t) { return true; });
  InstallEncryptedItemRegistry(uid_.get());
  EXPECT_TRUE(LoadItemThumbnail(item, true) == picture);
  // The same item gives nothing when the second argument is false, even with the registry
  // installed.
  EXPECT_TRUE(LoadItemThumbnail(item, false).empty());
  // The registry was installed as a plain pointer, so it is taken out before TearDown destroys
  // uid_; a later listing would otherwise reach a dead object.
  InstallEncryptedItemRegistry(nullptr);
}

}  // namespace
}  // namespace taliq
