// The supernode server's profile store: chunked lookups and pings, uploads that replace a file
// only when whole, the PIN and size rules of uploads, and the departure notices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/server/profile_store.h"
#include "overlay/text_payloads.h"
#include "tests/overlay/server_leaf_fixture.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Result = ProfileStore::WriteResult;

// Checks the profile store at two levels: ProfileStoreTest calls Read and Write directly with
// times and session pointers of its choice, and ProfileServerTest reaches the same store through
// frames on a leaf's connection. An upload is a series of Write calls. Each accepted chunk yields
// kMore and the next offset, until the last one yields kComplete and replaces the stored file.
// Answers are compared in the wire form that BuildProfileAnswer gives them. Where no answer is
// expected, a test waits for this span before it takes the silence as the result.
constexpr milliseconds kSilence{300};

// The bytes repeat every 29 positions, so data read from a wrong offset shows up as different.
// Offset 64000 falls on position 26 of the cycle, for instance, and a second chunk that wrongly
// began at 0 would not match.
std::string Pattern(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 29);
  return out;
}

void WriteFile(const std::string& path, const std::string& data) {
  // The temporary stream closes at the end of the statement, so the data is on disk before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The total is the size of the whole file, not of the data in this chunk.
ProfileAnswer Chunk(const std::string& name, uint64_t offset, uint64_t total, std::string data) {
  return {ProfileAnswerKind::kChunk, name, offset, total, std::move(data)};
}

FileUpload Upload(const std::string& name, uint64_t offset, uint64_t total, std::string data,
                  const std::string& pin = "1a2b3c4d") {
  return {pin, offset, total, name, std::move(data)};
}

// Compares long payloads without printing them whole.
::testing::AssertionResult Same(const std::optional<std::string>& got, const std::string& want) {
  // An empty optional means that the wait for a frame ran out, which is reported apart from wrong
  // content.
  if (!got) return ::testing::AssertionFailure() << "nothing arrived";
  if (*got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got->size() << " bytes starting \"" << got->substr(0, 40) << "\", want "
         << want.size() << " starting \"" << want.substr(0, 40) << "\"";
}

// One chunk written by a session proven under the upload's PIN.
Result Write(ProfileStore& store, const FileUpload& upload, uint64_t* next, uint32_t now = 0,
             const void* session = nullptr) {
  // The session's PIN is copied from the upload, so the two agree here; a foreign PIN is tried
  // through the server further down. The session pointer only tells sessions apart, and null
  // counts as one too.
  return store.Write(upload, {upload.pin, session, now}, next);
}

void ExpectAnswer(const ProfileAnswer& got, const ProfileAnswer& want) {
  EXPECT_TRUE(Same(BuildProfileAnswer(got), BuildProfileAnswer(want)));
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  std::string Stored(const std::string& name) const { return dir_ / ("profiles/" + name); }
  test::TempDir dir_;
  // Declared after the folder it works in, so it is built after it and destroyed before it. Its
  // cap is 1 MiB, or 1048576 bytes.
  ProfileStore store_{dir_ / "profiles", 1 << 20};
};

TEST_F(ProfileStoreTest, ReadsInChunksOfAtMost64000Bytes) {
  const std::string file = Pattern(64001, 'a');
  ASSERT_EQ(store_.Read("x", 0).kind, ProfileAnswerKind::kNotFound);  // makes the folder
  WriteFile(Stored("p.pgp"), file);
  // A file of 64001 bytes is one byte more than a chunk holds: the first read returns 64000 bytes
  // and the second the single one left. Reading at the end or beyond it is no error but gives an
  // empty chunk with the true total, which tells the reader to stop.
  ExpectAnswer(store_.Read("p.pgp", 0), Chunk("p.pgp", 0, 64001, file.substr(0, 64000)));
  ExpectAnswer(store_.Read("p.pgp", 64000), Chunk("p.pgp", 64000, 64001, file.substr(64000)));
  ExpectAnswer(store_.Read("p.pgp", 64001), Chunk("p.pgp", 64001, 64001, ""));
  ExpectAnswer(store_.Read("p.pgp", 1u << 31), Chunk("p.pgp", 1u << 31, 64001, ""));
}

TEST_F(ProfileStoreTest, NamesWithAFolderPartAreNotFound) {
  // The store makes its folder on first use, and the files below need it to exist.
  ASSERT_EQ(store_.Read("x", 0).kind, ProfileAnswerKind::kNotFound);
  // This file lies next to the store's folder, so "../outside" would really reach it if the name
  // were joined to the path unchecked.
  WriteFile(dir_ / "outside", "secret");
  fs::create_directories(Stored("sub"));
  WriteFile(Stored("sub/inner"), "inner");
  // Both kinds of slash count as a folder part. The empty name, the dot names and "sub", which is
  // a real folder, do not name a file either. Reads answer not found and writes are refused, even
  // for a single byte at offset 0.
  for (const char* name : {"../outside", "sub/inner", "sub\\inner", "..", ".", "", "sub"}) {
    EXPECT_EQ(store_.Read(name, 0).kind, ProfileAnswerKind::kNotFound) << name;
    uint64_t next = 0;
    EXPECT_EQ(Write(store_, Upload(name, 0, 1, "z"), &next), Result::kRefused) << name;
  }
  EXPECT_EQ(store_.Read("missing", 0).kind, ProfileAnswerKind::kNotFound);
  EXPECT_EQ(ReadFile(dir_ / "outside"), "secret");
}

TEST_F(ProfileStoreTest, UploadReplacesTheFileOnlyWhenWhole) {
  ASSERT_EQ(store_.Read("x", 0).kind, ProfileAnswerKind::kNotFound);
  const std::string old_file = Pattern(200, 'o');
  WriteFile(Stored("p.pgp"), old_file);
  const std::string file = Pattern(100000, 'n');
  uint64_t next = 0;
  // The first 64000 of 100000 bytes arrive, so `next` asks for offset 64000.
  ASSERT_EQ(Write(store_, Upload("p.pgp", 0, file.size(), file.substr(0, 64000)), &next),
            Result::kMore);
  EXPECT_EQ(next, 64000u);
  // Meanwhile readers get the previous file, whole.
  ExpectAnswer(store_.Read("p.pgp", 0), Chunk("p.pgp", 0, 200, old_file));
  // A chunk may be sent again, but never past what arrived.
  ASSERT_EQ(Write(store_, Upload("p.pgp", 1000, file.size(), file.substr(1000, 10)), &next),
            Result::kMore);
  // `next` is the end of the chunk just written, 1000 + 10, not the furthest byte received. The
  // upload can still go on at 64000, because everything before that has already arrived.
  EXPECT_EQ(next, 1010u);
  ASSERT_EQ(Write(store_, Upload("p.pgp", 64000, file.size(), file.substr(64000)), &next),
            Result::kComplete);
  EXPECT_TRUE(ReadFile(Stored("p.pgp")) == file);

  // A shorter new version leaves no tail of the longer one.
  ASSERT_EQ(Write(store_, Upload("p.pgp", 0, 10, "0123456789"), &next), Result::kComplete);
  EXPECT_EQ(ReadFile(Stored("p.pgp")), "0123456789");
  // A total of 0 is reached by the first, empty chunk, so an empty file is complete at once.
  ASSERT_EQ(Write(store_, Upload("empty", 0, 0, ""), &next), Result::kComplete);
  EXPECT_EQ(ReadFile(Stored("empty")), "");
}

TEST_F(ProfileStoreTest, UploadsOutOfBoundsOrOutOfOrderAreRefused) {
  uint64_t next = 0;
  // Leaves an upload of "p" with 50 of its 100 bytes, which the cases below try to continue
  // wrongly.
  ASSERT_EQ(Write(store_, Upload("p", 0, 100, Pattern(50, 'a')), &next), Result::kMore);
  struct Case {
    const char* what;
    FileUpload upload;
  };
  // The first case ends at 90 + 11 = 101, one byte past its total of 100. The gap starts at 51
  // although only 50 bytes arrived. "q" has no upload that offset 10 could continue. The last case
  // is 40 bytes larger than the fixture's cap, and it is refused although its data comes in one
  // piece.
  const Case cases[] = {
      {"beyond the total", Upload("p", 90, 100, Pattern(11, 'b'))},
      {"offset past the total", Upload("p", 101, 100, "")},
      {"total changed mid-upload", Upload("p", 50, 120, Pattern(10, 'b'))},
      {"a gap", Upload("p", 51, 100, Pattern(10, 'b'))},
      {"no upload to continue", Upload("q", 10, 100, Pattern(10, 'b'))},
      {"a file above the identity store's limit", Upload("r", 0, kMaxReceivedFileBytes + 1, "x")},
      {"an offset above it", Upload("r", kMaxReceivedFileBytes + 1, kMaxReceivedFileBytes + 1, "")},
      {"the store's cap", Upload("s", 0, (1 << 20) + 40, Pattern((1 << 20) + 40, 's'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(store_, c.upload, &next), Result::kRefused) << c.what;
  }
  // A refused upload leaves no file that a reader could find.
  EXPECT_EQ(store_.Read("s", 0).kind, ProfileAnswerKind::kNotFound);
  // A fresh start at offset 0 may change the total.
  ASSERT_EQ(Write(store_, Upload("p", 0, 5, "abcde"), &next), Result::kComplete);
  EXPECT_EQ(ReadFile(Stored("p")), "abcde");
}

TEST_F(ProfileStoreTest, TheCapCountsReceivedBytesNotPromises) {
  ProfileStore store(dir_ / "small", 1000);
  uint64_t next = 0;
  // What an upload declares costs nothing until its bytes arrive.
  ASSERT_EQ(Write(store, Upload("a", 0, 600, "x"), &next), Result::kMore);
  ASSERT_EQ(Write(store, Upload("b", 0, 401, "y"), &next), Result::kMore);
  EXPECT_EQ(store.Usage(), 2u);
  ASSERT_EQ(Write(store, Upload("a", 1, 600, Pattern(599, 'a')), &next), Result::kComplete);
  // The finished file "a" counts 600 bytes and the pending "b" still has its one.
  EXPECT_EQ(store.Usage(), 601u);
  // The bytes that would pass the cap are refused; what arrived before stays counted.
  EXPECT_EQ(Write(store, Upload("b", 1, 401, Pattern(400, 'b')), &next), Result::kRefused);
  EXPECT_EQ(store.Usage(), 601u);
  // 601 + 399 is exactly 1000 and fits, while the 400 bytes tried before would have made 1001. The
  // refusal did not end the upload, so it goes on at offset 1.
  ASSERT_EQ(Write(store, Upload("b", 1, 401, Pattern(399, 'b')), &next), Result::kMore);
  EXPECT_EQ(store.Usage(), 1000u);
  EXPECT_EQ(Write(store, Upload("b", 400, 401, "z"), &next), Result::kRefused);
  // These writes passed no session, so null is the session to abandon. The 400 bytes of the
  // pending "b" go, and the finished "a" with its 600 stays, since it no longer belongs to a
  // session.
  store.Abandon(nullptr);
  EXPECT_EQ(store.Usage(), 600u) << "its session left: the upload is gone";
  // A file being replaced does not count against its replacement.
  ASSERT_EQ(Write(store, Upload("a", 0, 700, Pattern(700, 'c')), &next), Result::kComplete);
  EXPECT_EQ(store.Usage(), 700u);
}

TEST_F(ProfileStoreTest, IdleAndAbandonedUploadsAreDroppedAndUncounted) {
  ProfileStore store(dir_ / "idle", 1000);
  uint64_t next = 0;
  // Only the address of this variable is used, as the identity of a second session.
  int session = 0;
  ASSERT_EQ(Write(store, Upload("quiet", 0, 100, Pattern(10, 'q')), &next, 1000), Result::kMore);
  ASSERT_EQ(Write(store, Upload("left", 0, 100, Pattern(20, 'l')), &next, 1000, &session),
            Result::kMore);
  EXPECT_EQ(store.Usage(), 30u);
  // Both uploads were last written at 1000, so one millisecond before the idle limit the sweep
  // must leave their 10 + 20 bytes alone.
  store.Sweep(1000 + kUploadIdleMs - 1);
  EXPECT_EQ(store.Usage(), 30u);
  store.Abandon(&session);
  // Only the upload of that session is dropped; the 10 bytes written under the null session
  // remain.
  EXPECT_EQ(store.Usage(), 10u);
  // Uploads in progress are kept in a folder beside the store's own, named with ".partial" added.
  EXPECT_FALSE(fs::exists(dir_ / "idle.partial/left"));
  // A chunk keeps an upload alive; silence for 60 s ends it.
  ASSERT_EQ(Write(store, Upload("quiet", 10, 100, Pattern(10, 'q')), &next, 30000), Result::kMore);
  // The chunk at 30000 restarted the idle time, so the limit now counts from there and not from
  // the first chunk at 1000. The upload ends exactly when the full span has passed, not a
  // millisecond sooner.
  store.Sweep(30000 + kUploadIdleMs - 1);
  EXPECT_EQ(store.Usage(), 20u);
  store.Sweep(30000 + kUploadIdleMs);
  EXPECT_EQ(store.Usage(), 0u);
  // The sweep forgot the upload, so offset 20, which would have continued it, now has nothing to
  // attach to.
  EXPECT_EQ(Write(store, Upload("quiet", 20, 100, "x"), &next, 100000), Result::kRefused);
}

TEST_F(ProfileStoreTest, EachPinHoldsAtMostItsCap) {
  // The third argument is the cap for one PIN, far below the cap of the whole store, so a refusal
  // here can only come from the PIN's own limit.
  ProfileStore store(dir_ / "pins", 1 << 20, 1000);
  uint64_t next = 0;
  const std::string x = "1a2b3c4d";
  const std::string y = "2b3c4d5e";
  ASSERT_EQ(Write(store, Upload("x1", 0, 900, Pattern(900, 'x'), x), &next), Result::kComplete);
  // 900 + 200 would take this PIN to 1100. The other PIN can still store its 900 bytes, since each
  // is counted by itself.
  EXPECT_EQ(Write(store, Upload("x2", 0, 200, Pattern(200, 'x'), x), &next), Result::kRefused);
  ASSERT_EQ(Write(store, Upload("y1", 0, 900, Pattern(900, 'y'), y), &next), Result::kComplete);
  // The own file it replaces does not count.
  ASSERT_EQ(Write(store, Upload("x1", 0, 950, Pattern(950, 'z'), x), &next), Result::kComplete);
  // The 950 bytes took the place of the first 900, and the refused file added nothing, so the
  // store holds 950 + 900 = 1850 bytes.
  EXPECT_EQ(store.UsageOf(x), 950u);
  EXPECT_EQ(store.UsageOf(y), 900u);
  EXPECT_EQ(store.Usage(), 1850u);
}

TEST_F(ProfileStoreTest, FilesAreWrittenOnlyByTheirOwners) {
  const std::string x = "1a2b3c4d";
  const std::string y = "2b3c4d5e";
  uint64_t next = 0;
  // Both names are computed from the second PIN, so they belong to it as soon as the store knows
  // that PIN.
  const std::string avatar = identity::PINToAvatar(y) + ".pgp";
  const std::string reference = identity::PINToPIN(y) + ".pgp";
  {
    ProfileStore store(dir_ / "owned", 1 << 20);
    // The first writer of a name owns it.
    ASSERT_EQ(Write(store, Upload("copy.pgp", 0, 3, "xxx", x), &next), Result::kComplete);
    EXPECT_EQ(Write(store, Upload("copy.pgp", 0, 3, "yyy", y), &next), Result::kRefused);
    // A name derived from a PIN this server does not know yet is taken by whoever comes first...
    ASSERT_EQ(Write(store, Upload(avatar, 0, 4, "fake", x), &next), Result::kComplete);
    // ...and goes to its PIN once that PIN is known.
    store.AddDerivedNames(y);
    EXPECT_EQ(store.OwnerOf(avatar), y);
    // The four bytes of the avatar file moved to the new owner's count together with the name; the
    // first PIN keeps only the three of copy.pgp.
    EXPECT_EQ(store.UsageOf(x), 3u);
    EXPECT_EQ(store.UsageOf(y), 4u);
    EXPECT_EQ(Write(store, Upload(avatar, 0, 4, "more", x), &next), Result::kRefused);
    // No file of this name exists yet, but the name is already reserved for its PIN, so the
    // first-writer rule does not apply.
    EXPECT_EQ(Write(store, Upload(reference, 0, 9, "available", x), &next), Result::kRefused);
    ASSERT_EQ(Write(store, Upload(avatar, 0, 4, "mine", y), &next), Result::kComplete);
    // An upload in progress is its writer's.
    ASSERT_EQ(Write(store, Upload("new.pgp", 0, 10, "12345", x), &next), Result::kMore);
    // Another PIN can neither continue the pending upload at the right offset nor start it over
    // from 0.
    EXPECT_EQ(Write(store, Upload("new.pgp", 5, 10, "67890", y), &next), Result::kRefused);
    EXPECT_EQ(Write(store, Upload("new.pgp", 0, 10, "0000000000", y), &next), Result::kRefused);
  }
  // Owners outlive the server.
  ProfileStore again(dir_ / "owned", 1 << 20);
  // The new store reads the owners back from disk: copy.pgp still belongs to the first PIN, and
  // the avatar to the second, without another call to AddDerivedNames.
  EXPECT_EQ(Write(again, Upload("copy.pgp", 0, 3, "yyy", y), &next), Result::kRefused);
  EXPECT_EQ(Write(again, Upload(avatar, 0, 3, "bad", x), &next), Result::kRefused);
  EXPECT_EQ(Write(again, Upload("copy.pgp", 0, 3, "XXX", x), &next), Result::kComplete);
  EXPECT_EQ(ReadFile(dir_ / "owned/copy.pgp"), "XXX");
  struct stat st {};
  // The owner list lies next to the store's folder, not inside it, so it cannot be looked up as a
  // profile, and only the user running the server may read or write it.
  ASSERT_EQ(::stat((dir_ / "owned.owners").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileStoreTest, PartialCopiesOfAnEarlierRunAreDropped) {
  const std::string partial = dir_ / "profiles.partial";
  fs::create_directories(partial);
  // The store object already exists at this point but has not been used, so the leftover must be
  // cleared on first use. Its 500 bytes would otherwise cover offset 100 and let the upload below
  // continue.
  WriteFile(partial + "/left", Pattern(500, 'l'));
  uint64_t next = 0;
  EXPECT_EQ(Write(store_, Upload("left", 100, 1000, "x"), &next), Result::kRefused);
  EXPECT_FALSE(fs::exists(partial + "/left"));
}

// The server's handlers, over a leaf's connection.
class ProfileServerTest : public LeafServerTest {
 protected:
  std::string Stored(const std::string& name) const { return store_dir_ / ("profiles/" + name); }
  void Seed(const std::string& name, const std::string& data) {
    // The server may not have made its folder yet, so a file can be seeded before the first
    // lookup.
    fs::create_directories(store_dir_ / "profiles");
    WriteFile(Stored(name), data);
  }
};

TEST_F(ProfileServerTest, LookupsAndPingsAnswerChunksOrNotFound) {
  StartServer();
  const std::string file = Pattern(64001, 'f');
  Seed("p.pgp", file);
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  // An empty answer stands for none at all: the server stays silent on a ping whose offset is
  // missing or is not a plain number.
  struct Case {
    uint8_t command;
    std::string payload;
    std::string answer;
  };
  const std::string not_found(kNotFoundText);
  const Case cases[] = {
      {CMD_PIN_LOOKUP, "2b3c4d5e;p.pgp",
       BuildProfileAnswer(Chunk("p.pgp", 0, 64001, file.substr(0, 64000)))},
      {CMD_PROFILE_LOOKUP, "x;p.pgp",
       BuildProfileAnswer(Chunk("p.pgp", 0, 64001, file.substr(0, 64000)))},
      {CMD_PROFILE_PING, "x;p.pgp;64000",
       BuildProfileAnswer(Chunk("p.pgp", 64000, 64001, file.substr(64000)))},
      {CMD_PROFILE_PING_REMOTE, "x;p.pgp;64001",
       BuildProfileAnswer(Chunk("p.pgp", 64001, 64001, ""))},
      {CMD_PROFILE_LOOKUP, "x;missing", not_found},
      {CMD_PROFILE_LOOKUP, "x;../profiles/p.pgp", not_found},
      {CMD_PIN_LOOKUP, "2b3c4d5e;sub/p.pgp", not_found},
      {CMD_PROFILE_PING, "x;p.pgp;12ab", ""},
      {CMD_PROFILE_PING, "x;p.pgp", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(leaf->SendFrame(c.command, c.payload));
    // An expected answer may take up to 5 s, while expected silence costs only the short wait.
    const auto answer =
        leaf->Await(CMD_PROFILE_RECEIVE, c.answer.empty() ? kSilence : milliseconds(5000));
    ASSERT_EQ(answer.has_value(), !c.answer.empty()) << c.payload;
    if (answer) {
      EXPECT_TRUE(Same(answer, c.answer)) << c.payload;
    }
  }
  // The PIN looked up joined the contacts of the login, once.
  EXPECT_EQ(Users()[0].pins, (std::vector<std::string>{"2b3c4d5e"}));
  // A further PIN is added behind the earlier one. The lookups with "x" in the PIN's place added
  // nothing.
  ASSERT_TRUE(leaf->SendFrame(CMD_PIN_LOOKUP, "3c4d5e6f;p.pgp"));
  ASSERT_TRUE(leaf->Await(CMD_PROFILE_RECEIVE));
  EXPECT_EQ(Users()[0].pins, (std::vector<std::string>{"2b3c4d5e", "3c4d5e6f"}));
}

TEST_F(ProfileServerTest, AUsersPinsAreBoundedAndHeldOnce) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d", "DEV", {"2b3c4d5e"}));
  // Builds a distinct PIN of eight characters for each number below 10000: 0 gives 0a0b0c0d and
  // 1099 gives 1a0b9c9d.
  const auto pin = [](int i) {
    return std::to_string(i / 1000) + "a" + std::to_string(i / 100 % 10) + "b" +
           std::to_string(i / 10 % 10) + "c" + std::to_string(i % 10) + "d";
  };
  // Each batch of 100 numbers sends 150 lookups, as the 50 even ones go out twice. All answers are
  // read before the next batch, so they do not pile up on the link.
  for (int first = 0; first < 1100; first += 100) {
    std::string batch;
    int answers = 0;
    for (int i = first; i < first + 100; ++i) {
      // Every other PIN twice: it is held once.
      for (int copy = 0; copy < (i % 2 == 0 ? 2 : 1); ++copy, ++answers) {
        batch += BuildFrame(CMD_PIN_LOOKUP, pin(i) + ";missing");
      }
    }
    ASSERT_TRUE(leaf->Send(batch));
    for (int i = 0; i < answers; ++i) ASSERT_TRUE(leaf->Await(CMD_PROFILE_RECEIVE)) << first + i;
  }
  // 1,101 distinct PINs named: the oldest 77 (the login's contact among them) are gone.
  const std::vector<std::string> pins = Users()[0].pins;
  ASSERT_EQ(pins.size(), kMaxUserPins);
  // The login's contact and pin(0) to pin(75) are the 77 dropped, so the list now starts at
  // pin(76).
  EXPECT_EQ(pins.front(), pin(76));
  EXPECT_EQ(pins.back(), pin(1099));
}

TEST_F(ProfileServerTest, UploadsTakeOnlyTheSendersOwnPin) {
  RouterOptions options;
  options.profile_store_cap = 150000;
  StartServer(std::move(options));
  const std::string old_file = Pattern(300, 'o');
  Seed("me.pgp", old_file);
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  auto reader = LoggedIn(Fields("2b3c4d5e"), "127.0.0.4");
  const std::string file = Pattern(100000, 'n');
  struct Case {
    const char* what;
    uint8_t command;
    FileUpload upload;
  };
  const Case refused[] = {
      {"a foreign PIN", CMD_PROFILE_SYNCUP, Upload("me.pgp", 0, 10, "0123456789", "2b3c4d5e")},
      {"a foreign PIN, sync", CMD_PROFILE_SYNC, Upload("me.pgp", 0, 10, "0123456789", "2b3c4d5e")},
      {"no PIN", CMD_PROFILE_SYNCUP, Upload("me.pgp", 0, 10, "0123456789", "")},
      {"beyond the total", CMD_PROFILE_SYNCUP, Upload("me.pgp", 0, 5, "0123456789")},
  };
  for (const Case& c : refused) {
    // A refused upload gets neither of the two replies. The second wait can be short, since the
    // first has already given the server its time.
    ASSERT_TRUE(leaf->SendFrame(c.command, BuildFileUpload(c.upload)));
    EXPECT_FALSE(leaf->Await(CMD_PROFILE_SEND, kSilence)) << c.what;
    EXPECT_FALSE(leaf->Await(CMD_PROFILE_SYNCED, milliseconds(1))) << c.what;
  }
  EXPECT_EQ(ReadFile(Stored("me.pgp")), old_file);
  EXPECT_FALSE(fs::exists(Stored("big")));

  const std::string first = file.substr(0, 64000);
  ASSERT_TRUE(
      leaf->SendFrame(CMD_PROFILE_SYNC, BuildFileUpload(Upload("me.pgp", 0, 100000, first))));
  // The reply to a sync repeats the received data but carries the next offset, 64000, in place of
  // the chunk's own 0. The sync text follows as a frame of its own.
  EXPECT_TRUE(Same(leaf->Await(CMD_PROFILE_SEND),
                   BuildProfileAnswer(Chunk("me.pgp", 64000, 100000, first))));
  EXPECT_EQ(leaf->Await(CMD_PROFILE_SYNCED), kProfileSyncText);
  // Another user's lookup during the upload gets the previous whole file.
  ASSERT_TRUE(reader->SendFrame(CMD_PROFILE_LOOKUP, "2b3c4d5e;me.pgp"));
  EXPECT_TRUE(Same(reader->Await(CMD_PROFILE_RECEIVE),
                   BuildProfileAnswer(Chunk("me.pgp", 0, 300, old_file))));

  // The last chunk is not answered; a lookup behind it on the same link sees the new file.
  ASSERT_TRUE(leaf->SendFrame(
      CMD_PROFILE_SYNCUP, BuildFileUpload(Upload("me.pgp", 64000, 100000, file.substr(64000)))));
  ASSERT_TRUE(leaf->SendFrame(CMD_PROFILE_PING, "1a2b3c4d;me.pgp;64000"));
  // Takes the next frame whatever its command is, so an unexpected answer to the last chunk would
  // be caught here.
  const auto next = leaf->ReadFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->command, CMD_PROFILE_RECEIVE);
  EXPECT_TRUE(
      Same(next->payload, BuildProfileAnswer(Chunk("me.pgp", 64000, 100000, file.substr(64000)))));
  EXPECT_TRUE(ReadFile(Stored("me.pgp")) == file);
}

TEST_F(ProfileServerTest, DepartureNoticesGoToContactsAndTheUsersOtherDevices) {
  StartServer();
  // The contacts include an empty entry, which gets no notice, and a PIN that is not logged in,
  // which the user's other device still hears about.
  auto alice = LoggedIn(Fields("1a2b3c4d", "HOME", {"2b3c4d5e", "", "7g7g7g7g"}), "127.0.0.3");
  auto phone = LoggedIn(Fields("1a2b3c4d", "PHONE", {}), "127.0.0.4");
  auto bob = LoggedIn(Fields("2b3c4d5e", "BOB", {}), "127.0.0.5");
  auto carol = LoggedIn(Fields("3c4d5e6f", "CAROL", {}), "127.0.0.6");
  // The lookup finds no file but still adds its PIN to the contacts. Waiting for the answer makes
  // sure that this has happened before the link closes.
  ASSERT_TRUE(alice->SendFrame(CMD_PIN_LOOKUP, "3c4d5e6f;nothing"));
  ASSERT_TRUE(alice->Await(CMD_PROFILE_RECEIVE));
  alice.reset();
  // The user's other device gets one notice for each contact, in the order of the list and with
  // the name of the device that left. The contacts get the shorter form without the device name.
  const std::vector<std::string> to_phone = {"2b3c4d5e;disconnect|1a2b3c4d|HOME",
                                             "7g7g7g7g;disconnect|1a2b3c4d|HOME",
                                             "3c4d5e6f;disconnect|1a2b3c4d|HOME"};
  for (const std::string& notice : to_phone) EXPECT_EQ(phone->Await(CMD_SYNC_RECEIVE), notice);
  EXPECT_EQ(bob->Await(CMD_SYNC_RECEIVE), "2b3c4d5e;disconnect|1a2b3c4d");
  EXPECT_EQ(carol->Await(CMD_SYNC_RECEIVE), "3c4d5e6f;disconnect|1a2b3c4d");
  // One departure means one notice for a contact, so nothing more may follow.
  EXPECT_FALSE(bob->Await(CMD_SYNC_RECEIVE, kSilence));
  // The phone leaving later names no contacts, so nobody hears of it.
  phone.reset();
  EXPECT_FALSE(bob->Await(CMD_SYNC_RECEIVE, kSilence));
}

TEST_F(ProfileServerTest, RemovingTheSharedListSendsTheNoticesOnceAndToTheSenderToo) {
  StartServer();
  auto alice = LoggedIn(Fields("1a2b3c4d", "HOME", {"2b3c4d5e"}), "127.0.0.3");
  auto bob = LoggedIn(Fields("2b3c4d5e", "BOB", {}), "127.0.0.5");
  ASSERT_TRUE(alice->SendFrame(CMD_WITHDRAW_SHARED_LIST, ""));
  // The sender is still connected and gets the form for the user's own devices, while the contact
  // gets the short one.
  EXPECT_EQ(alice->Await(CMD_SYNC_RECEIVE), "2b3c4d5e;disconnect|1a2b3c4d|HOME");
  EXPECT_EQ(bob->Await(CMD_SYNC_RECEIVE), "2b3c4d5e;disconnect|1a2b3c4d");
  EXPECT_TRUE(Users()[0].pins.empty());
  // The first withdrawal emptied the contact list, so neither this second one nor the disconnect
  // after it has anyone left to notify.
  ASSERT_TRUE(alice->SendFrame(CMD_WITHDRAW_SHARED_LIST, ""));
  alice.reset();
  EXPECT_FALSE(bob->Await(CMD_SYNC_RECEIVE, kSilence));
}

}  // namespace
}  // namespace taliq::overlay::server
