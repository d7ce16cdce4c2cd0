// The leaf's calls: the process's media manager (its relay address and camera from the
// environment), the dispatcher's media hooks, and commands to call, answer, switch the webcam,
// end the devices and collect the call-video frames that arrive.
//
//   TALIQ_LEAF_RTP_RELAY  the relay's "address:port" (empty: the manager opens nothing)
//   TALIQ_LEAF_CAMERA     a lavfi graph that stands in for the camera (empty: no camera)
//
// Each whole frame received prints "video-frame N SIZE US TAG": its count, its size, the
// monotonic time it was taken in microseconds and, for a frame that send-frame numbered, its
// tag "F<number>" ("-" otherwise). send-frame prints "frame-sent F<number> US" as it hands
// its frame to the transmitter.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "media/engine/capture_settings.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_transmitter.h"
#include "media/streaming/media_manager.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "platform/call_video_frame.h"
#include "platform/main_thread.h"
#include "tests/servers/leaf/leaf.h"

namespace taliq::leaf {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

media::tmme* Manager() { return dynamic_cast<media::tmme*>(process().mme.get()); }

struct FrameSink {
  std::filesystem::path folder;
  int count = 0;
  platform::TimerId timer = 0;
};

FrameSink& Frames() {
  static FrameSink sink;
  return sink;
}

// The monotonic clock in microseconds, which every process here shares.
int64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// A numbered frame that send-frame made starts with "F<number>|"; that tag, or "-".
std::string FrameTag(const std::string& frame) {
  const size_t bar = frame.find('|');
  if (frame.empty() || frame[0] != 'F' || bar == std::string::npos || bar > 12 || bar < 2) {
    return "-";
  }
  for (size_t i = 1; i < bar; ++i) {
    if (frame[i] < '0' || frame[i] > '9') return "-";
  }
  return frame.substr(0, bar);
}

void TakeFrames() {
  FrameSink& sink = Frames();
  if (sink.folder.empty()) return;
  std::string frame;
  while (platform::TakeCompleteVideoFrame(frame)) {
    const int64_t arrived = MonotonicUs();
    const std::string name = "frame-" + std::to_string(++sink.count) + ".jpg";
    std::ofstream(sink.folder / name, std::ios::binary) << frame;
    Leaf::Print("video-frame " + std::to_string(sink.count) + " " + std::to_string(frame.size()) +
                " " + std::to_string(arrived) + " " + FrameTag(frame));
  }
}

overlay::SessionDispatcher::SessionPtr Session(Leaf& leaf, const std::string& guid) {
  overlay::tzelk* node = leaf.node();
  return node != nullptr ? node->protocol().GUIDToSession(guid, false) : nullptr;
}

void Init(Leaf& leaf) {
  overlay::SessionDispatcher* d = leaf.dispatcher();
  if (d == nullptr || Manager() == nullptr) {
    Leaf::Error("call-init", "the runtime or its media manager is not running");
    return;
  }
  media::FillDispatcherHooks(d->hooks(), [] { return Manager(); });
  // The contact list keeps each contact's status, as the windows do; calls go only to a
  // contact whose status is not offline.
  tuid* store = leaf.store();
  d->OnContactStatusChanged = [store, previous = d->OnContactStatusChanged](
                                  const TZEMNetworkSession& s, const std::string& status) {
    if (previous) previous(s, status);
    store->SetContactValue(s.Outgoing.PIN, "status", Value(int64_t{status == "Offline" ? 0 : 1}));
  };
  d->OnIncomingCall = [](const TZEMNetworkSession& s) {
    Leaf::Print("incoming-call " + s.GUID() + " " + s.Outgoing.PIN);
  };
  d->OnNewAVCall = [](overlay::SessionDispatcher::SessionPtr& s) {
    Leaf::Print("call-started " + s->GUID());
  };
  d->OnEndAVCall = [](overlay::SessionDispatcher::SessionPtr& s) {
    Leaf::Print("call-ended " + s->GUID());
  };
  // Whole frames are taken from the buffer as the call view takes them.
  // Whole frames are taken every millisecond, as the call view takes them.
  if (Frames().timer == 0) {
    if (platform::MainThread* main = platform::InstalledMainThread()) {
      Frames().timer = main->StartTimer(std::chrono::milliseconds(1), TakeFrames);
    }
  }
  Leaf::Ok("call-init");
}

const bool kRegistered = [] {
  RegisterLeafCommand("call-init", "call-init", [](Leaf& leaf, const CommandLine&) { Init(leaf); });
  RegisterLeafCommand("call", "call GUID PIN (a video call)", [](Leaf& leaf, const CommandLine& l) {
    overlay::SessionDispatcher* d = leaf.dispatcher();
    tuid* store = leaf.store();
    if (d == nullptr || store == nullptr || leaf.node() == nullptr || l.words.size() != 2) {
      Leaf::Error("call", "no runtime or bad arguments");
      return;
    }
    auto session = leaf.node()->protocol().GUIDToSession(l.words[0], true);
    {
      const auto lock = store->store().Lock();
      session->Incoming.PIN = store->fPersonalPIN;
    }
    session->Outgoing.PIN = l.words[1];
    session->Incoming.videoState = TStreamStateSession::csActive;
    session->Outgoing.videoState = TStreamStateSession::csActive;
    d->StartCall(session, TZEMContactCallStyle::csVideoCaller);
    Leaf::Ok("call", l.words[0]);
  });
  RegisterLeafCommand("answer", "answer GUID", [](Leaf& leaf, const CommandLine& l) {
    overlay::SessionDispatcher* d = leaf.dispatcher();
    auto session = l.words.size() == 1 ? Session(leaf, l.words[0]) : nullptr;
    if (d == nullptr || session == nullptr) {
      Leaf::Error("answer", "no such call");
      return;
    }
    d->Answer(session);
    Leaf::Ok("answer", l.words[0]);
  });
  RegisterLeafCommand("webcam", "webcam on|off", [](Leaf&, const CommandLine& l) {
    media::tmme* manager = Manager();
    if (manager == nullptr || l.words.size() != 1) {
      Leaf::Error("webcam", "no media manager or bad arguments");
      return;
    }
    if (l.words[0] == "on") manager->WebCamOn();
    if (l.words[0] == "off") manager->WebCamOff();
    Leaf::Ok("webcam", manager->GetWebcamAvailable() ? "available" : "absent");
  });
  RegisterLeafCommand(
      "send-frame", "send-frame NUMBER BYTES (a numbered frame through the call's transmitter)",
      [](Leaf&, const CommandLine& l) {
        media::tmme* manager = Manager();
        long number = 0;
        size_t bytes = 0;
        if (manager == nullptr || l.words.size() != 2 ||
            (number = std::atol(l.words[0].c_str())) <= 0 || number > 999999 ||
            (bytes = std::strtoul(l.words[1].c_str(), nullptr, 10)) < 16 || bytes > 60000) {
          Leaf::Error("send-frame", "no media manager or bad arguments");
          return;
        }
        std::string frame = "F" + std::to_string(number) + "|";
        frame.resize(bytes, static_cast<char>('a' + number % 26));
        Leaf::Print("frame-sent F" + std::to_string(number) + " " + std::to_string(MonotonicUs()));
        manager->SendVideoFrame(frame);
        Leaf::Ok("send-frame", "F" + std::to_string(number));
      });
  RegisterLeafCommand("devices-off", "devices-off (the dispatcher's Terminate)",
                      [](Leaf& leaf, const CommandLine&) {
                        if (overlay::SessionDispatcher* d = leaf.dispatcher()) d->Terminate();
                        Leaf::Ok("devices-off");
                      });
  RegisterLeafCommand("video-frames", "video-frames FOLDER (each whole frame received, as a file)",
                      [](Leaf&, const CommandLine& l) {
                        Frames().folder = l.rest;
                        Frames().count = 0;
                        Leaf::Ok("video-frames");
                      });
  RegisterLeafCommand("tunnel", "tunnel (the manager's SSRCs and whether it sends)",
                      [](Leaf&, const CommandLine&) {
                        media::tmme* manager = Manager();
                        if (manager == nullptr || manager->transmitter() == nullptr) {
                          Leaf::Error("tunnel", "no media manager");
                          return;
                        }
                        Leaf::Ok("tunnel", std::to_string(manager->transmitter()->_SSRC()) + " " +
                                               std::to_string(manager->receiver()->_SSRC()) + " " +
                                               (manager->transmitter()->active() ? "open" : "closed"));
                      });
  return true;
}();

}  // namespace

void RegisterLeafMediaManager(tprocess& process, const std::string& bind_address) {
  const std::string camera = Env("TALIQ_LEAF_CAMERA");
  if (!camera.empty()) {
    media::engine::CaptureSettings settings;
    settings.camera_format = "lavfi";
    settings.camera_device = camera;
    media::engine::SetCaptureSettings(settings);
  }
  process.factories.mme = [bind_address, camera] {
    media::tmmeOptions options;
    options.settings = [bind_address] {
      media::tmmeSettings settings;
      settings.rtpRelayAddress = Env("TALIQ_LEAF_RTP_RELAY");
      settings.bindAddress = bind_address;
      return settings;
    };
    options.cameraPresent = [camera] { return !camera.empty(); };
    return std::unique_ptr<MediaManagerService>(std::make_unique<media::tmme>(std::move(options)));
  };
}

}  // namespace taliq::leaf
