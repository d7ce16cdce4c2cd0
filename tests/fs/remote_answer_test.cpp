// The answering side of the device requests: confinement to the volume
// table, the own-device checks, and transfers at offsets above 4 GiB.
#include "fs/remote_answer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fs/local_adapter.h"
#include "fs/remote_requests.h"
#include "tests/fs/device_relay.h"
#include "tests/fs/recording_host.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

constexpr char kDevice[] = "zelk://BBBBBBBBBBBBBBBB";
constexpr char kPin[] = "1234567";

// Type, size, content (or link target) of every item below a folder, links
// not followed.
using Snapshot = std::map<std::string, std::tuple<int, uintmax_t, std::string>>;

// Two snapshots are equal only if no item was added, removed, retyped or changed in content, even
// when its size stayed the same. A folder is stored with size 0 and no content, and its items have
// entries of their own.
Snapshot Take(const fsys::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fsys::recursive_directory_iterator(root)) {
    // symlink_status looks at the link itself. Following it would record the outside file a second
    // time and hide a change of the link's target.
    const fsys::file_status status = entry.symlink_status();
    std::string content;
    uintmax_t size = 0;
    if (fsys::is_symlink(status)) {
      content = fsys::read_symlink(entry.path()).string();
    } else if (fsys::is_regular_file(status)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      content = bytes.str();
      size = entry.file_size();
    }
    snapshot[entry.path().string()] = {static_cast<int>(status.type()), size, content};
  }
  return snapshot;
}

class RemoteAnswerTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    test::TempHomeTest::SetUp();
    volume = home() / "volume";
    outside = home() / "outside";
    fsys::create_directories(volume / "sub");
    fsys::create_directories(outside);
    std::ofstream(volume / "keep.txt") << "keep";
    std::ofstream(outside / "secret.txt") << "secret";
    // The three links lead out of the volume in different ways: to an existing file, to a folder,
    // and to a name that does not exist yet. Writing through the last one would create new.txt
    // outside.
    fsys::create_symlink(outside / "secret.txt", volume / "linkfile");
    fsys::create_symlink(outside, volume / "linkdir");
    fsys::create_symlink(outside / "new.txt", volume / "dangle");
    local = std::make_unique<tfs_local_adapter>(&host, AdapterSettings());
    context.local = local.get();
    context.own = &own;
    // This one entry is all the device offers. The folder "outside" lies next to it and can be
    // reached only by a path or link that leaves the volume.
    context.volumes = {{"Data", volume.string()}};
  }

  // A request text from another device of the account.
  std::string Request(DeviceCommand command, const std::string& field, int64_t offset = 0,
                      int64_t size = 0, const std::string& data = "") {
    return DeviceRequestText(asker.SessionText(), command, field, offset, size, data);
  }
  // The second path goes in even when it is empty, as the bare device root. Requests that need one
  // path still work with it, as the delete at the end of the refusal test shows.
  static std::string Field(DeviceCommand command, const std::string& relative,
                           const std::string& second = "") {
    return DevicePathField(command, std::string(kDevice) + "/" + relative,
                           std::string(kDevice) + "/" + second);
  }

  // The two devices share the PIN and differ in id and GUID, which is what makes the asker another
  // device of the same account.
  test::FakeOwnDevice own{"BBBBBBBBBBBBBBBB", "GUID-B", kPin};
  test::FakeOwnDevice asker{"AAAAAAAAAAAAAAAA", "GUID-A", kPin};
  test::RecordingHost host;
  std::unique_ptr<tfs_local_adapter> local;
  DeviceAnswerContext context;
  fsys::path volume;
  fsys::path outside;
  const MessageOrigin verified{true, "AAAAAAAAAAAAAAAA"};
};

// Each case must give no reply and leave the whole temporary home as it was, inside and outside
// the volume. To add a case, give it one reason for refusal, so that a failure points to one rule.
TEST_F(RemoteAnswerTest, RefusedRequestsAnswerNothingAndTouchNothing) {
  using C = DeviceCommand;
  // These path fields are written by hand so that the dot-dot steps arrive exactly as spelled. In
  // the second one %2E%2E becomes ".." only after decoding, so a check made on the raw text would
  // not see it.
  const std::string raw_up = "\"" + std::string(kDevice) + "/Data/../outside/secret.txt\"";
  const std::string encoded_up = "\"" + std::string(kDevice) + "/Data/%2E%2E/outside/x\"";
  // The stranger uses the asker's id but another GUID and PIN, so the id alone must not be enough.
  test::FakeOwnDevice stranger{"AAAAAAAAAAAAAAAA", "GUID-S", "7654321"};
  struct Case {
    const char* name;
    std::string text;
    MessageOrigin origin;
  };
  // The link cases name paths that look as if they lie inside the volume, so the real target has
  // to be checked. Renames are tried in both directions, because either path may leave the volume.
  // The volume folder itself may be neither removed nor renamed, although it is inside. The size
  // "4x" is put in by hand, since DeviceRequestText takes numbers.
  const std::vector<Case> cases = {
      {"raw dot-dot", Request(C::dl, raw_up, 0, 10), verified},
      {"raw dot-dot upload", Request(C::ul, raw_up, 0, 4, "evil"), verified},
      {"encoded dot-dot", Request(C::dm, encoded_up), verified},
      {"unknown volume", Request(C::fd, Field(C::fd, "Nope/keep.txt")), verified},
      {"link file read", Request(C::dl, Field(C::dl, "Data/linkfile"), 0, 10), verified},
      {"link file write", Request(C::ul, Field(C::ul, "Data/linkfile"), 0, 4, "evil"), verified},
      {"link file delete", Request(C::fd, Field(C::fd, "Data/linkfile")), verified},
      {"link file exists", Request(C::fe, Field(C::fe, "Data/linkfile")), verified},
      {"link folder list", Request(C::dir, Field(C::dir, "Data/linkdir")), verified},
      {"link folder write",
       Request(C::ul, Field(C::ul, "Data/linkdir/new.txt"), 0, 4, "evil"), verified},
      {"link folder make", Request(C::dm, Field(C::dm, "Data/linkdir/made")), verified},
      {"dangling link write", Request(C::ul, Field(C::ul, "Data/dangle"), 0, 4, "evil"),
       verified},
      {"rename from outside",
       Request(C::fr, Field(C::fr, "Data/linkdir/secret.txt", "Data/stolen.txt")), verified},
      {"rename to outside",
       Request(C::fr, Field(C::fr, "Data/keep.txt", "Data/../outside/kept.txt")), verified},
      {"rename into a link folder",
       Request(C::fr, Field(C::fr, "Data/keep.txt", "Data/linkdir/kept.txt")), verified},
      {"folder rename to outside", Request(C::dr, Field(C::dr, "Data/sub", "Data/linkdir/sub")),
       verified},
      {"folder rename from outside", Request(C::dr, Field(C::dr, "Data/linkdir", "Data/moved")),
       verified},
      {"rename to another device",
       Request(C::fr, DevicePathField(C::fr, std::string(kDevice) + "/Data/keep.txt",
                                      "zelk://CCCCCCCCCCCCCCCC/Data/keep.txt")),
       verified},
      {"volume folder removed", Request(C::dd, Field(C::dd, "Data")), verified},
      {"volume folder renamed", Request(C::dr, Field(C::dr, "Data", "Data/x")), verified},
      {"volume list removed", Request(C::dd, Field(C::dd, "")), verified},
      {"negative offset",
       "zelk|" + asker.SessionText() + "|dl|" + Field(C::dl, "Data/keep.txt") + "|-1|4",
       verified},
      {"malformed size",
       "zelk|" + asker.SessionText() + "|ul|" + Field(C::ul, "Data/keep.txt") + "|0|4x|evil",
       verified},
      {"another PIN first",
       DeviceRequestText(stranger.SessionText(), C::fd,
                         Field(C::fd, "Data/keep.txt")),
       verified},
      {"own session", DeviceRequestText(own.SessionText(), C::fd, Field(C::fd, "Data/keep.txt")),
       verified},
      {"another device named",
       Request(C::fd, DevicePathField(C::fd, "zelk://CCCCCCCCCCCCCCCC/Data/keep.txt")), verified},
      {"unverified origin", Request(C::fd, Field(C::fd, "Data/keep.txt")), MessageOrigin{}},
      {"unverified origin with id", Request(C::fd, Field(C::fd, "Data/keep.txt")),
       MessageOrigin{false, "AAAAAAAAAAAAAAAA"}},
  };
  // One snapshot taken before the loop serves all cases, because none of them may change anything.
  const Snapshot before = Take(home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AnswerDeviceRequest(c.text, c.origin, context).has_value());
    EXPECT_EQ(Take(home()), before);
  }
  // The same request from a verified device of the account is carried out.
  EXPECT_TRUE(AnswerDeviceRequest(Request(C::fd, Field(C::fd, "Data/keep.txt")), verified,
                                  context)
                  .has_value());
  // This delete is the counterpart of the refused ones on the same file: with the right PIN,
  // another device's session and a verified origin it works. The refusals above were therefore not
  // caused by a badly built request.
  EXPECT_FALSE(fsys::exists(volume / "keep.txt"));
}

TEST_F(RemoteAnswerTest, ListingsShowVolumePathsAndLinksInsideTheVolume) {
  // This link stays within the volume, unlike those made in SetUp, so it may be followed.
  fsys::create_symlink(volume / "sub", volume / "inner");
  std::ofstream(volume / "sub" / "a.txt") << "a";
  std::optional<std::string> reply = AnswerDeviceRequest(
      Request(DeviceCommand::dir, Field(DeviceCommand::dir, "Data/inner")), verified, context);
  ASSERT_TRUE(reply.has_value());
  // The entry keeps the path that was asked for, through "inner", and not the link's target "sub".
  EXPECT_NE(reply->find("\"/Volumes/Data/inner/a.txt\""), std::string::npos);
  // The real folder on the answering device must not show up in the reply; the asker sees the
  // /Volumes form instead.
  EXPECT_EQ(reply->find(volume.string()), std::string::npos);

  // An empty path below the device lists the volume table itself, and its entries carry the bare
  // volume name.
  std::optional<std::string> root = AnswerDeviceRequest(
      Request(DeviceCommand::dir, Field(DeviceCommand::dir, "")), verified, context);
  ASSERT_TRUE(root.has_value());
  std::optional<DeviceReply> volumes = ParseDeviceReply(*root);
  ASSERT_TRUE(volumes.has_value());
  ASSERT_EQ(volumes->entries.size(), 1u);
  EXPECT_EQ(volumes->entries[0].Path, "Data");
  EXPECT_TRUE(volumes->entries[0].isDirectory);
}

TEST_F(RemoteAnswerTest, PiecesAboveFourGibibytes) {
  constexpr int64_t kSize = 5LL << 30;
  // The mark is at 4294967396. Cut to 32 bits this offset would be 100, where the file holds
  // zeros, so a narrow integer anywhere on the way shows up as missing bytes.
  constexpr int64_t kMark = (1LL << 32) + 100;
  const std::string big = (volume / "big.bin").string();
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The file is extended without writing its content, so on file systems with sparse files it
    // takes hardly any space.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, "MARK", 4, kMark), 4);
    ::close(fd);
  }
  const std::string field = Field(DeviceCommand::dl, "Data/big.bin");
  // The request names the whole 5 GiB as its size, yet the reply is limited to one piece of 40000
  // bytes, and the next offset is 4295007396.
  std::optional<std::string> reply =
      AnswerDeviceRequest(Request(DeviceCommand::dl, field, kMark, kSize), verified, context);
  ASSERT_TRUE(reply.has_value());
  std::optional<DeviceReply> piece = ParseDeviceReply(*reply);
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(piece->next_offset, kMark + kDevicePieceSize);
  EXPECT_EQ(piece->size, kSize);
  ASSERT_EQ(piece->data.size(), static_cast<size_t>(kDevicePieceSize));
  EXPECT_EQ(piece->data.substr(0, 4), "MARK");

  // The last piece of the file is the rest.
  piece = ParseDeviceReply(*AnswerDeviceRequest(
      Request(DeviceCommand::dl, field, kSize - 10, kSize), verified, context));
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(piece->data.size(), 10u);
  // Ten bytes before the end, the piece shrinks to what is left and the next offset equals the
  // size, which tells the asker that the file is complete.
  EXPECT_EQ(piece->next_offset, kSize);

  const std::string data = "written above 4 GiB";
  // up.bin does not exist yet, so this one piece has to create it and write at an offset far
  // beyond its end.
  reply = AnswerDeviceRequest(
      Request(DeviceCommand::ul, Field(DeviceCommand::ul, "Data/up.bin"), kMark, kSize, data),
      verified, context);
  ASSERT_TRUE(reply.has_value());
  piece = ParseDeviceReply(*reply);
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(piece->next_offset, kMark + static_cast<int64_t>(data.size()));
  EXPECT_EQ(piece->size, kSize);
  const std::string up = (volume / "up.bin").string();
  // The 19 bytes end at 4294967415, and so does the file. The announced size of 5 GiB is repeated
  // in the reply but does not stretch the file.
  EXPECT_EQ(fsys::file_size(up), static_cast<uintmax_t>(kMark) + data.size());
  std::string back(data.size(), '\0');
  const int fd = ::open(up.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, back.data(), back.size(), kMark), static_cast<ssize_t>(back.size()));
  ::close(fd);
  EXPECT_EQ(back, data);
}

TEST_F(RemoteAnswerTest, RepliesGoToTheFirstPinThroughTheChannel) {
  // The channel stores what would be sent and reports success, so the test can look at the
  // receiver and the text.
  struct Recorder : DeviceChannel {
    bool Send(const std::string& pin, const std::string& text) override {
      sent.emplace_back(pin, text);
      return true;
    }
    std::vector<std::pair<std::string, std::string>> sent;
  } channel;
  EXPECT_TRUE(HandleDeviceRequest(Request(DeviceCommand::fe, Field(DeviceCommand::fe,
                                                                   "Data/keep.txt")),
                                  verified, context, channel));
  ASSERT_EQ(channel.sent.size(), 1u);
  EXPECT_EQ(channel.sent[0].first, kPin);
  // The reply carries the session of the answering device, not the asker's. That is what lets the
  // asker tell it from a text of its own.
  EXPECT_TRUE(channel.sent[0].second.starts_with("quor|" + own.SessionText() + "|fe|"));
  EXPECT_TRUE(channel.sent[0].second.ends_with("|true"));
  // The path field has no closing quote, so the request cannot be read. The call returns false and
  // sends nothing, not even an error, which is why the count stays at one.
  EXPECT_FALSE(HandleDeviceRequest(Request(DeviceCommand::fe, "\"broken"), verified, context,
                                   channel));
  EXPECT_EQ(channel.sent.size(), 1u);
}

}  // namespace
}  // namespace taliq
