// The service slots of the process object: one small interface per runtime
// service that lives above foundation/, and the factories that make them.
//
// foundation/ must not link the subsystems above it, so the process object
// (foundation/process.h) holds each of these services through its interface.
// The program's main block registers one factory per slot before start-up
// (the file-system library offers its own registration); tprocess::init calls
// the factories in the fixed start-up order, and a slot whose factory is not
// registered stays empty.
//
// The records at the end are the parts of the overlay's and library's list
// entries that the process object reads.
//
// Ownership: the process object owns every service a factory returns.
// Threads: factories run on the main thread, inside tprocess::init; each
// interface says which of its members other threads may call.
#ifndef TALIQ_FOUNDATION_SERVICES_H_
#define TALIQ_FOUNDATION_SERVICES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace taliq {

class TMyList;

// The overlay node (`zelk`): a thread that runs from its creation.
class OverlayNodeService {
 public:
  virtual ~OverlayNodeService() = default;

  // Clears the node's state after creation.
  virtual void init_vars() = 0;
  // This machine's IPv4 address as a number; may throw.
  virtual uint32_t GetLocalIp() = 0;
  // `ip` as dotted text; may throw.
  virtual std::string ipint_to_dotstring(uint32_t ip) = 0;
  // Stops the overlay's network threads when the node is connecting or
  // connected; nothing otherwise.
  virtual void disconnect() = 0;
  // Asks the node thread to stop; returns at once.
  virtual void Terminate() = 0;
  // Waits until the node thread has ended; on the main thread it serves the
  // synchronous calls of the threads it waits for.
  virtual void WaitFor() = 0;
  // The shared-file list (items are record_file_library*), or null when none.
  // Read on the main thread.
  virtual TMyList* lista_shared() = 0;

  // The connect sequence the sign-in runs on the main thread, in this order:
  // connect, init_network_threads, init_network_lists, mysupernodes_create,
  // create_network_lists, create_network_threads, start_network_threads.
  //
  // connect resets the per-session state and counters, records the local
  // address and sets fconnecting. A node that is going offline, or whose
  // thread was asked to end, refuses: fconnecting stays clear and the later
  // steps do nothing.
  virtual void connect() = 0;
  // Clears the references to the network threads.
  virtual void init_network_threads() = 0;
  // Clears the references to the node's network lists.
  virtual void init_network_lists() = 0;
  // Creates the empty list of linked supernodes.
  virtual void mysupernodes_create() = 0;
  // Creates the node's shared-file, socket, source, push and download lists.
  virtual void create_network_lists() = 0;
  // Creates the supernode cache and the network threads (see the node).
  virtual void create_network_threads() = 0;
  // Resumes the download and upload threads.
  virtual void start_network_threads() = 0;
  // When connected: clears both flags, sets the own status offline and raises
  // the node's disconnect event; when only connecting: clears fconnecting.
  // Main thread.
  virtual void DoOnDisconnect() = 0;
  // While the identity store is authorised: sets the own status from the
  // profile, stores this device's address and announces the profile files
  // to the supernodes. Main thread.
  virtual void RefreshOwnStatus() = 0;

  // Linked to at least one supernode; a connection attempt under way. Any
  // thread reads them.
  std::atomic<bool> fconnected{false};
  std::atomic<bool> fconnecting{false};

  // This machine's LAN address, as a number and as dotted text, set together by the process
  // object at start-up (and by whoever learns a newer one); any thread.
  void SetLanIp(uint32_t ip, std::string dotted) {
    std::lock_guard lock(lan_mutex_);
    lan_ipc_ = ip;
    lan_ips_ = std::move(dotted);
  }
  // The dotted text alone: the address a completed web request went out from.
  void SetLanIPS(std::string dotted) {
    std::lock_guard lock(lan_mutex_);
    lan_ips_ = std::move(dotted);
  }
  uint32_t LanIPC() const {
    std::lock_guard lock(lan_mutex_);
    return lan_ipc_;
  }
  std::string LanIPS() const {
    std::lock_guard lock(lan_mutex_);
    return lan_ips_;
  }

  // Set by the process object at start-up.
  uint32_t buildno = 1;
  uint32_t minutes_idle = 0;

 private:
  mutable std::mutex lan_mutex_;
  uint32_t lan_ipc_ = 0;
  std::string lan_ips_ = "0.0.0.0";
};

// A file-system facade (`fs` and `fs_popup`). The folder getters may be called
// from any thread; everything else on the main thread.
class FileSystemService {
 public:
  virtual ~FileSystemService() = default;

  virtual void init_vars() = 0;
  // The application folder, ending in "/"; not made.
  virtual std::string GetApplicationFolder() = 0;
  // The transactions folder, ending in "/"; made when missing.
  virtual std::string GetTransactionsFolder() = 0;
  // Writes the program resource `name` to `path`, replacing it; throws
  // EResNotFound for a name the program does not carry.
  virtual void ExportObjectToFile(std::string_view name, const std::string& path) = 0;
};

// The media manager (`mme`).
class MediaManagerService {
 public:
  virtual ~MediaManagerService() = default;
  // The name of the video card; empty when the platform does not tell.
  virtual std::string VideoCard() = 0;
};

// The identity store (`uid`): a thread that runs from its creation.
class IdentityService {
 public:
  virtual ~IdentityService() = default;

  // Whether the thread has reported itself initialised (first step of its
  // loop). Any thread.
  virtual bool initialized() const = 0;
  // Whether the thread has ended. Any thread.
  virtual bool Finished() const = 0;
  // Returns once initialized() or Finished() is true. Any thread but the identity thread. This
  // one looks every millisecond; a store that can tell the moment it starts overrides it.
  virtual void WaitForStart() const {
    while (!initialized() && !Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Whether a user is signed in.
  virtual bool fauth() const = 0;
  // Signs the user out; may throw.
  virtual void logout() = 0;
  // Whether a sign-out started by logout still waits for the supernodes to confirm its upload
  // (the store gives up after its own time limit). Any thread.
  virtual bool logout_pending() const { return false; }
  // Asks the identity thread to stop; returns at once. From then on the
  // store steps no sign-in state, so nothing it does connects the node.
  virtual void Terminate() = 0;
  // Waits until the identity thread has ended, serving synchronous calls on
  // the main thread meanwhile.
  virtual void WaitFor() = 0;
  // The file name under which a remote item is cached (bound to the account).
  // Any thread.
  virtual std::string PINToCache(std::string_view full_path) = 0;
};

// The URL helper (`url`).
class UrlHelperService {
 public:
  virtual ~UrlHelperService() = default;
  virtual void init_vars() = 0;
};

// One factory per slot; an empty factory leaves its slot empty. `fs` makes
// both file-system facades.
struct ServiceFactories {
  std::function<std::unique_ptr<OverlayNodeService>()> zelk;
  std::function<std::unique_ptr<FileSystemService>()> fs;
  std::function<std::unique_ptr<MediaManagerService>()> mme;
  std::function<std::unique_ptr<IdentityService>()> uid;
  std::function<std::unique_ptr<UrlHelperService>()> url;
};

// A search result, as far as the process object reads it.
struct record_search_result {
  uint32_t ip_user = 0;
};

// A shared library file, as far as the process object reads it. The node's shared list owns
// records of the layers above through this base, so the destructor is virtual.
struct record_file_library {
  record_file_library() = default;
  record_file_library(std::string hash, uint16_t crc) : hash_sha1(std::move(hash)), crcsha1(crc) {}
  record_file_library(const record_file_library&) = default;
  record_file_library& operator=(const record_file_library&) = default;
  record_file_library(record_file_library&&) = default;
  record_file_library& operator=(record_file_library&&) = default;
  virtual ~record_file_library() = default;

  std::string hash_sha1;  // 20 bytes
  uint16_t crcsha1 = 0;   // CrcString of hash_sha1
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_SERVICES_H_
