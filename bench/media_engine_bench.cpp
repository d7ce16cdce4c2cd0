// The media engine beside FFmpeg's own means, in the same run, alternating
// which goes first:
// - "stream:" reading: a 30-minute MP3 of noise (lame through ffmpeg)
//   decoded to nothing from a memory stream, and by FFmpeg's file protocol
//   from the same bytes on tmpfs (/dev/shm). "vs_file" is the file
//   protocol's time over ours; the bar is 0.9.
// - the packet queue: one thread puts packets of 1 KiB (random bytes), one
//   gets them, beside FFmpeg's thread message queue carrying the same
//   packets. "vs_thread_message" is its time over ours; the bar is 0.8.
// Both print the load average ("load").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "media/engine/avlib.h"
#include "media/engine/handle_registry.h"
#include "media/engine/packet_queue.h"
#include "media/engine/stream_protocol.h"

namespace {

using namespace taliq::media::engine;
namespace tb = taliq::bench;

// Reads every packet of `name` and decodes it, dropping the frames.
void DecodeToNothing(const std::string& name) {
  AVFormatContext* context = nullptr;
  // A local that outlives the explicit avformat_close_input below, so whatever OpenInput stores
  // here is still there while the context closes.
  std::unique_ptr<StreamIo> io;
  if (OpenInput(&context, name.c_str(), nullptr, nullptr, &io) < 0) return;
  av.avformat_find_stream_info(context, nullptr);
  const AVCodec* codec = av.avcodec_find_decoder(context->streams[0]->codecpar->codec_id);
  AVCodecContext* decoder = av.avcodec_alloc_context3(codec);
  av.avcodec_parameters_to_context(decoder, context->streams[0]->codecpar);
  av.avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av.av_packet_alloc();
  AVFrame* frame = av.av_frame_alloc();
  while (av.av_read_frame(context, packet) >= 0) {
    // The decoder keeps its own reference to the data, so the packet can be released at once.
    // Taking out every ready frame before the next send keeps the decoder able to accept input.
    av.avcodec_send_packet(decoder, packet);
    av.av_packet_unref(packet);
    while (av.avcodec_receive_frame(decoder, frame) == 0) av.av_frame_unref(frame);
  }
  av.av_frame_free(&frame);
  av.av_packet_free(&packet);
  av.avcodec_free_context(&decoder);
  av.avformat_close_input(&context);
}

void BM_StreamBesideFileProtocol(benchmark::State& state) {
  // Fills the `av` function table, so it must come before any call through `av`, including those
  // in DecodeToNothing.
  LoadLibs();
  // The process id keeps two runs at the same time from overwriting each other's file.
  const std::string path = "/dev/shm/taliq-engine-bench-" + std::to_string(::getpid()) + ".mp3";
  tb::RunQuiet({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                "anoisesrc=duration=1800:sample_rate=44100:amplitude=0.3", "-ac", "2", "-c:a",
                "libmp3lame", "-b:a", "128k", path});
  std::ifstream in(path, std::ios::binary);
  // The whole file is copied into memory, about 28.8 MB (1800 s at 128 kbit/s), so neither side
  // waits for a disk.
  MemoryByteStream stream(std::string(std::istreambuf_iterator<char>(in), {}));
  // The handle number becomes part of the name that DecodeToNothing opens, so the registration has
  // to last through all the rounds. Being declared after the stream, it is also destroyed before
  // it.
  RegisteredHandle registered(HandleKind::kStream, &stream);
  const std::string name = "stream:" + std::to_string(registered.handle()) + ".mp3";
  double ours = 0, file = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      // True in pass 0 when ours goes first and in pass 1 when it does not, so each iteration runs
      // both sides once in either order.
      const bool run_ours = (pass == 0) == ours_first;
      const double start = tb::Now(tb::Clock::kThreadCpu);
      DecodeToNothing(run_ours ? name : path);
      (run_ours ? ours : file) += tb::Now(tb::Clock::kThreadCpu) - start;
    }
    ours_first = !ours_first;
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["file_s"] = file / static_cast<double>(state.iterations());
  state.counters["vs_file"] = file / ours;
  tb::ReportLoad(state);
  std::filesystem::remove(path);
  UnloadLibs();
}

constexpr int kPackets = 20000;

std::string RandomPayload() {
  // The fixed seed gives the same payload in every run.
  std::mt19937 random(7);
  std::string bytes(1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The caller owns the packet returned, with a fresh buffer holding a copy of the payload. Both
// queue rounds build packets this way inside the timed part, so the cost falls on both sides
// alike.
AVPacket* MakePacket(const std::string& payload) {
  AVPacket* packet = av.av_packet_alloc();
  av.av_new_packet(packet, static_cast<int>(payload.size()));
  std::memcpy(packet->data, payload.data(), payload.size());
  return packet;
}

double QueueRound(const std::string& payload) {
  TAVPacketQueue queue(nullptr, nullptr);
  queue.Start();
  // Wall time, since the work is spread over two threads and one thread's CPU clock would miss the
  // other's share.
  const double start = tb::Now(tb::Clock::kWall);
  std::thread producer([&] {
    for (int i = 0; i < kPackets; ++i) {
      AVPacket* packet = MakePacket(payload);
      queue.Put(packet);
      // Frees the producer's own AVPacket after Put. In MessageQueueRound the pointer itself
      // travels, so there the receiver frees it.
      av.av_packet_free(&packet);
    }
  });
  AVPacket* packet = av.av_packet_alloc();
  // One packet is reused for every Get and must be unreferenced between them. The count is tested
  // first, so no blocking Get follows the last packet.
  for (int i = 0; i < kPackets && queue.Get(packet, true) == 1; ++i) av.av_packet_unref(packet);
  producer.join();
  av.av_packet_free(&packet);
  return tb::Now(tb::Clock::kWall) - start;
}

double MessageQueueRound(const std::string& payload) {
  AVThreadMessageQueue* queue = nullptr;
  // Room for all 20,000 messages means the sender never blocks on a full queue. Each element is
  // only a pointer, copied in and out by the queue.
  av.av_thread_message_queue_alloc(&queue, kPackets, sizeof(AVPacket*));
  const double start = tb::Now(tb::Clock::kWall);
  std::thread producer([&] {
    for (int i = 0; i < kPackets; ++i) {
      AVPacket* packet = MakePacket(payload);
      av.av_thread_message_queue_send(queue, &packet, 0);
    }
  });
  for (int i = 0; i < kPackets; ++i) {
    AVPacket* packet = nullptr;
    if (av.av_thread_message_queue_recv(queue, &packet, 0) < 0) break;
    av.av_packet_free(&packet);
  }
  // The producer uses the queue until it ends, so it is joined before the queue is freed.
  producer.join();
  av.av_thread_message_queue_free(&queue);
  return tb::Now(tb::Clock::kWall) - start;
}

void BM_PacketQueueBesideThreadMessageQueue(benchmark::State& state) {
  LoadLibs();
  const std::string payload = RandomPayload();
  double ours = 0, reference = 0;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours += QueueRound(payload);
      reference += MessageQueueRound(payload);
    } else {
      reference += MessageQueueRound(payload);
      ours += QueueRound(payload);
    }
    ours_first = !ours_first;
  }
  // Total seconds over rounds and packets, in nanoseconds: 0.2 s over 20 rounds of 20,000 packets
  // would be 500 ns.
  state.counters["ours_ns_per_packet"] = ours / state.iterations() / kPackets * 1e9;
  state.counters["vs_thread_message"] = reference / ours;
  tb::ReportLoad(state);
  UnloadLibs();
}

BENCHMARK(BM_StreamBesideFileProtocol)->Iterations(4)->Unit(benchmark::kSecond);
// An even number of iterations lets each side go first equally often, here ten times each.
BENCHMARK(BM_PacketQueueBesideThreadMessageQueue)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
