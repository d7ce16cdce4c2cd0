// The harness's transfer commands: how the device's upload server and download engine are
// made (their address, a forced firewall flag, a peer port closed to the outside), downloads by
// hash, size and sources or through the node's own hash request, and the events of the
// downloads and pushes.
//
//   transfers ADDRESS firewalled|reachable [closed]   before the first sign-in
//   transfer-skip MS                                  moves the upload thread's clock on
//   transfer-state                                    library pass, ports, downloads
//   shared-files                                      the node's shared list
//   get SHA1-HEX SIZE NAME [IP:PORT[@SUPERNODE-IP:PORT] ...]
//
// Events: "download-added HANDLE SHA1-HEX", "download-sources HANDLE COUNT",
// "download-piece HANDLE PROGRESS SOURCES" (each source that fetched a piece as IP/udp or
// IP/tcp), "download-complete HANDLE PATH", and "push-request IP:PORT" when a supernode asks
// the device to connect to a downloader.
//
// A closed peer port plays a device behind a firewall: the port the device announces (its
// "port_" setting) has no listener; the upload server listens on a port of its own that only
// the device knows, so a downloader can reach it only through a push, or over UDP when it is
// firewalled too.
//
// Threads: commands and display events on the main thread; the upload host runs on the upload
// thread. Ownership: the harness state below lives for the process; the downloads belong to
// the download thread once handed over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "foundation/application_table.h"
#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/thread.h"
#include "fs/folders.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/link/tpeer.h"
#include "overlay/linked_supernodes.h"
#include "overlay/node.h"
#include "tests/servers/leaf/leaf.h"
#include "transfer/download/display.h"
#include "transfer/download/install.h"
#include "transfer/download/tget.h"
#include "transfer/records.h"
#include "transfer/upload/install.h"
#include "transfer/upload/tput.h"

namespace taliq::leaf {
namespace {

using transfer::upload::NodeUploadHost;
using transfer::upload::UploadHost;

std::string Dotted(uint32_t ip) { return overlay::ipint_to_dotstring(ip); }

// What "transfers" chose; read by the upload host on the upload thread.
struct TransferHarness {
  std::atomic<uint32_t> skipped{0};
  bool closed = false;
  uint16_t announced_port = 0;
  // The port the upload server chose, kept apart from the announced one.
  std::atomic<uint16_t> listening_port{0};
  // SHA-1s of the downloads whose sources the supernodes are asked for once the download
  // thread has taken them in. Main thread.
  std::set<std::string> ask_sources;
};

TransferHarness& Harness() {
  static TransferHarness harness;
  return harness;
}

// The node's upload host, with the harness's clock offset, closed port and push report.
class LeafUploadHost final : public UploadHost {
 public:
  explicit LeafUploadHost(std::unique_ptr<NodeUploadHost> inner) : inner_(std::move(inner)) {}

  uint32_t Tick() override { return inner_->Tick() + Harness().skipped.load(); }
  transfer::upload::UploadSettings ReadSettings() override { return inner_->ReadSettings(); }
  uint16_t PeerPort() override {
    return Harness().closed ? Harness().listening_port.load() : inner_->PeerPort();
  }
  void StorePeerPort(uint16_t port) override {
    if (Harness().closed) {
      Harness().listening_port = port;
    } else {
      inner_->StorePeerPort(port);
    }
  }
  void ListenFailed(uint16_t port, int32_t code) override { inner_->ListenFailed(port, code); }
  std::optional<transfer::upload::SharedFile> LookUp(const std::string& sha1, uint16_t crc,
                                                     bool& rehashing) override {
    return inner_->LookUp(sha1, crc, rehashing);
  }
  std::optional<transfer::upload::PushRequest> TakePushRequest() override {
    std::optional<transfer::upload::PushRequest> request = inner_->TakePushRequest();
    if (request) {
      Leaf::Print("push-request " + Dotted(request->ip) + ":" + std::to_string(request->port));
    }
    return request;
  }
  void HandPushed(std::unique_ptr<net::TTCPBlockSocket> socket) override {
    inner_->HandPushed(std::move(socket));
  }
  void HandBitTorrent(std::unique_ptr<net::TTCPBlockSocket> socket) override {
    inner_->HandBitTorrent(std::move(socket));
  }
  void PublishCounters(const transfer::upload::UploadCounters& counters) override {
    inner_->PublishCounters(counters);
  }
  void AddSupernodeCandidate(uint32_t ip, uint16_t port) override {
    inner_->AddSupernodeCandidate(ip, port);
  }
  void SetBootstrapCandidate(uint32_t ip, uint16_t port) override {
    inner_->SetBootstrapCandidate(ip, port);
  }
  bool IsBanned(uint32_t ip) override { return inner_->IsBanned(ip); }
  bool RunsSupernode() override { return inner_->RunsSupernode(); }
  bool Firewalled() override { return inner_->Firewalled(); }
  bool IsSupernodeIP(uint32_t ip) override { return inner_->IsSupernodeIP(ip); }
  // A device behind a firewall names the port it believes is its own.
  transfer::peer::ReplyIdentity Identity(uint16_t listening_port) override {
    return inner_->Identity(Harness().closed ? Harness().announced_port : listening_port);
  }
  void AssignProxy(net::TTCPBlockSocket& socket) override { inner_->AssignProxy(socket); }
  void PingSupernodes(uint32_t tick, int udp_socket) override {
    inner_->PingSupernodes(tick, udp_socket);
  }

 private:
  std::unique_ptr<NodeUploadHost> inner_;
};

const char* Via(const overlay::trisorsa_download& s) {
  if (s.UDP_Socket >= 0) return "udp";
  return s.socket_ != nullptr ? "tcp" : "idle";
}

class LeafDownloadDisplay final : public transfer::download::DownloadDisplay {
 public:
  void AddVisualReference(uint32_t handle, const transfer::tdownload& d) override {
    Leaf::Print("download-added " + std::to_string(handle) + " " + BytesToHex(d.hash_sha1));
    if (Harness().ask_sources.erase(d.hash_sha1) == 0) return;
    // The hits on the hash become sources of this download: the download thread matches
    // them by the address of the download it runs, which stays put while it runs it, and the
    // link only copies that address into the sources.
    auto* link = dynamic_cast<overlay::tpeer*>(process().peer);
    if (link == nullptr || link->connected_count() == 0) {
      Leaf::Print("download-unasked " + std::to_string(handle) + " no supernode link");
      return;
    }
    link->AddDownloadHashRequest(d.hash_sha1, const_cast<transfer::tdownload*>(&d));
    link->sendback(nullptr, overlay::CMD_DOWNLOAD_HASH_REQUEST, d.hash_sha1 + '\0');
  }
  void SourcesAttached(uint32_t handle, const transfer::tdownload& d) override {
    Leaf::Print("download-sources " + std::to_string(handle) + " " +
                std::to_string(d.lista_risorse.size()));
  }
  void SizeAndTags(uint32_t, const transfer::tdownload&) override {}
  void BitField(uint32_t handle, const transfer::tdownload& d) override {
    std::string sources;
    for (const auto& s : d.lista_risorse) {
      if (!s->ICH_passed) continue;
      if (!sources.empty()) sources += ',';
      sources += Dotted(s->ip) + "/" + Via(*s);
    }
    Leaf::Print("download-piece " + std::to_string(handle) + " " + std::to_string(d.progress) +
                " " + (sources.empty() ? "-" : sources));
  }
  void Completed(uint32_t handle, const transfer::tdownload& d) override {
    Leaf::Print("download-complete " + std::to_string(handle) + " " + d.filename);
  }
};

// A port of `address` on which nothing listens once this returns; 0 when none was found.
uint16_t ClosedPort(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  uint16_t port = 0;
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      port = ntohs(local.sin_port);
    }
  }
  ::close(fd);
  return port;
}

bool ParseEndpoint(std::string_view text, uint32_t* ip, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string address(text.substr(0, colon));
  if (!overlay::is_ip(address)) return false;
  unsigned value = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || value == 0 || value > 0xFFFF) return false;
  *ip = overlay::dotstring_to_ipint(address);
  *port = static_cast<uint16_t>(value);
  return true;
}

// "IP:PORT[@SUPERNODE-IP:PORT]" as a new source, or null.
std::unique_ptr<overlay::trisorsa_download> ParseSource(std::string_view text, size_t index) {
  auto source = std::make_unique<overlay::trisorsa_download>();
  const size_t at = text.find('@');
  if (!ParseEndpoint(text.substr(0, at), &source->ip, &source->porta)) return nullptr;
  if (at != std::string_view::npos) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!ParseEndpoint(text.substr(at + 1), &ip, &port)) return nullptr;
    source->InsertServer(ip, port, false);
  }
  source->ip_interno = source->ip;
  source->nickname = "source" + std::to_string(index) + "@????";
  return source;
}

const bool kRegistered = [] {
  RegisterLeafCommand(
      "transfers", "transfers ADDRESS firewalled|reachable [closed] (before the first sign-in)",
      [](Leaf& leaf, const CommandLine& l) {
        overlay::tzelk* node = leaf.node();
        tuid* store = leaf.store();
        if (node == nullptr || store == nullptr) {
          Leaf::Error("transfers", "no node");
          return;
        }
        if (process().put != nullptr || process().get != nullptr) {
          Leaf::Error("transfers", "the transfer threads already run");
          return;
        }
        if (l.words.size() < 2 || !overlay::is_ip(l.words[0]) ||
            (l.words[1] != "firewalled" && l.words[1] != "reachable") ||
            (l.words.size() > 2 && l.words[2] != "closed")) {
          Leaf::Error("transfers", "usage: " + LeafCommands().at("transfers").usage);
          return;
        }
        const std::string address = l.words[0];
        const bool firewalled = l.words[1] == "firewalled";
        TransferHarness& harness = Harness();
        harness.closed = l.words.size() > 2;
        if (harness.closed) {
          harness.announced_port = ClosedPort(address);
          if (harness.announced_port == 0) {
            Leaf::Error("transfers", "no free port on " + address);
            return;
          }
          store->SetConfigValue(identity::config_keys::PortKey(CurrentApplicationID.load()),
                                Value(int64_t{harness.announced_port}));
        }
        transfer::upload::UploadInstallOptions up;
        up.server.bind_address = address;
        up.force_firewalled = firewalled;
        node->thread_factories.put = [up](overlay::tzelk& n) -> std::unique_ptr<TThread> {
          auto inner = std::make_unique<NodeUploadHost>(n, up);
          NodeUploadHost* raw = inner.get();
          auto thread = std::make_unique<transfer::upload::tput>(
              std::make_unique<LeafUploadHost>(std::move(inner)), up.server);
          transfer::upload::tput* made = thread.get();
          raw->on_main = [made](std::function<void()> step) {
            return made->RunOnMain(std::move(step));
          };
          return thread;
        };
        transfer::download::DownloadEngineOptions down;
        down.bind_address = address;
        down.force_firewalled = firewalled;
        down.display = std::make_shared<LeafDownloadDisplay>();
        transfer::download::InstallDownloadEngine(*node, std::move(down));
        Leaf::Ok("transfers", harness.closed ? std::to_string(harness.announced_port) : "open");
      });
  RegisterLeafCommand("transfer-skip", "transfer-skip MS (the upload thread's clock)",
                      [](Leaf&, const CommandLine& l) {
                        uint32_t ms = 0;
                        if (l.words.empty() ||
                            std::from_chars(l.words[0].data(),
                                            l.words[0].data() + l.words[0].size(), ms)
                                    .ec != std::errc()) {
                          Leaf::Error("transfer-skip", "usage: transfer-skip MS");
                          return;
                        }
                        Harness().skipped += ms;
                        Leaf::Ok("transfer-skip", std::to_string(Harness().skipped.load()));
                      });
  RegisterLeafCommand("transfer-state", "transfer-state", [](Leaf& leaf, const CommandLine&) {
    overlay::tzelk* node = leaf.node();
    auto* server = dynamic_cast<transfer::upload::tput*>(process().put);
    auto* engine = dynamic_cast<transfer::download::tget*>(process().get);
    // The supernodes pinged from the UDP transfer socket know the device's UDP port.
    size_t pinged = 0;
    if (overlay::LinkedSupernodes* linked = node != nullptr ? node->fMySupernodes() : nullptr) {
      for (const auto& entry : linked->Entries()) pinged += entry.last_ping != 0;
    }
    // While the library thread runs its pass, shared files are not looked up: a UDP file check
    // is then answered "not available".
    const TThread* library = process().sync;
    Leaf::Ok("transfer-state",
             std::string("library=") + (library != nullptr && !library->Finished() ? "busy" : "idle") +
                 " listen=" + std::to_string(server != nullptr ? server->ListeningPort() : 0) +
                 " udp=" + std::to_string(server != nullptr ? server->UdpPort() : 0) +
                 " pinged=" + std::to_string(pinged) +
                 " downloads=" + std::to_string(engine != nullptr ? engine->DownloadCount() : 0) +
                 " completed=" + std::to_string(engine != nullptr ? engine->CompletedCount() : 0));
  });
  RegisterLeafCommand("shared-files", "shared-files", [](Leaf& leaf, const CommandLine&) {
    overlay::tzelk* node = leaf.node();
    TMyList* list = node != nullptr ? node->lista_shared() : nullptr;
    const int count = list != nullptr ? list->Count() : 0;
    for (int i = 0; i < count; ++i) {
      const auto* record = static_cast<const transfer::record_file_library*>(list->Get(i));
      Leaf::Print("shared-file " + BytesToHex(record->hash_sha1) + " " +
                  std::to_string(record->fsize) + " " + (record->shared ? "shared" : "hidden") +
                  " " + record->path);
    }
    Leaf::Ok("shared-files", std::to_string(count));
  });
  RegisterLeafCommand(
      "get", "get SHA1-HEX SIZE NAME [IP:PORT[@SUPERNODE-IP:PORT] ...]",
      [](Leaf& leaf, const CommandLine& l) {
        overlay::tzelk* node = leaf.node();
        if (node == nullptr || process().get == nullptr) {
          Leaf::Error("get", "no download engine");
          return;
        }
        const std::string sha1 = l.words.empty() ? std::string() : HexToBytes(l.words[0]);
        int64_t size = 0;
        if (l.words.size() < 3 || sha1.size() != 20 || l.words[0].size() != 40 ||
            std::from_chars(l.words[1].data(), l.words[1].data() + l.words[1].size(), size).ec !=
                std::errc() ||
            size <= 0 || l.words[2].find('/') != std::string::npos) {
          Leaf::Error("get", "usage: " + LeafCommands().at("get").usage);
          return;
        }
        auto d = std::make_unique<overlay::tdownload>();
        d->filename = (std::filesystem::path(folders::GetSyncFolder()) / ("sync_" + l.words[2]))
                          .string();
        d->hash_sha1 = sha1;
        d->crcsha1 = CrcString(sha1);
        d->size = size;
        for (size_t i = 3; i < l.words.size(); ++i) {
          std::unique_ptr<overlay::trisorsa_download> source = ParseSource(l.words[i], i - 3);
          if (!source) {
            Leaf::Error("get", "not a source: " + l.words[i]);
            return;
          }
          d->lista_risorse.push_back(std::move(source));
        }
        if (d->lista_risorse.empty()) {
          overlay::tpeer* link = leaf.link();
          if (link == nullptr || link->connected_count() == 0) {
            Leaf::Error("get", "no supernode link to ask for sources");
            return;
          }
          Harness().ask_sources.insert(sha1);
        }
        node->lista_down_temp.Add(std::move(d));
        Leaf::Ok("get", l.words[0]);
      });
  return true;
}();

}  // namespace
}  // namespace taliq::leaf
