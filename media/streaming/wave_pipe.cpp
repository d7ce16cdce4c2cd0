/*
 * Keeps the settings and activity flag of a sound pipe whose reads, writes and volumes yield
 * nothing. Setup has two stages: the constructor clears the flag, then AfterConstruction runs the
 * base's part and the defaults, and the input and output pipes add their own values last. Setters
 * that could affect a device swap the value atomically and do nothing when it is unchanged. A
 * format block passes through applyFormat, which closes the pipe, takes the library name and may
 * open it again.
 */
#include "media/streaming/wave_pipe.h"

#include <algorithm>
#include <cstring>

#include "media/base/utf.h"
#include "media/base/wave_volume.h"

namespace taliq::media {
namespace {

// A format block: the wave format record (20 bytes), 4 more, then the driver library's name.
constexpr uint32_t kFormatBlockMin = 20;
// With the limit below, the name ends by offset 154 at the latest.
constexpr uint32_t kDriverNameOffset = 24;
constexpr uint32_t kDriverNameMax = 130;

}  // namespace

unavclInOutWavePipe::unavclInOutWavePipe(unaComponent* owner) : unavclInOutPipe(owner) {
  f_active.store(false);
}

void unavclInOutWavePipe::AfterConstruction() {
  unavclInOutPipe::AfterConstruction();
  initWaveParams();
  // Bits 31 and 29: the default speaker positions, which only a device would keep.
  setSamplingParam(3, 0xA0000000u);
}

void unavclInOutWavePipe::BeforeDestruction() {
  unavclInOutPipe::BeforeDestruction();
  // A virtual call, made here because from the base destructor it would no longer reach an
  // override in a derived class.
  destroyOldDevice();
}

// The format tag, the volume and time thresholds and the activity flag are not reset here.
void unavclInOutWavePipe::initWaveParams() {
  f_deviceId.store(-1);
  f_mapped.store(false);
  f_deviceWasCreated.store(false);
  f_iNeedDriver.store(false);
  f_needToUnloadDriver.store(false);
  {
    std::lock_guard lock(f_driverMutex);
    f_driverLibrary.clear();
  }
  f_direct.store(false);
  f_realTime.store(false);
  f_applyFormatTagImmunable.store(false);
  f_needApplyFormatOnCreate.store(true);
  f_overNum.store(6);
  f_loop.store(false);
  f_inputIsPcm.store(true);
  f_addSilence.store(false);
  f_calcVolume.store(false);
  f_sdo.store(true);
}

std::string unavclInOutWavePipe::driverLibrary() const {
  // The lock covers the copy, so a caller never sees a name half replaced by doSetDriverLibrary.
  std::lock_guard lock(f_driverMutex);
  return f_driverLibrary;
}

void unavclInOutWavePipe::setInputIsPcm(bool value) {
  if (f_inputIsPcm.exchange(value) == value) return;
  if (f_deviceWasCreated.load()) createDevice();
}

uint32_t unavclInOutWavePipe::getSamplingParam(int32_t) const { return 0; }

uint32_t unavclInOutWavePipe::getVolume(uint32_t) const { return 0; }

uint32_t unavclInOutWavePipe::getUnVolume(uint32_t) const { return 0; }

uint32_t unavclInOutWavePipe::getLogVolume(uint32_t channel) const {
  return waveGetLogVolume100(getVolume(channel));
}

void unavclInOutWavePipe::setVolume100(uint32_t, uint32_t) {}

uint32_t unavclInOutWavePipe::doWrite(const void*, uint32_t, unavclInOutPipe*) { return 0; }

uint32_t unavclInOutWavePipe::doRead(void*, uint32_t) { return 0; }

uint32_t unavclInOutWavePipe::getAvailableDataLen(int32_t) { return 0; }

bool unavclInOutWavePipe::doOpen() {
  unavclInOutPipe::doOpen();
  // Activity does not depend on the value returned below.
  f_active.store(true);
  return f_deviceWasCreated.load();
}

void unavclInOutWavePipe::doClose() {
  unavclInOutPipe::doClose();
  f_active.store(false);
}

void unavclInOutWavePipe::doSetDeviceId(int32_t id) {
  if (f_deviceId.exchange(id) == id) return;
  if (f_deviceWasCreated.load()) createDevice();
}

void unavclInOutWavePipe::doSetFormatTag(uint32_t tag) {
  if (f_formatTag.exchange(tag) == tag) return;
  // The first change of tag is what marks a device as created; the other setters only renew an
  // existing mark. Since the tag starts at 0, setting 0 marks nothing.
  if (!f_deviceWasCreated.load()) createDevice();
  if (f_deviceWasCreated.load()) createDriver();
}

void unavclInOutWavePipe::doSetSamplingParam(int32_t, uint32_t) {}

void unavclInOutWavePipe::doSetDriverLibrary(const std::string& name) {
  std::lock_guard lock(f_driverMutex);
  f_driverLibrary = name;
}

bool unavclInOutWavePipe::applyFormat(const void* data, uint32_t len, unavclInOutPipe* provider,
                                      bool restoreActive) {
  // Starts as true, so the change goes ahead unless the before-notification clears it.
  bool allow = true;
  doBeforeAfterFC(true, provider, data, len, allow);
  if (!allow) return false;
  bool result = false;
  if (data != nullptr && len >= kFormatBlockMin) {
    // Read before close, which clears the activity flag.
    const bool wasActive = active();
    close();
    // The name may be cut short by the block's end; nothing past `len` is read.
    const auto* bytes = static_cast<const char*>(data);
    const uint32_t end = std::min(len, kDriverNameOffset + kDriverNameMax);
    std::string name;
    // A 30-byte block leaves room for 6 name bytes. One of 20 to 24 bytes has none, so the stored
    // name becomes empty.
    for (uint32_t at = kDriverNameOffset; at < end && bytes[at] != 0; ++at) name += bytes[at];
    setDriverLibrary(UTF162UTF8(UTF82UTF16(name)));
    result = true;
    if (wasActive && restoreActive)
      open();
    else
      checkIfFormatProvider(restoreActive);
  }
  // Also sent for a block that was too short, although the result is then false.
  doBeforeAfterFC(false, provider, data, len, allow);
  return result;
}

void unavclWaveInDevice::AfterConstruction() {
  unavclInOutWavePipe::AfterConstruction();
  f_minActiveTime.store(0);
  setIsFormatProvider(true);
}

void unavclWaveOutDevice::AfterConstruction() {
  unavclInOutWavePipe::AfterConstruction();
  // Must follow the base call, whose initWaveParams sets this to true.
  setInputIsPcm(false);
  f_po = {unapo_smoothStartup, unapo_jitterRepeat};
}

}  // namespace taliq::media
