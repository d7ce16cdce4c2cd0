// Keyword splitting of the overlay's search and index code, the keyword form of a text and
// the common-keyword test of the download index.
//
// Keywords are 8-bit texts. The callers lower-case a text and end it with a blank before
// splitting; a word still open at the end of the text is not a keyword.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FOUNDATION_KEYWORDS_H_
#define TALIQ_FOUNDATION_KEYWORDS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/nap_cmd_list.h"

namespace taliq {

// Longest keyword kept, in bytes.
inline constexpr size_t kMaxKeywordLength = 120;

// Calls `visit` with each keyword of `text`, in order and with repeats, until `visit`
// returns false. A word starts at one of "0123456789abcdefghijklmnopqrstuvwxyz'&" and runs
// up to the next separator (bytes 0 to 32 and " ( ) * + , . / : ; < = > ? [ \ ] _ `);
// other bytes, capitals and bytes from 128 on included, continue it. A word is cut to 120
// bytes, loses its trailing bytes that cannot start a word, and counts when at least 2
// bytes are left.
void ForEachKeyword(std::string_view text, const std::function<bool(std::string_view)>& visit);

// The first keyword of `text`; empty when there is none.
std::string FirstKeyword(std::string_view text);

// Clears `list`, then adds each keyword of `text` once (same id and text), with its
// query-routing hash of the bytes as they are (tutil.whl) as id, until `count` were added.
// Returns the number added.
int SplitToKeywordsSearchUltra(std::string_view text, TNapCmdList& list, int count);

// Clears `list` when `clear` is set, then adds each keyword of `text` that is not common
// (IsCommonKeyword) and not yet in the list with the same id and text, with its keyword id
// (StringCrc without lowering) as id, until `count` were added. Returns the number added.
int SplitToKeywords(std::string_view text, TNapCmdList& list, bool clear, int count);

// True for a word not worth indexing: "the", "of", "and", "mp3", "mpg", "mpeg", "divx",
// "xvid", "vcd", "svcd", "track", "rip", "dvd", "cd", "full", "iso", "pc", "xp", or a decimal
// number below 50.
bool IsCommonKeyword(std::string_view keyword);

// The keyword form of a UTF-8 text: below code 128, capitals are lowered, letters, digits,
// "&" and "'" kept and every other character becomes a blank; characters from 128 on are
// kept; runs of blanks become one blank, and a leading and a trailing blank are removed
// unless the blank is all that is left (a text of separators only gives " ").
std::string KeywordForm(std::string_view text);

// The keyword form of a UTF-16 text, returned as UTF-8.
std::string KeywordForm(std::u16string_view text);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_KEYWORDS_H_
