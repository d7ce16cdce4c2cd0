// tmme: the process's media manager. It owns what a call needs: the microphone and speaker
// pipes, one streaming receiver (the speaker pipe its consumer) and one streaming transmitter,
// both aimed at the overlay's RTP relay, the (always empty) device lists, the webcam converter
// made on first use, and the call-video sender that cuts a 128 × 128 JPEG into call-video
// packets. It also makes and frees the process's interface sound player through hooks the
// user interface fills, since this library does not link it.
//
// With the current application id 0 the manager is an empty shell: it makes no pipe, stream,
// thread, socket, converter or sound player and never loads FFmpeg.
//
// Settings: the relay address (dotted IPv4, optionally ":port"; port 52970 otherwise), the
// STUN host and the local bind address, all read through the options' reader when the manager
// is made and again at each SetRTPTunnel (the settings store may come up after the manager).
// With no relay address the receiver and the transmitter get no URI, open nothing and send
// nothing. The camera setting is read at the first GetWebcamAvailable. The relay is always a peer, never a port of ours, even on this machine's addresses.
//
// The transmitter opens in SetRTPTunnel, after its SSRC is set, and closes in DevicesOff.
// Camera frames reach the picture sent: VideoData copies each converter frame into the
// platform's call-video picture; VideoProgress encodes it as a 128 × 128 JPEG and sends it.
//
// Ownership: the manager owns every object it makes; the process object owns the manager.
// Threads: every operation on the main thread, except VideoData and VideoProgress, which run
// on the webcam converter's thread and reach the transmitter only through its thread-safe send.
#ifndef TALIQ_MEDIA_STREAMING_MEDIA_MANAGER_H_
#define TALIQ_MEDIA_STREAMING_MEDIA_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/services.h"
#include "media/base/object.h"
#include "media/engine/byte_stream.h"
#include "media/engine/handle_registry.h"
#include "platform/call_video_frame.h"

namespace taliq::overlay {
struct DispatcherHooks;
}

namespace taliq::media {

namespace engine {
class TAVBitmap;
class TAVConverter;
}  // namespace engine

class TunaIPReceiver;
class TunaIPTransmitter;
class unavclWaveInDevice;
class unavclWaveOutDevice;
class CallVideoJpeg;

inline constexpr uint16_t kRelayPort = 52970;

struct tmmeSettings {
  std::string rtpRelayAddress;  // empty: no relay, nothing opens
  std::string stunHost;
  std::string bindAddress = "0.0.0.0";
  // The deployment's camera, "FORMAT:INPUT" (default_camera.h); empty: the platform's default.
  std::string cameraInput;
};

struct tmmeOptions {
  // The settings; empty: the defaults above.
  std::function<tmmeSettings()> settings;
  // The interface sound player: made in the constructor, stopped and freed in the destructor
  // (only with an application id other than 0). Each may be empty.
  std::function<void()> createSoundPlayer;
  std::function<void()> stopSoundPlayer;
  std::function<void()> freeSoundPlayer;
  // Whether a camera is there, the capture settings being the caller's; empty: the camera
  // the settings' cameraInput names, or else the platform's default camera.
  std::function<bool()> cameraPresent;
};

// "rtp://ADDRESS:52970" (or the port the setting gives) for a dotted IPv4 relay address;
// empty for an empty or unusable one (never a host name: nothing is looked up).
std::string RelayURI(const std::string& relayAddress);

class tmme final : public MediaManagerService {
 public:
  explicit tmme(tmmeOptions options = {});
  ~tmme() override;
  tmme(const tmme&) = delete;
  tmme& operator=(const tmme&) = delete;

  bool GetMicrophoneAvailable() const { return !Microphones.empty(); }
  bool GetSoundCardAvailable() const { return true; }
  // On the first call only: looks for the camera (the one the camera setting names, else the
  // first v4l2 device libavdevice lists) and makes the webcam converter when the application
  // id is not 0 and there is one. A camera attached later is not seen.
  bool GetWebcamAvailable();

  void MicOn();
  void MicOff();
  void MicMute();
  void MicUnMute();
  void SpeakerOn();
  void SpeakerOff();
  // Starts the converter from the camera into the in-memory MJPEG stream (emptied first), its
  // output line replaced, not added to. Nothing while it runs or without a camera.
  void WebCamOn();
  // Stops the converter, waits for its thread to end and empties the stream. Nothing while it
  // is stopped.
  void WebCamOff();
  // A call's relay tunnel: this side sends with `ssrc1` and receives `ssrc2`.
  void SetRTPTunnel(uint16_t ssrc1, uint16_t ssrc2);
  // The call ended: webcam, microphone and speaker off, the transmitter and the receiver
  // closed, the picture emptied.
  void DevicesOff();

  // The converter's handlers (its thread).
  void VideoProgress();
  void VideoData(engine::TAVBitmap& bitmap, double timeStamp, bool& bufferModified);
  // Sends one JPEG as call-video packets through the transmitter (refused while it is
  // closed). Any thread.
  void SendVideoFrame(std::string_view jpeg);

  std::string VideoCard() override { return fVideoCard; }

  // What the manager holds, for its callers and tests; null with application id 0.
  TunaIPReceiver* receiver() const { return receiver_.get(); }
  TunaIPTransmitter* transmitter() const { return transmitter_.get(); }
  unavclWaveInDevice* waveIn() const { return WaveIn.get(); }
  unavclWaveOutDevice* waveOut() const { return WaveOut.get(); }
  engine::TAVConverter* videoCamera() const { return VideoCamera.get(); }
  engine::MemoryByteStream* inputStream() const { return FInputStream.get(); }
  // The in-memory name of the stream the converter writes.
  std::string inputStreamName() const;
  bool shell() const { return shell_; }

  std::vector<std::string> Microphones;
  std::vector<std::string> SoundCards;

 private:
  // Takes the relay and STUN settings into the receiver and the transmitter.
  void ApplySettings();
  void OpenTransmitter();
  void PunchRelayHoles();
  // The relay may set the call's tunnel up after this side opened: holes are punched again
  // each second for a while (on the main thread's timer, when one is installed).
  void StartHoleTimer();
  void StopHoleTimer();

  tmmeOptions options_;
  bool shell_ = true;
  std::string fVideoCard;
  bool fVideoCamEvenChecked = false;
  std::string relayURI_;
  uint64_t holeTimer_ = 0;
  int holeTicks_ = 0;
  unaPtr<TunaIPReceiver> receiver_;
  unaPtr<TunaIPTransmitter> transmitter_;
  unaPtr<unavclWaveInDevice> WaveIn;
  unaPtr<unavclWaveOutDevice> WaveOut;
  std::unique_ptr<engine::TAVConverter> VideoCamera;
  std::unique_ptr<engine::MemoryByteStream> FInputStream;
  std::unique_ptr<engine::RegisteredHandle> inputHandle_;
  // The converter thread's own: the picture copy and the encoder, made on first use.
  platform::CallVideoPicture picture_;
  // Frames the camera gave and the last one sent: a transcoding step without a new frame
  // sends nothing.
  uint64_t cameraFrames_ = 0;
  uint64_t sentFrame_ = 0;
  std::unique_ptr<CallVideoJpeg> jpeg_;
};

// Fills the dispatcher's media hooks (set_rtp_tunnel, devices_off and the three availability
// hooks) with calls on the manager `find` gives at each call; while it gives none, the calls
// do nothing and the availability hooks answer false.
void FillDispatcherHooks(overlay::DispatcherHooks& hooks, std::function<tmme*()> find);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_MEDIA_MANAGER_H_
