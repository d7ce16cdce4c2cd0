#include "media/streaming/stream_receive.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/socket_interface.h"
#include "media/base/object.h"
#include "media/base/socket_layer.h"
#include "media/streaming/ip_receiver.h"

namespace taliq::media {
namespace {

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string WavHeader(uint32_t rate, uint16_t channels, uint32_t dataBytes) {
  std::string h = "RIFF";
  PutLe(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * channels * 2, 4);
  PutLe(h, static_cast<uint32_t>(channels * 2), 2);
  PutLe(h, 16, 2);
  h += "data";
  PutLe(h, dataBytes, 4);
  return h;
}

}  // namespace

int32_t streamReceive(const StreamReceiveOptions& options, const std::atomic<bool>& stop,
                      std::string& error) {
  if (!net::InitSocketInterface()) {
    error = "cannot load the socket interface";
    return 1;
  }
  startup(257);
  std::mutex lock;
  std::string pcm;
  int32_t result = 1;
  {
    auto receiver = unaMake<TunaIPReceiver>();
    if (!options.sdp.empty()) receiver->setSDP(options.sdp);
    if (!options.bindIP.empty()) receiver->setBind2ip(options.bindIP);
    receiver->setPayloadKey(options.payloadKey);
    receiver->setOnDataAvailable([&](unaComponent*, void* data, uint32_t len) {
      std::lock_guard<std::mutex> hold(lock);
      pcm.append(static_cast<const char*>(data), len);
    });
    receiver->setURI(options.uri);
    if (receiver->URI() != options.uri) {
      error = receiver->descriptionError();
    } else if (!receiver->open()) {
      error = receiver->descriptionError();
      if (error.empty()) error = "cannot open " + options.uri;
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
      while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      receiver->close();
      const uint32_t rate = static_cast<uint32_t>(receiver->samplingRate());
      const uint16_t channels = static_cast<uint16_t>(receiver->numChannels());
      std::lock_guard<std::mutex> hold(lock);
      if (pcm.empty()) {
        error = receiver->descriptionError();
        if (error.empty()) error = "no data received from " + options.uri;
      } else {
        std::ofstream out(options.outPath, std::ios::binary | std::ios::trunc);
        out << WavHeader(rate, channels, static_cast<uint32_t>(pcm.size())) << pcm;
        out.close();
        if (!out) error = "cannot write " + options.outPath;
        else result = 0;
      }
    }
  }
  shutdown();
  return result;
}

}  // namespace taliq::media
