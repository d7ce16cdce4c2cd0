// tprocess: the one process object. It owns the runtime services, creates
// them in a fixed order at start-up (init) and stops them in a fixed order at
// exit (done), and carries a few small shared operations: GUID text, the
// system report that heads the stored profile, speed text, a display title for
// media files, look-ups in lists of files and search results, and the
// scramblers of the peer protocol (forwarded to foundation/scramblers.h).
//
// Services that live above foundation/ sit in slots typed by the interfaces of
// foundation/services.h; the program's main block fills `factories` before
// init. The embedded image store reaches the process through
// RegisterProgramResource (the main block registers the bytes of the
// resources library under kResourcesBinResource before init).
//
// Ownership: process() is made on first use and lives until the end of the
// program; it owns util, os, net and the slot services from init to done. The
// overlay's thread fields (get, put, peer, ...) belong to the overlay node.
// ResourceBin owns the open image store.
//
// Threads: init, done and the operations that read services run on the main
// thread; CreateGUIDEx, format_speedW, get_player_displayname and the
// scramblers on any thread.
#ifndef TALIQ_FOUNDATION_PROCESS_H_
#define TALIQ_FOUNDATION_PROCESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/nap_cmd_list.h"
#include "foundation/resource_store.h"
#include "foundation/scramblers.h"
#include "foundation/services.h"
#include "foundation/tnet.h"
#include "foundation/tos.h"
#include "foundation/tutil.h"

namespace taliq {

class TMyList;
class TThread;

// Name of the program resource that holds the packed image store.
inline constexpr std::string_view kResourcesBinResource = "resources_bin";
// File name of the image store in the transactions folder.
inline constexpr std::string_view kResourcesBinFile = "resources.bin";

// Raised for a program resource that the program does not carry.
class EResNotFound : public std::runtime_error {
 public:
  explicit EResNotFound(std::string_view name);
};

// Registers `bytes` (which must outlive every use, normally read-only data of
// the executable) as the program resource `name`, replacing an earlier entry.
// `crc`, when given, must be the CRC-32 of `bytes` (computed when the program
// was built): comparing a written file with the resource then reads only the
// file. Any thread.
void RegisterProgramResource(std::string_view name, std::span<const uint8_t> bytes,
                             std::optional<uint32_t> crc = std::nullopt);
// Removes the resource `name`; nothing when absent. Any thread.
void UnregisterProgramResource(std::string_view name);
// The bytes of the resource `name`; nothing when it is not registered.
std::optional<std::span<const uint8_t>> FindProgramResource(std::string_view name);
// Where a resource's bytes lie in the running program's own executable file
// (the bytes of the mapping that holds them); nothing when they are not in
// a mapping of that file (a resource built at run time, say).
struct ExecutableRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};
std::optional<ExecutableRange> LocateInExecutable(std::span<const uint8_t> bytes);

// Writes the resource `name` to `path` unless the file there already holds
// exactly those bytes (same size and CRC-32); returns whether it wrote. The
// new content goes to a temporary file in the same folder, copied inside the
// kernel from the executable when the resource lies in it (else from
// memory), and is renamed over `path`, so a program opening `path` at any
// moment reads a whole file, and one that has it open keeps its old one.
// Throws EResNotFound (the file untouched) for an unknown name,
// std::system_error when the file cannot be written (no temporary file is
// left).
bool WriteProgramResource(std::string_view name, const std::string& path);

// A copy of a program resource made ahead of its write, under a held
// temporary name (another program's clean-up leaves it alone). Moving it
// moves the copy; destroying one that was not put in place removes its file.
// One thread at a time.
class StagedResource {
 public:
  StagedResource() = default;
  StagedResource(std::string temp, int hold) : temp_(std::move(temp)), hold_(hold) {}
  ~StagedResource();
  StagedResource(StagedResource&& other) noexcept;
  StagedResource& operator=(StagedResource&& other) noexcept;
  StagedResource(const StagedResource&) = delete;
  StagedResource& operator=(const StagedResource&) = delete;

  // Whether it holds a copy.
  bool made() const { return hold_ >= 0; }
  // The temporary file's path; empty when it holds none.
  const std::string& temp() const { return temp_; }
  // Gives the copy up as put in place: the file stays, the hold ends.
  void Release();

 private:
  void Drop();

  std::string temp_;
  int hold_ = -1;
};

// Copies the resource `name` into a new temporary file in `folder` (an
// existing folder, its path ending in "/"), as WriteProgramResource does
// before its rename. Throws as WriteProgramResource does; nothing is left on
// a failure.
StagedResource StageProgramResource(std::string_view name, const std::string& folder);

// WriteProgramResource that puts `staged` in place instead of copying again
// when `staged` lies in the folder of `path`; a copy that is not put in place
// (an unchanged file there, another folder) is removed.
bool WriteProgramResource(std::string_view name, const std::string& path, StagedResource staged);

// The process-wide reader of the packed image store; empty before start-up and
// after release. Main thread only.
inline std::unique_ptr<TResources> ResourceBin;

// Opens "resources.bin" of the main file system's transactions folder into
// ResourceBin, once: nothing when ResourceBin is already set or the main file
// system slot is empty. When the store cannot be opened, TResourceStoreError
// propagates and ResourceBin stays empty.
void ResourceBinInit();

// The build number of a dotted version text: the part after the third "." read
// as a decimal number; 1 when it is not one. "0.0.1.3054" gives 3054.
uint32_t ProcessBuildNumber(std::string_view version);

// The VERSION_ID of an os-release text (quotes removed); empty when absent.
std::string OsReleaseVersion(std::string_view os_release_text);

// Splits a media file name "artist - album - title" or "artist - title" at "-"
// into artist, album and title: the last path element without its extension;
// brackets, quotes and underscores become blanks; the title is the whole name
// when nothing else remains. The parts are not trimmed.
struct MediaNameParts {
  std::string artist;
  std::string album;
  std::string title;
};
MediaNameParts estrai_titolo_artista_album_da_stringa(std::string_view name);

// Notify event: the argument is the sender.
using TNotifyEvent = std::function<void(void* sender)>;
// Indexing progress.
using TIndexingScanProgress = std::function<void(
    void* sender, const std::string& Filename, const std::string& SizeStr, int64_t FileProgress,
    int64_t FileMax, int64_t TotalProgress, int64_t TotalMax)>;

// The longest done() waits for a sign-out to complete. The store itself
// gives up on the supernodes' confirmation after 10 s; this only bounds a
// store that no longer steps.
inline constexpr std::chrono::milliseconds kStopSignOutWait{11000};

class tprocess {
 public:
  tprocess();
  ~tprocess();
  tprocess(const tprocess&) = delete;
  tprocess& operator=(const tprocess&) = delete;

  // Creates each missing service in the fixed order (util, os, net with the
  // socket interface, zelk, fs, fs_popup, mme, uid, url), then makes the
  // "sync", "cache" and "transactions" folders, writes the image store to
  // "resources.bin" in the transactions folder and opens it (ResourceBinInit).
  // Existing services are kept, so a second call only checks the folders and
  // rewrites the file.
  //
  // With `store` kHandedBack, init returns while "resources.bin" is still being
  // written and leaves ResourceBin as it was; the caller then opens the store
  // with OpenHandedBackStore before anything reads it. That lets a program
  // build its windows during the copy; every other caller keeps a whole, open
  // store after init.
  //
  // Throws net::ESocketLayerError (code 0) when the socket interface cannot be
  // loaded; util, os and net then exist and nothing later is made. Throws
  // std::runtime_error when the identity thread ends without reporting itself
  // initialised. Exceptions of factories, folder creation and the export pass
  // through (with kHandedBack, those of the export come from
  // OpenHandedBackStore instead).
  enum class StoreWrite { kWhole, kHandedBack };
  void init(StoreWrite store = StoreWrite::kWhole);

  // Waits for the write of "resources.bin" that init handed back and opens
  // the store (ResourceBinInit). Nothing when no write is pending. Throws what
  // the write or the open threw; the write is then no longer pending and
  // ResourceBin stays empty. A write that failed or was killed half-way never
  // leaves a partial "resources.bin" behind (WriteProgramResource).
  void OpenHandedBackStore();

  // Waits for a handed-back write of "resources.bin" to end and drops its
  // failure; nothing when none is pending. For the ways out (an exit that
  // deletes the file must not race its rename into place); done() calls it
  // too.
  void SettleStoreWrite() noexcept;

  // Starts copying the image store, on a thread of its own, under a held
  // temporary name into `transactions_folder` (made when missing; its path
  // ends in "/"). init then puts that copy in place, or drops it when the
  // store there is unchanged or the main file system's transactions folder is
  // another, instead of copying the store itself; nothing is in place before
  // init. A program that waits before its start has the copy made meanwhile.
  // A failed copy is dropped, and init writes the store as it would have.
  // SettleStoreWrite and done() drop a copy that init did not take. Main
  // thread, before init.
  void StageStoreWrite(const std::string& transactions_folder);

  // Signs the user out when one is signed in (a failure there propagates)
  // and, serving the main-thread loop, waits until the supernodes confirmed
  // the sign-out's upload or the store gave up on them (kStopSignOutWait at
  // most); then asks the identity thread to stop (so no sign-in step
  // connects the node while it goes offline), disconnects the node, asks the
  // node thread to stop, waits for both threads, releases the socket
  // interface and frees the services. Each stop step is guarded on its own:
  // a failing step is swallowed and never skips a later one. Finally
  // releases ResourceBin.
  void done();

  // The system report: five lines joined with CR LF (software, version,
  // platform, video card, resolution).
  std::string PGPHeader() const;

  // A new random GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case
  // hex, or with Short the 32 hex digits alone. Random bits from getrandom().
  static std::string CreateGUIDEx(bool Short);

  // Display title of a media file: "artist - album - title", "artist - title"
  // or the file name without "sync_" prefix and without `estensione` (the
  // extension with its dot).
  static std::string get_player_displayname(std::string_view filename, std::string_view estensione);

  // bytes_sec / 1024 with two decimals and the user's thousands separators,
  // plus "KB/sec" with AddKB; "0.00" (plus "KB/sec") for 0 or less.
  static std::string format_speedW(int32_t bytes_sec, bool AddKB);

  // Whether at least two record_search_result items of `list` have `ip`.
  static bool IP_excedeedPublishLimit(const TMyList& list, uint32_t ip);
  // Whether a record_file_library item of `list` has this crcsha1 and hash;
  // false when reading the list fails.
  static bool hash_IS_inlist(const TMyList& list, std::string_view hash_sha1, uint16_t crcsha1);
  // Whether the node's shared-file list holds this 20-byte SHA-1; false for
  // any other length and while there is no node or list.
  bool is_in_lib_sha1(std::string_view hash_sha1);

  // Scramblers of the peer protocol (foundation/scramblers.h).
  std::string e2(std::string_view s, uint16_t b) const { return scramble::E2(s, b); }
  std::string d2(std::string_view s, uint16_t b) const { return scramble::D2(s, b); }
  std::string e3a(std::string_view s, uint16_t b) const { return scramble::E3a(s, b); }
  std::string d3a(std::string_view s, uint16_t b) const { return scramble::D3a(s, b); }
  std::string e12(std::string_view s, uint16_t b) const { return scramble::E12(s, b); }
  std::string d12(std::string_view s, uint16_t b) const { return scramble::D12(s, b); }
  std::string e54(std::string_view s, uint16_t b) const { return scramble::E54(s, b); }
  std::string d54(std::string_view s, uint16_t b) const { return scramble::D54(s, b); }
  std::string e63(std::string_view s, uint16_t b) const { return scramble::E63(s, b); }
  std::string d63(std::string_view s, uint16_t b) const { return scramble::D63(s, b); }
  std::string e64(std::string_view s, uint16_t b) const { return scramble::E64(s, b); }
  std::string d64(std::string_view s, uint16_t b) const { return scramble::D64(s, b); }
  std::string e67(std::string_view s, uint16_t b) const { return scramble::E67(s, b); }
  std::string d67(std::string_view s, uint16_t b) const { return scramble::D67(s, b); }
  std::string d54var(std::string_view s, uint16_t b, uint16_t& outb) const {
    return scramble::D54Var(s, b, &outb);
  }
  uint16_t a1(uint16_t b1, uint8_t ca, uint16_t a2) const { return scramble::A1(b1, ca, a2); }
  std::string e1(uint8_t fc, uint16_t sc, std::string_view cont) const {
    return scramble::E1(fc, sc, cont);
  }
  std::string d1(uint8_t fc, uint16_t sc, std::string_view cont) const {
    return scramble::D1(fc, sc, cont);
  }
  std::string e7(std::string_view ip, uint16_t port, std::string_view strin) const {
    return scramble::E7(ip, port, strin);
  }
  std::string d7(std::string_view ip, uint16_t port, std::string_view strin) const {
    return scramble::D7(ip, port, strin);
  }
  std::string e7spec(int32_t locip, uint16_t port, std::string_view strin) const {
    return scramble::E7Spec(locip, port, strin);
  }
  std::string d7spec(int32_t locaip, uint16_t tcp_port, std::string_view strin) const {
    return scramble::D7Spec(locaip, tcp_port, strin);
  }
  std::string dcba(std::string_view fe) const { return scramble::Dcba(fe); }
  std::string ShB(const TBD& dig) const { return scramble::ShB(dig); }
  TBD IDBD(const TID& id) const { return scramble::IDBD(id); }

  // Events; empty when nobody listens.
  TNotifyEvent OnProxyCheckSuccess;
  TNotifyEvent OnProxyCheckFail;
  TNotifyEvent OnScannerStart;
  TNotifyEvent OnScannerStop;
  TNotifyEvent OnIndexingFinished;
  TIndexingScanProgress OnIndexingProgress;

  // Services, made by init and freed by done.
  std::unique_ptr<tos> os;
  std::unique_ptr<OverlayNodeService> zelk;
  std::unique_ptr<IdentityService> uid;
  std::unique_ptr<FileSystemService> fs;
  std::unique_ptr<FileSystemService> fs_popup;
  std::unique_ptr<UrlHelperService> url;
  std::unique_ptr<net::tnet> net;
  std::unique_ptr<tutil> util;
  std::unique_ptr<MediaManagerService> mme;

  // The overlay's worker threads; made and freed by the overlay node.
  TThread* put = nullptr;
  TThread* get = nullptr;
  TThread* peer = nullptr;
  TThread* torrent = nullptr;
  TThread* router = nullptr;
  TThread* sync = nullptr;
  TThread* scanner = nullptr;
  TThread* terminator = nullptr;

  // Set by the supernode link and the identity thread; read by no part.
  std::atomic<bool> cambiato_search{false};
  // Own identifier text read by the supernode link thread.
  std::string mypgui;
  // Banned addresses; made on first use by the overlay.
  std::unique_ptr<TNapCmdList> lista_banned_ip;

  // The slot factories, registered by the program's main block before init.
  ServiceFactories factories;

  // The screen size in pixels for the report's resolution line; the user
  // interface fills it. Without it the line reads "0x0".
  std::function<std::pair<double, double>()> screen_size;

  // Where PGPHeader reads the OS release; tests point it at a fixture.
  std::string os_release_path = "/etc/os-release";

 private:
  // Waits until the identity thread reports itself initialised; throws when
  // it ends first.
  void WaitForIdentity();
  // Serves the main-thread loop while the store's sign-out waits for its confirmation, at most
  // kStopSignOutWait; returns at once without an installed loop on this thread.
  void WaitForSignOut();

  bool socket_interface_loaded_ = false;
  // The write of "resources.bin" that init(kHandedBack) left running; it uses
  // `fs`, so it ends before fs goes.
  std::future<void> store_write_;
  // The copy that StageStoreWrite started, until init takes it.
  std::future<StagedResource> staged_store_;
};

// The process object, made on first use.
tprocess& process();

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_PROCESS_H_
