// Seeded mutation test of the device request and reply texts, the parsers of
// texts that arrive from other devices, and of the answering side that acts
// on them. Run in the sanitizer stage; a failure names its seed
// (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fs/local_adapter.h"
#include "fs/remote_answer.h"
#include "fs/remote_requests.h"
#include "tests/fs/device_relay.h"
#include "tests/fs/recording_host.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

// The session text holds ten bars of its own, so a parser cannot take everything up to the next
// bar as the session.
constexpr char kSession[] = "GUID-A|0|0|0|0|1234567|0|0|0|0|1234567";
constexpr char kDevice[] = "zelk://BBBBBBBBBBBBBBBB/Data/";

std::string ReadAll(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// These well-formed texts are the starting points for the mutations. They cover one and two paths,
// offsets and data, and some hold bars or quotes inside a name or the data, where a parser could
// split at the wrong place.
std::vector<std::string> ValidRequests() {
  using C = DeviceCommand;
  auto field = [](C command, const char* a, const char* b = "") {
    return DevicePathField(command, std::string(kDevice) + a, std::string(kDevice) + b);
  };
  return {
      DeviceRequestText(kSession, C::dir, field(C::dir, "")),
      DeviceRequestText(kSession, C::dl, field(C::dl, "f.txt"), 2, 4294967295LL),
      DeviceRequestText(kSession, C::ul, field(C::ul, "g.txt"), 0, 7, "a|b\"c\0d"),
      DeviceRequestText(kSession, C::fe, field(C::fe, "f.txt")),
      DeviceRequestText(kSession, C::dm, field(C::dm, "new/deep")),
      DeviceRequestText(kSession, C::fr, field(C::fr, "f.txt", "h|\".txt")),
      DeviceRequestText(kSession, C::dr, field(C::dr, "sub", "sub2")),
  };
}

// The reply builders need a parsed request, so each reply is made from one of the valid requests
// and takes the form that fits its command.
std::vector<std::string> ValidReplies() {
  std::vector<std::string> replies;
  for (const std::string& text : ValidRequests()) {
    std::optional<DeviceRequest> request = ParseDeviceRequest(text);
    if (!request) continue;
    switch (request->command) {
      case DeviceCommand::dir:
        replies.push_back(DeviceListingReplyText(
            kSession, *request,
            {{true, true, "/Volumes/Data/sub", 16, 0, 5}, {false, false, "/Volumes/Data/f", -1, 9, 1}}));
        break;
      case DeviceCommand::dl:
      case DeviceCommand::ul:
        // The size is 2^32, one more than 32 bits can hold, and the data contains a bar that must
        // not be read as a separator.
        replies.push_back(DevicePieceReplyText(kSession, *request, 9, 4294967296LL, "da|ta"));
        break;
      default:
        replies.push_back(DeviceAnswerReplyText(kSession, *request, true));
    }
  }
  return replies;
}

// A mutant may be rejected, which ends its check at once. If it is accepted, the parsed values
// must be in range and account for the entire text.
TEST(RemoteRequestsMutationTest, RequestsAreReadWholeOrNotAtAll) {
  test::RunMutations(ValidRequests(), [](const std::string& text) {
    std::optional<DeviceRequest> request = ParseDeviceRequest(text);
    if (!request) return;
    EXPECT_GE(request->offset, 0);
    EXPECT_GE(request->size, 0);
    EXPECT_FALSE(request->session.guid.empty());
    EXPECT_EQ(request->path_field.front(), '"');
    EXPECT_EQ(request->path_field.back(), '"');
    // A zero byte would end the path early wherever it is passed on as a C string.
    EXPECT_EQ(request->uri.find('\0'), std::string::npos);
    // What was read builds the same text again.
    EXPECT_EQ(DeviceRequestText(text.substr(5, text.find(
                                                   "|" + std::string(CommandWord(request->command)) +
                                                   "|" + request->path_field) - 5),
                                request->command, request->path_field, request->offset,
                                request->size, request->data),
              text);
  });
}

// Replies are not rebuilt here; an accepted one must have offsets and sizes that are not negative,
// down to each listed entry.
TEST(RemoteRequestsMutationTest, RepliesAreReadWholeOrNotAtAll) {
  test::RunMutations(ValidReplies(), [](const std::string& text) {
    std::optional<DeviceReply> reply = ParseDeviceReply(text);
    if (!reply) return;
    EXPECT_GE(reply->next_offset, 0);
    EXPECT_GE(reply->size, 0);
    EXPECT_TRUE(reply->key.starts_with(std::string(CommandWord(reply->command)) + "|"));
    for (const TAdvancedSearchRec& entry : reply->entries) EXPECT_GE(entry.Size, 0);
  });
}

class AnsweringMutantsTest : public test::TempHomeTest {};

// Accepted mutants really act on the disk, and the volume is not reset between them, so its
// content may drift. The checks therefore look at the outside folder, which has to stay the same
// throughout.
TEST_F(AnsweringMutantsTest, MutantsNeverReachOutsideTheVolume) {
  const fsys::path volume = home() / "volume";
  const fsys::path outside = home() / "outside";
  fsys::create_directories(volume / "sub");
  fsys::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  fsys::create_symlink(outside, volume / "link");
  test::RecordingHost host;
  tfs_local_adapter local(&host, AdapterSettings());
  test::FakeOwnDevice own("BBBBBBBBBBBBBBBB", "GUID-B", "1234567");
  DeviceAnswerContext context{&local, &own, {{"Data", volume.string()}}};
  const MessageOrigin verified{true, "AAAAAAAAAAAAAAAA"};

  std::vector<std::string> valid = ValidRequests();
  // This extra request points through the link that leaves the volume. Its mutants stay close to a
  // path that would write outside, which random changes to the other texts would rarely produce.
  const std::string to_link = std::string(kDevice) + "link/x";
  valid.push_back(DeviceRequestText(kSession, DeviceCommand::ul,
                                    DevicePathField(DeviceCommand::ul, to_link), 0, 1, "x"));
  test::RunMutations(
      valid,
      [&](const std::string& text) {
        std::optional<std::string> reply = AnswerDeviceRequest(text, verified, context);
        if (reply) {
          EXPECT_TRUE(reply->starts_with("quor|" + own.SessionText() + "|"));
        }
        // The folder starts with one file, so a count of one together with the unchanged content
        // below shows that nothing was created, removed or overwritten there.
        EXPECT_EQ(std::distance(fsys::directory_iterator(outside), fsys::directory_iterator()),
                  1);
        EXPECT_EQ(ReadAll(outside / "secret.txt"), "secret");
      },
      1500);
}

}  // namespace
}  // namespace taliq
