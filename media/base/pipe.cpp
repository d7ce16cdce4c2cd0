/*
 * Links media components into a graph where both ends of a link record each other, and passes
 * activation, formats and data from a provider down to its consumers. doSetActive opens or closes
 * a pipe and its consumers, applyFormat walks the same links with a format, and onNewData writes
 * each block to the active consumers, whose write calls doWrite directly or goes through the proxy
 * thread. The two link lists are locked with time-outs, while f_activateState and f_lockObj guard
 * changes of state. Before a pipe goes, unlink closes it, undoes its links and stops the proxy
 * thread.
 */
#include "media/base/pipe.h"

#include <chrono>
#include <thread>

#include "media/base/clock.h"
#include "media/base/crc.h"
#include "media/base/data_proxy_thread.h"

namespace taliq::media {
namespace {

constexpr int32_t kListTimeout = 300;
constexpr int32_t kActivateTimeout = 3000;
constexpr int32_t kNewConsumerActivateTimeout = 10054;
constexpr int32_t kAddConsumerTimeout = 1005;
constexpr int32_t kFormatTimeout = 1006;
constexpr int32_t kAddProviderTimeout = 1007;
constexpr int32_t kSetConsumerTimeout = 1008;
constexpr int32_t kDeliveryTimeout = 50;
constexpr int32_t kNotificationTimeout = 100;
// Bits of a consumer's ignoreProviderOptions: a value of 3 shuts out both the provider's
// activation and its formats.
constexpr uint32_t kIgnoreActivation = 1;
constexpr uint32_t kIgnoreFormat = 2;

}  // namespace

unavclInOutPipe::unavclInOutPipe(unaComponent* owner) : unaComponent(owner) {
  f_consumers.setTimeout(kListTimeout);
  f_providers.setTimeout(kListTimeout);
  // Made for every pipe, whether or not the proxy is enabled, so write, doClose and unlink use it
  // without a null check.
  f_dataProxyThread = unaNew<unaDataProxyThread>(this);
}

unavclInOutPipe::~unavclInOutPipe() {
  // Deleted without unaFree: the subclass is gone, so there is nothing left to close.
  unlink(false);
  unaFree(f_dataProxyThread);
}

void unavclInOutPipe::BeforeDestruction() { unlink(true); }

void unavclInOutPipe::unlink(bool closeFirst) {
  // The work runs once: after BeforeDestruction has done it, the destructor's call returns here.
  if (f_unlinked) return;
  f_unlinked = true;
  unaComponent::BeforeDestruction();
  if (closeFirst) close();
  forEachCopied(f_providers, [this](unavclInOutPipe* provider) { provider->removeConsumer(this); });
  forEachCopied(f_consumers, [this](unavclInOutPipe* consumer) { consumer->removeProvider(this); });
  // The proxy thread delivers into this pipe's doWrite: it ends while the subclass stands.
  f_dataProxyThread->stop(1000, true);
}

template <typename Unlink>
void unavclInOutPipe::forEachCopied(unaObjectList& list, Unlink unlink) {
  // The callbacks take entries out of the original list while the loop runs, so it walks a copy.
  // If the list cannot be locked in time, the copy stays empty and no callback runs.
  unaObjectList copy(false);
  if (list.lock(false, kListTimeout)) {
    copy.assign(&list);
    list.unlockWO();
  }
  for (int32_t i = 0; i < copy.count(); ++i) {
    unlink(static_cast<unavclInOutPipe*>(copy.getObject(i)));
  }
}

// ---- activation ----

bool unavclInOutPipe::active() {
  // While loading or designing nothing is opened, so the answer is the state asked for, which
  // Loaded applies later.
  if (loading() || designing()) return f_shouldActivate.load() != 0;
  return isActive();
}

bool unavclInOutPipe::open(unavclInOutPipe* provider) {
  doSetActive(true, kActivateTimeout, provider);
  return active();
}

void unavclInOutPipe::close(int32_t timeout, unavclInOutPipe* provider) {
  // A time-out of 0 stands for 3000 ms here; a negative one counts as 0 in doSetActive's loop.
  doSetActive(false, timeout == 0 ? kActivateTimeout : timeout, provider);
}

void unavclInOutPipe::setActive(bool value) { doSetActive(value, kActivateTimeout, nullptr); }

void unavclInOutPipe::Loaded() {
  unaComponent::Loaded();
  // Has to follow the base call: as long as loading() is true, doSetActive would only store the
  // wish again.
  if (f_shouldActivate.load() != 0) setActive(true);
}

bool unavclInOutPipe::doOpen() {
  // A pipe that is already active keeps its byte counters; a fresh opening starts them from 0.
  if (isActive()) return true;
  for (auto& counter : f_inBytes) counter.store(0);
  for (auto& counter : f_outBytes) counter.store(0);
  f_closing.store(0);
  return true;
}

void unavclInOutPipe::doClose() {
  f_dataProxyThread->stop();
  f_closing.store(-1);
}

// Lets one thread at a time change the state: f_activateState is 0 when idle, 1 while opening and
// -1 while closing. The result is the state reached, which may differ from the one wanted.
bool unavclInOutPipe::doSetActive(bool wanted, int32_t timeout, unavclInOutPipe* /*provider*/) {
  if (loading() || designing()) {
    f_shouldActivate.store(wanted ? -1 : 0);
    return wanted;
  }
  const uint64_t mark = timeMarkU();
  do {
    // A failed exchange overwrites idle with the current state, so it is set to 0 afresh in each
    // round.
    int32_t idle = 0;
    if (!f_activateState.compare_exchange_strong(idle, wanted ? 1 : -1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // another change is under way
      // In a do-while loop, continue goes to the condition, so a waiting caller leaves once its
      // time is up or the other thread has reached the wanted state.
      continue;
    }
    if (!f_lockObj.acquire(true, timeout)) {
      f_activateState.store(0);
      continue;
    }
    // Consumers get the format and open before this pipe does, so they are ready for its first
    // data. Closing runs the other way round: this pipe first, its consumers after.
    if (wanted) {
      checkIfFormatProvider(true);
      checkIfAutoActivate(true, timeout);
    }
    if (isActive() != wanted) {
      try {
        if (wanted) {
          doOpen();
        } else {
          doClose();
          f_closing.store(0);
        }
      } catch (...) {
        // A device that fails to open or close leaves the state as it is.
      }
    }
    if (!wanted) checkIfAutoActivate(false, timeout);
    f_activateState.store(0);
    f_lockObj.releaseRO();
    // A completed round is final: an opening that failed is not tried again, and the caller sees
    // it in the result.
    break;
  } while (timeElapsed64U(mark) <= static_cast<uint64_t>(timeout < 0 ? 0 : timeout) &&
           active() != wanted);
  return active();
}

bool unavclInOutPipe::checkIfAutoActivate(bool activeNow, int32_t timeout) {
  if (!autoActivate() || consumerCount() == 0) return false;
  // The list stays locked shared while the whole chain below changes state, so adding or removing
  // a consumer waits meanwhile. Each consumer gets the full time-out: three of them at 3000 ms may
  // take 9000 ms or more.
  if (!f_consumers.lock(true, timeout)) return false;
  for (int32_t i = 0; i < f_consumers.count(); ++i) {
    auto* consumer = static_cast<unavclInOutPipe*>(f_consumers.getObject(i));
    if (consumer != nullptr && (consumer->ignoreProviderOptions() & kIgnoreActivation) == 0) {
      consumer->doSetActive(activeNow, timeout, this);
    }
  }
  f_consumers.unlockRO();
  return true;
}

// ---- formats ----

bool unavclInOutPipe::checkIfFormatProvider(bool restoreActive) {
  const bool provider = isFormatProvider();
  if (!provider || consumerCount() == 0) return provider;
  const std::vector<uint8_t> format = getFormatExchangeData();
  if (format.empty()) return provider;
  const uint32_t crc = crc32(format.data(), static_cast<uint32_t>(format.size()), 0xFFFFFFFFu);
  // The exchange stores the new CRC and compares the old one in a single step, so an unchanged
  // format is not sent again at each opening.
  if (f_formatCRC.exchange(crc) != crc) {
    applyFormatOnConsumers(format.data(), static_cast<uint32_t>(format.size()), this,
                           restoreActive);
  }
  return provider;
}

bool unavclInOutPipe::applyFormat(const void* data, uint32_t len, unavclInOutPipe* provider,
                                  bool restoreActive) {
  bool allow = true;
  doBeforeAfterFC(true, provider, data, len, allow);
  // A handler that clears allow stops the format here: no consumer sees it and the after-change
  // handler does not run.
  if (!allow) return false;
  const bool result = applyFormatOnConsumers(data, len, this, restoreActive);
  doBeforeAfterFC(false, provider, data, len, allow);
  return result;
}

bool unavclInOutPipe::applyFormatOnConsumers(const void* data, uint32_t len,
                                             unavclInOutPipe* provider, bool restoreActive) {
  // A pipe that provides no format ends the walk and counts as success.
  if (!isFormatProvider()) return true;
  if (!f_consumers.lock(true, kFormatTimeout)) return false;
  bool result = true;
  if (!designing()) {
    try {
      for (int32_t i = 0; i < f_consumers.count(); ++i) {
        auto* consumer = static_cast<unavclInOutPipe*>(f_consumers.getObject(i));
        if (consumer == nullptr || (consumer->ignoreProviderOptions() & kIgnoreFormat) != 0) {
          continue;
        }
        // The call stands before && so that each consumer is offered the format even after a
        // refusal: answers of true, false, true ask all three and give false.
        result = consumer->applyFormat(data, len, provider, restoreActive) && result;
      }
    } catch (...) {
      // A consumer that fails ends the round with the result so far.
    }
  }
  f_consumers.unlockRO();
  return result;
}

void unavclInOutPipe::doBeforeAfterFC(bool before, unavclInOutPipe* provider, const void* data,
                                      uint32_t len, bool& allow) {
  if (before) {
    if (f_beforeFormatChange) f_beforeFormatChange(this, provider, data, len, allow);
  } else if (f_afterFormatChange) {
    f_afterFormatChange(this, provider, data, len);
  }
}

// ---- data ----

uint32_t unavclInOutPipe::write(const void* data, uint32_t len, unavclInOutPipe* provider) {
  if (data == nullptr || len == 0) return 0;
  uint32_t written = 0;
  if (enableDataProxy()) {
    // Through the proxy, the count is what the proxy thread reports for this call, and doWrite
    // runs on that thread.
    written = f_dataProxyThread->write(data, len, provider);
  } else {
    try {
      written = doWrite(data, len, provider);
    } catch (...) {
      // A failing device counts as 0 bytes written, so onNewData goes on to its next consumer.
      written = 0;
    }
  }
  if (written != 0) f_inBytes[0].fetch_add(written);
  return written;
}

std::string unavclInOutPipe::read() {
  const uint32_t available = getAvailableDataLen(0);
  std::string out(available, '\0');
  // doRead may deliver less than was announced: with 4096 bytes available and 1000 read, the
  // string is cut to 1000.
  if (available > 0) out.resize(doRead(out.data(), available));
  return out;
}

bool unavclInOutPipe::onNewData(const void* data, uint32_t len, unavclInOutPipe* provider) {
  if (data == nullptr || len == 0) return false;
  // The handler gets the caller's own memory before the consumers do, so changes made in place
  // reach them. The block must therefore be writable if the handler alters it.
  triggerDataDSPEvent(const_cast<void*>(data), len);
  // If the list stays busy for 50 ms, the consumers miss this block, but it still counts as output
  // and the data event still fires.
  if (f_consumers.lock(true, kDeliveryTimeout)) {
    for (int32_t i = 0; i < f_consumers.count(); ++i) {
      auto* consumer = static_cast<unavclInOutPipe*>(f_consumers.getObject(i));
      if (consumer != nullptr && consumer->active()) consumer->write(data, len, provider);
    }
    f_consumers.unlockRO();
  }
  f_outBytes[0].fetch_add(len);
  triggerDataAvailEvent(const_cast<void*>(data), len);
  return true;
}

void unavclInOutPipe::triggerDataAvailEvent(void* data, uint32_t len) {
  if (f_dataAvail) f_dataAvail(this, data, len);
}

void unavclInOutPipe::triggerDataDSPEvent(void* data, uint32_t len) {
  if (f_dataDSP) f_dataDSP(this, data, len);
}

uint64_t unavclInOutPipe::getInBytes(int32_t index) const {
  // The cast to unsigned keeps the slot within 0 to 7 for any index: 9 gives 1 and -1 gives 7.
  return f_inBytes[static_cast<uint32_t>(index) % 8].load();
}

uint64_t unavclInOutPipe::getOutBytes(int32_t index) const {
  return f_outBytes[static_cast<uint32_t>(index) % 8].load();
}

uint64_t unavclInOutPipe::incInOutBytes(int32_t channel, bool isIn, int32_t delta) {
  const uint32_t slot = static_cast<uint32_t>(channel) % 8;
  std::atomic<uint64_t>& counter = isIn ? f_inBytes[slot] : f_outBytes[slot];
  // Sign extension makes a negative delta subtract through wrap-around: 100 with -5 becomes 95.
  // fetch_add returns the old value, so delta is added once more to return the new one.
  return counter.fetch_add(static_cast<uint64_t>(static_cast<int64_t>(delta))) +
         static_cast<uint64_t>(static_cast<int64_t>(delta));
}

// ---- links ----

unavclInOutPipe* unavclInOutPipe::getConsumer(int32_t index) {
  return static_cast<unavclInOutPipe*>(f_consumers.getObject(index));
}

unavclInOutPipe* unavclInOutPipe::getProvider(int32_t index) {
  return static_cast<unavclInOutPipe*>(f_providers.getObject(index));
}

int32_t unavclInOutPipe::getConsumerIndex(unavclInOutPipe* pipe) {
  return pipe == nullptr ? -1 : f_consumers.indexOf(static_cast<const void*>(asItem(pipe)));
}

int32_t unavclInOutPipe::getProviderIndex(unavclInOutPipe* pipe) {
  return pipe == nullptr ? -1 : f_providers.indexOf(static_cast<const void*>(asItem(pipe)));
}

bool unavclInOutPipe::doAddConsumer(unavclInOutPipe* consumer, bool forceNewFormat) {
  if (consumer == nullptr || consumer == this) return false;
  if (!f_consumers.lock(false, kAddConsumerTimeout)) return false;
  // The search and the insertion share one exclusive lock, so two threads cannot both add the same
  // consumer.
  const bool isNew = getConsumerIndex(consumer) < 0;
  if (isNew) f_consumers.add(asItem(consumer));
  f_consumers.unlockWO();
  FreeNotification(consumer);
  // This side is recorded and unlocked before the other is called; doAddProvider then finds the
  // link in place and does not call back.
  if (consumer->getProviderIndex(this) < 0) consumer->addProvider(this);
  if (!isNew && !forceNewFormat) return true;
  if (forceNewFormat) clearFormatCRC();
  const bool activeNow = active();
  checkIfFormatProvider(activeNow);
  // Brings every consumer that heeds activation to this pipe's state, not just the new one; when
  // this pipe is closed, that means closing them.
  if (isNew) checkIfAutoActivate(activeNow, kNewConsumerActivateTimeout);
  return true;
}

bool unavclInOutPipe::doAddProvider(unavclInOutPipe* provider) {
  if (provider == nullptr || provider == this) return false;
  if (!f_providers.lock(false, kAddProviderTimeout)) return false;
  if (getProviderIndex(provider) < 0) f_providers.add(asItem(provider));
  f_providers.unlockWO();
  FreeNotification(provider);
  if (provider->getConsumerIndex(this) < 0) provider->addConsumer(this, true);
  return true;
}

void unavclInOutPipe::doRemoveConsumer(unavclInOutPipe* consumer) {
  if (consumer == nullptr) return;
  // The own entry goes first, so the other side's check no longer finds it and the mutual calls
  // end.
  f_consumers.removeItem(static_cast<const void*>(asItem(consumer)), 0);
  if (consumer->getProviderIndex(this) >= 0) consumer->removeProvider(this);
}

void unavclInOutPipe::doRemoveProvider(unavclInOutPipe* provider) {
  if (provider == nullptr) return;
  f_providers.removeItem(static_cast<const void*>(asItem(provider)), 0);
  if (provider->getConsumerIndex(this) >= 0) provider->removeConsumer(this);
}

void unavclInOutPipe::setConsumer(unavclInOutPipe* pipe) {
  if (!f_consumers.lock(false, kSetConsumerTimeout)) return;
  unavclInOutPipe* first = consumer();
  if (pipe != first) {
    // Replaces the first consumer only; further ones stay linked. A null pipe just removes the
    // first.
    if (first != nullptr) removeConsumer(first);
    if (pipe != nullptr) addConsumer(pipe, true);
  }
  f_consumers.unlockWO();
}

void unavclInOutPipe::dropFrom(unaObjectList& list, unavclInOutPipe* pipe, int32_t timeout) {
  if (!list.lock(false, timeout)) return;
  list.removeItem(static_cast<const void*>(asItem(pipe)), 0);
  list.unlockWO();
}

void unavclInOutPipe::Notification(unaComponent* component, unaComponentOperation operation) {
  unaComponent::Notification(component, operation);
  if (operation != opRemove) return;
  auto* pipe = dynamic_cast<unavclInOutPipe*>(component);
  if (pipe == nullptr || pipe == this) return;
  // Drops the entries on this side only, without calling into the component that is going away.
  dropFrom(f_consumers, pipe, kNotificationTimeout);
  dropFrom(f_providers, pipe, kNotificationTimeout);
}

}  // namespace taliq::media
