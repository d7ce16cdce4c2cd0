// TunaIPDuplex: a transmitter that owns a receiver, so one URI both sends and receives.
//
// The transmitter half sends to the URI as a static destination; every RTP packet its root
// takes in goes to the receiver half's payload dispatch, which decodes it to the duplex's
// consumers. The receiver half is opened with the duplex's URI and SDP but neither punches
// holes nor sends RTCP of its own: the root's socket is the one the peer talks to.
//
// Ownership: a component; create with unaNew/unaMake, free with unaFree. It owns its
// receiver half. Threads: as the transmitter; the root's receiving thread decodes.
#ifndef TALIQ_MEDIA_STREAMING_IP_DUPLEX_H_
#define TALIQ_MEDIA_STREAMING_IP_DUPLEX_H_

#include <mutex>
#include <shared_mutex>
#include <string>

#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_transmitter.h"

namespace taliq::media {

class TunaIPDuplex : public TunaIPTransmitter {
 public:
  explicit TunaIPDuplex(unaComponent* owner = nullptr);
  ~TunaIPDuplex() override;
  // The receiver half (mastered by the duplex, its text passed on); then the transmitter's.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TunaIPReceiver* receiver() const { return f_receiver.get(); }
  // Fired with the receiver half as sender.
  void setOnText(unaIPReceiverTextEvent handler);

  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override;
  void setupSessionParams() override;

 protected:
  bool doOpen() override;
  void doClose() override;

 private:
  // Shared while the root's thread dispatches into the receiver half's RTP receiver,
  // exclusive while the half opens or closes (which may replace that receiver).
  std::shared_mutex f_halfLock;
  unaPtr<TunaIPReceiver> f_receiver;
  std::mutex f_textLock;
  unaIPReceiverTextEvent f_onText;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_DUPLEX_H_
