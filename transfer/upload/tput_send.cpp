// The upload thread's loop: sending the granted ranges, the periodic steps, the speeds and
// the shutdown.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stop_token>

#include "overlay/address_policy.h"
#include "transfer/peer/replies.h"
#include "transfer/upload/tput.h"

namespace taliq::transfer::upload {
namespace {

constexpr uint32_t kHalfSecond = 500;
constexpr uint32_t kSecond = 1000;
constexpr uint32_t kFifteenSeconds = 15000;
constexpr uint32_t kMinute = 60000;
constexpr uint32_t kBandwidthStep = 100;
constexpr uint32_t kHeaderTimeout = 40000;
constexpr uint32_t kIdleUploadTimeout = 60000;
constexpr uint32_t kUdpUploadTimeout = 60000;
constexpr size_t kHeaderPiece = 512;
constexpr int32_t kBlock = 1024;
// Without a limit a pass sends up to 256 KiB an upload, what its reader has ready: larger sends
// cost fewer wake-ups of both ends per byte, and the uploads still take turns each pass.
constexpr int kBlocksUnlimited = 256;
constexpr int64_t kMegabyte = 1048576;
constexpr size_t kMaxQueuedBeforeDrop = 9;
constexpr uint32_t kMinRunBeforeDrop = 9999;
// Stopped range readers kept for the next ranges; more ending at once are let go.
constexpr size_t kIdleReaders = 8;

// How long an upload may run while every slot is taken, by its speed.
uint32_t MaxRunTime(int32_t speed) {
  // The speed is in bytes per second and the bounds are strict: 20001 to 50000 allows 1200000 ms,
  // which is 20 minutes, and 5000 or less allows two minutes.
  if (speed > 50000) return 1800000;
  if (speed > 20000) return 1200000;
  if (speed > 5000) return 600000;
  return 120000;
}

}  // namespace

tput::tput(std::unique_ptr<UploadHost> host, UploadServerOptions options)
    : host_(std::move(host)),
      options_(std::move(options)),
      stop_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The thread has to be over before stop_fd_ is closed, because the stop callback in Execute writes
// to it and a closed descriptor number can be reused by another open.
tput::~tput() {
  Terminate();
  WaitFor();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

uint32_t tput::PassWait(uint32_t busy_ms) const {
  if (!lista_upload_.empty()) return busy_ms;
  // Without an upload only readiness (which ends the wait) and the steps have work.
  const uint32_t now = host_->Tick();
  const auto due_in = [now](uint32_t stamp, uint32_t period) -> uint32_t {
    // Unsigned subtraction stays right when the tick wraps round to zero.
    const uint32_t elapsed = now - stamp;
    // Execute tests its periods with >, so a step is due one tick after its period. With the
    // half-second step 200 ms ago this gives 500 + 1 - 200 = 301 ms; one tick less would wake the
    // thread just before the step is due.
    return elapsed > period ? 0 : period + 1 - elapsed;
  };
  return std::min({due_in(last_accept_, kHalfSecond), due_in(last_sec_, kSecond),
                   due_in(last_15_sec_, kFifteenSeconds), options_.idle_wait_ms});
}

void tput::Execute() {
  // The delay is slept in slices of 10 ms so that a stop request during it is noticed.
  for (uint32_t waited = 0; waited < options_.start_delay_ms && !Terminated(); waited += 10) {
    Sleep(10);
  }
  tempo_ = host_->Tick();
  // All the timers share one starting stamp, so their periods count from here and not from tick 0.
  last_accept_ = last_sec_ = last_15_sec_ = last_minuto_ = last_sent_upload_ = tempo_;
  settings_ = host_->ReadSettings();
  localip_ = overlay::dotstring_to_ipint(settings_.localip);
  Listen();
  // A stop request makes stop_fd_ readable. If the stop came before this line, the callback runs
  // at once, inside the constructor. The object lives until Execute returns, so it covers Shutdown
  // too.
  const std::stop_callback wake_on_stop(StopToken(), [this] {
    if (stop_fd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  });
  while (!Terminated()) {
    try {
      tempo_ = host_->Tick();
      AcceptNew();
      ServeReadyConnections();
      if (udp_socket_ >= 0 && udp_ready_) TakeDatagram();
      if (!lista_upload_.empty()) SendPass();
      Wait(PassWait(5));
      if (tempo_ - last_accept_ > kHalfSecond) HalfSecondStep();
      // At most one of these two steps runs in a cycle. When both are due the longer one goes
      // first and the one-second step waits for a later cycle; Speeds divides by the time that
      // really passed, so the delay does not distort its figures.
      if (tempo_ - last_15_sec_ > kFifteenSeconds) {
        FifteenSecondStep();
      } else if (tempo_ - last_sec_ > kSecond) {
        SecondStep();
      }
      if (!lista_upload_.empty()) SendPass();
      Wait(PassWait(10));
    } catch (const std::exception&) {
      // A failed cycle leaves every list consistent; the next cycle goes on.
    }
  }
  Shutdown();
}

void tput::HalfSecondStep() {
  last_accept_ = tempo_;
  settings_ = host_->ReadSettings();
  localip_ = overlay::dotstring_to_ipint(settings_.localip);
  // With nothing shared, every upload ends, last one first so that no elements shift. Their TCP
  // connections are kept and move to IdleUploads_.
  if (settings_.shared_count == 0) {
    while (!lista_upload_.empty()) EndUpload(lista_upload_.size() - 1, true);
  }
  Identify();
  StartPush();
  RunPushes();
  FlushShortReplies();
}

void tput::SecondStep() {
  // Speeds measures from last_sec_, so it must run before the stamp moves; afterwards the passed
  // time would be 0 and no speed would be computed.
  Speeds();
  last_sec_ = tempo_;
  if (lista_queued_.Expire(tempo_)) PublishQueueCounters();
  if (udp_socket_ >= 0) ServePings();
  ServeFollowUps(IdleUploads_, true);
  ServeFollowUps(pushedRequests_, false);
  if (tempo_ - last_minuto_ > kMinute) MinuteStep();
}

void tput::FifteenSecondStep() {
  last_15_sec_ = tempo_;
  // A negative limit counts as zero slots, which makes the server full at once.
  const bool full = lista_upload_.size() >= static_cast<size_t>(std::max(settings_.limite_upload, 0));
  for (size_t i = 0; i < lista_upload_.size();) {
    tupload& up = *lista_upload_[i];
    if (up.isUDP || !up.socket) {
      ++i;
      continue;
    }
    // SendBlocks renews the tag when bytes leave, so the first test ends an upload that sent
    // nothing for 60 seconds. The second applies when the slots are full: an upload at 6000 bytes
    // per second may then run for ten minutes.
    if (tempo_ - up.socket->tag > kIdleUploadTimeout ||
        (full && tempo_ - up.start_time > MaxRunTime(up.velocita))) {
      // EndUpload erases element i, so the next upload now has this index and i must not advance.
      EndUpload(i, true);
      continue;
    }
    ++i;
  }
  host_->PingSupernodes(tempo_, udp_socket_);
}

void tput::MinuteStep() {
  last_minuto_ = tempo_;
  if (!accept_server_) Listen();
  if (udp_socket_ < 0 && host_->Firewalled()) OpenUdp();
  std::erase_if(candidate_ticks_, [this](const auto& entry) {
    return tempo_ - entry.second >= kMinute;
  });
  // At least ten have to be waiting and the slots have to be taken, where idle kept connections
  // count as taken slots. One upload at most is dropped in each minute step.
  if (lista_queued_.size() > kMaxQueuedBeforeDrop &&
      DisplayedUploads() + IdleUploads_.size() >=
          static_cast<size_t>(std::max(settings_.limite_upload, 0))) {
    // The list's size stands for "none found yet". Between equal speeds the earlier upload is
    // chosen.
    size_t slowest = lista_upload_.size();
    for (size_t i = 0; i < lista_upload_.size(); ++i) {
      const tupload& up = *lista_upload_[i];
      if (!up.should_display || tempo_ - up.start_time <= kMinRunBeforeDrop) continue;
      if (slowest == lista_upload_.size() || up.velocita < lista_upload_[slowest]->velocita) {
        slowest = i;
      }
    }
    if (slowest < lista_upload_.size()) EndUpload(slowest, true);
  }
}

void tput::Speeds() {
  UploadCounters counters;
  counters.queue_length = static_cast<uint8_t>(std::min<size_t>(lista_queued_.size(), 255));
  counters.numero_upload = DisplayedUploads();
  counters.numero_queued = static_cast<uint32_t>(lista_queued_.size());
  counters.with_speeds = true;
  const uint32_t passed = tempo_ - last_sec_;
  uint32_t up_max = 0;
  int64_t current = 0;
  // Two steps in the same tick would divide by zero below.
  if (passed >= 1) {
    for (auto& owned : lista_upload_) {
      tupload& up = *owned;
      // A UDP upload's position jumps to whatever offset is requested, so its own byte count is
      // used; a TCP upload's position moves forward with each send.
      const int64_t sent = up.isUDP ? up.bsent : up.actual;
      const int64_t instant = (sent - up.bytesprima) * 1000 / passed;
      // A moving average, one third new and two thirds old: at 3000 with 6000 bytes sent in the
      // last 1000 ms, it becomes 2000 + 1000 * 2 = 4000. One quiet second therefore lowers the
      // speed by about a third and not to zero.
      up.velocita = static_cast<int32_t>(
          std::clamp<int64_t>(instant / 3 + (up.velocita / 3) * 2, INT32_MIN, INT32_MAX));
      if (up.velocita > 0) {
        current += up.velocita;
        // Transfers to the node's own address or to one that ip_firewalled matches do not raise
        // the recorded peak, though they do count in the current speed.
        const bool counted =
            up.isUDP || (up.socket && up.socket->ip != settings_.localip &&
                         !overlay::ip_firewalled(up.socket->ip));
        if (counted) up_max += static_cast<uint32_t>(up.velocita);
      }
      up.bytesprima = sent;
    }
  }
  counters.bytes_sent = static_cast<uint64_t>(bsentp_);
  counters.current_speed = static_cast<int32_t>(std::min<int64_t>(current, INT32_MAX));
  if (up_max > settings_.peak_upload) counters.peak_speed = up_max;
  // Whole MiB are moved out and the rest stays for the next step: 2621440 bytes report 2 and leave
  // 524288.
  while (bsentpmega_ >= kMegabyte) {
    ++counters.megabytes;
    bsentpmega_ -= kMegabyte;
  }
  host_->PublishCounters(counters);
}

// Leaves with_speeds false, so the zero speed fields are marked as not meant. It serves changes
// between two runs of Speeds.
void tput::PublishQueueCounters() {
  UploadCounters counters;
  counters.queue_length = static_cast<uint8_t>(std::min<size_t>(lista_queued_.size(), 255));
  counters.numero_upload = DisplayedUploads();
  counters.numero_queued = static_cast<uint32_t>(lista_queued_.size());
  host_->PublishCounters(counters);
}

void tput::EndUpload(size_t index, bool keep_connection) {
  // Ownership leaves the list first, so the upload stays alive to the end of this method while the
  // list no longer holds it. After the erase, `index` names the next upload.
  std::unique_ptr<tupload> up = std::move(lista_upload_[index]);
  lista_upload_.erase(lista_upload_.begin() + static_cast<long>(index));
  stalled_.erase(up.get());
  // The reader reads the stream until it stops; one reading the connection's next range ahead
  // goes on with it, for the reply that may take it.
  auto expected = up->socket ? next_ranges_.find(up->socket.get()) : next_ranges_.end();
  const bool expects = expected != next_ranges_.end() && keep_connection && !up->isUDP;
  if (auto found = readers_.find(up.get()); found != readers_.end()) {
    std::unique_ptr<RangeReader> reader = std::move(found->second);
    readers_.erase(found);
    if (expects && !expected->second.reader) {
      reader->EndRange();
      expected->second.reader = std::move(reader);
    } else {
      reader->Stop();
      KeepIdle(std::move(reader));
    }
  }
  // An expected range survives only if the connection is kept and a reader is attached to it;
  // otherwise it is dropped while the socket pointer, its key, is still valid.
  if (expected != next_ranges_.end() && (!expects || !expected->second.reader)) {
    DropExpected(up->socket.get());
  }
  // The readers were dealt with above because they read this stream. The stream in turn closes
  // before a piece-hash file is deleted.
  up->stream.reset();
  if (up->is_phash) DeleteFile(up->filename);
  if (up->socket) {
    if (keep_connection && !up->isUDP) {
      // The connection starts its idle time with no old text and a fresh stamp.
      up->socket->buffstr.clear();
      up->socket->tag = tempo_;
      IdleUploads_.push_back(std::move(up->socket));
    } else {
      Close(std::move(up->socket));
    }
  }
  if (up->should_display) PublishQueueCounters();
}

void tput::KeepIdle(std::unique_ptr<RangeReader> reader) {
  // Past the limit the reader is destroyed when this parameter goes out of scope.
  if (idle_readers_.size() < kIdleReaders) idle_readers_.push_back(std::move(reader));
}

bool tput::ReadAhead(tupload& up) {
  // The lookup creates an empty entry on the first call for this upload; EndUpload removes it.
  std::unique_ptr<RangeReader>& reader = readers_[&up];
  // The key chain goes on from where the header left it.
  if (!reader) {
    if (idle_readers_.empty()) {
      reader = std::make_unique<RangeReader>();
    } else {
      reader = std::move(idle_readers_.back());
      idle_readers_.pop_back();
    }
    reader->Start(*up.stream, up.actual, up.endpoint, up.is_encrypted, up.encryption_key);
  }
  // With a bandwidth limit each budget step must find its bytes, as a read on this thread did;
  // without one, a connection whose bytes are not ready yet waits for them in the poll.
  if (!reader->Take(up.buffer_invio, settings_.upload_bandwidth > 0)) {
    stalled_.insert(&up);
    return false;
  }
  stalled_.erase(&up);
  ExpectNext(up, *reader);
  // SendBlocks calls this only with an empty buffer, so no unsent bytes are overwritten.
  up.buffer_at = 0;
  up.bytes_in_buffer = static_cast<int32_t>(up.buffer_invio.size());
  return true;
}

bool tput::SendBlocks(tupload& up, int blocks, int32_t block_size, bool& drop, bool& keep) {
  // The pass's blocks follow one another in the read-ahead bytes, so they leave in one send.
  int64_t allowance = int64_t{blocks} * block_size;
  while (allowance > 0) {
    // The endpoint is the last byte to send, not one past it: a range of 0 to 1023 is finished
    // when the position reaches 1024.
    if (up.actual > up.endpoint) {
      keep = true;
      return false;
    }
    if (up.bytes_in_buffer == 0 && !ReadAhead(up)) return true;
    const auto size = static_cast<size_t>(std::min<int64_t>(allowance, up.bytes_in_buffer));
    const int32_t sent = SendSome(up.socket->Socket(), up.buffer_invio.data() + up.buffer_at, size);
    // A negative result is a failed connection, which is closed and not kept.
    if (sent < 0) {
      drop = true;
      return false;
    }
    up.actual += sent;
    bsentp_ += sent;
    bsentpmega_ += sent;
    if (sent > 0) up.socket->tag = tempo_;
    up.buffer_at += static_cast<size_t>(sent);
    up.bytes_in_buffer -= sent;
    allowance -= sent;
    // The socket took less than offered, so the pass stops here. The rest stays in the buffer at
    // buffer_at for the next pass.
    if (static_cast<size_t>(sent) < size) return true;
  }
  // Checked again because the allowance may run out exactly at the end of the range; the upload
  // then ends in this pass.
  if (up.actual > up.endpoint) keep = true;
  return !keep;
}

void tput::SendPass() {
  // Headers.
  for (size_t i = 0; i < lista_upload_.size();) {
    tupload& up = *lista_upload_[i];
    if (up.isUDP && tempo_ - up.lastUDPData > kUdpUploadTimeout) {
      EndUpload(i, false);
      continue;
    }
    if (up.SentHeader || up.isUDP || !up.socket) {
      ++i;
      continue;
    }
    // The tag is not renewed by partial sends, so the 40 seconds cover the whole header and not
    // each piece of it.
    if (tempo_ - up.socket->tag > kHeaderTimeout) {
      EndUpload(i, false);
      continue;
    }
    const size_t piece = std::min(kHeaderPiece, up.out_reply_header.size());
    const int32_t sent = SendSome(up.socket->Socket(), up.out_reply_header.data(), piece);
    if (sent < 0) {
      EndUpload(i, false);
      continue;
    }
    up.out_reply_header.erase(0, static_cast<size_t>(sent));
    if (up.out_reply_header.empty()) {
      up.SentHeader = true;
      up.socket->tag = tempo_;
      up.buffer_at = 0;
      up.bytes_in_buffer = 0;
    }
    ++i;
  }
  // File bytes.
  int blocks = kBlocksUnlimited;
  int32_t block_size = kBlock;
  if (settings_.upload_bandwidth > 0) {
    // Execute calls this method twice in a cycle; under a limit, file bytes leave only once 100 ms
    // have passed since the last budget step. Headers are not held back.
    if (tempo_ - last_sent_upload_ < kBandwidthStep) return;
    last_sent_upload_ = tempo_;
    const int64_t budget = int64_t{settings_.upload_bandwidth} * 1024 / 10;
    const int64_t share = budget / static_cast<int64_t>(lista_upload_.size());
    // A limit of 100 KiB per second gives 10240 bytes a step, and four uploads get 2560 each: 2560
    // / 512 + 1 = 6 blocks of 426 bytes, 2556 in all. A share of 512 or less goes as one block of
    // at least one byte, so that a tiny limit still lets uploads advance.
    if (share <= 512) {
      blocks = 1;
      block_size = static_cast<int32_t>(std::max<int64_t>(share, 1));
    } else {
      blocks = static_cast<int>(share / 512 + 1);
      block_size = static_cast<int32_t>(std::min<int64_t>(share / blocks, kBlock));
    }
  }
  for (size_t i = 0; i < lista_upload_.size();) {
    tupload& up = *lista_upload_[i];
    if (!up.SentHeader || up.isUDP || !up.socket || !up.stream) {
      ++i;
      continue;
    }
    bool drop = false;
    bool keep = false;
    SendBlocks(up, blocks, block_size, drop, keep);
    if (drop || keep) {
      // A finished range keeps its connection for a further request, a failed one closes it.
      EndUpload(i, keep);
      continue;
    }
    ++i;
  }
}

void tput::Shutdown() {
  pushes_out_.clear();
  while (!lista_upload_.empty()) EndUpload(lista_upload_.size() - 1, false);
  // Cleared after the uploads, because EndUpload still looks up the expected ranges.
  next_ranges_.clear();
  idle_readers_.clear();
  for (auto* list : {&lista_sockets_accepted_, &pushedRequests_, &IdleUploads_, &socketstoFlush_}) {
    for (auto& socket : *list) Close(std::move(socket));
    list->clear();
  }
  if (accept_server_) Close(std::move(accept_server_));
  listening_port_ = 0;
  if (udp_socket_ >= 0) ::close(udp_socket_);
  // The value -1 means "no socket" to every test in the loop, so the closed descriptor is not used
  // again.
  udp_socket_ = -1;
  udp_port_public_ = 0;
  udppings_.clear();
  lista_queued_.Clear();
  alternate_.Clear();
}

}  // namespace taliq::transfer::upload
