/*
 * Turns catalogue text into a list of checked application entries. ParseCatalogue refuses
 * oversized or malformed input, then has one Walk visit the elements in document order and collect
 * into its result. Trouble has two grades: a missing or unreadable number fails the whole
 * catalogue and empties the list, whereas an entry with readable numbers but unacceptable values
 * is only skipped and counted. The two file name predicates decide which package names are
 * acceptable, and FixupHTML is a separate helper for showing notes.
 */
#include "setup/engine/catalogue.h"

#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "foundation/application_table.h"
#include "setup/engine/version_rules.h"

namespace taliq::setup {

namespace {

// The attribute's name without its namespace prefix.
std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

// Reads a decimal integer, optionally signed, of at most 18 digits into
// `value`; false when `text` is anything else.
bool ParseDecimal(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below 2^63, so the sum cannot overflow. A lone sign is empty by now and
  // fails, and `value` is untouched on failure.
  if (text.empty() || text.size() > 18) return false;
  int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

struct Walk {
  CatalogueResult result;

  // Fails the whole catalogue, as an unreadable number does.
  void Fail(std::string message) {
    // Keeps the first error; the walk continues after it, but later failures do not replace the
    // message.
    if (result.ok) result.error = std::move(message);
    result.ok = false;
  }

  // Walks `node` and its following siblings, entering "software" elements,
  // with an explicit stack: a hostile catalogue may nest them as deep as
  // its size allows.
  void Siblings(pugi::xml_node node) {
    // Holds, for each "software" element entered, the sibling to go on with afterwards. That may
    // be a null node when the element was the last one; popping it simply leads to the next pop,
    // until the stack is empty.
    std::vector<pugi::xml_node> resume;
    while (node || !resume.empty()) {
      if (!node) {
        node = resume.back();
        resume.pop_back();
        continue;
      }
      const pugi::xml_node next = node.next_sibling();
      if (node.type() == pugi::node_element) {
        const std::string_view name = node.name();
        if (name == "software") {
          resume.push_back(next);
          node = node.first_child();
          continue;
        }
        if (name == "application") Application(node);
      }
      node = next;
    }
  }

  void Application(pugi::xml_node node) {
    std::string id_text, name, full_name, version, file_name, size_text, unpacked_text;
    bool has_id = false, has_size = false, has_unpacked = false;
    // Attributes are compared without their prefix, and when two share a local name the later one
    // wins.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view key = LocalName(a.name());
      if (key == "id") {
        id_text = a.value();
        has_id = true;
      } else if (key == "name") {
        name = a.value();
      } else if (key == "fullname") {
        full_name = a.value();
      } else if (key == "version") {
        version = a.value();
      } else if (key == "filename_mac") {
        file_name = a.value();
      } else if (key == "size_mac") {
        size_text = a.value();
        has_size = true;
      } else if (key == "macsize") {
        unpacked_text = a.value();
        has_unpacked = true;
      }
    }
    int64_t id = 0, size = 0, unpacked = 0;
    if (!has_id || !has_size || !has_unpacked || !ParseDecimal(id_text, id) ||
        !ParseDecimal(size_text, size) || !ParseDecimal(unpacked_text, unpacked)) {
      Fail("an application entry has a missing or non-decimal id or size");
      return;
    }
    // The range is tested before the cast, since 257 would otherwise narrow to 1 and match another
    // application's row.
    const TZEMApplication* row =
        (id >= 0 && id <= 255) ? FindApplication(static_cast<uint8_t>(id)) : nullptr;
    const auto in_range = [](int64_t v) { return v >= 0 && v <= INT32_MAX; };
    // The package size must be positive, but an unpacked size of 0 is accepted; both may go up to
    // 2147483647.
    if (row == nullptr || name != row->key || !ParseVersion(version) ||
        !IsPlainFileName(file_name) || IsEngineFileName(file_name) || size <= 0 ||
        !in_range(size) || !in_range(unpacked)) {
      ++result.skipped;
      return;
    }
    TRemoteApplicationInfo entry;
    entry.id = row->id;
    entry.Name = std::move(name);
    entry.FullName = std::move(full_name);
    entry.Version = std::move(version);
    entry.Filename = std::move(file_name);
    entry.FileSize = size;
    entry.OriginalSize = unpacked;
    if (pugi::xml_node notes = node.child("description")) {
      std::ostringstream markup;
      // Prints the element with its own tags and no added indentation. Markup that was escaped in
      // the catalogue stays escaped here. Without a "description" the notes keep their default.
      notes.print(markup, "", pugi::format_raw);
      entry.UpdateNotes = markup.str();
    }
    result.entries.push_back(std::move(entry));
  }
};

}  // namespace

bool IsPlainFileName(std::string_view name) {
  // With no slash in the allowed set and no leading dot, a name cannot point to another folder,
  // nor be "." or "..".
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FixupHTML(std::string_view text) {
  std::string result(text);
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                                 {"&gt;", ">"}}) {
    // Each pass moves on past what it inserted. "&lt;b&gt;" becomes "<b&gt;" and then "<b>".
    // "&amp;" is not decoded, so "&amp;lt;" stays as it is.
    size_t pos = 0;
    while ((pos = result.find(from, pos)) != std::string::npos) {
      result.replace(pos, from.size(), to);
      pos += to.size();
    }
  }
  return result;
}

bool IsEngineFileName(std::string_view name) {
  std::string lower(name);
  // Lowercases ASCII by hand, independent of the locale, so "Update.XML" is caught as well.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "update.lock" || lower == "update.xml" || lower == "resources.bin" ||
         lower.ends_with(".downloading");
}

CatalogueResult ParseCatalogue(std::string_view data) {
  Walk walk;
  // Tested before parsing, so no document is built from oversized input; `ok` is still false on
  // this and the other early returns.
  if (data.size() > kMaxCatalogueBytes) {
    walk.result.error = "the catalogue is larger than the limit";
    return walk.result;
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(data.data(), data.size());
  if (!parsed) {
    walk.result.error =
        std::string("the catalogue is not well-formed XML: ") + parsed.description();
    return walk.result;
  }
  // pugixml takes several top-level elements; XML does not.
  int roots = 0;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    // Only elements count, so a comment beside the root is allowed.
    if (node.type() == pugi::node_element) ++roots;
  }
  if (roots != 1) {
    walk.result.error = "the catalogue is not well-formed XML: not exactly one root element";
    return walk.result;
  }
  walk.result.ok = true;
  // A root element other than "software" or "application" is a success with no entries.
  walk.Siblings(document.first_child());
  // Entries taken before the failing one are dropped too, so a failed result never carries a
  // partial list.
  if (!walk.result.ok) walk.result.entries.clear();
  return walk.result;
}

}  // namespace taliq::setup
