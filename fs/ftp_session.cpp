/*
 * Runs FTP requests one at a time over a libcurl handle that is kept between requests, so the
 * login is reused. Each public request takes request_mutex_, calls Prepare to reset the handle,
 * sets its own options and then calls Perform, which blocks until libcurl is done and throws
 * RemoteStorageError on failure. During Perform the static callbacks carry data, server replies
 * and sockets back to the session. Interrupt works beside this: it raises a flag and shuts down
 * the open sockets without waiting for request_mutex_.
 */
#include "fs/ftp_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <utility>

namespace taliq {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : path) {
    // Unsigned, so that bytes from 0x80 up give table indexes from 0 to 15. A blank becomes "%20";
    // "/" stays because it separates folders.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// A line end would finish the FTP command early and make the server read the rest as another
// command; a zero byte would cut the text where it is passed on as a C string. The explicit length
// 3 keeps that zero byte in the search set.
void RefuseControlBytes(const std::string& path) {
  if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw RemoteStorageError("The path holds a line end: " + path);
  }
}

// Failures after which the connection cannot be trusted any longer.
bool DropsConnection(CURLcode code) {
  // The listed codes mean that one request was refused while the login still holds, so the
  // connection is kept. Any other code discards it.
  switch (code) {
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
      return false;
    default:
      return true;
  }
}

}  // namespace

FtpSession::FtpSession(Login login) : login_(std::move(login)) {}

FtpSession::~FtpSession() {
  // Waits for a running request, then closes the handle while the other members still exist:
  // closing can call OnDebug and OnCloseSocket, which use last_reply_ and sockets_.
  std::lock_guard lock(request_mutex_);
  easy_.reset();
}

std::string FtpSession::CurrentFolder() const {
  std::lock_guard lock(request_mutex_);
  return current_folder_;
}

std::string FtpSession::Url(const std::string& path, Target target) const {
  RefuseControlBytes(path);
  const std::string& host = login_.endpoint.host;
  std::string url = "ftp://";
  // The endpoint holds an IPv6 address without brackets, but in a URL its colons would be confused
  // with the port.
  url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // In an FTP URL the slash after the host is only a separator, and paths start at the login
  // folder. The encoded slash makes them start at the root: "/pub/a b" on port 21 ends as
  // ":21/%2Fpub/a%20b".
  url += ":" + std::to_string(login_.endpoint.port) + "/%2F";
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  url += PercentEncodePath(rest);
  // libcurl takes a URL that ends in a slash as a folder and one without as a file. The root needs
  // none, as its encoded slash already names it.
  if (target == Target::kFolder && !rest.empty() && rest.back() != '/') url += '/';
  return url;
}

// Needs request_mutex_ held. The handle and its login options are made once and again after
// Perform has discarded it; the options further down are set for each request, because a libcurl
// handle keeps its options from one request to the next.
CURL* FtpSession::Prepare(const std::string& url) {
  if (interrupted_.load()) throw RemoteStorageError("The request was interrupted");
  if (!easy_) {
    CurlSafety safety;
    safety.protocols = "ftp";
    safety.ca_file = login_.ca_file;
    safety.connect_timeout_ms = login_.connect_timeout_ms;
    safety.stall_seconds = login_.stall_seconds;
    easy_ = MakeCurlEasy(safety);
    if (!easy_) throw RemoteStorageError("libcurl cannot make an FTP request");
    CURL* e = easy_.get();
    // Demands TLS for both control and data connections; a server that declines it makes the
    // request fail rather than continue in plain text.
    curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(e, CURLOPT_USERNAME, login_.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, login_.password.c_str());
    // Enters the target folder with one CWD for the full path instead of one per level.
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(login_.stall_seconds));
    // libcurl keeps this pointer and does not copy the buffer, so the buffer must outlive the
    // handle.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    // Verbose only feeds OnDebug, which keeps the server's replies and
    // nothing that the client sends.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &FtpSession::OnDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    // libcurl calls the progress function only when this is 0; without it OnProgress could not
    // stop a request.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &FtpSession::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    // Opening and closing sockets here keeps sockets_ up to date, which Interrupt() depends on.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::OnCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  }
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // The starting point is a request without a body, as Open, ChangeFolder and commands need; List,
  // Download and Upload switch the body back on.
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FtpSession::OnIgnoreData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  error_buffer_[0] = '\0';
  last_reply_.clear();
  line_buffer_.clear();
  // These point to the callers' function objects, which are valid for one call only.
  on_line_ = nullptr;
  on_data_ = nullptr;
  on_read_ = nullptr;
  cancelled_ = false;
  return e;
}

// Names the cause in order: an interrupt first, then a cancelled transfer, then libcurl's message.
// Both of the former also surface as libcurl errors, whose text would hide the real reason.
void FtpSession::Perform(const char* what) {
  const CURLcode code = curl_easy_perform(easy_.get());
  if (code == CURLE_OK) {
    active_ = true;
    return;
  }
  std::string text = what;
  text += ": ";
  if (interrupted_.load()) {
    text += "the request was interrupted";
  } else if (cancelled_) {
    text += "Transfer cancelled";
  } else {
    text += error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
    // FTP replies that begin with 4 or 5 report failures, so a reply such as "550 No such file" is
    // added, while a 2xx reply is left out.
    if (!last_reply_.empty() && last_reply_[0] >= '4') text += " (" + last_reply_ + ")";
  }
  if (DropsConnection(code)) {
    active_ = false;
    // Discarding the handle closes its connection; the next Prepare makes a new one, which logs in
    // again.
    easy_.reset();
  }
  throw RemoteStorageError(text);
}

void FtpSession::Open() {
  std::lock_guard lock(request_mutex_);
  if (active_.load() && easy_) return;
  Prepare(Url("/", Target::kFolder));
  Perform("Cannot log in");
  current_folder_ = "/";
}

void FtpSession::ChangeFolder(const std::string& folder) {
  std::lock_guard lock(request_mutex_);
  Prepare(Url(folder, Target::kFolder));
  Perform(("Cannot change into " + folder).c_str());
  // Reached only on success, since Perform throws; after a failure the earlier folder stays
  // recorded.
  current_folder_ = folder;
}

void FtpSession::List(const std::string& folder,
                      const std::function<void(std::string_view)>& on_line) {
  std::lock_guard lock(request_mutex_);
  CURL* e = Prepare(Url(folder, Target::kFolder));
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_DIRLISTONLY, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FtpSession::OnListData);
  // The callback runs inside Perform with request_mutex_ held, so it must not start another
  // request on this session.
  on_line_ = &on_line;
  Perform(("Cannot list " + folder).c_str());
  current_folder_ = folder;
  // A last line without a line end is still in the buffer after the transfer and is delivered
  // here.
  if (!line_buffer_.empty()) {
    if (line_buffer_.back() == '\r') line_buffer_.pop_back();
    on_line(line_buffer_);
    line_buffer_.clear();
  }
}

void FtpSession::Commands(const std::vector<std::string>& commands) {
  std::lock_guard lock(request_mutex_);
  RunCommands(commands);
}

void FtpSession::RunCommands(const std::vector<std::string>& commands) {
  // Checks the whole list before sending anything, so a bad second command cannot leave the first
  // one carried out alone.
  for (const std::string& command : commands) RefuseControlBytes(command);
  CURL* e = Prepare(Url("/", Target::kFolder));
  curl_slist* list = nullptr;
  for (const std::string& command : commands) list = curl_slist_append(list, command.c_str());
  // Prepare clears the handle's list before the next request, so the list
  // may go when this one ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, &curl_slist_free_all);
  // libcurl sends these before it changes into the URL's folder, so paths in commands should be
  // absolute.
  curl_easy_setopt(e, CURLOPT_QUOTE, list);
  current_folder_ = "/";
  Perform(commands.empty() ? "Cannot send" : commands.front().c_str());
}

int64_t FtpSession::FileSize(const std::string& path) {
  std::lock_guard lock(request_mutex_);
  // Calls RunCommands and not Commands because the lock is already held; holding it on keeps
  // another request from replacing last_reply_ before it is read.
  RunCommands({"SIZE " + path});
  // The reply is "213 <size>".
  int64_t size = 0;
  if (last_reply_.size() > 4) {
    std::from_chars(last_reply_.data() + 4, last_reply_.data() + last_reply_.size(), size);
  }
  return size;
}

void FtpSession::Download(const std::string& path,
                          const std::function<bool(std::string_view)>& on_data) {
  std::lock_guard lock(request_mutex_);
  CURL* e = Prepare(Url(path, Target::kFile));
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FtpSession::OnDownloadData);
  on_data_ = &on_data;
  Perform(("Cannot download " + path).c_str());
}

void FtpSession::Upload(const std::string& path, int64_t size,
                        const std::function<int64_t(char*, size_t)>& on_read) {
  std::lock_guard lock(request_mutex_);
  CURL* e = Prepare(Url(path, Target::kFile));
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  // Replaces an existing file instead of adding to its end.
  curl_easy_setopt(e, CURLOPT_APPEND, 0L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &FtpSession::OnUploadData);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  on_read_ = &on_read;
  Perform(("Cannot upload " + path).c_str());
}

void FtpSession::Interrupt() {
  // The flag goes up before the sockets are shut, so new requests and new sockets are refused. A
  // socket registered just after the loop is missed here, but OnProgress sees the flag and aborts
  // its request.
  interrupted_ = true;
  std::lock_guard lock(sockets_mutex_);
  // Only shuts down and does not close: blocked reads and writes end, while libcurl still owns the
  // descriptor and closes it later.
  for (curl_socket_t socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

size_t FtpSession::OnListData(char* data, size_t size, size_t count, void* self) {
  auto* session = static_cast<FtpSession*>(self);
  const size_t length = size * count;
  std::string_view chunk(data, length);
  while (!chunk.empty()) {
    const size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      // A chunk may end in the middle of a line. The chunks "a", CR, LF, "b" and then "c", CR, LF
      // deliver "a" and "bc".
      session->line_buffer_.append(chunk);
      break;
    }
    session->line_buffer_.append(chunk.substr(0, end));
    chunk.remove_prefix(end + 1);
    if (!session->line_buffer_.empty() && session->line_buffer_.back() == '\r') {
      session->line_buffer_.pop_back();
    }
    (*session->on_line_)(session->line_buffer_);
    session->line_buffer_.clear();
  }
  return length;
}

size_t FtpSession::OnDownloadData(char* data, size_t size, size_t count, void* self) {
  auto* session = static_cast<FtpSession*>(self);
  const size_t length = size * count;
  if (!(*session->on_data_)(std::string_view(data, length))) {
    session->cancelled_ = true;
    // Taking fewer bytes than offered makes libcurl abort; cancelled_ tells Perform why.
    return 0;
  }
  return length;
}

size_t FtpSession::OnUploadData(char* data, size_t size, size_t count, void* self) {
  auto* session = static_cast<FtpSession*>(self);
  const int64_t given = (*session->on_read_)(data, size * count);
  // Zero is passed on as the end of the data, whereas a negative result cancels the upload.
  if (given < 0) {
    session->cancelled_ = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(given);
}

size_t FtpSession::OnIgnoreData(char*, size_t size, size_t count, void*) { return size * count; }

int FtpSession::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Any value other than 0 makes libcurl abort the request.
  return static_cast<FtpSession*>(self)->interrupted_.load() ? 1 : 0;
}

int FtpSession::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string& reply = static_cast<FtpSession*>(self)->last_reply_;
  // Each reply overwrites the one before, so the latest is what Perform and FileSize find.
  reply.assign(data, size);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return 0;
}

curl_socket_t FtpSession::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* session = static_cast<FtpSession*>(self);
  if (session->interrupted_.load()) return CURL_SOCKET_BAD;
  // The close-on-exec flag keeps child programs from inheriting the connection.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  std::lock_guard lock(session->sockets_mutex_);
  session->sockets_.insert(fd);
  return fd;
}

int FtpSession::OnCloseSocket(void* self, curl_socket_t socket) {
  auto* session = static_cast<FtpSession*>(self);
  {
    std::lock_guard lock(session->sockets_mutex_);
    // Removed before closing: the system may give a closed number to another file or socket at
    // once, and Interrupt() would then shut down the wrong one.
    session->sockets_.erase(socket);
  }
  return ::close(socket);
}

}  // namespace taliq
