/*
 * Turns a file's title, artist and album into keywords, in that order, under one shared limit.
 */
#include "library/keywords.h"

#include <string>

#include "foundation/keywords.h"

namespace taliq {

void extract_keywords(std::string_view title, std::string_view artist, std::string_view album,
                      uint8_t amime, TNapCmdList& list, int max) {
  int count = 0;
  auto take = [&](std::string_view text) {
    if (text.size() <= 1) return;
    // The limit passed on is the room left: with max 10 and 4 counted, 6.
    count += SplitToKeywords(KeywordForm(text) + " ", list, false, max - count);
  };
  take(title);
  if (count >= max || amime == 0) return;
  take(artist);
  if (count >= max || (amime != 1 && amime != 7 && amime != 3)) return;
  take(album);
}

}  // namespace taliq
