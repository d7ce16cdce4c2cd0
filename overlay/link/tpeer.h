// tpeer: the leaf's link thread. It keeps TCP links to at most five supernodes: it takes
// candidates from the node's supernode cache, runs the greeting, the handshake reply and the
// login, keeps the links alive with status reports, sends the queued frames and receives and
// dispatches the supernodes' commands. It is the node's SupernodeSender: every part of the
// process sends to the overlay through the node's SendPort, which forwards here while the
// thread's lists exist.
//
// Ownership: the node owns the thread (thread_factories.peer makes it). Link records belong to
// the node's supernode cache; the thread uses the records it took (peers_getsuitable) until it
// hands them back. The send mutex is the node's and outlives the thread.
//
// Threads: Execute runs the loop, the handshakes, the flush, the receive and the handlers on
// the link thread; the steps that touch the identity store, the node's flags or the shared-file
// lists run on the main thread through Synchronize. sendback may be called from any thread; it
// and the flush take the send mutex, which also guards the list of established links and each
// established link's state and queue.
#ifndef TALIQ_OVERLAY_LINK_TPEER_H_
#define TALIQ_OVERLAY_LINK_TPEER_H_

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/tcp_socket.h"
#include "foundation/thread.h"
#include "identity/account_crypto.h"
#include "overlay/link/link_queue.h"
#include "overlay/link/search_hits.h"
#include "overlay/send_interface.h"
#include "overlay/supernode_record.h"

namespace taliq {
class tuid;
}

namespace taliq::overlay {

class tzelk;

// Values of the link thread that tests and the program set before it starts.
struct LinkOptions {
  // The file system's share-scan counter; empty: the process's tfs (0 without one).
  std::function<uint32_t()> share_scans;
  // Local address of every socket the link makes ("127.0.0.3" in tests); empty: read the
  // setting "overlay_bind_address" of the identity store, and with none any address.
  std::string bind_address;
  // SO_SNDBUF of the link sockets in bytes; 0 keeps the system's.
  int32_t send_buffer = 0;
  // The pauses before the first loop pass (after start and inside init_vars), in ms.
  uint32_t start_pause_ms = 1000;
  uint32_t init_pause_ms = 1000;
};

// The build the leaf announces in its login.
inline constexpr std::string_view kOurBuild = "0.0.1.3054";
// Established links kept, handshakes run at once.
inline constexpr size_t kConnectedLevel = 5;
inline constexpr size_t kMaxHandshakes = 4;
// Firewall probes run at once.
inline constexpr size_t kMaxProbes = 10;
// The longest push list the handler still appends to.
inline constexpr size_t kMaxPushRequests = 20;
// How long a received contact text stays in the copy filter, in ms.
inline constexpr uint32_t kContactCopyWindowMs = 5000;

// The zlib stream form (default level) of `text`, its bytes as they are; empty on failure.
std::string CompressAnsiString(std::string_view text);

// The link loop's periodic steps: a step runs on the first pass more than its period after the
// last one (tick values in ms, wrapping).
inline constexpr uint32_t kThirdOfSecondMs = 333;
inline constexpr uint32_t kSecondMs = 1000;
inline constexpr uint32_t kTenSecondsMs = 10105;
struct LinkStepStamps {
  uint32_t third_of_second = 0;
  uint32_t second = 0;
  uint32_t ten_seconds = 0;
};
// How long the loop may wait at `now` before one of the periodic steps is due: 0 when one is.
uint32_t LinkStepDueIn(uint32_t now, const LinkStepStamps& last);

class tpeer final : public TThread, public SupernodeSender {
 public:
  // Created suspended; the node resumes it. `node` must outlive the thread.
  tpeer(tzelk& node, LinkOptions options = {});
  ~tpeer() override;

  // SupernodeSender. Any thread. A command for a link that is not established, or any command
  // before the thread's lists exist or after its shutdown, is dropped. True when a link's queue
  // took the frame.
  bool sendback(tkorv_node* link, uint8_t command, std::string_view payload) override;
  bool linked() const override { return connected_count() > 0; }

  // Asks the loop to tear the links down (false) or to keep them up again (true). Any thread.
  void SetShouldConnect(bool value) {
    hold_down_.store(!value);
    should_connect_.store(value);
  }

  // Opens a search whose keyword results are counted. Main thread.
  void RegisterSearch(std::shared_ptr<SearchRecord> search);
  // A download waiting for sources: hits on `sha1` become sources of `download` in the node's
  // lista_risorse_temp. Any thread.
  void AddDownloadHashRequest(std::string sha1, tdownload* download);

  // Observers for tests and the user interface; any thread.
  size_t connected_count() const;
  size_t handshake_count() const { return busy_count_.load(); }
  std::string my_localip() const;
  int32_t m_is_firewalled() const { return m_is_firewalled_.load(); }
  bool peer_disconnected() const { return peer_disconnected_.load(); }
  size_t probe_count() const { return probe_count_.load(); }
  // Frames waiting in the send queues of all links.
  size_t queued_frames() const;

 protected:
  void Execute() override;

 private:
  struct Probe {
    std::unique_ptr<net::TTCPBlockSocket> socket;
    uint32_t target_ip = 0;
  };
  // One file of the profile store that a link is sending us.
  struct Transfer {
    tkorv_node* link = nullptr;
    uint32_t last = 0;
  };

  // Announced values (sync_vars), read on the main thread.
  struct Announced {
    int16_t speed = 0;
    uint8_t uploads = 0;
    uint8_t slot_limit = 0;
    uint8_t queue_length = 0;
    int16_t port = 0;
    std::string pin;
    std::string device_id;
    bool registering = true;
    std::vector<std::string> contacts;
    // The account's keys, which prove a login under `pin`; null while there is no account.
    std::shared_ptr<const identity::AccountKeyPair> keys;
  };

  // --- loop (tpeer.cpp) ---
  void init_vars();
  void Pause(uint32_t ms);
  void RunMain(const std::function<void()>& step);
  void sync_vars();
  void third_of_second_step();
  void second_step();
  void ten_second_step();
  void thirty_second_step();
  void minute_step();
  void map_ports();
  // The node's logon time and ours go to 0 and a refresh is asked for (connecting or offline).
  void log_state();
  // The connectivity probe (tconnect): at most 10 connects to random cached supernodes, 10 ms
  // apart, until one succeeds. It runs on its own thread, which the link thread joins.
  void start_tconnect();
  void stop_tconnect();
  // One probe; true when the connection was made.
  bool tconnect_check(const std::stop_token& stop);
  // Under the send mutex: the link whose answer the main thread is running, for the replies of
  // the profile store (186, 187, 192) sent without a link; null otherwise.
  tkorv_node* ReplyLinkFor(uint8_t command) const;
  void status_step();
  void proxy_keepalive();
  void disconnect();
  void shutdown();
  void flush_socket();
  void receive();
  void receive_link(tkorv_node& link);
  void process_command(tkorv_node& link, uint8_t command, std::string_view payload);
  // Under the send mutex: queues the frame of `command` on an established `link`.
  void queue_locked(tkorv_node& link, uint8_t command, std::string_view payload);
  // Under the send mutex: queues a frame already built.
  void queue_raw_locked(tkorv_node& link, std::string frame, bool ahead);
  void SetState(tkorv_node& link, FSTSessionState state);
  // The pause between loop passes: `ms`, or less once sendback queued onto an empty queue, a
  // link whose socket was full can take more, a link has bytes to read or the thread is asked
  // to stop.
  void WaitForWork(uint32_t ms);
  void WakeLoop();
  bool IsConnected(const tkorv_node* link) const;
  void NoteUpload(uint8_t command, std::string_view payload);

  // --- handshake (link_handshake.cpp) ---
  void connect();
  void start_attempt();
  // One step of one handshake; false when the attempt ended (the entry leaves busy_nodes).
  bool handshake_step(tkorv_node& link);
  bool receive_reply(tkorv_node& link);
  std::string login_str(tkorv_node& link, std::string_view challenge);
  void doIdle_in_connecting();
  void MakeSocket(net::TTCPBlockSocket& socket);

  // --- handlers (link_handlers.cpp) ---
  void handler_login_ok(tkorv_node& link);
  void handler_yournick(tkorv_node& link, std::string_view content);
  void handler_push_req(std::string_view content);
  void handler_stats(tkorv_node& link, std::string_view content);
  void handler_my_ip(tkorv_node& link, std::string_view content);
  void handler_test_user_firewall(std::string_view content);
  void handler_test_firewall_result(tkorv_node& link, std::string_view content);
  void handler_sync(std::string_view content);
  void handler_profile_receive(tkorv_node& link, std::string_view content);
  void handler_profile_send(tkorv_node& link, std::string_view content);
  void handler_profile_synced(tkorv_node& link, std::string_view content);
  void deal_test_firewall();
  // Private, blocked and banned addresses get no probe and no push.
  bool AddressRefused(uint32_t ip);
  // Sends a probe's result to every established link.
  void ReportProbe(bool reachable, uint32_t ip);
  // Runs a store entry point on the main thread with its 186, 187 and 192 going to `link`.
  void StoreAnswer(tkorv_node& link, const std::function<void(tuid&)>& call);

  // --- hits (link_hits.cpp) ---
  void handler_hit(std::string_view content);
  void GUI_add_result(SearchHit result);

  // --- user-interface step and shared-file lists (link_file_list.cpp) ---
  void sync_GUI();
  void refresh_labels();
  void update_fresh_download_files();
  void send_file_list(tkorv_node& link);
  uint32_t ShareScans();

  tzelk& node_;
  LinkOptions options_;
  std::string bind_address_;

  uint32_t tempo_ = 0;
  uint32_t last_30_sec_ = 0;
  uint32_t last_status_click_ = 0;
  uint32_t last_check_election_ = 0;
  uint32_t last_check_random_supernode_ = 0;
  uint32_t last_supernodes_dump_ = 0;
  uint32_t logontime_ = 0;

  // Guarded by the node's send mutex: the established links.
  std::vector<tkorv_node*> connected_nodes_;
  std::map<const tkorv_node*, LinkQueue> queues_;
  bool lists_ready_ = false;
  // The frames and bytes of the write in progress (flush_socket; link thread only).
  LinkQueue::Flight flight_;
  std::string send_buffer_;
  // sendback's frames on their way to the queues, kept between calls so that a send allocates
  // only its frame. Guarded by the send mutex.
  std::vector<std::pair<LinkQueue*, QueuedFrame>> sendback_frames_;
  // Sent frames' buffers for the next frames. Guarded by the send mutex.
  FrameStore frame_store_;
  // Wakes the loop's pause (an eventfd) when a frame waits to go out or the thread stops.
  int wake_fd_ = -1;
  // Link thread only.
  LinkStepStamps stamps_;
  // A link left frames or bytes unread when its receive turn ended.
  bool receive_pending_ = false;
  std::vector<pollfd> wait_fds_;
  // Sockets the last flush left with frames queued because they were full.
  std::vector<int32_t> full_sockets_;
  std::vector<tkorv_node*> busy_nodes_;
  std::vector<Probe> lista_test_firewall_;
  std::map<std::string, Transfer> transfers_;
  std::deque<std::pair<uint32_t, std::string>> recent_texts_;
  std::string buffer_ricezione_;

  // Names this node uploaded or announced (190 and 192) since it went online; sendback fills
  // it from any thread.
  mutable std::mutex uploads_mutex_;
  std::set<std::string> uploaded_names_;

  // Main thread only.
  std::vector<std::shared_ptr<SearchRecord>> searches_;
  std::mutex download_hashes_mutex_;
  std::vector<DownloadHashRequest> download_hashes_;

  Announced announced_;
  std::atomic<bool> should_connect_{true};
  std::atomic<bool> hold_down_{false};
  std::atomic<bool> peer_disconnected_{false};
  std::atomic<int32_t> m_is_firewalled_{5};
  std::atomic<uint32_t> m_firewall_tests_{0};
  std::atomic<size_t> busy_count_{0};
  std::atomic<size_t> probe_count_{0};
  std::atomic<bool> refresh_requested_{false};
  mutable std::mutex address_mutex_;
  std::string my_localip_;
  std::string ip_per_synch_;
  std::jthread tconnect_;
  std::atomic<bool> tconnect_done_{true};
  uint16_t port_per_synch_ = 0;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_TPEER_H_
