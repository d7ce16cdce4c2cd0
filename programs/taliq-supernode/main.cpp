// taliq-supernode: runs the overlay's supernode server until SIGTERM or SIGINT (see README.md).
//
//   taliq-supernode [--bind ADDRESS] [--port PORT] [--start-delay MS] [--full-users N]
//                   [--peer-port PORT] [--nodes FILE] [--paced] [--offer-relays]
//                   [--profile-store FOLDER] [--profile-store-cap BYTES] [--key-store FOLDER]
//                   [--public-address ADDRESS] [--rtp-port PORT] [--no-rtp-relay]
//
// Log lines go to standard error; the first says where the server listens. Exit code 0 after a
// clean stop, 2 for bad arguments, 1 when the server could not start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/socket_interface.h"
#include "fs/folders.h"
#include "media/streaming/rtp_tunnel.h"
#include "overlay/server/router.h"
#include "platform/error_codes.h"
#include "platform/error_text.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "platform/unique_fd.h"

namespace {

using taliq::overlay::server::RouterOptions;

int g_stop_write = -1;

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(g_stop_write, &byte, 1);
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && *value <= max;
}

bool IsIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

constexpr char kUsage[] =
    "usage: taliq-supernode [--bind ADDRESS] [--port PORT] [--start-delay MS]\n"
    "                       [--full-users N] [--peer-port PORT] [--nodes FILE]\n"
    "                       [--paced] [--offer-relays] [--profile-store FOLDER]\n"
    "                       [--profile-store-cap BYTES] [--key-store FOLDER]\n"
    "                       [--public-address ADDRESS] [--rtp-port PORT] [--no-rtp-relay]\n"
    "  --rtp-port PORT   UDP port of the call relay (default 52970, RTCP on the next port)\n"
    "  --no-rtp-relay    run without the call relay\n";

// A usage error: one line naming the problem.
int Usage(std::string_view problem) {
  std::cerr << "taliq-supernode: " << problem << " (see taliq-supernode --help)\n";
  return 2;
}

// A failure before anything started: one line with the reason in words.
int Failure(std::string_view reason) {
  std::cerr << "taliq-supernode: " << reason << "\n";
  return 1;
}

// Whether this machine can bind `address`; `why` says why not.
bool Bindable(const std::string& address, std::string* why) {
  in_addr parsed{};
  ::inet_pton(AF_INET, address.c_str(), &parsed);
  const taliq::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = parsed;
  if (fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
    return true;
  }
  *why = taliq::platform::ErrorText(taliq::platform::LastError());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  RouterOptions options;
  try {
    options.nodes_file = taliq::folders::GetApplicationFolder() + "cache/nodes.dat";
  } catch (const taliq::folders::FolderError&) {
    // No home folder: no cache file to read either.
  }
  uint16_t rtp_port = 52970;
  bool rtp_relay = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--no-rtp-relay") {
      rtp_relay = false;
      continue;
    }
    if (arg == "--paced") {
      options.paced = true;
      continue;
    }
    if (arg == "--offer-relays") {
      options.supportDirectChat = true;
      continue;
    }
    const bool takes_value =
        arg == "--bind" || arg == "--port" || arg == "--start-delay" || arg == "--full-users" ||
        arg == "--peer-port" || arg == "--nodes" || arg == "--profile-store" ||
        arg == "--profile-store-cap" || arg == "--key-store" || arg == "--public-address" ||
        arg == "--rtp-port";
    if (!takes_value) return Usage("unknown option " + std::string(arg));
    if (i + 1 >= argc) return Usage(std::string(arg) + " needs a value");
    const std::string value = argv[++i];
    const auto wants = [&](std::string_view what) {
      return Usage(std::string(arg) + " wants " + std::string(what) + ", not \"" + value + "\"");
    };
    uint64_t number = 0;
    if (arg == "--bind") {
      if (!IsIpv4(value)) return wants("an IPv4 address");
      options.bind_address = value;
    } else if (arg == "--port") {
      if (!ParseNumber(value, UINT16_MAX, &number)) return wants("a port from 0 to 65535");
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--start-delay") {
      if (!ParseNumber(value, 86'400'000, &number)) return wants("milliseconds up to 86400000");
      options.start_delay = std::chrono::milliseconds(number);
    } else if (arg == "--full-users") {
      if (!ParseNumber(value, UINT32_MAX, &number)) return wants("a count of users");
      options.full_user_limit = static_cast<uint32_t>(number);
    } else if (arg == "--peer-port") {
      if (!ParseNumber(value, UINT16_MAX, &number)) return wants("a port from 0 to 65535");
      options.peer_port = static_cast<uint16_t>(number);
    } else if (arg == "--nodes") {
      options.nodes_file = value;
    } else if (arg == "--profile-store") {
      if (value.empty()) return wants("a folder");
      options.profile_store_folder = value;
    } else if (arg == "--profile-store-cap") {
      if (!ParseNumber(value, UINT64_MAX, &number)) return wants("a number of bytes");
      options.profile_store_cap = number;
    } else if (arg == "--key-store") {
      if (value.empty()) return wants("a folder");
      options.key_store_folder = value;
    } else if (arg == "--public-address") {
      if (!IsIpv4(value)) return wants("an IPv4 address");
      options.public_address = value;
    } else {
      if (!ParseNumber(value, UINT16_MAX - 1, &number) || number == 0) {
        return wants("a port from 1 to 65534");
      }
      rtp_port = static_cast<uint16_t>(number);
    }
  }
  // An address this machine does not have is refused now, not after the start delay.
  std::string why;
  if (!Bindable(options.bind_address, &why)) {
    return Failure("cannot use the address " + options.bind_address + ": " + why);
  }
  std::mutex log_mutex;
  options.log = [&log_mutex](std::string_view line) {
    std::lock_guard lock(log_mutex);
    std::cerr << line << std::endl;
  };

  // A stop signal only writes to a pipe; a waiting thread turns it into the loop's end.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  taliq::platform::UniqueFd stop_read(pipe_fds[0]);
  g_stop_write = pipe_fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // The call relay: the overlay's RTP start and stop commands open and close its tunnels. A
  // port that cannot be bound leaves the server running without it.
  std::unique_ptr<taliq::media::tsip> relay;
  if (rtp_relay && taliq::net::InitSocketInterface()) {
    relay = std::make_unique<taliq::media::tsip>(options.bind_address, rtp_port);
    if (relay->active()) {
      options.log("supernode: RTP relay on " + options.bind_address + ":" +
                  std::to_string(rtp_port) + " (udp, RTCP on the next port)");
      options.rtp_relay = relay.get();
    } else {
      options.log("supernode: RTP relay not started: cannot bind " + options.bind_address + ":" +
                  std::to_string(rtp_port) + " (" +
                  taliq::platform::ErrorText(relay->socketError()) + ")");
      relay.reset();
    }
  }

  taliq::platform::PlainLoop loop;
  taliq::platform::ScopedMainThread installed(loop);
  taliq::overlay::server::trouter server(options);
  server.Start();

  std::thread signal_waiter([&] {
    char byte = 0;
    while (::read(stop_read.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    loop.Quit();
  });
  std::thread server_watch([&] {
    server.Wait();
    loop.Quit();
  });
  loop.Run();

  // Ended by a signal or by the server itself (a failed start): either way stop both helpers.
  server.Terminate();
  server_watch.join();
  OnStopSignal(0);
  signal_waiter.join();
  if (server.tcp_port() == 0) {
    std::cerr << "taliq-supernode: the server did not start" << std::endl;
    return 1;
  }
  return 0;
}
