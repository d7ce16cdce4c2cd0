/*
 * Tests the run-time binding of the FFmpeg libraries and the bridge that carries av_log messages
 * to C++ loggers. The name lists of the binding are compared with the symbols that nm finds in the
 * installed libraries, and the load, unload and error paths are then driven directly. Tests that
 * call through av keep a LibsHeld for as long as they do so, because the function pointers go back
 * to null when the last holder ends. The name tables are indexed by library number, so they must
 * all keep the order of kAvLibraryNames.
 */
#include "media/engine/avlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/absent_entries.h"
#include "media/engine/av_log_bridge.h"
#include "platform/message_box.h"
#include "tests/media/engine/libs_held.h"
#include "tests/support/run_tool.h"

namespace taliq::media::engine {
namespace {

using test::LibsHeld;

// Reads nm's output as triples of address, type and name. Undefined symbols have no address and
// would shift the triples, so --defined-only must stay. A version suffix is cut at the first '@',
// so "av_malloc@@LIBAVUTIL_57" gives "av_malloc"; a name without one is kept whole, as find then
// returns npos.
std::set<std::string> DefinedSymbols(const std::string& soname) {
  const std::string out = taliq::test::MustRun(
      {"nm", "-D", "--defined-only", "/usr/lib/x86_64-linux-gnu/" + soname});
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string address, type, name;
  while (lines >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
  return names;
}

// Turns an entry into its quoted name and a comma, so a whole entry list expands to the contents
// of one braced initializer.
#define TALIQ_NAME(name) #name,
const std::vector<std::vector<std::string>> kBound = {
    {TALIQ_AVUTIL_ENTRIES(TALIQ_NAME)},   {TALIQ_SWRESAMPLE_ENTRIES(TALIQ_NAME)},
    {TALIQ_SWSCALE_ENTRIES(TALIQ_NAME)},  {TALIQ_AVCODEC_ENTRIES(TALIQ_NAME)},
    {TALIQ_AVFORMAT_ENTRIES(TALIQ_NAME)}, {TALIQ_AVFILTER_ENTRIES(TALIQ_NAME)},
    {TALIQ_AVDEVICE_ENTRIES(TALIQ_NAME)}};
// Replacements of absent entries and additions beyond the original binding:
// bound, not counted among the original's entries.
const std::vector<std::vector<std::string>> kReplacements = {
    {TALIQ_AVUTIL_REPLACEMENTS(TALIQ_NAME)},   {},
    {TALIQ_SWSCALE_ADDITIONS(TALIQ_NAME)},     {TALIQ_AVCODEC_REPLACEMENTS(TALIQ_NAME)},
    {TALIQ_AVFORMAT_REPLACEMENTS(TALIQ_NAME) TALIQ_AVFORMAT_ADDITIONS(TALIQ_NAME)}, {TALIQ_AVFILTER_REPLACEMENTS(TALIQ_NAME)},
    {}};
#undef TALIQ_NAME
// Matched against AbsentEntry::library, which holds neither the "lib" prefix nor a version.
const char* const kShortNames[] = {"avutil",  "swresample", "swscale", "avcodec",
                                   "avformat", "avfilter",   "avdevice"};

// The original binding's 258 entries are either bound here or listed absent
// with a replacement, and the libraries agree with both lists.
TEST(AvLibTest, BoundAndAbsentEntriesMatchTheLibraries) {
  // A replacement may live in another library than the entry it replaces, so replacements are
  // looked up in this union once all libraries have been read.
  std::set<std::string> all_exported;
  size_t original = 0;
  for (int i = 0; i < kAvLibraryCount; ++i) {
    const std::set<std::string> exported = DefinedSymbols(kAvLibraryNames[i]);
    all_exported.insert(exported.begin(), exported.end());
    for (const std::string& name : kBound[i]) EXPECT_TRUE(exported.contains(name)) << name;
    for (const std::string& name : kReplacements[i]) EXPECT_TRUE(exported.contains(name)) << name;
    original += kBound[i].size();
    for (const AbsentEntry& absent : AbsentEntries()) {
      if (absent.library != std::string(kShortNames[i])) continue;
      // Counted before the private export is skipped below, so that one still belongs to the 258.
      ++original;
      // The one private export is not a public entry point.
      if (std::string(absent.name).starts_with("avpriv_")) continue;
      EXPECT_FALSE(exported.contains(absent.name)) << absent.name;
    }
  }
  EXPECT_EQ(original, 258u);
  for (const AbsentEntry& absent : AbsentEntries()) {
    const std::string replacement = absent.replacement;
    // A text with a space or a dot is a description and not a plain symbol name, so it is not
    // looked up. An empty text has neither and fails the lookup.
    if (replacement.find_first_of(" .") == std::string::npos) {
      EXPECT_TRUE(all_exported.contains(replacement)) << absent.name << " -> " << replacement;
    }
  }
}

// The nested scopes take the count of users from one to two, back to one and then to zero; only
// the last step may unload.
TEST(AvLibTest, LoadsBindsAndCountsUsers) {
  {
    LibsHeld first;
    EXPECT_TRUE(LibsLoaded());
    ASSERT_NE(av.avformat_open_input, nullptr);
    ASSERT_NE(av.avdevice_register_all, nullptr);
    ASSERT_NE(av.swr_convert, nullptr);
    EXPECT_STREQ(av.av_get_pix_fmt_name(AV_PIX_FMT_RGBA), "rgba");
    {
      LibsHeld second;
      EXPECT_TRUE(LibsLoaded());
    }
    // The first user still holds the libraries.
    EXPECT_TRUE(LibsLoaded());
    EXPECT_NE(av.avcodec_find_decoder(AV_CODEC_ID_MP3), nullptr);
  }
  EXPECT_FALSE(LibsLoaded());
  EXPECT_EQ(av.av_malloc, nullptr);
  EXPECT_EQ(av.avdevice_register_all, nullptr);
  UnloadLibs();  // without a user: nothing happens
  // Loading after a full unload must bind the pointers anew, since the unload cleared them.
  LibsHeld again;
  ASSERT_NE(av.av_find_input_format, nullptr);
  // The set-up ran again: the capture devices are registered.
  EXPECT_NE(av.av_find_input_format("lavfi"), nullptr);
}

TEST(AvLibTest, MissingLibraryReachesTheMessageBoxAndRaises) {
  std::vector<std::string> shown;
  platform::MessageBoxHook previous =
      platform::SetMessageBoxHook([&](const std::string& text) { shown.push_back(text); });
  // Stays empty if nothing is thrown, and the checks on its text below then fail.
  std::string raised;
  try {
    MySafeLoadLibrary("libtaliq-absent.so.1");
  } catch (const LibraryError& e) {
    raised = e.what();
  }
  // The hook refers to the local vector, so the previous one is put back before the vector goes
  // away.
  platform::SetMessageBoxHook(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], raised);
  EXPECT_TRUE(raised.starts_with("Can not load ")) << raised;
  EXPECT_NE(raised.find("libtaliq-absent.so.1 error:"), std::string::npos) << raised;

  void* handle = MySafeLoadLibrary("libavutil.so.57");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(SafeGetProcAddress(handle, "av_malloc"), nullptr);
  try {
    // libavutil has no such symbol, so the lookup must throw with the name in its text.
    SafeGetProcAddress(handle, "av_dup_packet");
    ADD_FAILURE() << "no exception";
  } catch (const LibraryError& e) {
    EXPECT_STREQ(e.what(), "Load av_dup_packet failed!");
  }
}

// Keeps levels and messages in step: levels[i] belongs to messages[i]. There is no lock, so a
// logger used by another thread is read only after that thread is joined.
class RecordingLogger : public IAVLogger {
 public:
  explicit RecordingLogger(int level) : level_(level) {}
  void DoLog(int level, const std::string& message) override {
    levels.push_back(level);
    messages.push_back(message);
  }
  int GetLogLevel() override { return level_; }
  std::vector<int> levels;
  std::vector<std::string> messages;

 private:
  int level_;
};

TEST(AvLogTest, LevelsMapToFfmpegs) {
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llPanic), 0);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llFatal), 8);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llError), 16);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llWarning), 24);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llInfo), 32);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llVerbose), 40);
  EXPECT_EQ(GetLogLevel(TAVLogLevel::llDebug), 48);
  // A value outside the named levels maps to the debug level.
  EXPECT_EQ(GetLogLevel(static_cast<TAVLogLevel>(9)), 48);
}

// FFmpeg's own av_log reaches the logger of the calling thread only, below
// its level, cut to 2047 bytes, with FFmpeg's line ends.
TEST(AvLogTest, MessagesReachTheRegisteringThreadOnly) {
  LibsHeld libs;
  auto info = std::make_shared<RecordingLogger>(AV_LOG_INFO);
  auto warning = std::make_shared<RecordingLogger>(AV_LOG_WARNING);
  ScopedLogger mine(info);
  ASSERT_TRUE(mine.registered());
  // A thread has one logger; the second registration is refused and the first goes on receiving.
  EXPECT_FALSE(AVLoggerMap::Register(std::this_thread::get_id(), warning));

  av.av_log(nullptr, AV_LOG_INFO, "frame %d of %s\n", 7, "clip");
  // Higher numbers are less severe: 40 lies above the logger's 32, so this one is dropped.
  av.av_log(nullptr, AV_LOG_VERBOSE, "too detailed %d\n", 1);
  const std::string long_text(3000, 'x');
  // The length comes from the argument, so the cut is shown to apply to the formatted text.
  av.av_log(nullptr, AV_LOG_ERROR, "%s", long_text.c_str());

  std::thread other([&] {
    // Registration is by calling thread, so this must be built inside the lambda. At level 24 the
    // info message (32) is dropped, while the warning, equal to the level, passes.
    ScopedLogger theirs(warning);
    av.av_log(nullptr, AV_LOG_INFO, "info from the other thread\n");
    av.av_log(nullptr, AV_LOG_WARNING, "warning from the other thread\n");
  });
  other.join();
  std::thread unregistered([] { av.av_log(nullptr, AV_LOG_ERROR, "nobody hears this\n"); });
  unregistered.join();

  ASSERT_EQ(info->messages.size(), 2u);
  EXPECT_EQ(info->messages[0], "frame 7 of clip\n");
  EXPECT_EQ(info->levels[0], AV_LOG_INFO);
  EXPECT_EQ(info->messages[1], std::string(2047, 'x'));
  ASSERT_EQ(warning->messages.size(), 1u);
  EXPECT_EQ(warning->messages[0], "warning from the other thread\n");
}

// A logger above whose level a message lies is never asked to format it, and
// an exception from DoLog does not reach FFmpeg.
TEST(AvLogTest, ThrowingLoggerIsContained) {
  LibsHeld libs;
  class Throwing : public IAVLogger {
   public:
    void DoLog(int, const std::string&) override { throw std::runtime_error("boom"); }
    // The most detailed level, so the error message below gets as far as DoLog.
    int GetLogLevel() override { return AV_LOG_DEBUG; }
  };
  ScopedLogger scoped(std::make_shared<Throwing>());
  av.av_log(nullptr, AV_LOG_ERROR, "reaches a throwing logger\n");
  SUCCEED();
}

}  // namespace
}  // namespace taliq::media::engine
