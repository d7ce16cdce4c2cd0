// A small INI reader and writer: the updater's "version.ini" and the
// converter's preset files.
//
// The text is lines of "[section]" and "key=value"; blanks around names and
// values are ignored, lines starting with ";" or "#" are comments, and a
// key before the first section is dropped. Section and key names compare
// without regard to ASCII case; the file keeps the order in which sections
// and keys first appear. Saving writes the whole file atomically.
//
// A file that exists but cannot be taken whole (no read permission, over
// 1 MiB, a NUL byte, or lines of which not one is a "[section]") is
// unreadable: callers must then change nothing, so that a save never drops
// sections it could not see.
//
// Thread safety: an instance is used by one thread at a time.
#ifndef TALIQ_FOUNDATION_INI_FILE_H_
#define TALIQ_FOUNDATION_INI_FILE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taliq {

enum class IniStatus { kRead, kMissing, kUnreadable };

class IniFile {
 public:
  IniFile() = default;

  // Reads the file at `path`; a missing or unreadable file gives an empty
  // INI. Returns what was found.
  IniStatus Read(const std::string& path);

  // Read(path) == IniStatus::kRead.
  bool Load(const std::string& path) { return Read(path) == IniStatus::kRead; }

  // Replaces the content by the text of an INI file. Returns false, leaving
  // the content empty, when `text` is not one (see above).
  bool Parse(std::string_view text);

  // The whole file as text, one "[section]" line followed by its keys.
  std::string Text() const;

  // Writes Text() to `path` atomically. Returns whether it was written.
  bool Save(const std::string& path) const;

  bool SectionExists(std::string_view section) const;

  // The value of `key` in `section`, or `fallback` when either is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = "") const;

  // Sets `key` in `section`, adding both when missing. Names and values that
  // would not read back as written (line breaks, NUL, "[" or "]" in a
  // section name, "=" in a key, a name that is empty or starts a comment)
  // are refused: returns false and changes nothing.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Gives section `from` the name `to` when `to` is not a section yet;
  // otherwise `from` is dropped, as `to` supersedes it. False when there is
  // no section `from` or `to` is not a usable name.
  bool RenameSection(std::string_view from, std::string_view to);

  // The section names, in file order.
  std::vector<std::string> Sections() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };

  Section* Find(std::string_view section);
  const Section* Find(std::string_view section) const;

  std::vector<Section> sections_;
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_INI_FILE_H_
