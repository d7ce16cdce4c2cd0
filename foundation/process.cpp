#include "foundation/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/agent.h"
#include "foundation/application_table.h"
#include "foundation/checksums.h"
#include "foundation/lists.h"
#include "foundation/number_format.h"
#include "foundation/paths.h"
#include "foundation/random.h"
#include "foundation/socket_interface.h"
#include "foundation/text_clean.h"
#include "platform/held_temp_file.h"
#include "platform/main_thread.h"
#include "platform/unique_fd.h"

namespace taliq {
namespace {

struct RegisteredResource {
  std::span<const uint8_t> bytes;
  std::optional<uint32_t> crc;  // the bytes' CRC-32 when known ahead
};

struct ResourceRegistry {
  std::mutex mutex;
  std::map<std::string, RegisteredResource, std::less<>> entries;
};

ResourceRegistry& Resources() {
  static ResourceRegistry registry;
  return registry;
}

std::optional<RegisteredResource> FindRegisteredResource(std::string_view name) {
  ResourceRegistry& registry = Resources();
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(name);
  if (it == registry.entries.end()) return std::nullopt;
  return it->second;
}

std::string Trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// Removes the last `count` code points of UTF-8 `text` (all of it when shorter).
void DropLastCodePoints(std::string& text, size_t count) {
  while (count > 0 && !text.empty()) {
    size_t pos = text.size() - 1;
    while (pos > 0 && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) --pos;
    text.erase(pos);
    --count;
  }
}

// Code points counted as DropLastCodePoints drops them: by their lead bytes.
size_t LeadByteCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

EResNotFound::EResNotFound(std::string_view name)
    : std::runtime_error("Resource " + std::string(name) + " not found") {}

void RegisterProgramResource(std::string_view name, std::span<const uint8_t> bytes,
                             std::optional<uint32_t> crc) {
  ResourceRegistry& registry = Resources();
  std::lock_guard lock(registry.mutex);
  registry.entries.insert_or_assign(std::string(name), RegisteredResource{bytes, crc});
}

void UnregisterProgramResource(std::string_view name) {
  ResourceRegistry& registry = Resources();
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(name);
  if (it != registry.entries.end()) registry.entries.erase(it);
}

std::optional<std::span<const uint8_t>> FindProgramResource(std::string_view name) {
  ResourceRegistry& registry = Resources();
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(name);
  if (it == registry.entries.end()) return std::nullopt;
  return it->second.bytes;
}

std::optional<ExecutableRange> LocateInExecutable(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0) return std::nullopt;
  std::ifstream maps("/proc/self/maps");
  const auto first = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t last = first + bytes.size();
  for (std::string line; std::getline(maps, line);) {
    // start-end perms offset major:minor inode path
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &start, &end, perms, &offset,
                    &major, &minor, &inode) != 7) {
      continue;
    }
    if (first < start || last > end) continue;
    if (inode != exe.st_ino || makedev(major, minor) != exe.st_dev) return std::nullopt;
    return ExecutableRange{offset + (first - start), bytes.size()};
  }
  return std::nullopt;
}

namespace {

using platform::UniqueFd;

// The CRC-32 of `size` bytes of `fd` from `offset`; nothing on a short read.
std::optional<uint32_t> FileCrc(int fd, uint64_t offset, uint64_t size) {
  std::vector<char> buffer(1 << 20);
  uint32_t crc = 0;
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    crc = Crc32Update(crc, buffer.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return crc;
}

// Copies `range` of the executable into `out` inside the kernel; false when
// the kernel cannot (the caller then writes from memory).
bool CopyFromExecutable(const ExecutableRange& range, int out) {
  UniqueFd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (exe.get() < 0) return false;
  loff_t in_offset = static_cast<loff_t>(range.offset);
  uint64_t left = range.size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(exe.get(), &in_offset, out, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "Cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

namespace {

// The folder part of `path`, with its "/"; "./" for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Whether the file at `path` holds exactly `resource`'s bytes (which lie at `range` of the
// executable when given).
bool HoldsAlready(const std::string& path, const RegisteredResource& resource,
                  const std::optional<ExecutableRange>& range) {
  const std::span<const uint8_t> bytes = resource.bytes;
  UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (old.get() < 0 || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != bytes.size()) {
    return false;
  }
  // With the CRC known ahead only the file is read.
  if (resource.crc) return FileCrc(old.get(), 0, bytes.size()) == resource.crc;
  // The two reads are independent: the file's CRC runs beside the wanted one, which
  // halves the wait of a repeat start.
  std::future<std::optional<uint32_t>> found = std::async(
      std::launch::async, [fd = old.get(), size = bytes.size()] { return FileCrc(fd, 0, size); });
  std::optional<uint32_t> wanted;
  if (range) {
    UniqueFd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (exe.get() >= 0) wanted = FileCrc(exe.get(), range->offset, range->size);
  }
  if (!wanted) wanted = Crc32Update(0, bytes.data(), bytes.size());
  return found.get() == wanted;
}

// A new file in `folder` with `bytes`, under a held temporary name.
StagedResource StageCopy(std::span<const uint8_t> bytes,
                         const std::optional<ExecutableRange>& range, const std::string& folder) {
  std::string temp = folder + ".resources-XXXXXX.part";
  // Held until it has its name: another program's start-up clean-up leaves it alone meanwhile.
  UniqueFd out = platform::CreateHeldTempFile(temp, 5);
  if (out.get() < 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot create " + temp);
  }
  // A second descriptor keeps the hold past the close below, which must come before the
  // rename because it may report a failed write.
  StagedResource staged(temp, ::dup(out.get()));
  if (!staged.made()) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "Cannot write " + temp);
  }
  if (::fchmod(out.get(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot write " + temp);
  }
  if (!range || !CopyFromExecutable(*range, out.get())) {
    if (::ftruncate(out.get(), 0) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot write " + temp);
    }
    WriteAll(out.get(), bytes, temp);
  }
  if (::close(out.release()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot write " + temp);
  }
  return staged;
}

// Renames `staged` over `path`; a copy that cannot be renamed is removed.
void PutInPlace(StagedResource& staged, const std::string& path) {
  if (::rename(staged.temp().c_str(), path.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot replace " + path);
  }
  staged.Release();
}

}  // namespace

StagedResource::~StagedResource() { Drop(); }

StagedResource::StagedResource(StagedResource&& other) noexcept
    : temp_(std::move(other.temp_)), hold_(std::exchange(other.hold_, -1)) {
  other.temp_.clear();
}

StagedResource& StagedResource::operator=(StagedResource&& other) noexcept {
  if (this != &other) {
    Drop();
    temp_ = std::move(other.temp_);
    other.temp_.clear();
    hold_ = std::exchange(other.hold_, -1);
  }
  return *this;
}

void StagedResource::Release() {
  if (hold_ >= 0) ::close(hold_);
  hold_ = -1;
  temp_.clear();
}

void StagedResource::Drop() {
  // Removed while still held, so no other program's clean-up meets it half-gone.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  Release();
}

StagedResource StageProgramResource(std::string_view name, const std::string& folder) {
  std::optional<std::span<const uint8_t>> bytes = FindProgramResource(name);
  if (!bytes) throw EResNotFound(name);
  return StageCopy(*bytes, LocateInExecutable(*bytes), folder);
}

bool WriteProgramResource(std::string_view name, const std::string& path) {
  return WriteProgramResource(name, path, StagedResource());
}

bool WriteProgramResource(std::string_view name, const std::string& path, StagedResource staged) {
  const std::optional<RegisteredResource> resource = FindRegisteredResource(name);
  if (!resource) throw EResNotFound(name);
  const std::span<const uint8_t> bytes = resource->bytes;
  const std::optional<ExecutableRange> range = LocateInExecutable(bytes);
  // An unchanged file stays as it is: other programs may be reading it.
  if (HoldsAlready(path, *resource, range)) return false;
  // A new file beside the old one, renamed over it: a program that opens
  // the path always finds a whole store.
  const std::string folder = FolderOf(path);
  if (!staged.made() || FolderOf(staged.temp()) != folder) {
    staged = StageCopy(bytes, range, folder);
  }
  PutInPlace(staged, path);
  return true;
}

void ResourceBinInit() {
  if (ResourceBin) return;
  tprocess& p = process();
  if (!p.fs) return;
  auto reader = std::make_unique<TResources>();
  reader->Open(p.fs->GetTransactionsFolder() + std::string(kResourcesBinFile));
  ResourceBin = std::move(reader);
}

uint32_t ProcessBuildNumber(std::string_view version) {
  for (int i = 0; i < 3; ++i) {
    size_t dot = version.find('.');
    if (dot != std::string_view::npos) version.remove_prefix(dot + 1);
  }
  std::string_view digits = version;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 1;
  return static_cast<uint32_t>(value);
}

std::string OsReleaseVersion(std::string_view os_release_text) {
  std::string result;
  std::istringstream lines{std::string(os_release_text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    result = value;
  }
  return result;
}

MediaNameParts estrai_titolo_artista_album_da_stringa(std::string_view name) {
  std::string n = ExtractFileName(name);
  std::string ext = ExtractFileExt(n);
  n.erase(n.size() - ext.size());

  size_t hyphens = 0;
  for (char c : n) hyphens += c == '-';
  if (n.size() > 1) {
    size_t next = n.find('-', 1);
    if (next != std::string::npos && n.substr(1, next - 1) == " ") hyphens = 0;
  }

  MediaNameParts parts;
  size_t first = n.find('-');
  if (hyphens == 1) {
    parts.artist = n.substr(0, first);
    parts.title = n.substr(first + 1);
  } else if (hyphens >= 2) {
    size_t second = n.find('-', first + 1);
    parts.artist = n.substr(0, first);
    parts.album = n.substr(first + 1, second - first - 1);
    parts.title = n.substr(second + 1);
  } else {
    parts.title = n;
  }
  if (parts.title.empty()) parts.title = n;
  parts.artist = StripBrackets(parts.artist);
  parts.album = StripBrackets(parts.album);
  parts.title = StripBrackets(parts.title);
  return parts;
}

tprocess::tprocess() = default;
tprocess::~tprocess() = default;

tprocess& process() {
  static tprocess instance;
  return instance;
}

void tprocess::init(StoreWrite store) {
  // This start writes the file again; a write an earlier one handed back must not rename its
  // copy over this one's. A copy staged for this start is kept out of that.
  std::future<StagedResource> staged = std::move(staged_store_);
  SettleStoreWrite();
  if (!util) {
    util = std::make_unique<tutil>();
    util->init_vars();
  }
  if (!os) os = std::make_unique<tos>();
  if (!net) {
    net = std::make_unique<net::tnet>();
    net->init_vars();
  }
  // Retried on a later init when an earlier one could not load it, so that no
  // service after the network settings ever starts without sockets.
  if (!socket_interface_loaded_) {
    net::NameResolutionLock();
    net::LoadSocketInterfaceOrRaise();
    socket_interface_loaded_ = true;
    net::LSWSAStartup(0x0202, net::ProcessWSAData());
  }
  if (!zelk && factories.zelk) {
    zelk = factories.zelk();
    if (zelk) {
      zelk->init_vars();
      try {
        const uint32_t ip = zelk->GetLocalIp();
        zelk->SetLanIp(ip, zelk->ipint_to_dotstring(ip));
      } catch (...) {
        zelk->SetLanIp(0, "0.0.0.0");
      }
      zelk->buildno = ProcessBuildNumber(kOverlayAgentVersion);
      zelk->minutes_idle = 0;
    }
  }
  if (!fs && factories.fs) {
    fs = factories.fs();
    if (fs) fs->init_vars();
  }
  // The image store is written while the services below start: the copy is
  // the kernel's work, and nothing reads the store before the end of init
  // (or, handed back, before OpenHandedBackStore).
  if (fs) {
    const std::string application = fs->GetApplicationFolder();
    for (const char* name : {"sync", "cache", "transactions"}) {
      MakePrivateFolder(application + name);
    }
    store_write_ =
        std::async(std::launch::async, [files = fs.get(), staged = std::move(staged)]() mutable {
          const std::string path = files->GetTransactionsFolder() + std::string(kResourcesBinFile);
          StagedResource copy;
          if (staged.valid()) {
            try {
              copy = staged.get();
            } catch (...) {
              // The copy ahead failed; the write below makes its own and reports its failure.
            }
          }
          if (copy.made()) {
            WriteProgramResource(kResourcesBinResource, path, std::move(copy));
          } else {
            files->ExportObjectToFile(kResourcesBinResource, path);
          }
        });
  }
  if (!fs_popup && factories.fs) {
    fs_popup = factories.fs();
    if (fs_popup) fs_popup->init_vars();
  }
  if (!mme && factories.mme) mme = factories.mme();
  if (!uid && factories.uid) {
    uid = factories.uid();
    if (uid) WaitForIdentity();
  }
  if (!url && factories.url) {
    url = factories.url();
    if (url) url->init_vars();
  }

  if (store == StoreWrite::kWhole) OpenHandedBackStore();
}

void tprocess::OpenHandedBackStore() {
  if (!store_write_.valid()) return;
  std::future<void> write = std::move(store_write_);
  write.get();
  ResourceBinInit();
}

void tprocess::StageStoreWrite(const std::string& transactions_folder) {
  SettleStoreWrite();
  staged_store_ = std::async(std::launch::async, [transactions_folder] {
    MakePrivateFolder(transactions_folder);
    return StageProgramResource(kResourcesBinResource, transactions_folder);
  });
}

void tprocess::SettleStoreWrite() noexcept {
  if (staged_store_.valid()) {
    std::future<StagedResource> staged = std::move(staged_store_);
    try {
      staged.get();
    } catch (...) {
      // A copy nobody takes; a failed one left nothing behind.
    }
  }
  if (!store_write_.valid()) return;
  std::future<void> write = std::move(store_write_);
  try {
    write.get();
  } catch (...) {
    // Whoever waits here is leaving or about to write the file again.
  }
}

void tprocess::WaitForSignOut() {
  // The upload's confirmation, or the store's own time-out, arrives through the loop.
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr || !main_thread->IsMainThread()) return;
  const auto deadline = std::chrono::steady_clock::now() + kStopSignOutWait;
  while (uid->logout_pending() && !uid->Finished() && std::chrono::steady_clock::now() < deadline) {
    main_thread->ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void tprocess::WaitForIdentity() {
  uid->WaitForStart();
  if (!uid->initialized()) {
    throw std::runtime_error("The identity store ended before it was initialised");
  }
}

void tprocess::done() {
  SettleStoreWrite();
  if (uid && uid->fauth()) {
    uid->logout();
    WaitForSignOut();
  }

  auto guarded = [](const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      // A stop step that fails must not keep the later ones from running.
    }
  };
  // The store's state machine stops before the node goes offline: the disconnect serves
  // synchronous calls while it waits for the network threads, and a sign-in step run there
  // would connect the node again.
  if (uid) guarded([this] { uid->Terminate(); });
  if (zelk) guarded([this] { zelk->disconnect(); });
  if (zelk) guarded([this] { zelk->Terminate(); });
  if (zelk) {
    guarded([this] { zelk->WaitFor(); });
    zelk.reset();
  }
  if (uid) {
    guarded([this] { uid->WaitFor(); });
    uid.reset();
  }
  if (socket_interface_loaded_) {
    guarded([] { net::LSWSACleanup(); });
    guarded([] { net::DestroySocketInterface(); });
    socket_interface_loaded_ = false;
  }
  fs.reset();
  fs_popup.reset();
  os.reset();
  url.reset();
  net.reset();
  util.reset();
  mme.reset();
  ResourceBin.reset();
}

std::string tprocess::PGPHeader() const {
  const TZEMApplication& row = CurrentApplication();
  std::string release;
  {
    std::ifstream in(os_release_path);
    std::stringstream text;
    text << in.rdbuf();
    release = OsReleaseVersion(text.str());
  }
  long long width = 0;
  long long height = 0;
  if (screen_size) {
    auto [w, h] = screen_size();
    width = std::llround(w);
    height = std::llround(h);
  }
  std::string report;
  report += "Software  : " + StripHtmlTags(row.display_name) + "\r\n";
  report += "Version   : " + StripHtmlTags(row.version) + "\r\n";
  report += "Platform  : Linux" + (release.empty() ? std::string() : " " + release) + "\r\n";
  report += "Video Card: " + (mme ? mme->VideoCard() : std::string()) + "\r\n";
  report += "Resolution: " + std::to_string(width) + "x" + std::to_string(height);
  return report;
}

std::string tprocess::CreateGUIDEx(bool Short) {
  uint8_t bytes[16];
  if (!SecureRandomFill(bytes, sizeof(bytes))) {
    throw std::system_error(errno, std::generic_category(), "getrandom failed");
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  if (!Short) text += '{';
  for (int i = 0; i < 16; ++i) {
    if (!Short && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  if (!Short) text += '}';
  return text;
}

std::string tprocess::get_player_displayname(std::string_view filename,
                                             std::string_view estensione) {
  std::string name = ExtractFileName(filename);
  if (name.starts_with("sync_")) name.erase(0, 5);
  MediaNameParts parts = estrai_titolo_artista_album_da_stringa(name);
  std::string artist = Trimmed(parts.artist);
  std::string album = Trimmed(parts.album);
  std::string title = Trimmed(parts.title);
  DropLastCodePoints(name, LeadByteCount(estensione));
  if (!title.empty() && !artist.empty() && !album.empty()) {
    return artist + " - " + album + " - " + title;
  }
  if (!title.empty() && !artist.empty()) return artist + " - " + title;
  return name;
}

std::string tprocess::format_speedW(int32_t bytes_sec, bool AddKB) {
  std::string text =
      bytes_sec > 0 ? FormatFixed(bytes_sec / 1024.0, 2, FormatSettings(), true) : "0.00";
  if (AddKB) text += "KB/sec";
  return text;
}

bool tprocess::IP_excedeedPublishLimit(const TMyList& list, uint32_t ip) {
  int matches = 0;
  for (int i = 0; i < list.Count(); ++i) {
    auto* record = static_cast<const record_search_result*>(list.Get(i));
    if (record != nullptr && record->ip_user == ip && ++matches >= 2) return true;
  }
  return false;
}

bool tprocess::hash_IS_inlist(const TMyList& list, std::string_view hash_sha1, uint16_t crcsha1) {
  try {
    for (int i = 0; i < list.Count(); ++i) {
      auto* record = static_cast<const record_file_library*>(list.Get(i));
      if (record != nullptr && record->crcsha1 == crcsha1 && record->hash_sha1 == hash_sha1) {
        return true;
      }
    }
  } catch (...) {
    return false;
  }
  return false;
}

bool tprocess::is_in_lib_sha1(std::string_view hash_sha1) {
  if (hash_sha1.size() != 20 || !zelk) return false;
  TMyList* shared = zelk->lista_shared();
  if (shared == nullptr) return false;
  return hash_IS_inlist(*shared, hash_sha1, CrcString(hash_sha1));
}

}  // namespace taliq
