/*
 * Puts a DhtEngine on a thread of its own and connects it to the network, the disk and the node.
 * Execute builds the engine as a local, loads the node file and the magnet cache into it, then
 * repeats one cycle until stopped: posted steps, one datagram, an engine pass, a bounded wait. The
 * engine calls back through the DhtHost methods to send datagrams, start TCP probes and take
 * pending work. Other threads leave their work in lists under mutex_, and Post also writes the
 * eventfd that ends the wait early. On the way out the thread runs the last posted steps before it
 * saves, so their changes reach the files.
 */
#include "transfer/dht/dht_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "foundation/application_table.h"
#include "fs/folders.h"
#include "foundation/tos.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/magnet_cache.h"
#include "transfer/dht/node_file.h"

namespace taliq::transfer::dht {
namespace {

constexpr uint32_t kListenRetrySeconds = 60;
// The engine's timers count whole seconds: a pass every 100 ms keeps them on time.
constexpr int kPassWaitMs = 100;

sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  std::memcpy(&sin.sin_addr, &ip, 4);  // first octet in the low byte = network order
  return sin;
}

// A non-blocking TCP connection from the node's own address.
class SocketProbe final : public TcpProbe {
 public:
  SocketProbe(const std::string& bind_address, uint32_t ip, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in local = Address(0, 0);
    // Binding is best effort: with an unparsable address, the any-address or a failed bind, the
    // connection still starts and the system picks the local address.
    if (inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr) == 1 &&
        local.sin_addr.s_addr != INADDR_ANY) {
      (void)::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    const sockaddr_in to = Address(ip, port);
    // EINPROGRESS is the normal outcome of a non-blocking connect. Any other error closes the
    // socket, and the -1 left in fd_ makes Poll report failure.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SocketProbe() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Never blocks: 0 while the connection is undecided, 1 once it is made, -1 when it failed. The
  // socket becomes writable on success and on failure alike, so SO_ERROR has to tell them apart.
  int Poll() override {
    if (fd_ < 0) return -1;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    return error == 0 ? 1 : -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

tdht::tdht(DhtNodeSide& node, DhtThreadOptions options)
    : node_(node), options_(std::move(options)), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Empty options get their defaults here, before the file paths below are built from the cache
  // folder and the device id.
  if (!options_.now) options_.now = [] { return overlay::NodeClocks{}.unix_now(); };
  if (!options_.tick) options_.tick = [] { return TThread::GetTickCount(); };
  if (!options_.on_error) {
    options_.on_error = [](const std::string& message) { std::cerr << message << "\n"; };
  }
  if (options_.cache_folder.empty()) options_.cache_folder = folders::GetApplicationCacheFolder();
  if (options_.device_id.empty()) options_.device_id = tos().DeviceUniqueID(0);
  node_file_ = NodeFilePath(options_.cache_folder, options_.device_id);
  magnet_cache_ = options_.cache_folder + kMagnetCacheName;
  port_ = options_.port != 0 ? options_.port : node_.PeerPort();
}

// The delegated constructor binds node_ to the object itself, which stays at its address when the
// pointer then moves into owned_node_.
tdht::tdht(std::unique_ptr<DhtNodeSide> node, DhtThreadOptions options)
    : tdht(*node, std::move(options)) {
  owned_node_ = std::move(node);
}

// The thread must have ended before the descriptors close, because Execute polls both and its stop
// callback writes to wake_fd_.
tdht::~tdht() {
  Terminate();
  WaitFor();
  if (socket_ >= 0) ::close(socket_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void tdht::Post(std::function<void(DhtEngine&)> step) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(step));
  }
  // Called after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  Wake();
}

// Each write adds one to the eventfd's counter, so several wakes before the next wait merge into
// one. The result can be ignored: a write refused because the counter is full leaves it readable
// anyway.
void tdht::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void tdht::WaitForWork() {
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {socket_, POLLIN, 0}};
  if (Terminated()) return;
  if (wake_fd_ < 0 && socket_ < 0) {
    TThread::Sleep(kPassWaitMs);
    return;
  }
  // A negative descriptor is left out by poll.
  if (::poll(fds, 2, kPassWaitMs) > 0 && (fds[0].revents & POLLIN) != 0) {
    // Reading sets the counter back to zero; otherwise each later poll would return at once and
    // the loop would spin.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  }
}

void tdht::SetBootstrapCandidate(uint32_t ip, uint16_t port) {
  std::lock_guard lock(mutex_);
  candidate_ = std::make_pair(ip, port);
}

// The node's own candidate comes first, and the stored one then stays for a later call. node_ is
// called with mutex_ held, so it must not call back into SetBootstrapCandidate or Post.
std::optional<std::pair<uint32_t, uint16_t>> tdht::TakeBootstrapCandidate() {
  std::lock_guard lock(mutex_);
  if (auto from_node = node_.TakeBootstrapCandidate()) return from_node;
  return std::exchange(candidate_, std::nullopt);
}

void tdht::AddPendingMagnet(const record_file_library& record) {
  // The copy is made before locking, which keeps the allocation out of the critical section.
  auto copy = std::make_unique<overlay::record_file_library>(record);
  std::lock_guard lock(mutex_);
  pending_magnets_.push_back(std::move(copy));
}

std::vector<std::unique_ptr<overlay::record_file_library>> tdht::TakePendingMagnets() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_magnets_, {});
}

void tdht::RunPosted(DhtEngine& engine) {
  std::vector<std::function<void(DhtEngine&)>> steps;
  {
    std::lock_guard lock(mutex_);
    // The steps run from a local list without the mutex, so a step may call Post itself; what it
    // posts runs on the next pass.
    steps.swap(posted_);
  }
  for (auto& step : steps) step(engine);
}

void tdht::LoadMagnetCache(DhtEngine& engine) {
  MagnetCacheLoad cache = getMagnetFiles(magnet_cache_, options_.now());
  magnet_cache_writable_ = cache.writable;
  // Keywords are collected before the records move into the engine; the rewrite below therefore
  // reads them from engine.magnetFiles().
  for (const auto& file : cache.files) node_.AddKeywordsToPublish(node_.KeywordsOf(*file));
  engine.magnetFiles() = std::move(cache.files);
  if (cache.writable && cache.rewrite) WriteMagnetCache(magnet_cache_, engine.magnetFiles());
}

void tdht::SaveMagnetCache(DhtEngine& engine) {
  if (engine.TakeMagnetFilesChanged() && magnet_cache_writable_) {
    WriteMagnetCache(magnet_cache_, engine.magnetFiles());
  }
}

bool tdht::create_listener() {
  if (socket_ >= 0) return true;
  const uint32_t now = options_.now();
  // A failed attempt at second 1000 blocks further ones until 1060, although Execute calls this on
  // each pass without a socket. Zero means no attempt was made yet.
  if (next_listen_try_ != 0 && now < next_listen_try_) return false;
  next_listen_try_ = now + kListenRetrySeconds;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    options_.on_error(std::string("DHT: cannot make the UDP socket: ") + std::strerror(errno));
    return false;
  }
  sockaddr_in local = Address(0, port_);
  if (inet_pton(AF_INET, options_.bind_address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    options_.on_error("DHT: cannot bind UDP " + options_.bind_address + ":" +
                      std::to_string(port_) + ": " + std::strerror(errno) +
                      "; trying again in a minute");
    ::close(fd);
    return false;
  }
  // Reads the port back, since binding port 0 lets the system choose one. The engine then
  // announces the real port through PeerPort().
  socklen_t size = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(local.sin_port);
  bound_port_ = port_;
  socket_ = fd;
  return true;
}

// Datagrams are dropped without notice when there is no socket or the system cannot take them at
// once.
void tdht::Send(uint32_t ip, uint16_t port, std::string_view datagram) {
  if (socket_ < 0) return;
  const sockaddr_in to = Address(ip, port);
  (void)::sendto(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::unique_ptr<TcpProbe> tdht::StartProbe(uint32_t ip, uint16_t port) {
  return std::make_unique<SocketProbe>(options_.bind_address, ip, port);
}

void tdht::udp_Receive(DhtEngine& engine) {
  if (socket_ < 0) return;
  // The extra byte exposes oversized datagrams: one longer than 10000 bytes arrives as 10001 and
  // is dropped, instead of passing as a truncated one of legal length.
  char buffer[kMaxDatagram + 1];
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
  if (got <= 0 || static_cast<size_t>(got) > kMaxDatagram) return;
  uint32_t ip = 0;
  std::memcpy(&ip, &from.sin_addr, 4);
  engine.HandleDatagram(ip, ntohs(from.sin_port), std::string_view(buffer, static_cast<size_t>(got)));
  // The pause after each handled datagram limits intake to about 500 a second.
  TThread::Sleep(2);
}

void tdht::Execute() {
  // The delay is slept in 10 ms slices so that a stop during start-up is noticed quickly.
  for (uint32_t waited = 0; waited < options_.start_delay_ms && !Terminated(); waited += 10) {
    TThread::Sleep(10);
  }
  if (Terminated()) return;
  std::mt19937 random{std::random_device{}()};
  DhtEngine engine(*this, options_.id ? *options_.id : fill_random_id(random));
  engine.context().recheck_seconds = options_.contact_recheck_seconds;
  DHT_readnodeFile(node_file_, engine.root());
  engine.StartTimers();
  LoadMagnetCache(engine);
  // The callback holds a reference to the local engine, which is sound because the engine owns it
  // and both end with this function.
  engine.on_backup_nodes = [this, &engine] {
    DHT_writeNodeFile(node_file_, engine.root());
    SaveMagnetCache(engine);
  };
  create_listener();
  // If the stop was already requested, the callback runs right here and the first wait returns at
  // once.
  const std::stop_callback wake_on_stop(StopToken(), [this] { Wake(); });
  while (!Terminated()) {
    RunPosted(engine);
    if (socket_ < 0) create_listener();
    udp_Receive(engine);
    engine.Pass();
    WaitForWork();
  }
  RunPosted(engine);
  DHT_writeNodeFile(node_file_, engine.root());
  // Magnets still pending were never published; the cache keeps them for the next start.
  engine.AdoptPendingMagnets();
  SaveMagnetCache(engine);
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  bound_port_ = 0;
}

}  // namespace taliq::transfer::dht
