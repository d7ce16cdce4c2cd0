/*
 * Opens a stream directly (plain or RTP) or through an RTSP client, and turns arriving payloads
 * into output for the consumers. onFormatChange builds the decoder an encoding needs, and doWrite
 * then routes each payload to it by f_enc. A watchdog thread closes and reopens the stream when
 * data stays away, so the RTP receiver can be replaced while other threads run. Separate locks
 * therefore guard the RTP receiver, the MPEG decoder and the remaining decoders; where two nest,
 * f_mpegLock is taken before f_decoderLock.
 */
#include "media/streaming/ip_receiver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "media/base/clock.h"
#include "media/base/g711.h"
#include "media/base/net_settings.h"
#include "media/base/socket_layer.h"
#include "media/streaming/stream_codes.h"

namespace taliq::media {
namespace {

// libmpg123's read codes.
constexpr int32_t kMpgOK = 0;
constexpr int32_t kMpgNeedMore = -10;
constexpr int32_t kMpgNewFormat = -11;

constexpr uint32_t kChannelMask = 0xA0000000;
constexpr int32_t kTeardownWaitMs = 3000;

// Text made only of blanks gives an empty string. Past that check a non-blank character exists, so
// the search from the end cannot fail.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The thread has to end here, while f_rec and f_dataTM still exist; by the time the base
// destructor runs they are gone.
unaReceiverDataWatchDog::~unaReceiverDataWatchDog() { stop(); }

// Looks about every 500 ms and restarts the silence clock whenever incoming bandwidth is above
// zero. The 20 s thus count from the last look that saw traffic, and a reopen follows at the first
// look after more than 20000 ms.
intptr_t unaReceiverDataWatchDog::execute(int32_t /*globalIndex*/) {
  f_dataTM = timeMarkU();
  while (!shouldStop()) {
    // The flag is read at each look, so turning it off stops reopens of a stream already open.
    if (f_rec->reconnectIfNoData() && timeElapsed64U(f_dataTM) > kSilenceMs) {
      // The clock restarts before the reopen, so an attempt that brings no data is followed by
      // another only after a further 20 s.
      f_dataTM = timeMarkU();
      // While this flag is set, doClose does not stop the watchdog, which would be this thread
      // waiting for its own end, and doOpen does not start it again.
      f_rec->setKeepWD(true);
      f_rec->close();
      f_rec->open();
      f_rec->setKeepWD(false);
      f_rec->countReopen();
    }
    sleepThread(500);
    if (!shouldStop() && f_rec->inBandwidth() > 0) f_dataTM = timeMarkU();
  }
  return 0;
}

TunaIPReceiver::TunaIPReceiver(unaComponent* owner) : unaIPStreamer(owner) {}

TunaIPReceiver::~TunaIPReceiver() = default;

void TunaIPReceiver::AfterConstruction() {
  f_rifnd = true;
  f_cnri = 12000;
  f_payloadKey = netSettings().payloadKey;
  auto mpeg = unaMake<mpegDecoder>(getExLib(c_lib_mpg));
  if (mpeg->libOK()) {
    mpeg->setMaster(this);
    f_decoderMPEG = std::move(mpeg);
  } else {
    setDescriptionError("No mpeg decoder");
  }
  auto speex = unaMake<unaSpeexLib>(getExLib(c_lib_speex));
  if (speex->libOK())
    f_speexLib = std::move(speex);
  else
    setDescriptionError(descriptionError() + "No Speex library");
  // The watchdog is only created here; doOpen starts its thread.
  f_dataWatchDog = unaMake<unaReceiverDataWatchDog>(this);
  f_work.assign(kWorkBufferSize, '\0');
  unaIPStreamer::AfterConstruction();
}

void TunaIPReceiver::BeforeDestruction() {
  // The watchdog reopens the stream from its own thread, and a reopen can outlast one stop's
  // wait: it has ended before the stream closes for good and the watchdog is freed.
  while (f_dataWatchDog->status() != unatsStopped) f_dataWatchDog->stop(kTeardownWaitMs);
  close();
  f_dataWatchDog.reset();
  // The RTSP client goes before the RTP receiver, because its thread can create a new one after a
  // DESCRIBE.
  f_receiverRTSP.reset();
  setReceiverRTP(nullptr);
  {
    std::lock_guard<std::mutex> hold(f_decoderLock);
    f_decoderADPCM.reset();
    f_decoderGSM.reset();
    f_decoderG7221.reset();
    f_decoderSpeex.reset();
    f_decoderCELT.reset();
  }
  {
    std::lock_guard<std::mutex> hold(f_mpegLock);
    f_decoderMPEG.reset();
  }
  f_speexLib.reset();
  unaIPStreamer::BeforeDestruction();
}

void TunaIPReceiver::setPayloadKey(std::string key) {
  std::lock_guard<std::mutex> hold(f_keyLock);
  f_payloadKey = std::move(key);
}

std::string TunaIPReceiver::payloadKey() const {
  std::lock_guard<std::mutex> hold(f_keyLock);
  return f_payloadKey;
}

// The value is stored as well as applied, so that a receiver openRTP creates later starts with it.
void TunaIPReceiver::setCNRI(int32_t ms) {
  f_cnri = ms;
  if (rec() != nullptr) rec()->setCN_resendInterval(ms);
}

int32_t TunaIPReceiver::getCNRI() {
  if (rec() != nullptr) f_cnri = rec()->CN_resendInterval();
  return f_cnri.load();
}

unaMpegTSDemuxer* TunaIPReceiver::getDemuxer() const {
  return rec() != nullptr ? rec()->demuxer() : nullptr;
}

sockaddr_in TunaIPReceiver::holeAddrRTP() const {
  std::lock_guard<std::mutex> hold(f_holeLock);
  return f_addrRTP;
}

sockaddr_in TunaIPReceiver::holeAddrRTCP() const {
  std::lock_guard<std::mutex> hold(f_holeLock);
  return f_addrRTCP;
}

// Passing null just removes the current receiver. The old one is destroyed when this method
// returns, after the lock is released, so a needHoles call waiting for the lock can go on while
// the old receiver is being torn down.
void TunaIPReceiver::setReceiverRTP(unaPtr<rtpReceiver> receiver) {
  unaPtr<rtpReceiver> old;
  {
    std::lock_guard<std::mutex> hold(f_receiverRTPLock);
    old = std::move(f_receiverRTP);
    f_receiverRTP = std::move(receiver);
    f_receiverRTPPtr = f_receiverRTP.get();
  }
}

unaRTCPstack* TunaIPReceiver::doGetRTCP() {
  return rec() != nullptr ? rec()->rtcp() : nullptr;
}

void TunaIPReceiver::setupSessionParams() {
  unaIPStreamer::setupSessionParams();
  if (rec() == nullptr) return;
  if (!f_URIuserName.empty()) rec()->setUserName(f_URIuserName);
  rec()->setNewSSRC(f_ssrc);
}

// A stream on this machine is bound to and has no remote; the bind settings win over the URI where
// they are set. With bind port "0" and URI port 5004, a local stream binds port 5004, while a
// remote one binds port 0, for the system to choose, and has port 5004 as its remote.
bool TunaIPReceiver::openRTP() {
  const std::string bindPort = f_bind2port;
  const std::string bindIP = f_bind2ip;
  const bool local = !f_ignoreLocalIPs && isThisMachine(f_URIHost);
  sockaddr_in bind = streamAddr(bindIP, bindPort);
  sockaddr_in remote{};
  if (local) {
    bind = streamAddr(str2ipH(bindIP) != 0 ? bindIP : f_URIHost,
                  lookupPort(bindPort) > 0 ? bindPort : f_URIPort);
  } else {
    remote = streamAddr(f_URIHost, f_URIPort);
  }
  setReceiverRTP(unaMake<rtpReceiver>(&bind, local ? nullptr : &remote, !f_enableRTCP, nullptr,
                                      f_ttl < 0 ? 1 : f_ttl, f_socketType != kSocketTCP,
                                      f_protocol == kProtoPlain));
  rec()->setBind2ip(ipN2str(bind.sin_addr.s_addr));
  rec()->setMaster(this);
  rec()->setCN_resendInterval(f_cnri.load());
  // A local stream has no remote address to filter by: remote is still all zero there.
  if (f_peerOnly.load() && !local) rec()->setOnlyFrom(remote, true);
  // The user name and SSRC are set before the thread starts, so the session does not begin without
  // them.
  setupSessionParams();
  if (!rec()->start(10000)) return false;
  // The thread can start although its socket failed, so the socket's own error decides as well.
  if (const int32_t error = rec()->socketError(); error != 0) {
    setDescriptionError("Socket error: " + std::to_string(error));
    return false;
  }
  return true;
}

// Drops the receivers of the previous open before making new ones. A protocol other than plain,
// RTP or RTSP leaves result false, and then neither the library decoders nor the watchdog are
// started.
bool TunaIPReceiver::doOpen() {
  setDescriptionInfo({});
  if (!unaIPStreamer::doOpen()) return false;
  f_receiverRTSP.reset();
  setReceiverRTP(nullptr);
  f_noHoles = false;
  bool result = false;
  if (f_protocol == kProtoPlain || f_protocol == kProtoRTP) {
    result = openRTP();
  } else if (f_protocol == kProtoRTSP) {
    f_noHoles = true;
    // A session left from an earlier open would make doClose send a TEARDOWN for it.
    f_receiverRTSP_session.clear();
    f_receiverRTSP = unaMake<RTSPRec>(kUserAgent, this);
    // Success here means only that the DESCRIBE request was accepted. The RTP receiver does not
    // exist yet, so rec() stays null until the server's answer has been handled.
    result = f_receiverRTSP->sendRequest(kRtspDescribe, f_URI, "", "") == 0;
  }
  if (result && f_encode) openLibraryDecoders();
  f_active = result;
  if (result && f_rifnd.load() && !f_keepWD.load()) f_dataWatchDog->start(10000);
  return result;
}

// The watchdog stops first, so that it cannot reopen the stream in the middle of closing; when the
// watchdog itself is the caller it is left running. The RTP receiver is stopped but not freed, and
// stays until the next open or destruction.
void TunaIPReceiver::doClose() {
  if (!f_keepWD.load()) f_dataWatchDog->stop();
  if (f_receiverRTSP != nullptr) {
    // The client drops its queue when closed, so the TEARDOWN is given time to be answered.
    if (!f_receiverRTSP_session.empty()) {
      // The event is reset before the request goes out; resetting it later could wipe out a quick
      // answer. A server that never answers delays closing by at most 3000 ms.
      f_teardownAnswered.setState(false);
      f_receiverRTSP->sendRequest(kRtspTeardown, f_URI, "", "Session: " + f_receiverRTSP_session);
      f_teardownAnswered.waitFor(kTeardownWaitMs);
    }
    f_receiverRTSP->close();
  }
  // The RTP thread is stopped before the decoders it feeds are closed.
  if (rec() != nullptr) rec()->stop();
  closeLibraryDecoders();
  unaIPStreamer::doClose();
}

// The stream also counts as inactive once its RTP thread has ended by itself. A thread still
// starting counts as alive, and so does an RTSP stream that has no RTP receiver yet.
bool TunaIPReceiver::isActive() {
  if (!unaIPStreamer::isActive()) return false;
  if (rec() != nullptr && rec()->status() != unatsRunning &&
      rec()->status() != unatsBeforeRunning) {
    f_active = false;
    return false;
  }
  return true;
}

void TunaIPReceiver::onRTPHdr(std::string_view header, std::string_view payload) {
  if (f_onRTPHdr) f_onRTPHdr(this, header, payload);
}

void TunaIPReceiver::onNewText(std::string_view utf8) {
  if (f_onText && !utf8.empty()) f_onText(this, std::string(utf8));
}

bool TunaIPReceiver::onNewData(const void* data, uint32_t len, unavclInOutPipe* provider) {
  // The hook takes data and len by reference and runs before the base call, so the consumers get
  // whatever it leaves in them.
  if (f_onAfterDecodeWrite) f_onAfterDecodeWrite(this, data, len);
  return unaIPStreamer::onNewData(data, len, provider);
}

// Each G.711 byte becomes one 16-bit sample, so a piece is half the work buffer size and its
// output fills that size exactly. A payload 10 bytes longer than a piece gives two deliveries, the
// second of 20 bytes.
void TunaIPReceiver::expandG711(const uint8_t* data, uint32_t len, bool alaw) {
  const uint32_t piece = kWorkBufferSize / 2;
  f_g711.resize(piece);
  for (uint32_t at = 0; at < len; at += piece) {
    const uint32_t n = std::min(piece, len - at);
    (alaw ? alaw_expand : ulaw_expand)(static_cast<int32_t>(n), data + at, f_g711.data());
    deliver(f_g711.data(), n * 2);
  }
}

// Deciphering comes first because the cipher was applied to the bytes in wire order. L16 samples
// travel high byte first: 0x1234 arrives as 12 34 and leaves as 34 12. The swap is skipped when
// decoding is off, and for raw streams unless f_swrb is set; an odd last byte stays where it is.
void TunaIPReceiver::decipherAndSwap(uint8_t* data, uint32_t len) {
  const std::string key = payloadKey();
  payloadCipherBlocks(key, data, len, false);
  if (f_enc == kEncL16 && f_encode && rec() != nullptr &&
      !(rec()->isRAW() && !f_swrb))
    for (uint32_t i = 0; i + 1 < len; i += 2) std::swap(data[i], data[i + 1]);
}

uint32_t TunaIPReceiver::doWrite(const void* data, uint32_t len, unavclInOutPipe* provider) {
  // The hook may replace the data, so the counters, the empty check and the decoders below all
  // work with what it leaves.
  if (f_onBeforeDecodeWrite) f_onBeforeDecodeWrite(this, data, len);
  incInOutBytes(provider == nullptr ? 1 : 0, true, static_cast<int32_t>(len));
  updateBW(true, len);
  if (data == nullptr || len == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const bool encode = f_encode;
  switch (f_enc) {
    case kEncDVI4:
    case kEncVDVI: {
      // The lock is held through the decoding, since onFormatChange may replace the decoder.
      // Without a decoder the payload falls through to the plain delivery at the end, unlike the
      // other codecs, which drop it and set an error text.
      std::lock_guard<std::mutex> hold(f_decoderLock);
      if (encode && f_decoderADPCM != nullptr) {
        const int16_t* out = nullptr;
        const int32_t n = f_decoderADPCM->decode(bytes, static_cast<int32_t>(len), &out);
        if (n > 0 && out != nullptr) deliver(out, static_cast<uint32_t>(n));
        return len;
      }
      break;
    }
    case kEncGSM:
    case kEncGSM49:
    case kEncG7221: {
      if (!encode) break;
      std::lock_guard<std::mutex> hold(f_decoderLock);
      if (f_enc == kEncG7221) {
        if (f_decoderG7221 != nullptr) f_decoderG7221->write(data, static_cast<int32_t>(len));
        else setDescriptionError("No G.722.1 decoder");
      } else if (f_decoderGSM != nullptr) {
        f_decoderGSM->write(data, static_cast<int32_t>(len));
      } else {
        setDescriptionError("No GSM decoder");
      }
      return len;
    }
    case kEncSpeex:
    case kEncCELT: {
      if (!encode) break;
      std::lock_guard<std::mutex> hold(f_decoderLock);
      if (f_enc == kEncSpeex) {
        if (f_decoderSpeex != nullptr) f_decoderSpeex->decode(data, static_cast<int32_t>(len));
        else setDescriptionError("No Speex decodign library");
      } else if (f_decoderCELT != nullptr) {
        f_decoderCELT->decode(data, static_cast<int32_t>(len));
      } else {
        setDescriptionError("No CELT decodign library");
      }
      return len;
    }
    case kEncMPA:
      if (!encode) break;
      decodeMpeg(data, len);
      return len;
    case kEncPCMA:
    case kEncPCMU:
      if (!encode) break;
      expandG711(bytes, len, f_enc == kEncPCMA);
      return 0;
    case kEncL8:
    case kEncL16: {
      // The payload belongs to the caller and is const, while deciphering and swapping work in
      // place, hence the copy. This path also runs with decoding off: the data is then deciphered
      // but keeps its byte order.
      std::string& copy = f_work;
      copy.assign(reinterpret_cast<const char*>(bytes), len);
      decipherAndSwap(reinterpret_cast<uint8_t*>(copy.data()), len);
      deliver(copy.data(), len);
      return len;
    }
    case kEncT140:
      onNewText(std::string_view(reinterpret_cast<const char*>(bytes), len));
      return len;
    default:
      break;
  }
  deliver(data, len);
  return len;
}

// Builds the decoder for the new encoding before the consumers learn the format, and leaves
// decoders of other encodings as they are. f_decoderLock is released before applyFormat, so
// consumers reacting to the format do not run under it.
void TunaIPReceiver::onFormatChange(int32_t rate, int32_t channels, int32_t bits,
                                    int32_t encoding, int32_t bitrate) {
  unaIPStreamer::onFormatChange(rate, channels, bits, encoding, bitrate);
  setDescriptionInfo({});
  {
    std::lock_guard<std::mutex> hold(f_decoderLock);
    switch (encoding) {
      case kEncDVI4:
      case kEncVDVI:
        f_decoderADPCM =
            unaMake<unaADPCM_decoder>(encoding == kEncVDVI ? adpcm_VDVI : adpcm_DVI4);
        break;
      case kEncGSM:
      case kEncGSM49:
        f_decoderGSM = unaMake<GSMdecoder>(encoding == kEncGSM49);
        f_decoderGSM->setMaster(this);
        break;
      case kEncSpeex:
        makeSpeexDecoder(rate);
        break;
      case kEncCELT:
        // A fiftieth of a second per frame: 48000 Hz gives 960 samples.
        f_frameSize = rate / 50;
        makeCeltDecoder(rate, channels);
        break;
      case kEncG7221:
        // The bitrate comes in thousands, so 24 becomes 24000 bits per second.
        f_decoderG7221 = unaMake<G7221decoder>(rate, bitrate * 1000);
        f_decoderG7221->setMaster(this);
        break;
      default:
        break;
    }
  }
  f_exvcFormat.r_formatTag = 1;
  // Negative values are raised to 0, as the casts would otherwise turn them into huge unsigned
  // numbers.
  f_exvcFormat.r_samplesPerSec = static_cast<uint32_t>(std::max(rate, 0));
  f_exvcFormat.r_bitsPerSample = static_cast<uint32_t>(std::max(bits, 0));
  f_exvcFormat.r_numChannels = static_cast<uint32_t>(std::max(channels, 0));
  f_exvcFormat.r_channelMask = kChannelMask;
  applyFormat(&f_exvcFormat, sizeof(f_exvcFormat), this, true);
}

// One feed can yield several reads, or none. PCM is delivered and reading goes on while the code
// is OK; a new format carries no PCM and just continues; needing more input delivers what is left
// and ends. Any other code ends the loop too, as does OK with zero bytes, which would otherwise
// spin forever.
void TunaIPReceiver::decodeMpeg(const void* data, uint32_t len) {
  std::lock_guard<std::mutex> hold(f_mpegLock);
  if (f_decoderMPEG == nullptr) {
    setDescriptionError("No mpeg decodign library");
    return;
  }
  f_decoderMPEG->feed(data, len);
  f_mpegPCM.resize(kWorkBufferSize);
  for (;;) {
    // The read takes size as capacity and returns the bytes written through it, so it is set anew
    // for each pass.
    size_t size = f_mpegPCM.size();
    const int32_t code = f_decoderMPEG->read(f_mpegPCM.data(), size);
    if (code == kMpgOK && size > 0) {
      deliver(f_mpegPCM.data(), static_cast<uint32_t>(size));
      continue;
    }
    if (code == kMpgNewFormat) continue;
    if (code == kMpgNeedMore && size > 0) deliver(f_mpegPCM.data(), static_cast<uint32_t>(size));
    return;
  }
}

// The caller holds f_decoderLock. The old decoder is dropped first, so a failure cannot leave one
// running at the former rate. Only 8000, 16000 and 32000 Hz have a mode (0, 1 and 2); with another
// rate, such as 44100, there is no decoder and doWrite reports that.
void TunaIPReceiver::makeSpeexDecoder(int32_t rate) {
  f_decoderSpeex.reset();
  if (f_speexLib == nullptr || !f_encode) {
    setDescriptionError("No Speex library");
    return;
  }
  const int32_t mode = rate == 8000 ? 0 : rate == 16000 ? 1 : rate == 32000 ? 2 : -1;
  if (mode < 0) return;
  auto decoder = unaMake<speexDecoder>(f_speexLib.get(), mode);
  decoder->setMaster(this);
  if (f_active.load()) decoder->open();
  f_decoderSpeex = std::move(decoder);
}

void TunaIPReceiver::makeCeltDecoder(int32_t rate, int32_t channels) {
  f_decoderCELT.reset();
  auto decoder = unaMake<celtDecoder>(rate, getExLib(c_lib_celt), channels, rate / 50);
  if (!decoder->libOK()) {
    setDescriptionError("No CELT library");
    return;
  }
  decoder->setMaster(this);
  decoder->setLowOverhead(false);
  decoder->setNumStreams(1);
  // A decoder made while the stream is active is opened at once; one made earlier waits for
  // openLibraryDecoders.
  if (f_active.load()) decoder->open();
  f_decoderCELT = std::move(decoder);
}

// Gives 0 when there is no CELT decoder or it runs in low overhead mode, else its stream count,
// which makeCeltDecoder sets to 1.
int32_t TunaIPReceiver::celtStreamsToSplit() {
  std::lock_guard<std::mutex> hold(f_decoderLock);
  return f_decoderCELT != nullptr && !f_decoderCELT->lowOverhead() ? f_decoderCELT->numStreams()
                                                                   : 0;
}

// f_mpegLock is released before f_decoderLock is taken. Taking them in the reverse nesting would
// deadlock with decodeMpeg, whose format announcements take f_decoderLock under f_mpegLock.
void TunaIPReceiver::openLibraryDecoders() {
  {
    std::lock_guard<std::mutex> hold(f_mpegLock);
    if (f_decoderMPEG != nullptr) f_decoderMPEG->open();
  }
  std::lock_guard<std::mutex> hold(f_decoderLock);
  // onFormatChange may already have opened these, hence the check.
  if (f_decoderSpeex != nullptr && !f_decoderSpeex->active()) f_decoderSpeex->open();
  if (f_decoderCELT != nullptr && !f_decoderCELT->active()) f_decoderCELT->open();
}

// The decoders are closed but kept, so the next open can use them again without a format change.
void TunaIPReceiver::closeLibraryDecoders() {
  {
    std::lock_guard<std::mutex> hold(f_mpegLock);
    if (f_decoderMPEG != nullptr) f_decoderMPEG->close();
  }
  std::lock_guard<std::mutex> hold(f_decoderLock);
  if (f_decoderSpeex != nullptr) f_decoderSpeex->close();
  if (f_decoderCELT != nullptr) f_decoderCELT->close();
}

// Records where holes go and sends them if an RTP receiver exists; without one the addresses are
// still kept. An empty host changes nothing here beyond the base call.
void TunaIPReceiver::needHoles(int32_t kind, const std::string& host, const std::string& rtpPort,
                               const std::string& rtcpPort) {
  unaIPStreamer::needHoles(kind, host, rtpPort, rtcpPort);
  if (host.empty()) return;
  f_addrST = kind;
  sockaddr_in rtp = streamAddr(host, rtpPort);
  sockaddr_in rtcp = rtp;
  if (!Trimmed(rtcpPort).empty()) {
    rtcp = streamAddr(host, Trimmed(rtcpPort));
  } else {
    // Without an RTCP port, the one after the RTP port is used: 5004 gives 5005. Port 65535 is
    // kept as it is, because adding one would wrap to 0.
    const uint16_t port = ntohs(rtp.sin_port);
    rtcp.sin_port = htons(port == 65535 ? port : static_cast<uint16_t>(port + 1));
  }
  {
    std::lock_guard<std::mutex> hold(f_holeLock);
    f_addrRTP = rtp;
    f_addrRTCP = rtcp;
  }
  // The data watchdog reopens the stream from its own thread, freeing the RTP receiver: the
  // holes go out while it cannot be replaced.
  std::lock_guard<std::mutex> hold(f_receiverRTPLock);
  // The owning pointer is read under its lock instead of through rec(), whose bare pointer would
  // not keep the receiver from being freed during the sends.
  rtpReceiver* receiver = f_receiverRTP.get();
  if (receiver == nullptr) return;
  if (f_enableRTCP && receiver->rtcp() != nullptr)
    receiver->rtcp()->sendAPPto(&rtcp, 0, "HELO", {}, true);
  if (kind == 1) receiver->sendRTP_CN_To(rtp);
}

}  // namespace taliq::media
