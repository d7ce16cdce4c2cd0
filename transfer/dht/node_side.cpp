/*
 * Connects the DHT thread to the rest of the node by passing its calls on to the tzelk object.
 * Simple values are read on the calling thread, while the library look-up is handed to the main
 * thread through on_main. Work to publish is taken one item at a time from the node's lists, and
 * new keywords and sources are added to them. InstallDhtThread ties this together: it registers a
 * maker that builds the side, gives it to a tdht and then sets on_main.
 */
#include "transfer/dht/node_side.h"

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "transfer/index.h"

namespace taliq::transfer::dht {

TzelkSide::TzelkSide(overlay::tzelk& node) : node_(node) {}

uint32_t TzelkSide::OwnAddress() { return node_.localipC.load(); }

void TzelkSide::SetOwnAddress(uint32_t ip) {
  // The address is kept both as a number and as dotted text, so the two must change together.
  node_.localipC = ip;
  node_.set_localip(overlay::ipint_to_dotstring(ip));
}

uint32_t TzelkSide::LanAddress() { return node_.LanIPC(); }

uint16_t TzelkSide::PeerPort() {
  tuid* store = node_.store();
  if (store == nullptr) return 0;
  // The key depends on the current application's ID, so the port is looked up afresh on each call.
  return static_cast<uint16_t>(
      store->GetConfigValue(identity::config_keys::PortKey(CurrentApplicationID.load())).AsInt());
}

bool TzelkSide::Firewalled() { return node_.im_firewalled.load(); }
void TzelkSide::SetReachable() { node_.im_firewalled = false; }

std::string TzelkSide::LinkedSupernodes() {
  overlay::LinkedSupernodes* linked = node_.fMySupernodes();
  return linked != nullptr ? linked->mysupernodes_serialize() : std::string();
}

bool TzelkSide::SupernodeRole() { return node_.process().router != nullptr; }
uint16_t TzelkSide::SupernodePort() { return node_.global_supernode_port.load(); }

std::unique_ptr<overlay::record_file_library> TzelkSide::LibraryFile(std::string_view sha1,
                                                                     uint16_t crc) {
  std::unique_ptr<overlay::record_file_library> copy;
  const std::string wanted(sha1);
  // The shared list belongs to the main thread.
  if (!on_main) return copy;
  // The lambda captures locals by reference, which works because on_main waits for the step. It
  // copies the record, so no pointer into the list leaves the main thread; if the step did not run
  // or nothing matched, the result is null.
  on_main([&] {
    TMyList* list = node_.lista_shared();
    if (list == nullptr) return;
    for (int i = 0; i < list->Count(); ++i) {
      const auto* record = static_cast<const record_file_library*>(list->Get(i));
      if (record->shared && record->crcsha1 == crc && record->hash_sha1 == wanted) {
        copy = std::make_unique<overlay::record_file_library>(*record);
        return;
      }
    }
  });
  return copy;
}

std::optional<std::string> TzelkSide::TakeHashToPublish() {
  std::unique_ptr<std::string> last = node_.DHT_hashFiles.TakeLast();
  if (!last) return std::nullopt;
  return std::move(*last);
}

std::optional<overlay::DhtKeywordEntry> TzelkSide::TakeKeywordToPublish() {
  std::unique_ptr<overlay::DhtKeywordEntry> last = node_.DHT_KeywordFiles.TakeLast();
  if (!last) return std::nullopt;
  return std::move(*last);
}

void TzelkSide::AddKeywordsToPublish(std::vector<TDHTKeyword> entries) {
  for (TDHTKeyword& k : entries) {
    node_.DHT_KeywordFiles.Add(std::make_unique<overlay::DhtKeywordEntry>(
        overlay::DhtKeywordEntry{std::move(k.keyword), std::move(k.hashes)}));
  }
}

std::vector<TDHTKeyword> TzelkSide::KeywordsOf(const overlay::record_file_library& file) {
  std::vector<TDHTKeyword> out;
  TheIndex().common_keywords_from_file(file, out);
  return out;
}

void TzelkSide::AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> sources) {
  for (auto& source : sources) node_.lista_risorse_temp.Add(std::move(source));
}

void TzelkSide::DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& hits) {
  if (on_hits) on_hits(hits);
  // Whatever the receiver has not taken is destroyed here, so it must move hits out during the
  // call.
  hits.clear();
}

void InstallDhtThread(overlay::tzelk& node) {
  node.thread_factories.dht = [](overlay::tzelk& n) -> std::unique_ptr<TThread> {
    auto side = std::make_unique<TzelkSide>(n);
    // Kept because side is moved into the tdht on the next line, while on_main can be set only
    // once the tdht it calls exists.
    TzelkSide* raw = side.get();
    auto thread = std::make_unique<tdht>(std::move(side), DhtThreadOptions{});
    tdht* made = thread.get();
    raw->on_main = [made](std::function<void()> step) { return made->RunOnMain(std::move(step)); };
    return thread;
  };
}

}  // namespace taliq::transfer::dht
