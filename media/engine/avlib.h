// The media engine's one door to FFmpeg: the seven libraries loaded at run
// time, their entry points bound by name into process-wide slots, and the
// one-time set-up of the libraries.
//
// The rest of the engine calls FFmpeg only through `av`, whose members carry
// the entry points' own names and FFmpeg 5.1's prototypes
// (`av.avformat_open_input(...)`). A slot is null while its library is not
// loaded.
//
// Library users are counted: every LoadLibs that returns is matched by one
// UnloadLibs, and the libraries are released after the last user. The
// one-time set-up (repeated-message folding, network start, devices, the log
// bridge) runs whenever the libraries come to be loaded.
//
// Threads: LoadLibs and UnloadLibs may be called from any thread; they
// serialise on one lock. The slots may be read by any thread of a user that
// holds the libraries loaded.
#ifndef TALIQ_MEDIA_ENGINE_AVLIB_H_
#define TALIQ_MEDIA_ENGINE_AVLIB_H_

#include <array>
#include <stdexcept>
#include <string>

#include "media/engine/av_entries.h"
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// Raised when a library cannot be loaded or lacks an entry point; what()
// holds the text the user saw.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define TALIQ_AV_SLOT(name) decltype(&::name) name = nullptr;
struct AvEntries {
  TALIQ_AVUTIL_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_AVUTIL_REPLACEMENTS(TALIQ_AV_SLOT)
  TALIQ_SWRESAMPLE_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_SWSCALE_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_SWSCALE_ADDITIONS(TALIQ_AV_SLOT)
  TALIQ_AVCODEC_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_AVCODEC_REPLACEMENTS(TALIQ_AV_SLOT)
  TALIQ_AVFORMAT_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_AVFORMAT_REPLACEMENTS(TALIQ_AV_SLOT)
  TALIQ_AVFORMAT_ADDITIONS(TALIQ_AV_SLOT)
  TALIQ_AVFILTER_ENTRIES(TALIQ_AV_SLOT)
  TALIQ_AVFILTER_REPLACEMENTS(TALIQ_AV_SLOT)
  TALIQ_AVDEVICE_ENTRIES(TALIQ_AV_SLOT)
};
#undef TALIQ_AV_SLOT
#pragma GCC diagnostic pop

// The bound entry points of the loaded libraries.
extern AvEntries av;

// The seven libraries, in loading order.
enum class AvLibrary { kAvUtil, kSwResample, kSwScale, kAvCodec, kAvFormat, kAvFilter, kAvDevice };
inline constexpr int kAvLibraryCount = 7;

// Debian 12's file names of the seven libraries, in loading order.
inline constexpr std::array<const char*, kAvLibraryCount> kAvLibraryNames = {
    "libavutil.so.57",  "libswresample.so.4", "libswscale.so.6",   "libavcodec.so.59",
    "libavformat.so.59", "libavfilter.so.8",  "libavdevice.so.59"};

// Loads every library not loaded yet, binds its entry points and, when the
// libraries come to be loaded, runs the one-time set-up. Counts one user.
// Throws LibraryError (after showing the text through the message-box hook
// for a library found nowhere); libraries loaded before the failing one stay
// loaded for the next attempt, and no user is counted.
void LoadLibs();

// Ends one user's hold. After the last user every library is released and
// its slots cleared. A call without a user does nothing.
void UnloadLibs();

// Whether the seven libraries are loaded (some user holds them).
bool LibsLoaded();

// Loads the library `name`: the copy in the executable's folder when there is
// one, else `name` as the dynamic loader finds it, else the copy in the media
// libraries folder (MediaLibrariesFolder()). Never returns null: when all
// fail, shows "Can not load <folder + name> error:<loader's text>" through the
// message-box hook and throws LibraryError with that text.
void* MySafeLoadLibrary(const std::string& name);

// The address of `name` in the library `handle`; throws LibraryError
// "Load <name> failed!" when the library lacks it.
void* SafeGetProcAddress(void* handle, const std::string& name);

// The folder of the running executable, ending with "/".
std::string ExecutableFolder();

// FFmpeg's text for an error code ("Invalid data found when processing
// input"); needs the libraries loaded.
std::string AvErrorText(int code);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_AVLIB_H_
