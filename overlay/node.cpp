/*
 * Takes the overlay node through its life: the connect steps reset shared state, build lists and
 * start threads, and disconnect undoes them. The expected order is connect, the init and create
 * steps, then start_network_threads, which wakes the two threads that creation leaves suspended.
 * Threads are owned here, while raw pointers in the process object let other code find them, so a
 * pointer has to be cleared before its thread is freed. The connect steps do nothing while a
 * disconnect runs or after the node was told to end. Teardown runs in small guarded steps, so one
 * failure does not stop the rest.
 */
#include "overlay/node.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <system_error>

#include "foundation/process.h"
#include "foundation/socket_address.h"
#include "fs/folders.h"
#include "fs/local_files.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"

namespace taliq::overlay {
namespace {

constexpr uint32_t kMaxSizeNoQueue = 262144;

// One byte less than the zeroed buffer is offered, so a name cut off at that length still ends in
// a zero. Failure gives an empty name, which GetLocalIp turns into address 0.
std::string SystemHostName() {
  char name[255] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<std::string> SystemResolve(const std::string& name) {
  std::vector<std::string> list;
  net::ResolveNameToIP(name, list);
  return list;
}

// Runs one step of a teardown; a failure is swallowed so the later steps still run.
template <typename Step>
void Guarded(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

// Stops and waits here, not in the base class, because Execute reads steps_, which is gone once
// this destructor has finished.
tterminate::~tterminate() {
  Terminate();
  WaitFor();
}

void tterminate::Execute() {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const std::stop_token stop = StopToken();
  for (int step = 0; step < steps_ && !stop.stop_requested(); ++step) {
    // Nothing notifies this local condition, so a wait ends by timeout or by a stop request. With
    // the default 60 steps the thread lasts at most about 30 seconds.
    wake.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
  }
}

tzelk::tzelk(tprocess& process, NodeOptions options)
    : process_(process), options_(std::move(options)) {
  if (!options_.host_name) options_.host_name = SystemHostName;
  if (!options_.resolve) options_.resolve = SystemResolve;
  Resume();
}

// Terminate comes first so that Refused() holds from then on: a connect arriving while disconnect
// waits for the threads cannot bring the node up again.
tzelk::~tzelk() {
  Terminate();
  WaitFor();
  disconnect();
  // Newest first: a later attachment may use an earlier one.
  while (!attachments.empty()) attachments.pop_back();
  // disconnect returns early for a node that never went online, yet create_network_lists may
  // already have made this list.
  FreeSharedFiles();
}

void tzelk::Execute() {
  // The node's work runs on the main thread and its own threads; this one only lives until the
  // node is stopped, and sleeps until then without waking.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so only a stop request ends the wait; the _any variant of the
  // condition is the one that accepts a stop token.
  wake.wait(lock, StopToken(), [] { return false; });
}

// Null when neither the option nor the process supplies a tuid, since the cast also yields null
// for an empty or different uid; callers check for it.
tuid* tzelk::store() {
  if (options_.store) return options_.store;
  return dynamic_cast<tuid*>(process_.uid.get());
}

// Only resets values and stops no thread. With both connection flags clear, disconnect returns at
// once, so calling this on a running node would leave its threads without a teardown.
void tzelk::init_vars() {
  fconnected = false;
  fconnecting = false;
  closing = false;
  num_seconds = 0;
  logon_time = 0;
  velocita_att_upload = 0;
  velocita_att_download = 0;
  ip_user_granted = 0;
  port_user_granted = 0;
  ip_alt_granted = 0;
  queue_length = 0;
  numero_upload = 0;
  numero_download = 0;
  numero_queued = 0;
  numTorrentDownloads = 0;
  numTorrentUploads = 0;
  speedTorrentDownloads = 0;
  speedTorrentUploads = 0;
  downloadedBytes = 0;
  BitTorrentDownloadedBytes = 0;
  BitTorrentUploadedBytes = 0;
  partialUploadSent = 0;
  speedUploadPartial = 0;
  im_firewalled = true;
}

// Tries the bound-address setting, then the first address the host name resolves to. Setting text
// that is not an IP falls through to the look-up; an empty name, an empty result or an exception
// gives 0.
uint32_t tzelk::GetLocalIp() {
  // A node bound to one address is that address: several devices side by side on one
  // machine each announce their own, and no name is looked up for it.
  if (tuid* uid = store()) {
    const Value bound = uid->GetConfigValue("overlay_bind_address");
    if (bound.is_text() && is_ip(bound.AsText())) return dotstring_to_ipint(bound.AsText());
  }
  try {
    const std::string name = options_.host_name();
    if (name.empty()) return 0;
    const std::vector<std::string> addresses = options_.resolve(name);
    return addresses.empty() ? 0 : dotstring_to_ipint(addresses.front());
  } catch (...) {
    return 0;
  }
}

// The qualifier is needed: an unqualified call would find this member again and recurse without
// end.
std::string tzelk::ipint_to_dotstring(uint32_t ip) { return overlay::ipint_to_dotstring(ip); }

// Returns a copy, so the caller holds no reference into text that set_localip may replace on
// another thread.
std::string tzelk::localip() const {
  std::lock_guard lock(address_mutex_);
  return localip_;
}

void tzelk::set_localip(std::string ip) {
  std::lock_guard lock(address_mutex_);
  localip_ = std::move(ip);
}

void tzelk::connect() {
  // A node going offline, or at its end, joins no network: the connect is refused with the flag
  // clear, which the connect sequence sees.
  if (Refused()) return;
  // Without a socket there is no network to join: the connect is abandoned with the flag clear.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) {
    throw std::system_error(errno, std::generic_category(), "the overlay node cannot open a socket");
  }
  // Zeroed, this means any local address and a port picked by the system. The bind result is
  // ignored, so only a failure to open the socket abandons the connect.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
  ::close(probe);

  // disconnect leaves this set, and it returns early when it finds it set; without the reset, the
  // teardown after a reconnect would be skipped.
  closing = false;
  DHT_availableContacts = 0;
  DHT_AliveContacts = 0;
  DHT_LastPublishKeyFiles = 0;
  DHT_LastPublishHashFiles = 0;
  // The returned records are dropped, which frees leftovers of an earlier session after the list's
  // lock has been released.
  DHT_hashFiles.TakeAll();
  DHT_KeywordFiles.TakeAll();
  lista_down_temp.TakeAll();
  if (bittorrent.clear_bittorrent_lists) bittorrent.clear_bittorrent_lists();
  process_.torrent = nullptr;
  program_start_time = options_.clocks.tick();
  queue_firstinfirstout = true;
  MAX_SIZE_NO_QUEUE = kMaxSizeNoQueue;
  set_localip(overlay::ipint_to_dotstring(GetLocalIp()));
  my_shared_count = 0;
  // Set last, so a throw in any step above never marks the node as connecting.
  fconnecting = true;
}

// Forgets the pointers without stopping or freeing anything. It belongs before
// create_network_threads, whose make skips any thread whose process field is still set.
void tzelk::init_network_threads() {
  if (Refused()) return;
  process_.scanner = nullptr;
  process_.get = nullptr;
  process_.put = nullptr;
  process_.router = nullptr;
  process_.sync = nullptr;
  process_.peer = nullptr;
}

void tzelk::init_network_lists() {
  if (Refused()) return;
  FreeSharedFiles();
  lista_socket_accept_down.TakeAll();
  lista_risorse_temp.TakeAll();
  lista_risorsepartial_temp.TakeAll();
  lista_socket_temp_proxy.TakeAll();
  fresh_downloaded_files.Clear();
}

void tzelk::mysupernodes_create() {
  if (Refused()) return;
  my_supernodes_ = std::make_unique<LinkedSupernodes>();
}

// Can be called repeatedly: once the list is gone, both lines do nothing.
void tzelk::mysupernodes_free() {
  if (my_supernodes_) my_supernodes_->mysupernodes_clear();
  my_supernodes_.reset();
}

uint8_t tzelk::fmysuplistcount() const {
  return my_supernodes_ ? my_supernodes_->mySupernodes_count() : 0;
}

// The old records are freed first because the list holds plain pointers; replacing the list alone
// would lose them.
void tzelk::create_network_lists() {
  if (Refused()) return;
  FreeSharedFiles();
  lista_shared_ = std::make_unique<TMyList>();
}

// The supernode cache is made before any thread that may ask for it. The peer, DHT and library
// threads start here, while get and put stay suspended until start_network_threads.
void tzelk::create_network_threads() {
  if (Refused()) return;
  aval_nodes_ = std::make_unique<SupernodeCache>(options_.clocks, HardFailed);
  aval_nodes_->SetAdmission(options_.supernode_admission);
  // Keeps the owner and the process field in step. A field already set means the thread exists, so
  // the factory is not called a second time.
  const auto make = [this](const NetworkThreadFactories::Factory& factory,
                           std::unique_ptr<TThread>& owned, TThread** field) {
    if (*field || !factory) return;
    owned = factory(*this);
    *field = owned.get();
  };
  make(thread_factories.get, get_, &process_.get);
  make(thread_factories.sync, sync_, &process_.sync);
  make(thread_factories.put, put_, &process_.put);
  make(thread_factories.peer, peer_, &process_.peer);
  if (peer_) peer_->Resume();
  if (!dht_ && thread_factories.dht) {
    dht_ = thread_factories.dht(*this);
    // Published before Resume, so the thread and anything it triggers already find it through
    // DHT().
    dht_view_.store(dht_.get());
    if (dht_) dht_->Resume();
  }
  if (sync_) {
    if (thread_factories.prepare_sync) thread_factories.prepare_sync(*sync_);
    sync_->Resume();
  }
}

void tzelk::start_network_threads() {
  if (Refused()) return;
  if (get_) get_->Resume();
  if (put_) put_->Resume();
}

void tzelk::start_router() {
  if (Refused() || process_.router || !thread_factories.router) return;
  router_ = thread_factories.router(*this);
  // The field is filled before the thread starts, and a field already set makes a second call do
  // nothing.
  process_.router = router_.get();
  if (router_) router_->Resume();
}

bool tzelk::Refused() const { return disconnecting_.load() || Terminated(); }

void tzelk::Stop(TThread* thread) {
  if (thread) thread->Terminate();
}

// The field is cleared only if it still points at this thread, so a newer thread's pointer
// survives, and before the reset, so it never points at a freed object.
void tzelk::Release(std::unique_ptr<TThread>& thread, TThread** field) {
  if (thread) thread->WaitFor();
  if (field && *field == thread.get()) *field = nullptr;
  thread.reset();
}

// The option text wins over the program resource; the setting's line is added after either, on a
// line of its own, and only when a store exists.
std::string tzelk::BootstrapLines() {
  std::string lines = options_.nodes_text;
  if (lines.empty()) {
    if (const auto resource = FindProgramResource("nodes")) {
      lines.assign(resource->begin(), resource->end());
    }
  }
  if (tuid* uid = store()) {
    const Value setting = uid->GetConfigValue("overlay_bootstrap");
    if (setting.is_text()) lines += "\r\n" + BootstrapLine(setting.AsText());
  }
  return lines;
}

void tzelk::CleanCacheFolders() {
  namespace fs = std::filesystem;
  // The folder names are appended without a separator, so this path has to end in one. The
  // error_code overload makes a missing folder count as no directory instead of throwing.
  const std::string cache = folders::GetApplicationCacheFolder();
  std::error_code error;
  if (fs::is_directory(cache + "Temp", error)) EraseDirRecursive(cache + "Temp");
  if (fs::is_directory(cache + "TempDl", error)) EraseEmptyDir(cache + "TempDl");
  if (fs::is_directory(cache + "TempUl", error)) EraseDirectory(cache + "TempUl");
}

// Asks the threads to stop, waits for them, then frees threads, cache and lists in that order,
// because running threads may still use the cache and lists. The exchange on closing lets a single
// caller through per connect, including calls that arrive during the waits.
void tzelk::disconnect() {
  if (!fconnected && !fconnecting) return;
  if (closing.exchange(true)) return;
  disconnecting_ = true;
  fconnecting = false;
  fconnected = false;
  // The waits below serve synchronous calls on the main thread; whatever runs there meets
  // members without threads, and this run frees only the threads it took. The library thread
  // is asked to stop but not waited for.
  std::unique_ptr<TThread> get = std::move(get_);
  std::unique_ptr<TThread> put = std::move(put_);
  std::unique_ptr<TThread> peer = std::move(peer_);
  std::unique_ptr<TThread> router = std::move(router_);
  // Cleared before the thread is stopped and freed, so later DHT() calls get null.
  dht_view_.store(nullptr);
  std::unique_ptr<TThread> dht = std::move(dht_);

  Guarded([&] {
    // All are asked before any is waited for, so they wind down side by side and the total wait is
    // near that of the slowest, not the sum.
    Stop(peer.get());
    Stop(get.get());
    Stop(put.get());
    Stop(router.get());
    Stop(dht.get());
    Stop(process_.torrent);
  });
  Guarded([&] {
    terminator_ = std::make_unique<tterminate>(options_.watchdog_steps);
    process_.terminator = terminator_.get();
    terminator_->Resume();
  });
  Guarded([&] { Stop(sync_.get()); });
  Guarded([&] {
    if (thread_factories.stop_library_scans) thread_factories.stop_library_scans();
  });
  // The threads read each other's process fields (the upload thread asks whether a router
  // runs) until they end, so all of them have ended before the first field is cleared.
  for (TThread* thread : {get.get(), peer.get(), dht.get(), router.get(), put.get()}) {
    Guarded([&] {
      if (thread) thread->WaitFor();
    });
  }
  Guarded([&] { Release(get, &process_.get); });
  Guarded([&] { Release(peer, &process_.peer); });
  Guarded([&] { Release(dht, nullptr); });
  Guarded([&] { Release(router, &process_.router); });
  Guarded([&] { Release(put, &process_.put); });
  Guarded([&] {
    // The field is emptied before the wait, so no one can pick up the pointer from it while the
    // hook frees the thread.
    if (TThread* torrent = std::exchange(process_.torrent, nullptr)) {
      torrent->WaitFor();
      if (bittorrent.free_torrent_thread) bittorrent.free_torrent_thread(*torrent);
    }
  });
  Guarded([&] {
    // The stop request cuts the current 500 ms wait short, so the reset, whose destructor waits
    // for the thread, returns promptly.
    if (terminator_) terminator_->Terminate();
    terminator_.reset();
    process_.terminator = nullptr;
  });
  Guarded([&] { CleanCacheFolders(); });
  Guarded([&] {
    // The cache is saved before the next step frees it, and after the threads that fill it have
    // ended.
    if (aval_nodes_) aval_nodes_->peers_savetodisk(store());
  });
  Guarded([&] { aval_nodes_.reset(); });
  Guarded([&] { free_network_lists(); });
  // Reached even when steps above fail, since each is guarded; left set, it would refuse every
  // later connect.
  disconnecting_ = false;
}

void tzelk::free_network_lists() {
  Guarded([&] { HardFailed.Clear(); });
  Guarded([&] { DHT_hashFiles.TakeAll(); });
  Guarded([&] { DHT_KeywordFiles.TakeAll(); });
  Guarded([&] { fresh_downloaded_files.Clear(); });
  Guarded([&] { lista_down_temp.TakeAll(); });
  Guarded([&] { FreeSharedFiles(); });
  Guarded([&] { lista_push_nostri.TakeAll(); });
  Guarded([&] { lista_socket_accept_down.TakeAll(); });
  Guarded([&] { lista_risorse_temp.TakeAll(); });
  Guarded([&] { lista_risorsepartial_temp.TakeAll(); });
  Guarded([&] { lista_socket_temp_proxy.TakeAll(); });
  Guarded([&] {
    if (bittorrent.clear_bittorrent_lists) bittorrent.clear_bittorrent_lists();
  });
  Guarded([&] { mysupernodes_free(); });
}

// The list stores untyped pointers, so each needs the cast for the record's destructor to run.
// Without a list nothing happens.
void tzelk::FreeSharedFiles() {
  if (!lista_shared_) return;
  for (int i = 0; i < lista_shared_->Count(); ++i) {
    delete static_cast<record_file_library*>(lista_shared_->Get(i));
  }
  lista_shared_.reset();
}

void RegisterNodeFactory(tprocess& process, std::function<void(tzelk& node)> wire) {
  // The factory keeps a reference to the process and its own copy of wire, so each node it makes
  // is wired the same way before being handed over.
  process.factories.zelk = [&process, wire = std::move(wire)] {
    auto node = std::make_unique<tzelk>(process);
    if (wire) wire(*node);
    return node;
  };
}

}  // namespace taliq::overlay
