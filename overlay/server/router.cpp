/*
 * Runs the supernode server on a thread of its own: start-up, the endless pass over sockets,
 * users, timers and relays, the waits between them, and shutdown. Execute calls StartUp once, then
 * Pass until Terminate is seen, then Shutdown. The server thread owns the lists and sockets while
 * it runs. Other threads reach it through control_mutex_, control_changed_, the eventfd and
 * atomics: Terminate stops it and Inspect has it run a callback. Timers compare against tim_, the
 * tick read in Pass, while worked_ and buffered_work_ decide whether a wait is skipped.
 */
#include "overlay/server/router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/random.h"
#include "foundation/tutil.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr int kListenBacklog = 64;
// A probed port below this is replaced by a random one.
constexpr uint16_t kLowestKeptPort = 5000;
constexpr uint16_t kRandomPortBase = 5010;
// Random gives 0 to 59999 here, so the ports run from 5010 to 65009 and fit 16 bits.
constexpr uint32_t kRandomPortSpan = 60000;
constexpr uint32_t kHalfSecond = 500;
constexpr uint32_t kFiveSeconds = 5000;
constexpr uint32_t kMinute = 60000;
// One send of a burst takes at most 256 frames.
constexpr uint32_t kBurstPassesPerSocketPass = 255;
constexpr uint32_t kBurstPassesPerClockRead = 16;
constexpr size_t kLoginKeySize = 128;
// Of the handshake reply: at most 19 known supernodes, and linked ones up to 20 in all when
// fewer than 10 known ones were taken. 20 entries keep the body within its 141 bytes.
constexpr size_t kReplyKnownEntries = 19;
constexpr size_t kReplyFewKnown = 10;
constexpr size_t kReplyEntries = 20;
// The bytes after the length and kind fields: 2 for users, 2 for linked supernodes, 128 of key, 2
// of my_sc_ and 1 of my_ca_. A change to any field in fill_prelogin_buffer must change this too.
constexpr uint16_t kSupernodeReplyLength = 135;
constexpr uint8_t kSupernodeReplyKind = '4';

// The 32-bit count wraps after about 49.7 days. Ticks are therefore compared by unsigned
// difference, which stays right across the wrap, and not by which is larger.
uint32_t SteadyTick() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint16_t RandomPort() { return static_cast<uint16_t>(kRandomPortBase + Random(kRandomPortSpan)); }

// The port the system gives a TCP socket bound to port 0 on any address; 0 when none opens.
uint16_t ProbePort() {
  // Closed on return, which frees the port for the real bind. Another program may take it in
  // between; createsockets then moves on to a random port.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool ParseAddress(const std::string& dotted, in_addr* address) {
  return ::inet_pton(AF_INET, dotted.c_str(), address) == 1;
}

// Gives an empty descriptor when any step fails; a socket that was already open is closed on the
// way out.
platform::UniqueFd BoundSocket(int type, const in_addr& address, uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  const int on = 1;
  // Lets the listener bind again while old connections of the port are in TIME_WAIT. A UDP socket
  // does without it, since on Linux the option could let two sockets share one port.
  if (type == SOCK_STREAM) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = address;
  sin.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return platform::UniqueFd();
  if (type == SOCK_STREAM && ::listen(fd.get(), kListenBacklog) != 0) return platform::UniqueFd();
  return fd;
}

}  // namespace

// tick_ is built from the member options_, because the parameter has been moved from by then.
// options_ must stay declared before tick_.
trouter::trouter(RouterOptions options)
    : options_(std::move(options)),
      tick_(options_.tick ? options_.tick : std::function<uint32_t()>(SteadyTick)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  InstallKeyRegistrations();
}

// Shutdown runs here as well for a server that was never started. After a normal run it finds the
// lists already empty.
trouter::~trouter() {
  Terminate();
  Wait();
  Shutdown();
}

void trouter::Start() {
  thread_ = std::thread([this] { Execute(); });
}

// The flag changes under the mutex so that a thread between testing it and going to sleep cannot
// miss the notification. The eventfd ends a wait in poll, which the condition variable cannot
// reach, and it stays readable until someone reads it.
void trouter::Terminate() {
  {
    std::lock_guard lock(control_mutex_);
    terminated_ = true;
  }
  control_changed_.notify_all();
  if (wake_.get() >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
}

void trouter::Wait() {
  if (thread_.joinable()) thread_.join();
}

// Four separate loads, so the numbers may come from different moments of a running pass.
RouterCounters trouter::counters() const {
  return {passes_.load(), half_second_runs_.load(), five_second_runs_.load(),
          minute_runs_.load()};
}

uint32_t trouter::Now() const { return tick_(); }

void trouter::Log(std::string_view line) const {
  if (options_.log) options_.log(line);
}

// Terminate cuts the start delay short but does not skip StartUp. The flag is tested after a pass,
// so a successful StartUp is followed by at least one.
void trouter::Execute() {
  {
    std::unique_lock lock(control_mutex_);
    control_changed_.wait_for(lock, options_.start_delay, [this] { return terminated_.load(); });
  }
  if (!StartUp()) return;
  for (;;) {
    Pass();
    if (Terminated()) break;
  }
  Shutdown();
}

// The order matters: fill_prelogin_buffer copies the values of set_pin and the login key, so both
// come before it. Inspections open last, so no caller sees a half-built server.
bool trouter::StartUp() {
  init_base();
  if (!createsockets()) {
    Shutdown();
    return false;
  }
  getLocalIp();
  set_pin();
  sup_unencrypted_login_key_ = SecureRandomBytes(kLoginKeySize);
  gen_keys();
  gen_out_key();
  init_server();
  fill_prelogin_buffer();
  load_cached_supernodes();
  started_ = true;
  {
    std::lock_guard lock(control_mutex_);
    accepting_inspections_ = true;
  }
  return true;
}

void trouter::init_base() {
  // The size is given because the text holds zero bytes. The leading 5 counts what follows the
  // third byte: 2 zero bytes, the 2-byte build number and a final zero.
  end_of_sync_.assign("\x05\x00\x91\x00\x00", 5);
  wire::PutU16(end_of_sync_, BuildNumber());
  end_of_sync_ += '\0';
  NewRandomBytes();
}

void trouter::NewRandomBytes() {
  // 1 to 250, so neither byte is ever 0.
  byte1_ransend_ = static_cast<uint8_t>(1 + Random(250));
  byte1_ransend2_ = static_cast<uint8_t>(1 + Random(250));
}

// Returns false only for an unusable bind address, which no retry could cure, or on Terminate. A
// port that cannot be bound is given up for random ones, with 50 ms between tries. A failed UDP
// bind does not fail the start, since check_Halfsecond tries it again.
bool trouter::createsockets() {
  in_addr address{};
  if (!ParseAddress(options_.bind_address, &address)) {
    Log("supernode: the bind address \"" + options_.bind_address + "\" is no IPv4 address");
    return false;
  }
  uint16_t port = options_.port;
  if (port == 0) {
    port = options_.probe_port ? options_.probe_port() : ProbePort();
    if (port < kLowestKeptPort) port = RandomPort();
  }
  for (;;) {
    server_socket_tcp_ = BoundSocket(SOCK_STREAM, address, port);
    if (server_socket_tcp_.get() >= 0) break;
    Log("supernode: cannot listen on " + options_.bind_address + ":" + std::to_string(port) +
        " (" + std::strerror(errno) + "), trying another port");
    std::unique_lock lock(control_mutex_);
    if (control_changed_.wait_for(lock, std::chrono::milliseconds(50),
                                  [this] { return terminated_.load(); })) {
      return false;
    }
    port = RandomPort();
  }
  my_tcp_port_ = port;
  BindUdp();
  // Published after the UDP bind: a caller that sends a datagram as soon as it sees the port
  // would otherwise lose it to a socket not bound yet.
  port_ = port;
  Log("supernode: listening on " + options_.bind_address + ":" + std::to_string(port) +
      (udp_bound_ ? " (tcp and udp)" : " (tcp; udp not bound yet)"));
  return true;
}

// Uses the TCP port, so it must run after my_tcp_port_ is set.
bool trouter::BindUdp() {
  in_addr address{};
  if (!ParseAddress(options_.bind_address, &address)) return false;
  UDP_socket_ = BoundSocket(SOCK_DGRAM, address, my_tcp_port_);
  udp_bound_ = UDP_socket_.get() >= 0;
  if (!udp_bound_) {
    Log("supernode: cannot bind udp port " + std::to_string(my_tcp_port_) + " (" +
        std::strerror(errno) + "), retrying");
  }
  return udp_bound_;
}

void trouter::getLocalIp() {
  mylocalip_dword_.assign(4, '\0');
  locip_ = 0;
  in1_decrypt_ = in2_decrypt_ = 0;
  const std::string& own =
      options_.public_address.empty() ? options_.bind_address : options_.public_address;
  in_addr address{};
  if (!ParseAddress(own, &address) || address.s_addr == 0) return;
  std::memcpy(mylocalip_dword_.data(), &address.s_addr, 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(mylocalip_dword_.data());
  locip_ = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
  in1_decrypt_ = static_cast<uint16_t>(locip_ & 0xFFFF);
  in2_decrypt_ = static_cast<uint16_t>(locip_ >> 16);
}

// 1 to 254 and 1 to 65534: neither value is 0 or has all its bits set.
void trouter::set_pin() {
  my_ca_ = static_cast<uint8_t>(1 + Random(254));
  my_sc_ = static_cast<uint16_t>(1 + Random(65534));
}

// The salt has 6 to 22 bytes. my_key_out_ is derived from it, so the two must change together.
void trouter::gen_out_key() {
  my_salt_key_str_.resize(6 + Random(17));
  for (char& byte : my_salt_key_str_) byte = static_cast<char>(Random(256));
  my_key_out_ = SaltKey(my_salt_key_str_);
}

// All timers start at the same tick, so the first half-second run comes 500 ms later and not in
// the first pass.
void trouter::init_server() {
  tim_ = start_time_ = last_Halfsecond_ = last_5_sec_ = last_minute_ = Now();
}

void trouter::fill_prelogin_buffer() {
  HandshakeReply reply;
  reply.kind = REPLY_NORMAL;
  // Held at 65535 instead of wrapping: 70,000 users would otherwise be sent as 4464.
  reply.users = static_cast<uint16_t>(std::min<size_t>(user_list_.size(), UINT16_MAX));
  reply.sc = my_sc_;
  reply.fc = my_ca_;
  std::vector<const AvSupernode*> known;
  for (const auto& node : avSupernodes_) known.push_back(node.get());
  // With more than 20 known nodes the order is mixed, so the 19 places do not go to the front of
  // the list every time. Only the pointers move; avSupernodes_ keeps its order.
  if (known.size() > kReplyEntries) {
    for (size_t i = 0; i < known.size(); ++i) std::swap(known[i], known[Random(known.size())]);
  }
  for (const AvSupernode* node : known) {
    if (reply.supernodes.size() >= kReplyKnownEntries) break;
    if (node->time_stamp != 0) reply.supernodes.push_back({node->ip, node->port});
  }
  // With 9 known nodes taken, up to 11 linked ones follow, 20 in all; with 10 or more, none do.
  if (reply.supernodes.size() < kReplyFewKnown) {
    std::vector<const Tsupernode*> linked;
    for (const auto& node : LinkedSupernodes_) {
      if (node->state == TSupernodeState::SYNCHED) linked.push_back(node.get());
    }
    std::sort(linked.begin(), linked.end(), [](const Tsupernode* a, const Tsupernode* b) {
      return sortSupLeastUsersFirst(*a, *b) < 0;
    });
    for (const Tsupernode* node : linked) {
      if (reply.supernodes.size() >= kReplyEntries) break;
      reply.supernodes.push_back({node->ip, node->port});
    }
  }
  prelogin_fields_ = reply;

  supernode_prelogin_.clear();
  wire::PutU16(supernode_prelogin_, kSupernodeReplyLength);
  wire::PutU8(supernode_prelogin_, kSupernodeReplyKind);
  wire::PutU16(supernode_prelogin_, reply.users);
  wire::PutU16(supernode_prelogin_,
               static_cast<uint16_t>(std::min<size_t>(LinkedSupernodes_.size(), UINT16_MAX)));
  std::string key = sup_unencrypted_login_key_;
  // Pads or cuts the key to exactly 128 bytes, which the fixed length field counts on.
  key.resize(kLoginKeySize, '\0');
  supernode_prelogin_ += key;
  wire::PutU16(supernode_prelogin_, my_sc_);
  wire::PutU8(supernode_prelogin_, my_ca_);
}

void trouter::Pass() {
  ++passes_;
  // While users hold whole frames, passes run back to back on those frames; most of them
  // leave the sockets alone, whose calls would cost more than the frames' own work.
  if (options_.paced || !buffered_work_) {
    socket_pass_countdown_ = 0;
    in_burst_ = false;
  } else {
    in_burst_ = socket_pass_countdown_ != 0;
    // From 0, one socket pass sets 255; the next 255 passes count down to 0 in burst, and then the
    // sockets get their turn again. Within the burst the clock is read at 240, 224 and so on down
    // to 0.
    socket_pass_countdown_ = in_burst_ ? socket_pass_countdown_ - 1 : kBurstPassesPerSocketPass;
  }
  // Burst passes read the clock only every 16th time: on some virtual machines a read costs
  // more than a frame's work, and timers then run late by at most 15 frames' work.
  if (!in_burst_ || socket_pass_countdown_ % kBurstPassesPerClockRead == 0) tim_ = Now();
  if (!in_burst_) {
    bool connection_waiting = true;
    bool datagram_waiting = true;
    if (!options_.paced) ProbeListeners(&connection_waiting, &datagram_waiting);
    if (connection_waiting) accept();
    receive_sockets();
    if (datagram_waiting) receiveUDP();
    supernodesDeal();
  }
  if (!Terminated()) {
    LoopWait(10);
    receive_users();
    if (!Terminated()) {
      LoopWait(5);
      check_Halfsecond();
      relayingSockets_deal();
    }
  }
  RunInspections();
}

// Both flags keep the caller's true when poll fails, so the sockets are then tried anyway. An
// unbound UDP socket has a negative descriptor, which poll skips, and so reports no datagram.
void trouter::ProbeListeners(bool* connection_waiting, bool* datagram_waiting) {
  pollfd fds[2] = {{server_socket_tcp_.get(), POLLIN, 0}, {UDP_socket_.get(), POLLIN, 0}};
  if (::poll(fds, 2, 0) < 0) return;
  *connection_waiting = fds[0].revents != 0;
  *datagram_waiting = fds[1].revents != 0;
}

void trouter::check_Halfsecond() {
  if (tim_ - last_Halfsecond_ < kHalfSecond) return;
  // Set to the present tick and not moved on by 500, so a long stall leads to one run and not to a
  // series that catches up.
  last_Halfsecond_ = tim_;
  ++half_second_runs_;
  CheckSync();
  AvSupernodeDeal();
  if (!udp_bound_) BindUdp();
  push_limiter_.Prune(tim_);
  send_key_registrations();
  if (profile_store_) profile_store_->Sweep(tim_);
  // Tested only in half-second runs and strictly above: with runs exactly 500 ms apart, 5000 is
  // not enough and it fires at 5500.
  if (tim_ - last_5_sec_ > kFiveSeconds) {
    last_5_sec_ = tim_;
    ++five_second_runs_;
    CheckSync();
  }
  if (!Terminated()) check_60_second();
}

void trouter::check_60_second() {
  if (tim_ - last_minute_ < kMinute) return;
  last_minute_ = tim_;
  ++minute_runs_;
  check_ghost();
  pingSupernodes();
  dropunresponsiveServeRs();
  CheckSync();
  // Rebuilt after the calls above, so the reply shows the lists as they left them.
  fill_prelogin_buffer();
  CheckSync();
  NewRandomBytes();
}

void trouter::CheckSync() {
  // Unpaced, every wait below ends at once while there is work in hand; the tick is not
  // even read then.
  if (!options_.paced && HasWorkInHand()) return;
  // Picks the wait from the tick: 0 to 9 gives 25 ms, 10 to 39 gives 10, 40 to 79 gives 3, and the
  // rest none. Tick 1050 gives 1064 % 200 = 64, so 3 ms; tick 1000 gives 986 % 200 = 186 and
  // returns at once.
  const uint32_t x = (Now() ^ 50) % 200;
  int milliseconds;
  if (x > 150) return;
  if (x < 10) {
    milliseconds = 25;
  } else if (x < 40) {
    milliseconds = 10;
  } else if (x < 80) {
    milliseconds = 3;
  } else {
    // A wait of at most 0 ms: only the paced loop gives up the processor here.
    if (options_.paced) std::this_thread::yield();
    return;
  }
  if (options_.paced) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  WatchSockets();
  PollWait(milliseconds);
}

void trouter::LoopWait(int milliseconds) {
  if (options_.paced) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  // Read before worked_ is cleared: work noted since the last LoopWait skips this one wait, while
  // buffered_work_ goes on skipping waits for as long as it is set.
  const bool busy = HasWorkInHand();
  worked_ = false;
  if (busy) return;
  WatchSockets();
  PollWait(milliseconds);
}

bool trouter::HasWorkInHand() const { return worked_ || buffered_work_; }

// Built afresh for each wait, since the lists change between waits. Writing is watched only where
// bytes are queued; an idle socket is nearly always writable and would end every wait at once.
void trouter::WatchSockets() {
  poll_fds_.clear();
  auto watch = [this](int fd, bool write) {
    if (fd >= 0) poll_fds_.push_back({fd, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0});
  };
  watch(wake_.get(), false);
  watch(server_socket_tcp_.get(), false);
  watch(UDP_socket_.get(), false);
  for (const auto& pending : socket_list_) watch(pending->fd.get(), !pending->outgoing.empty());
  for (const auto& user : user_list_) watch(user->socket.get(), !user->out_buffer.empty());
  // A relay is read only while its user takes its packets.
  for (const auto& relay : listRelayingSockets_) {
    // The limit of 2 must match StepRelayIn. If a relay that is not being read were watched for
    // input, its unread bytes would end each wait immediately.
    const short events = static_cast<short>((relay->owner->out_buffer.size() < 2 ? POLLIN : 0) |
                                            (relay->pending.empty() ? 0 : POLLOUT));
    // Left out altogether when nothing is wanted, because poll reports a hang-up even for a socket
    // with no events asked.
    if (events != 0) poll_fds_.push_back({relay->socket.get(), events, 0});
  }
  WatchSupernodeSockets(watch);
}

void trouter::PollWait(int milliseconds) {
  if (poll_fds_.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  ::poll(poll_fds_.data(), poll_fds_.size(), milliseconds);
}

// Copies the fields, so the views stay valid after the users change. The relay list is walked once
// per user.
std::vector<UserView> trouter::Users() const {
  std::vector<UserView> views;
  for (const auto& user : user_list_) {
    UserView view;
    view.nick = user->nick;
    view.agent = user->agent;
    view.location_id = user->location_id;
    view.pins = user->pins.Items();
    view.ip = user->ip;
    view.port = user->port;
    view.nat_port = user->NATport;
    view.result_id = user->result_id;
    view.speed = user->speed;
    view.upload_count = user->upload_count;
    view.max_uploads = user->max_uploads;
    view.queue_length = user->queue_length;
    view.logged_in = user->logtime != 0;
    view.plain = user->noCrypt;
    view.stream_scrambled = user->encrypted_out;
    view.disconnect = user->disconnect;
    std::copy(std::begin(user->SSRC), std::end(user->SSRC), view.ssrc);
    view.udp_transfer_port = user->UDPTransferPort;
    view.support_direct_chat = user->supportDirectChat;
    view.relays = static_cast<size_t>(
        std::count_if(listRelayingSockets_.begin(), listRelayingSockets_.end(),
                      [&](const auto& relay) { return relay->owner == user.get(); }));
    view.shared_count = user->shared_count;
    view.share_blocked = user->shareBlocked;
    view.num_special = user->num_special;
    view.open_searches = user->searches.size();
    views.push_back(std::move(view));
  }
  return views;
}

// The callback runs on the server thread with control_mutex_ held, so it must not call Inspect or
// Terminate. Called from the server thread itself, Inspect would wait for a pass that cannot come.
// False means the server was not accepting or shut down before the look.
bool trouter::Inspect(const std::function<void(const std::vector<UserView>&)>& look) {
  Inspection inspection{look};
  std::unique_lock lock(control_mutex_);
  if (!accepting_inspections_) return false;
  inspections_.push_back(&inspection);
  inspections_waiting_.store(true, std::memory_order_release);
  control_changed_.wait(lock, [&] { return inspection.done || !accepting_inspections_; });
  if (!inspection.done) {
    // The queue holds a pointer to this function's local variable, so it must be gone before the
    // return.
    std::erase(inspections_, &inspection);
    return false;
  }
  return true;
}

void trouter::RunInspections() {
  // Every pass looks; the lock is taken only when a look was asked for.
  if (!inspections_waiting_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(control_mutex_);
  // Cleared under the lock, before the queue is emptied: a request added later sets it again and
  // is found by the next pass.
  inspections_waiting_.store(false, std::memory_order_relaxed);
  if (inspections_.empty()) return;
  const std::vector<UserView> users = Users();
  while (!inspections_.empty()) {
    Inspection* inspection = inspections_.front();
    inspections_.pop_front();
    inspection->look(users);
    inspection->done = true;
  }
  lock.unlock();
  // Each caller waits for its own done flag on the shared condition variable, so all of them are
  // woken.
  control_changed_.notify_all();
}

// Inspections are closed first, so that waiting callers return false instead of hanging. Relays go
// before users because their owner pointers point into user_list_, and free_user_stuff runs for
// each user while the index still exists.
void trouter::Shutdown() {
  {
    std::lock_guard lock(control_mutex_);
    accepting_inspections_ = false;
  }
  control_changed_.notify_all();
  server_socket_tcp_ = platform::UniqueFd();
  UDP_socket_ = platform::UniqueFd();
  udp_bound_ = false;
  socket_list_.clear();
  listRelayingSockets_.clear();
  for (auto& user : user_list_) free_user_stuff(*user);
  user_list_.clear();
  LinkedSupernodes_.clear();
  avSupernodesTrying_.clear();
  avSupernodes_.clear();
  UnreliableSupernodes_.clear();
  index_.FreeHashLists();
  shared_count_ = 0;
  search_.clear();
  started_ = false;
}

}  // namespace taliq::overlay::server
