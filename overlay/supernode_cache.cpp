/*
 * Keeps rated supernode records in one vector that loading fills, address reports refresh or
 * extend, and the link thread draws from. A record goes through a cycle: peers_getsuitable picks
 * it and marks it in use, peers_putConnected counts a success, and peers_putFailed,
 * peers_putDisconnected or peers_removenode releases it for trimming or another try. Rating works
 * by sorting the vector in place, so positions change, while the records, held by unique_ptr, stay
 * where they are in memory. The private helpers that touch the vector expect the caller to hold
 * the mutex, which is not recursive.
 */
#include "overlay/supernode_cache.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <utility>

#include "identity/tuid.h"
#include "overlay/address_policy.h"

namespace taliq::overlay {
namespace {

constexpr uint32_t kRecentAttempt = 1200;
constexpr uint32_t kThreeDays = 3 * 86400;
constexpr size_t kEntrySize = 6;
constexpr int kMaxNewPerPacked = 6;

// The decimal number at the start of `text`; 0 when it is not one.
uint32_t Number(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number: "80x", an empty field and 4294967296, which overflows 32
  // bits, all give 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Takes the text before the next blank off `rest` (all of it when there is none).
std::string_view NextField(std::string_view& rest) {
  const size_t blank = rest.find(' ');
  const std::string_view field = rest.substr(0, blank);
  // Just one blank is dropped, so two in a row yield an empty field and shift the later ones by
  // one place.
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return field;
}

// CR LF counts as two line ends, so "a\r\nb" gives "a", "" and "b"; callers drop the empty line
// for its missing host or port. The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool Ignored(std::string_view line) {
  return line.find('<') != std::string_view::npos || line.find('#') != std::string_view::npos;
}

uint32_t EntryIp(std::string_view entry) {
  uint32_t ip;
  std::memcpy(&ip, entry.data(), 4);  // first octet first: the low byte on this platform
  return ip;
}

// The casts to uint8_t stop bytes above 0x7F from sign-extending into the result: 0x90, 0x1F gives
// 0x1F90 = 8080.
uint16_t EntryPort(std::string_view entry) {
  return static_cast<uint16_t>(static_cast<uint8_t>(entry[4]) |
                               static_cast<uint8_t>(entry[5]) << 8);
}

// Leaves the address, the statistics and the dejavu and reported marks alone. Clearing in_use lets
// peers_purge_exceeding delete the record, so the caller must hold the lock, and the link thread
// must not use its pointer afterwards.
void ResetLink(tkorv_node& node) {
  node.state = FSTSessionState::SessIdle;
  node.socket_.reset();
  node.out_buf.reset();
  node.searchIDS.reset();
  node.hits_received = 0;
  node.last = 0;
  node.last_lag = 0;
  node.in_use = 0;
}

}  // namespace

// The field order must match the order in which LoadLine takes the fields off.
std::string CacheLine(const tkorv_node& node) {
  std::string line;
  for (const std::string& field :
       {node.host, std::to_string(node.port), std::to_string(node.reports),
        std::to_string(node.attempts), std::to_string(node.connects),
        std::to_string(node.first_seen), std::to_string(node.last_seen),
        std::to_string(node.last_attempt)}) {
    line += field + " ";
  }
  return line + "\r\n";
}

std::string BootstrapLine(std::string_view setting) {
  const size_t colon = setting.rfind(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view host = setting.substr(0, colon);
  const uint32_t port = Number(setting.substr(colon + 1));
  if (dotstring_to_ipint(host) == 0 || port == 0 || port > 0xFFFF) return {};
  // The zero seen times make LoadLine date the record three days back, and the last_attempt of 0
  // leaves it due at once.
  return std::string(host) + " " + std::to_string(port) + " 0 0 0 0 0 0 \r\n";
}

SupernodeCache::SupernodeCache(NodeClocks clocks, HardFailedList& hard_failed)
    : clocks_(std::move(clocks)), hard_failed_(hard_failed) {}

CacheSource SupernodeCache::peers_loadfromdisk(tuid* store, std::string_view bootstrap_lines) {
  const uint32_t now = clocks_.unix_now();
  {
    std::lock_guard lock(mutex_);
    // Starting from now means that std::min in LoadLine can only lower the value.
    oldest_last_seen_ = now;
  }
  hard_failed_.LoadHardFailedIPs(store);

  // A null store counts as having no rows and falls through to the bootstrap lines.
  const int32_t rows = store ? store->routers() : -1;
  if (rows >= 1) {
    std::lock_guard lock(mutex_);
    for (int32_t row = 0; row < rows; ++row) {
      // One record per host, as for every other source of the cache: two records of one
      // supernode give two links to it, and the supernode drops each as the other's clone.
      std::string host = store->GetRouterValue(row, "host").AsText();
      if (FindHost(host) != nullptr) continue;
      auto node = std::make_unique<tkorv_node>();
      node->host = std::move(host);
      node->port = static_cast<uint16_t>(store->GetRouterValue(row, "port").AsInt());
      const auto u32 = [&](const char* column) {
        return static_cast<uint32_t>(store->GetRouterValue(row, column).AsInt());
      };
      node->reports = u32("reports");
      node->attempts = u32("attempts");
      node->connects = u32("connects");
      node->first_seen = u32("first_seen");
      node->last_seen = u32("last_seen");
      node->last_attempt = u32("last_attempt");
      nodes_.push_back(std::move(node));
    }
    return CacheSource::kRouters;
  }

  std::lock_guard lock(mutex_);
  const std::vector<std::string_view> lines = SplitLines(bootstrap_lines);
  // Stops at the first line that loads, so a call adds at most one bootstrap record.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (LoadLine(*line, now)) return CacheSource::kBootstrap;
  }
  return CacheSource::kNothing;
}

bool SupernodeCache::LoadLine(std::string_view line, uint32_t now) {
  if (Ignored(line)) return false;
  std::string_view rest = line;
  const std::string_view host = NextField(rest);
  if (host.empty() || host == "127.0.0.1" || FindHost(host)) return false;
  const uint32_t port = Number(NextField(rest));
  if (port == 0 || port > 0xFFFF) return false;
  auto node = std::make_unique<tkorv_node>();
  node->host = std::string(host);
  node->port = static_cast<uint16_t>(port);
  node->reports = Number(NextField(rest));
  node->attempts = Number(NextField(rest));
  node->connects = Number(NextField(rest));
  node->first_seen = Number(NextField(rest));
  node->last_seen = Number(NextField(rest));
  node->last_attempt = Number(NextField(rest));

  // A line with 2 attempts and 5 connects becomes 5 and 5, so a loaded line never shows more
  // connects than attempts.
  node->attempts = std::max(node->attempts, node->connects);
  // The first test catches times in the future, for which the unsigned subtraction would wrap to a
  // huge value and pass as old. With now = 10000, a last_attempt of 9500 or of 10005 becomes 8800.
  if (node->last_attempt > now || now - node->last_attempt < kRecentAttempt) {
    node->last_attempt = now - kRecentAttempt;
  }
  // One zero is enough to replace both times, so a real time is never paired with a made-up one.
  if (node->first_seen == 0 || node->last_seen == 0) {
    node->first_seen = node->last_seen = now - kThreeDays;
  }
  oldest_last_seen_ = std::min(oldest_last_seen_, node->last_seen);
  nodes_.push_back(std::move(node));
  return true;
}

// Sorts the cache as a side effect; the position is the one after that sort and is written only
// when a record is found.
const tkorv_node* SupernodeCache::BestToSave(size_t* position) {
  SortBest(clocks_.unix_now());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i]->host != "127.0.0.1") {
      *position = i;
      return nodes_[i].get();
    }
  }
  return nullptr;
}

void SupernodeCache::peers_savetodisk(tuid* store) {
  hard_failed_.SaveHardFailedIPs(store);
  if (!store) return;
  std::lock_guard lock(mutex_);
  size_t position = 0;
  const tkorv_node* best = BestToSave(&position);
  if (!best) return;
  // This is row 0 unless loopback records rate best and are passed over: with one of them in front
  // it is row 1. Other rows are not touched.
  const int32_t row = static_cast<int32_t>(position);
  store->SetRouterValue(row, "host", best->host);
  store->SetRouterValue(row, "port", int64_t{best->port});
  store->SetRouterValue(row, "reports", int64_t{best->reports});
  store->SetRouterValue(row, "attempts", int64_t{best->attempts});
  store->SetRouterValue(row, "connects", int64_t{best->connects});
  store->SetRouterValue(row, "first_seen", int64_t{best->first_seen});
  store->SetRouterValue(row, "last_seen", int64_t{best->last_seen});
  store->SetRouterValue(row, "last_attempt", int64_t{best->last_attempt});
}

bool SupernodeCache::peers_savetofile(tuid* store, const std::string& path) {
  hard_failed_.SaveHardFailedIPs(store);
  // Opening already truncates, so with no record to save the file ends up empty and the result can
  // still be true.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::lock_guard lock(mutex_);
  size_t position = 0;
  if (const tkorv_node* best = BestToSave(&position)) file << CacheLine(*best);
  return static_cast<bool>(file);
}

// Reads nothing that mutex_ guards, so callers may use it before or after taking the lock.
bool SupernodeCache::Refused(uint32_t ip, uint16_t port) const {
  return ip == 0 || port == 0 || ip == dotstring_to_ipint("127.0.0.1") || isAntiP2PIP(ip) ||
         hard_failed_.isHardFailed(ip);
}

// Compares the text exactly and ignores the port, so a reported host keeps its one record whatever
// port comes with it. Callers that start from a number go through ipint_to_dotstring first, the
// form in which Add stores hosts.
tkorv_node* SupernodeCache::FindHost(std::string_view host) const {
  for (const auto& node : nodes_) {
    if (node->host == host) return node.get();
  }
  return nullptr;
}

void SupernodeCache::CountReport(tkorv_node& node, uint32_t now) {
  // Three reports in one session raise the count by one, while last_seen follows the third.
  if (!node.dejavu) {
    ++node.reports;
    node.dejavu = 1;
  }
  node.last_seen = now;
}

void SupernodeCache::Add(uint32_t ip, uint16_t port, bool reported, uint32_t now) {
  // Trimming before the push keeps the new record from being the one removed. It can delete
  // another idle record, so no pointer from FindHost may be kept across a call of Add.
  peers_purge_exceeding(now);
  auto node = std::make_unique<tkorv_node>();
  node->host = ipint_to_dotstring(ip);
  node->port = port;
  node->first_seen = node->last_seen = now;
  node->reported = reported;
  nodes_.push_back(std::move(node));
}

void SupernodeCache::peers_add_candidate(uint32_t ip, uint16_t port) {
  if (Refused(ip, port)) return;
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  if (tkorv_node* node = FindHost(ipint_to_dotstring(ip))) {
    CountReport(*node, now);
  } else {
    Add(ip, port, false, now);
  }
}

void SupernodeCache::peers_add_candidates(std::string_view packed) {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  int added = 0;
  // Refused and already cached entries do not count towards the limit, and the step to the next
  // entry also runs after a continue. Of 20 bytes, three entries are read and the last two bytes
  // ignored.
  for (; packed.size() >= kEntrySize && added < kMaxNewPerPacked;
       packed.remove_prefix(kEntrySize)) {
    const uint32_t ip = EntryIp(packed);
    const uint16_t port = EntryPort(packed);
    if (Refused(ip, port)) continue;
    if (tkorv_node* node = FindHost(ipint_to_dotstring(ip))) {
      CountReport(*node, now);
    } else {
      Add(ip, port, false, now);
      ++added;
    }
  }
}

void SupernodeCache::peers_add_candidates(const std::vector<std::string>& entries) {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  for (const std::string& entry : entries) {
    // Of a longer item only the first 6 bytes are used.
    if (entry.size() < kEntrySize) continue;
    const uint32_t ip = EntryIp(entry);
    const uint16_t port = EntryPort(entry);
    if (Refused(ip, port)) continue;
    if (tkorv_node* node = FindHost(ipint_to_dotstring(ip))) {
      CountReport(*node, now);
    } else {
      Add(ip, port, false, now);
    }
  }
}

void SupernodeCache::peers_addreported(std::string_view host, uint16_t port) {
  const uint32_t ip = dotstring_to_ipint(host);
  if (Refused(ip, port)) return;
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  // A cached address gets the mark even when another record already carries it; the limit below is
  // for new addresses.
  if (tkorv_node* node = FindHost(ipint_to_dotstring(ip))) {
    CountReport(*node, now);
    node->reported = true;
    return;
  }
  if (std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->reported; })) {
    return;
  }
  Add(ip, port, true, now);
}

void SupernodeCache::peers_purge_exceeding(uint32_t now) {
  if (nodes_.empty()) return;
  // Worst first, so the first record not in use is the one to drop. Records in use are passed over
  // because the link thread still holds a pointer to them; when all are in use, nothing is
  // removed.
  std::stable_sort(nodes_.begin(), nodes_.end(), [now](const auto& a, const auto& b) {
    return sort_korvnodes_worstrating(*a, *b, now) < 0;
  });
  const auto spare = std::find_if(nodes_.begin(), nodes_.end(),
                                  [](const auto& node) { return !node->in_use; });
  if (spare != nodes_.end()) nodes_.erase(spare);
}

void SupernodeCache::SortBest(uint32_t now) {
  // A negative rating result puts a before b, and the stable sort keeps the previous order among
  // equals. Only the owning pointers move, so a record held by the link thread stays valid.
  std::stable_sort(nodes_.begin(), nodes_.end(), [now](const auto& a, const auto& b) {
    return sort_korvnodes_bestrating(*a, *b, now) < 0;
  });
}

tkorv_node* SupernodeCache::peers_getsuitable() {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  const uint32_t count = static_cast<uint32_t>(nodes_.size());
  const auto usable = [&](const tkorv_node& node) {
    // The wait grows with the cache: with 50 records, one tried 49 s ago is not yet due. admit_
    // comes last, so it is asked only about records that pass the other tests.
    return !node.in_use && static_cast<uint32_t>(now - node.last_attempt) >= count &&
           (!admit_ || admit_(node.host, node.port));
  };
  tkorv_node* chosen = nullptr;
  // Add appends, so the walk from the back meets the latest additions first unless a sort has
  // moved them since.
  for (auto node = nodes_.rbegin(); node != nodes_.rend() && !chosen; ++node) {
    if ((*node)->reported && usable(**node)) chosen = node->get();
  }
  if (!chosen) {
    SortBest(now);
    for (const auto& node : nodes_) {
      if (usable(*node)) {
        chosen = node.get();
        break;
      }
    }
  }
  if (!chosen) return nullptr;
  // Marking happens under the same lock as the choice, so two callers cannot hold the same record
  // at once. Setting last_attempt now starts the wait even if the attempt fails, and clearing the
  // reported mark lets peers_addreported take a new address again.
  chosen->in_use = 1;
  chosen->reported = false;
  chosen->last_attempt = now;
  ++chosen->attempts;
  return chosen;
}

void SupernodeCache::SetAdmission(std::function<bool(std::string_view host, uint16_t port)> admit) {
  std::lock_guard lock(mutex_);
  admit_ = std::move(admit);
}

void SupernodeCache::peers_putConnected(tkorv_node& node) {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  // The record stays in use: success does not end the attempt, and the release comes with a later
  // call such as peers_putDisconnected.
  ++node.connects;
  node.last_seen = now;
}

void SupernodeCache::peers_putConnected(std::string_view host, uint16_t port) {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  for (const auto& node : nodes_) {
    // Both host and port must match here, unlike in FindHost; an unknown pair changes nothing.
    if (node->host == host && node->port == port) {
      ++node->connects;
      node->last_seen = now;
      return;
    }
  }
}

void SupernodeCache::peers_putDisconnected(tkorv_node& node) {
  const uint32_t now = clocks_.unix_now();
  std::lock_guard lock(mutex_);
  node.last_seen = now;
  ResetLink(node);
}

void SupernodeCache::peers_putFailed(tkorv_node& node) {
  std::lock_guard lock(mutex_);
  // last_seen keeps its value, since a failed attempt is no sighting of the supernode.
  ResetLink(node);
}

void SupernodeCache::peers_removenode(tkorv_node& node) {
  // The host is read while the record is still in use and cannot be trimmed. No lock is taken
  // here, because peers_putDisconnected takes it and a second lock on the same thread would be an
  // error. The record itself stays in the cache; the hard-failed entry is what Refused checks when
  // the address is reported again.
  hard_failed_.AddHardFailedIP(dotstring_to_ipint(node.host));
  peers_putDisconnected(node);
}

uint32_t SupernodeCache::db_nodes_oldest_last_seen() const {
  std::lock_guard lock(mutex_);
  return oldest_last_seen_;
}

size_t SupernodeCache::size() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

std::vector<std::string> SupernodeCache::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& node : nodes_) lines.push_back(CacheLine(*node));
  return lines;
}

std::vector<std::string> peers_loadaddresses(const std::string& path, size_t max_count) {
  std::vector<std::string> entries;
  std::ifstream file(path, std::ios::binary);
  if (!file) return entries;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<std::string_view> lines = SplitLines(text);
  for (auto line = lines.rbegin(); line != lines.rend() && entries.size() < max_count; ++line) {
    if (Ignored(*line)) continue;
    std::string_view rest = *line;
    const uint32_t ip = dotstring_to_ipint(NextField(rest));
    const uint32_t port = Number(NextField(rest));
    if (port == 0 || port > 0xFFFF || ip_firewalled(ip) || isAntiP2PIP(ip)) continue;
    // This is the layout EntryIp and EntryPort read, so the result can go to peers_add_candidates:
    // port 8080 (0x1F90) is stored as 0x90, 0x1F.
    std::string entry(kEntrySize, '\0');
    std::memcpy(entry.data(), &ip, 4);
    entry[4] = static_cast<char>(port);
    entry[5] = static_cast<char>(port >> 8);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace taliq::overlay
