/*
 * Browses a WebDAV server with two kinds of request, OPTIONS to try the connection and PROPFIND to
 * read a folder or a single resource. Connect sets base_url_, on which ServerUrl builds the URL of
 * each later path, so it has to run before any lookup. Request adds the login and body, session_
 * sends it, and a 207 answer is parsed into directory entries or an existence result. Failures
 * leave their text in fLastError; beyond that, List throws, Connect reports to the parent and the
 * existence checks return false.
 */
#include "fs/dav_adapter.h"

#include <exception>
#include <memory>

#include "foundation/text_clean.h"
#include "fs/adapter_list.h"
#include "fs/adapter_paths.h"
#include "fs/dav_multistatus.h"
#include "fs/dav_url.h"
#include "fs/ftp_endpoint.h"

namespace taliq {

namespace {

constexpr const char* kConnectFailure = "Failed to connect to WebDAV server";

constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
    "<D:displayname/><D:getcontentlength/><D:creationdate/><D:getlastmodified/>"
    "<D:resourcetype/></D:prop></D:propfind>\n";

}  // namespace

std::string DavStatusError(const CloudAnswer& answer, bool https) {
  if (answer.status == 401) {
    bool basic = false;
    bool digest = false;
    for (const std::string& challenge : answer.HeaderValues("WWW-Authenticate")) {
      basic = basic || AsciiStartsWithLowered(challenge, "basic");
      digest = digest || AsciiStartsWithLowered(challenge, "digest");
    }
    // Over plain http Request permits Digest only, so a server offering just Basic fails without
    // the password having been tried; the text names that cause instead of blaming the login.
    if (!https && basic && !digest) {
      return "The WebDAV server offers only Basic authentication, which would send the password "
             "unencrypted over http; use https for this server";
    }
    return "The WebDAV server refused the user name or password (401)";
  }
  return "The WebDAV server answered " + std::to_string(answer.status);
}

tfs_dav_adapter::tfs_dav_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : tfs_cloud_adapter(parent_fs, settings, "dav://") {}

tfs_dav_adapter::~tfs_dav_adapter() { Disconnect(); }

CloudRequest tfs_dav_adapter::Request(const std::string& method, const std::string& url,
                                      const char* depth) {
  CloudRequest request;
  request.method = method;
  request.url = url;
  request.auth = DavIsHttps(url) ? CloudAuth::kBasicOrDigest : CloudAuth::kDigest;
  request.user = fKey;
  request.password = fSecret;
  // A depth marks a PROPFIND, which gets the header and XML body; null, as for OPTIONS, sends
  // neither.
  if (depth != nullptr) {
    request.headers = {std::string("Depth: ") + depth,
                       "Content-Type: application/xml; charset=utf-8"};
    request.body = kPropfindBody;
  }
  return request;
}

void tfs_dav_adapter::Connect() {
  fConnected = true;
  try {
    // Inside the try, so an exception while working out the address ends like a refused
    // connection.
    base_url_ = DavBaseUrl(fAddress, fPort);
    CloudAnswer answer = session_.Perform(Request("OPTIONS", base_url_, nullptr));
    if (answer.status < 200 || answer.status > 299) {
      throw CloudStorageError(DavStatusError(answer, DavIsHttps(base_url_)));
    }
  } catch (const std::exception& error) {
    fLastError = error.what();
    fConnected = false;
    session_.Close();
    if (fParentFS != nullptr) fParentFS->SetRaisedError(kConnectFailure, fID);
    return;
  }
  // Outside the try, so a failed listing reaches the caller as an exception while fConnected stays
  // true.
  List(base_url_);
}

bool tfs_dav_adapter::CollectDirectoryEntries(const std::string& path, const std::string&,
                                              std::vector<tfs_entry_information>&, bool,
                                              const std::vector<std::string>&,
                                              const std::string&) {
  if (!SanityCheck()) return false;
  // On success Connect itself lists the base folder, so this call does not go on to list `path`
  // and returns false.
  if (!fConnected) {
    Connect();
    return false;
  }
  fRefreshing = true;
  if (LocationInAccount(fID)) {
    const std::string url = ServerUrl(path, true);
    if (fParentFS != nullptr) {
      fParentFS->SetLastURI(!fAddress.empty() && path.starts_with(fAddress) ? path
                                                                            : AdjustPath(path));
    }
    List(url);
  } else {
    // List is not called on this branch, so the flags it would leave behind are set here.
    fRefreshing = false;
    fAdapterListingAvailable = true;
  }
  return true;
}

bool tfs_dav_adapter::FileExists(const std::string& path) { return Exists(path, false); }

bool tfs_dav_adapter::DirectoryExists(const std::string& path) { return Exists(path, true); }

void tfs_dav_adapter::List(const std::string& url) {
  fRefreshing = true;
  try {
    CloudAnswer answer = session_.Perform(Request("PROPFIND", url, "1"));
    if (answer.status != 207) throw CloudStorageError(DavStatusError(answer, DavIsHttps(url)));
    // The whole answer is parsed before anything is inserted, so a bad one adds no partial
    // entries.
    std::vector<TAdvancedSearchRec> entries =
        DavListingEntries(ParseDavMultistatus(answer.body), url);
    DirectoryListing.insert(DirectoryListing.end(), entries.begin(), entries.end());
  } catch (const std::exception& error) {
    fLastError = error.what();
    fRefreshing = false;
    fAdapterListingAvailable = true;
    throw;
  }
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

std::string tfs_dav_adapter::ServerUrl(const std::string& path, bool folder) {
  // A location whose address is an http(s) URL has URIs that do not begin
  // with the adapter's scheme; they are taken as they are.
  const bool own = !fAddress.empty() && path.starts_with(fAddress);
  const std::string full = own ? path : AdjustPath(path);
  std::string relative = AdjustRelativePath(full);
  if (!fAddress.empty() && full.starts_with(fAddress)) relative = full.substr(fAddress.size());
  // ".." cannot climb above the location's folder.
  const std::string joined = JoinAdapterPath("", relative);
  // Drops the first character of joined, its leading slash, so base_url_ has to end in one.
  // Slashes stay and blanks are escaped: with a base ending in "/dav/", "/a b/c" gives a URL
  // ending in "/dav/a%20b/c".
  std::string url = base_url_ + CloudPercentEncode(std::string_view(joined).substr(1), true);
  if (folder && url.back() != '/') url.push_back('/');
  return url;
}

bool tfs_dav_adapter::Exists(const std::string& path, bool collection) {
  if (!CheckConnection() || !fConnected) return false;
  try {
    const std::string url = ServerUrl(path, collection);
    CloudAnswer answer = session_.Perform(Request("PROPFIND", url, "0"));
    if (answer.status != 207) {
      // A 404 for a missing resource also lands here, so fLastError can be set after a plain "no".
      fLastError = DavStatusError(answer, DavIsHttps(url));
      return false;
    }
    const std::string wanted = DavDecodedPath(url);
    for (const DavResource& resource : ParseDavMultistatus(answer.body)) {
      // Both sides are compared decoded, since a server may escape the same path differently from
      // ServerUrl. The first match decides: a folder found by FileExists gives false without
      // looking further.
      if (resource.found && DavDecodedPath(resource.href) == wanted) {
        return resource.is_collection == collection;
      }
    }
    return false;
  } catch (const std::exception& error) {
    fLastError = error.what();
    return false;
  }
}

void RegisterDavAdapter() {
  // Each call makes a new adapter with a session, and thus a connection, of its own.
  RegisterLocationAdapter(ltWebDav, [](AdapterHost* parent, const AdapterSettings& settings) {
    return std::make_shared<tfs_dav_adapter>(parent, settings);
  });
}

}  // namespace taliq
