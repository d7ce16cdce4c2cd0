// The glue between the optional codec libraries (media/base/codec_library.h and the classes
// beside it) and a streaming component: decoders whose output goes to a receiving component,
// and encoders whose coded blocks go to a sending one.
//
// Decoders: `mpegDecoder` (libmpg123) announces each new output format to its component as
// 16-bit PCM of MPEG audio at the stream's rate, channels and bit rate; `speexDecoder` and
// `celtDecoder` hand every decoded frame to the component's consumers.
//
// Encoders: `mpegEncoder` (LAME), `speexEncoder` and `celtEncoder` hand each coded block to an
// unaEncodedDataSink, the sending component, with the samples it carries, the default payload
// type (kDefaultPayloadType: the RTP transmitter's own) and no marker. A CELT block sent
// outside the low-overhead mode goes with the length prefix of celtLengthPrefix, which the
// receiving side's celtSplitFrames (ip_stream_glue.h) reads.
//
// Each glue object keeps its master (the component, not owned): the component creates the
// coder, sets the master before the first use and frees the coder.
//
// Threads: a coder runs on the thread that feeds it and calls its master there: the mpeg
// decoder on the receiving thread (one at a time; no lock of its own), the Speex decoder under
// its object lock, the CELT coders under the process's one CELT lock, the LAME encoder under its
// object lock, the Speex encoder under its object lock. The data handed on is valid only during
// the call.
#ifndef TALIQ_MEDIA_STREAMING_IP_STREAM_CODEC_GLUE_H_
#define TALIQ_MEDIA_STREAMING_IP_STREAM_CODEC_GLUE_H_

#include <cstdint>
#include <string>

#include "media/base/celt_coder.h"
#include "media/base/lame_encoder.h"
#include "media/base/mpg123_decoder.h"
#include "media/base/speex_coder.h"
#include "media/streaming/ip_streamer.h"

namespace taliq::media {

// The payload type that lets the RTP transmitter use its own.
inline constexpr int32_t kDefaultPayloadType = -1;

// Where encoder glue sends coded blocks: the sending component.
class unaEncodedDataSink {
 public:
  virtual ~unaEncodedDataSink() = default;
  // One coded block of `len` bytes carrying `samples` samples per channel, to go out under
  // `payloadType` (kDefaultPayloadType: the transmitter's own) with the RTP marker `marker`.
  // Called on the encoding thread; `data` is valid during the call only.
  virtual void onDataEncoded(int32_t samples, const void* data, int32_t payloadType, bool marker,
                             uint32_t len) = 0;
};

// The length table a CELT block of `len` bytes is sent behind: a 255 for every whole 255,
// then the rest below 255 (300: 255 45; 255: 255 0; 254: 254).
std::string celtLengthPrefix(uint32_t len);

// MPEG audio through libmpg123; each new output format becomes the component's format.
class mpegDecoder : public unaLibmpg123Decoder {
 public:
  explicit mpegDecoder(const std::string& libname = {}) : unaLibmpg123Decoder(libname) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  // setNewFormat (rate, channels, 16 bits, MPA, the stream's bit rate).
  void formatChange(int32_t rate, int32_t channels, int32_t encoding) override;

 private:
  unaIPStreamer* f_master = nullptr;
};

// Speex frames through libspeex; each frame's samples to the component's consumers.
class speexDecoder : public unaSpeexDecoder {
 public:
  speexDecoder(unaSpeexLib* lib, int32_t mode) : unaSpeexDecoder(lib, mode) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  void decoder_write_int(const void* data, int32_t len) override;

 private:
  unaIPStreamer* f_master = nullptr;
};

// How CELT blocks travel in payloads, kept by both CELT coders of the glue.
class celtPayloadFraming {
 public:
  // Low overhead: a payload is one bare frame, without the length table.
  bool lowOverhead() const { return f_lowOverhead; }
  void setLowOverhead(bool value) { f_lowOverhead = value; }
  // Streams per frame in a payload's length table (1..16).
  int32_t numStreams() const { return f_numStreams; }
  void setNumStreams(int32_t value) { f_numStreams = value; }

 private:
  bool f_lowOverhead = false;
  int32_t f_numStreams = 1;
};

// CELT frames; each decoded frame to the component's consumers. Create with unaMake.
class celtDecoder : public unaLibCELTdecoder, public celtPayloadFraming {
 public:
  celtDecoder(int32_t rate, const std::string& libname, int32_t channels, int32_t frameSize)
      : unaLibCELTdecoder(rate, frameSize, channels, libname) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  // The base's (onDataAvail), then the component's consumers.
  void doDataAvail(const void* data, int32_t len) override;

 private:
  unaIPStreamer* f_master = nullptr;
};

// MP3 through LAME; each coded block to the sink with the encoder's samples per frame.
class mpegEncoder : public unaLameEncoder {
 public:
  explicit mpegEncoder(const std::string& libName = {}) : unaLameEncoder(libName) {}
  void setMaster(unaEncodedDataSink* master) { f_master = master; }

 protected:
  void onEncodedData(int32_t sampleDelta, const void* data, uint32_t len) override;

 private:
  unaEncodedDataSink* f_master = nullptr;
};

// Speex through libspeex; each coded frame (one packet) to the sink with its samples.
class speexEncoder : public unaSpeexEncoder {
 public:
  speexEncoder(unaSpeexLib* lib, int32_t mode) : unaSpeexEncoder(lib, mode) {}
  void setMaster(unaEncodedDataSink* master) { f_master = master; }

 protected:
  void encoder_write(int32_t samples, const void* data, int32_t len) override;

 private:
  unaEncodedDataSink* f_master = nullptr;
};

// CELT through the CELT library; each coded frame to the sink with the coder's samples per
// frame. Create with unaMake.
class celtEncoder : public unaLibCELTencoder, public celtPayloadFraming {
 public:
  celtEncoder(int32_t rate, const std::string& libname, int32_t channels, int32_t frameSize)
      : unaLibCELTencoder(rate, frameSize, channels, libname) {}
  void setMaster(unaEncodedDataSink* master) { f_master = master; }

 protected:
  // The base's (onDataAvail), then the sink.
  void doDataAvail(const void* data, int32_t len) override;

 private:
  unaEncodedDataSink* f_master = nullptr;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_STREAM_CODEC_GLUE_H_
