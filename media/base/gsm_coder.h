// unaGSMEncoder and unaGSMDecoder: GSM 06.10 coders over byte streams of any length.
//
// write() takes input in pieces of any size and codes every whole frame unit as soon as it is
// complete; a partial unit waits in the coder's stream for the next write. Each result goes
// to onNewData, called synchronously from write() with the object's exclusive lock held; the
// buffer it gets is the coder's own and valid only during the call.
//
// Frame units (bytes in → bytes out):
//   encoder  plain 320 → 33   WAV49 640 → 65
//   decoder  plain 33 → 320   WAV49 65 → 640, reported as two notifications of 320
// A unit whose lock is not had within 100 ms is consumed without output. A plain frame whose
// signature is wrong is reported as 320 bytes of silence. WAV49 pairs carry no signature and
// are always decoded.
//
// Ownership: the coder owns its state, stream and buffer. Thread safety: any thread may call
// write and the options; onNewData runs on the writing thread.
#ifndef TALIQ_MEDIA_BASE_GSM_CODER_H_
#define TALIQ_MEDIA_BASE_GSM_CODER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/base/gsm.h"
#include "media/base/memory_stream.h"
#include "media/base/object.h"

namespace taliq::media {

class unaGSMcoder : public unaObject {
 public:
  ~unaGSMcoder() override;

  // Stores option 4, 5 or 6 through gsm_option and recomputes the frame units; returns the
  // option's previous value, or -1 (also when the coder's lock is not had within 1000 ms).
  // Bytes already buffered stay.
  int setOpt(int option, int value);
  // The option's value, or -1.
  int getOpt(int option);

  // Codes every whole unit that the buffered bytes and `data` make; returns the bytes of the
  // units processed during this call (buffered ones included), 0 for null data or len <= 0.
  int32_t write(const void* data, int32_t len);

  int32_t frameSizeIn() const { return f_frameSizeIn.load(); }
  int32_t frameSizeOut() const { return f_frameSizeOut.load(); }

 protected:
  explicit unaGSMcoder(bool isWav49);

  // Sets the frame units from the WAV49 switch.
  virtual void initCoder() = 0;
  // Codes the whole units of `data` (len bytes), each under the object's exclusive lock (a
  // unit whose lock is not had within 100 ms is consumed without output); returns the bytes
  // left over, which include the units not yet coded when setOpt switched the layout.
  virtual int32_t processFrames(const uint8_t* data, int32_t len);
  // Under the object's lock: codes one unit of frameSizeIn() bytes and reports its output.
  virtual void codeUnit(const uint8_t* unit) = 0;
  // Takes each unit's output; the buffer is valid only during the call.
  virtual void onNewData(const void* data, int32_t len);

  // Under the object's lock: the output buffer, grown to at least `bytes` and reused; it
  // holds samples, so it is aligned for them.
  int16_t* outputBuffer(int32_t bytes);

  GsmStatePtr f_gsm;
  std::atomic<int32_t> f_frameSizeIn{0};
  std::atomic<int32_t> f_frameSizeOut{0};
  // Input that does not fill a unit yet.
  unaMemoryStream f_stream{1000};

 private:
  std::vector<int16_t> f_buf;
};

class unaGSMEncoder : public unaGSMcoder {
 public:
  explicit unaGSMEncoder(bool isWav49 = false);

 protected:
  void initCoder() override;
  void codeUnit(const uint8_t* unit) override;
};

class unaGSMDecoder : public unaGSMcoder {
 public:
  explicit unaGSMDecoder(bool isWav49 = false);

 protected:
  void initCoder() override;
  void codeUnit(const uint8_t* unit) override;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_GSM_CODER_H_
