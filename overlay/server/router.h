// trouter: the supernode server. It accepts leaves on a TCP port, runs their handshake and
// login, relays their contact messages, keeps the index tables of its users, holds relays to
// them and keeps their profile files; on a UDP socket bound to the same port number it answers
// port discovery and passes pushes on.
//
// Threads: Start() runs Execute() on a thread of the server's own; everything the server holds
// is touched by that thread only. Terminate(), Terminated(), tcp_port(), counters() and
// Inspect() may be called from any thread. A test may instead drive StartUp(), Pass() and
// Shutdown() from one thread of its own, which then is the server thread.
//
// Ownership: the server owns its sockets, pending connections, users, relays, tables and
// profile store; the caller owns the RtpRelay it passes (when any) and keeps it alive while the
// server runs.
#ifndef TALIQ_OVERLAY_SERVER_ROUTER_H_
#define TALIQ_OVERLAY_SERVER_ROUTER_H_

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "overlay/handshake.h"
#include "overlay/server/index_tables.h"
#include "overlay/server/keyword_search.h"
#include "overlay/server/peer_records.h"
#include "overlay/server/pin_keys.h"
#include "overlay/server/profile_store.h"
#include "overlay/server/relays.h"
#include "overlay/server/udp_services.h"
#include "overlay/server/user_record.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {

// The owner of the call relay's tunnels, keyed by two 16-bit SSRC values.
class RtpRelay {
 public:
  virtual ~RtpRelay() = default;
  // Opens the tunnel from SSRC `a` to SSRC `b`; each side's media is taken only from the hosts
  // its leaves logged in from (IPv4, first octet in the low byte).
  virtual void AddTunnel(uint16_t a, uint16_t b, const std::vector<uint32_t>& a_hosts,
                         const std::vector<uint32_t>& b_hosts) = 0;
  virtual void RemoveTunnel(uint16_t a, uint16_t b) = 0;
};

struct RouterOptions {
  // The address the TCP and UDP sockets bind to, dotted IPv4. It is also the server's own
  // public address unless `public_address` names another.
  std::string bind_address = "0.0.0.0";
  std::string public_address;
  // 0: ask the system for a port as the server's probe does, then keep it unless it is below
  // 5,000 (then a random one from 5,010 to 65,009).
  uint16_t port = 0;
  // Stands in for the system's answer to the port probe (tests).
  std::function<uint16_t()> probe_port;
  std::chrono::milliseconds start_delay{20000};
  // Users connected at which a greeting gets the "full" reply.
  uint32_t full_user_limit = 400;
  // The 32-bit millisecond tick; the steady clock when empty.
  std::function<uint32_t()> tick;
  // The fixed sleeps of the loop and throttle instead of waits that end as soon as a socket
  // is ready.
  bool paced = false;
  // The peer port announced to leaves in their address reply.
  uint16_t peer_port = 0;
  RtpRelay* rtp_relay = nullptr;
  // Offers relays to every user that logs in (sets its supportDirectChat), which no user can
  // ask for yet; for tests.
  bool supportDirectChat = false;
  // The folder of the profile store; empty: "profiles/" in the application cache folder, so
  // that uploads can never replace the server's own cache files.
  std::string profile_store_folder;
  // The most bytes the whole profile store may hold.
  uint64_t profile_store_cap = kDefaultProfileStoreCap;
  // The folder of the table of PINs and the signing keys that own them (pin_keys.h); empty:
  // "pin-keys/" beside the profile store's folder.
  std::string key_store_folder;
  // Where the server's log lines go; dropped when empty.
  std::function<void(std::string_view)> log;
  // The supernode cache file ("nodes.dat") whose addresses the server tries to link to at
  // start; none when empty.
  std::string nodes_file;
};

// Counts that show what the loop ran; read from any thread.
struct RouterCounters {
  uint64_t passes = 0;
  uint64_t half_second_runs = 0;
  uint64_t five_second_runs = 0;
  uint64_t minute_runs = 0;
};

// What a test may see of one user.
struct UserView {
  std::string nick;
  std::string agent;
  std::string location_id;
  std::vector<std::string> pins;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t nat_port = 0;
  int16_t result_id = -1;
  uint16_t speed = 0;
  uint8_t upload_count = 0;
  uint8_t max_uploads = 0;
  uint8_t queue_length = 0;
  bool logged_in = false;
  bool plain = false;
  bool stream_scrambled = false;
  bool disconnect = false;
  uint16_t ssrc[4] = {0, 0, 0, 0};
  uint16_t udp_transfer_port = 0;
  bool support_direct_chat = false;
  size_t relays = 0;
  uint16_t shared_count = 0;
  bool share_blocked = false;
  uint8_t num_special = 0;
  size_t open_searches = 0;
};

// What a test may see of one linked supernode.
struct LinkView {
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;
  TSupernodeConnectionType conn_type = TSupernodeConnectionType::LT_ACCEPTED;
  TSupernodeState state = TSupernodeState::CONNECTED;
  uint16_t users = 0;
  uint16_t build_no = 0;
  size_t queued = 0;
};

// What a test may see of one known supernode.
struct KnownView {
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t attempts = 0;
  uint32_t connects = 0;
  bool in_use = false;
};

class trouter {
 public:
  explicit trouter(RouterOptions options);
  // Terminates and joins the thread when it runs, then releases everything.
  ~trouter();
  trouter(const trouter&) = delete;
  trouter& operator=(const trouter&) = delete;

  // Runs Execute() on the server's own thread. Call once.
  void Start();
  // Asks the server to end: the start wait and the loop's waits end early. Any thread.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Joins the server thread (nothing when none runs).
  void Wait();

  // The TCP (and UDP) port once the listening socket is bound, else 0. Any thread.
  uint16_t tcp_port() const { return port_.load(); }
  bool udp_bound() const { return udp_bound_.load(); }
  RouterCounters counters() const;
  // Runs `look` on the server thread after the pass in progress, with the users of that
  // moment, and waits for it. False, without running it, when the server ends first.
  bool Inspect(const std::function<void(const std::vector<UserView>&)>& look);

  // The whole life of the server: the start wait (cut short by Terminate), StartUp, passes
  // until terminated (at least one), Shutdown.
  void Execute();
  // Opens the sockets and builds the tables and keys. False when it failed; what it made is
  // released again.
  bool StartUp();
  // One pass of the loop.
  void Pass();
  // Closes every socket and frees the users and tables.
  void Shutdown();

  // Server-thread views for tests that drive the server themselves.
  std::vector<UserView> Users() const;
  std::vector<LinkView> Links() const;
  std::vector<KnownView> KnownSupernodes() const;
  IndexTables& index() { return index_; }

  // Handles a command of a linked supernode that belongs to the file index or the searches
  // (70, 75, 19, 11, each also as 100 plus its number); false for any other command. Server
  // thread.
  bool process_index_command(Tsupernode& link, uint8_t command, std::string_view payload);

  // Links to other supernodes (supernode_links.cpp, supernode_link_io.cpp). Server thread only.
  //
  // A handler of a command received on a link: `link` is the link it came on (a SYNCHED one;
  // commands on other links are dropped before any handler), `payload` the payload after the
  // plain/enciphered rule. It may queue packets on any link and may disconnect `link` with
  // SupernodeDisconnectWithError; links are removed only between passes, so every Tsupernode
  // reference stays valid for the whole pass.
  using SupernodeCommandHandler = std::function<void(Tsupernode& link, std::string_view payload)>;
  // Sets the handler of `command`, the number after the plain/enciphered rule: any below 100
  // that the link itself does not serve (3 ping, 36 disconnect, 45 end of sync). It takes the
  // place of process_index_command (11, 19, 70, 75), which gets every command without a
  // handler. Replaces an earlier handler; an empty one gives the command back.
  void SetSupernodeCommandHandler(uint8_t command, SupernodeCommandHandler handler);
  // Queues the frame [u16 LE payload length][command][payload] on `link`. `command` is the
  // byte as it goes on the wire: the plain form, 100 + n (111, 119, 170, 175). A payload above
  // 1,024 bytes would end the link at the peer: it is not queued, and false is returned.
  bool SendToSupernode(Tsupernode& link, uint8_t command, std::string_view payload);
  // Queues the frame on every SYNCHED link but `except` (none when null); returns the number of
  // links it was queued on.
  size_t SendToSynchedSupernodes(uint8_t command, std::string_view payload,
                                 const Tsupernode* except = nullptr);
  // Ends the link: its queue is replaced by the error packet with `code`, which is still sent,
  // and the link is freed 10,000 ms later or at the first send or receive error.
  void SupernodeDisconnectWithError(Tsupernode& link, uint8_t code);

 private:
  friend class RouterTestPeer;

  // A connection that has not logged in yet.
  struct Pending {
    platform::UniqueFd fd;
    uint32_t last_step = 0;
    uint32_t ip = 0;
    uint16_t remote_port = 0;
    StreamScrambler in_stream;
    StreamScrambler out_stream;
    uint16_t expected = 0;
    bool in_scrambled = false;
    bool out_scrambled = false;
    uint8_t state = 2;
    uint8_t reply[4] = {0, 0, 0, 0};
    std::string gathered;  // bytes read and not yet decided on
    std::string outgoing;  // bytes owed to the peer before the state may move on
    uint8_t after_send = 0;
    // This connection's random handshake challenge, which a login proof signs.
    std::string challenge;
  };
  enum class Step { kKeep, kClose, kLeave };

  // Frame and timers (router.cpp).
  uint32_t Now() const;
  void Log(std::string_view line) const;
  void init_base();
  bool createsockets();
  bool BindUdp();
  void getLocalIp();
  void set_pin();
  void gen_out_key();
  void init_server();
  void fill_prelogin_buffer();
  void NewRandomBytes();
  void check_Halfsecond();
  void check_60_second();
  void CheckSync();
  // The loop's waits. Unpaced, each is a poll of every socket the loop serves, of at most
  // `milliseconds`, skipped outright while the server has work in hand.
  void LoopWait(int milliseconds);
  // True when the last steps moved data or a user holds a whole unread frame: the next pass
  // has work, so no wait is due.
  bool HasWorkInHand() const;
  // Unpaced passes ask once whether the listeners hold anything: an accept on an empty queue
  // still builds and drops a socket in the kernel. Both stay true when the question fails.
  void ProbeListeners(bool* connection_waiting, bool* datagram_waiting);
  // Fills `poll_fds_` with the sockets the loop serves, asking for writability where output
  // is queued.
  void WatchSockets();
  void PollWait(int milliseconds);
  void RunInspections();
  void receiveUDP();

  // UDP services (udp_services.cpp).
  struct UdpSender {
    uint32_t ip = 0;  // first octet in the low byte
    uint16_t port = 0;
  };
  void SendUdp(uint32_t ip, uint16_t port, std::string_view datagram);
  void handler_udpTransfer_ping(std::string_view datagram, const UdpSender& sender);
  void handler_udpTransfer_push(std::string_view datagram, const UdpSender& sender);
  void handler_udpTransfer_echoport(const UdpSender& sender);

  // Relays (relays.cpp).
  bool OpenRelay(Pending& pending, std::string_view payload);
  record_relaying_socket* FindRelay(const tlocal& user, uint32_t relay_id) const;
  void relayingSockets_deal();
  bool StepRelayIn(record_relaying_socket& relay);
  bool StepRelayOut(record_relaying_socket& relay);
  void CloseRelay(size_t index);
  void FreeRelayingSocket(std::unique_ptr<record_relaying_socket> relay);
  void free_user_relays(const tlocal& user);
  void handler_releayDrop(tlocal& user, std::string_view payload);
  void handler_relayPacket(tlocal& user, std::string_view payload);

  // Profile store and departure notices (profile_store.cpp).
  ProfileStore* profile_store();
  // The profile store's folder: the setting, else "profiles/" in the application cache folder;
  // "" when neither can be named.
  std::string ProfileStoreFolder() const;
  void AnswerProfileRead(tlocal& user, std::string_view name, uint64_t offset);
  void handler_pin_lookup(tlocal& user, std::string_view payload);
  void handler_profile_lookup(tlocal& user, std::string_view payload);
  void handler_profile_ping(tlocal& user, std::string_view payload);
  void handler_profile_syncup(tlocal& user, std::string_view payload, bool sync);
  void send_departure_notices(tlocal& user);

  // Accepting and pending connections (leaf_accept.cpp).
  void accept();
  void receive_sockets();
  Step StepPending(Pending& pending);
  Step DecideFresh(Pending& pending);
  Step HandleFreshFrame(Pending& pending, uint8_t command, std::string_view payload);
  Step SendOwed(Pending& pending);
  void Refuse(Pending& pending, uint8_t code);
  std::string HandshakeReplyFor(const Pending& pending, uint8_t kind) const;
  Step CreateUser(Pending& pending);
  size_t count_clones_ip(uint32_t ip) const;
  tlocal* user_da_ip(uint32_t ip) const;
  bool handleR_push(Pending& pending, uint8_t command, std::string_view payload);
  bool handler_chat_push(Pending& pending, uint8_t command, std::string_view payload);
  Step handler_remote_relaychat_request(Pending& pending, std::string_view payload);
  std::string UnscramblePush(std::string_view payload) const;

  // Users: receiving, sending, dispatch (leaf_users.cpp).
  void receive_users();
  void receive_user(tlocal& user);
  void flush_tcp(tlocal& user);
  void send_back_user(tlocal& user, uint8_t command, std::string_view payload);
  void process_command1(tlocal& user, uint8_t command, std::string_view payload);
  // `from_compressed`: an inner packet of a compressed frame, which never pays the pause of an
  // unknown command.
  void process_command2(tlocal& user, uint8_t command, std::string_view payload,
                        bool from_compressed = false);
  void handler_compressed(tlocal& user, std::string_view payload);
  // Handles up to kInnerPacketsPerVisit of the user's pending inner packets.
  void run_inner_packets(tlocal& user);
  void check_ghost();
  void RemoveUser(size_t index);
  void free_user_stuff(tlocal& user);

  // Leaf commands (leaf_commands.cpp).
  void handler_login(tlocal& user, std::string_view payload);
  // Whether a login under the PIN `nick` proves its account with `proof` (the raw proof field):
  // the signature covers this connection's challenge, the PIN and an address of this server,
  // and the key is the PIN's (a free PIN is registered to it). Logs a conflict.
  bool ProveLogin(tlocal& user, const std::string& nick, std::string_view proof);
  // The table of PIN keys (pin_keys.h); null when its folder cannot be named.
  PinKeyTable* pin_keys();
  // Takes a registration that a linked supernode copied: a free PIN is registered, a PIN of
  // another key is a conflict that is logged.
  void handler_key_registration(Tsupernode& link, std::string_view payload);
  // Sends every link the registrations it has not had yet, a few packets per call.
  void send_key_registrations();
  // Sets the links' handler of copied registrations.
  void InstallKeyRegistrations();
  void handler_status(tlocal& user, std::string_view payload);
  void handle_update_my_nick(tlocal& user, std::string_view payload);
  void handler_sync(tlocal& user, std::string_view payload);
  void handler_client_sync(tlocal& user, std::string_view payload);
  void handler_rtp_start(tlocal& user, std::string_view payload);
  void handler_rtp_stop(tlocal& user, std::string_view payload);
  std::string evita_cloni_nick(const tlocal& user, const std::string& nick) const;
  void drop_clones_logged(const tlocal& user);
  void check_agent(tlocal& user);
  void get_user_result_string(tlocal& user);
  void build_result_hash_str(tlocal& user);
  void test_user_firewall_condition(const tlocal& user);
  std::string get_4_servers_str() const;

  // Shared-file index and hash requests (hash_requests_handlers.cpp).
  void handler_rem_shared(tlocal& user, std::string_view payload);
  void handler_add_shared_key(tlocal& user, std::string_view payload, bool first_form);
  void handler_add_hashrequest(tlocal& user, std::string_view payload);
  void handler_firewall_test_result(tlocal& user, std::string_view payload);
  void super_handler_queryHash(Tsupernode& link, std::string_view payload);
  void super_handler_queryHashHit(Tsupernode& link, std::string_view payload);
  void free_id_in_shared_list(tlocal& user);
  // The one way index and search packets reach a linked supernode: queues `command`'s frame
  // (a number of 100 and above, sent unenciphered) on `link`.
  void queue_index_packet(Tsupernode& link, uint8_t command, std::string_view payload);
  // Keyword searches (keyword_search_handlers.cpp).
  void handler_add_key_search_new(tlocal& user, std::string_view payload);
  void handler_client_endofsearch(tlocal& user, std::string_view payload);
  void super_handler_query(Tsupernode& link, std::string_view payload);
  void super_handler_queryHit(Tsupernode& link, std::string_view payload);
  uint32_t local_search(tlocal& user);
  void Continue_search(tlocal& user, std::string_view complex);
  void send_Back_EndofSearch(tlocal& user, uint16_t search_id, SearchEnd code);
  // Ends the user's open search `search_id` with code 1 (`notify`) or 4.
  void end_user_search(tlocal& user, uint16_t search_id, bool notify);
  // Ends the user's oldest open search with code 2.
  void end_oldest_search(tlocal& user);

  // Known supernodes and the outgoing handshake (supernode_links.cpp).
  AvSupernode* addAvSupernode(uint32_t ip, uint16_t port);
  bool avSuper_isUnreliable(uint32_t ip) const;
  void avSupernode_incConnects(uint32_t ip, uint16_t port);
  void avSupernodePutOffline(AvSupernode& record);
  void avSupernodePutOffline(uint32_t ip, uint16_t port);
  void avSupernodeMarkUnrealiable(AvSupernode& record);
  AvSupernode* avSupernodes_GetSuitable();
  bool LinkedToSupernode(uint32_t ip) const;
  void load_cached_supernodes();
  void gen_keys();
  void AvSupernodeDeal();
  enum class HandshakeStep { kWait, kNext, kFail, kUnreliable, kLinked };
  HandshakeStep StepHandshake(AvSupernode& record);
  void generate_router_login(AvSupernode& record, std::string_view prelogin);
  void generate_new_connected_router(AvSupernode& record, uint16_t build_no);
  Step AcceptSupernodeLogin(Pending& pending);
  void generate_new_accepted_supernode(Pending& pending);

  // Servicing links (supernode_link_io.cpp).
  void supernodesDeal();
  void flushSupernode(Tsupernode& link);
  void ReceiveSupernode(Tsupernode& link);
  void process_supernode_command(Tsupernode& link, uint8_t command, std::string_view payload,
                                 bool in_stream);
  void decompress_supernode_command(Tsupernode& link, std::string_view payload);
  void parse_supernode_decompressed_stream(Tsupernode& link, std::string_view stream);
  void pingSupernodes();
  void dropunresponsiveServeRs();
  void super_handler_ping(Tsupernode& link, std::string_view payload);
  void super_handler_endofsync(Tsupernode& link, std::string_view payload);
  void WatchSupernodeSockets(const std::function<void(int fd, bool write)>& watch) const;
  std::string LinkName(uint32_t ip, uint16_t port) const;

  RouterOptions options_;
  std::function<uint32_t()> tick_;

  std::vector<std::unique_ptr<tlocal>> user_list_;
  std::vector<std::unique_ptr<Pending>> socket_list_;
  std::vector<std::unique_ptr<AvSupernode>> avSupernodes_;
  std::vector<AvSupernode*> avSupernodesTrying_;  // records of avSupernodes_
  struct Unreliable {
    uint32_t ip;
    uint8_t marked;  // low byte of the tick
  };
  std::deque<Unreliable> UnreliableSupernodes_;
  std::vector<std::unique_ptr<Tsupernode>> LinkedSupernodes_;
  std::array<SupernodeCommandHandler, 100> supernode_handlers_;
  IndexTables index_;
  tsearch search_;

  platform::UniqueFd server_socket_tcp_;
  platform::UniqueFd UDP_socket_;
  platform::UniqueFd wake_;
  uint16_t my_tcp_port_ = 0;
  std::string mylocalip_dword_;  // 4 bytes, first octet first
  uint32_t locip_ = 0;
  uint16_t in1_decrypt_ = 0;
  uint16_t in2_decrypt_ = 0;

  std::string my_salt_key_str_;
  uint16_t my_key_out_ = 0;
  uint8_t my_ca_ = 1;
  uint16_t my_sc_ = 1;
  uint8_t byte1_ransend_ = 1;
  uint8_t byte1_ransend2_ = 1;
  std::string sup_unencrypted_login_key_;
  std::string sup_encrypted_login_key_;
  std::string sup_enc_keyto_cache_;
  // The fields of the handshake reply; each connection's gets its own challenge and kind.
  HandshakeReply prelogin_fields_;
  std::string supernode_prelogin_;  // the 138-byte reply to supernode greetings
  std::string end_of_sync_;
  std::string sync_PIN_;
  uint32_t shared_count_ = 0;  // files in the index

  uint32_t tim_ = 0;
  uint32_t last_Halfsecond_ = 0;
  uint32_t last_5_sec_ = 0;
  uint32_t last_minute_ = 0;
  uint32_t start_time_ = 0;
  bool started_ = false;

  // The RTP tunnels in the relay, each with the user whose 193 made it.
  std::map<std::pair<uint16_t, uint16_t>, const tlocal*> tunnels_;

  PushLimiter push_limiter_;
  std::vector<std::unique_ptr<record_relaying_socket>> listRelayingSockets_;
  std::unique_ptr<ProfileStore> profile_store_;
  std::unique_ptr<PinKeyTable> pin_keys_;

  std::vector<pollfd> poll_fds_;
  // Where a user's socket is read into before the bytes join its buffer.
  std::vector<char> read_scratch_;
  // A user holds a whole frame not yet dispatched: the loop's and the throttle's waits must
  // not wait for a socket.
  bool buffered_work_ = false;
  // Data moved (a frame dispatched, bytes sent, a connection accepted) since the last loop
  // wait; cleared by that wait.
  bool worked_ = false;
  // A pass that serves only frames already received (see `Pass`), and the burst passes left
  // before the next one that serves the sockets too.
  bool in_burst_ = false;
  // Some user visited so far in this walk of receive_users still holds a whole frame.
  bool walk_frames_left_ = false;
  uint32_t socket_pass_countdown_ = 0;

  std::atomic<bool> terminated_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> udp_bound_{false};
  std::atomic<uint64_t> passes_{0}, half_second_runs_{0}, five_second_runs_{0}, minute_runs_{0};
  std::thread thread_;

  mutable std::mutex control_mutex_;
  std::condition_variable control_changed_;
  struct Inspection {
    std::function<void(const std::vector<UserView>&)> look;
    bool done = false;
  };
  std::deque<Inspection*> inspections_;
  bool accepting_inspections_ = false;
  // Set with an inspection queued; lets the loop skip the lock otherwise.
  std::atomic<bool> inspections_waiting_{false};
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_ROUTER_H_
