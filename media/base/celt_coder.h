// unaLibCELTcoder, unaLibCELTencoder and unaLibCELTdecoder: CELT coding over libcelt, loaded at
// run time.
//
// Debian ships no CELT library, so on this platform the binding normally finds nothing: open
// answers -2, IOCTL -3, encode and decode 0. A library file named by the caller (or by the
// override of codec_library.h) that exports the 23 CELT entry points is used as it stands.
//
// Ownership: a coder owns its binding, its library state and its buffers. Create coders with
// unaNew (the constructor's open runs in AfterConstruction) and free them with unaFree.
// Threads: every CELT call of the process runs under one lock shared by all coders, so any
// thread may use any coder; onDataAvail runs on the calling thread with that lock held, and
// the buffer is valid only during the call.
#ifndef TALIQ_MEDIA_BASE_CELT_CODER_H_
#define TALIQ_MEDIA_BASE_CELT_CODER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/object.h"

namespace taliq::media {

inline constexpr size_t kCeltEntryCount = 23;

// The binding's table: the module, its reference count and the 23 entries from
// celt_mode_create to celt_strerror.
struct unaLibCELTAPI : unaCodecEntryTable {};

// Binds `api` to `libname` (trimmed; empty: the default). 0 bound or one more reference; ENOENT
// (2) no library; -1 an entry point missing (the module is released); -10 a count without a
// module.
int32_t celt_loadDLL(unaLibCELTAPI& api, const std::string& libname = {});
void celt_unloadDLL(unaLibCELTAPI& api);

class unaLibCELTcoder;
using unaLibCELTcoderDataAvail =
    std::function<void(unaLibCELTcoder* sender, const void* data, int32_t len)>;

class unaLibCELTcoder : public unaObject {
 public:
  ~unaLibCELTcoder() override;
  // Opens with the constructor's geometry when the library is there.
  void AfterConstruction() override;
  // Closes while the subclass still stands.
  void BeforeDestruction() override;

  // Closes an active coder, takes the geometry and opens. -2 without the library or the shared
  // lock (1000 ms); else as open().
  int32_t open(int32_t rate, int32_t frameSize, int32_t channels);
  // Opens with the current geometry: a frame size above 1024 that is not a multiple of 320
  // becomes 1024; an earlier failure's code comes back without a new try. 0 when active.
  int32_t open();
  void close();
  // A control request on the library state; the code is also kept in lastError. -3 without a
  // state, the library or the lock (100 ms).
  int32_t IOCTL(int32_t req, intptr_t value);

  const unaLibCELTAPI& proc() const { return f_proc; }
  int32_t pcm_rate() const { return f_rate; }
  int32_t pcm_channels() const { return f_channels; }
  // Samples per frame and channel; setting it recomputes the frame's bytes.
  int32_t frameSize() const { return f_frameSize2; }
  void setFrameSize(int32_t value);
  int32_t frameSizeBytes() const { return f_frameSizeBytes; }
  bool libOK() const { return f_libOK; }
  int32_t lastError() const { return f_lastError; }
  bool active() const { return f_active; }
  void setOnDataAvail(unaLibCELTcoderDataAvail handler) { f_onDataAvail = std::move(handler); }

 protected:
  unaLibCELTcoder(int32_t rate, int32_t frameSize, int32_t channels, const std::string& libname);

  virtual int32_t doOpen() = 0;
  virtual void doClose() = 0;
  virtual int32_t doIOCTL(int32_t req, intptr_t value) = 0;
  // Fires onDataAvail when one is set.
  virtual void doDataAvail(const void* data, int32_t len);

  template <typename F>
  F* lib(size_t index) const {
    return f_proc.entry<F>(index);
  }

  int32_t f_rate = 0;
  int32_t f_frameSize2 = 0;
  int32_t f_channels = 0;
  bool f_libOK = false;
  int32_t f_lastError = 0;
  unaLibCELTcoderDataAvail f_onDataAvail;
  bool f_active = false;
  unaLibCELTAPI f_proc;
  int32_t f_frameSizeBytes = 0;
};

class unaLibCELTencoder : public unaLibCELTcoder {
 public:
  explicit unaLibCELTencoder(int32_t rate = 48000, int32_t frameSize = 480, int32_t channels = 1,
                             const std::string& libname = {})
      : unaLibCELTcoder(rate, frameSize, channels, libname) {}

  // Bit rate in kbit/s: 6..512 for one channel, 12..1024 otherwise; sets the coded frame's
  // bytes to (bit rate * 128) / (rate / frame size), made even. Ignored when the shared lock is
  // not had within 1000 ms.
  int32_t bitrate() const { return f_bitrate; }
  void setBitrate(int32_t value);
  // Bytes of one coded frame.
  int32_t compressedFrameBytes() const { return f_subBufCompressedSize; }
  // Collects PCM into frames and codes every whole one; returns the bytes that went into coded
  // frames. 0 without the library, the lock (100 ms), an open coder or data.
  int32_t encode(const void* pcm, int32_t len);

 protected:
  int32_t doOpen() override;
  void doClose() override;
  int32_t doIOCTL(int32_t req, intptr_t value) override;

 private:
  void codeFrame(const uint8_t* frame);

  std::vector<uint8_t> f_subBufPCM;
  int32_t f_subBufPCMPos = 0;
  std::vector<uint8_t> f_subBufCompressed;
  int32_t f_subBufCompressedSize = 0;
  void* f_enc = nullptr;
  int32_t f_bitrate = 0;
  bool f_bitrateAuto = false;
};

class unaLibCELTdecoder : public unaLibCELTcoder {
 public:
  explicit unaLibCELTdecoder(int32_t rate = 48000, int32_t frameSize = 480, int32_t channels = 1,
                             const std::string& libname = {})
      : unaLibCELTcoder(rate, frameSize, channels, libname) {}

  // Decodes one coded frame; a whole frame of PCM goes to doDataAvail. The library's result,
  // 0 without a decoder, the library or the lock (100 ms).
  int32_t decode(const void* data, int32_t len);

 protected:
  int32_t doOpen() override;
  void doClose() override;
  int32_t doIOCTL(int32_t req, intptr_t value) override;

 private:
  std::vector<int16_t> f_bufPCM;
  void* f_dec = nullptr;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_CELT_CODER_H_
