/*
 * Builds, stores, exchanges, prunes and contacts the peers a download can fetch from. Alternate
 * sources, packed or as text, all go through add_source, which filters addresses, merges known
 * ones and makes room through free_worst_source; stored lists take their own path through
 * add_sources. Both paths end in AppendSource, which ties the source to its download. Sorting and
 * shuffling reorder lista_risorse itself, so indexes and iterators into it go stale across these
 * calls, while the source objects stay in place on the heap until dropped.
 */
#include "overlay/download_sources.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "foundation/process.h"
#include "foundation/random.h"
#include "foundation/text_clean.h"
#include "foundation/tnet.h"
#include "overlay/address_policy.h"
#include "overlay/node.h"
#include "overlay/source_ranges.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

using SourceList = std::vector<std::unique_ptr<trisorsa_download>>;

// The list in the form shuffle_mylist walks.
class ShuffleView {
 public:
  explicit ShuffleView(SourceList& list) : list_(list) {}
  int Count() const { return static_cast<int>(list_.size()); }
  // The pointer is taken out first, so the erase removes an empty slot and the source lives on.
  // `to` is the index after the removal: with A B C D, Move(0, 2) gives B C A D.
  void Move(int from, int to) {
    if (from == to) return;
    auto item = std::move(list_[static_cast<size_t>(from)]);
    list_.erase(list_.begin() + from);
    list_.insert(list_.begin() + to, std::move(item));
  }

 private:
  SourceList& list_;
};

// Sources with equal failure counts keep their relative order, so among them the list position
// decides which is dropped or written first.
void SortWorstFirst(SourceList& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return ordina_risorse_peggiore_prima(*a, *b) < 0;
  });
}

// Two random bytes of 0 to 254 as four hex digits.
std::string RandomHexWord(bool upper) {
  char text[5];
  std::snprintf(text, sizeof(text), upper ? "%02X%02X" : "%02x%02x",
                static_cast<unsigned>(Random(255)), static_cast<unsigned>(Random(255)));
  return text;
}

bool Refused(uint32_t ip) { return ip_firewalled(ip) || isAntiP2PIP(ip); }

// Makes a source of `download` and hands it over: announced first, then appended.
trisorsa_download& AppendSource(tdownload& download, std::unique_ptr<trisorsa_download> source,
                                const DownloadSourceHooks& hooks) {
  if (download.state == TDownloadState::dlPaused) source->state = tSourceState::srs_paused;
  source->download = &download;
  // The hook sees a source whose state and download pointer are set but which lista_risorse does
  // not hold yet.
  if (hooks.announce) hooks.announce(download, *source);
  download.lista_risorse.push_back(std::move(source));
  // The reference is to the heap object, not to the vector slot, so it survives later growth of
  // the list and ends only when the source is dropped.
  return *download.lista_risorse.back();
}

// A port of digits only that fits 16 bits.
bool ReadPort(std::string_view text, uint16_t* port) {
  // The range is checked in 64 bits before narrowing, so 65536 is refused instead of wrapping to
  // 0. Port 0 passes here and is turned away by add_source.
  uint64_t value = 0;
  if (!wire::Decimal(text, &value) || value > 0xFFFF) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

void add_sources(tzelk& node, tdownload& download, std::string_view sources, bool newtype) {
  add_sources(download, sources, newtype, node.source_hooks);
}

void add_sources(tdownload& download, std::string_view sources, bool newtype,
                 const DownloadSourceHooks& hooks) {
  const size_t entry = newtype ? kStoredSourceSize : kOldStoredSourceSize;
  size_t made = 0;
  // `made` counts sources created, so skipped entries do not use up the limit. With 40 bytes of
  // 17-byte entries, those at 0 and 17 are read and the last 6 bytes are ignored.
  for (size_t at = 0; at + entry <= sources.size() && made < kMaxStoredSourcesRead; at += entry) {
    const uint32_t ip = wire::U32(sources, at);
    const uint16_t port = wire::U16(sources, at + 4);
    const uint32_t server_ip = wire::U32(sources, at + 6);
    const uint16_t server_port = wire::U16(sources, at + 10);
    // A blocked supernode discards the whole entry, whereas one that InsertServer refuses as
    // private is just left out and the source is still made.
    if (ip == 0 || port == 0 || isAntiP2PIP(ip) || isAntiP2PIP(server_ip)) continue;
    auto source = std::make_unique<trisorsa_download>();
    source->nickname = "taliq_" + RandomHexWord(true) + "@????";
    source->ip = ip;
    source->porta = port;
    source->InsertServer(server_ip, server_port, false);
    // In the 12-byte form, offset 12 already belongs to the next entry or lies past the end, so
    // the LAN address must not be read from there.
    source->ip_interno = newtype ? wire::U32(sources, at + 12) : 0;
    AppendSource(download, std::move(source), hooks);
    ++made;
    // The pause blocks the calling thread after each source made: 70 sources at 10 ms hold it for
    // 700 ms.
    if (hooks.stored_source_pause_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(hooks.stored_source_pause_ms));
    }
  }
}

// Walking the worst-first order backwards writes the most reliable sources first: failure counts
// 0, 3, 1 sort to 3, 1, 0 and are written as 0, 1, 3. The download's own list stays sorted
// afterwards.
std::string get_serialized_altsources(tdownload& download) {
  SortWorstFirst(download.lista_risorse);
  std::string out;
  size_t written = 0;
  for (auto it = download.lista_risorse.rbegin();
       it != download.lista_risorse.rend() && written < kMaxStoredSourcesWritten; ++it) {
    const trisorsa_download& source = **it;
    if (source.ICH_failed || source.ip == 0) continue;
    wire::PutU32(out, source.ip);
    wire::PutU16(out, source.porta);
    // Six bytes come back even without a supernode, which keeps the LAN address at offset 12. With
    // the closing zero byte the entry is 4 + 2 + 6 + 4 + 1 = 17 bytes, the step add_sources uses
    // for the new form.
    out += source.GetFirstBinaryServerStr();
    wire::PutU32(out, source.ip_interno);
    wire::PutU8(out, 0);
    ++written;
  }
  return out;
}

std::string get_altsource_string(tdownload& download, const trisorsa_download* source) {
  // Five entries fit. With six sources, one of them being `source`, the other five all fit, so the
  // order matters for longer lists, where the shuffle varies which ones a peer receives.
  if (download.lista_risorse.size() > 6) {
    ShuffleView view(download.lista_risorse);
    shuffle_mylist(view, 0);
  }
  std::string out;
  for (const auto& other : download.lista_risorse) {
    // The size is tested before an entry is added: at 48 bytes a fifth still goes in, and at 60
    // the loop stops.
    if (out.size() >= kMaxAltSourceBytes) break;
    if (other.get() == source || !other->ICH_passed) continue;
    out += other->GetFirstBinaryServerStr();
    wire::PutU32(out, other->ip);
    wire::PutU16(out, other->porta);
  }
  return out;
}

void parse_Binary_altsources(tdownload& download, std::string_view text) {
  for (size_t at = 0; at + kAltSourceSize <= text.size(); at += kAltSourceSize) {
    // The entry holds the supernode first, but add_source takes the user port second and the
    // supernode port last, so offsets 10 and 4 are deliberately crossed.
    add_source(download, wire::U32(text, at), wire::U16(text, at + 10), wire::U32(text, at + 6),
               wire::U16(text, at + 4));
  }
}

void parse_alternate_source(tzelk& node, tdownload& download, std::string_view text) {
  parse_alternate_source(download, text, node.localip(), node.source_hooks);
}

void parse_alternate_source(tdownload& download, std::string_view text, std::string_view localip,
                            const DownloadSourceHooks& hooks) {
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return;
  const std::string_view server = text.substr(0, bar);
  const std::string_view user = text.substr(bar + 1);
  const size_t server_colon = server.find(':');
  const size_t user_colon = user.find(':');
  if (server_colon == std::string_view::npos || user_colon == std::string_view::npos) return;
  const std::string_view user_ip = user.substr(0, user_colon);
  // The comparison with our address is textual, and it keeps the node from becoming a source of
  // its own download.
  if (!is_ip(user_ip) || user_ip == localip) return;
  uint16_t server_port = 0;
  uint16_t user_port = 0;
  if (!ReadPort(server.substr(server_colon + 1), &server_port) ||
      !ReadPort(user.substr(user_colon + 1), &user_port)) {
    return;
  }
  add_source(download, dotstring_to_ipint(server.substr(0, server_colon)), user_port,
             dotstring_to_ipint(user_ip), server_port, hooks);
}

bool add_source(tdownload& download, uint32_t supernode_ip, uint16_t user_port, uint32_t user_ip,
                uint16_t supernode_port, const DownloadSourceHooks& hooks) {
  if (user_port == 0 || supernode_port == 0) return false;
  if (Refused(user_ip) || Refused(supernode_ip) || download.isBannedIp(user_ip)) return false;
  // Sources are matched by address alone, so a known address with a different port does not become
  // a second source. The result is false even when the known source gains a supernode.
  for (auto& known : download.lista_risorse) {
    if (known->ip != user_ip) continue;
    if (known->queued_position == 0 && known->state != tSourceState::srs_receiving) {
      known->InsertServer(supernode_ip, supernode_port, false);
    }
    return false;
  }
  const size_t cap = download.tipo == 5 ? kMaxVideoSources : kMaxOtherSources;
  // A full list takes a newcomer only in place of a source it may drop, so peers cannot grow
  // it without bound while every source is busy.
  if (download.lista_risorse.size() >= cap && !free_worst_source(download)) return false;
  auto source = std::make_unique<trisorsa_download>();
  source->nickname = "mesh" + RandomHexWord(false) + "@????";
  source->ip = user_ip;
  source->porta = user_port;
  source->InsertServer(supernode_ip, supernode_port, false);
  AppendSource(download, std::move(source), hooks);
  return true;
}

// State outranks failures: an idle, unqueued source with no failures goes before a srs_waitingPush
// one with five. Within a state, the sort makes the first match the one with the most failures.
// Erasing frees the source, so pointers to it must not be used after the call.
bool free_worst_source(tdownload& download) {
  SourceList& list = download.lista_risorse;
  SortWorstFirst(list);
  const auto find = [&](auto test) { return std::find_if(list.begin(), list.end(), test); };
  auto victim = find(
      [](const auto& s) { return s->state == tSourceState::srs_idle && s->queued_position == 0; });
  if (victim == list.end()) {
    victim = find([](const auto& s) { return s->state == tSourceState::srs_waitingPush; });
  }
  if (victim == list.end()) {
    victim =
        find([](const auto& s) { return s->state == tSourceState::srs_waitingIcomingConnection; });
  }
  if (victim == list.end()) return false;
  list.erase(victim);
  return true;
}

bool duplicate_source_nickname(const trisorsa_download& source) {
  if (source.download == nullptr) return false;
  const std::string nickname = AsciiLower(source.nickname);
  return std::any_of(source.download->lista_risorse.begin(), source.download->lista_risorse.end(),
                     [&](const auto& other) {
                       // The pointer comparison keeps the source from matching its own nickname.
                       return other.get() != &source && AsciiLower(other->nickname) == nickname;
                     });
}

bool source_connect(tzelk& node, tdownload& /*download*/, trisorsa_download& source) {
  const uint32_t our_public = dotstring_to_ipint(node.localip());
  bool use_lan = false;
  if (source.ip == our_public) {
    // Matching public and LAN addresses mean this very node; leaving here, before any field is
    // written, keeps the source's state as it was.
    if (source.ip_interno == node.LanIPC()) return false;
    // An unknown LAN address would read as 0.0.0.0, which is this machine.
    use_lan = source.ip_interno != 0;
  } else {
    // A peer elsewhere names its LAN address itself; reaching it could open connections into
    // networks the peer does not belong to, so only the public address is used.
    source.has_tried_extIP = true;
  }
  const uint32_t target = use_lan ? source.ip_interno : source.ip;

  source.attivato_ip = true;
  source.state = tSourceState::srs_connecting;
  source.out_buf.clear();
  source.progress = 0;
  source.queued_position = 0;
  // Assigning the new socket destroys the one from an earlier attempt, so a retry carries over
  // none of its buffers.
  source.socket_ = std::make_unique<net::TTCPBlockSocket>();
  net::TTCPBlockSocket& socket = *source.socket_;
  socket.buffstr.clear();
  source.tick_attivazione = node.clocks().tick();
  if (use_lan) {
    socket.SetSocksIP("");
    socket.SetSocksPort("0");
  } else if (source.ip_interno != source.ip) {
    if (net::tnet* net = node.process().net.get()) net->assign_proxy_settings(socket);
  }
  socket.ip = ipint_to_dotstring(target);
  socket.port = source.porta;
  socket.Connect(socket.ip, std::to_string(source.porta));
  // No outcome is checked here: true means the attempt was started, not that the peer answered.
  return true;
}

int sources_activecount(const trisorsa_download& source, std::span<tdownload* const> downloads) {
  int count = 0;
  for (const tdownload* download : downloads) {
    if (download == nullptr || !isdownloadActive(*download)) continue;
    for (const auto& other : download->lista_risorse) {
      if (other.get() == &source || !other->attivato_ip) continue;
      // Address and port must both match, so peers sharing one public address on different ports
      // are counted apart. The same peer serving several active downloads counts once for each of
      // its entries.
      if (other->ip == source.ip && other->porta == source.porta && other->num_fail < 20) ++count;
    }
  }
  return count;
}

// The bounds fall so that 8000 gives 4, 15000 through 44999 give 6, and 45000 gives 8.
int max_sources_per_download(uint32_t velocita_down) {
  if (velocita_down < 8000) return 2;
  if (velocita_down < 15000) return 4;
  if (velocita_down > 44999) return 8;
  return 6;
}

}  // namespace taliq::overlay
