/*
 * Binds libmpg123 at run time and uses it to decode MPEG audio, taken either from a file or from
 * data pushed in by the caller. The constructor loads the entry points and initialises the
 * library, and f_libOK gates later calls into it. Either open makes a new handle in f_mh; feed
 * then supplies input when no file was named, and read fetches the decoded bytes. On the first
 * read after an open, and when the library signals a new format, read also announces the sample
 * format. Closing drops the handle, and the destructor then shuts the library down.
 */
#include "media/base/mpg123_decoder.h"

#include <array>
#include <string_view>

#include "media/base/text.h"

namespace taliq::media {
namespace {

// A name's position is the index by which its bound entry is fetched, so the order here and the
// order given to bindCodecEntries must agree; entryNames keeps them the same.
constexpr std::array<std::string_view, kLibmpg123EntryCount> kNames = {
    "mpg123_init", "mpg123_exit", "mpg123_new", "mpg123_delete", "mpg123_param",
    "mpg123_getparam", "mpg123_plain_strerror", "mpg123_strerror", "mpg123_errcode",
    "mpg123_decoders", "mpg123_supported_decoders", "mpg123_decoder", "mpg123_rates",
    "mpg123_encodings", "mpg123_format_none", "mpg123_format_all", "mpg123_format",
    "mpg123_format_support", "mpg123_getformat", "mpg123_open_feed", "mpg123_close",
    "mpg123_read", "mpg123_feed", "mpg123_decode", "mpg123_eq", "mpg123_geteq",
    "mpg123_reset_eq", "mpg123_volume", "mpg123_volume_change", "mpg123_getvolume",
    "mpg123_info", "mpg123_safe_buffer", "mpg123_scan", "mpg123_tpf", "mpg123_clip",
    "mpg123_getstate", "mpg123_init_string", "mpg123_free_string", "mpg123_resize_string",
    "mpg123_grow_string", "mpg123_copy_string", "mpg123_add_string", "mpg123_add_substring",
    "mpg123_set_string", "mpg123_set_substring", "mpg123_meta_check", "mpg123_id3",
    "mpg123_icy", "mpg123_icy2utf8", "mpg123_parnew", "mpg123_new_pars", "mpg123_delete_pars",
    "mpg123_fmt_none", "mpg123_fmt_all", "mpg123_fmt", "mpg123_fmt_support", "mpg123_par",
    "mpg123_getpar", "mpg123_replace_buffer", "mpg123_outblock", "mpg123_replace_reader",
    "mpg123_open", "mpg123_open_fd", "mpg123_decode_frame", "mpg123_tell", "mpg123_tellframe",
    "mpg123_tell_stream", "mpg123_seek", "mpg123_feedseek", "mpg123_seek_frame",
    "mpg123_timeframe", "mpg123_index", "mpg123_position", "mpg123_length",
    "mpg123_set_filesize",
};

constexpr size_t indexOf(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return i;
  // An unknown name gives one past the last valid index.
  return kNames.size();
}

// The entries the decoder calls; only these must be present.
constexpr size_t kInit = indexOf("mpg123_init");
constexpr size_t kExit = indexOf("mpg123_exit");
constexpr size_t kNew = indexOf("mpg123_new");
constexpr size_t kDelete = indexOf("mpg123_delete");
constexpr size_t kDecoders = indexOf("mpg123_decoders");
constexpr size_t kSupportedDecoders = indexOf("mpg123_supported_decoders");
constexpr size_t kDecoder = indexOf("mpg123_decoder");
constexpr size_t kGetFormat = indexOf("mpg123_getformat");
constexpr size_t kOpenFeed = indexOf("mpg123_open_feed");
constexpr size_t kClose = indexOf("mpg123_close");
constexpr size_t kRead = indexOf("mpg123_read");
constexpr size_t kFeed = indexOf("mpg123_feed");
constexpr size_t kInfo = indexOf("mpg123_info");
constexpr size_t kOpen = indexOf("mpg123_open");
// Code that calls a further entry must add its index here, so that a library lacking it is refused
// at load time.
constexpr std::array kUsed = {kInit,      kExit,  kNew,  kDelete, kDecoders, kSupportedDecoders,
                              kDecoder,   kGetFormat, kOpenFeed, kClose, kRead, kFeed, kInfo,
                              kOpen};
static_assert(kOpen < kNames.size() && kInfo < kNames.size());

// libmpg123's own declarations, as its public API gives them (handles are opaque).
using InitFn = int();
using ExitFn = void();
using NewFn = void*(const char* decoder, int* error);
using DeleteFn = void(void* mh);
using NamesFn = const char**();
using DecoderFn = int(void* mh, const char* name);
using GetFormatFn = int(void* mh, long* rate, int* channels, int* encoding);
using HandleFn = int(void* mh);
using OpenFn = int(void* mh, const char* path);
using ReadFn = int(void* mh, void* out, size_t size, size_t* done);
using FeedFn = int(void* mh, const unsigned char* in, size_t size);
// struct mpg123_frameinfo: version, layer, rate (long), mode, mode_ext, framesize, flags,
// emphasis, bitrate, abr_rate, vbr.
struct FrameInfo {
  // mpg123_info writes straight into this struct, so the order and width of the fields must match
  // the library's own; its enumerations are held as int.
  int version;
  int layer;
  long rate;
  int mode;
  int mode_ext;
  int framesize;
  int flags;
  int emphasis;
  int bitrate;
  int abr_rate;
  int vbr;
};
using InfoFn = int(void* mh, FrameInfo* info);

constexpr int kNewFormat = -11;
constexpr int kEncSigned16 = 208;

int32_t bitsOf(int32_t encoding) {
  switch (encoding) {
    case 1: case 4: case 8: case 130:
      return 8;
    case 288: case 400: case 512:
      return 32;
    case 1024:
      return 64;
    default:
      // Encodings not listed count as 16 bits, which is how kEncSigned16 gets its value.
      return 16;
  }
}

std::vector<unaCodecEntryName> entryNames() {
  std::vector<unaCodecEntryName> names;
  for (size_t i = 0; i < kNames.size(); ++i) {
    bool used = false;
    for (size_t u : kUsed) used = used || u == i;
    // Each view covers a whole string literal, so data() is null-terminated and outlives the
    // table.
    names.push_back({kNames[i].data(), used});
  }
  return names;
}

}  // namespace

const char* libmpg123EntryName(size_t index) {
  return index < kNames.size() ? kNames[index].data() : nullptr;
}

int32_t loadLibmpg123(libmpg123_proto& proto, const std::string& libName) {
  // While the library is already bound, the stored name stays that of the first load. A blank name
  // selects the default file.
  if (proto.r_moduleRefCount == 0) {
    proto.r_libName = trimS(libName);
    if (proto.r_libName.empty()) proto.r_libName = codecLibraryFile(unaCodecLibrary::mpg123);
  }
  static const std::vector<unaCodecEntryName> names = entryNames();
  return codecBindCode(bindCodecEntries(proto, unaCodecLibrary::mpg123, libName, names));
}

void unloadLibmpg123(libmpg123_proto& proto) { unbindCodecEntries(proto); }

unaLibmpg123Decoder::unaLibmpg123Decoder(const std::string& libname) {
  if (loadLibmpg123(f_proto, libname) != 0) return;
  f_libOK = f_proto.entry<InitFn>(kInit)() == 0;
  // The destructor returns early when f_libOK is false, so a failed initialisation must release
  // the library here.
  if (!f_libOK) unloadLibmpg123(f_proto);
}

unaLibmpg123Decoder::~unaLibmpg123Decoder() {
  // The order matters: the handle goes first, then mpg123_exit, and the unload last, since the
  // first two steps call into the library.
  close();
  if (!f_libOK) return;
  f_proto.entry<ExitFn>(kExit)();
  unloadLibmpg123(f_proto);
}

int32_t unaLibmpg123Decoder::open() {
  // Frees an earlier handle before f_mh is overwritten.
  close();
  if (!f_libOK) return -1;
  int error = 0;
  // A null decoder name lets the library choose its default.
  f_mh = f_proto.entry<NewFn>(kNew)(nullptr, &error);
  // Falls back to -1 so that a missing handle is not reported as 0, which means success.
  if (f_mh == nullptr) return error != 0 ? error : -1;
  return f_proto.entry<HandleFn>(kOpenFeed)(f_mh);
}

int32_t unaLibmpg123Decoder::open(const std::string& filename) {
  close();
  if (!f_libOK) return -1;
  int error = 0;
  f_mh = f_proto.entry<NewFn>(kNew)(nullptr, &error);
  if (f_mh == nullptr) return error != 0 ? error : -1;
  // On an error the handle stays in f_mh until the next open or close.
  return f_proto.entry<OpenFn>(kOpen)(f_mh, filename.c_str());
}

void unaLibmpg123Decoder::close() {
  if (f_libOK && f_mh != nullptr) {
    f_proto.entry<HandleFn>(kClose)(f_mh);
    f_proto.entry<DeleteFn>(kDelete)(f_mh);
  }
  f_mh = nullptr;
  // Makes the first read of the next stream announce its format, even if it equals the last one.
  f_noFC = true;
}

int32_t unaLibmpg123Decoder::feed(const void* data, size_t size) {
  if (!f_libOK || f_mh == nullptr) return -1;
  return f_proto.entry<FeedFn>(kFeed)(f_mh, static_cast<const unsigned char*>(data), size);
}

// On entry `outsize` is the room in `outdata`, on return the bytes written. The library's code is
// returned unchanged, so the caller also sees kNewFormat.
int32_t unaLibmpg123Decoder::read(void* outdata, size_t& outsize) {
  if (!f_libOK || f_mh == nullptr) {
    outsize = 0;
    return -1;
  }
  size_t done = 0;
  const int32_t code = f_proto.entry<ReadFn>(kRead)(f_mh, outdata, outsize, &done);
  outsize = done;
  if (code == kNewFormat || f_noFC) announceFormat();
  return code;
}

void unaLibmpg123Decoder::announceFormat() {
  f_noFC = false;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  // If the library cannot tell the format, 16-bit stereo at 44100 Hz is announced.
  if (f_proto.entry<GetFormatFn>(kGetFormat)(f_mh, &rate, &channels, &encoding) != 0) {
    rate = 44100;
    channels = 2;
    encoding = kEncSigned16;
  }
  if (rate <= 0 || channels <= 0) return;
  // formatChange runs before the callback and gets the channel count as reported, while the
  // callback gets 2 or 1. For 48000 Hz stereo in encoding 208 the callback receives 48000, 2, 16
  // and 208.
  formatChange(static_cast<int32_t>(rate), channels, encoding);
  if (f_onFC)
    f_onFC(this, static_cast<int32_t>(rate), channels == 2 ? 2 : 1, bitsOf(encoding), encoding);
}

// The value is in kbit/s; 0 also stands for no open stream or a failed query.
int32_t unaLibmpg123Decoder::bitrate() {
  if (!f_libOK || f_mh == nullptr) return 0;
  FrameInfo info{};
  if (f_proto.entry<InfoFn>(kInfo)(f_mh, &info) != 0) return 0;
  return info.bitrate;
}

// The choice applies to the current handle. Each open starts with the default decoder again, so
// call this after opening.
int32_t unaLibmpg123Decoder::setDecoder(const std::string& name) {
  if (!f_libOK || f_mh == nullptr) return -1;
  return f_proto.entry<DecoderFn>(kDecoder)(f_mh, name.c_str());
}

std::vector<std::string> unaLibmpg123Decoder::getDecoderNames(bool supportedOnly,
                                                              std::vector<std::string>* list) {
  std::vector<std::string> names;
  // Returns before `list` is touched, so the caller's vector keeps its contents when the library
  // is not loaded.
  if (!f_libOK) return names;
  const char** array = f_proto.entry<NamesFn>(supportedOnly ? kSupportedDecoders : kDecoders)();
  // The library's array ends with a null pointer; the names are copied, so the result stays valid
  // after an unload.
  for (; array != nullptr && *array != nullptr; ++array) names.emplace_back(*array);
  if (list != nullptr) *list = names;
  return names;
}

void unaLibmpg123Decoder::formatChange(int32_t, int32_t, int32_t) {}

}  // namespace taliq::media
