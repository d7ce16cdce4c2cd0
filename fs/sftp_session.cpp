/*
 * Runs one blocking SSH connection with an SFTP channel through libssh2. Open connects, compares
 * the server's host key with the known-hosts file, logs in and starts SFTP; the file requests work
 * only after that. request_mutex_ lets one request run at a time, because a libssh2 session must
 * not be used by two threads at once. Failures are put into words by Describe and thrown by Raise,
 * which also closes the connection when it can no longer be used. Interrupt stays outside
 * request_mutex_ and works through an atomic flag and the socket, which has its own mutex, taken
 * after request_mutex_ where both are held.
 */
#include "fs/sftp_session.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "fs/known_hosts.h"
#include "fs/ssh2_memory.h"

namespace taliq {
namespace {

constexpr char kCompressionPreference[] = "none,zlib@openssh.com,zlib";
// A read asks libssh2 for this much: it keeps four times as much requested
// ahead of it, so the server always has reads to answer.
constexpr size_t kReadSize = size_t{1} << 20;
// An upload keeps about this much sent and not yet acknowledged, topping it
// up from the file whenever kWriteTopUp of it was acknowledged. More does
// not go faster: OpenSSH's server opens a 2 MiB channel window, and when the
// writes in flight fill it (most often soon after the start) the server
// holds back its acknowledgements for about a tenth of a second. With half
// the window in flight it never closes.
constexpr size_t kWriteInFlight = size_t{1} << 20;
// A top-up is due once at most 896 KiB are in flight (1 MiB less 128 KiB), so the file is read in
// pieces of at least this size instead of after every small acknowledgement.
constexpr size_t kWriteTopUp = size_t{128} << 10;
// The bytes in flight move to the buffer's front only when the next top-up
// would pass its end: once per three windows sent.
constexpr size_t kWriteBuffer = 4 * kWriteInFlight;
// Bounds how long a connection attempt takes to notice interrupted_ while it waits in poll.
constexpr int kPollSliceMs = 50;
// After a transfer lost its connection, how long closing its file may wait
// for the server's answer, which will not come.
constexpr long kLostCloseTimeoutMs = 1000;
// Mode 0755, and 0644 for files below; the server may still take bits away with its own umask.
constexpr long kFolderMode = LIBSSH2_SFTP_S_IRWXU | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IXGRP |
                             LIBSSH2_SFTP_S_IROTH | LIBSSH2_SFTP_S_IXOTH;
constexpr long kFileMode =
    LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH;

// libssh2_init sets up global state and is not thread-safe, while sessions may start on several
// threads; call_once makes later callers wait until the first has finished.
void InitLibssh2Once() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

const char* SftpStatusText(unsigned long status) {
  switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE:
      return "No such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
      return "Permission denied";
    case LIBSSH2_FX_FAILURE:
      return "Failure";
    case LIBSSH2_FX_NO_SUCH_PATH:
      return "No such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
      return "File already exists";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
      return "Folder not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
      return "Not a folder";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
      return "No space left";
    case LIBSSH2_FX_WRITE_PROTECT:
      return "Write protected";
    case LIBSSH2_FX_INVALID_FILENAME:
      return "Invalid file name";
    default:
      return "Request refused";
  }
}

// A server sends only the attributes it marks in `flags`; a field without its flag keeps the
// default of Entry instead of a meaningless value.
SftpSession::Entry EntryOf(std::string name, const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
  SftpSession::Entry entry;
  entry.name = ServerNameToUtf8(name);
  if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
    entry.is_directory = LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
  }
  if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) {
    entry.size = static_cast<int64_t>(attributes.filesize);
  }
  if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
    entry.modified = static_cast<uint32_t>(attributes.mtime);
  }
  return entry;
}

// Closing a handle sends a request over its session, so a handle must be gone before CloseLocked
// frees that session.
struct SftpHandleCloser {
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleCloser>;

// Closes the file of a failed transfer. A server that stopped answering
// will not answer the close either, so after a failure that drops the
// connection that wait is cut short instead of taking the whole stall
// time-out once more.
void CloseAfterFailure(LIBSSH2_SESSION* session, SftpHandle& handle, bool drops) {
  if (drops && session != nullptr) libssh2_session_set_timeout(session, kLostCloseTimeoutMs);
  handle.reset();
}

}  // namespace

SftpSession::SftpSession(Login login) : login_(std::move(login)) {}

SftpSession::~SftpSession() {
  std::lock_guard lock(request_mutex_);
  CloseLocked();
}

// Expects request_mutex_ to be held. Each step checks its own pointer or descriptor, so this also
// cleans up a half-finished connection and does nothing harmful when called twice. The order
// matters: the SFTP channel belongs to the session, the session's blocks come from memory_, and
// the goodbye messages still need the open socket.
void SftpSession::CloseLocked() {
  active_ = false;
  if (sftp_ != nullptr) libssh2_sftp_shutdown(sftp_);
  sftp_ = nullptr;
  if (session_ != nullptr) {
    libssh2_session_disconnect(session_, "Closed");
    libssh2_session_free(session_);
  }
  session_ = nullptr;
  // What libssh2 left allocated (a file it could not close) goes with it.
  memory_.reset();
  methods_ = SshMethods();
  // Interrupt uses the descriptor under the same lock; without it, it could shut down a number
  // that was closed here and already given to another file or socket.
  std::lock_guard lock(socket_mutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

// Has to run before any further libssh2 call, because closing a handle can overwrite the last
// error. `drops` decides the connection's fate: "Cannot delete /a: Permission denied" leaves it
// open, whereas a time-out or a broken socket ends it.
SftpSession::Failure SftpSession::Describe(const std::string& what) const {
  Failure failure{what + ": ", false};
  // Tested first, since the shutdown by Interrupt would otherwise show up as some unrelated socket
  // error.
  if (interrupted_.load()) {
    failure.text += "the request was interrupted";
    failure.drops = true;
  } else if (session_ == nullptr) {
    failure.text += "not connected";
  } else {
    char* message = nullptr;
    const int code = libssh2_session_last_error(session_, &message, nullptr, 0);
    // This code means that the server answered and refused; the reason is then the SFTP status,
    // and the channel is still in step.
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_ != nullptr) {
      failure.text += SftpStatusText(libssh2_sftp_last_error(sftp_));
    } else {
      failure.text += message != nullptr && *message != '\0' ? message : "the connection failed";
      // A failure below the SFTP layer leaves nothing usable behind.
      failure.drops = true;
    }
  }
  return failure;
}

// The failure holds its own copy of the text, so closing the session that owned the message is no
// problem here. An open SftpHandle must be released before this call, because its closer would
// otherwise use a freed session.
void SftpSession::Raise(const Failure& failure) {
  if (failure.drops) CloseLocked();
  throw RemoteStorageError(failure.text);
}

void SftpSession::Fail(const std::string& what) { Raise(Describe(what)); }

// Resolves, connects and negotiates, but neither checks the host key nor logs in. A failure can
// leave the socket or session half made; Open cleans up in its catch block, FetchHostKey through
// the destructor of its probe.
void SftpSession::Handshake() {
  InitLibssh2Once();
  if (interrupted_.load()) throw RemoteStorageError("The request was interrupted");
  const StorageEndpoint& endpoint = login_.endpoint;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    throw RemoteStorageError("Cannot find " + endpoint.host + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string failure = "Cannot connect to " + endpoint.host + ":" + port;
  // One deadline covers all addresses of the host, so several dead addresses do not multiply the
  // time-out. Once it has passed, a further address that does not connect at once fails with
  // ETIMEDOUT. The name lookup above is not counted.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(login_.connect_timeout_ms);
  for (addrinfo* a = found; a != nullptr && socket_ < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns immediately and the loop below can watch both the
    // deadline and the interrupt flag.
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    {
      std::lock_guard lock(socket_mutex_);
      // Published before connecting, so that Interrupt can already shut this socket down.
      socket_ = fd;
    }
    int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    while (error == EINPROGRESS && !interrupted_.load()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      pollfd waiting{fd, POLLOUT, 0};
      // A result of 0 or -1 just goes round again under the same deadline. A positive one means
      // the attempt is decided: SO_ERROR then replaces EINPROGRESS with 0 or the real error, and
      // either ends the loop.
      if (::poll(&waiting, 1, static_cast<int>(std::min<long>(left, kPollSliceMs))) > 0) {
        socklen_t size = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      }
    }
    // An interrupt wins even over a connection that was just made; the remaining addresses then
    // fail here as well, without waiting.
    if (interrupted_.load()) error = EINTR;
    if (error != 0) {
      // The reasons of all failed addresses add up in one text, as in "Cannot connect to host:22:
      // Connection refused: Connection timed out".
      failure += std::string(": ") +
                 (error == EINTR ? "the request was interrupted" : std::strerror(error));
      std::lock_guard lock(socket_mutex_);
      ::close(fd);
      socket_ = -1;
    }
  }
  if (socket_ < 0) throw RemoteStorageError(failure);
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) & ~O_NONBLOCK);
  // Without TCP_NODELAY a small request could be held back until earlier data is acknowledged,
  // which slows an exchange of many short messages.
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  // The allocator callbacks receive this object, so it has to exist before the session and outlive
  // it.
  memory_ = std::make_unique<Ssh2Memory>();
  session_ = libssh2_session_init_ex(&Ssh2Memory::Allocate, &Ssh2Memory::Release,
                                     &Ssh2Memory::Resize, memory_.get());
  if (session_ == nullptr) throw RemoteStorageError("libssh2 cannot make a session");
  libssh2_session_set_blocking(session_, 1);
  // In blocking mode this limits how long a libssh2 call waits for the server. The option counts
  // milliseconds: 30 seconds become 30000.
  libssh2_session_set_timeout(session_, static_cast<long>(login_.stall_seconds) * 1000);
  // zlib is allowed, not asked for: "none" comes first, so bytes that do not
  // compress are not run through deflate, and a server that offers only
  // compression still gets it. The flag makes libssh2 accept zlib at all.
  libssh2_session_flag(session_, LIBSSH2_FLAG_COMPRESS, 1);
  // Each direction is negotiated separately, and preferences count only when set before the
  // handshake.
  for (const int direction : {LIBSSH2_METHOD_COMP_CS, LIBSSH2_METHOD_COMP_SC}) {
    libssh2_session_method_pref(session_, direction, kCompressionPreference);
  }
  if (libssh2_session_handshake(session_, socket_) != 0) Fail("SSH handshake");
  const auto agreed = [this](int method) {
    const char* name = libssh2_session_methods(session_, method);
    return std::string(name != nullptr ? name : "");
  };
  methods_ = {agreed(LIBSSH2_METHOD_KEX),     agreed(LIBSSH2_METHOD_HOSTKEY),
              agreed(LIBSSH2_METHOD_CRYPT_CS), agreed(LIBSSH2_METHOD_CRYPT_SC),
              agreed(LIBSSH2_METHOD_MAC_CS),   agreed(LIBSSH2_METHOD_MAC_SC),
              agreed(LIBSSH2_METHOD_COMP_CS),  agreed(LIBSSH2_METHOD_COMP_SC)};
}

// Copies the key, as libssh2's buffer lives only as long as the session. The blob is binary and
// may contain zero bytes, hence the explicit length. Without a key all fields stay empty.
ServerHostKey SftpSession::PresentedKey() const {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session_, &length, &type);
  ServerHostKey host_key;
  if (key == nullptr) return host_key;
  host_key.blob.assign(key, length);
  host_key.type = HostKeyType(host_key.blob);
  host_key.fingerprint = HostKeyFingerprint(host_key.blob);
  return host_key;
}

void SftpSession::Open() {
  std::lock_guard lock(request_mutex_);
  if (active_.load()) return;
  // Clears what an earlier attempt or a dropped connection left; the connect loop in Handshake
  // runs only while socket_ is negative.
  CloseLocked();
  try {
    Handshake();
    const ServerHostKey key = PresentedKey();
    const StorageEndpoint& endpoint = login_.endpoint;
    const std::string name = KnownHostName(endpoint.host, endpoint.port);
    // This check must stay ahead of the login: the password may be sent only to a server whose key
    // is recorded. Both other results leave by exception, with the fingerprint in the text.
    switch (KnownHostsFile(login_.known_hosts).Check(endpoint.host, endpoint.port, key.blob)) {
      case HostKeyMatch::kTrusted:
        break;
      case HostKeyMatch::kChanged:
        throw RemoteStorageError("The host key of " + name + " has changed (" + key.type + " " +
                                 key.fingerprint +
                                 "); the server may not be the one it claims to be");
      case HostKeyMatch::kUnknown:
        throw RemoteStorageError("The host key of " + name + " is not trusted yet (" + key.type +
                                 " " + key.fingerprint + ")");
    }
    if (libssh2_userauth_password_ex(
            session_, login_.user.data(), static_cast<unsigned>(login_.user.size()),
            login_.password.data(), static_cast<unsigned>(login_.password.size()), nullptr) != 0) {
      Fail("Login refused");
    }
    sftp_ = libssh2_sftp_init(session_);
    if (sftp_ == nullptr) Fail("SFTP start");
    // Set last, so it is true only after the key check, the login and the SFTP start have all
    // succeeded.
    active_ = true;
  } catch (...) {
    // Fail may have closed the connection already; the second call then finds nothing left to do.
    CloseLocked();
    throw;
  }
}

ServerHostKey SftpSession::FetchHostKey(const StorageEndpoint& endpoint, int32_t connect_timeout_ms,
                                        int32_t stall_seconds) {
  Login login;
  login.endpoint = endpoint;
  login.connect_timeout_ms = connect_timeout_ms;
  login.stall_seconds = stall_seconds;
  SftpSession probe(std::move(login));
  // Declared after `probe` and so released before it is destroyed. The other way round, the
  // probe's destructor would wait forever for its own mutex.
  std::lock_guard lock(probe.request_mutex_);
  probe.Handshake();
  return probe.PresentedKey();
}

SshMethods SftpSession::Methods() {
  std::lock_guard lock(request_mutex_);
  return active_.load() ? methods_ : SshMethods();
}

// Called with request_mutex_ held at the start of each file request. An interrupted session stays
// refused, since nothing here resets the flag.
void SftpSession::CheckOpen() {
  if (interrupted_.load()) throw RemoteStorageError("The request was interrupted");
  if (!active_.load() || sftp_ == nullptr) throw RemoteStorageError("Not connected");
}

std::string SftpSession::RealPath(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  std::string target(4096, '\0');
  const int length =
      libssh2_sftp_symlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), target.data(),
                              static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
  if (length < 0) Fail("Cannot resolve " + path);
  // The result is not taken as zero-terminated; the returned length cuts the 4096-byte buffer down
  // to the path.
  target.resize(static_cast<size_t>(length));
  return ServerNameToUtf8(target);
}

std::vector<SftpSession::Entry> SftpSession::List(const std::string& folder) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  SftpHandle handle(libssh2_sftp_open_ex(sftp_, folder.data(), static_cast<unsigned>(folder.size()),
                                         0, 0, LIBSSH2_SFTP_OPENDIR));
  if (!handle) Fail("Cannot list " + folder);
  std::vector<Entry> entries;
  std::string name(4096, '\0');
  while (true) {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int length =
        libssh2_sftp_readdir_ex(handle.get(), name.data(), name.size(), nullptr, 0, &attributes);
    // Zero marks the end of the folder and a negative length an error. An error discards the
    // entries read so far, so callers never get a partial listing.
    if (length == 0) break;
    if (length < 0) {
      // The order is fixed: describe before closing can overwrite the error, close while the
      // session still exists, and raise last because that may free the session.
      const Failure failure = Describe("Cannot list " + folder);
      handle.reset();
      Raise(failure);
    }
    entries.push_back(EntryOf(name.substr(0, static_cast<size_t>(length)), attributes));
  }
  return entries;
}

// Follows symbolic links to their target. The returned entry has no name, since the caller already
// knows the path.
SftpSession::Entry SftpSession::Stat(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  if (libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                           LIBSSH2_SFTP_STAT, &attributes) != 0) {
    Fail("Cannot find " + path);
  }
  return EntryOf("", attributes);
}

void SftpSession::Unlink(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  if (libssh2_sftp_unlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size())) != 0) {
    Fail("Cannot delete " + path);
  }
}

void SftpSession::RemoveFolder(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  if (libssh2_sftp_rmdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size())) != 0) {
    Fail("Cannot remove " + path);
  }
}

// Makes a single level; the parent folder has to exist already.
void SftpSession::MakeFolder(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  if (libssh2_sftp_mkdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), kFolderMode) !=
      0) {
    Fail("Cannot make " + path);
  }
}

void SftpSession::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  // The overwrite flag is left out, so replacing an existing target is not requested.
  if (libssh2_sftp_rename_ex(sftp_, from.data(), static_cast<unsigned>(from.size()), to.data(),
                             static_cast<unsigned>(to.size()),
                             LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE) != 0) {
    Fail("Cannot rename " + from);
  }
}

void SftpSession::Download(const std::string& path, const std::function<void(int64_t)>& on_size,
                           const std::function<bool(std::string_view)>& on_data) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  SftpHandle handle(libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                         LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
  if (!handle) Fail("Cannot open " + path);
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  int64_t size = 0;
  if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) == 0 &&
      (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
    size = static_cast<int64_t>(attributes.filesize);
  }
  // Called once, before any data, also when the server gave no size; 0 can therefore mean empty or
  // unknown. The callbacks run with request_mutex_ held and must not start another request on this
  // session, which would deadlock.
  on_size(size);
  std::string buffer(kReadSize, '\0');
  while (true) {
    // May return less than the buffer holds; only 0 means the end of the file.
    const ssize_t got = libssh2_sftp_read(handle.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      const Failure failure = Describe("Cannot download " + path);
      CloseAfterFailure(session_, handle, failure.drops);
      Raise(failure);
    }
    // On a cancel the handle closes while the exception unwinds. The connection stays open for the
    // next request.
    if (!on_data(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      throw RemoteStorageError("Cannot download " + path + ": Transfer cancelled");
    }
  }
}

// `on_read` returns the number of bytes it placed in the buffer, 0 at the end of the file or a
// negative number to cancel.
void SftpSession::Upload(const std::string& path,
                         const std::function<int64_t(char*, size_t)>& on_read) {
  std::lock_guard lock(request_mutex_);
  CheckOpen();
  // Opening creates the file or empties an existing one, so a failed or cancelled upload leaves a
  // partial file on the server.
  SftpHandle handle(libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                         LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                         kFileMode, LIBSSH2_SFTP_OPENFILE));
  if (!handle) Fail("Cannot create " + path);
  // libssh2 sends every byte it is given at once and answers with the bytes
  // acknowledged so far; the bytes past those must be given again, in the
  // same place, until they are acknowledged. So [acked, filled) of the
  // buffer is always in flight.
  std::string buffer(kWriteBuffer, '\0');
  size_t acked = 0;
  size_t filled = 0;
  bool at_end = false;
  bool cancelled = false;
  while (true) {
    if (!at_end && !cancelled && filled - acked + kWriteTopUp <= kWriteInFlight) {
      // With the 4 MiB buffer this is true once `acked` passes 3 MiB. At most 896 KiB are moved,
      // and they keep their order, so the next write still begins with the first unacknowledged
      // byte.
      if (acked + kWriteInFlight > buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + acked, filled - acked);
        filled -= acked;
        acked = 0;
      }
      const size_t top = acked + kWriteInFlight;
      // Repeats because the source may give less than asked. The capacity passed is never 0, so an
      // answer of 0 can only mean the end.
      while (!at_end && !cancelled && filled < top) {
        const int64_t given = on_read(buffer.data() + filled, top - filled);
        if (given < 0) cancelled = true;
        if (given == 0) at_end = true;
        if (given > 0) filled += static_cast<size_t>(given);
      }
    }
    // A cancelled upload still waits for the writes in flight: a request
    // left half sent would garble the next one on the channel.
    if (acked == filled) break;
    const ssize_t n = libssh2_sftp_write(handle.get(), buffer.data() + acked, filled - acked);
    if (n < 0) {
      const Failure failure = Describe("Cannot upload " + path);
      CloseAfterFailure(session_, handle, failure.drops);
      Raise(failure);
    }
    // Example: with 1 MiB filled and 128 KiB acknowledged, 896 KiB stay in flight. The next round
    // tops up to 1152 KiB filled, and the window is full again.
    acked += static_cast<size_t>(n);
  }
  if (cancelled) {
    handle.reset();
    throw RemoteStorageError("Cannot upload " + path + ": Transfer cancelled");
  }
  // The server acknowledges the last writes when the handle closes.
  if (libssh2_sftp_close_handle(handle.release()) != 0) Fail("Cannot upload " + path);
}

// Does not take request_mutex_, which a running request holds until it ends. The flag is set
// before the shutdown so that the request it wakes reports an interruption. The socket is shut
// down but not closed, because the other thread may still be using the descriptor; CloseLocked
// closes it later.
void SftpSession::Interrupt() {
  interrupted_ = true;
  std::lock_guard lock(socket_mutex_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace taliq
