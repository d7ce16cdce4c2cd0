// The media manager: the empty shell of the setup program, a suite application's manager with
// default settings (nothing opened, no socket, an empty capture on lo), the call's tunnel
// towards a relay with the call-video packets read on the wire by tshark and reassembled, the
// microphone switches, and the webcam converter over a lavfi test pattern standing in for the
// camera.
#include "media/streaming/media_manager.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/application_table.h"
#include "media/engine/avlib.h"
#include "media/engine/capture_settings.h"
#include "media/engine/converter.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_transmitter.h"
#include "media/streaming/rtp_datagram.h"
#include "media/streaming/rtp_tunnel.h"
#include "media/streaming/wave_pipe.h"
#include "overlay/session_dispatcher.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::WaitUntil;

// Counts by listing the folder. For /proc/self/fd the iterator's own open descriptor is in the
// count too, the same one each time, so two counts can be compared but neither is the exact number
// of descriptors.
size_t CountEntries(const char* folder) {
  size_t count = 0;
  // The cast below keeps the compiler quiet about a loop variable that is not read.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Linux shows an open socket in /proc/self/fd as a link whose target starts with "socket:", so the
// prefix picks sockets out among files and pipes. A link that can't be read, such as the
// descriptor of something closed meanwhile by another thread, is skipped and not counted.
size_t CountSockets() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// What the sound player callbacks of Options() record. `order` holds the calls in sequence, so one
// comparison shows both how often and in which order they came.
struct SoundCalls {
  int created = 0;
  int stopped = 0;
  int freed = 0;
  std::vector<std::string> order;
};

// The application id, the capture settings and the call picture belong to the whole process, not
// to a manager. TearDown puts all three back, so that a test doesn't hand its id, settings or last
// picture on to the next one.
class MediaManagerTest : public SocketLayerTest {
 protected:
  void SetUp() override { saved_id_ = CurrentApplicationID.load(); }
  void TearDown() override {
    CurrentApplicationID = saved_id_;
    engine::SetCaptureSettings(engine::CaptureSettings());
    platform::ClearCallVideoPicture();
  }

  // The sound callbacks write to `sound_` through `this`, so a manager made from these options
  // must be gone before the fixture is; the tests keep theirs as locals. The relay text and the
  // camera answer are captured by value and outlive the arguments.
  tmmeOptions Options(const std::string& relay = "", bool camera = false) {
    tmmeOptions options;
    options.settings = [relay] {
      tmmeSettings settings;
      settings.rtpRelayAddress = relay;
      return settings;
    };
    options.createSoundPlayer = [this] {
      ++sound_.created;
      sound_.order.push_back("create");
    };
    options.stopSoundPlayer = [this] {
      ++sound_.stopped;
      sound_.order.push_back("stop");
    };
    options.freeSoundPlayer = [this] {
      ++sound_.freed;
      sound_.order.push_back("free");
    };
    options.cameraPresent = [camera] { return camera; };
    return options;
  }

  // A path in the test's scratch folder, as the string that ChildProcess and ReadWholeFile take.
  std::string log(const std::string& name) const { return scratch(name).string(); }

  SoundCalls sound_;
  uint8_t saved_id_ = 0;
};

TEST_F(MediaManagerTest, ApplicationIdZeroIsAnEmptyShell) {
  CurrentApplicationID = 0;
  // The engine libraries must not be loaded when the test begins, or the same check at its end
  // would say nothing about the manager.
  ASSERT_FALSE(engine::LibsLoaded());
  // Both counts are taken before the manager exists and compared twice: while it lives, after all
  // its operations, and once more after its destructor.
  const size_t threads = CountEntries("/proc/self/task");
  const size_t descriptors = CountEntries("/proc/self/fd");
  {
    // A relay and a present camera are given on purpose: the empty parts checked below then follow
    // from application id 0 and not from empty settings.
    tmme manager(Options("127.0.0.61", true));
    EXPECT_TRUE(manager.shell());
    EXPECT_EQ(manager.receiver(), nullptr);
    EXPECT_EQ(manager.transmitter(), nullptr);
    EXPECT_EQ(manager.waveIn(), nullptr);
    EXPECT_EQ(manager.waveOut(), nullptr);
    EXPECT_EQ(manager.inputStream(), nullptr);
    EXPECT_FALSE(manager.GetWebcamAvailable());
    EXPECT_EQ(manager.videoCamera(), nullptr);
    EXPECT_FALSE(manager.GetMicrophoneAvailable());
    EXPECT_TRUE(manager.GetSoundCardAvailable());
    EXPECT_EQ(manager.VideoCard(), "");
    // Every operation on a part that was not made does nothing.
    manager.MicOn();
    manager.MicMute();
    manager.SpeakerOn();
    manager.WebCamOn();
    manager.SetRTPTunnel(1, 2);
    manager.SendVideoFrame(std::string(3000, 'j'));
    manager.VideoProgress();
    manager.WebCamOff();
    manager.DevicesOff();
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  // No callback ran at all: a shell doesn't create a sound player, and its end doesn't stop or
  // free one either.
  EXPECT_EQ(sound_.order, std::vector<std::string>{});
  EXPECT_FALSE(engine::LibsLoaded());
}

TEST_F(MediaManagerTest, DefaultSettingsMakeEverythingAndOpenNothing) {
  CurrentApplicationID = 1;
  // Taken before the manager, so that a socket opened by its constructor would show in the later
  // counts too.
  const size_t sockets = CountSockets();
  {
    tmme manager(Options());
    EXPECT_EQ(sound_.order, std::vector<std::string>{"create"});
    ASSERT_NE(manager.receiver(), nullptr);
    ASSERT_NE(manager.transmitter(), nullptr);
    ASSERT_NE(manager.waveIn(), nullptr);
    ASSERT_NE(manager.waveOut(), nullptr);
    ASSERT_NE(manager.inputStream(), nullptr);
    EXPECT_EQ(manager.receiver()->consumer(), manager.waveOut());
    EXPECT_TRUE(manager.receiver()->customPayloadAware());
    EXPECT_EQ(manager.receiver()->URI(), "");
    EXPECT_EQ(manager.transmitter()->URI(), "");
    EXPECT_TRUE(manager.Microphones.empty());
    EXPECT_TRUE(manager.SoundCards.empty());
    EXPECT_FALSE(manager.GetMicrophoneAvailable());
    EXPECT_TRUE(manager.GetSoundCardAvailable());
    EXPECT_FALSE(manager.receiver()->active());
    EXPECT_FALSE(manager.transmitter()->active());
    EXPECT_FALSE(manager.waveIn()->active());

    // A tunnel without a relay address: SSRCs and the microphone, but nothing on the network.
    manager.SetRTPTunnel(0x1234, 0xABCD);
    EXPECT_EQ(manager.transmitter()->_SSRC(), 0x1234u);
    EXPECT_EQ(manager.receiver()->_SSRC(), 0xABCDu);
    EXPECT_TRUE(manager.waveIn()->active());
    EXPECT_FALSE(manager.receiver()->active());
    EXPECT_FALSE(manager.transmitter()->active());
    // With the transmitter closed, sendData reports failure instead of sending. The cast is needed
    // because the value has its top bit set, which makes it negative as an int32_t.
    EXPECT_EQ(manager.transmitter()->sendData(std::string(20, 'v')),
              static_cast<int32_t>(0x80004005u));
    manager.SendVideoFrame(std::string(3000, 'j'));
    EXPECT_EQ(CountSockets(), sockets);
    manager.DevicesOff();
    EXPECT_FALSE(manager.waveIn()->active());
  }
  // Checked after the scope has closed, since the sequence is complete only once the manager is
  // destroyed. Each step came once, and the stop came before the free.
  EXPECT_EQ(sound_.order, (std::vector<std::string>{"create", "stop", "free"}));
  EXPECT_EQ(CountSockets(), sockets);
}

// Whatever a manager with default settings does, nothing reaches the wire: tshark listens on
// lo in a network namespace of the test's own, where only the test's one datagram, sent at
// the end, may show up.
TEST_F(MediaManagerTest, DefaultSettingsLeaveACaptureOnLoEmpty) {
  CurrentApplicationID = 1;
  // Runs on a thread of its own (see std::async below), because on Linux a thread can move to
  // another network namespace without the rest of the process. The result goes back as text:
  // "skip", an empty string for success, or the reason of the failure. ASSERT macros can't be used
  // in a function that returns a value.
  auto scenario = [&]() -> std::string {
    if (!taliq::test::EnterPrivateNetwork(log("net.log"))) return "skip";
    ChildProcess tshark({"tshark", "-l", "-n", "-i", "lo", "-T", "fields", "-e", "frame.number",
                         "-e", "ip.dst", "-e", "udp.dstport"},
                        log("capture.log"));
    // The test's own datagrams to `sink` show that the capture runs (tshark says "Capturing
    // on" before it does) and, after the manager, that it still sees what is sent.
    UdpPeer sink("127.0.0.1");
    UdpPeer probe("127.0.0.1");
    const std::string probe_line = "\t127.0.0.1\t" + std::to_string(sink.port());
    std::vector<std::string> packets;
    // Reads the whole log anew on each call and rebuilds `packets`. Only lines that start with a
    // digit and contain a tab are packets; tshark's own messages in the same log are passed over.
    const auto captured = [&] {
      packets.clear();
      std::istringstream lines(ReadWholeFile(log("capture.log")));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
            line.find('\t') != std::string::npos)
          packets.push_back(line);
      }
      return packets.size();
    };
    // Sends a probe on every poll until the count grows, so several probes may be captured for one
    // call. That does no harm, as the last check accepts any number of them.
    const auto probed = [&] {
      const size_t before = captured();
      return WaitUntil(
          [&] {
            probe.SendTo(sink.address(), "probe");
            return captured() > before;
          },
          60s);
    };
    if (!probed()) return "no probe datagram in tshark's capture within 60 s: " + ReadWholeFile(log("capture.log"));
    {
      tmme manager(Options());
      manager.MicOn();
      manager.SpeakerOn();
      manager.SetRTPTunnel(0x1234, 0xABCD);
      manager.SendVideoFrame(std::string(3000, 'j'));
      manager.MicMute();
      manager.WebCamOn();
      manager.DevicesOff();
    }
    // Time for a late packet from the manager to reach the capture. The probe after it then shows
    // that tshark was still running when such a packet would have come.
    std::this_thread::sleep_for(1s);
    if (!probed()) return "no probe datagram after the manager within 60 s: " + ReadWholeFile(log("capture.log"));
    tshark.Kill();
    // Fills `packets` once more from the final log, so that the loop also sees lines written after
    // the last poll.
    captured();
    for (const std::string& packet : packets) {
      if (!packet.ends_with(probe_line)) return "captured: " + ReadWholeFile(log("capture.log"));
    }
    return "";
  };
  // get() waits for the scenario and hands over its text. The skip and the expectation are made
  // here because GTEST_SKIP returns from the function it stands in, which must be the test body.
  const std::string result = std::async(std::launch::async, scenario).get();
  if (result == "skip") GTEST_SKIP() << "no network namespace for the capture";
  EXPECT_EQ(result, "");
}

TEST_F(MediaManagerTest, RelayAddressesAreDottedIpv4Only) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"127.0.0.4", "rtp://127.0.0.4:52970"},
      {"10.1.2.3:6000", "rtp://10.1.2.3:6000"},
      {"relay.example.invalid", ""},
      {"0.0.0.0", ""},
      {"127.0.0.4:0", ""},
      {"127.0.0.4:70000", ""},
      {"127.0.0.4:", ""},
  };
  for (const auto& [setting, uri] : cases) EXPECT_EQ(RelayURI(setting), uri) << setting;
}

// Muting is not closing: the pipe is open afterwards and only its data processing is off, which
// MicUnMute turns on again. MicOff is the call that closes the pipe.
TEST_F(MediaManagerTest, MicMuteOnAClosedPipeOpensItWithProcessingOff) {
  CurrentApplicationID = 1;
  tmme manager(Options());
  ASSERT_FALSE(manager.waveIn()->active());
  manager.MicMute();
  EXPECT_TRUE(manager.waveIn()->active());
  EXPECT_FALSE(manager.waveIn()->enableDataProcessing());
  manager.MicUnMute();
  EXPECT_TRUE(manager.waveIn()->enableDataProcessing());
  manager.MicOff();
  EXPECT_FALSE(manager.waveIn()->active());
}

// Payload of one call-video packet: header fields and the bytes after it.
struct VideoPacket {
  // In the packet that starts a frame, the low 16 bits of the frame's size; in a chunk packet, the
  // size of that chunk.
  uint16_t length = 0;
  // 0 in the packet that starts a frame, then one more for each chunk. It is a single byte and
  // goes from 255 back to 0.
  uint8_t seq = 0;
  std::string body;
};

// The payload must hold at least the header, as its first three bytes are read without a check.
// The length is little-endian: the bytes 0xE8 0x04 give 0x04E8, which is 1256.
VideoPacket ParseVideo(const std::string& payload) {
  VideoPacket p;
  p.length = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) |
                                   static_cast<uint8_t>(payload[1]) << 8);
  p.seq = static_cast<uint8_t>(payload[2]);
  p.body = payload.substr(kCallVideoHeaderSize);
  return p;
}

TEST_F(MediaManagerTest, TheTunnelSendsCallVideoCutIntoChunks) {
  CurrentApplicationID = 1;
  UdpPeer relay("127.0.0.61");
  const std::string port = std::to_string(relay.port());
  // Sizes around the chunk limit of 1256 bytes: exactly one full chunk, one byte over, two full
  // chunks and a byte, and a long frame.
  const std::vector<size_t> sizes = {1256, 1257, 2 * 1256 + 1, 40000};
  size_t expected = 0;
  // One start packet for each frame plus its chunks, rounded up. The four sizes give 1+1, 1+2, 1+3
  // and 1+32 packets, 42 in all.
  for (size_t size : sizes) expected += 1 + (size + 1255) / 1256;
  // Only call video (payload type 113) to the relay's port: the receiver's holes go there too.
  // Datagrams to a probe port show when the capture runs: tshark says "Capturing on" before
  // it does.
  UdpPeer probe("127.0.0.61");
  UdpPeer prober("127.0.0.62");
  const std::string probe_port = std::to_string(probe.port());
  // In the filter udp[9] is the second byte of the RTP header, after the 8 bytes of the UDP
  // header. The mask removes the marker bit and leaves the payload type. The -d option makes
  // tshark read this port as RTP, which it can't know from the port number.
  ChildProcess tshark({"tshark", "-l", "-n", "-i", "lo", "-f",
                       "(udp dst port " + port + " and (udp[9] & 0x7f) = 113) or udp dst port " +
                           probe_port,
                       "-d", "udp.port==" + port + ",rtp", "-T", "fields", "-e", "rtp.ssrc", "-e",
                       "rtp.p_type", "-e", "rtp.payload", "-e", "udp.dstport"},
                      log("tshark.log"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        prober.SendTo(probe.address(), "probe");
        // A probe isn't RTP, so its line has empty fields and then the probe port. The tab and the
        // line end around the number keep it from matching inside a longer one.
        return ReadWholeFile(log("tshark.log")).find("\t" + probe_port + "\n") != std::string::npos;
      },
      60s))
      << "a probe datagram in tshark's capture within 60 s\n" << ReadWholeFile(log("tshark.log"));

  tmme manager(Options("127.0.0.61:" + port));
  EXPECT_EQ(manager.transmitter()->URI(), "rtp://127.0.0.61:" + port);
  manager.SetRTPTunnel(0x1234, 0xABCD);
  EXPECT_EQ(manager.transmitter()->_SSRC(), 0x1234u);
  EXPECT_EQ(manager.receiver()->_SSRC(), 0xABCDu);
  EXPECT_TRUE(manager.waveIn()->active());
  EXPECT_TRUE(manager.receiver()->active());
  ASSERT_TRUE(manager.transmitter()->active());

  std::vector<std::string> frames;
  for (size_t size : sizes) frames.push_back(PatternBytes(size, static_cast<unsigned>(size)));
  std::vector<VideoPacket> got;
  for (const std::string& frame : frames) {
    manager.SendVideoFrame(frame);
    // Paced as frames are, so the socket buffer never overflows.
    std::this_thread::sleep_for(30ms);
  }
  // Stops as soon as all expected packets are in; the 10 seconds bound the wait when some are
  // lost.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < expected && std::chrono::steady_clock::now() < until) {
    const std::string datagram = relay.Receive(500);
    // Receive gives an empty string when its time runs out, which the size check covers together
    // with anything shorter than the 12-byte RTP header. The payload type check passes over the
    // receiver's holes, which arrive at this same port.
    if (datagram.size() < 12 || (static_cast<uint8_t>(datagram[1]) & 0x7F) != 113) continue;
    // The SSRC is in bytes 8 to 11 in network order. The explicit length 4 is needed because the
    // literal begins with zero bytes, where a plain C string would end.
    EXPECT_EQ(datagram.substr(8, 4), std::string("\x00\x00\x12\x34", 4));
    got.push_back(ParseVideo(datagram.substr(12)));
  }
  ASSERT_EQ(got.size(), expected);
  // Walks through `got` across all frames. The count asserted just before keeps a lost packet from
  // turning into an index beyond the end.
  size_t at = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(frames[f].size());
    const VideoPacket& start = got[at++];
    EXPECT_EQ(start.seq, 0);
    EXPECT_EQ(start.length, frames[f].size() & 0xFFFF);
    EXPECT_EQ(start.body, kCallVideoFrameMarker);
    std::string whole;
    // The start packet had number 0, so the first chunk of every frame is 1.
    uint8_t seq = 1;
    while (whole.size() < frames[f].size()) {
      const VideoPacket& chunk = got[at++];
      EXPECT_EQ(chunk.seq, seq++);
      EXPECT_LE(chunk.body.size(), kCallVideoMaxChunk);
      EXPECT_EQ(chunk.length, chunk.body.size());
      whole += chunk.body;
    }
    EXPECT_EQ(whole, frames[f]);
  }

  std::vector<std::string> rows;
  const auto captured = [&] {
    rows.clear();
    std::istringstream lines(ReadWholeFile(log("tshark.log")));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("0x00001234\t113\t", 0) == 0) {
        // The prefix matched above is 15 characters long (10 for the SSRC, 3 for the type, two
        // tabs). What is left up to the last tab is the payload's hex text, without the port.
        rows.push_back(line.substr(15, line.rfind('\t') - 15));
      }
    }
    return rows.size() >= expected;
  };
  EXPECT_TRUE(WaitUntil(captured, 60s)) << "every chunk in tshark's capture within 60 s";
  ::kill(tshark.pid(), SIGINT);
  // SIGINT lets tshark end by itself. The log is read again only after it has exited, so the exact
  // count below would also catch packets in excess, which the wait above lets through.
  tshark.Wait();
  captured();
  ASSERT_EQ(rows.size(), expected) << ReadWholeFile(log("tshark.log"));
  // tshark's hex text of the payloads, reassembled the same way.
  auto bytes = [](std::string hex) {
    std::erase(hex, ':');
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  // Compares by position: both lists hold the packets in the order in which they came over the
  // loopback.
  for (size_t i = 0; i < rows.size(); ++i) {
    const VideoPacket wire = ParseVideo(bytes(rows[i]));
    EXPECT_EQ(wire.seq, got[i].seq) << i;
    EXPECT_TRUE(wire.body == got[i].body) << i;
  }

  // The call's end closes the transmitter: nothing more is sent.
  manager.DevicesOff();
  EXPECT_FALSE(manager.transmitter()->active());
  EXPECT_FALSE(manager.receiver()->active());
  manager.SendVideoFrame(frames[0]);
  // Empties the relay's socket until 300 ms pass in silence. Holes sent before the close may still
  // be queued, so other packets are allowed and only call video is an error.
  for (std::string d = relay.Receive(300); !d.empty(); d = relay.Receive(300)) {
    EXPECT_NE(static_cast<uint8_t>(d[1]) & 0x7F, 113);
  }
}

TEST_F(MediaManagerTest, SequenceBytesWrapAfter255) {
  CurrentApplicationID = 1;
  UdpPeer relay("127.0.0.62");
  tmme manager(Options("127.0.0.62:" + std::to_string(relay.port())));
  manager.SetRTPTunnel(7, 9);
  ASSERT_TRUE(manager.transmitter()->active());
  // 300 full chunks and the start packet make 301 packets. Packet i carries i modulo 256, so 255
  // is followed by 0 and then 1.
  const std::vector<std::string> packets = callVideoPackets(PatternBytes(300 * 1256));
  ASSERT_EQ(packets.size(), 301u);
  EXPECT_EQ(static_cast<uint8_t>(packets[255][2]), 255);
  EXPECT_EQ(static_cast<uint8_t>(packets[256][2]), 0);
  EXPECT_EQ(static_cast<uint8_t>(packets[257][2]), 1);
}

TEST_F(MediaManagerTest, TheDispatcherHooksReachTheManager) {
  CurrentApplicationID = 1;
  overlay::DispatcherHooks hooks;
  tmme* current = nullptr;
  // The hooks ask this function for the manager at the time of each call. They can be filled
  // before a manager exists and follow `current` when it is set later.
  FillDispatcherHooks(hooks, [&] { return current; });
  EXPECT_FALSE(hooks.sound_card_available());
  hooks.set_rtp_tunnel(1, 2);  // no manager: nothing
  tmme manager(Options());
  current = &manager;
  EXPECT_TRUE(hooks.sound_card_available());
  EXPECT_FALSE(hooks.microphone_available());
  EXPECT_FALSE(hooks.webcam_available());
  hooks.set_rtp_tunnel(0x1234, 0xABCD);
  EXPECT_EQ(manager.transmitter()->_SSRC(), 0x1234u);
  EXPECT_TRUE(manager.waveIn()->active());
  hooks.devices_off();
  EXPECT_FALSE(manager.waveIn()->active());
}

TEST_F(MediaManagerTest, WebCamRestartsReplaceTheOutputAndEmptyTheStream) {
  CurrentApplicationID = 1;
  tmmeOptions options = Options();
  // The deployment's camera setting, as the suite's applications read it.
  options.settings = [] {
    tmmeSettings settings;
    settings.cameraInput = "lavfi:testsrc2=size=320x240:rate=15";
    return settings;
  };
  // The fixture's callback would answer that there is no camera, so it is taken out here.
  options.cameraPresent = nullptr;
  tmme manager(options);
  // Stopped before the first start: the stream is left as it is.
  manager.inputStream()->Write("old", 3);
  manager.WebCamOff();
  EXPECT_EQ(manager.inputStream()->bytes(), "old");
  ASSERT_TRUE(manager.GetWebcamAvailable());
  engine::TAVConverter* converter = manager.videoCamera();
  ASSERT_NE(converter, nullptr);

  // Two rounds, because only a second start can show that the output is replaced: an appended one
  // would make the count 2.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Without this the second round could find the picture of the first and pass before the camera
    // had delivered anything.
    platform::ClearCallVideoPicture();
    manager.WebCamOn();
    manager.WebCamOn();  // running: nothing
    EXPECT_EQ(converter->OutputFiles().Count(), 1u);
    EXPECT_EQ(converter->OutputFiles()[0], manager.inputStreamName());
    EXPECT_EQ(converter->InputFiles().Count(), 1u);
    platform::CallVideoPicture picture;
    ASSERT_TRUE(WaitUntil([&] {
      platform::CopyCallVideoPicture(picture);
      return !picture.empty();
    }, 10s));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    manager.WebCamOff();
    EXPECT_EQ(converter->State(), engine::TAVConvertState::csNone);
    // Unlike the stop before the first start, which kept "old", a stop after a running capture
    // leaves the stream empty.
    EXPECT_EQ(manager.inputStream()->Size(), 0);
  }
  EXPECT_EQ(manager.GetWebcamAvailable(), true);
  EXPECT_EQ(manager.videoCamera(), converter);  // made once
}

}  // namespace
}  // namespace taliq::media::test

namespace taliq::media::test {
namespace {

TEST_F(MediaManagerTest, TwoManagersExchangeCallVideoThroughTheRelay) {
  CurrentApplicationID = 1;
  const uint16_t port = taliq::test::FreePort("127.0.0.63");
  tsip relay("127.0.0.63", port);
  ASSERT_TRUE(relay.active());
  // The relay passes on what comes in under the first SSRC to whoever listens for the second. The
  // caller sends as 101 and the callee receives 102; in the other direction the callee sends as
  // 103 and the caller receives 104.
  relay.AddTunnel(101, 102);
  relay.AddTunnel(103, 104);
  const std::string at = "127.0.0.63:" + std::to_string(port);
  tmme caller(Options(at));
  tmme callee(Options(at));
  caller.SetRTPTunnel(101, 104);
  callee.SetRTPTunnel(103, 102);
  const std::string jpeg = PatternBytes(3000, 3);
  std::string frame;
  bool whole = false;
  // The frame is sent again every 50 ms, up to 100 times, until one has arrived whole, so packets
  // lost at the start of the call don't fail the test.
  for (int i = 0; i < 100 && !whole; ++i) {
    caller.SendVideoFrame(jpeg);
    std::this_thread::sleep_for(50ms);
    whole = platform::TakeCompleteVideoFrame(frame);
  }
  EXPECT_TRUE(whole) << relay.tunnel->packetsReceived() << " in, "
                     << relay.tunnel->packetsSent() << " out";
  EXPECT_TRUE(frame == jpeg);
}

// A third socket on the loopback sprays holes and packets of every SSRC at the relay and at
// both managers' media ports during a call, and whole call-video frames of the call's own
// SSRCs: it receives nothing, nothing it sent is painted, and the call goes on.
TEST_F(MediaManagerTest, AStrangerSprayingEverySsrcGetsNothingAndPaintsNothing) {
  CurrentApplicationID = 1;
  const uint16_t port = taliq::test::FreePort("127.0.0.63");
  tsip relay("127.0.0.63", port);
  ASSERT_TRUE(relay.active());
  const std::string at = "127.0.0.63:" + std::to_string(port);
  const uint32_t callerHost = Loopback("127.0.0.81", 0).sin_addr.s_addr;
  const uint32_t calleeHost = Loopback("127.0.0.82", 0).sin_addr.s_addr;
  // The host lists tie each tunnel to the two sides of the call: first the host of the side that
  // sends, then that of the side that receives. Both are in network byte order, as sin_addr holds
  // them.
  relay.AddTunnel(101, 102, {callerHost}, {calleeHost});
  relay.AddTunnel(103, 104, {calleeHost}, {callerHost});
  auto options = [&](const char* bind) {
    tmmeOptions made = Options(at);
    // Captures by value, since the manager uses these settings after the outer lambda has
    // returned. `bind` is only a pointer, which is enough for the string literals passed here.
    made.settings = [at, bind] {
      tmmeSettings settings;
      settings.rtpRelayAddress = at;
      settings.bindAddress = bind;
      return settings;
    };
    return made;
  };
  tmme caller(options("127.0.0.81"));
  tmme callee(options("127.0.0.82"));
  caller.SetRTPTunnel(101, 104);
  callee.SetRTPTunnel(103, 102);
  const std::string jpeg = PatternBytes(3000, 3);
  // Sends until the first whole frame comes out and then compares it, so a foreign frame that got
  // through would end the loop with false. Used before the spray and again after it.
  auto callCarriesAFrame = [&] {
    std::string frame;
    for (int i = 0; i < 100; ++i) {
      caller.SendVideoFrame(jpeg);
      std::this_thread::sleep_for(50ms);
      if (platform::TakeCompleteVideoFrame(frame)) return frame == jpeg;
    }
    return false;
  };
  ASSERT_TRUE(callCarriesAFrame()) << relay.tunnel->packetsReceived() << " in, "
                                   << relay.tunnel->packetsSent() << " out, "
                                   << relay.tunnel->packetsRefused() << " refused";

  // The order matters: the relay first, then for the caller and the callee the receiving and the
  // sending port. `counters` and `expected` are built in the same order, so one index means the
  // same socket in all three.
  std::vector<sockaddr_in> targets = {Loopback("127.0.0.63", port)};
  for (tmme* side : {&caller, &callee}) {
    // The spray outlasts the receiver's silence time on a slow run, and a reopen would make a
    // new socket with its counts at zero under the counters read below.
    side->receiver()->setReconnectIfNoData(false);
    ASSERT_NE(side->receiver()->rec(), nullptr);
    const std::string receiving = side->receiver()->rec()->portLocal();
    const std::string sending = side->transmitter()->rootPorts();
    targets.push_back(Loopback(side == &caller ? "127.0.0.81" : "127.0.0.82",
                               static_cast<uint16_t>(std::stoi(receiving))));
    targets.push_back(Loopback(side == &caller ? "127.0.0.81" : "127.0.0.82",
                               static_cast<uint16_t>(std::stoi(sending))));
  }
  // What counts the stranger's datagrams at each target: the relay's refusals, then each
  // media socket's foreign drops.
  std::vector<std::function<uint64_t()>> counters = {
      [&] { return relay.tunnel->packetsRefused(); }};
  for (tmme* side : {&caller, &callee}) {
    counters.push_back([side] { return side->receiver()->rec()->foreignDropped(); });
    counters.push_back(
        [side] { return side->transmitter()->transRoot()->receiver()->foreignDropped(); });
  }
  std::vector<uint64_t> expected;
  // Starts from the present values, as the counters need not be zero after the call so far.
  for (const auto& counter : counters) expected.push_back(counter());
  // Polled often: a batch is taken in within a few milliseconds.
  auto allCounted = [&] {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      bool all = true;
      // At least, not exactly, the expected value. The loop stops at the first counter that lags
      // behind.
      for (size_t i = 0; i < counters.size() && all; ++i) all = counters[i]() >= expected[i];
      if (all) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  };
  UdpPeer stranger("127.0.0.83");
  // In batches that the sockets' buffers hold, each taken in before the next.
  constexpr uint32_t kBatch = 64;
  for (uint32_t first = 0; first < 65536; first += kBatch) {
    const uint32_t end = std::min<uint32_t>(first + kBatch, 65536);
    for (uint32_t ssrc = first; ssrc < end; ++ssrc) {
      const std::string hole = RtpPacket(13, 1, ssrc, std::string(1, '\0'), 1);
      for (const sockaddr_in& to : targets) stranger.SendTo(to, hole);
      // Only the relay gets this second packet, which is why its expected count grows by two for
      // each SSRC and the others by one: 128 against 64 for a full batch.
      stranger.SendTo(targets[0], RtpPacket(96, 2, ssrc, std::string(20, 's')));
    }
    expected[0] += 2 * (end - first);
    for (size_t i = 1; i < expected.size(); ++i) expected[i] += end - first;
    ASSERT_TRUE(allCounted()) << "SSRCs from " << first;
  }
  // Whole frames of its own under the call's SSRCs, in sequence, at every port.
  const std::string foreign = PatternBytes(900, 11);
  for (uint32_t ssrc : {101u, 102u, 103u, 104u}) {
    uint16_t seq = 100;
    for (int round = 0; round < 3; ++round)
      for (const std::string& payload : callVideoPackets(foreign))
        for (const sockaddr_in& to : targets)
          stranger.SendTo(to, RtpPacket(96, seq++, ssrc, payload));
  }
  // 900 bytes fit in one chunk, so a frame is two packets. Four SSRCs and three rounds make 24
  // more datagrams at every target.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] += 4 * 3 * callVideoPackets(foreign).size();
  ASSERT_TRUE(allCounted());
  std::string painted;
  // A frame left over from the call itself may be taken here and is no failure; only the
  // stranger's own bytes are.
  EXPECT_FALSE(platform::TakeCompleteVideoFrame(painted) && painted == foreign);
  // The call goes on, and none of it reaches the stranger.
  EXPECT_TRUE(callCarriesAFrame());
  // Counts whatever reached the stranger during the whole test, until 500 ms pass without a
  // datagram.
  int answers = 0;
  while (!stranger.Receive(500).empty()) ++answers;
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace taliq::media::test
