/*
 * Checks how account identifiers and file names are derived from user name, password and PIN,
 * first against stored results in a golden file and then by the rules each result must keep. The
 * golden test fixes exact output, so a changed derivation fails there, while the property tests
 * show which rule broke. CalculateKeys is tested as a chain: the joined text gives the remote UID,
 * that gives the local UID, and the local UID gives both the PIN and the lock names. The tests
 * share no state and can run in any order.
 */
#include "identity/account_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>
#include "tests/support/build_paths.h"

namespace taliq::identity {
namespace {

// Starts with one empty field, so empty columns survive: "uid", tab, nothing gives two fields, the
// second empty. Golden lines can therefore hold empty inputs without shifting the columns after
// them.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Every line of the golden file: a function, its inputs and the results it must give forever.
TEST(AccountKeysTest, GoldenDerivations) {
  std::ifstream in(std::string(::taliq::test::SourcePath(TALIQ_IDENTITY_TEST_DATA)) + "/derivations.txt");
  ASSERT_TRUE(in) << "golden file missing";
  std::string line;
  std::set<std::string> kinds;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitTabs(line);
    SCOPED_TRACE(line.substr(0, 80));
    const std::string& kind = f[0];
    kinds.insert(kind);
    ++checked;
    if (kind == "keys") {
      // Three columns for the kind, user and password, three for the PIN and the two UIDs, then
      // one name per lock. The check must be fatal, because f[6 + i] below would otherwise index
      // past a short line.
      ASSERT_EQ(f.size(), 3u + 3u + kSyncLockCount);
      std::optional<AccountKeys> k = CalculateKeys(f[1], f[2], false);
      ASSERT_TRUE(k);
      EXPECT_EQ(k->personal_pin, f[3]);
      EXPECT_EQ(k->remote_uid, f[4]);
      EXPECT_EQ(k->local_uid, f[5]);
      for (size_t i = 0; i < kSyncLockCount; ++i) {
        EXPECT_EQ(k->remote_sync_lock[i].PGP, f[6 + i]) << "lock " << i;
        // Every lock carries the same key, the remote UID of column 4, so the golden line has no
        // key columns of its own.
        EXPECT_EQ(k->remote_sync_lock[i].Key, f[4]) << "lock " << i;
      }
    } else if (kind == "avatar") {
      EXPECT_EQ(PINToAvatar(f[1]), f[2]);
    } else if (kind == "reference") {
      EXPECT_EQ(PINToPIN(f[1]), f[2]);
    } else if (kind == "profile") {
      EXPECT_EQ(PINToProfile(f[1]), f[2]);
    } else if (kind == "uid") {
      EXPECT_EQ(KeyToUID(f[1]), f[2]);
    } else if (kind == "pin") {
      EXPECT_EQ(KeyToPIN(f[1]), f[2]);
    } else if (kind == "cache") {
      EXPECT_EQ(PINToCache(f[1]), f[2]);
    } else if (kind == "settings") {
      EXPECT_EQ(LocalSettingsName(f[1]), f[2]);
    } else if (kind == "local") {
      EXPECT_EQ(LocalToPGP(f[1], f[2]), f[3]);
    } else {
      // A mistyped or new kind fails here instead of being skipped as if it had been checked.
      ADD_FAILURE() << "unknown kind " << kind;
    }
  }
  // The loop passes on whatever lines it finds, so these two counts catch a golden file that was
  // cut short or lost a whole kind.
  EXPECT_EQ(kinds.size(), 9u);
  EXPECT_GT(checked, 80);
}

TEST(AccountKeysTest, EmptyTextIsHashedWithSha1) {
  // CRC-32 of no bytes is 0, which picks entry 0: SHA-1 of no bytes (FIPS 180).
  EXPECT_EQ(KeyToUID(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(AccountKeysTest, PinShapeOverManyInputs) {
  std::set<char> digits, letters;
  for (int i = 0; i < 3000; ++i) {
    // Every third input ends in characters of two and three UTF-8 bytes, so text beyond ASCII is
    // covered as well.
    std::string key = "input-" + std::to_string(i) + (i % 3 == 0 ? "ü☃" : "");
    std::string pin = KeyToPIN(key);
    ASSERT_EQ(pin.size(), 8u) << key;
    for (size_t p = 0; p < 8; ++p) {
      if (p % 2 == 0) {
        ASSERT_TRUE(pin[p] >= '1' && pin[p] <= '9') << key << " " << pin;
        digits.insert(pin[p]);
      } else {
        // The case follows the parity of the accumulator, and so does the letter's place in
        // the alphabet: lower-case letters are b, d, ..., z and upper-case ones A, C, ..., Y.
        bool lower_odd = pin[p] >= 'a' && pin[p] <= 'z' && (pin[p] - 'a') % 2 == 1;
        bool upper_even = pin[p] >= 'A' && pin[p] <= 'Z' && (pin[p] - 'A') % 2 == 0;
        ASSERT_TRUE(lower_odd || upper_even) << key << " " << pin;
        letters.insert(pin[p]);
      }
    }
    ASSERT_TRUE(pin_validate(pin)) << pin;
    // A second call must give the same PIN, so no state may carry over between calls.
    ASSERT_EQ(KeyToPIN(key), pin);
  }
  // Every allowed character must turn up: 1 to 9, and 13 lower-case plus 13 upper-case letters.
  // The 3000 PINs supply 12000 characters of each sort.
  EXPECT_EQ(digits.size(), 9u);
  EXPECT_EQ(letters.size(), 26u);
}

// The validator accepts more than KeyToPIN produces: "0a0a0a0a" passes although a generated PIN
// has neither 0 nor a. The characters [ and ` sit just beside the letter ranges in ASCII, and the
// ü case looks eight characters long but has nine bytes.
TEST(AccountKeysTest, PinValidate) {
  const std::pair<const char*, bool> kCases[] = {
      {"1a2B3c4D", true},         {"0a0a0a0a", true},  {"9Z9z9Z9z", true},  {"1a2B3c4", false},
      {"1a2B3c4D5", false},       {"a12B3c4D", false}, {"11aB3c4D", false}, {"1a2B3c4-", false},
      {"1a2B3c4\xc3\xbc", false}, {"", false},         {"1a2[3c4D", false}, {"1a2`3c4D", false},
      {"1a2B3c4 ", false},
  };
  for (auto [pin, valid] : kCases) EXPECT_EQ(pin_validate(pin), valid) << pin;
}

// Equal user and password are refused, which includes both being empty; one empty part alone is
// accepted. The same pair is refused or accepted by the third argument alone.
TEST(AccountKeysTest, CalculateKeysRefusals) {
  EXPECT_FALSE(CalculateKeys("same", "same", false));
  EXPECT_FALSE(CalculateKeys("", "", false));
  EXPECT_FALSE(CalculateKeys("alice", "secret", true));
  EXPECT_TRUE(CalculateKeys("alice", "secret", false));
  EXPECT_TRUE(CalculateKeys("", "x", false));
}

TEST(AccountKeysTest, CalculateKeysOrderAndChain) {
  struct Case {
    const char* user;
    const char* password;
    bool user_first;
  };
  // An odd total of UTF-16 units puts the user first, an even one the password: 5 + 6 = 11 gives
  // "alicesecret", 5 + 7 = 12 gives "secret1alice". The ü case would be even if bytes were
  // counted, the key symbol if code points were. With an empty user both orders give the same
  // text.
  const Case kCases[] = {
      {"alice", "secret", true},    // 11 units
      {"alice", "secret1", false},  // 12 units
      // "ü" is one UTF-16 unit but two UTF-8 bytes: 3 units, odd.
      {"\xc3\xbc", "ab", true},
      // "🔑" is two UTF-16 units (a surrogate pair): 2 + 1 = 3, odd.
      {"\xf0\x9f\x94\x91", "x", true},
      {"", "ab", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    std::optional<AccountKeys> k = CalculateKeys(c.user, c.password, false);
    ASSERT_TRUE(k);
    std::string s =
        c.user_first ? std::string(c.user) + c.password : std::string(c.password) + c.user;
    EXPECT_EQ(k->remote_uid, KeyToUID(s));
    EXPECT_EQ(k->local_uid, KeyToUID(k->remote_uid));
    EXPECT_EQ(k->personal_pin, KeyToPIN(k->local_uid));
    for (size_t i = 0; i < kSyncLockCount; ++i) {
      EXPECT_EQ(k->remote_sync_lock[i].Key, k->remote_uid);
      std::string uid = KeyToUID(std::to_string(i) + k->local_uid);
      std::string grouped = k->remote_sync_lock[i].PGP;
      // Groups of four with one separator between them: a UID of 40 digits gives 40 + 10 - 1 = 49
      // characters. Only the length is compared here.
      EXPECT_EQ(grouped.size(), uid.size() + uid.size() / 4 - 1);
    }
    std::optional<AccountKeys> again = CalculateKeys(c.user, c.password, false);
    EXPECT_EQ(again->remote_sync_lock, k->remote_sync_lock);
  }
}

TEST(AccountKeysTest, NameShapes) {
  // 24 characters with 4 blanks are 20 digits in five groups of four.
  std::string cache = PINToCache("zelk://0123456789ABCDEF/Volumes/Home/a.txt");
  EXPECT_EQ(cache.size(), 24u);
  EXPECT_EQ(std::count(cache.begin(), cache.end(), ' '), 4);
  for (std::string name :
       {PINToAvatar("1a2B3c4D"), PINToPIN("1a2B3c4D"), PINToProfile("alice"),
        LocalToPGP("dhtnodes", "0123456789ABCDEF"), LocalSettingsName("0123456789ABCDEF")}) {
    size_t blanks = static_cast<size_t>(std::count(name.begin(), name.end(), ' '));
    size_t hex = name.size() - blanks;
    EXPECT_EQ(blanks + 1, hex / 4) << name;
    EXPECT_EQ(name.find("  "), std::string::npos);
    EXPECT_NE(name.back(), ' ');
  }
  // Each kind of name has its own suffix, so one PIN's names differ.
  EXPECT_NE(PINToAvatar("1a2B3c4D"), PINToPIN("1a2B3c4D"));
  // Changing one letter of either argument must change the name, so both go into the hash.
  EXPECT_NE(LocalToPGP("sharel", "0123456789ABCDEF"), LocalToPGP("shareh", "0123456789ABCDEF"));
  EXPECT_NE(LocalToPGP("sharel", "0123456789ABCDEF"), LocalToPGP("sharel", "0123456789ABCDEE"));
}

TEST(AccountKeysTest, SuffixesAreSingleWordsOfFiveToNineLetters) {
  for (std::string_view s : {kAvatarSuffix, kReferenceSuffix, kProfileSuffix, kCacheSuffix}) {
    EXPECT_GE(s.size(), 5u);
    EXPECT_LE(s.size(), 9u);
    for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << s;
  }
}

}  // namespace
}  // namespace taliq::identity
