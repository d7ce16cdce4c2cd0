// unaStringList: a list of owned texts with name=value access, text in lines, and loading
// from a file.
//
// Each item is a block the list owns: a 32-bit byte length followed by the text's UTF-8 bytes
// (no terminator). Items compare by their bytes, case-sensitively. "name=value" items are
// found by name case-insensitively (ASCII).
//
// Thread safety as for unaList.
#ifndef TALIQ_MEDIA_BASE_STRING_LIST_H_
#define TALIQ_MEDIA_BASE_STRING_LIST_H_

#include <string>
#include <string_view>

#include "media/base/record_list.h"

namespace taliq::media {

class unaStringList : public unaRecordList {
 public:
  unaStringList();

  // Appends `value`; returns its index (-1 when the lock fails).
  int32_t add(std::string_view value);
  // Inserts `value` before `index` (0..count); returns the index, -1 out of range.
  int32_t insert(int32_t index, std::string_view value);
  // The text at `index`; empty when out of range or the shared lock fails.
  std::string get(int32_t index);
  // Replaces the text at `index`, freeing the old one.
  void setItem(int32_t index, std::string_view value);
  // The first item equal to `value` (case-sensitively when `exact`, else as sameString with
  // both ends trimmed); -1 when absent.
  int32_t indexOf(std::string_view value, bool exact = true);

  // The first item that begins, ASCII case aside, with `name` followed by "="; -1 when none.
  int32_t indexOfValue(std::string_view name);
  // The text of the item at `index` before its first "=", or all of it.
  std::string getName(int32_t index);
  // The text after the first "=" of the item indexOfValue(name) finds; empty when none.
  std::string getValue(std::string_view name);
  // Sets the item named `name` to name=value, or adds it.
  void setValue(std::string_view name, std::string_view value);
  // For index < 0 adds "name="; else sets the item at `index` to name=getValue(name), the value
  // of the item already named so (empty when none).
  void setName(int32_t index, std::string_view name);

  // Every item followed by "\r\n".
  std::string getText();
  // Replaces the items with the lines of `text`. A line ends at CR or LF; one more CR or LF
  // right after belongs to the same break (CR LF, LF CR, and LF LF are single breaks); a final
  // break adds no empty line.
  void setText(std::string_view text);
  // True for CR and LF.
  static bool isCRLF(char ch) { return ch == '\r' || ch == '\n'; }

  // Sets the text from a file's bytes. 0 when read (an empty file empties the list); -1, with
  // the list unchanged, for a file that cannot be sized (missing) or read, or that is 2 GiB
  // or larger.
  int32_t readFromFile(const std::string& fileName);

 private:
  // A new owned block for `value`.
  static void* makeBlock(std::string_view value);
  static std::string_view blockText(const void* block);
  void addLines(std::string_view text);
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_STRING_LIST_H_
