// tfs_sftp_adapter: a user's SFTP server, stored in the account as a
// location of type "SFTP" (see fs/sftp_session.h).
//
// The location's address names the server ("sftp://host[:port]/..."); the
// port is the location's port when not 0, else the address's, else 22. Key
// and Secret are the user name and password. The server is accepted only
// when its host key is recorded for that host and port in "known_hosts" in
// the application folder; FetchHostKey and TrustHostKey serve the settings
// window, which shows the key's fingerprint and records it on the user's
// word. Every server path is the folder the session starts in (FCurrentDir)
// followed by a path below the location.
//
// Listings skip names beginning with "." and carry each file's size and
// modification time (UTC seconds).
//
// Failures: a failed connection goes to the facade's pending error as "SFTP
// connection failed with message [...]" (escaped for the caption), a failed
// listing as "Failed to retrieve file list"; file requests answer -1 with
// the text in LastError (also when the connection check failed, since
// nothing was done); Download and Upload raise RemoteStorageError to the
// file operation. Operations not listed here are unsupported.
//
// Threads: as tfs_ftp_adapter (fs/ftp_adapter.h).
#ifndef TALIQ_FS_SFTP_ADAPTER_H_
#define TALIQ_FS_SFTP_ADAPTER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/adapter.h"
#include "fs/ftp_endpoint.h"
#include "fs/sftp_session.h"

namespace taliq {

class tfs_sftp_adapter : public tfs_taliq_adapter {
 public:
  tfs_sftp_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                   RemoteStorageOptions options = RemoteStorageOptions());
  ~tfs_sftp_adapter() override;

  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  bool CollectEntries(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                FileOperationId operation) override;
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  int32_t FileDelete(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;
  int32_t DirectoryMake(const std::string& path) override;
  int32_t DirectoryRename(const std::string& from_name, const std::string& to_name) override;
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;
  // Logs in, then Refresh; a failure goes to the facade's pending error.
  void Connect() override;
  void Disconnect() override;

  // Finds the folder the session starts in and lists it.
  void Refresh();

  // Ends a request that runs on another thread promptly and fails every
  // later one; for the facade that is going away. Any thread.
  void Interrupt() override;

  // The key the server presents now (for the settings window to show);
  // raises RemoteStorageError when it cannot be reached.
  ServerHostKey FetchHostKey() const;
  // Records `blob` as the server's key in the known-hosts file; an empty
  // text or what went wrong.
  std::string TrustHostKey(const std::string& blob) const;

  StorageEndpoint Endpoint() const;
  // The known-hosts file of the application folder.
  std::string KnownHostsPath() const;

  // The folder the session started in.
  std::string FCurrentDir;

 private:
  std::string CutPath(const std::string& path) const;
  // FCurrentDir followed by `path`.
  std::string ServerPath(const std::string& path) const;
  // Fills DirectoryListing from `folder`; false after a failure (reported,
  // session closed).
  bool GetListing(const std::string& folder);
  void ListFolder(const std::string& path);
  // Runs a file request; -1 with LastError on failure.
  int32_t Request(const std::function<void(SftpSession&)>& request);
  std::shared_ptr<SftpSession> Session();
  bool SessionActive();

  const RemoteStorageOptions options_;
  std::mutex session_mutex_;  // guards session_ being made, replaced and interrupted
  std::shared_ptr<SftpSession> session_;
  bool interrupted_ = false;  // under session_mutex_
};

// Registers tfs_sftp_adapter as the adapter of "SFTP" locations.
void RegisterSftpAdapter(RemoteStorageOptions options);

}  // namespace taliq

#endif  // TALIQ_FS_SFTP_ADAPTER_H_
