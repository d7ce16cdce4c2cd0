/*
 * Runs the leaf's link loop and the send queues behind it. After setup, Execute repeats one pass:
 * periodic steps, flush, receive, then a wait on the sockets and an eventfd. Outgoing frames enter
 * through sendback or queue_locked, wait in a queue per link and leave in flush_socket; arriving
 * bytes collect in the socket's buffstr, where receive_link cuts them into frames for
 * process_command. A failing link is first marked SessDisconnected, and a later receive() removes
 * it and returns its record to the cache. The send mutex guards the link list, states, queues and
 * announced values.
 */
#include "overlay/link/tpeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <utility>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/socket_tcp_calls.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/link/link_queue.h"
#include "overlay/node.h"
#include "overlay/packet.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "platform/error_codes.h"

namespace taliq::overlay {
namespace {

// Tested only inside the ten-second step, so the real period is a multiple of that step. With
// steps 10106 ms apart, the third comes at 30318 ms, which is over 30207.
constexpr uint32_t kThirtySecondsMs = 30207;
// Tested only inside the thirty-second step: two of those, 60636 ms in the example above, pass
// 60411, so minute_step runs on every second one.
constexpr uint32_t kMinuteMs = 60411;
constexpr uint32_t kSilentLinkMs = 600000;
constexpr uint32_t kElectionMs = 600000;
constexpr uint32_t kSupernodesDumpMs = 2700000;
constexpr uint32_t kStatusAfterLoginMs = 20000;
constexpr uint32_t kStatusIntervalMs = 60000;
// Limits how long one link may keep receive_link busy before the other links and the flush get
// their turn.
constexpr uint32_t kReceiveTurnMs = 100;
constexpr size_t kReceiveBufferSize = 65536;
// Bytes of whole queued frames one send carries: one system call per frame would cost more
// than the frames themselves.
constexpr size_t kSendGatherBytes = 65536;

}  // namespace

// The loop runs a step when elapsed > period, so the first due tick is period + 1 after the stamp.
// With now 1000, stamp 700 and period 333, elapsed is 300 and the answer 34; at 1034 elapsed is
// 334 and the step runs. Unsigned subtraction keeps elapsed right when the tick wraps.
uint32_t LinkStepDueIn(uint32_t now, const LinkStepStamps& last) {
  const auto due_in = [now](uint32_t stamp, uint32_t period) -> uint32_t {
    const uint32_t elapsed = now - stamp;
    return elapsed > period ? 0 : period + 1 - elapsed;
  };
  return std::min({due_in(last.third_of_second, kThirdOfSecondMs),
                   due_in(last.second, kSecondMs), due_in(last.ten_seconds, kTenSecondsMs)});
}

std::string CompressAnsiString(std::string_view text) {
  // compressBound gives the worst-case output size. compress2 then overwrites `size` with the
  // bytes really written, and the final resize cuts the string to that.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// If eventfd fails, wake_fd_ is negative: WakeLoop returns early and poll skips the entry, so the
// loop then wakes on sockets and timeouts alone.
tpeer::tpeer(tzelk& node, LinkOptions options)
    : node_(node), options_(std::move(options)), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The thread must have ended before wake_fd_ is closed, because the loop polls it and the stop
// callback writes to it.
tpeer::~tpeer() {
  Terminate();
  WaitFor();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Nobody notifies the local condition variable and the predicate stays false, so the wait ends on
// the timeout or on a stop request. Callers check Terminated() afterwards if they need to know
// which.
void tpeer::Pause(uint32_t ms) {
  if (ms == 0) return;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, StopToken(), std::chrono::milliseconds(ms), [] { return false; });
}

// An exception that reaches this point ends here, so the caller's own step goes on. When sync_vars
// fails, for example, status_step still reports the values announced before.
void tpeer::RunMain(const std::function<void()>& step) {
  try {
    Synchronize(step);
  } catch (...) {
  }
}

// Links already marked SessDisconnected still count until receive() takes them off the list.
size_t tpeer::connected_count() const {
  std::lock_guard lock(node_.link_send_mutex());
  return connected_nodes_.size();
}

size_t tpeer::queued_frames() const {
  std::lock_guard lock(node_.link_send_mutex());
  size_t count = 0;
  for (const auto& [link, queue] : queues_) count += queue.size();
  return count;
}

std::string tpeer::my_localip() const {
  std::lock_guard lock(address_mutex_);
  return my_localip_;
}

void tpeer::Execute() {
  Pause(options_.start_pause_ms);
  if (Terminated()) return;
  // A failure in the setup does not keep the loop from starting; it then runs with whatever was
  // set by that point.
  try {
    init_vars();
    if (SupernodeCache* cache = node_.aval_nodes()) {
      cache->peers_loadfromdisk(node_.store(), node_.BootstrapLines());
    }
    RunMain([this] { sync_vars(); });
  } catch (...) {
  }
  {
    // Set before Attach, since sendback refuses every frame while lists_ready_ is false.
    std::lock_guard lock(node_.link_send_mutex());
    lists_ready_ = true;
  }
  node_.port().Attach(this);
  // A stop request ends the wait at once.
  const std::stop_callback wake_on_stop(StopToken(), [this] { WakeLoop(); });
  while (!Terminated()) {
    try {
      // One tick value serves the whole pass, so the steps compare their stamps with the same
      // time.
      tempo_ = node_.clocks().tick();
      if (tempo_ - stamps_.third_of_second > kThirdOfSecondMs) {
        stamps_.third_of_second = tempo_;
        third_of_second_step();
      }
      if (tempo_ - stamps_.second > kSecondMs) {
        stamps_.second = tempo_;
        second_step();
      }
      if (tempo_ - stamps_.ten_seconds > kTenSecondsMs) {
        stamps_.ten_seconds = tempo_;
        ten_second_step();
      }
      // The flush follows the steps, so frames they queue leave in the same pass. Frames queued by
      // handlers during receive() go out on the next one.
      flush_socket();
      receive();
    } catch (...) {
    }
    // Between the steps the loop sleeps until a link has something to read or write, a frame
    // is queued or the next step is due: an idle link costs a few passes a second.
    WaitForWork(receive_pending_ ? 0 : LinkStepDueIn(node_.clocks().tick(), stamps_));
  }
  // Detached before shutdown() empties the lists, so the port stops forwarding here first.
  node_.port().Detach();
  try {
    shutdown();
  } catch (...) {
  }
}

void tpeer::init_vars() {
  {
    std::lock_guard lock(address_mutex_);
    my_localip_.clear();
  }
  Pause(options_.init_pause_ms);
  Sleep(10);
  buffer_ricezione_.assign(kReceiveBufferSize, '\0');
  peer_disconnected_ = false;
  m_is_firewalled_ = 5;
  m_firewall_tests_ = 0;
  const uint32_t now = node_.clocks().tick();
  // Starting from `now` makes each step run for the first time one period later, not on the first
  // pass.
  stamps_ = {now, now, now};
  last_30_sec_ = now;
  last_status_click_ = last_check_election_ = last_supernodes_dump_ = now;
  // Zero means "not run yet": minute_step then starts the connectivity probe as soon as it sees a
  // link, without the 20-minute wait.
  last_check_random_supernode_ = 0;
  bind_address_ = options_.bind_address;
  // An address given in the options wins. The stored setting counts only if it is text that parses
  // as an IP; otherwise bind_address_ stays empty.
  if (bind_address_.empty()) {
    if (tuid* uid = node_.store()) {
      const Value setting = uid->GetConfigValue("overlay_bind_address");
      if (setting.is_text() && is_ip(setting.AsText())) bind_address_ = setting.AsText();
    }
  }
  map_ports();
}

void tpeer::map_ports() {
  tuid* uid = node_.store();
  if (!uid) return;
  // The port-map table is a stub: its add and remove answer 0 and change nothing, so mapping
  // always succeeds.
  uid->mapped = true;
}

// Collects into a local first, so a throw halfway leaves the former announced_ whole, and readers
// under the send mutex see one consistent set.
void tpeer::sync_vars() {
  Announced values;
  values.uploads = static_cast<uint8_t>(node_.numero_upload.load());
  // Announced in units of 100 and narrowed to 16 bits: 25600 becomes 256.
  values.speed = static_cast<int16_t>(node_.velocita_up.load() / 100);
  values.queue_length = node_.queue_length.load();
  values.device_id = node_.DeviceId();
  if (tuid* uid = node_.store()) {
    const Value limit = uid->GetLocationValue(values.device_id, "limite_upload");
    values.slot_limit = static_cast<uint8_t>(limit.AsInt());
    const Value port = uid->GetConfigValue("port_" + std::to_string(CurrentApplicationID.load()));
    values.port = static_cast<int16_t>(port.AsInt());
    values.pin = node_.OwnPin();
    // Without a valid pin `keys` stays null.
    if (identity::pin_validate(values.pin)) values.keys = uid->AccountKeyPair();
    values.registering = !uid->fauth();
    if (!values.registering) {
      const int32_t count = uid->contacts(false);
      for (int32_t i = 0; i < count; ++i) {
        Value pin;
        if (uid->GetContactByIndexValue(i, "pin", pin, false)) values.contacts.push_back(pin.AsText());
      }
    }
  }
  // Taken just for the move, so the store lookups above do not hold up senders.
  std::lock_guard lock(node_.link_send_mutex());
  announced_ = std::move(values);
}

// With five links up neither branch runs. While links are unwanted, disconnect() is called on
// every step and returns at once after the first teardown.
void tpeer::third_of_second_step() {
  try {
    RunMain([this] { sync_GUI(); });
    if (should_connect_.load() && connected_count() < kConnectedLevel) {
      connect();
    } else if (!should_connect_.load()) {
      disconnect();
    }
  } catch (...) {
  }
}

// Each part has its own try, so a failing status report does not cancel the firewall tests.
void tpeer::second_step() {
  try {
    status_step();
  } catch (...) {
  }
  try {
    deal_test_firewall();
  } catch (...) {
  }
}

void tpeer::ten_second_step() {
  if (tempo_ - last_30_sec_ > kThirtySecondsMs) {
    last_30_sec_ = tempo_;
    thirty_second_step();
  }
}

void tpeer::thirty_second_step() {
  proxy_keepalive();
  if (tempo_ - last_status_click_ > kMinuteMs) minute_step();
}

void tpeer::minute_step() {
  last_status_click_ = tempo_;
  bool any_link = false;
  {
    std::lock_guard lock(node_.link_send_mutex());
    any_link = !connected_nodes_.empty();
    for (tkorv_node* link : connected_nodes_) {
      // Marking is enough here: receive() later in this pass drops the link and returns its record
      // to the cache. The list itself must not change inside this loop.
      if (link->state == FSTSessionState::SessEstablished && tempo_ - link->last > kSilentLinkMs) {
        link->state = FSTSessionState::SessDisconnected;
      }
    }
  }
  if (tempo_ - last_check_election_ >= kElectionMs && any_link) {
    // This leaf never becomes a supernode by itself: the check only keeps its stamp.
    last_check_election_ = tempo_;
  }
  // The probe repeats after 1200000 ms, 20 minutes, and needs at least one link. A link marked
  // silent just above still counts, as any_link was read before.
  if ((last_check_random_supernode_ == 0 || tempo_ - last_check_random_supernode_ >= 1200000) &&
      any_link) {
    last_check_random_supernode_ = tempo_;
    start_tconnect();
  }
  // The stamp moves even when there is no cache, so the next try comes a full 45 minutes later.
  if (tempo_ - last_supernodes_dump_ >= kSupernodesDumpMs) {
    if (SupernodeCache* cache = node_.aval_nodes()) cache->peers_savetodisk(node_.store());
    last_supernodes_dump_ = tempo_;
  }
}

void tpeer::status_step() {
  // Must come before the lock below: sync_vars takes the send mutex on the main thread, and
  // holding it here while waiting for that would deadlock.
  RunMain([this] { sync_vars(); });
  std::lock_guard lock(node_.link_send_mutex());
  const StatusReport status{announced_.uploads, announced_.slot_limit, announced_.queue_length,
                            static_cast<uint16_t>(announced_.speed)};
  const std::string payload = BuildStatus(status);
  for (tkorv_node* link : connected_nodes_) {
    if (link->state != FSTSessionState::SessEstablished) continue;
    // Both conditions must hold. A link whose logtime is 100000 gets its first report no earlier
    // than tick 120001, and later ones at least 60000 ms apart.
    if (tempo_ - link->logtime > kStatusAfterLoginMs &&
        tempo_ - link->last_out_stats >= kStatusIntervalMs) {
      link->last_out_stats = tempo_;
      queue_locked(*link, CMD_STATUS, payload);
    }
  }
}

// Goes just to established links whose socket has a SOCKS address; direct links get nothing here.
void tpeer::proxy_keepalive() {
  std::lock_guard lock(node_.link_send_mutex());
  const std::string payload = BuildProxyKeepAlive({announced_.uploads, announced_.slot_limit});
  for (tkorv_node* link : connected_nodes_) {
    if (link->state == FSTSessionState::SessEstablished && link->socket_ &&
        !link->socket_->SocksIP().empty()) {
      queue_locked(*link, CMD_PROXY_KEEPALIVE, payload);
    }
  }
}

void tpeer::log_state() {
  RunMain([this] {
    node_.logon_time = 0;
    refresh_requested_ = true;
  });
  logontime_ = 0;
}

void tpeer::disconnect() {
  // Makes the repeated calls from third_of_second_step cheap. The flag is set near the end, so a
  // teardown that throws before that is tried again.
  if (peer_disconnected_.load()) return;
  // The local address tells whether the node was online, so it must be read before the next line
  // resets it.
  if (node_.localip() != "0.0.0.0") RunMain([this] { node_.DoOnDisconnect(); });
  node_.set_localip("0.0.0.0");
  if (LinkedSupernodes* linked = node_.fMySupernodes()) linked->mysupernodes_clear();
  std::vector<tkorv_node*> links;
  {
    std::lock_guard lock(node_.link_send_mutex());
    // Once the lists are swapped out under the mutex, sendback finds no link to queue on, and the
    // records can be handed back without holding the lock.
    links.swap(connected_nodes_);
    queues_.clear();
  }
  const uint32_t now = node_.clocks().unix_now();
  SupernodeCache* cache = node_.aval_nodes();
  // last_attempt is put 1200 seconds into the past while last_seen becomes now; both are set
  // before the cache takes the record.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    (*it)->last_attempt = now - 1200;
    (*it)->last_seen = now;
    if (cache) cache->peers_putDisconnected(**it);
  }
  transfers_.clear();
  doIdle_in_connecting();
  peer_disconnected_ = true;
  log_state();
}

void tpeer::shutdown() {
  // The connectivity probe writes cache records too; it ends before the links' records change.
  stop_tconnect();
  std::vector<tkorv_node*> links;
  {
    std::lock_guard lock(node_.link_send_mutex());
    // From here on sendback returns false, also for callers that were already past the port when
    // it was detached.
    lists_ready_ = false;
    links.swap(connected_nodes_);
    queues_.clear();
  }
  const uint32_t now = node_.clocks().unix_now();
  SupernodeCache* cache = node_.aval_nodes();
  for (tkorv_node* link : links) {
    link->last_seen = now;
    if (cache) cache->peers_putDisconnected(*link);
  }
  // These links were still in their handshake, so they go back to the cache as failed, not as
  // disconnected.
  for (tkorv_node* link : busy_nodes_) {
    if (cache) cache->peers_putFailed(*link);
  }
  busy_nodes_.clear();
  busy_count_ = 0;
  lista_test_firewall_.clear();
  probe_count_ = 0;
  transfers_.clear();
  if (tuid* uid = node_.store()) uid->mapped = false;
}

// Compares pointers without following `link`, so sendback can pass one whose link is already gone.
// The caller holds the send mutex.
bool tpeer::IsConnected(const tkorv_node* link) const {
  for (const tkorv_node* l : connected_nodes_) {
    if (l == link) return true;
  }
  return false;
}

// The lock is needed even on the link thread, because sendback reads the state from other threads.
void tpeer::SetState(tkorv_node& link, FSTSessionState state) {
  std::lock_guard lock(node_.link_send_mutex());
  link.state = state;
}

// Unlike queue_locked this does not look at the link's state; a link without a queue loses the
// frame.
void tpeer::queue_raw_locked(tkorv_node& link, std::string frame, bool ahead) {
  auto found = queues_.find(&link);
  if (found == queues_.end()) return;
  found->second.Push(std::move(frame), ahead);
}

// Does not wake the loop: the frame goes out at the next flush, which the periodic steps bring
// within about a third of a second. A payload too long for a frame is dropped silently.
void tpeer::queue_locked(tkorv_node& link, uint8_t command, std::string_view payload) {
  if (link.state != FSTSessionState::SessEstablished) return;
  const LinkCipher cipher = link.noCrypt ? LinkCipher::Plain() : LinkCipher(link.fc, link.sc);
  auto found = queues_.find(&link);
  if (found == queues_.end()) return;
  try {
    found->second.Push(OpenLinkFrame(cipher, command, payload, frame_store_.Take()),
                       command == CMD_KEYWORD_SEARCH || command == CMD_NICKNAME_CHANGE);
  } catch (const std::length_error&) {
  }
}

// sendback calls this before it takes the send mutex, so the two locks are not held together. The
// name is noted even if no link then takes the frame, and a payload that does not parse is
// ignored.
void tpeer::NoteUpload(uint8_t command, std::string_view payload) {
  if (command != CMD_PROFILE_SYNC && command != CMD_PROFILE_SYNCUP) return;
  FileUpload upload;
  if (ReadFileUpload(payload, &upload) != WireError::kOk) return;
  std::lock_guard lock(uploads_mutex_);
  uploaded_names_.insert(upload.file_name);
}

bool tpeer::sendback(tkorv_node* link, uint8_t command, std::string_view payload) {
  NoteUpload(command, payload);
  const bool ahead = command == CMD_KEYWORD_SEARCH || command == CMD_NICKNAME_CHANGE;
  bool woke = false;
  bool taken = false;
  {
    std::lock_guard lock(node_.link_send_mutex());
    if (!lists_ready_) return false;
    // If this still yields null, the frame goes to every established link.
    if (link == nullptr) link = ReplyLinkFor(command);
    // Frames are queued open: the link thread seals many at once when it writes them. A
    // payload too long for any one link goes to none.
    auto& frames = sendback_frames_;
    frames.clear();
    // Builds frames without queuing them, so a length error on one link can discard the whole
    // batch before any queue has changed.
    const auto take = [&](tkorv_node* l) {
      if (l->state != FSTSessionState::SessEstablished) return;
      auto found = queues_.find(l);
      if (found == queues_.end()) return;
      const LinkCipher cipher = l->noCrypt ? LinkCipher::Plain() : LinkCipher(l->fc, l->sc);
      frames.emplace_back(&found->second,
                          OpenLinkFrame(cipher, command, payload, frame_store_.Take()));
    };
    try {
      if (link != nullptr) {
        if (IsConnected(link)) take(link);
      } else {
        for (tkorv_node* l : connected_nodes_) take(l);
      }
    } catch (const std::length_error&) {
      frames.clear();
      return false;
    }
    taken = !frames.empty();
    for (auto& [queue, frame] : frames) {
      // Tested before the push: a queue that already held frames is either about to be flushed or
      // waits for its full socket, so only a first frame needs a wake.
      woke = woke || queue->empty();
      queue->Push(std::move(frame), ahead);
    }
    frames.clear();
  }
  // Done after the mutex is released, so the woken loop does not run straight into it.
  if (woke) WakeLoop();
  return taken;
}

void tpeer::WakeLoop() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter already wakes the loop.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void tpeer::WaitForWork(uint32_t ms) {
  wait_fds_.clear();
  // Must stay the first entry, because the check after poll reads front().
  wait_fds_.push_back({wake_fd_, POLLIN, 0});
  // Waiting on the sockets rather than the clock resumes the write as soon as the peer has
  // read: a queue that is not empty gets no wake from sendback.
  for (int32_t fd : full_sockets_) wait_fds_.push_back({fd, POLLOUT, 0});
  {
    std::lock_guard lock(node_.link_send_mutex());
    for (const tkorv_node* link : connected_nodes_) {
      if (link->state == FSTSessionState::SessDisconnected || !link->socket_) {
        // receive() drops it on the next pass.
        ms = 0;
        continue;
      }
      wait_fds_.push_back({link->socket_->Socket(), POLLIN, 0});
    }
  }
  // A stop request that comes after this check still ends the poll, as its callback writes to
  // wake_fd_.
  if (Terminated()) return;
  if (::poll(wait_fds_.data(), wait_fds_.size(), static_cast<int>(ms)) > 0 &&
      (wait_fds_.front().revents & POLLIN) != 0) {
    uint64_t count = 0;
    // Resets the counter; otherwise the next poll would return at once. Three wakes before this
    // read leave a count of 3, and one read clears them together.
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  }
}

void tpeer::flush_socket() {
  // Rebuilt on each flush, so WaitForWork waits for POLLOUT just on sockets that were full this
  // time.
  full_sockets_.clear();
  // Sealing and the write run without the send mutex, so producers queue meanwhile; the queue
  // holds frames pushed ahead until the write's outcome is known. Only this thread changes the
  // link list and removes queues.
  std::unique_lock lock(node_.link_send_mutex());
  for (tkorv_node* link : connected_nodes_) {
    if (link->state != FSTSessionState::SessEstablished || !link->socket_) continue;
    auto found = queues_.find(link);
    if (found == queues_.end()) continue;
    LinkQueue& queue = found->second;
    while (!queue.empty()) {
      queue.Take(&flight_, kSendGatherBytes);
      int32_t code = 0;
      lock.unlock();
      LinkQueue::Write(flight_, send_buffer_);
      const int32_t sent =
          net::TCPSocket_SendBuffer(link->socket_->Socket(), send_buffer_.data(),
                                    static_cast<int32_t>(send_buffer_.size()), code);
      lock.lock();
      // Removes exactly the bytes the socket took; on an error that is 0, so a would-block loses
      // nothing.
      queue.Consume(sent > 0 ? static_cast<size_t>(sent) : 0, &frame_store_);
      if (sent < 0) {
        if (code == platform::kErrorWouldBlock) {
          full_sockets_.push_back(link->socket_->Socket());
          break;
        }
        // Ends the flush for the remaining links too. Their frames stay queued, and the dead link
        // makes WaitForWork poll without waiting, so the next flush follows soon.
        link->state = FSTSessionState::SessDisconnected;
        return;
      }
      // A short write means the socket is full: if 40000 of 65536 bytes went out, the other 25536
      // stay queued until it can take more.
      if (static_cast<size_t>(sent) < send_buffer_.size()) {
        full_sockets_.push_back(link->socket_->Socket());
        break;
      }
    }
  }
}

void tpeer::receive() {
  receive_pending_ = false;
  std::vector<tkorv_node*> links;
  {
    std::lock_guard lock(node_.link_send_mutex());
    // Iterates over a copy, since dropping a link erases it from connected_nodes_.
    links = connected_nodes_;
  }
  for (tkorv_node* link : links) {
    // The link leaves the list, the queues and the transfers before the cache gets its record
    // back, so nothing here still refers to it by then. A link that fails in receive_link below is
    // dropped on the next pass.
    if (link->state == FSTSessionState::SessDisconnected) {
      {
        std::lock_guard lock(node_.link_send_mutex());
        std::erase(connected_nodes_, link);
        queues_.erase(link);
      }
      std::erase_if(transfers_, [link](const auto& entry) { return entry.second.link == link; });
      if (LinkedSupernodes* linked = node_.fMySupernodes()) {
        linked->mysupernodes_remove(dotstring_to_ipint(link->host));
      }
      if (SupernodeCache* cache = node_.aval_nodes()) cache->peers_putDisconnected(*link);
      continue;
    }
    try {
      receive_link(*link);
    } catch (...) {
    }
  }
}

void tpeer::receive_link(tkorv_node& link) {
  if (!link.socket_) {
    SetState(link, FSTSessionState::SessDisconnected);
    return;
  }
  net::TTCPBlockSocket& socket = *link.socket_;
  const uint32_t began = node_.clocks().tick();
  for (;;) {
    // Counts the bytes already handled, so the buffer is shifted once after the inner loop and not
    // once per frame.
    size_t start = 0;
    std::string& arrived = socket.buffstr;
    while (arrived.size() - start >= kFrameHeaderSize) {
      // The length is little-endian and excludes the header: bytes 0x2C 0x01 give 44 + 256 = 300.
      const size_t length = static_cast<uint8_t>(arrived[start]) |
                            static_cast<size_t>(static_cast<uint8_t>(arrived[start + 1])) << 8;
      // No later frame boundary can be found after an impossible length, so the link is given up.
      if (length > kMaxPayloadLength) {
        SetState(link, FSTSessionState::SessDisconnected);
        return;
      }
      // An incomplete frame stays in buffstr until more bytes arrive.
      if (arrived.size() - start < kFrameHeaderSize + length) break;
      const uint8_t command = static_cast<uint8_t>(arrived[start + 2]);
      const std::string payload = arrived.substr(start + kFrameHeaderSize, length);
      start += kFrameHeaderSize + length;
      process_command(link, command, payload);
      // A handler may have ended the link; the rest of its bytes are then left unread.
      if (link.state == FSTSessionState::SessDisconnected) return;
    }
    arrived.erase(0, start);
    // Checked after the whole frames are handled. The flag makes the next wait zero, because bytes
    // may remain in the socket.
    if (node_.clocks().tick() - began > kReceiveTurnMs) {
      receive_pending_ = true;
      return;
    }
    int32_t code = 0;
    if (!net::TCPSocket_CanRead(socket.Socket(), 0, code)) {
      if (code != platform::kErrorNone && code != platform::kErrorWouldBlock) {
        SetState(link, FSTSessionState::SessDisconnected);
      }
      return;
    }
    const int32_t got = net::TCPSocket_RecvBuffer(socket.Socket(), buffer_ricezione_.data(),
                                                  static_cast<int32_t>(buffer_ricezione_.size()),
                                                  code);
    if (got > 0) {
      arrived.append(buffer_ricezione_.data(), static_cast<size_t>(got));
    } else if (code == platform::kErrorWouldBlock) {
      return;
    } else {
      SetState(link, FSTSessionState::SessDisconnected);
      return;
    }
  }
}

void tpeer::process_command(tkorv_node& link, uint8_t command, std::string_view payload) {
  std::string content;
  if (!payload.empty()) {
    // A new cipher is made from the link's keys for each frame, so no cipher state carries over
    // from one frame to the next.
    content = link.noCrypt ? std::string(payload) : LinkCipher(link.fc, link.sc).Decipher(payload);
  }
  // A handler that throws loses just its own command; the link stays up and the next frame is
  // read. Unknown commands are ignored.
  try {
    switch (command) {
      case CMD_LOGIN_ACK:
        handler_login_ok(link);
        break;
      case CMD_YOUR_NICKNAME:
        handler_yournick(link, content);
        break;
      case CMD_PUSH_REQUEST:
        handler_push_req(content);
        break;
      case CMD_SEARCH_HIT:
        handler_hit(content);
        break;
      case CMD_STATS_REPLY:
        handler_stats(link, content);
        break;
      case CMD_YOUR_ADDRESS:
        handler_my_ip(link, content);
        break;
      case CMD_TEST_USER_FIREWALL:
        handler_test_user_firewall(content);
        break;
      case CMD_FIREWALL_RESULT:
        handler_test_firewall_result(link, content);
        break;
      case CMD_SYNC_DELIVER:
      case CMD_SYNC_RECEIVE:
        handler_sync(content);
        break;
      case CMD_PROFILE_RECEIVE:
        handler_profile_receive(link, content);
        break;
      case CMD_PROFILE_SEND:
        handler_profile_send(link, content);
        break;
      case CMD_PROFILE_SYNCED:
        handler_profile_synced(link, content);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

}  // namespace taliq::overlay
