/*
 * Moves datagrams between DHT engines through one shared queue and a simulated clock. An engine
 * sends through its SimNode, which posts to the fabric; Run later hands the queued datagrams to
 * the receiving engines and then gives each node a pass. Time advances only inside Run, so nothing
 * is delivered between calls. On the node side, the Take methods remove what they return, so an
 * entry is handed out once. Random identifiers, shuffling and loss draw from one seeded generator,
 * so the order of calls affects the outcome.
 */
#include "transfer/dht/sim.h"

#include <algorithm>

#include "foundation/checksums.h"
#include "transfer/index.h"

namespace taliq::transfer::dht {
namespace {

// The result is settled when the probe is made, so the first Poll already gives the final answer:
// 1 if reachable, -1 if not.
class SimProbe final : public TcpProbe {
 public:
  explicit SimProbe(bool reachable) : reachable_(reachable) {}
  int Poll() override { return reachable_ ? 1 : -1; }

 private:
  bool reachable_;
};

// Takes from the back, so the entry added last leaves first and no other element shifts. The
// caller must hold the mutex that guards the list.
template <typename T>
std::optional<T> TakeLast(std::vector<T>& list) {
  if (list.empty()) return std::nullopt;
  T last = std::move(list.back());
  list.pop_back();
  return last;
}

}  // namespace

std::string MemorySide::LinkedSupernodes() {
  std::lock_guard lock(mutex);
  return supernodes;
}

std::optional<std::pair<uint32_t, uint16_t>> MemorySide::TakeBootstrapCandidate() {
  std::lock_guard lock(mutex);
  return std::exchange(bootstrap, std::nullopt);
}

void MemorySide::Share(const overlay::record_file_library& file) {
  // Keywords are computed before the lock is taken, so the mutex is not held while the index
  // works.
  std::vector<TDHTKeyword> keywords = KeywordsOf(file);
  std::lock_guard lock(mutex);
  library.push_back(file);
  hash_list.push_back(file.hash_sha1);
  for (TDHTKeyword& k : keywords) {
    keyword_list.push_back(overlay::DhtKeywordEntry{k.keyword, std::move(k.hashes)});
  }
}

std::unique_ptr<overlay::record_file_library> MemorySide::LibraryFile(std::string_view sha1,
                                                                      uint16_t crc) {
  std::lock_guard lock(mutex);
  for (const auto& file : library) {
    if (file.crcsha1 == crc && file.hash_sha1 == sha1) {
      // A copy lets the caller use the file after the lock is released, even if the library later
      // grows and reallocates.
      return std::make_unique<overlay::record_file_library>(file);
    }
  }
  return nullptr;
}

std::optional<std::string> MemorySide::TakeHashToPublish() {
  std::lock_guard lock(mutex);
  return TakeLast(hash_list);
}

std::optional<overlay::DhtKeywordEntry> MemorySide::TakeKeywordToPublish() {
  std::lock_guard lock(mutex);
  return TakeLast(keyword_list);
}

void MemorySide::AddKeywordsToPublish(std::vector<TDHTKeyword> entries) {
  std::lock_guard lock(mutex);
  for (TDHTKeyword& k : entries) {
    keyword_list.push_back(overlay::DhtKeywordEntry{k.keyword, std::move(k.hashes)});
  }
}

std::vector<TDHTKeyword> MemorySide::KeywordsOf(const overlay::record_file_library& file) {
  std::vector<TDHTKeyword> out;
  TheIndex().common_keywords_from_file(file, out);
  return out;
}

std::vector<std::unique_ptr<overlay::record_file_library>> MemorySide::TakePendingMagnets() {
  std::lock_guard lock(mutex);
  return std::exchange(pending_magnets, {});
}

void MemorySide::AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> found) {
  std::lock_guard lock(mutex);
  for (auto& s : found) sources.push_back(std::move(s));
}

void MemorySide::DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& found) {
  std::lock_guard lock(mutex);
  for (auto& h : found) hits.push_back(std::move(h));
  // The moves leave null pointers behind, so the caller's vector is emptied as well.
  found.clear();
}

SimNode::SimNode(SimFabric& fabric, uint32_t ip, uint16_t port, const CU_INT128& id)
    : MemorySide(ip, port), fabric_(fabric), ip_(ip), port_(port) {
  // The engine receives this object as both node side and host, so the fabric and address members
  // must be set before it is created.
  engine_ = std::make_unique<DhtEngine>(*this, id);
  engine_->StartTimers();
}

uint32_t SimNode::NowSeconds() { return fabric_.now(); }
uint32_t SimNode::Tick() { return fabric_.tick(); }

void SimNode::Send(uint32_t ip, uint16_t port, std::string_view datagram) {
  fabric_.Post(ip_, port_, ip, port, datagram);
}

std::unique_ptr<TcpProbe> SimNode::StartProbe(uint32_t ip, uint16_t port) {
  return std::make_unique<SimProbe>(fabric_.Find(ip, port) != nullptr);
}

SimFabric::SimFabric(Options options) : options_(options), random_(options.seed) {}

SimNode& SimFabric::AddNode(uint32_t ip, uint16_t port) {
  return AddNode(ip, port, fill_random_id(random_));
}

SimNode& SimFabric::AddNode(uint32_t ip, uint16_t port, const CU_INT128& id) {
  // Nodes are held by pointer, so references returned earlier stay valid when the vector grows.
  nodes_.push_back(std::make_unique<SimNode>(*this, ip, port, id));
  return *nodes_.back();
}

SimNode* SimFabric::Find(uint32_t ip, uint16_t port) {
  for (auto& node : nodes_) {
    if (node->ip() == ip && node->port() == port) return node.get();
  }
  return nullptr;
}

void SimFabric::Post(uint32_t from_ip, uint16_t from_port, uint32_t ip, uint16_t port,
                     std::string_view datagram) {
  ++sent_;
  queue_.push_back(Datagram{from_ip, from_port, ip, port, std::string(datagram)});
}

void SimFabric::Run(uint32_t steps) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (uint32_t step = 0; step < steps; ++step) {
    // Emptying the queue first means that whatever the handlers send now waits for the next step;
    // a request and its reply therefore need at least two steps.
    std::vector<Datagram> batch = std::exchange(queue_, {});
    if (options_.reorder) std::shuffle(batch.begin(), batch.end(), random_);
    for (Datagram& d : batch) {
      // With a loss of 0 no random number is drawn here; with 0.25 about one datagram in four is
      // skipped.
      if (options_.loss > 0 && chance(random_) < options_.loss) continue;
      if (SimNode* to = Find(d.ip, d.port)) {
        to->engine().HandleDatagram(d.from_ip, d.from_port, d.bytes);
      } else {
        strays.push_back(std::move(d));
      }
    }
    // The clock moves after delivery: in the first step handlers see tick 0 and the passes see
    // 100.
    tick_ += 100;
    for (auto& node : nodes_) node->engine().Pass();
  }
}

void SimFabric::Bootstrap(SimNode& hub) {
  // Reaches only nodes that already exist, and skips the hub so that it is not offered its own
  // address.
  for (auto& node : nodes_) {
    if (node.get() == &hub) continue;
    node->bootstrap = std::make_pair(hub.ip(), hub.port());
  }
}

}  // namespace taliq::transfer::dht
