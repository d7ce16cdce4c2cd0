#include "setup/engine/package_unpack.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "foundation/checksums.h"
#include "platform/unique_fd.h"
#include "setup/engine/entry_writers.h"
#include "setup/engine/placement.h"
#include "setup/engine/zip_data_offsets.h"

namespace taliq::setup {

namespace {

constexpr zip_uint8_t kUnixOs = ZIP_OPSYS_UNIX;
// Entries up to this size are filled by the workers (deflated ones inflated
// whole in memory, within the workers' budget); larger ones by the creating
// thread, their pages let go as it goes.
constexpr uint64_t kWholeEntryLimit = EntryWriters::kDefaultBudget;
// How often the pages under a large entry's inflation are let go, and the
// steps in which a large stored entry is copied: both bound what the entry
// holds in memory.
constexpr auto kReleasePeriod = std::chrono::milliseconds(2);
constexpr uint64_t kCopyStep = uint64_t{2} << 20;
// The archive's pages are let go in steps of this many bytes, below the
// oldest entry the workers have not filled yet, or at most this far behind
// the entry being handed out when a worker lags (it reads its entry's pages
// back, which stay until the end: at most its entry).
constexpr uint64_t kReleaseStep = uint64_t{2} << 20;
constexpr uint64_t kReleaseLag = uint64_t{2} << 20;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

using Fd = platform::UniqueFd;

std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    parts.push_back(name.substr(0, slash));
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

bool ReservedTopLevel(std::string_view top) {
  return top.front() == '.' || top == "cache" || top == "sync" || top == "transactions" ||
         top == "version.ini" || top == "resources.bin";
}

// How an entry's bytes reach its file.
enum class Route {
  kFolder,
  kWorkers,  // checked (and inflated whole) by the workers, from the mapping
  kLarge,    // by this thread: inflated into the file's own mapping, or copied
  kStream,   // through libzip: other methods, encryption, or no data offset known
};

struct Entry {
  zip_uint64_t index;
  std::string name;  // without the trailing "/" of folders
  bool executable;
  uint64_t size;
  Route route;
  PackedEntry data;  // kWorkers, kLarge: the raw bytes in the mapping
};

// The whole archive, mapped read-only. The package is the engine's own file
// in its transactions folder, which nothing truncates while it is unpacked.
// Its pages come in as they are read and are let go again behind the
// unpacking (Release), so the package never counts whole in the program's
// memory. libzip reads the same open file through a stream of its own
// (Stream), whose reads take none of the program's memory.
class Mapping {
 public:
  explicit Mapping(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat st;
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      return;
    }
    void* data =
        ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (data == MAP_FAILED) return;
    // Every byte is read: the kernel reads the file ahead into its cache.
    ::madvise(data, static_cast<size_t>(st.st_size), MADV_WILLNEED);
    bytes_ = std::span(static_cast<const uint8_t*>(data), static_cast<size_t>(st.st_size));
  }
  ~Mapping() {
    if (!bytes_.empty()) ::munmap(const_cast<uint8_t*>(bytes_.data()), bytes_.size());
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // A stream of the mapped file, owned by the caller, or null. It shares
  // the file's position with nothing this class uses.
  FILE* Stream() const {
    if (bytes_.empty()) return nullptr;
    Fd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) return nullptr;
    FILE* stream = ::fdopen(copy.get(), "rb");
    if (stream != nullptr) copy.release();
    return stream;
  }

  std::span<const uint8_t> bytes() const { return bytes_; }

  // Lets go of the whole pages among the bytes [from, to). Reading them
  // later is still right: the mapping is private and never written, so a
  // page let go is read again from the file (another thread may be reading
  // it at that moment).
  void Release(uint64_t from, uint64_t to) const {
    to = std::min<uint64_t>(to, bytes_.size());
    if (from < to) ReleasePages(bytes_.data() + from, to - from);
  }

 private:
  const Fd fd_;
  std::span<const uint8_t> bytes_;
};

// The process's umask. umask() can only read it by changing it, which other
// threads would see; /proc tells it as it stands.
std::optional<mode_t> CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return std::nullopt;
}

// The folders of the previous entry, kept open: archives list a folder's
// entries together, so each folder is made and opened once, and never
// through a link.
class FolderWalk {
 public:
  explicit FolderWalk(int root) : root_(root) {}

  // The handle of the folder made of the first `count` of `parts` (made
  // when missing), or -1.
  int Open(const std::vector<std::string_view>& parts, size_t count) {
    size_t same = 0;
    while (same < names_.size() && same < count && names_[same] == parts[same]) ++same;
    names_.resize(same);
    handles_.resize(same);
    for (size_t i = same; i < count; ++i) {
      const int parent = i == 0 ? root_ : handles_.back().get();
      std::string part(parts[i]);
      if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
      Fd folder(::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.get() < 0) return -1;
      names_.push_back(std::move(part));
      handles_.push_back(std::move(folder));
    }
    return count == 0 ? root_ : handles_[count - 1].get();
  }

 private:
  const int root_;
  std::vector<std::string> names_;
  std::vector<Fd> handles_;
};

enum class LargeOutcome { kDone, kDamaged, kUnwritable, kUnsupported };

// Lets go of the pages of two ranges every kReleasePeriod while it lives.
// libdeflate inflates a whole entry in one call, and every page it reads
// from the archive and writes to the file's shared mapping would otherwise
// stay in the program's memory until it returns; letting them go under it
// is safe for the kinds of memory ReleasePages takes.
class PageReleaser {
 public:
  PageReleaser(std::span<const uint8_t> in, std::span<const uint8_t> out)
      : thread_([this, in, out](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, stop, kReleasePeriod, [] { return false; }) &&
                 !stop.stop_requested()) {
            ReleasePages(in.data(), in.size());
            ReleasePages(out.data(), out.size());
          }
        }) {}

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts after what it uses, and is stopped first
};

// Inflates a large entry straight into its file through a shared mapping
// with libdeflate, the fastest inflater there is, while its pages are let
// go. The blocks are reserved first: a full disk must fail here, not as a
// fault while writing the mapping. kUnsupported when the file system cannot
// take it this way. A damaged entry leaves part of its bytes in the file;
// the failed package's staging folder goes with them.
LargeOutcome InflateIntoFile(int fd, const PackedEntry& entry) {
  if (::fallocate(fd, 0, 0, static_cast<off_t>(entry.size)) != 0) return LargeOutcome::kUnsupported;
  void* out = ::mmap(nullptr, entry.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (out == MAP_FAILED) return LargeOutcome::kUnsupported;
  bool good;
  {
    const PageReleaser releaser(entry.packed,
                                std::span(static_cast<const uint8_t*>(out), entry.size));
    good = InflateEntry(entry, static_cast<uint8_t*>(out));
  }
  ::munmap(out, entry.size);
  return good ? LargeOutcome::kDone : LargeOutcome::kDamaged;
}

// Copies a large stored entry to its file in steps, checking its CRC and
// letting the archive's pages go behind it. A damaged entry leaves its
// bytes in the file, like InflateIntoFile.
LargeOutcome CopyIntoFile(int fd, const PackedEntry& entry) {
  uint32_t crc = 0;
  for (uint64_t at = 0; at < entry.size; at += kCopyStep) {
    const uint64_t n = std::min(kCopyStep, entry.size - at);
    const uint8_t* bytes = entry.packed.data() + at;
    crc = Crc32Update(crc, bytes, n);
    if (!WriteAll(fd, bytes, n)) return LargeOutcome::kUnwritable;
    ReleasePages(bytes, n);
  }
  return crc == entry.crc ? LargeOutcome::kDone : LargeOutcome::kDamaged;
}

// The route of a file entry whose libzip record is `st`.
Route FileRoute(const zip_stat_t& st, uint64_t offset, std::span<const uint8_t> archive) {
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                   ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  if ((st.valid & kNeeded) != kNeeded || st.encryption_method != ZIP_EM_NONE ||
      offset == kNoDataOffset || offset > archive.size() ||
      st.comp_size > archive.size() - offset) {
    return Route::kStream;
  }
  if ((st.comp_method == ZIP_CM_STORE && st.comp_size == st.size) ||
      st.comp_method == ZIP_CM_DEFLATE) {
    return st.size <= kWholeEntryLimit ? Route::kWorkers : Route::kLarge;
  }
  return Route::kStream;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string_view path = name;
  if (path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  const std::vector<std::string_view> parts = Components(path);
  for (const std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return !ReservedTopLevel(parts.front());
}

uint64_t UnpackCap(int64_t declared) {
  const uint64_t base = declared > 0 ? static_cast<uint64_t>(declared) : 0;
  return base + base / 16 + (1u << 20);
}

UnpackResult ExtractPackage(const std::string& zip_path, const std::string& product_folder,
                            uint64_t max_total, const UnpackProgress& progress,
                            std::stop_token stop) {
  UnpackResult result;
  // Declared before the archive, which reads from it until it is discarded.
  const Mapping mapping(zip_path);
  const std::span<const uint8_t> bytes = mapping.bytes();
  // libzip reads the archive through a stream of the mapping's own file.
  const auto open_archive = [&mapping]() -> std::unique_ptr<zip_t, ZipCloser> {
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    zip_source_t* source = nullptr;
    if (FILE* stream = mapping.Stream(); stream != nullptr) {
      source = zip_source_filep_create(stream, 0, -1, &zip_error);
      if (source == nullptr) std::fclose(stream);
    }
    std::unique_ptr<zip_t, ZipCloser> opened(
        source != nullptr ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zip_error)
                          : nullptr);
    zip_error_fini(&zip_error);
    if (!opened && source != nullptr) zip_source_free(source);
    return opened;
  };
  std::unique_ptr<zip_t, ZipCloser> archive = open_archive();
  if (!archive) {
    result.error = "the package is not a readable ZIP archive";
    return result;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<Entry> entries;
  std::vector<zip_stat_t> stats;
  // Views of libzip's own names, which live as long as the archive.
  std::vector<std::string_view> names;
  entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  stats.reserve(entries.capacity());
  names.reserve(entries.capacity());
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      result.error = "an entry cannot be read";
      return result;
    }
    const std::string_view name = st.name;
    if (!IsSafeEntryName(name)) {
      result.error = "refused entry name: " + std::string(name);
      return result;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes);
    const bool folder = name.back() == '/';
    mode_t mode = 0;
    if (opsys == kUnixOs) {
      mode = static_cast<mode_t>(attributes >> 16);
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) {
        result.error = "refused special entry: " + std::string(name);
        return result;
      }
      if ((type == S_IFDIR) != folder && type != 0) {
        result.error = "refused entry whose kind does not match its name: " + std::string(name);
        return result;
      }
    }
    declared += st.size;
    if (declared > max_total) {
      result.error = "the package unpacks to more than its catalogue declares";
      return result;
    }
    entries.push_back({index,
                       std::string(folder ? name.substr(0, name.size() - 1) : name),
                       (mode & 0111) != 0,
                       st.size,
                       folder ? Route::kFolder : Route::kStream,
                       {}});
    stats.push_back(st);
    names.push_back(name);
  }
  const std::vector<uint64_t> offsets = FindEntryDataOffsets(
      bytes, names, [&mapping](uint64_t from, uint64_t to) { mapping.Release(from, to); });
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    if (entry.route == Route::kFolder) continue;
    entry.route = FileRoute(stats[i], offsets[i], bytes);
    if (entry.route == Route::kStream) continue;
    entry.data = {bytes.subspan(offsets[i], stats[i].comp_size),
                  stats[i].comp_method == ZIP_CM_DEFLATE, stats[i].size, stats[i].crc};
  }
  // Every entry's record is taken. What served only to make them goes, and
  // so does libzip's directory (hundreds of bytes an entry) unless an entry
  // is read through libzip; a large entry that cannot be written through a
  // mapping opens the archive again. The heap gives the freed pages back
  // before the workers start.
  std::vector<zip_stat_t>().swap(stats);
  std::vector<std::string_view>().swap(names);
  if (std::none_of(entries.begin(), entries.end(),
                   [](const Entry& entry) { return entry.route == Route::kStream; })) {
    archive.reset();
  }
  ::malloc_trim(0);
  // The checks above read every entry's header; the data is read again
  // entry by entry.
  mapping.Release(0, bytes.size());
  uint64_t released = 0;
  // Below this, every entry was filled before its pages were last let go.
  // Pages let go while a lagging worker still read them come back as it
  // reads; they are let go again once every entry below them is filled.
  uint64_t settled = 0;
  // Lets go of the archive below `entry`, just handed out or filled, and
  // below every entry the workers still read, or at most kReleaseLag behind
  // `entry` when a worker lags.
  const auto release_behind = [&](const Entry& entry, EntryWriters& writers) {
    if (entry.data.packed.empty()) return;
    const auto offset_of = [&](const Entry& e) {
      return static_cast<uint64_t>(e.data.packed.data() - bytes.data());
    };
    uint64_t to = offset_of(entry);
    if (entry.route == Route::kLarge) to += entry.data.packed.size();
    if (to < released + kReleaseStep) return;
    uint64_t filled_below = to;
    if (const size_t oldest = writers.OldestPending(); oldest != SIZE_MAX) {
      filled_below = std::min(to, offset_of(entries[oldest]));
    }
    to = std::max(filled_below, to - std::min(to, kReleaseLag));
    if (filled_below > settled) {
      mapping.Release(settled, filled_below);
      settled = filled_below;
    }
    const uint64_t from = std::max(released, settled);
    if (to > from) mapping.Release(from, to);
    released = std::max(released, to);
  };

  // Extraction goes to a staging folder of our own, so nothing in the
  // product folder changes until the whole package is out.
  std::string staging_template = product_folder + ".unpack-XXXXXX";
  if (::mkdtemp(staging_template.data()) == nullptr) {
    result.error = "cannot make the staging folder";
    return result;
  }
  const std::filesystem::path staging = staging_template;
  struct Cleanup {
    std::filesystem::path path;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{staging};
  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    result.error = "cannot open the staging folder";
    return result;
  }

  // A umask that keeps every bit of 0755 lets the modes be set by the
  // creating call alone.
  const std::optional<mode_t> mask = CurrentUmask();
  const bool modes_at_open = mask && (*mask & 0755) == 0;
  FolderWalk folders(root.get());
  std::unordered_set<std::string> tops;
  std::vector<char> buffer;
  uint64_t written_here = 0;  // by this thread; the workers count their own
  // This thread makes every folder and file in archive order and leaves
  // most of the filling to the workers; it spends much of its time in the
  // kernel, so they get every core.
  EntryWriters writers(std::max(1u, std::thread::hardware_concurrency()),
                       EntryWriters::kDefaultBudget, /*release_packed=*/true);
  const auto add_written = [&](uint64_t n) {
    written_here += n;
    if (written_here + writers.written() > max_total) {
      result.error = "the package unpacks to more than its catalogue declares";
      return false;
    }
    if (progress) progress(written_here + writers.written(), declared);
    return true;
  };
  for (size_t order = 0; order < entries.size(); ++order) {
    const Entry& entry = entries[order];
    if (stop.stop_requested()) {
      result.error = "cancelled";
      return result;
    }
    if (writers.failed()) break;
    const std::vector<std::string_view> parts = Components(entry.name);
    std::string top(parts.front());
    if (tops.insert(top).second) result.top_level.push_back(std::move(top));
    const bool folder = entry.route == Route::kFolder;
    const int parent = folders.Open(parts, folder ? parts.size() : parts.size() - 1);
    if (parent < 0) {
      result.error = "cannot make the folder of " + entry.name;
      return result;
    }
    if (folder) continue;
    const std::string leaf(parts.back());
    const mode_t mode = entry.executable ? 0755 : 0644;
    Fd out(
        ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
      result.error = "cannot create " + entry.name;
      return result;
    }
    if (!modes_at_open) ::fchmod(out.get(), mode);
    if (entry.route == Route::kWorkers) {
      writers.Write(std::move(out), entry.data, order, entry.name);
      release_behind(entry, writers);
      if (progress) progress(written_here + writers.written(), declared);
      continue;
    }
    writers.Flush();
    if (entry.route == Route::kLarge) {
      const LargeOutcome outcome = entry.data.deflated ? InflateIntoFile(out.get(), entry.data)
                                                       : CopyIntoFile(out.get(), entry.data);
      if (outcome == LargeOutcome::kDamaged) {
        result.error = "damaged entry (CRC or data error): " + entry.name;
        return result;
      }
      if (outcome == LargeOutcome::kUnwritable) {
        result.error = "cannot write " + entry.name;
        return result;
      }
      if (outcome == LargeOutcome::kDone) {
        release_behind(entry, writers);
        if (!add_written(entry.size)) return result;
        continue;
      }
    }
    if (!archive) archive = open_archive();
    std::unique_ptr<zip_file_t, ZipFileCloser> in(
        archive ? zip_fopen_index(archive.get(), entry.index, 0) : nullptr);
    if (!in) {
      result.error = "cannot read " + entry.name;
      return result;
    }
    buffer.resize(1 << 18);
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        result.error = "damaged entry (CRC or data error): " + entry.name;
        return result;
      }
      if (n == 0) break;
      if (!add_written(static_cast<uint64_t>(n))) return result;
      if (!WriteAll(out.get(), reinterpret_cast<const uint8_t*>(buffer.data()),
                    static_cast<uint64_t>(n))) {
        result.error = "cannot write " + entry.name;
        return result;
      }
    }
  }
  if (std::string error = writers.Finish(); !error.empty()) {
    result.error = std::move(error);
    return result;
  }
  result.bytes = written_here + writers.written();
  if (progress) progress(result.bytes, declared);

  cleanup.keep = true;
  result.staging = staging.string();
  result.ok = true;
  return result;
}

UnpackResult UnpackPackage(const std::string& zip_path, const std::string& product_folder,
                           uint64_t max_total, const UnpackProgress& progress,
                           std::stop_token stop) {
  UnpackResult result = ExtractPackage(zip_path, product_folder, max_total, progress, stop);
  if (!result.ok) return result;
  const std::filesystem::path staging = result.staging;
  const std::filesystem::path product = product_folder;
  for (const std::string& top : result.top_level) {
    if (PlaceAtomically(staging / top, product / top, nullptr) != PlaceResult::kPlaced) {
      result.ok = false;
      result.error = "cannot place " + top;
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  result.staging.clear();
  return result;
}

}  // namespace taliq::setup
