// The multistatus answers of WebDAV PROPFIND requests (RFC 4918) and the
// listing entries made from them.
//
// Servers differ in what they send: element prefixes vary (only the "DAV:"
// namespace counts), properties arrive in one or several propstat groups of
// which only the successful ones count, displayname and creationdate may be
// missing.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_DAV_MULTISTATUS_H_
#define TALIQ_FS_DAV_MULTISTATUS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/search_rec.h"

namespace taliq {

// One response element of a multistatus answer.
struct DavResource {
  std::string href;  // as sent
  // Whether a successful propstat group described the resource.
  bool found = false;
  std::optional<std::string> display_name;
  bool is_collection = false;
  int64_t content_length = 0;
  // Unix seconds.
  std::optional<int64_t> creation_date;
  std::optional<int64_t> last_modified;
};

// Reads the response elements of `xml`, in order. Throws CloudStorageError
// when the text is not XML or its document element is not a DAV:
// multistatus.
std::vector<DavResource> ParseDavMultistatus(std::string_view xml);

// The listing of the folder whose URL path is `request_path`: one entry
// per found resource, in order, except the folder itself and entries whose
// name is empty, ".", ".." or holds a "/". The name is the display name, or
// the last segment of the decoded href without one; the time is the
// creation date, or the last modification without one, as UTC seconds
// (clamped to 32 bits unsigned); folders are collections; the size is the
// content length (0 when missing or negative).
std::vector<TAdvancedSearchRec> DavListingEntries(const std::vector<DavResource>& resources,
                                                  std::string_view request_path);

// An RFC 3339 date-time ("2014-01-02T03:04:05Z", fractions and "+hh:mm"
// offsets allowed) as Unix seconds; none when unreadable.
std::optional<int64_t> ParseDavCreationDate(std::string_view text);

// An HTTP date (RFC 1123 and the older forms) as Unix seconds; none when
// unreadable.
std::optional<int64_t> ParseDavHttpDate(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FS_DAV_MULTISTATUS_H_
