/*
 * Turns the manifest's text into a flat list of entries, one per expanded name, and stops at the
 * first mistake. Each line is cut into fields, its name pattern is expanded brace by brace, and
 * the values the braces took are then put into the line's other fields before those are parsed.
 * Errors travel as text: helpers return false with a message, and the parser adds the line number
 * and drops the entries gathered so far, so a failed manifest holds no entries.
 */
#include "resources/asset_manifest.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace taliq::resources {
namespace {

// Bounds to - from, so the longest range allowed, such as {0..10000}, gives 10001 values.
constexpr int32_t kMaxRange = 10000;

// Runs of blanks count as one separator, so no field is ever empty. The fields are views into
// `line` and must not outlive its text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The whole text must be a number: "12px", an empty text and a leading "+" or blank all fail,
// while a minus sign passes. Callers check the sign themselves.
bool ParseInt(std::string_view text, int32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The alternatives of one brace's inside: "a,b,c" or "A..B".
bool BraceValues(std::string_view inside, std::vector<std::string>& values, std::string& error) {
  const size_t dots = inside.find("..");
  // Two dots anywhere make the inside a range, so "1..3,7" is an error and not a list.
  if (dots != std::string_view::npos) {
    int32_t from = 0;
    int32_t to = 0;
    if (!ParseInt(inside.substr(0, dots), from) || !ParseInt(inside.substr(dots + 2), to) ||
        from > to || to - from > kMaxRange) {
      error = "bad range {" + std::string(inside) + "}";
      return false;
    }
    // Numbers are written afresh, so {01..03} gives "1", "2", "3" without the zeros.
    for (int32_t n = from; n <= to; ++n) values.push_back(std::to_string(n));
    return true;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = inside.find(',', start);
    // At the last word `comma` is npos and substr cuts the huge count to what is left. "a,,b"
    // gives an empty middle word, and "{}" gives one empty word.
    values.emplace_back(inside.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

// "$N" in `text` replaced by values[N-1].
bool Substitute(std::string_view text, const std::vector<std::string>& values, std::string& out,
                std::string& error) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    // Takes all digits that follow, so "$12" means the twelfth brace, never the first followed by
    // a "2".
    size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    int32_t n = 0;
    if (j == i + 1 || !ParseInt(text.substr(i + 1, j - i - 1), n) || n < 1 ||
        static_cast<size_t>(n) > values.size()) {
      error = "no brace for " + std::string(text.substr(i, j - i));
      return false;
    }
    out += values[static_cast<size_t>(n - 1)];
    // Leaves `i` on the last digit, as the loop steps past it. Inserted values are not scanned for
    // "$" again.
    i = j - 1;
  }
  return true;
}

// Zero passes here, so a size of "0x0" is valid to the parser; users of the entry decide what it
// means.
bool ParseSize(std::string_view text, int32_t& w, int32_t& h) {
  const size_t x = text.find('x');
  return x != std::string_view::npos && ParseInt(text.substr(0, x), w) &&
         ParseInt(text.substr(x + 1), h) && w >= 0 && h >= 0;
}

}  // namespace

std::string_view AssetEntry::Painter() const {
  const std::string_view l = look;
  return l.substr(0, l.find(':'));
}

std::string_view AssetEntry::Subject() const {
  const std::string_view l = look;
  const size_t colon = l.find(':');
  return colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
}

// The pointers lead into `entries`, so they hold only while the manifest lives and its list is
// unchanged.
std::vector<const AssetEntry*> AssetManifest::OfKind(AssetKind kind) const {
  std::vector<const AssetEntry*> out;
  for (const AssetEntry& e : entries) {
    if (e.kind == kind) out.push_back(&e);
  }
  return out;
}

const AssetEntry* AssetManifest::Find(AssetKind kind, std::string_view name) const {
  for (const AssetEntry& e : entries) {
    if (e.kind == kind && e.name == name) return &e;
  }
  return nullptr;
}

ExpandResult ExpandNames(std::string_view pattern) {
  ExpandResult result;
  // One empty expansion is the seed that literals and braces extend; a pattern without braces thus
  // gives exactly one name with no values.
  result.expansions.push_back({});
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t open = pattern.find('{', i);
    const size_t close_stray = pattern.find('}', i);
    // A "}" that comes before the next "{" closes nothing.
    if (close_stray != std::string_view::npos &&
        (open == std::string_view::npos || close_stray < open)) {
      result = {{}, "unmatched } in " + std::string(pattern)};
      return result;
    }
    const std::string_view literal = pattern.substr(i, open - i);
    for (Expansion& e : result.expansions) e.name += literal;
    if (open == std::string_view::npos) break;
    const size_t close = pattern.find('}', open);
    const size_t nested = pattern.find('{', open + 1);
    if (close == std::string_view::npos || (nested != std::string_view::npos && nested < close)) {
      result = {{}, "unclosed { in " + std::string(pattern)};
      return result;
    }
    std::vector<std::string> values;
    std::string error;
    if (!BraceValues(pattern.substr(open + 1, close - open - 1), values, error)) {
      result = {{}, error};
      return result;
    }
    // Multiplies what exists by this brace's values. For "x{a,b}{1..2}" the list grows from x to
    // xa, xb and then to xa1, xa2, xb1, xb2; the last has the values "b" and "2".
    std::vector<Expansion> next;
    next.reserve(result.expansions.size() * values.size());
    for (const Expansion& e : result.expansions) {
      for (const std::string& v : values) {
        Expansion grown = e;
        grown.name += v;
        grown.values.push_back(v);
        next.push_back(std::move(grown));
      }
    }
    result.expansions = std::move(next);
    i = close + 1;
  }
  return result;
}

AssetManifest ParseAssetManifest(std::string_view text) {
  AssetManifest manifest;
  std::set<std::pair<AssetKind, std::string>> seen;
  int32_t line_number = 0;
  size_t pos = 0;
  auto fail = [&](const std::string& why) {
    manifest.entries.clear();
    manifest.error = "line " + std::to_string(line_number) + ": " + why;
    return manifest;
  };
  // `pos` may equal the size, which reads the empty line after a final newline; the last line sets
  // it one past the size to end the loop.
  while (pos <= text.size()) {
    const size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = Fields(line);
    if (f.empty() || f[0].starts_with('#')) continue;
    AssetKind kind = AssetKind::kSkin;
    size_t wanted = 0;
    if (f[0] == "skin") {
      kind = AssetKind::kSkin;
      wanted = 4;
    } else if (f[0] == "sprite") {
      kind = AssetKind::kSprite;
      wanted = 5;
    } else if (f[0] == "sound") {
      kind = AssetKind::kSound;
      wanted = 2;
    } else {
      return fail("unknown kind \"" + std::string(f[0]) + "\"");
    }
    // `wanted` counts the kind word too, hence the minus one in the message.
    if (f.size() != wanted) {
      return fail("\"" + std::string(f[0]) + "\" takes " + std::to_string(wanted - 1) +
                  " fields, not " + std::to_string(f.size() - 1));
    }
    ExpandResult names = ExpandNames(f[1]);
    if (!names.error.empty()) return fail(names.error);
    for (const Expansion& x : names.expansions) {
      AssetEntry entry;
      entry.kind = kind;
      entry.name = x.name;
      entry.line = line_number;
      if (entry.name.empty()) return fail("an empty name");
      std::string error;
      std::string field;
      if (kind != AssetKind::kSound) {
        if (!Substitute(f[2], x.values, field, error)) return fail(error);
        if (!ParseSize(field, entry.width, entry.height)) return fail("bad size " + field);
        if (kind == AssetKind::kSprite) {
          if (!Substitute(f[3], x.values, field, error)) return fail(error);
          if (!ParseInt(field, entry.frames) || entry.frames < 0) {
            return fail("bad frame count " + field);
          }
        }
        if (!Substitute(f.back(), x.values, entry.look, error)) return fail(error);
      }
      // The kind is part of the key, so a skin and a sprite may share a name. The key takes its
      // own copy of the name before the entry is moved away.
      if (!seen.insert({kind, entry.name}).second) return fail(entry.name + " listed twice");
      manifest.entries.push_back(std::move(entry));
    }
  }
  return manifest;
}

AssetManifest LoadAssetManifest(const std::string& path) {
  // Binary mode keeps the bytes as they are; the parser removes the "\r" of Windows line ends
  // itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    AssetManifest manifest;
    manifest.error = "cannot read " + path;
    return manifest;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseAssetManifest(text.str());
}

}  // namespace taliq::resources
