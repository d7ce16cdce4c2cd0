// Loopback throughput of the blocking socket class for 1 MiB messages,
// against a plain send/recv pair on the same kind of connection. The socket
// class prints "vs_plain": the plain pair's time over its own (above 1: ours
// is faster). Both count wall time, as the work is shared with a sender thread.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/loopback_pair.h"
#include "bench/ratio.h"
#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"

namespace {

using taliq::net::TTCPBlockSocket;

constexpr size_t kMessage = 1u << 20;
constexpr double kWarmUpSeconds = 0.2;

void BM_PlainSendRecv(benchmark::State& state) {
  int sender_fd;
  int receiver_fd;
  taliq::bench::LoopbackPair(sender_fd, receiver_fd);
  const std::string message(kMessage, 'x');
  const uint64_t rounds = state.max_iterations;
  std::thread sender([&] {
    for (uint64_t i = 0; i < rounds; ++i) {
      size_t done = 0;
      while (done < kMessage) {
        const ssize_t n = send(sender_fd, message.data() + done, kMessage - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  });
  std::string buffer(kMessage, '\0');
  const double seconds = taliq::bench::TimeLoop(
      state,
      [&] {
        size_t done = 0;
        while (done < kMessage) {
          const ssize_t n = recv(receiver_fd, buffer.data() + done, kMessage - done, 0);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
      },
      taliq::bench::Clock::kWall);
  taliq::bench::Record("plain", seconds);
  sender.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
  close(sender_fd);
  close(receiver_fd);
}
// First, so that the socket class finds its figure.
BENCHMARK(BM_PlainSendRecv)->UseRealTime()->MinWarmUpTime(kWarmUpSeconds);

void BM_BlockSocket(benchmark::State& state) {
  taliq::net::InitSocketInterface("");
  TTCPBlockSocket listener;
  listener.Bind("127.0.0.1", "0");
  listener.Listen(1);
  TTCPBlockSocket sending;
  sending.Connect("127.0.0.1", std::to_string(listener.GetLocalSinPort()));
  listener.CanRead(5000);
  TTCPBlockSocket receiving;
  receiving.SetSocket(listener.Accept());
  sending.CanWrite(5000);
  sending.block(true);
  receiving.block(true);

  const std::string message(kMessage, 'x');
  const uint64_t rounds = state.max_iterations;
  std::thread sender([&] {
    for (uint64_t i = 0; i < rounds; ++i) sending.SendString(message);
  });
  std::string buffer(kMessage, '\0');
  const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
  for (auto _ : state) {
    if (receiving.RecvBufferEx(buffer.data(), static_cast<int32_t>(kMessage), 10000) !=
        static_cast<int32_t>(kMessage)) {
      state.SkipWithError("short read");
      receiving.CloseSocket();  // lets the sender fail instead of blocking
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  const double seconds = (taliq::bench::Now(taliq::bench::Clock::kWall) - start) /
                         static_cast<double>(state.iterations());
  sender.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
  taliq::bench::ReportRatio(state, "vs_plain", "plain", seconds);
}
BENCHMARK(BM_BlockSocket)->UseRealTime()->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
