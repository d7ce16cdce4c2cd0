// unaLibmpg123Decoder: an MPEG audio (layers I to III) decoder over libmpg123, loaded at run time.
//
// The binding looks up the library's 75 entry points by name; an entry missing from the
// installed library stays null, and the library counts as bound when every entry the decoder
// uses is there. Without the library every operation answers -1 (bitrate 0, names null) and
// libOK() is false.
//
// Results are libmpg123's codes, passed through: 0 success, -10 more input needed, -11 a new
// output format (announced through formatChange and onFormatChange before read returns it).
//
// Ownership: the decoder owns its handle and its binding. Threads: no lock of its own; one
// thread uses a decoder at a time, and the notifications run on that thread.
#ifndef TALIQ_MEDIA_BASE_MPG123_DECODER_H_
#define TALIQ_MEDIA_BASE_MPG123_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/object.h"

namespace taliq::media {

inline constexpr size_t kLibmpg123EntryCount = 75;

// The binding's table: the library's name as bound, then the module and its entries.
struct libmpg123_proto : unaCodecEntryTable {
  std::string r_libName;
};

// Binds `proto` to `libName` (trimmed; empty: the default, kept in r_libName). 0 bound or one
// more reference; -10 a reference count without a module; -1 no library; 5 an entry the decoder
// uses is missing (the module is released).
int32_t loadLibmpg123(libmpg123_proto& proto, const std::string& libName = {});
// Drops a reference; the last releases the library.
void unloadLibmpg123(libmpg123_proto& proto);
// The entry names in binding order.
const char* libmpg123EntryName(size_t index);

// rate, numChannels (1 or 2), numBits (8, 16, 32 or 64), encoding (libmpg123's code).
using unaLibmpg123_onFormatChange = std::function<void(
    unaObject* sender, int32_t rate, int32_t numChannels, int32_t numBits, int32_t encoding)>;

class unaLibmpg123Decoder : public unaObject {
 public:
  // Binds `libname` (empty: the default) and initialises the library; libOK() tells the outcome.
  explicit unaLibmpg123Decoder(const std::string& libname = {});
  ~unaLibmpg123Decoder() override;

  // Closes, then opens a new handle in feed mode. libmpg123's code, -1 without the library.
  int32_t open();
  // The same, reading the named file instead of fed data.
  int32_t open(const std::string& filename);
  // Forgets the handle; the next read announces the format again.
  void close();
  // Hands coded bytes to the library. Its code, -1 without the library or a handle.
  int32_t feed(const void* data, size_t size);
  // Decodes into `outdata`: `outsize` in is the room, out the bytes decoded. The code (-10
  // needs more input, -11 a new format, which is announced first), -1 without the library.
  int32_t read(void* outdata, size_t& outsize);

  // The current bit rate in kbit/s; 0 on failure or without the library.
  int32_t bitrate();
  // Reads as empty text; writing picks one of the library's decoders by name.
  std::string decoder() const { return {}; }
  int32_t setDecoder(const std::string& name);
  // The library's decoder names (only those this machine supports when `supportedOnly`),
  // filling `list` when given; empty without the library.
  std::vector<std::string> getDecoderNames(bool supportedOnly,
                                           std::vector<std::string>* list = nullptr);

  bool libOK() const { return f_libOK; }
  const libmpg123_proto& proto() const { return f_proto; }
  void* handle() const { return f_mh; }
  bool autoResynch() const { return f_autoResynch; }
  void setAutoResynch(bool value) { f_autoResynch = value; }
  void setOnFormatChange(unaLibmpg123_onFormatChange handler) { f_onFC = std::move(handler); }

 protected:
  // A new output format; does nothing here.
  virtual void formatChange(int32_t rate, int32_t channels, int32_t encoding);

 private:
  void announceFormat();

  libmpg123_proto f_proto;
  void* f_mh = nullptr;
  unaLibmpg123_onFormatChange f_onFC;
  // True until the format of the current handle was announced.
  bool f_noFC = true;
  bool f_autoResynch = true;
  bool f_libOK = false;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_MPG123_DECODER_H_
