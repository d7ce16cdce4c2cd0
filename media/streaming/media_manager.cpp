#include "media/streaming/media_manager.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "foundation/application_table.h"
#include "media/base/net_settings.h"
#include "media/engine/av_bitmap.h"
#include "media/engine/default_camera.h"
#include "media/engine/converter.h"
#include "media/engine/stream_protocol.h"
#include "media/streaming/call_video_jpeg.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_transmitter.h"
#include "media/streaming/rtp_datagram.h"
#include "media/streaming/wave_pipe.h"
#include "overlay/session_dispatcher.h"
#include "platform/main_thread.h"

namespace taliq::media {
namespace {

constexpr int32_t kRtcpTimeoutReports = 6;
// The converter's MJPEG output is not read; past this size it is dropped, so a long call
// does not grow the process without bound.
constexpr int64_t kInputStreamLimit = 1 << 20;
constexpr int kRelayHoles = 3;
constexpr int kHoleTicks = 10;
constexpr auto kHoleInterval = std::chrono::seconds(1);
// How long WebCamOff and WebCamOn wait for a stopping conversion to end.
constexpr auto kConverterWindDown = std::chrono::seconds(5);

// Sampling parameter indexes of the wave pipes.
constexpr int32_t kSamplesPerSec = 0;
constexpr int32_t kNumChannels = 2;

bool WaitConverterIdle(engine::TAVConverter& converter) {
  const auto until = std::chrono::steady_clock::now() + kConverterWindDown;
  while (converter.State() != engine::TAVConvertState::csNone) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

std::string RelayURI(const std::string& relayAddress) {
  std::string host = relayAddress;
  uint32_t port = kRelayPort;
  if (const size_t colon = relayAddress.find(':'); colon != std::string::npos) {
    host = relayAddress.substr(0, colon);
    const std::string digits = relayAddress.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return {};
    port = static_cast<uint32_t>(std::stoul(digits));
    if (port == 0 || port > 65535) return {};
  }
  in_addr parsed{};
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &parsed) != 1 || parsed.s_addr == 0)
    return {};
  return "rtp://" + host + ":" + std::to_string(port);
}

tmme::tmme(tmmeOptions options) : options_(std::move(options)) {
  if (CurrentApplicationID.load() == 0) return;
  shell_ = false;
  fVideoCamEvenChecked = false;
  fVideoCard.clear();
  if (options_.createSoundPlayer) options_.createSoundPlayer();

  WaveIn = unaMake<unavclWaveInDevice>();
  WaveOut = unaMake<unavclWaveOutDevice>();
  WaveOut->setIsFormatProvider(true);
  WaveOut->setSamplingParam(kNumChannels, 1);
  WaveOut->setSamplingParam(kSamplesPerSec, 8000);

  receiver_ = unaMake<TunaIPReceiver>();
  receiver_->setIsFormatProvider(true);
  receiver_->setConsumer(WaveOut.get());
  receiver_->setCustomPayloadAware(true);
  receiver_->setMpegTS_PID(0);
  receiver_->setReconnectIfNoData(true);
  // A call's media comes only through the relay, and goes only to it.
  receiver_->setPeerOnly(true);

  transmitter_ = unaMake<TunaIPTransmitter>();
  transmitter_->setIsFormatProvider(false);
  transmitter_->setDoEncode(true);
  transmitter_->setMpegTS_PID(0);
  transmitter_->setPeerOnly(true);
  // A format change stays allowed; APP packets need no answer.
  transmitter_->setOnFormatChangeBefore([](unaComponent*, unaComponent*, const void*, uint32_t,
                                           bool&) {});
  transmitter_->setOnRTCPApp([](unaIPStreamer*, const unaIPStreamOnRTCPAppParams&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ApplySettings();

  WaveIn->setIsFormatProvider(true);
  WaveIn->setSamplingParam(kNumChannels, 1);
  WaveIn->setSamplingParam(kSamplesPerSec, 8000);

  // No sound-device layer stands under the pipes here: both lists stay empty.
  Microphones.clear();
  SoundCards.clear();
  FInputStream = std::make_unique<engine::MemoryByteStream>();
  inputHandle_ =
      std::make_unique<engine::RegisteredHandle>(engine::HandleKind::kStream, FInputStream.get());
}

tmme::~tmme() {
  StopHoleTimer();
  // The converter's thread uses the stream, the picture copy and the encoder: it goes first.
  VideoCamera.reset();
  inputHandle_.reset();
  FInputStream.reset();
  jpeg_.reset();
  if (shell_) return;
  Microphones.clear();
  SoundCards.clear();
  receiver_.reset();
  transmitter_.reset();
  WaveOut.reset();
  WaveIn.reset();
  if (options_.stopSoundPlayer) options_.stopSoundPlayer();
  if (options_.freeSoundPlayer) options_.freeSoundPlayer();
}

void tmme::ApplySettings() {
  const tmmeSettings settings = options_.settings ? options_.settings() : tmmeSettings{};
  const std::string uri = RelayURI(settings.rtpRelayAddress);
  const std::string bind = settings.bindAddress.empty() ? "0.0.0.0" : settings.bindAddress;
  for (unaIPStreamer* streamer : {static_cast<unaIPStreamer*>(receiver_.get()),
                                  static_cast<unaIPStreamer*>(transmitter_.get())}) {
    streamer->setBind2ip(bind);
    streamer->setSTUNserver(settings.stunHost);
    // The relay is a peer to send to even on one of this machine's addresses.
    streamer->setIgnoreLocalIPs(true);
    if (uri != relayURI_ && !uri.empty()) streamer->setURI(uri);
  }
  relayURI_ = uri;
}

std::string tmme::inputStreamName() const {
  if (inputHandle_ == nullptr) return {};
  return std::string(engine::kStreamPrefix) + std::to_string(inputHandle_->handle()) + ".mjpeg";
}

bool tmme::GetWebcamAvailable() {
  if (!fVideoCamEvenChecked) {
    fVideoCamEvenChecked = true;
    bool present = false;
    if (options_.cameraPresent) {
      present = options_.cameraPresent();
    } else if (!shell_) {
      const std::string setting =
          (options_.settings ? options_.settings() : tmmeSettings{}).cameraInput;
      const engine::CameraChoice choice = engine::ChooseCamera(setting);
      // Only a named camera that cannot be used is worth a line; most machines have none.
      if (!setting.empty() && !choice.problem.empty()) {
        std::fprintf(stderr, "taliq: no camera: %s\n", choice.problem.c_str());
      }
      present = choice.present;
    }
    if (!shell_ && present) {
      try {
        auto converter = std::make_unique<engine::TAVConverter>();
        converter->OnVideoBuffer = [this](engine::TAVConverter&, engine::TAVBitmap& bitmap,
                                          double timeStamp, bool& modified) {
          VideoData(bitmap, timeStamp, modified);
        };
        converter->OnProgress = [this](engine::TAVConverter&) { VideoProgress(); };
        // A camera that fails is simply no picture: nothing is shown to the user.
        converter->OnError = [](engine::TAVConverter&, const std::string&, const std::string&,
                                bool& handled) { handled = true; };
        VideoCamera = std::move(converter);
      } catch (const std::exception&) {
        // Without the FFmpeg libraries there is no webcam.
      }
    }
  }
  return VideoCamera != nullptr;
}

void tmme::MicOn() {
  if (WaveIn != nullptr) WaveIn->setActive(true);
}

void tmme::MicOff() {
  if (WaveIn != nullptr) WaveIn->setActive(false);
}

void tmme::MicMute() {
  if (WaveIn == nullptr) return;
  if (!WaveIn->active()) MicOn();
  WaveIn->setEnableDP(false);
}

void tmme::MicUnMute() {
  if (WaveIn == nullptr) return;
  if (!WaveIn->active()) MicOn();
  WaveIn->setEnableDP(true);
}

void tmme::SpeakerOn() {
  if (WaveOut != nullptr) WaveOut->setActive(true);
}

void tmme::SpeakerOff() {
  if (WaveOut != nullptr) WaveOut->setActive(false);
}

void tmme::WebCamOn() {
  if (!GetWebcamAvailable()) return;
  engine::TAVConverter& camera = *VideoCamera;
  if (camera.State() == engine::TAVConvertState::csRunning) return;
  // A conversion still winding down from its stop has to end before the next one starts.
  if (!WaitConverterIdle(camera)) return;
  FInputStream->Clear();
  camera.OutputFiles().Clear();
  camera.OutputFiles().Add(inputStreamName());
  camera.InputFiles().Clear();
  camera.InputFiles().Add("0");
  camera.ConvertOptions().InputOptions.Clear();
  camera.ConvertOptions().InputFormats.Clear();
  camera.ConvertOptions().InputFormats.Add("qtcap");
  // The camera's limited-range YUV goes into the MJPEG output as it is.
  camera.ConvertOptions().OutputOptions.Clear();
  camera.ConvertOptions().OutputOptions.Add("strict=-1");
  // The handlers run on the conversion's thread, never handed to the main thread.
  camera.ConvertOptions().Synchronous = true;
  try {
    camera.Convert();
  } catch (const std::exception&) {
    // Still running after all: the camera stays as it is.
  }
}

void tmme::WebCamOff() {
  if (!GetWebcamAvailable()) return;
  engine::TAVConverter& camera = *VideoCamera;
  if (camera.State() != engine::TAVConvertState::csRunning) return;
  camera.Stop();
  // The conversion writes the stream until its thread ends.
  if (WaitConverterIdle(camera)) FInputStream->Clear();
}

void tmme::SetRTPTunnel(uint16_t ssrc1, uint16_t ssrc2) {
  if (shell_) return;
  StopHoleTimer();
  if (WaveIn->active()) WaveIn->close();
  if (receiver_->active()) receiver_->close();
  if (transmitter_->active()) transmitter_->close();
  ApplySettings();
  transmitter_->set_SSRC(ssrc1);
  receiver_->set_SSRC(ssrc2);
  WaveIn->setActive(true);
  if (relayURI_.empty()) return;
  receiver_->setActive(true);
  if (receiver_->active()) {
    PunchRelayHoles();
    StartHoleTimer();
  }
  OpenTransmitter();
}

void tmme::OpenTransmitter() { transmitter_->setActive(true); }

void tmme::StartHoleTimer() {
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr) return;
  holeTicks_ = 0;
  holeTimer_ = main->StartTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kHoleInterval),
                                [this] {
                                  if (++holeTicks_ > kHoleTicks || !receiver_->active()) {
                                    StopHoleTimer();
                                    return;
                                  }
                                  PunchRelayHoles();
                                });
}

void tmme::StopHoleTimer() {
  if (holeTimer_ == 0) return;
  if (platform::MainThread* main = platform::InstalledMainThread()) main->StopTimer(holeTimer_);
  holeTimer_ = 0;
}

void tmme::PunchRelayHoles() {
  // The relay learns where this side receives from the first packets carrying its SSRC, and
  // it lets a new SSRC through only after packets in sequence: a few comfort-noise holes.
  const size_t colon = relayURI_.rfind(':');
  const std::string host = relayURI_.substr(6, colon - 6);
  const std::string port = relayURI_.substr(colon + 1);
  for (int i = 0; i < kRelayHoles; ++i) receiver_->needHoles(1, host, port, "");
}

void tmme::DevicesOff() {
  if (shell_) return;
  StopHoleTimer();
  WebCamOff();
  MicOff();
  SpeakerOff();
  transmitter_->close();
  receiver_->close();
  platform::ClearCallVideoPicture();
}

void tmme::VideoData(engine::TAVBitmap& bitmap, double /*timeStamp*/, bool& /*bufferModified*/) {
  platform::SetCallVideoPicture(static_cast<const uint8_t*>(bitmap.FBuffer), bitmap.FVideoWidth,
                                bitmap.FVideoHeight);
  ++cameraFrames_;
}

void tmme::VideoProgress() {
  if (shell_) return;
  if (FInputStream->Size() > kInputStreamLimit) FInputStream->Clear();
  if (cameraFrames_ == sentFrame_) return;
  sentFrame_ = cameraFrames_;
  platform::CopyCallVideoPicture(picture_);
  if (picture_.empty()) return;
  try {
    if (jpeg_ == nullptr) jpeg_ = std::make_unique<CallVideoJpeg>();
  } catch (const std::exception&) {
    return;
  }
  const std::string jpeg = jpeg_->Encode(picture_.rgba.data(), picture_.width, picture_.height);
  SendVideoFrame(jpeg);
}

void tmme::SendVideoFrame(std::string_view jpeg) {
  if (shell_ || jpeg.empty()) return;
  // A closed transmitter refuses each packet; that is not looked at.
  for (const std::string& packet : callVideoPackets(jpeg)) transmitter_->sendData(packet);
}

void FillDispatcherHooks(overlay::DispatcherHooks& hooks, std::function<tmme*()> find) {
  hooks.set_rtp_tunnel = [find](uint16_t send, uint16_t receive) {
    if (tmme* manager = find()) manager->SetRTPTunnel(send, receive);
  };
  hooks.devices_off = [find] {
    if (tmme* manager = find()) manager->DevicesOff();
  };
  hooks.microphone_available = [find] {
    tmme* manager = find();
    return manager != nullptr && manager->GetMicrophoneAvailable();
  };
  hooks.sound_card_available = [find] {
    tmme* manager = find();
    return manager != nullptr && manager->GetSoundCardAvailable();
  };
  hooks.webcam_available = [find] {
    tmme* manager = find();
    return manager != nullptr && manager->GetWebcamAvailable();
  };
}

}  // namespace taliq::media
