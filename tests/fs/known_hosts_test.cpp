/*
 * Checks host key naming, fingerprints and known_hosts matching, with ssh-keygen supplying the
 * keys and several of the known answers. One pair of ed25519 keys is made on first use and shared
 * by the tests; key a is mostly the key a server presents and key b the one that conflicts with
 * it. Matching runs first on file text alone, then through KnownHostsFile on disk, where a check
 * follows what was trusted, and last on damaged text. The tests need a runnable ssh-keygen.
 */
#include "fs/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "foundation/encodings.h"
#include "tests/servers/storage_fixture.h"

namespace taliq {
namespace {

using test::ReadTextFile;
using test::RunCommand;
using test::ScratchDir;
using test::WriteTextFile;

// Two ed25519 host keys made by ssh-keygen, as public-key lines.
struct Keys {
  Keys() {
    for (const char* name : {"a", "b"}) {
      // The empty -N passphrase keeps ssh-keygen from prompting, and the empty -C keeps its
      // default user and host comment out of the public line.
      RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", dir / name},
                 dir / "log");
    }
    a_line = ReadTextFile(dir / "a.pub");
    b_line = ReadTextFile(dir / "b.pub");
    a = Blob(a_line);
    b = Blob(b_line);
  }
  // Decodes the second field of a public-key line. In "ssh-ed25519 AAAA\n" the first space is at
  // 11 and the newline at 16, so 16 - 11 - 1 = 4 characters are decoded.
  static std::string Blob(const std::string& line) {
    const size_t first = line.find(' ');
    return DecodeBase64(line.substr(first + 1, line.find_first_of(" \n", first + 1) - first - 1));
  }
  // "ssh-ed25519 AAAA..." without comment or line end.
  static std::string TypeAndKey(const std::string& line) {
    // The search for the end starts behind the first space; otherwise the cut would fall between
    // type and key.
    return line.substr(0, line.find_first_of(" \n", line.find(' ') + 1));
  }
  // Lives as long as the keys, because a later test reads a.pub from it again.
  ScratchDir dir;
  std::string a_line, b_line, a, b;
};

// The function-local static makes ssh-keygen run once per process, at the first call.
const Keys& TestKeys() {
  static const Keys keys;
  return keys;
}

TEST(KnownHosts, NamesAndFingerprints) {
  EXPECT_EQ(KnownHostName("10.0.0.1", 22), "10.0.0.1");
  EXPECT_EQ(KnownHostName("10.0.0.1", 2222), "[10.0.0.1]:2222");
  const Keys& keys = TestKeys();
  ASSERT_FALSE(keys.a.empty());
  EXPECT_EQ(HostKeyType(keys.a), "ssh-ed25519");
  EXPECT_EQ(HostKeyType(""), "");
  // The four-byte length announces 0x50 = 80 bytes but only three follow, so the type must come
  // back empty. The explicit 7 is needed because the text starts with NUL bytes.
  EXPECT_EQ(HostKeyType(std::string("\0\0\0\x50ssh", 7)), "");
  // ssh-keygen's fingerprint of the same key is the known answer.
  ASSERT_TRUE(
      RunCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", keys.dir / "a.pub"}, keys.dir / "fp"));
  const std::string listed = ReadTextFile(keys.dir / "fp");
  const size_t start = listed.find("SHA256:");
  EXPECT_EQ(HostKeyFingerprint(keys.a), listed.substr(start, listed.find(' ', start) - start));
}

TEST(KnownHosts, MatchTable) {
  const Keys& keys = TestKeys();
  const std::string a = Keys::TypeAndKey(keys.a_line);
  const std::string b = Keys::TypeAndKey(keys.b_line);
  struct Case {
    std::string file;
    std::string name;
    HostKeyMatch expected;
  };
  const Case cases[] = {
      {"", "10.0.0.1", HostKeyMatch::kUnknown},
      {"10.0.0.1 " + a + "\n", "10.0.0.1", HostKeyMatch::kTrusted},
      {"10.0.0.1 " + b + "\n", "10.0.0.1", HostKeyMatch::kChanged},
      {"10.0.0.1 " + a + "\n", "[10.0.0.1]:2222", HostKeyMatch::kUnknown},
      {"[10.0.0.1]:2222 " + a + "\n", "[10.0.0.1]:2222", HostKeyMatch::kTrusted},
      {"[10.0.0.1]:2222 " + a + "\n", "10.0.0.1", HostKeyMatch::kUnknown},
      {"other,10.0.0.1 " + a + " comment\r\n", "10.0.0.1", HostKeyMatch::kTrusted},
      {"10.0.0.* " + a + "\n", "10.0.0.1", HostKeyMatch::kTrusted},
      {"10.0.0.*,!10.0.0.1 " + a + "\n", "10.0.0.1", HostKeyMatch::kUnknown},
      {"# 10.0.0.1 " + a + "\n", "10.0.0.1", HostKeyMatch::kUnknown},
      {"@cert-authority 10.0.0.1 " + a + "\n", "10.0.0.1", HostKeyMatch::kUnknown},
      {"10.0.0.1 " + a + "\n@revoked * " + a + "\n", "10.0.0.1", HostKeyMatch::kChanged},
      {"10.0.0.1 " + b + "\n10.0.0.1 " + a + "\n", "10.0.0.1", HostKeyMatch::kTrusted},
      {"10.0.0.1 ssh-rsa " + a.substr(a.find(' ') + 1) + "\n", "10.0.0.1", HostKeyMatch::kChanged},
      {"10.0.0.1\n10.0.0.1 ssh-ed25519\n", "10.0.0.1", HostKeyMatch::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.name);
    EXPECT_EQ(MatchKnownHost(c.file, c.name, keys.a), c.expected);
  }
}

TEST(KnownHosts, HashedLinesFromSshKeygen) {
  const Keys& keys = TestKeys();
  ScratchDir dir;
  const std::string file = dir / "known_hosts";
  WriteTextFile(file, "[10.0.0.1]:2222 " + Keys::TypeAndKey(keys.a_line) + "\n");
  ASSERT_TRUE(RunCommand({"ssh-keygen", "-q", "-H", "-f", file}, dir / "log"));
  const std::string hashed = ReadTextFile(file);
  // Proves that the name really was hashed; a plain line would satisfy the expectations below just
  // as well.
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  EXPECT_EQ(MatchKnownHost(hashed, "[10.0.0.1]:2222", keys.a), HostKeyMatch::kTrusted);
  EXPECT_EQ(MatchKnownHost(hashed, "[10.0.0.1]:2222", keys.b), HostKeyMatch::kChanged);
  EXPECT_EQ(MatchKnownHost(hashed, "10.0.0.1", keys.a), HostKeyMatch::kUnknown);
}

TEST(KnownHosts, TrustReplacesThePlainLineOfThatServerOnly) {
  const Keys& keys = TestKeys();
  ScratchDir dir;
  const std::string path = dir / "app/known_hosts";
  KnownHostsFile file(path);
  EXPECT_EQ(file.Check("10.0.0.1", 2222, keys.a), HostKeyMatch::kUnknown);
  // TrustHostKey returns an empty text on success and a non-empty one on refusal.
  ASSERT_EQ(file.TrustHostKey("10.0.0.1", 2222, keys.b), "");
  ASSERT_EQ(file.TrustHostKey("10.0.0.2", 22, keys.b), "");
  EXPECT_EQ(file.Check("10.0.0.1", 2222, keys.a), HostKeyMatch::kChanged);
  ASSERT_EQ(file.TrustHostKey("10.0.0.1", 2222, keys.a), "");
  EXPECT_EQ(file.Check("10.0.0.1", 2222, keys.a), HostKeyMatch::kTrusted);
  EXPECT_EQ(file.Check("10.0.0.2", 22, keys.b), HostKeyMatch::kTrusted);
  EXPECT_EQ(file.Check("10.0.0.2", 22, keys.a), HostKeyMatch::kChanged);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // OpenSSH reads what we wrote.
  ASSERT_TRUE(RunCommand({"ssh-keygen", "-F", "[10.0.0.1]:2222", "-f", path}, dir / "found"));
  EXPECT_NE(ReadTextFile(dir / "found").find(Keys::TypeAndKey(keys.a_line)), std::string::npos);
  // Refused input: a blob without a readable key type, then a host name whose space would split
  // the line into wrong fields.
  EXPECT_NE(file.TrustHostKey("10.0.0.1", 22, "junk"), "");
  EXPECT_NE(file.TrustHostKey("bad host", 22, keys.a), "");
}

TEST(KnownHosts, SurvivesMutatedFiles) {
  const Keys& keys = TestKeys();
  // The first line pairs a plain name with a malformed hashed one, so mutations start close to the
  // hash parsing.
  const std::string seed_file = "10.0.0.1,|1|abc|def " + Keys::TypeAndKey(keys.a_line) +
                                "\n@revoked [h]:1 " + Keys::TypeAndKey(keys.b_line) + "\n";
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    // Seeding from the loop counter lets a failing round be repeated from its traced number.
    std::mt19937 random(seed);
    std::string file = seed_file;
    switch (random() % 3) {
      case 0:
        for (int i = 0; i < 6; ++i)
          file[random() % file.size()] ^= static_cast<char>(1 << (random() % 8));
        break;
      case 1:
        file.resize(random() % file.size());
        break;
      default:
        // Joins a tail to a head, so lines meet at arbitrary points and parts can occur twice.
        file = file.substr(random() % file.size()) + file.substr(0, random() % file.size());
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    const HostKeyMatch match = MatchKnownHost(file, "10.0.0.1", keys.a);
    EXPECT_TRUE(match == HostKeyMatch::kTrusted || match == HostKeyMatch::kChanged ||
                match == HostKeyMatch::kUnknown);
    // A key never matches a file that does not hold it whole.
    if (file.find(Keys::TypeAndKey(keys.a_line).substr(12)) == std::string::npos) {
      // Skipping 12 characters drops "ssh-ed25519 " and leaves the encoded key, so a damaged type
      // word does not affect the search.
      EXPECT_NE(match, HostKeyMatch::kTrusted);
    }
  }
}

}  // namespace
}  // namespace taliq
