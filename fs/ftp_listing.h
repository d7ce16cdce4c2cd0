// The parser of one line of an FTP server's UNIX-style LIST reply.
//
// The line is cut at blanks into seven columns: permissions, link count,
// owner, group, size, date (three parts) and name. A run of blanks counts as
// one separator, except that the name, once reached, keeps every byte (so
// "a  b.txt" and "link -> target" stay whole). A line without a name, or
// whose name is "." or "..", yields nothing: the "total" line, short lines
// and other formats drop out.
//
// Thread safety: pure function; callable from any thread.
#ifndef TALIQ_FS_FTP_LISTING_H_
#define TALIQ_FS_FTP_LISTING_H_

#include <optional>
#include <string_view>

#include "fs/search_rec.h"

namespace taliq {

// The entry of `line` (its bytes, without the line end), or nothing.
// isDirectory: the permissions column holds a "d"; Size: the leading decimal
// digits of the size column (0 without one; a value past 63 bits stops
// growing); Path: the name as UTF-8 (Latin-1 when the bytes are not UTF-8);
// hasSubfolders, Attr and Time: 0.
std::optional<TAdvancedSearchRec> ParseFTPListingLine(std::string_view line);

}  // namespace taliq

#endif  // TALIQ_FS_FTP_LISTING_H_
