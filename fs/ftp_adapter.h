// tfs_ftp_adapter: a user's FTP server, stored in the account as a location
// of type "FTP", spoken to over explicit TLS only (see fs/ftp_session.h).
//
// The location's address names the server ("ftp://host[:port]/..."); the
// port is the location's port when not 0, else the address's, else 21. Key
// and Secret are the user name and password. Listings parse the server's
// UNIX-style lines (fs/ftp_listing.h).
//
// Failures: connection and listing failures go to the facade's pending
// error ("Unable to connect to <b>address</b> ...", "Unable to navigate to
// <b>path</b> ..."), with server texts escaped for the caption; file
// requests answer -1 with the text in LastError (also when the connection
// check failed, since nothing was done); Download and Upload raise
// RemoteStorageError to the file operation, "Transfer cancelled" when the
// operation was cancelled. Operations not listed here are unsupported.
//
// Threads: listing operations run on a folder listing thread, transfers and
// file requests on a file operation's thread; the session serialises the
// requests of concurrent callers. Interrupt may be called from any thread.
#ifndef TALIQ_FS_FTP_ADAPTER_H_
#define TALIQ_FS_FTP_ADAPTER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/adapter.h"
#include "fs/ftp_endpoint.h"
#include "fs/ftp_session.h"

namespace taliq {

class tfs_ftp_adapter : public tfs_taliq_adapter {
 public:
  tfs_ftp_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                  RemoteStorageOptions options = RemoteStorageOptions());
  ~tfs_ftp_adapter() override;

  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  // Lists like CollectDirectoryEntries (also when the location is no longer
  // in the account: then the current folder), then after 100 ms changes
  // back to the folder the session was in.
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
  // Logs in and lists the root "/"; a failure goes to the facade's pending error.
  void Connect() override;
  void Disconnect() override;

  // Appends the entry of one listing line, if it yields one.
  void ParseFTPListing(std::string_view text_line);

  // Ends a request that runs on another thread promptly and fails every
  // later one; for the facade that is going away. Any thread.
  void Interrupt() override;

  // The endpoint that Connect uses.
  StorageEndpoint Endpoint() const;

 private:
  // The cut path: `path` without as many leading characters as Address has.
  std::string CutPath(const std::string& path) const;
  // The server path of a URI: AdjustRelativePath of AdjustPath.
  std::string UriPath(const std::string& path);
  // The listing steps shared by both listing operations.
  void ListFolder(const std::string& path, bool list_unknown_location);
  // Runs a file request; -1 with LastError on failure.
  int32_t Request(const std::vector<std::string>& commands);
  // The session, made when there is none.
  std::shared_ptr<FtpSession> Session();
  bool SessionActive();

  const RemoteStorageOptions options_;
  std::mutex session_mutex_;  // guards session_ being made, replaced and interrupted
  std::shared_ptr<FtpSession> session_;
  bool interrupted_ = false;  // under session_mutex_
};

// Registers tfs_ftp_adapter as the adapter of "FTP" locations.
void RegisterFtpAdapter(RemoteStorageOptions options);

}  // namespace taliq

#endif  // TALIQ_FS_FTP_ADAPTER_H_
