// TBlockSocket: the base class of the socket layer's connection objects.
//
// An object owns at most one platform handle (closed by CloseSocket and the
// destructor, never by SetSocket or AdoptSocket) and offers address
// resolution, bind and connect, options that may be requested before the
// handle exists, sends and receives with bandwidth limits and data filters,
// line-oriented and length-prefixed reads with time-outs over a read-ahead
// buffer, and readiness waits (poll(), so any handle number works). Failures
// are result codes in LastError() (platform/error_codes.h); with RaiseExcept
// set they also raise ESocketLayerError.
//
// Handles the object makes are close-on-exec and non-blocking. The whole-
// message sends (SendByte, SendString, SendBlock, SendStream) wait for the
// handle to take every byte; SendBuffer is one send call.
//
// Every call goes through the socket interface (socket_interface.h), which
// must be loaded; only a handle given to AdoptSocket is closed by the
// process's own close, as it was made by the process's own calls.
//
// Thread safety: an object is used by one thread at a time; it holds no lock.
#ifndef TALIQ_FOUNDATION_BLOCK_SOCKET_H_
#define TALIQ_FOUNDATION_BLOCK_SOCKET_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/socket_address.h"
#include "foundation/socket_interface.h"

namespace taliq::net {

enum class TSocketFamily { SF_Any, SF_IP4, SF_IP6 };

enum class THookSocketReason {
  HR_ResolvingBegin,
  HR_ResolvingEnd,
  HR_SocketCreate,
  HR_SocketClose,
  HR_Bind,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_Listen,
  HR_Accept,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
  HR_Error,
};

class TBlockSocket;
using THookSocketStatus =
    std::function<void(TBlockSocket& sender, THookSocketReason reason, const std::string& value)>;
// May change and shorten `value`; growth is cut back to the original length.
using THookDataFilter = std::function<void(TBlockSocket& sender, std::string& value)>;
using THookCreateSocket = std::function<void(TBlockSocket& sender)>;

// The longest block that RecvBlock and RecvStream accept from a peer's length
// prefix. Larger announcements fail with kErrorMessageTooLong.
inline constexpr uint32_t kMaxRecvBlockLength = 64u * 1024u * 1024u;

// Pieces of SendStream and RecvStream.
inline constexpr int32_t kStreamPieceSize = 65536;

class TBlockSocket {
 public:
  TBlockSocket();
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  // --- Life and handle ---

  // Clears LastError; with a known family and no handle, makes one.
  void CreateSocket();
  // With no handle, resolves `value` (port "0") and makes a handle of its family.
  void CreateSocketByName(const std::string& value);
  // Closes the handle (if any), drops pending options, restores the family.
  virtual void CloseSocket();
  void AbortSocket();
  // Adopts `value` (for example an accepted handle); -1 detaches the current
  // handle without closing it.
  virtual void SetSocket(int32_t value);
  // Adopts `value`, made by the process's own socket calls rather than the
  // interface's (a listener's socket() or accept4()); it is closed by the
  // process's own close too. The interface's calls are bound to the C library
  // itself, past any wrapper of the process, so a handle made on one side
  // and closed on the other looks open for ever to a tool that follows
  // descriptors through those wrappers (ThreadSanitizer then takes the
  // number's next user, on another thread, for a race with its maker).
  void AdoptSocket(int32_t value);
  virtual void SetFamily(TSocketFamily value);
  virtual int GetSocketType() const { return 0; }
  virtual int GetSocketProtocol() const { return 0; }
  // True when the address-info resolver is bound.
  bool IsNewApi() const;

  // --- Addresses ---

  // Resolves `ip` and `port` into `sin` for this object's family; zero when
  // the name does not resolve.
  void SetSin(TVarSin& sin, const std::string& ip, const std::string& port);
  void SetRemoteSin(const std::string& ip, const std::string& port);
  void SetLocalSin(const std::string& ip, const std::string& port);
  void GetSinLocal();
  void GetSinRemote();
  void GetSins();
  std::string GetSinIP(const TVarSin& sin) const;
  int32_t GetSinPort(const TVarSin& sin) const;
  virtual std::string GetLocalSinIP();
  virtual std::string GetRemoteSinIP();
  virtual int32_t GetLocalSinPort();
  virtual int32_t GetRemoteSinPort();
  // The numeric addresses of `name` for this object's family; "0.0.0.0"
  // when there is none.
  void ResolveNameToIP(const std::string& name, std::vector<std::string>& list);
  std::string ResolveName(const std::string& name);
  // The port number of a number or service name; 0 when it is neither.
  uint16_t ResolvePort(const std::string& port);
  std::string ResolveIPToName(const std::string& ip);
  // The machine's host name, "127.0.0.1" when it has none.
  std::string LocalName();
  static in6_addr StrToIP6(const std::string& value);
  static std::string IP6ToStr(const in6_addr& value);

  // --- Connection ---

  void Bind(const std::string& ip, const std::string& port);
  // Starts a connection; on the non-blocking handle LastError is then 115.
  virtual void Connect(const std::string& ip, const std::string& port);

  // --- Sending ---

  // One send call of at most `length` bytes; the count taken or -1.
  virtual int32_t SendBuffer(const void* buffer, int32_t length);
  virtual void SendByte(uint8_t data);
  virtual void SendString(const std::string& data);
  // A 4-byte little-endian length, then the bytes.
  virtual void SendBlock(const std::string& data);
  // A 4-byte little-endian length of the rest of `stream`, then that rest.
  virtual void SendStream(std::istream& stream);
  virtual int32_t SendBufferTo(const void* buffer, int32_t length);

  // --- Receiving ---

  virtual int32_t RecvBuffer(void* buffer, int32_t length);
  // Exactly `length` bytes unless an error or time-out (ms) ends it; returns
  // the count copied.
  virtual int32_t RecvBufferEx(void* buffer, int32_t length, int32_t timeout);
  virtual std::string RecvBufferStr(int32_t length, int32_t timeout);
  virtual uint8_t RecvByte(int32_t timeout);
  virtual std::string RecvString(int32_t timeout);
  virtual std::string RecvTerminated(int32_t timeout, const std::string& terminator);
  // The buffered bytes, else what the platform holds ready, else what
  // arrives within `timeout`.
  virtual std::string RecvPacket(int32_t timeout);
  virtual std::string RecvBlock(int32_t timeout);
  virtual void RecvStream(std::ostream& stream, int32_t timeout);
  virtual int32_t RecvBufferFrom(void* buffer, int32_t length);
  virtual int32_t PeekBuffer(void* buffer, int32_t length);
  virtual uint8_t PeekByte(int32_t timeout);
  virtual int32_t WaitingData();
  int32_t WaitingDataEx();
  void Purge();

  // --- Waiting ---

  bool CanRead(int32_t timeout);
  bool CanWrite(int32_t timeout);
  bool CanReadEx(int32_t timeout);
  // One wait over the handles of `list`; `can_read` gets the readable ones.
  static bool GroupCanRead(const std::vector<TBlockSocket*>& list, int32_t timeout,
                           std::vector<TBlockSocket*>& can_read);

  // --- Options (applied at once, or when the handle is made) ---

  void SetLinger(bool enable, int32_t linger_ms);
  void SetSizeRecvBuffer(int32_t value);
  void SetSizeSendBuffer(int32_t value);
  int32_t GetSizeRecvBuffer();
  int32_t GetSizeSendBuffer();
  void SetNonBlockMode(bool value);
  void block(bool blocking) { SetNonBlockMode(!blocking); }
  void SetRecvTimeout(int32_t value);
  // Also bounds the whole-message sends' waits for the handle.
  void SetSendTimeout(int32_t value);
  void SetTimeout(int32_t value);
  void EnableReuse(bool value);
  void SetTTL(int32_t value);
  int32_t GetTTL();
  void SetBandwidth(int32_t value);

  // --- Errors ---

  // Sets LastError from a call's result (-1: the thread's mapped errno).
  int32_t SockCheck(int64_t sock_result);
  // Sets the description; raises for real errors when RaiseExcept is set.
  void ExceptCheck();

  // --- Properties ---

  int32_t Socket() const { return socket_; }
  int32_t LastError() const { return last_error_; }
  const std::string& LastErrorDesc() const { return last_error_desc_; }
  const std::string& LineBuffer() const { return buffer_; }
  bool RaiseExcept() const { return raise_except_; }
  void SetRaiseExcept(bool value) { raise_except_ = value; }
  bool NonBlockMode() const { return non_block_mode_; }
  int32_t MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(int32_t value) { max_line_length_ = value; }
  int32_t MaxSendBandwidth() const { return max_send_bandwidth_; }
  void SetMaxSendBandwidth(int32_t value) { max_send_bandwidth_ = value; }
  int32_t MaxRecvBandwidth() const { return max_recv_bandwidth_; }
  void SetMaxRecvBandwidth(int32_t value) { max_recv_bandwidth_ = value; }
  bool ConvertLineEnd() const { return convert_line_end_; }
  void SetConvertLineEnd(bool value) { convert_line_end_ = value; }
  TSocketFamily Family() const { return family_; }
  bool PreferIP4() const { return prefer_ip4_; }
  void SetPreferIP4(bool value) { prefer_ip4_ = value; }
  bool IP6used() const { return ip6_used_; }
  bool InterPacketTimeout() const { return inter_packet_timeout_; }
  void SetInterPacketTimeout(bool value) { inter_packet_timeout_ = value; }
  int64_t RecvCounter() const { return recv_counter_; }
  int64_t SendCounter() const { return send_counter_; }
  const TWSAData& WSAData() const { return wsa_data_; }
  const TVarSin& LocalSin() const { return local_sin_; }
  const TVarSin& RemoteSin() const { return remote_sin_; }

  THookSocketStatus OnStatus;
  THookDataFilter OnReadFilter;
  THookDataFilter OnWriteFilter;
  THookCreateSocket OnCreateSocket;

 protected:
  enum class OptionKind {
    kLinger,
    kRecvBuffer,
    kSendBuffer,
    kNonBlock,
    kRecvTimeout,
    kSendTimeout,
    kReuse,
    kTTL
  };
  struct DelayedOption {
    OptionKind kind;
    bool enabled;
    int32_t value;
  };

  void DoStatus(THookSocketReason reason, const std::string& value);
  void DoCreateSocket();
  void DoReadFilter(char* buffer, int32_t& length);
  void InternalCreateSocket(const TVarSin& sin);
  // Applies `option` when a handle exists, else keeps it for the next one.
  void RequestOption(const DelayedOption& option);
  void ApplyOption(const DelayedOption& option);
  // Waits until `length` bytes may move under `max_bandwidth` (bytes/s).
  void LimitBandwidth(int32_t length, int32_t max_bandwidth, uint64_t& next);
  // One send of bytes that already went through the write filter.
  int32_t SendRaw(const char* data, int32_t length);
  // The write filter, then every byte, waiting for the handle as needed.
  bool SendAll(const char* data, size_t size);
  // One receive with `flags`, with counters, status and read filter.
  int32_t RecvInto(void* buffer, int32_t length, int flags);

  TWSAData wsa_data_;
  TVarSin local_sin_{};
  TVarSin remote_sin_{};
  std::string buffer_;
  bool raise_except_ = false;
  bool non_block_mode_ = true;
  int32_t max_line_length_ = 0;
  int32_t max_send_bandwidth_ = 0;
  uint64_t next_send_ = 0;  // monotonic ms; 64-bit so that it never wraps
  int32_t max_recv_bandwidth_ = 0;
  uint64_t next_recv_ = 0;
  bool convert_line_end_ = false;
  bool last_cr_ = false;
  bool last_lf_ = false;
  bool binded_ = false;
  TSocketFamily family_ = TSocketFamily::SF_Any;
  TSocketFamily family_save_ = TSocketFamily::SF_Any;
  bool ip6_used_ = false;
  bool prefer_ip4_ = true;
  std::vector<DelayedOption> delayed_options_;  // in the order requested
  bool inter_packet_timeout_ = true;
  int64_t recv_counter_ = 0;
  int64_t send_counter_ = 0;
  int32_t send_timeout_ = 0;  // ms; 0 = whole-message sends wait without limit
  int32_t socket_ = -1;
  bool adopted_ = false;  // socket_ came through AdoptSocket
  int32_t last_error_ = 0;
  std::string last_error_desc_;
};

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_BLOCK_SOCKET_H_
