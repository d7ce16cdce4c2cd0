/*
 * Runs a receiver inside a transmitter, so packets that reach onPayload are first handled by the
 * transmitter and then dispatched into the receiver's RTP object. Opening starts the transmitter
 * and then hands its settings to the receiver; closing shuts the receiver first. f_halfLock keeps
 * packets away from the receiver while it opens, closes or is freed.
 */
#include "media/streaming/ip_duplex.h"

namespace taliq::media {

TunaIPDuplex::TunaIPDuplex(unaComponent* owner) : TunaIPTransmitter(owner) {}

TunaIPDuplex::~TunaIPDuplex() = default;

void TunaIPDuplex::AfterConstruction() {
  f_receiver = unaMake<TunaIPReceiver>();
  f_receiver->setOnText([this](unaComponent* sender, const std::string& text) {
    unaIPReceiverTextEvent handler;
    {
      // The handler is copied under the lock and called after its release, so it may itself call
      // setOnText without deadlocking.
      std::lock_guard<std::mutex> hold(f_textLock);
      handler = f_onText;
    }
    if (handler) handler(sender, text);
  });
  TunaIPTransmitter::AfterConstruction();
}

void TunaIPDuplex::BeforeDestruction() {
  TunaIPTransmitter::BeforeDestruction();
  std::unique_lock<std::shared_mutex> hold(f_halfLock);
  f_receiver.reset();
}

void TunaIPDuplex::setOnText(unaIPReceiverTextEvent handler) {
  std::lock_guard<std::mutex> hold(f_textLock);
  f_onText = std::move(handler);
}

bool TunaIPDuplex::doOpen() {
  if (!TunaIPTransmitter::doOpen()) return false;
  destAdd(true, f_URI, f_ttl, 0, "", true);
  std::unique_lock<std::shared_mutex> hold(f_halfLock);
  f_receiver->setIsFormatProvider(isFormatProvider());
  if (unavclInOutPipe* out = consumer()) f_receiver->addConsumer(out);
  f_receiver->setURI(f_URI);
  f_receiver->setSDP(f_SDP);
  // The half only decodes what the root takes in: its own socket stays quiet and apart.
  f_receiver->setIgnoreLocalIPs(true);
  f_receiver->setBind2ip(f_bind2ip);
  // Port 0 lets the system pick a free port, so the half never competes for the port the root is
  // bound to.
  f_receiver->setBind2port("0");
  f_receiver->setEnableRTCP(false);
  f_receiver->setReconnectIfNoData(false);
  f_receiver->setDoEncode(f_encode);
  return f_receiver->open();
}

void TunaIPDuplex::doClose() {
  {
    std::unique_lock<std::shared_mutex> hold(f_halfLock);
    if (f_receiver != nullptr) f_receiver->close();
  }
  TunaIPTransmitter::doClose();
}

void TunaIPDuplex::setupSessionParams() {
  TunaIPTransmitter::setupSessionParams();
  std::shared_lock<std::shared_mutex> hold(f_halfLock, std::try_to_lock);
  if (!hold.owns_lock() || f_receiver == nullptr) return;
  f_receiver->set_SSRC(f_ssrc);
  f_receiver->setupSessionParams();
}

void TunaIPDuplex::onPayload(const sockaddr_in& addr, std::string_view packet,
                             std::string_view payload) {
  TunaIPTransmitter::onPayload(addr, packet, payload);
  // Waiting here would stall the receiving thread for as long as the half opens or closes. A
  // packet that comes in that time is not decoded, though the transmitter has already had it.
  std::shared_lock<std::shared_mutex> hold(f_halfLock, std::try_to_lock);
  if (!hold.owns_lock() || f_receiver == nullptr) return;
  if (rtpReceiver* rec = f_receiver->rec(); rec != nullptr && f_receiver->active())
    rec->dispatch(packet, payload);
}

}  // namespace taliq::media
