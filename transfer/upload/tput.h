// tput: the upload thread. It listens on the node's peer port, tells apart what arrives
// (transfer/peer/envelope.h), answers requests for shared files, sends the granted ranges,
// keeps the queue of waiting requesters, limits uploads by slots, by user and by bandwidth,
// makes the outgoing connections that pushes ask for and publishes its counters.
//
// Loop: each cycle accepts, sends, waits at most 5 ms, runs the due steps (half second:
// settings, identification, pushes, short replies; second: speeds, queue expiry, kept and
// pushed connections, and each minute the minute step; 15 s: time-outs), sends again and
// waits at most 10 ms; with no upload under way each wait lasts until the next step is due.
// The waits end early when the listener, a connection waiting to speak or an upload the next
// pass would serve is ready, or the thread is asked to stop; a waiting connection that speaks
// is read in that pass; steps keep their periods and bandwidth limits hold. A range is read and
// enciphered ahead in 64 KiB blocks, and each pass sends its blocks (up to 256 KiB without a
// limit) in one call, on connections without Nagle's delay.
//
// Ownership: the thread owns every connection, upload and table it keeps; connections it hands
// over belong to the receiver. The host (upload_host.h) must outlive the thread.
//
// Threads: construct, Resume, Terminate and WaitFor from the owner's thread; everything else
// runs on the upload thread. ListeningPort may be read from any thread.
#ifndef TALIQ_TRANSFER_UPLOAD_TPUT_H_
#define TALIQ_TRANSFER_UPLOAD_TPUT_H_

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"
#include "foundation/thread.h"
#include "transfer/peer/request_fields.h"
#include "transfer/records.h"
#include "transfer/upload/upload_host.h"
#include "transfer/upload/range_reader.h"
#include "transfer/upload/upload_queue.h"

namespace taliq::transfer::upload {

struct UploadServerOptions {
  // The address the listener (and the UDP transfer socket) binds; several nodes on one
  // machine each take their own 127.0.0.x.
  std::string bind_address = "0.0.0.0";
  // The pause before the listener is made.
  uint32_t start_delay_ms = 1000;
  // The longest wait with no upload under way, in ms; the default waits until the next step is
  // due. A test whose clock moves only by hand sets a short one, as the clock's move wakes
  // nothing.
  uint32_t idle_wait_ms = UINT32_MAX;
};

class tput final : public TThread {
 public:
  tput(std::unique_ptr<UploadHost> host, UploadServerOptions options = {});
  ~tput() override;

  // The port the listener is bound to; 0 while there is none.
  uint16_t ListeningPort() const { return listening_port_.load(); }
  // The port of the UDP transfer socket (the listening port plus one); 0 while it is closed.
  uint16_t UdpPort() const { return udp_port_public_.load(); }
  // Runs `step` on the main thread and waits; false when it did not run (the thread is
  // stopping). Upload thread only.
  bool RunOnMain(std::function<void()> step) { return Synchronize(std::move(step)); }

 protected:
  void Execute() override;

 private:
  using Socket = std::unique_ptr<net::TTCPBlockSocket>;

  // --- connections (tput_connections.cpp) ---
  void Listen();
  void AcceptNew();
  void Identify();
  // Reads new, kept and pushed connections as soon as they have data, rather than on the
  // half-second and one-second steps; their time-outs stay.
  void ServeReadyConnections();
  void ServeFollowUps(std::vector<Socket>& list, bool granted);
  // What one read of a connection that must speak within `timeout` brought.
  enum class Intake {
    kNothing,  // nothing waiting; keep it
    kDrop,     // silent too long, failed, closed, or more than `max_bytes` buffered
    kRead,     // bytes came (its silence clock restarts)
  };
  Intake ReadWithin(net::TTCPBlockSocket& socket, uint32_t timeout, size_t max_bytes);
  void FlushShortReplies();
  void StartPush();
  void RunPushes();
  // Closes a socket now (the object goes with it).
  static void Close(Socket socket);
  // One read of at most 1,025 bytes into `socket.buffstr`: 0 bytes came, 11 nothing
  // waiting, any other value the connection failed or closed.
  static int32_t ReadSome(net::TTCPBlockSocket& socket);
  // One send: the count taken (0 when it would block), -1 on failure.
  static int32_t SendSome(int fd, const void* data, size_t size);
  // Waits at most `ms` for the listener or a served upload to be ready, or the stop.
  void Wait(uint32_t ms);
  // `busy_ms` while an upload is under way; otherwise the time until the next step is due.
  uint32_t PassWait(uint32_t busy_ms) const;

  // --- answering (tput_answer.cpp) ---
  void Answer(Socket socket, const std::string& inner, bool granted);
  void ShortReply(Socket socket, std::string bytes);
  void AddCandidates(uint32_t requester_ip, const std::vector<peer::SupernodeCandidate>& list);
  bool FileReply(Socket& socket, const peer::PeerRequest& request, const SharedFile& file,
                 const std::string& nickname, uint32_t requester_ip);
  void BusyReply(Socket socket, const peer::PeerRequest& request, const SharedFile& file,
                 uint32_t requester_ip);
  // The file reply's header, before it is enciphered.
  std::string FileReplyHeaderFor(const peer::PeerRequest& request, const SharedFile& file,
                                 const peer::ServedRange& range, uint32_t requester_ip);
  // When the connection of `up` already holds its next request and that would be answered with
  // a file reply, has `reader` read the reply's range next (see next_ranges_).
  void ExpectNext(tupload& up, RangeReader& reader);
  // The reader that read ahead the range of this file reply on `socket`, begun on it, with the
  // reply's enciphered header and the key its range starts from; null when the reply is not the
  // one expected (its reader is then let go, and `reply` and `body_key` are left as they are).
  std::unique_ptr<RangeReader> TakeExpected(const net::TTCPBlockSocket* socket,
                                            const std::string& path, const std::string& header,
                                            uint16_t request_key, const peer::ServedRange& range,
                                            std::string& reply, uint16_t& body_key);
  // Lets go of the range expected on `socket`, if any, and its reader.
  void DropExpected(const net::TTCPBlockSocket* socket);
  // Keeps a stopped reader for the next ranges, or lets it go.
  void KeepIdle(std::unique_ptr<RangeReader> reader);
  uint32_t DisplayedUploadsOf(const Requester& who) const;
  uint32_t DisplayedUploads() const;

  // --- UDP transfers (tput_udp.cpp) ---
  struct UdpPing {
    uint32_t ip = 0;  // first octet in the low byte
    uint16_t port = 0;
    int count = 0;
    uint32_t interval = 250;
    uint32_t last = 0;
    // Tick of the last file check or request the entry let in; 0 while none came.
    uint32_t last_request = 0;
  };
  void OpenUdp();
  void TakeDatagram();
  void ServePings();
  void Ping(UdpPing& entry);
  void SendDatagram(uint32_t ip, uint16_t port, std::string_view bytes);
  void AnswerPiece(std::string_view request, uint32_t ip, uint16_t port, const SharedFile& file);
  std::string UdpHeaderFields(const std::string& sha1, uint16_t crc, uint32_t requester_ip);
  // Whether `ip` has a ping entry; its entries then live on while its download sends
  // requests.
  bool TakePingedRequest(uint32_t ip);

  // --- uploads (tput_send.cpp) ---
  void SendPass();
  // Takes the next bytes of the range, read and enciphered by the upload's RangeReader, into the
  // upload's buffer; false when none are ready (the upload is stalled until they are).
  bool ReadAhead(tupload& up);
  // Sends up to `blocks` blocks of at most `block_size` bytes; false when the upload ended.
  bool SendBlocks(tupload& up, int blocks, int32_t block_size, bool& drop, bool& keep);
  void EndUpload(size_t index, bool keep_connection);
  void HalfSecondStep();
  void SecondStep();
  void FifteenSecondStep();
  void MinuteStep();
  void Speeds();
  void PublishQueueCounters();
  void Shutdown();

  std::unique_ptr<UploadHost> host_;
  UploadServerOptions options_;
  std::atomic<uint16_t> listening_port_{0};
  std::atomic<uint16_t> udp_port_public_{0};

  Socket accept_server_;
  uint16_t listen_port_ = 0;  // the port to bind (from the setting, or chosen once)
  std::vector<Socket> lista_sockets_accepted_;
  std::vector<Socket> pushedRequests_;
  std::vector<Socket> IdleUploads_;
  std::vector<Socket> socketstoFlush_;
  std::vector<std::unique_ptr<Tpush_out>> pushes_out_;
  std::vector<std::unique_ptr<tupload>> lista_upload_;
  UploadQueue lista_queued_;
  AltSourceHolders alternate_;

  UploadSettings settings_;
  uint32_t localip_ = 0;

  uint32_t tempo_ = 0;
  uint32_t last_accept_ = 0, last_sec_ = 0, last_15_sec_ = 0, last_minuto_ = 0;
  uint32_t last_sent_upload_ = 0, last_push_ = 0;
  bool pushed_once_ = false;
  int64_t bsentp_ = 0, bsentpmega_ = 0;
  // Per requester address: when it last gave the supernode cache a candidate.
  std::map<uint32_t, uint32_t> candidate_ticks_;
  // The reader of each upload's range, started when its header is out (range_reader.h).
  std::map<const tupload*, std::unique_ptr<RangeReader>> readers_;
  // Readers whose range ended, kept with their threads for the next ranges.
  std::vector<std::unique_ptr<RangeReader>> idle_readers_;
  // A download asks for its next range while the current one is still being sent. The reply to
  // that request is made only after the range's last byte is out (the reply stream's key runs
  // on through it), but the reader would sit idle meanwhile: ExpectNext works out the reply the
  // request should get and has the upload's reader go on with its range. When the reply is made
  // it takes that reader only when it is exactly the one worked out (same file, range, header
  // and request key), with the reply worked out (its random lead drawn early), so the bytes sent
  // are those of a reply made then.
  struct ExpectedRange {
    std::string path;
    std::string header;  // plain
    uint16_t request_key = 0;
    std::string reply;      // the enciphered header
    uint16_t body_key = 0;  // the key after it
    int64_t first = 0;
    int64_t last = -1;
    // The reader, once the range before has ended; until then it is the upload's in readers_.
    std::unique_ptr<RangeReader> reader;
  };
  std::map<const net::TTCPBlockSocket*, ExpectedRange> next_ranges_;
  // Uploads with no bytes ready to send: the waits watch their readers instead of their
  // connections, so a writable connection with nothing to send does not turn the loop into a
  // busy one.
  std::set<const tupload*> stalled_;
  int udp_socket_ = -1;
  uint16_t udp_port_ = 0;
  std::vector<UdpPing> udppings_;
  // What the last wait's poll saw on the listener and the UDP socket. Readiness lasts until the
  // connection or datagram is taken, so a socket the poll found idle need not be asked again
  // before the next poll; true when no poll has told (the calls then run).
  bool listener_ready_ = true;
  bool udp_ready_ = true;
  std::vector<pollfd> wait_fds_;  // the wait's poll set, kept to spare an allocation a pass
  // Readable once the thread is asked to stop (an eventfd), so a long wait ends at once.
  int stop_fd_ = -1;
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_TPUT_H_
