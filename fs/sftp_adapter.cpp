/*
 * Serves a location's file operations by translating its paths to server paths and running them on
 * one SftpSession. Session() makes that session on first use, Connect opens it, and Refresh then
 * finds the start folder on which ServerPath builds. The listing calls connect first when the
 * session is not active, and fill DirectoryListing rather than returning entries. session_mutex_
 * guards just the session pointer and the interrupt flag, never a network request, so Interrupt
 * can reach a session that is busy on another thread.
 */
#include "fs/sftp_adapter.h"

#include <utility>

#include "foundation/text_cut.h"
#include "foundation/text_utf8.h"
#include "fs/adapter_list.h"
#include "fs/ftp_transfer.h"
#include "fs/known_hosts.h"

namespace taliq {
namespace {

constexpr uint16_t kSftpPort = 22;
constexpr char kKnownHostsName[] = "known_hosts";

}  // namespace

tfs_sftp_adapter::tfs_sftp_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                                   RemoteStorageOptions options)
    : tfs_taliq_adapter(parent_fs, settings), options_(std::move(options)) {
  fProtocol = "sftp://";
  base_path_.assign(1, '/');
  case_sensitive_ = false;
  path_separator_ = '/';
  path_separator2_ = '/';
}

tfs_sftp_adapter::~tfs_sftp_adapter() { Disconnect(); }

StorageEndpoint tfs_sftp_adapter::Endpoint() const {
  return ParseStorageEndpoint(fAddress, fPort, kSftpPort);
}

std::string tfs_sftp_adapter::KnownHostsPath() const {
  // The name is appended without a separator, so the application folder has to end in one. With no
  // parent the path is relative to the working directory.
  return (fParentFS != nullptr ? fParentFS->GetApplicationFolder() : std::string()) +
         kKnownHostsName;
}

// Returns the session unopened when it had to make one; requests on it raise "Not connected" until
// Open succeeds. The caller gets its own shared_ptr, so the session outlives a Disconnect that
// happens while its request still runs.
std::shared_ptr<SftpSession> tfs_sftp_adapter::Session() {
  std::lock_guard lock(session_mutex_);
  if (!session_) {
    SftpSession::Login login;
    login.endpoint = Endpoint();
    login.user = fKey;
    login.password = fSecret;
    login.known_hosts = KnownHostsPath();
    login.connect_timeout_ms = options_.connect_timeout_ms;
    login.stall_seconds = options_.stall_seconds;
    session_ = std::make_shared<SftpSession>(std::move(login));
    // The interrupt is carried over to a session made afterwards; otherwise a late request could
    // connect again while the facade is going away.
    if (interrupted_) session_->Interrupt();
  }
  return session_;
}

bool tfs_sftp_adapter::SessionActive() {
  std::lock_guard lock(session_mutex_);
  return session_ && session_->active();
}

// Flag and pointer are handled under one lock, so either this call finds the session or Session()
// finds the flag when it makes one.
void tfs_sftp_adapter::Interrupt() {
  std::lock_guard lock(session_mutex_);
  interrupted_ = true;
  if (session_) session_->Interrupt();
}

ServerHostKey tfs_sftp_adapter::FetchHostKey() const {
  return SftpSession::FetchHostKey(Endpoint(), options_.connect_timeout_ms, options_.stall_seconds);
}

std::string tfs_sftp_adapter::TrustHostKey(const std::string& blob) const {
  const StorageEndpoint endpoint = Endpoint();
  return KnownHostsFile(KnownHostsPath()).TrustHostKey(endpoint.host, endpoint.port, blob);
}

void tfs_sftp_adapter::Connect() {
  fRefreshing = true;
  try {
    Session()->Open();
  } catch (const RemoteStorageError& error) {
    if (fParentFS != nullptr) {
      fParentFS->SetRaisedError(
          "SFTP connection failed with message [" + EscapeCaptionText(error.what()) + "]", fID);
    }
    // Dropping the session makes the next Session() call build a fresh one from the login fields
    // as they are then.
    Disconnect();
    return;
  }
  fConnected = true;
  // The listing thread names the entries after the last listed URI.
  if (fParentFS != nullptr) fParentFS->SetLastURI(fAddress);
  Refresh();
}

void tfs_sftp_adapter::Disconnect() {
  // Declared outside the inner block so that the session, if this was the last reference, is
  // destroyed after session_mutex_ is released. Closing talks to the server and may wait, and
  // Interrupt must not be held up by that.
  std::shared_ptr<SftpSession> closing;
  {
    std::lock_guard lock(session_mutex_);
    closing.swap(session_);
  }
  fConnected = false;
}

void tfs_sftp_adapter::Refresh() {
  if (!SanityCheck() || !SessionActive()) return;
  fRefreshing = true;
  try {
    FCurrentDir = Session()->RealPath(".");
  } catch (const RemoteStorageError&) {
    // The server resolves "." to the start folder too, so "/docs" below the location becomes
    // "./docs". If the failure also closed the session, the listing below fails with "Not
    // connected".
    FCurrentDir = ".";
  }
  DirectoryListing.clear();
  if (!GetListing(FCurrentDir)) return;
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

// Appends to DirectoryListing without clearing it. The whole folder is read before the first
// record is added, so a failure leaves the listing as it was. Any failure, even a refused folder,
// drops the session, and the next listing call connects again.
bool tfs_sftp_adapter::GetListing(const std::string& folder) {
  std::vector<SftpSession::Entry> entries;
  try {
    entries = Session()->List(folder);
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    if (fParentFS != nullptr) fParentFS->SetRaisedError("Failed to retrieve file list", fID);
    Disconnect();
    return false;
  }
  for (SftpSession::Entry& entry : entries) {
    // This also removes the "." and ".." entries that servers send with a folder. The test for an
    // empty name has to come first, because front() needs a character.
    if (entry.name.empty() || entry.name.front() == '.') continue;
    TAdvancedSearchRec record;
    record.isDirectory = entry.is_directory;
    // Path takes the bare name, not a full path. Only the name is moved out, so the entry's other
    // fields can still be read below.
    record.Path = std::move(entry.name);
    record.Size = entry.is_directory ? 0 : entry.size;
    record.Time = entry.modified;
    DirectoryListing.push_back(std::move(record));
  }
  return true;
}

std::string tfs_sftp_adapter::CutPath(const std::string& path) const {
  std::string cut = path;
  CutLeft(cut, static_cast<int64_t>(CodePointCount(fAddress)));
  return cut;
}

// Joins without adding a separator and drops one where both sides bring it: "/srv" and "/a" give
// "/srv/a", "/" and "/a" give "/a". A path with no leading slash would run into the folder's name.
std::string tfs_sftp_adapter::ServerPath(const std::string& path) const {
  if (!FCurrentDir.empty() && FCurrentDir.back() == '/' && !path.empty() && path.front() == '/') {
    return FCurrentDir + path.substr(1);
  }
  return FCurrentDir + path;
}

void tfs_sftp_adapter::ListFolder(const std::string& path) {
  fRefreshing = true;
  if (LocationInAccount(fID)) {
    const std::string full_uri = AdjustPath(path);
    // Set before the listing is filled, since the entries are named after this URI.
    if (fParentFS != nullptr) fParentFS->SetLastURI(full_uri);
    GetListing(ServerPath(AdjustRelativePath(full_uri)));
  }
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

bool tfs_sftp_adapter::CollectDirectoryEntries(const std::string& path, const std::string&,
                                               std::vector<tfs_entry_information>&, bool,
                                               const std::vector<std::string>&,
                                               const std::string&) {
  if (!SanityCheck()) return false;
  if (!SessionActive()) {
    // Connect already lists the start folder through Refresh; false tells the caller that `path`
    // itself was not listed.
    Connect();
    return false;
  }
  ListFolder(path);
  return true;
}

bool tfs_sftp_adapter::CollectEntries(const std::string& path) {
  if (!SanityCheck()) return false;
  if (!SessionActive()) {
    Connect();
    return false;
  }
  // GetListing appends, so without this the entries of the previous folder would stay in the list.
  DirectoryListing.clear();
  ListFolder(path);
  return true;
}

bool tfs_sftp_adapter::FileExists(const std::string& path) {
  if (!SanityCheck()) return false;
  try {
    // Stat follows symbolic links, so a link to a file counts as a file. A lost connection answers
    // false just like a missing file; the difference is only in fLastError.
    return !Session()->Stat(ServerPath(CutPath(path))).is_directory;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return false;
  }
}

bool tfs_sftp_adapter::DirectoryExists(const std::string& path) {
  if (!SanityCheck()) return false;
  try {
    return Session()->Stat(ServerPath(CutPath(path))).is_directory;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return false;
  }
}

void tfs_sftp_adapter::Download(const std::string& from_uri, const std::string& to_uri,
                                int32_t file_index, FileOperationId operation) {
  // A source that is missing or is a folder ends the call quietly, before a TransferScope exists
  // and without raising.
  if (!FileExists(from_uri)) return;
  TransferScope scope(*this, file_index, operation);
  DownloadSink sink(*this, to_uri, operation);
  try {
    // The session reports the size once before the first chunk, so Start precedes every Write. A
    // false from Write cancels the transfer.
    Session()->Download(
        ServerPath(AdjustRelativePath(AdjustPath(from_uri))),
        [&sink](int64_t size) { sink.Start(size); },
        [&sink](std::string_view chunk) { return sink.Write(chunk); });
  } catch (const RemoteStorageError&) {
    sink.Finish();  // a local failure is the better explanation
    throw;
  }
}

void tfs_sftp_adapter::Upload(const std::string& from_uri, const std::string& to_uri,
                              int32_t file_index, FileOperationId operation) {
  tfs_taliq_adapter* local = fParentFS != nullptr ? fParentFS->LocalAdapter() : nullptr;
  // The server is contacted only when the facade's local adapter confirms the source file.
  if (local != nullptr && local->FileExists(from_uri)) {
    TransferScope scope(*this, file_index, operation);
    UploadSource source(*this, from_uri, operation);
    // The server paths start in FCurrentDir, which only a connection finds.
    if (!SanityCheck()) throw RemoteStorageError("Not connected to " + fAddress);
    try {
      Session()->Upload(
          ServerPath(AdjustRelativePath(AdjustPath(to_uri))),
          [&source](char* buffer, size_t capacity) { return source.Read(buffer, capacity); });
    } catch (const RemoteStorageError&) {
      source.Finish();  // a local failure is the better explanation
      throw;
    }
  }
  // Reached after a completed upload and also when there was no local source; a failed upload
  // leaves by exception before this.
  tfs_taliq_adapter::Upload(from_uri, to_uri, file_index, operation);
}

// Turns RemoteStorageError into the adapter's result codes; other exceptions pass through. The
// request runs before this returns, so callers may capture their locals by reference.
int32_t tfs_sftp_adapter::Request(const std::function<void(SftpSession&)>& request) {
  try {
    request(*Session());
    return kAdapterOk;
  } catch (const RemoteStorageError& error) {
    fLastError = error.what();
    return kAdapterFailed;
  }
}

int32_t tfs_sftp_adapter::FileDelete(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string target = ServerPath(CutPath(path));
  if (Request([&](SftpSession& s) { s.Unlink(target); }) != kAdapterOk) return kAdapterFailed;
  // The base class is told only after the server has deleted the file, and its result does not
  // change the answer.
  tfs_taliq_adapter::FileDelete(path);
  return kAdapterOk;
}

int32_t tfs_sftp_adapter::DirectoryRemove(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string target = ServerPath(CutPath(path));
  if (Request([&](SftpSession& s) { s.RemoveFolder(target); }) != kAdapterOk) {
    return kAdapterFailed;
  }
  tfs_taliq_adapter::DirectoryRemove(path);
  return kAdapterOk;
}

int32_t tfs_sftp_adapter::DirectoryMake(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string target = ServerPath(CutPath(path));
  return Request([&](SftpSession& s) { s.MakeFolder(target); });
}

int32_t tfs_sftp_adapter::DirectoryRename(const std::string& from_name,
                                          const std::string& to_name) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string from = ServerPath(CutPath(from_name));
  const std::string to = ServerPath(CutPath(to_name));
  return Request([&](SftpSession& s) { s.Rename(from, to); });
}

// SFTP has one rename request for files and folders alike.
int32_t tfs_sftp_adapter::FileRename(const std::string& from_name, const std::string& to_name) {
  return DirectoryRename(from_name, to_name);
}

void RegisterSftpAdapter(RemoteStorageOptions options) {
  // The factory keeps its own copy of the options and passes it to each adapter it makes, since it
  // can be called many times.
  RegisterLocationAdapter(
      ltSFTP, [options = std::move(options)](AdapterHost* parent, const AdapterSettings& settings) {
        return std::make_shared<tfs_sftp_adapter>(parent, settings, options);
      });
}

}  // namespace taliq
