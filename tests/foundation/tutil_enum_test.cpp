/*
 * Pins the fixed tables that turn codes, list positions and names into one another, for media
 * types, contact status, security types, message types and option lists. Most tests walk a table
 * of inputs and expected results through free functions, with entries beyond the known range to
 * fix the fallback. The fallback differs from map to map: a default code, a default name, the last
 * option, or an untouched output argument. The last test repeats a few lookups through a tutil
 * object, which must give the same answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/enum_names.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

TEST(MediaTypeTest, ExtensionListsInTheirOrder) {
  // The match is on the whole extension, dot included and case kept: ".MP3", "mp3", ".mp" and
  // ".peg" give 0. ".mp3; .vqf" gives 0 as well, so a piece of a longer list must not count as a
  // hit.
  const std::vector<std::pair<std::string, uint8_t>> cases = {
      {".mp3", 1},  {".aiff", 1}, {".m4a", 1},  // audio wins over the video list
      {".wma", 1},  {".flv", 5},  {".mpeg", 5}, {".ts", 5},  {".vivo", 5}, {".jpg", 7},
      {".tiff", 7}, {".pdf", 6},  {".wri", 6},  {".zip", 3}, {".ace", 3},  {".MP3", 0},
      {".exe", 0},  {"", 0},      {".mp", 0},   {".peg", 0}, {"mp3", 0},   {".mp3; .vqf", 0},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(ExtStrToMediaType(ext), type) << ext;
}

TEST(MediaTypeTest, CodeMaps) {
  struct Row {
    uint8_t code;
    const char* name;
    uint8_t search;
    uint8_t share;
    uint8_t icon;
  };
  // Codes 1, 2 and 4 share one row of results, so the map cannot be undone from the name. Code 8
  // has the same name as an unknown code but gives 0 as search type, where 0, 9 and 255 give 255.
  const std::vector<Row> rows = {
      {0, "UID", 255, 0, 2},    {1, "Audio", 1, 1, 3},   {2, "Audio", 1, 1, 3},
      {3, "Archives", 2, 2, 6}, {4, "Audio", 1, 1, 3},   {5, "Video", 3, 3, 4},
      {6, "Document", 4, 4, 7}, {7, "Image", 5, 5, 5},   {8, "UID", 0, 0, 2},
      {9, "UID", 255, 0, 2},    {255, "UID", 255, 0, 2},
  };
  for (const Row& r : rows) {
    // int{} makes a failure print the code as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(MediaTypeToStr(r.code), r.name) << int{r.code};
    EXPECT_EQ(ClientTypeToSearchServerType(r.code), r.search) << int{r.code};
    EXPECT_EQ(ClientTypeToShareServerType(r.code), r.share) << int{r.code};
    EXPECT_EQ(MediaTypeToSmallImageIndex(r.code), r.icon) << int{r.code};
  }
  // The server numbering has no gaps: 2 becomes 3 and 3 becomes 5. Both 0 and 6, just outside 1 to
  // 5, give 0.
  const std::vector<std::pair<uint8_t, uint8_t>> server = {{0, 0}, {1, 1}, {2, 3}, {3, 5},
                                                           {4, 6}, {5, 7}, {6, 0}};
  for (const auto& [code, client] : server) EXPECT_EQ(ServerShareTypeToClientType(code), client);
  // The share-server codes go back to their media types.
  for (uint8_t share = 1; share <= 5; ++share)
    EXPECT_EQ(ClientTypeToShareServerType(ServerShareTypeToClientType(share)), share);
}

TEST(ContactStatusTest, NamesAndNotificationStates) {
  // Numbers outside 0 to 4 fall back to offline, on either side of the range.
  const std::vector<std::pair<int64_t, TZEMNotificationStatus>> notify = {
      {0, nsOffline}, {1, nsOnline},  {2, nsAway},    {3, nsBusy},
      {4, Invisible}, {5, nsOffline}, {-1, nsOffline}};
  for (const auto& [status, state] : notify)
    EXPECT_EQ(ContactsStatusToNotificationStatus(status), state) << status;

  const std::vector<std::pair<int64_t, std::string>> names = {
      {0, "Offline"},   {1, "Online"}, {2, "Away"}, {3, "Busy"},
      {4, "Invisible"}, {5, "kept"},   {-1, "kept"}};
  for (const auto& [status, name] : names) {
    // The text is filled beforehand because ContactStatusToStr leaves it alone for an unknown
    // status; 5 and -1 must still show "kept".
    std::string text = "kept";
    ContactStatusToStr(status, text);
    EXPECT_EQ(text, name) << status;
  }

  // Parsing ignores case and takes more words than the names written above: "available" and
  // "Connecting" also mean online. Unlisted text, the empty one included, is offline.
  const std::vector<std::pair<std::string, TZEMContactsOnlineStatus>> parse = {
      {"available", osOnline},    {"Connecting", osOnline}, {"ONLINE", osOnline},
      {"away", osAway},           {"Busy", osBusy},         {"invisible", osInvisible},
      {"unavailable", osOffline}, {"offline", osOffline},   {"", osOffline},
      {"dnd", osOffline}};
  for (const auto& [text, status] : parse) EXPECT_EQ(StrToContactStatus(text), status) << text;
}

TEST(SecurityTypeTest, NamesBothWays) {
  // The flag selects the capitalised form of the name, for the fallback "unknown" too.
  EXPECT_EQ(SecurityTypeToStr(0, false), "public");
  EXPECT_EQ(SecurityTypeToStr(1, true), "Private");
  EXPECT_EQ(SecurityTypeToStr(2, false), "shared");
  EXPECT_EQ(SecurityTypeToStr(3, true), "Unknown");
  EXPECT_EQ(SecurityTypeToStr(-1, false), "unknown");
  EXPECT_EQ(StrToSecurityType("PUBLIC"), 0);
  EXPECT_EQ(StrToSecurityType("Private"), 1);
  EXPECT_EQ(StrToSecurityType("shared"), 2);
  // Unlisted text gives 0, the same code as "public".
  EXPECT_EQ(StrToSecurityType("other"), 0);
}

TEST(MessageTypeTest, StoredNumbersDifferFromTheOrdinals) {
  struct Row {
    TUniversalMessageType type;
    uint8_t stored;
    const char* name;
  };
  // Each row is checked in both directions, so the stored numbers must stay unique. They do not
  // follow the order of the rows: mtVideoCall is 3 and mtAvatar is 2.
  const std::vector<Row> rows = {
      {mtSystem, 0, "System"},        {mtChat, 1, "Chat"},
      {mtVideoCall, 3, "Video Call"}, {mtAvatar, 2, "Avatar"},
      {mtLocation, 5, "Location"},    {mtRemoteService, 6, "Remote Service"},
      {mtGroup, 4, "Group"},          {mtFile, 7, "File Operation"},
      {mtContact, 8, "Contact"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(UniversalMessageTypeToInt(r.type), r.stored) << r.name;
    EXPECT_EQ(IntToUniversalMessageType(r.stored), r.type) << r.name;
    EXPECT_EQ(UniversalMessageTypeToStr(r.type), r.name);
  }
  // 9 is the first number past the table and -1 lies below it; both read as mtSystem.
  EXPECT_EQ(IntToUniversalMessageType(9), mtSystem);
  EXPECT_EQ(IntToUniversalMessageType(-1), mtSystem);
}

TEST(ComboIndexTest, OptionLists) {
  const std::vector<int64_t> resolution = {0, 16, 32, 48, 80, 160, 320, 640, 720, 800, 1024, 1280};
  for (size_t i = 0; i < resolution.size(); ++i)
    EXPECT_EQ(ComboIndexToResolution(static_cast<int64_t>(i)), resolution[i]);
  // Position 12 holds the last option, and a position outside the list, even a negative one, gives
  // that same value.
  EXPECT_EQ(ComboIndexToResolution(12), 2048);
  EXPECT_EQ(ComboIndexToResolution(-1), 2048);

  EXPECT_EQ(ComboIndexToSize(0), 0);
  EXPECT_EQ(ComboIndexToSize(1), 1073741824);
  // The sizes are binary multiples: 500 * 1048576 = 524288000, and at position 11, 500 * 1024 =
  // 512000.
  EXPECT_EQ(ComboIndexToSize(2), 524288000);
  EXPECT_EQ(ComboIndexToSize(6), 20971520);
  EXPECT_EQ(ComboIndexToSize(10), 1048576);
  EXPECT_EQ(ComboIndexToSize(11), 512000);
  EXPECT_EQ(ComboIndexToSize(15), 20480);
  EXPECT_EQ(ComboIndexToSize(16), 10240);

  const std::vector<int64_t> duration = {0, 10, 30, 60, 120, 300, 600, 1800, 3600};
  for (size_t i = 0; i < duration.size(); ++i)
    EXPECT_EQ(ComboIndexToDuration(static_cast<int64_t>(i)), duration[i]);
  EXPECT_EQ(ComboIndexToDuration(9), 7200);

  const std::vector<int64_t> bitrate = {0,  320, 256, 224, 192, 160, 128, 112,
                                        96, 80,  64,  56,  48,  40,  32};
  for (size_t i = 0; i < bitrate.size(); ++i)
    EXPECT_EQ(ComboIndexToBitrate(static_cast<int64_t>(i)), bitrate[i]);
  EXPECT_EQ(ComboIndexToBitrate(15), 24);
  // The lowest int64_t must reach the fallback like 15 does, without being used as a list
  // position.
  EXPECT_EQ(ComboIndexToBitrate(INT64_MIN), 24);
}

// One lookup per map is enough here, since the tables themselves are covered above.
TEST(TutilEnumTest, ObjectForwards) {
  tutil util;
  EXPECT_EQ(util.extstr_to_mediatype(".avi"), 5);
  EXPECT_EQ(util.mediatype_to_str(7), "Image");
  EXPECT_EQ(util.amime_to_imgindexsmall(3), 6);
  EXPECT_EQ(util.serversharetype_to_clienttype(2), 3);
  EXPECT_EQ(util.IntToUniversalMessageType(9), mtSystem);
  EXPECT_EQ(util.combo_index_to_size(6), 20971520);
}

}  // namespace
}  // namespace taliq
