// tfs_dav_adapter: a WebDAV server, stored in the account as a location of
// the type "WebDAV", browsed through the adapter interface: it connects with
// the location's user name and password, lists folders (PROPFIND with depth
// 1) and reports existence; it transfers and changes nothing.
//
// Location fields: Address (the server, with or without "dav://"; see
// DavBaseUrl in fs/dav_url.h), Port, Key (user name), Secret (password), ID
// (error reports and the check that the location still exists).
//
// The password never travels in clear: over https the server may ask for
// Basic or Digest authentication, over http only Digest is answered, and a
// server that offers only Basic there fails to connect (the reason in
// LastError).
//
// Ownership and threads: as tfs_cloud_adapter (fs/cloud_adapter.h); Connect
// and CollectDirectoryEntries run on the folder listing thread, the
// existence checks on their caller's thread; the requests of one adapter
// are serialised.
#ifndef TALIQ_FS_DAV_ADAPTER_H_
#define TALIQ_FS_DAV_ADAPTER_H_

#include <string>
#include <vector>

#include "fs/cloud_adapter.h"
#include "fs/cloud_http.h"

namespace taliq {

class tfs_dav_adapter : public tfs_cloud_adapter {
 public:
  // Scheme "dav://".
  tfs_dav_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);
  ~tfs_dav_adapter() override;

  // Sets Connected, works out the base URL and sends OPTIONS to it; on
  // success lists the base folder (List, which throws a failed listing to
  // the caller). A failed OPTIONS clears Connected, keeps the reason in
  // LastError and reports "Failed to connect to WebDAV server" with the
  // location id to the facade; nothing is listed or thrown then.
  void Connect() override;

  // Lists the folder `path` (a URI of the location): the connection check
  // (connecting when needed); when the location is still among the
  // account's locations, sets the facade's LastURI to the folder's full URI
  // and lists it; otherwise lists nothing. Ends with Refreshing clear and
  // AdapterListingAvailable set; a failed listing is thrown to the caller.
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;

  // True when a PROPFIND for the path answers 207 with a resource that is
  // not (FileExists) or is (DirectoryExists) a collection. False after a
  // failed connection check or request, whose reason goes to LastError.
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;

  // Appends the entries of the folder at `url` (one PROPFIND with depth 1)
  // to DirectoryListing. Sets Refreshing; in every case clears it and sets
  // AdapterListingAvailable at the end; a failed request (transport, status
  // other than 207, unreadable answer) is thrown after that.
  void List(const std::string& url);

  // The base URL worked out by the last Connect.
  const std::string& BaseUrl() const { return base_url_; }

 private:
  CloudRequest Request(const std::string& method, const std::string& url, const char* depth);
  // The URL of the location path `path` below the base URL (a folder's ends in "/").
  std::string ServerUrl(const std::string& path, bool folder);
  bool Exists(const std::string& path, bool collection);

  CloudHttpSession session_;
  std::string base_url_;
};

// The text of a WebDAV answer with an unexpected status, for LastError and
// exceptions; names the reason of a refused login, and the refusal to
// answer a Basic-only challenge over http.
std::string DavStatusError(const CloudAnswer& answer, bool https);

// Registers the WebDAV adapter for "WebDAV" locations.
void RegisterDavAdapter();

}  // namespace taliq

#endif  // TALIQ_FS_DAV_ADAPTER_H_
