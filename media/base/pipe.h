// unavclInOutPipe: the base of every media pipe (microphone and speaker pipes, network
// streamers), and the events it raises.
//
// A pipe has providers (pipes that feed it) and consumers (pipes it feeds); the links are kept
// consistent both ways. Opening the head of a chain opens its consumers (auto-activation), and
// closing it closes them, except consumers whose ignoreProviderOptions has bit 1. A format
// provider passes a description of its data format down the chain whenever it changes,
// noticed by the CRC-32 of the format block; consumers with bit 2 take no formats. New data
// reaches every active consumer under the consumers' shared lock (50 ms; a block that cannot
// get it is skipped). With enableDataProxy a consumer takes its input on its own data-proxy
// thread through a 64-entry ring (media/base/data_proxy_thread.h) instead of in the
// provider's thread. Byte counters: eight channels in and out.
//
// Subclasses supply the device or transport: doWrite, doRead, getAvailableDataLen, isActive,
// and usually doOpen/doClose (calling the base ones) and getFormatExchangeData.
//
// Ownership: pipes are components (media/base/component.h); create them with unaNew and free
// them with unaFree, which closes the pipe and unlinks it while the subclass still stands.
// Links do not own. Threads: open, close, write and the links from any thread; event handlers
// are set before the pipe is used and run on the thread that raises them (the proxy thread
// for a proxied consumer's doWrite). Lock order: a pipe's lock, then its lists, then the pipes
// in them.
#ifndef TALIQ_MEDIA_BASE_PIPE_H_
#define TALIQ_MEDIA_BASE_PIPE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/component.h"
#include "media/base/record_list.h"

namespace taliq::media {

class unavclInOutPipe;
class unaDataProxyThread;

// New data (the DSP handler may change the bytes in place).
using unavclPipeDataEvent = std::function<void(unaComponent* sender, void* data, uint32_t len)>;
using unavclPipeBeforeFormatChangeEvent =
    std::function<void(unaComponent* sender, unaComponent* provider, const void* newFormat,
                       uint32_t len, bool& allowFormatChange)>;
using unavclPipeAfterFormatChangeEvent = std::function<void(
    unaComponent* sender, unaComponent* provider, const void* newFormat, uint32_t len)>;

class unavclInOutPipe : public unaComponent {
 public:
  explicit unavclInOutPipe(unaComponent* owner = nullptr);
  ~unavclInOutPipe() override;
  // Closes the pipe and unlinks it from every provider and consumer.
  void BeforeDestruction() override;

  // Activates within 3000 ms; returns active().
  bool open(unavclInOutPipe* provider = nullptr);
  // Deactivates within `timeout` ms (0: 3000).
  void close(int32_t timeout = 0, unavclInOutPipe* provider = nullptr);
  void setActive(bool value);
  // While loading or designing, the state remembered; otherwise isActive.
  bool active();

  // Hands data to this pipe: into the proxy ring with enableDataProxy, else to doWrite (a
  // failure raised there counts as 0). Counted in inBytes(0). 0 for no data.
  uint32_t write(const void* data, uint32_t len, unavclInOutPipe* provider = nullptr);
  uint32_t write(std::string_view data, unavclInOutPipe* provider = nullptr) {
    return write(data.data(), static_cast<uint32_t>(data.size()), provider);
  }
  uint32_t read(void* data, uint32_t len) { return doRead(data, len); }
  // Every byte getAvailableDataLen(0) reports.
  std::string read();

  bool addConsumer(unavclInOutPipe* consumer, bool forceNewFormat = true) {
    return doAddConsumer(consumer, forceNewFormat);
  }
  void removeConsumer(unavclInOutPipe* consumer) { doRemoveConsumer(consumer); }
  bool addProvider(unavclInOutPipe* provider) { return doAddProvider(provider); }
  void removeProvider(unavclInOutPipe* provider) { doRemoveProvider(provider); }
  unavclInOutPipe* getConsumer(int32_t index);
  unavclInOutPipe* getProvider(int32_t index);
  // -1 when absent.
  int32_t getConsumerIndex(unavclInOutPipe* pipe);
  int32_t getProviderIndex(unavclInOutPipe* pipe);
  int32_t consumerCount() { return f_consumers.count(); }
  int32_t providerCount() { return f_providers.count(); }
  // The first consumer, or nullptr.
  unavclInOutPipe* consumer() { return getConsumer(0); }
  // Replaces the first consumer (with a forced format) when `pipe` differs from it.
  void setConsumer(unavclInOutPipe* pipe);
  unavclInOutPipe* providerOneAndOnly() { return getProvider(0); }

  // Counters by channel (index mod 8).
  uint64_t getInBytes(int32_t index) const;
  uint64_t getOutBytes(int32_t index) const;
  // Adds a signed delta to a counter; returns the new value.
  uint64_t incInOutBytes(int32_t channel, bool isIn, int32_t delta);

  int64_t getPosition() { return doGetPosition(); }
  // Forgets the last format passed on, so that the next check passes it again.
  void clearFormatCRC() { f_formatCRC.store(0); }
  uint32_t formatCRC() const { return f_formatCRC.load(); }
  void setEnableDP(bool value) { doSetEnableDP(value); }
  bool enableDataProcessing() const { return f_enableDP.load(); }

  void triggerDataAvailEvent(void* data, uint32_t len);
  void triggerDataDSPEvent(void* data, uint32_t len);
  // Fires the before- or after-format event, for subclasses that apply formats themselves.
  void doBeforeAfterFC(bool before, unavclInOutPipe* provider, const void* data, uint32_t len,
                       bool& allow);

  bool isFormatProvider() const { return f_isFormatProvider.load(); }
  void setIsFormatProvider(bool value) { f_isFormatProvider.store(value); }
  bool autoActivate() const { return f_autoActivate.load(); }
  void setAutoActivate(bool value) { f_autoActivate.store(value); }
  bool enableDataProxy() const { return f_enableDataProxy.load(); }
  void setEnableDataProxy(bool value) { f_enableDataProxy.store(value); }
  // Bit 1: not opened and closed with the providers; bit 2: takes no formats from them.
  uint32_t ignoreProviderOptions() const { return f_ipo.load(); }
  void setIgnoreProviderOptions(uint32_t value) { f_ipo.store(value); }
  uint32_t availableDataLenIn() { return getAvailableDataLen(0); }
  uint32_t availableDataLenOut() { return getAvailableDataLen(1); }

  void setOnDataAvailable(unavclPipeDataEvent handler) { f_dataAvail = std::move(handler); }
  void setOnDataDSP(unavclPipeDataEvent handler) { f_dataDSP = std::move(handler); }
  void setOnFormatChangeBefore(unavclPipeBeforeFormatChangeEvent handler) {
    f_beforeFormatChange = std::move(handler);
  }
  void setOnFormatChangeAfter(unavclPipeAfterFormatChangeEvent handler) {
    f_afterFormatChange = std::move(handler);
  }

 protected:
  friend class unaDataProxyThread;

  // A consumer's input; returns the bytes accepted.
  virtual uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe* provider) = 0;
  virtual uint32_t doRead(void* data, uint32_t len) = 0;
  virtual uint32_t getAvailableDataLen(int32_t index) = 0;
  // True at once when already active; else clears the counters and the closing flag.
  virtual bool doOpen();
  // Stops the proxy thread and sets the closing flag.
  virtual void doClose();
  virtual bool isActive() = 0;
  // DSP event, delivery to the active consumers, outBytes(0), data-available event. False for
  // no data.
  virtual bool onNewData(const void* data, uint32_t len, unavclInOutPipe* provider);
  // Before-format event (which may refuse), the format on to the consumers, after-format
  // event; the consumers' result, or false when refused.
  virtual bool applyFormat(const void* data, uint32_t len, unavclInOutPipe* provider,
                           bool restoreActive);
  // The pipe's current format block; empty when it has none.
  virtual std::vector<uint8_t> getFormatExchangeData() { return {}; }
  virtual int64_t doGetPosition() { return 0; }
  virtual bool doAddProvider(unavclInOutPipe* provider);
  virtual void doRemoveProvider(unavclInOutPipe* provider);
  virtual bool doAddConsumer(unavclInOutPipe* consumer, bool forceNewFormat);
  virtual void doRemoveConsumer(unavclInOutPipe* consumer);
  virtual void doSetEnableDP(bool value) { f_enableDP.store(value); }

  void Loaded() override;
  // Drops a pipe that goes from both lists, without touching it.
  void Notification(unaComponent* component, unaComponentOperation operation) override;

  // Activates or deactivates within `timeout` ms, claiming the pipe's activation word first;
  // returns active().
  bool doSetActive(bool active, int32_t timeout, unavclInOutPipe* provider);
  // Sets every consumer without option bit 1 to `active`, when autoActivate.
  bool checkIfAutoActivate(bool active, int32_t timeout);
  // For a format provider with consumers: passes the format on when its CRC changed.
  bool checkIfFormatProvider(bool restoreActive);
  // applyFormat on every consumer without option bit 2; true when all accepted.
  bool applyFormatOnConsumers(const void* data, uint32_t len, unavclInOutPipe* provider,
                              bool restoreActive);
  bool closing() const { return f_closing.load() != 0; }

  unaObject f_lockObj;
  std::atomic<int32_t> f_shouldActivate{0};
  std::atomic<bool> f_isFormatProvider{false};
  std::atomic<bool> f_autoActivate{true};
  std::atomic<bool> f_enableDataProxy{false};
  std::atomic<int32_t> f_closing{0};
  // 0 idle, 1 while an activation runs, -1 while a deactivation runs.
  std::atomic<int32_t> f_activateState{0};
  std::atomic<bool> f_enableDP{true};
  std::atomic<uint32_t> f_ipo{0};
  std::atomic<uint64_t> f_inBytes[8] = {};
  std::atomic<uint64_t> f_outBytes[8] = {};
  unavclPipeDataEvent f_dataAvail;
  unavclPipeDataEvent f_dataDSP;
  unavclPipeAfterFormatChangeEvent f_afterFormatChange;
  unavclPipeBeforeFormatChangeEvent f_beforeFormatChange;
  std::atomic<uint32_t> f_formatCRC{0};
  unaObjectList f_consumers{false, true};
  unaObjectList f_providers{false, true};
  unaDataProxyThread* f_dataProxyThread = nullptr;

 private:
  static unaRootObject* asItem(unavclInOutPipe* pipe) { return pipe; }
  // Runs `unlink` on every pipe of a copy of `list`.
  template <typename Unlink>
  void forEachCopied(unaObjectList& list, Unlink unlink);
  void dropFrom(unaObjectList& list, unavclInOutPipe* pipe, int32_t timeout);
  // Tells the other components, closes (when the subclass still stands) and unlinks; once.
  void unlink(bool closeFirst);
  bool f_unlinked = false;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_PIPE_H_
