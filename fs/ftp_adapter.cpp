/*
 * Implements the storage adapter operations as FTP requests carried out by an FtpSession that is
 * made on first use. Threads share session_ through Session(), which hands out a shared_ptr under
 * session_mutex_, so a running request keeps its session alive while Disconnect lets go of it. A
 * listing goes from CollectDirectoryEntries or CollectEntries through ListFolder to
 * FtpSession::List, whose lines ParseFTPListing appends to DirectoryListing. File requests and
 * transfers need no prior Connect, because the session logs in with its first request. A
 * RemoteStorageError ends as a raised error, as fLastError with a failure result, or, for
 * transfers, at the caller.
 */
#include "fs/ftp_adapter.h"

#include <chrono>
#include <thread>
#include <utility>

#include "foundation/text_cut.h"
#include "foundation/text_utf8.h"
#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "fs/ftp_listing.h"
#include "fs/ftp_transfer.h"

namespace taliq {
namespace {

constexpr uint16_t kFtpPort = 21;
constexpr auto kReturnDelay = std::chrono::milliseconds(100);

}  // namespace

tfs_ftp_adapter::tfs_ftp_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                                 RemoteStorageOptions options)
    : tfs_taliq_adapter(parent_fs, settings), options_(std::move(options)) {
  fProtocol = "ftp://";
  base_path_ = "/";
  case_sensitive_ = false;
  path_separator_ = '/';
  path_separator2_ = '/';
}

// Inside a destructor the virtual call resolves to this class's own Disconnect, so a further
// derived override would not run here.
tfs_ftp_adapter::~tfs_ftp_adapter() { Disconnect(); }

StorageEndpoint tfs_ftp_adapter::Endpoint() const {
  return ParseStorageEndpoint(fAddress, fPort, kFtpPort);
}

// Making the session opens no connection; the first request does. Address, user and password are
// read once, here, so changed values take effect only after Disconnect has dropped the session.
std::shared_ptr<FtpSession> tfs_ftp_adapter::Session() {
  std::lock_guard lock(session_mutex_);
  if (!session_) {
    FtpSession::Login login;
    login.endpoint = Endpoint();
    login.user = fKey;
    login.password = fSecret;
    login.ca_file = StorageCaFile();
    login.connect_timeout_ms = options_.connect_timeout_ms;
    login.stall_seconds = options_.stall_seconds;
    session_ = std::make_shared<FtpSession>(std::move(login));
    // The flag outlives the session it was raised on: a session made after Interrupt() must fail
    // as well, or a late request would still connect.
    if (interrupted_) session_->Interrupt();
  }
  return session_;
}

bool tfs_ftp_adapter::SessionActive() {
  std::lock_guard lock(session_mutex_);
  return session_ && session_->active();
}

void tfs_ftp_adapter::Interrupt() {
  std::lock_guard lock(session_mutex_);
  interrupted_ = true;
  if (session_) session_->Interrupt();
}

void tfs_ftp_adapter::Connect() {
  fRefreshing = true;
  if (SessionActive() || fConnected) return;
  try {
    // The session is held by the temporary shared_ptr for the length of the login, and
    // session_mutex_ is free again by then, so Interrupt() can reach a login that hangs.
    Session()->Open();
  } catch (const RemoteStorageError& error) {
    if (fParentFS != nullptr) {
      fParentFS->SetRaisedError("Unable to connect to <b>" + EscapeCaptionText(fAddress) + "</b> " +
                                    EscapeCaptionText(error.what()),
                                fID);
    }
    fConnected = false;
    // Without this the failed session would stay and be used again; dropping it makes the next
    // attempt read the address and login data afresh.
    Disconnect();
    return;
  }
  // Must be set before the root is listed: if the session has gone inactive by then,
  // CollectDirectoryEntries calls Connect again, and this flag makes that inner call return
  // instead of recursing.
  fConnected = true;
  if (fParentFS != nullptr) fParentFS->SetLastURI(fAddress);
  std::vector<tfs_entry_information> unused;
  CollectDirectoryEntries("/", "", unused, false, {}, "");
}

void tfs_ftp_adapter::Disconnect() {
  // Declared outside the locked block so that the last reference is released after session_mutex_
  // is free. The session's destructor waits for a running request, and Interrupt() needs
  // session_mutex_ to end that request.
  std::shared_ptr<FtpSession> closing;
  {
    std::lock_guard lock(session_mutex_);
    closing.swap(session_);
  }
  fConnected = false;
}

// Counts characters, not bytes, and does not compare the prefix with the address. With an address
// of 10 characters, a path of 14 keeps its last 4; callers must pass a path that begins with the
// address.
std::string tfs_ftp_adapter::CutPath(const std::string& path) const {
  std::string cut = path;
  CutLeft(cut, static_cast<int64_t>(CodePointCount(fAddress)));
  return cut;
}

std::string tfs_ftp_adapter::UriPath(const std::string& path) {
  return AdjustRelativePath(AdjustPath(path));
}

void tfs_ftp_adapter::ParseFTPListing(std::string_view text_line) {
  if (std::optional<TAdvancedSearchRec> entry = ParseFTPListingLine(text_line)) {
    DirectoryListing.push_back(std::move(*entry));
  }
}

void tfs_ftp_adapter::ListFolder(const std::string& path, bool list_unknown_location) {
  fRefreshing = true;
  const bool found = LocationInAccount(fID);
  if (found || list_unknown_location) {
    std::string folder;
    if (found) {
      const std::string full_uri = AdjustPath(path);
      folder = AdjustRelativePath(full_uri);
      if (folder.empty()) folder = "/";
      if (fParentFS != nullptr) fParentFS->SetLastURI(full_uri);
    } else {
      folder = Session()->CurrentFolder();
    }
    try {
      Session()->List(folder, [this](std::string_view line) { ParseFTPListing(line); });
    } catch (const RemoteStorageError& error) {
      if (fParentFS != nullptr) {
        fParentFS->SetRaisedError("Unable to navigate to <b>" + EscapeCaptionText(path) + "</b> " +
                                      EscapeCaptionText(error.what()),
                                  fID);
      }
      // A failed listing gives up the session, so SessionActive() turns false; CollectEntries
      // relies on that to skip its way back.
      Disconnect();
    }
  }
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

bool tfs_ftp_adapter::CollectDirectoryEntries(const std::string& path, const std::string&,
                                              std::vector<tfs_entry_information>&, bool,
                                              const std::vector<std::string>&, const std::string&) {
  if (!SanityCheck()) return false;
  if (!SessionActive()) {
    Connect();
    // Connect lists the root and not `path`, so false tells the caller that its folder has not
    // been listed yet.
    return false;
  }
  ListFolder(path, false);
  // True means that a listing was tried; a server failure has already gone to the parent as a
  // raised error.
  return true;
}

bool tfs_ftp_adapter::CollectEntries(const std::string& path) {
  if (!SanityCheck()) return false;
  if (!SessionActive()) {
    Connect();
    return false;
  }
  // ListFolder only appends, so entries of an earlier listing would otherwise mix with the new
  // ones.
  DirectoryListing.clear();
  // Has to be read before ListFolder, because a successful listing makes the listed folder the
  // current one.
  const std::string earlier = Session()->CurrentFolder();
  ListFolder(path, true);
  if (!SessionActive()) return true;
  std::this_thread::sleep_for(kReturnDelay);
  try {
    Session()->ChangeFolder(earlier);
  } catch (const RemoteStorageError& error) {
    // The listing itself is already complete, so a failed return is noted but does not change the
    // result.
    fLastError = error.what();
  }
  return true;
}

// A file counts as existing when the server accepts SIZE for it. Other failures, such as a refused
// login, also answer false, with the reason in fLastError. As a side effect the session's current
// folder becomes the root.
bool tfs_ftp_adapter::FileExists(const std::string& path) {
  if (!SanityCheck()) return false;
  try {
    Session()->FileSize(CutPath(path));
    return true;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return false;
  }
}

// Tests by entering the folder, so on success the session stays there. An empty cut path stands
// for the root.
bool tfs_ftp_adapter::DirectoryExists(const std::string& path) {
  if (!SanityCheck()) return false;
  try {
    std::string folder = CutPath(path);
    Session()->ChangeFolder(folder.empty() ? "/" : folder);
    return true;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return false;
  }
}

void tfs_ftp_adapter::Download(const std::string& from_uri, const std::string& to_uri,
                               int32_t file_index, FileOperationId operation) {
  // A file that cannot be found ends the call quietly, before a transfer scope or a sink exists.
  if (!FileExists(from_uri)) return;
  TransferScope scope(*this, file_index, operation);
  // One reference serves both the size request and the transfer, so a Disconnect on another thread
  // cannot swap the session between them.
  std::shared_ptr<FtpSession> session = Session();
  const std::string remote = UriPath(from_uri);
  DownloadSink sink(*this, to_uri, operation);
  sink.Start(session->FileSize(remote));
  try {
    // A false result from Write makes the session abort the transfer and report it as cancelled.
    session->Download(remote, [&sink](std::string_view chunk) { return sink.Write(chunk); });
  } catch (const RemoteStorageError&) {
    sink.Finish();  // a local failure is the better explanation
    throw;
  }
}

void tfs_ftp_adapter::Upload(const std::string& from_uri, const std::string& to_uri,
                             int32_t file_index, FileOperationId operation) {
  tfs_taliq_adapter* local = fParentFS != nullptr ? fParentFS->LocalAdapter() : nullptr;
  if (local != nullptr && local->FileExists(from_uri)) {
    // The scope and the source end with this block, before the base class is called. A failed
    // transfer throws, so the base class step is then not reached.
    TransferScope scope(*this, file_index, operation);
    UploadSource source(*this, from_uri, operation);
    try {
      Session()->Upload(UriPath(to_uri), source.size(), [&source](char* buffer, size_t capacity) {
        return source.Read(buffer, capacity);
      });
    } catch (const RemoteStorageError&) {
      source.Finish();  // a local failure is the better explanation
      throw;
    }
  }
  tfs_taliq_adapter::Upload(from_uri, to_uri, file_index, operation);
}

// Turns the session's exception into a result code. The commands travel as one request, so no
// other thread's request gets between them.
int32_t tfs_ftp_adapter::Request(const std::vector<std::string>& commands) {
  try {
    Session()->Commands(commands);
    return kAdapterOk;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return kAdapterFailed;
  }
}

int32_t tfs_ftp_adapter::FileDelete(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  if (Request({"DELE " + CutPath(path)}) != kAdapterOk) return kAdapterFailed;
  // Runs only once the server has confirmed the deletion; a refused DELE returns before it.
  tfs_taliq_adapter::FileDelete(path);
  return kAdapterOk;
}

int32_t tfs_ftp_adapter::DirectoryRemove(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  if (Request({"RMD " + CutPath(path)}) != kAdapterOk) return kAdapterFailed;
  tfs_taliq_adapter::DirectoryRemove(path);
  return kAdapterOk;
}

int32_t tfs_ftp_adapter::DirectoryMake(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  return Request({"MKD " + CutPath(path)});
}

int32_t tfs_ftp_adapter::DirectoryRename(const std::string& from_name, const std::string& to_name) {
  if (!SanityCheck()) return kAdapterFailed;
  // RNTO refers to the RNFR just before it on the same connection, so both go in one Request. If
  // the server refuses RNFR, libcurl stops there and RNTO is not sent.
  return Request({"RNFR " + CutPath(from_name), "RNTO " + CutPath(to_name)});
}

int32_t tfs_ftp_adapter::FileRename(const std::string& from_name, const std::string& to_name) {
  // FTP renames files and folders with the same pair of commands.
  return DirectoryRename(from_name, to_name);
}

void RegisterFtpAdapter(RemoteStorageOptions options) {
  RegisterLocationAdapter(
      ltFTP, [options = std::move(options)](AdapterHost* parent, const AdapterSettings& settings) {
        // The stored options are copied into each adapter, so adapters share no state through
        // them.
        return std::make_shared<tfs_ftp_adapter>(parent, settings, options);
      });
}

}  // namespace taliq
