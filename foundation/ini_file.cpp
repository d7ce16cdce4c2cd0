/*
 * Keeps an INI file in memory as a vector of sections, each with its key and value pairs, and
 * converts between that form and text. Read fetches the file and passes it to Parse, which fills
 * the sections; lookups and edits reach a section through Find; Save writes what Text builds.
 * Section and key names are compared through SameName, so parsing, reading and writing agree on
 * which spellings mean the same entry. Comment lines are skipped and not stored, so text built
 * after a read has none.
 */
#include "foundation/ini_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/atomic_file.h"

namespace taliq {

namespace {

// The files read here hold a few lines; anything far larger is not ours.
constexpr uint64_t kMaxIniBytes = 1 << 20;

// The result is a view into the caller's text. Counting '\r' as blank lets lines ending in CRLF
// parse like those ending in LF.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name must read back unchanged: no surrounding blanks, not empty, not a
// comment.
bool UsableName(std::string_view name) {
  return !name.empty() && Trim(name) == name && name.front() != ';' && name.front() != '#' &&
         !HasLineBreakOrNul(name);
}

}  // namespace

IniStatus IniFile::Read(const std::string& path) {
  sections_.clear();
  struct stat st {};
  // lstat does not follow links, so a dangling link is not reported as missing but goes on to
  // ReadWholeFile, as does a path that fails for another reason.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return IniStatus::kMissing;
  const auto text = ReadWholeFile(path, kMaxIniBytes);
  if (!text || !Parse(*text)) return IniStatus::kUnreadable;
  return IniStatus::kRead;
}

bool IniFile::Parse(std::string_view text) {
  sections_.clear();
  if (text.find('\0') != std::string_view::npos) return false;
  bool content = false;
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may have no '\n'; end + 1 would then wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    content = true;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      const std::string_view name = Trim(line.substr(1, close - 1));
      // A repeated header continues the section already stored, so its keys merge there.
      current = Find(name);
      if (current == nullptr) {
        sections_.push_back({std::string(name), {}});
        current = &sections_.back();
      }
      continue;
    }
    // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c".
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    bool replaced = false;
    for (auto& [k, v] : current->values) {
      if (SameName(k, key)) {
        // The last value of a repeated key wins, while the key keeps its first position and
        // spelling.
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) current->values.emplace_back(key, value);
  }
  // Empty or comment-only text is a valid empty INI; text with other lines but no section is
  // refused.
  if (content && sections_.empty()) return false;
  return true;
}

std::string IniFile::Text() const {
  std::string out;
  for (const Section& section : sections_) {
    out += "[" + section.name + "]\n";
    for (const auto& [key, value] : section.values) out += key + "=" + value + "\n";
    out += "\n";
  }
  return out;
}

bool IniFile::Save(const std::string& path) const { return WriteFileAtomically(path, Text()); }

bool IniFile::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  if (const Section* s = Find(section)) {
    for (const auto& [k, v] : s->values) {
      // A key stored with an empty value returns that empty value, not the fallback.
      if (SameName(k, key)) return v;
    }
  }
  return std::string(fallback);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Every check runs before the first change. A key starting with '[' would parse as a header, and
  // blanks around a value would be trimmed away.
  if (!UsableName(section) || section.find_first_of("[]") != std::string_view::npos ||
      !UsableName(key) || key.find('=') != std::string_view::npos || key.front() == '[' ||
      HasLineBreakOrNul(value) || Trim(value) != value) {
    return false;
  }
  Section* s = Find(section);
  if (s == nullptr) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& [k, v] : s->values) {
    if (SameName(k, key)) {
      v = value;
      return true;
    }
  }
  s->values.emplace_back(key, value);
  return true;
}

bool IniFile::RenameSection(std::string_view from, std::string_view to) {
  if (!UsableName(to) || to.find_first_of("[]") != std::string_view::npos) return false;
  Section* source = Find(from);
  if (source == nullptr) return false;
  if (Find(to) == nullptr) {
    source->name = std::string(to);
  } else {
    // The pointer from Find points into the vector's storage, so its distance from data() is the
    // section's index.
    sections_.erase(sections_.begin() + (source - sections_.data()));
  }
  return true;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

IniFile::Section* IniFile::Find(std::string_view section) {
  for (Section& s : sections_) {
    if (SameName(s.name, section)) return &s;
  }
  return nullptr;
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
  for (const Section& s : sections_) {
    if (SameName(s.name, section)) return &s;
  }
  return nullptr;
}

}  // namespace taliq
