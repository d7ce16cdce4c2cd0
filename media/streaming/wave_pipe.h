// unavclInOutWavePipe, unavclWaveInDevice and unavclWaveOutDevice: the microphone and speaker
// pipes.
//
// On this platform no sound device stands behind them: a wave pipe keeps its device settings
// and its activity state, captures and plays nothing, offers no format and keeps no sampling
// parameters (every one reads back 0). The microphone pipe opens and closes like any pipe; the
// speaker pipe reports success on open but never becomes active, so providers (which write
// only to active consumers) hand it no data. applyFormat takes only the driver library's name
// from a format block. The virtual device operations (doSetDeviceId .. destroyOldDevice) are
// where a device layer would plug in.
//
// Ownership: pipes are components; create them with unaNew and free them with unaFree.
// Threads: no thread or lock of their own; activation runs under the pipe base's lock, and
// the state they keep may be read from any thread.
#ifndef TALIQ_MEDIA_STREAMING_WAVE_PIPE_H_
#define TALIQ_MEDIA_STREAMING_WAVE_PIPE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "media/base/pipe.h"

namespace taliq::media {

class unavclInOutWavePipe : public unavclInOutPipe {
 public:
  explicit unavclInOutWavePipe(unaComponent* owner = nullptr);
  // The pipe base's, then the initial device settings; the channel mask written here is not
  // kept.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // No device: 0.
  uint32_t chunkSize() { return getChunkSize(); }
  uint32_t dstChunkSize() { return getDstChunkSize(); }
  int32_t waveError() const { return f_waveError; }
  std::string waveErrorAsString() const { return getWaveErrorAsString(); }

  int32_t deviceId() const { return f_deviceId.load(); }
  void setDeviceId(int32_t id) { doSetDeviceId(id); }
  uint32_t formatTag() const { return f_formatTag.load(); }
  void setFormatTag(uint32_t tag) { doSetFormatTag(tag); }
  std::string driverLibrary() const;
  void setDriverLibrary(const std::string& name) { doSetDriverLibrary(name); }
  bool inputIsPcm() const { return f_inputIsPcm.load(); }
  void setInputIsPcm(bool value);
  bool addSilence() const { return f_addSilence.load(); }
  void setAddSilence(bool value) { doSetAddSilence(value); }
  bool loop() const { return f_loop.load(); }
  void setLoop(bool value) { doSetLoop(value); }
  bool deviceWasCreated() const { return f_deviceWasCreated.load(); }

  bool calcVolume() const { return f_calcVolume.load(); }
  void setCalcVolume(bool value) { f_calcVolume.store(value); }
  bool startDeviceOnOpen() const { return f_sdo.load(); }
  void setStartDeviceOnOpen(bool value) { f_sdo.store(value); }
  uint32_t minVolumeLevel() const { return getMinVolLevel(); }
  void setMinVolLevel(uint32_t value) { f_minVolume.store(value); }
  uint32_t getMinVolLevel() const { return f_minVolume.load(); }
  uint32_t minActiveTime() const { return getMinActiveTime(); }
  void setMinActiveTime(uint32_t value) { f_minActiveTime.store(value); }
  uint32_t getMinActiveTime() const { return f_minActiveTime.load(); }
  uint32_t overNum() const { return f_overNum.load(); }
  void setOverNum(uint32_t value) { f_overNum.store(value); }

  // Sampling parameters by index: 0 samples per second, 1 bits per sample, 2 channels,
  // 3 channel mask. Nothing is kept: every index reads 0.
  uint32_t getSamplingParam(int32_t index) const;
  void setSamplingParam(int32_t index, uint32_t value) { doSetSamplingParam(index, value); }
  uint32_t pcm_samplesPerSec() const { return getSamplingParam(0); }
  uint32_t pcm_bitsPerSample() const { return getSamplingParam(1); }
  uint32_t pcm_numChannels() const { return getSamplingParam(2); }
  uint32_t pcm_channelMask() const { return getSamplingParam(3); }

  // No device: volumes read 0, and setting one, flushing or sharing a device does nothing.
  uint32_t getVolume(uint32_t channel = 0) const;
  uint32_t getUnVolume(uint32_t channel = 0) const;
  uint32_t getLogVolume(uint32_t channel = 0) const;
  void setVolume100(uint32_t volume, uint32_t channel = 0);
  void ensureFormat() {}
  void flush() {}
  void shareASIOwith(unavclInOutWavePipe* /*pipe*/) {}

 protected:
  uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe* provider) override;
  uint32_t doRead(void* data, uint32_t len) override;
  uint32_t getAvailableDataLen(int32_t index) override;
  // The pipe base's open, then active; returns whether a device was ever created.
  bool doOpen() override;
  void doClose() override;
  bool isActive() override { return f_active.load(); }
  // Takes the driver library's name (from offset 24 of the block, up to a zero byte, at most
  // 130 bytes, and never past `len`); the wave format itself is not applied. False for a
  // block shorter than 20 bytes or a refused before-notification (then no after-notification).
  bool applyFormat(const void* data, uint32_t len, unavclInOutPipe* provider,
                   bool restoreActive) override;

  virtual void doSetDeviceId(int32_t id);
  virtual void doSetFormatTag(uint32_t tag);
  virtual void doSetSamplingParam(int32_t index, uint32_t value);
  virtual void doSetAddSilence(bool value) { f_addSilence.store(value); }
  virtual void doSetLoop(bool value) { f_loop.store(value); }
  virtual void doSetDriverLibrary(const std::string& name);
  virtual uint32_t getChunkSize() { return 0; }
  virtual uint32_t getDstChunkSize() { return getChunkSize(); }
  virtual void onDriverChanged() {}
  virtual void initWaveParams();
  virtual void createNewDevice() {}
  virtual void destroyOldDevice() {}
  virtual std::string getWaveErrorAsString() const { return {}; }

  // Marks that a device exists; there is no device object.
  void createDevice() { f_deviceWasCreated.store(true); }
  void createDriver() {}

  std::atomic<int32_t> f_deviceId{0};
  std::atomic<bool> f_mapped{false};
  std::atomic<bool> f_deviceWasCreated{false};
  std::atomic<bool> f_iNeedDriver{false};
  std::atomic<bool> f_needToUnloadDriver{false};
  std::atomic<bool> f_active{false};
  mutable std::mutex f_driverMutex;
  std::string f_driverLibrary;  // guarded by f_driverMutex
  std::atomic<bool> f_direct{false};
  std::atomic<bool> f_realTime{false};
  std::atomic<bool> f_applyFormatTagImmunable{false};
  std::atomic<bool> f_needApplyFormatOnCreate{false};
  std::atomic<uint32_t> f_minVolume{0};
  std::atomic<uint32_t> f_minActiveTime{0};
  std::atomic<uint32_t> f_overNum{0};
  std::atomic<uint32_t> f_formatTag{0};
  std::atomic<bool> f_loop{false};
  std::atomic<bool> f_inputIsPcm{false};
  std::atomic<bool> f_addSilence{false};
  std::atomic<bool> f_calcVolume{false};
  std::atomic<bool> f_pcmChannelMaskIsNotDefault{false};
  int32_t f_waveError = 0;
  std::atomic<bool> f_sdo{false};
  std::atomic<int32_t> f_channelMixMask{0};
  std::atomic<int32_t> f_channelConsumeMask{0};
};

// The microphone pipe: a format provider that opens and closes, and captures nothing.
class unavclWaveInDevice : public unavclInOutWavePipe {
 public:
  using unavclInOutWavePipe::unavclInOutWavePipe;
  void AfterConstruction() override;
};

enum unavcPlaybackOption { unapo_smoothStartup, unapo_jitterRepeat };

// The speaker pipe: open succeeds and leaves it inactive, so it receives nothing.
class unavclWaveOutDevice : public unavclInOutWavePipe {
 public:
  using unavclInOutWavePipe::unavclInOutWavePipe;
  void AfterConstruction() override;

  const std::set<unavcPlaybackOption>& playbackOptions() const { return f_po; }
  void setPlaybackOptions(std::set<unavcPlaybackOption> options) { f_po = std::move(options); }
  // Kept, never fired: no device asks for data.
  void setOnFeedChunk(unavclPipeDataEvent handler) { f_onFC = std::move(handler); }
  void setOnFeedDone(unavclPipeDataEvent handler) { f_onFD = std::move(handler); }

 protected:
  bool doOpen() override { return true; }
  void createNewDevice() override {}

 private:
  unavclPipeDataEvent f_onFC;
  unavclPipeDataEvent f_onFD;
  std::set<unavcPlaybackOption> f_po;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_WAVE_PIPE_H_
