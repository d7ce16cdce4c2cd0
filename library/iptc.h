// IPTC texts of an image: the Photoshop resource block with the IPTC data sets of
// application record 2, looked for in the first 8,192 bytes of the file.
//
// Thread safety: pure function over the file; callable from any thread.
#ifndef TALIQ_LIBRARY_IPTC_H_
#define TALIQ_LIBRARY_IPTC_H_

#include <string>
#include <string_view>

#include "library/media_reading.h"

namespace taliq {

// Sets the texts of `texts` that the IPTC data sets of `data` (the first bytes of a file)
// carry: object name and headline the title, category and supplemental category the
// category, date created the year, credit the artist, source the album, caption the
// comment, and the image URL resource the url. Bytes are taken as they are; texts not carried
// stay as they were.
void ParseIptcBytes(std::string_view data, MediaTexts& texts);

// ParseIptcBytes over the first 8,192 bytes of the file `path`; a file that cannot be opened
// or read leaves `texts` as they were.
void parse_iptc(const std::string& path, MediaTexts& texts);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_IPTC_H_
