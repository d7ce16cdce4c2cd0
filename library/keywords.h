// Keywords of a library file: the words of its title, artist and album in their keyword
// form, as the index publishes them in the DHT.
//
// Thread safety: pure function; callable from any thread.
#ifndef TALIQ_LIBRARY_KEYWORDS_H_
#define TALIQ_LIBRARY_KEYWORDS_H_

#include <cstdint>
#include <string_view>

#include "foundation/nap_cmd_list.h"

namespace taliq {

// Appends to `list` (not cleared) the keywords of a file of media type `amime` with these
// texts, at most `max` in all: the title's when it is longer than 1 byte; then, unless the
// media type is 0, the artist's; then, for media types 1, 3 and 7 only, the album's. Common
// words are left out (SplitToKeywords).
void extract_keywords(std::string_view title, std::string_view artist, std::string_view album,
                      uint8_t amime, TNapCmdList& list, int max);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_KEYWORDS_H_
