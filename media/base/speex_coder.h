// unaSpeexLib, unaSpeexCoder, unaSpeexDecoder and unaSpeexEncoder: Speex coding over libspeex,
// loaded at run time.
//
// unaSpeexLib binds the library's 32 entry points (all must be present); coders created on it
// share it. Without the library libOK() is false, open() returns false and decode() 0.
// A coder decodes every frame of a packet and hands each frame's 16-bit samples to
// decoder_write_int, synchronously and under the coder's lock; an encoder collects PCM into
// frames and hands each coded frame to encoder_write the same way. The buffer is valid only
// during the call.
//
// Ownership: the caller owns the library object and keeps it alive while coders use it; a
// coder owns its state, bit buffer and output buffer. Threads: any thread may call a coder;
// its lock serialises the calls (time-outs as each operation says).
#ifndef TALIQ_MEDIA_BASE_SPEEX_CODER_H_
#define TALIQ_MEDIA_BASE_SPEEX_CODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/object.h"

namespace taliq::media {

inline constexpr size_t kSpeexEntryCount = 32;

// The binding's table: the module, its reference count and the 32 entries from
// speex_bits_init to speex_lib_ctl.
struct tSpeexLibrary_proc : unaCodecEntryTable {};

// Binds `proc` to `libPath` (trimmed; empty: the default). 0 bound or one more reference; -1 no
// library; 5 an entry point missing (the module is released); -10 a count without a module.
int32_t speex_loadDLL(tSpeexLibrary_proc& proc, const std::string& libPath = {});
void speex_unloadDLL(tSpeexLibrary_proc& proc);

// libspeex's SpeexBits record, as its public API lays it out.
struct SpeexBits {
  char* chars;
  int nbBits;
  int charPtr;
  int bitPtr;
  int owner;
  int overflow;
  int buf_size;
  int reserved1;
  void* reserved2;
};

class unaSpeexLib : public unaObject {
 public:
  explicit unaSpeexLib(const std::string& libPath = {});
  ~unaSpeexLib() override;

  int32_t lastError() const { return f_lastError; }
  bool libOK() const { return f_libOK; }
  const tSpeexLibrary_proc& api() const { return f_lib; }

 private:
  tSpeexLibrary_proc f_lib;
  int32_t f_lastError = 0;
  bool f_libOK = false;
};

class unaSpeexCoder : public unaObject {
 public:
  ~unaSpeexCoder() override;

  // Opens the coder (within 5000 ms); true when active. Without the library or the lock, the
  // current state.
  bool open();
  // Closes within 3000 ms.
  void close();
  bool active() const { return f_state != nullptr; }
  void setActive(bool value);

  unaSpeexLib* lib() const { return f_lib; }
  void* state() const { return f_state; }
  // 0 narrowband, 1 wideband, 2 ultra-wideband. Setting another mode closes an open coder.
  int32_t mode() const { return f_mode; }
  void setMode(int32_t value);
  // The library's mode record for the current mode; null without the library.
  const void* modeInfo() const;
  // Samples per frame; 0 when not active.
  int32_t frameSize();
  // The coder's sampling rate; 0 when not active.
  int32_t samplingRate();
  SpeexBits& bits() { return f_bits; }
  int32_t plcTuning() { return getIntValue(40); }
  void setPlcTuning(int32_t value) { setIntValue(40, value); }

 protected:
  unaSpeexCoder(unaSpeexLib* lib, int32_t mode);

  // Control request `index + 1` (a "get") and `index` (a "set") on the state.
  virtual int32_t getIntValue(int32_t index) = 0;
  virtual void setIntValue(int32_t index, int32_t value) = 0;
  virtual void afterOpen() {}
  virtual void beforeClose() {}
  // Creates the state for the mode.
  virtual void doInit() = 0;
  virtual void doOpen() = 0;
  virtual void doClose() = 0;
  virtual int32_t doGetFrameSize() = 0;
  virtual int32_t doGetSamplingRate() = 0;

  bool libOK() const { return f_lib != nullptr && f_lib->libOK(); }
  template <typename F>
  F* api(size_t index) const {
    return f_lib->api().entry<F>(index);
  }
  void closeLocked();

  unaSpeexLib* f_lib;
  int32_t f_mode = 0;
  void* f_state = nullptr;
  SpeexBits f_bits{};
  int32_t f_frameSize = 0;
  std::vector<int16_t> f_outBuf;
};

class unaSpeexDecoder : public unaSpeexCoder {
 public:
  explicit unaSpeexDecoder(unaSpeexLib* lib, int32_t mode = 0) : unaSpeexCoder(lib, mode) {}
  ~unaSpeexDecoder() override;

  // Decodes every frame of one packet; returns the packet's bytes consumed (its bits at the
  // start over 8), 0 when not active or without data, -1 when the lock is not had in 1000 ms.
  int32_t decode(const void* bitstream, int32_t size);

 protected:
  int32_t getIntValue(int32_t index) override;
  void setIntValue(int32_t index, int32_t value) override;
  void doInit() override;
  void doOpen() override {}
  void doClose() override;
  int32_t doGetFrameSize() override;
  int32_t doGetSamplingRate() override;
  // One frame of 16-bit samples; does nothing here.
  virtual void decoder_write_int(const void* data, int32_t len);
};

class unaSpeexEncoder : public unaSpeexCoder {
 public:
  explicit unaSpeexEncoder(unaSpeexLib* lib, int32_t mode = 0) : unaSpeexCoder(lib, mode) {}
  ~unaSpeexEncoder() override;

  // Takes 16-bit samples (`len` bytes); each whole frame, made of what waited from the last
  // call and the new samples, is coded into one packet for encoder_write, and a partial frame
  // waits. Returns the bytes taken: 0 when not active or with fewer than 2 bytes, -1 when the
  // lock is not had in 1000 ms.
  int32_t encode(const void* pcm, int32_t len);
  // The coder's quality, 0..10 (a "set" only, as the library offers it).
  void setQuality(int32_t value) { setIntValue(kSetQuality, value); }

 protected:
  int32_t getIntValue(int32_t index) override;
  void setIntValue(int32_t index, int32_t value) override;
  void doInit() override;
  void doOpen() override {}
  void doClose() override;
  int32_t doGetFrameSize() override;
  int32_t doGetSamplingRate() override;
  // One coded frame of `samples` samples; does nothing here.
  virtual void encoder_write(int32_t samples, const void* data, int32_t len);

 private:
  static constexpr int32_t kSetQuality = 4;
  std::vector<int16_t> f_pcm;  // the frame being collected
  int32_t f_pcmPos = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_SPEEX_CODER_H_
