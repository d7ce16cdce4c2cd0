/*
 * Turns the XML answer of a WebDAV folder request into listing entries in two steps.
 * ParseDavMultistatus walks the response, propstat and prop elements and fills one DavResource for
 * each response, keeping values from successful groups. DavListingEntries then leaves out the
 * requested folder and unusable names and converts the rest. The date parsers return nothing
 * instead of throwing, so one odd date costs an entry its time and not the whole listing.
 */
#include "fs/dav_multistatus.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <limits>

#include "fs/cloud_http.h"
#include "fs/cloud_xml.h"
#include "fs/dav_url.h"

namespace taliq {

namespace {

// Compares the local name and the namespace, so the prefix a server picked plays no part. A null
// node has another type and gives false, which lets callers pass a lookup result unchecked.
bool IsDav(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && XmlLocalName(node) == name &&
         XmlNamespaceOf(node) == "DAV:";
}

// Gives the first match or a null node. pugixml answers text().get() on a null node with "", so
// callers can chain the calls without a test.
pugi::xml_node DavChild(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children()) {
    if (IsDav(child, name)) return child;
  }
  return {};
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether a status line ("HTTP/1.1 200 OK") reports success.
bool IsSuccessStatus(std::string_view line) {
  line = Trimmed(line);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  // In "HTTP/1.1 200 OK" the first space is at 8, so this takes "200". A line that ends early
  // gives fewer than three characters and fails the size test below.
  std::string_view code = line.substr(space + 1, 3);
  return code.size() == 3 && code[0] == '2' && code[1] >= '0' && code[1] <= '9' &&
         code[2] >= '0' && code[2] <= '9';
}

std::optional<int64_t> ParseDigits(std::string_view text) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the loop cannot overflow. A
  // sign is no digit, so "-5" gives nothing.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: January of year 0 becomes y
  // = -1, era -1, yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day of the March-based year: 1 March gives 0 and 1 January gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Runs once for each prop of a successful group and writes into the same resource, so a property
// that appears again replaces the earlier value.
void ReadProperties(const pugi::xml_node& prop, DavResource& resource) {
  for (pugi::xml_node property : prop.children()) {
    if (property.type() != pugi::node_element || XmlNamespaceOf(property) != "DAV:") continue;
    const std::string_view name = XmlLocalName(property);
    const std::string_view text = Trimmed(property.text().get());
    if (name == "displayname") {
      resource.display_name = std::string(property.text().get());
    } else if (name == "resourcetype") {
      // The type is told by a child element and not by text; an empty resourcetype means a plain
      // file.
      resource.is_collection = static_cast<bool>(DavChild(property, "collection"));
    } else if (name == "getcontentlength") {
      resource.content_length = ParseDigits(text).value_or(0);
    } else if (name == "creationdate") {
      resource.creation_date = ParseDavCreationDate(text);
    } else if (name == "getlastmodified") {
      resource.last_modified = ParseDavHttpDate(text);
    }
  }
}

bool IsUsableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::vector<DavResource> ParseDavMultistatus(std::string_view xml) {
  pugi::xml_document doc;
  // pugixml parses its own copy of the buffer, so `xml` need not outlive the call and need not end
  // in a NUL.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
    throw CloudStorageError("The WebDAV server's answer is not readable XML");
  }
  pugi::xml_node root = doc.document_element();
  if (!IsDav(root, "multistatus")) {
    throw CloudStorageError("The WebDAV server's answer is not a multistatus");
  }
  std::vector<DavResource> resources;
  for (pugi::xml_node response : root.children()) {
    if (!IsDav(response, "response")) continue;
    DavResource resource;
    // A response without an href gets an empty one and stays in the result; DavListingEntries
    // skips it later.
    resource.href = Trimmed(DavChild(response, "href").text().get());
    for (pugi::xml_node propstat : response.children()) {
      if (!IsDav(propstat, "propstat")) continue;
      pugi::xml_node status = DavChild(propstat, "status");
      // A group without a status counts as successful. Skipping a 404 group keeps its empty
      // properties from overwriting values read from a 200 group.
      if (status && !IsSuccessStatus(status.text().get())) continue;
      resource.found = true;
      for (pugi::xml_node prop : propstat.children()) {
        if (IsDav(prop, "prop")) ReadProperties(prop, resource);
      }
    }
    resources.push_back(std::move(resource));
  }
  return resources;
}

std::vector<TAdvancedSearchRec> DavListingEntries(const std::vector<DavResource>& resources,
                                                  std::string_view request_path) {
  const std::string folder = DavDecodedPath(request_path);
  std::vector<TAdvancedSearchRec> entries;
  for (const DavResource& resource : resources) {
    if (!resource.found || resource.href.empty()) continue;
    if (DavDecodedPath(resource.href) == folder) continue;
    std::string name = resource.display_name && !resource.display_name->empty()
                           ? *resource.display_name
                           : DavLastSegment(resource.href);
    if (!IsUsableName(name)) continue;
    std::optional<int64_t> when =
        resource.creation_date ? resource.creation_date : resource.last_modified;
    // Without either date the time is 0. The limits are applied before the cast to uint32_t, which
    // would otherwise wrap a date before 1970 into a far later one.
    int64_t seconds = when.value_or(0);
    if (seconds < 0) seconds = 0;
    if (seconds > std::numeric_limits<uint32_t>::max()) seconds = std::numeric_limits<uint32_t>::max();
    TAdvancedSearchRec entry;
    entry.isDirectory = resource.is_collection;
    entry.hasSubfolders = false;
    entry.Path = std::move(name);
    entry.Attr = 0;
    entry.Size = resource.content_length > 0 ? resource.content_length : 0;
    entry.Time = static_cast<uint32_t>(seconds);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<int64_t> ParseDavCreationDate(std::string_view text) {
  text = Trimmed(text);
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // The length check above guarantees that these fixed positions exist. ParseDigits refuses signs
  // and spaces, so each field must be digits throughout.
  auto field = [&](size_t at, size_t length) { return ParseDigits(text.substr(at, length)); };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second, which comes out as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // A "." needs at least one digit after it. The fraction is then dropped, so 05.9 counts as 5
    // seconds.
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    const auto oh = ParseDigits(rest.substr(1, 2)), om = ParseDigits(rest.substr(4, 2));
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // "+02:00" gives 7200, which is subtracted at the end: 03:04:05+02:00 is 01:04:05 UTC.
    offset = (*oh * 60 + *om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    // A time without "Z" or an offset is refused, as its zone would be unknown.
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(*year, *month, *day);
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<int64_t> ParseDavHttpDate(std::string_view text) {
  // curl_getdate reads up to a NUL, which a string_view does not promise, hence the copy.
  const std::string copy(Trimmed(text));
  if (copy.empty()) return std::nullopt;
  const time_t when = curl_getdate(copy.c_str(), nullptr);
  // curl reports an unreadable date as -1, so the second before 1970 also gives nothing.
  if (when == -1) return std::nullopt;
  return static_cast<int64_t>(when);
}

}  // namespace taliq
