/*
 * Runs one overlay device as a line-driven test program. Start brings up the runtime with
 * factories that build the identity store and the node from the options, then chains printing
 * handlers onto their events and starts a 100 ms poll. Execute splits an input line, finds the
 * command in the shared table and runs it, while Poll turns state that raises no event (link
 * count, search hits, hash sources) into lines. Replies, events and poll reports all leave through
 * Print. Start must succeed before events are hooked, and Stop ends the poll before it frees the
 * runtime.
 */
#include "tests/servers/leaf/leaf.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <type_traits>

#include "foundation/application_table.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/network_session.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/contact_sessions.h"
#include "overlay/download_records.h"
#include "overlay/handshake.h"
#include "overlay/link/search_hits.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "setup/network_wiring.h"
#include "setup/runtime_start.h"

namespace taliq::leaf {
namespace {

// A function-local static is built on first use, so files that register commands during static
// initialisation find a working table whatever order the files initialise in.
std::map<std::string, LeafCommandEntry>& Table() {
  static std::map<std::string, LeafCommandEntry> table;
  return table;
}

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

// Keeps what was in `slot` and calls `extra` after it.
template <typename... Args>
void Chain(std::function<void(Args...)>& slot,
           std::type_identity_t<std::function<void(Args...)>> extra) {
  // The old handler is copied into the new one before the slot is overwritten, and an empty slot
  // is simply skipped. The arguments go to both handlers as lvalues, so the first cannot receive
  // them as moved-from values. The element types are deduced from the slot alone, which lets
  // callers pass plain lambdas.
  slot = [previous = slot, extra = std::move(extra)](Args... args) {
    if (previous) previous(args...);
    extra(args...);
  };
}

// Line-safe: a received text never breaks the one-event-per-line output.
std::string OneLine(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string Dotted(uint32_t ip) { return overlay::ipint_to_dotstring(ip); }

}  // namespace

// Each round skips blanks, then one word. With rest "PIN  my file.txt" and n = 1, the position
// goes 0, 3, then 5, giving "my file.txt" with its inner blank kept. Too few words, or nothing
// after them, gives an empty string.
std::string CommandLine::RestAfter(size_t n) const {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    at = rest.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
    at = rest.find(' ', at);
    if (at == std::string::npos) return {};
  }
  at = rest.find_first_not_of(' ', at);
  return at == std::string::npos ? std::string() : rest.substr(at);
}

bool RegisterLeafCommand(std::string name, std::string usage, LeafCommand run) {
  Table()[std::move(name)] = LeafCommandEntry{std::move(usage), std::move(run)};
  return true;
}

const std::map<std::string, LeafCommandEntry>& LeafCommands() { return Table(); }

Leaf::Leaf(LeafOptions options, platform::PlainLoop& loop)
    : options_(std::move(options)), loop_(loop) {}

Leaf::~Leaf() { Stop(); }

std::string Leaf::Start() {
  // Set before the runtime starts, because the identity store's factory below reads it.
  CurrentApplicationID = options_.application_id;
  const LeafOptions& o = options_;
  // The factories keep a reference to the options held by this Leaf, not a copy, so the Leaf must
  // stay alive for as long as they can be called.
  const std::string failed = setup::StartRuntime([&o](tprocess& p) {
    RegisterLeafMediaManager(p, o.bind_address);
    // This machine's identifier would be the same for every leaf: each takes its own.
    p.factories.uid = [&p, device = o.device_id]() -> std::unique_ptr<IdentityService> {
      IdentityOptions options;
      options.device_id = device;
      options.settings_file =
          identity::SettingsFilePath(folders::GetApplicationCacheFolder(), device);
      options.application_id = CurrentApplicationID.load();
      auto store = std::make_unique<tuid>(std::move(options));
      store->InstallHooks(p);
      return store;
    };
    p.factories.zelk = [&p, &o]() -> std::unique_ptr<OverlayNodeService> {
      overlay::NodeOptions options;
      options.device_id = o.device_id;
      // Names are never resolved here: the node's own address is its bind address.
      options.host_name = [] { return std::string("leaf"); };
      options.resolve = [address = o.bind_address](const std::string&) {
        return std::vector<std::string>{address};
      };
      std::string lines;
      for (const auto& [host, port] : o.supernodes) {
        lines += host + " " + std::to_string(port) + " 0 0 0 0 0 0 \r\n";
      }
      options.nodes_text = lines;
      // Admission compares the host text exactly as well as the port, so another spelling of the
      // same address is refused.
      options.supernode_admission = [chosen = o.supernodes](std::string_view host,
                                                            uint16_t port) {
        return std::any_of(chosen.begin(), chosen.end(),
                           [&](const auto& s) { return s.first == host && s.second == port; });
      };
      auto node = std::make_unique<overlay::tzelk>(p, std::move(options));
      setup::WireNetworkNode(*node);
      return node;
    };
  });
  if (!failed.empty()) return failed;
  // Set before the check below, so that Stop still frees a running runtime when the store or node
  // turns out to be missing.
  started_ = true;
  tuid* uid = store();
  if (uid == nullptr || node() == nullptr) return "the runtime made no identity store or node";
  uid->SetConfigValue("overlay_bind_address", Value(o.bind_address));
  // The rows are written once per set of supernodes; the admission keeps the link to the
  // current set whatever rows earlier runs left.
  std::string chosen;
  for (const auto& [host, port] : o.supernodes) chosen += host + ":" + std::to_string(port) + " ";
  if (uid->GetConfigValue("leaf_supernodes").AsText() != chosen) {
    // New rows go after the existing ones. With 3 rows present, two supernodes take rows 3 and 4;
    // a negative count is treated as 0.
    const int32_t first = std::max(uid->routers(), 0);
    for (size_t i = 0; i < o.supernodes.size(); ++i) {
      const int32_t row = first + static_cast<int32_t>(i);
      uid->SetRouterValue(row, "host", Value(o.supernodes[i].first));
      uid->SetRouterValue(row, "port", Value(int64_t{o.supernodes[i].second}));
    }
    uid->SetConfigValue("leaf_supernodes", Value(chosen));
  }
  // Comes after the null check above, since the hooks use the store and the node without testing
  // them.
  HookEvents();
  poll_timer_ = loop_.StartTimer(std::chrono::milliseconds(100), [this] { Poll(); });
  return "";
}

// Safe to call twice, as happens when main stops the Leaf and its destructor follows: the flag is
// cleared first. The timer ends before the runtime so that no poll meets parts being freed. The
// placeholder downloads go last, because sources still held by the node may point to them.
void Leaf::Stop() {
  if (!started_) return;
  started_ = false;
  if (poll_timer_ != 0) loop_.StopTimer(poll_timer_);
  poll_timer_ = 0;
  setup::StopRuntime();
  hash_requests_.clear();
}

void Leaf::Execute(const std::string& line) {
  CommandLine parsed;
  std::istringstream in(line);
  std::string name;
  in >> name;
  if (name.empty()) return;
  // Only whitespace can precede the name, so the first match is the name itself. For "  get AB 5
  // x" it is found at 2, the remainder starts at 5, and trimming leaves "AB 5 x".
  const size_t after = line.find(name) + name.size();
  parsed.rest = line.substr(after);
  const size_t text = parsed.rest.find_first_not_of(' ');
  parsed.rest = text == std::string::npos ? std::string() : parsed.rest.substr(text);
  for (std::string word; in >> word;) parsed.words.push_back(word);
  const auto found = Table().find(name);
  if (found == Table().end()) {
    Error(name, "unknown command");
    return;
  }
  // A standard exception from a command becomes its error reply, so one bad argument does not end
  // the process. Whatever the command did before throwing stays done.
  try {
    found->second.run(*this, parsed);
  } catch (const std::exception& error) {
    Error(name, error.what());
  }
}

void Leaf::Print(std::string_view line) {
  // The lock covers text, newline and flush together, so lines from different threads never mix.
  // The flush matters when output is a pipe: a waiting test would otherwise see nothing until the
  // buffer filled.
  std::lock_guard lock(OutputMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The detail is printed as given, unlike the reason in Error, so callers must pass text without
// line breaks.
void Leaf::Ok(std::string_view name, std::string_view detail) {
  Print(detail.empty() ? "ok " + std::string(name)
                       : "ok " + std::string(name) + " " + std::string(detail));
}

void Leaf::Error(std::string_view name, std::string_view why) {
  Print("error " + std::string(name) + " " + OneLine(why));
}

// Steps stay until the Leaf is destroyed. A step must not add another one, because Poll is walking
// this vector while it runs.
void Leaf::AddWatch(std::function<void()> step) { watches_.push_back(std::move(step)); }

void Leaf::Quit() {
  // Only the first call reaches the loop; the flag also lets the input reader's queued lines be
  // dropped.
  if (quitting_.exchange(true)) return;
  // As a program of the suite ends: the loop ends, and the runtime's stop signs a signed-in
  // account out and waits for its upload before the links close.
  loop_.Quit();
}

// Null covers both a store that does not exist and one of another type; the two accessors below
// work the same way.
tuid* Leaf::store() { return dynamic_cast<tuid*>(process().uid.get()); }

overlay::tzelk* Leaf::node() { return dynamic_cast<overlay::tzelk*>(process().zelk.get()); }

overlay::tpeer* Leaf::link() { return dynamic_cast<overlay::tpeer*>(process().peer); }

overlay::SessionDispatcher* Leaf::dispatcher() {
  overlay::tzelk* n = node();
  if (n == nullptr) return nullptr;
  for (auto& attachment : n->attachments) {
    if (auto* sessions = dynamic_cast<overlay::ContactSessions*>(attachment.get())) {
      return &sessions->dispatcher();
    }
  }
  return nullptr;
}

// Counting starts at 0, so hits already in the record are printed at the next poll too.
void Leaf::KeepSearch(std::shared_ptr<overlay::SearchRecord> search) {
  searches_.push_back(KeptSearch{std::move(search), 0});
}

// The reference stays valid as the vector grows, because each download is a separate heap object.
// Its address is also what ReportSources matches on, so it must not be replaced before Stop.
overlay::tdownload& Leaf::NewHashRequest(const std::string& sha1) {
  auto download = std::make_unique<overlay::tdownload>();
  download->hash_sha1 = sha1;
  hash_requests_.push_back(std::move(download));
  return *hash_requests_.back();
}

// Call once per runtime: chaining again would print each event twice. Handlers already in a slot
// keep running, ahead of the printing.
void Leaf::HookEvents() {
  tuid& uid = *store();
  Chain(uid.OnLoginSuccess, [this] { Print("login-ok " + store()->fPersonalPIN); });
  Chain(uid.OnLoginFailure, [] { Print("login-failed"); });
  Chain(uid.OnRegistered, [this] { Print("registered " + store()->fPersonalPIN); });
  Chain(uid.OnLogout, [] { Print("logout"); });
  Chain(uid.OnLogoutComplete, [this] {
    Print(store()->LogoutFoundNoLink() ? "logout-complete no-link" : "logout-complete");
  });
  Chain(uid.OnLoginProgress,
                            [](const std::string& s) { Print("login-progress " + OneLine(s)); });
  Chain(uid.OnPinNotFound,
                            [](const std::string& pin) { Print("pin-not-found " + pin); });
  Chain(
      uid.OnPinAvailable, [](const std::string& pin, const std::string& alias) {
        Print("pin-available " + pin + " " + OneLine(alias));
      });
  Chain(uid.OnProfileModified,
                            [](const std::string& table) { Print("row-received " + table); });
  Chain(uid.OnRemoteProfileSync, [] { Print("profile-merged"); });
  // Every contact text as the supernodes relayed it, before the dispatcher reads it.
  Chain(
      uid.IncomingCommand, [](const std::string& pin, const std::string& text) {
        // Only the word before the first bar is shown, at most 16 characters: "MSG|hello" prints
        // "MSG". Without a bar the search yields the largest size_t, so the limit of 16 applies.
        const size_t bar = text.find('|');
        const std::string word = text.substr(0, std::min<size_t>(bar, 16));
        Print("incoming " + pin + " " + OneLine(word));
      });

  overlay::tzelk& n = *node();
  Chain(n.fOnConnect, [this](void*) { Print("online " + node()->localip()); });
  Chain(n.fOnDisconnect, [](void*) { Print("offline"); });
  Chain(process().OnScannerStop, [this](void*) {
    Print("scan-done " + std::to_string(node() ? node()->my_shared_count.load() : 0));
  });

  // Without a dispatcher the contact events are left out and Start still succeeds.
  if (overlay::SessionDispatcher* d = dispatcher()) {
    Chain(
        d->OnContactMessage, [](const TZEMNetworkSession& s, const std::string& message,
                                const std::string& id, uint32_t) {
          Print("message " + s.Outgoing.PIN + " " + id + " " + OneLine(message));
        });
    Chain(
        d->OnContactStatusChanged, [](const TZEMNetworkSession& s, const std::string& status) {
          Print("contact-status " + s.Outgoing.PIN + " " + OneLine(status));
        });
    Chain(
        d->OnLocationOnline, [](const TZEMNetworkSession& s, const std::string& location) {
          Print("location-online " + s.Outgoing.PIN + " " + location);
        });
    Chain(
        d->OnLocationOffline, [](const TZEMNetworkSession& s, const std::string& location) {
          Print("location-offline " + s.Outgoing.PIN + " " + location);
        });
    Chain(
        d->OnNewContactRequest, [](const std::string& pin, const std::string& alias) {
          Print("contact-request " + pin + " " + OneLine(alias));
        });
    Chain(d->OnContactDisconnect,
                              [](const std::string& pin) { Print("contact-gone " + pin); });
  }
}

void Leaf::Poll() {
  if (process().zelk == nullptr) return;
  ReportLinks();
  ReportSearches();
  ReportSources();
  for (const auto& step : watches_) step();
}

// Prints changes only. The count starts at 0, so nothing appears before the first link, and a link
// that drops and returns between two polls goes unreported.
void Leaf::ReportLinks() {
  overlay::tpeer* l = link();
  const size_t links = l != nullptr ? l->connected_count() : 0;
  if (links == reported_links_) return;
  reported_links_ = links;
  Print("links " + std::to_string(links));
}

void Leaf::ReportSearches() {
  for (KeptSearch& kept : searches_) {
    const auto& results = kept.record->results;
    // The index carries over between polls: with 2 reported and 5 present, entries 2, 3 and 4 are
    // printed. This relies on hits being appended and never removed or reordered.
    for (; kept.reported < results.size(); ++kept.reported) {
      const overlay::SearchHit& hit = results[kept.reported];
      Print("result " + std::to_string(kept.record->search_id) + " " + BytesToHex(hit.hash_sha1) +
            " " + std::to_string(hit.fsize) + " " + Dotted(hit.user_ip) + ":" +
            std::to_string(hit.user_port) + " " + OneLine(hit.nickname) + " " +
            OneLine(hit.title));
    }
  }
}

void Leaf::ReportSources() {
  overlay::tzelk* n = node();
  if (n == nullptr || hash_requests_.empty()) return;
  // Matches by the download's address, not its hash, so a real download of the same hash is not
  // mistaken for a placeholder.
  const auto ours = [&](const overlay::trisorsa_download& source) {
    return std::any_of(hash_requests_.begin(), hash_requests_.end(),
                       [&](const auto& d) { return d.get() == source.download; });
  };
  // A first pass only looks, so the list is not emptied and refilled at every poll when none of
  // its sources are ours. Sources arriving before the list is taken are tested again in the loop.
  bool any = false;
  n->lista_risorse_temp.ForEach([&](overlay::trisorsa_download& s) { any = any || ours(s); });
  if (!any) return;
  // The download thread drops sources of downloads it does not run, so the placeholders'
  // sources are taken out before it sees them; the others go back.
  for (auto& source : n->lista_risorse_temp.TakeAll()) {
    if (!ours(*source)) {
      n->lista_risorse_temp.Add(std::move(source));
      continue;
    }
    std::string servers;
    for (const std::string& entry : source->his_servers) {
      for (const overlay::SupernodeAddress& a : overlay::ReadAddressEntries(entry)) {
        if (!servers.empty()) servers += ',';
        servers += Dotted(a.ip) + ":" + std::to_string(a.port);
      }
    }
    Print("source " + BytesToHex(source->download->hash_sha1) + " " + Dotted(source->ip) + ":" +
          std::to_string(source->porta) + " " + OneLine(source->nickname) + " " +
          (servers.empty() ? "-" : servers));
  }
}

}  // namespace taliq::leaf
