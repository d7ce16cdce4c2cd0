#include "setup/engine/package_unpack.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/unique_fd.h"
#include "setup/engine/entry_writers.h"
#include "setup/engine/large_entry.h"
#include "setup/engine/placement.h"
#include "setup/engine/zip_data_offsets.h"

namespace taliq::setup {

namespace {

constexpr zip_uint8_t kUnixOs = ZIP_OPSYS_UNIX;
// Entries up to this size are filled by the workers (deflated ones inflated
// whole in memory, within the workers' budget); larger ones by the creating
// thread (large_entry.h).
constexpr uint64_t kWholeEntryLimit = EntryWriters::kDefaultBudget;
// The archive's pages are let go in steps of this many bytes, below the
// oldest entry the workers have not filled yet, or at most this far behind
// the entry being handed out when a worker lags (it reads its entry's pages
// back, which go again once the oldest entry not filled has passed them).
// Letting pages go stops every thread of the program for a moment, so it
// happens in these steps, never entry by entry.
constexpr uint64_t kReleaseStep = uint64_t{512} << 10;
constexpr uint64_t kReleaseLag = uint64_t{1} << 20;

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
  kLarge,    // by this thread (large_entry.h)
  kStream,   // through libzip: other methods, encryption, or no data offset known
};

// One archive entry, at libzip's index of its place in the list, kept for
// the whole fill: small, and its name in the names buffer shared by all, so
// that thousands of entries neither take much memory nor pin the heap's
// pages between the ones libzip frees.
struct Entry {
  PackedEntry data;    // kWorkers, kLarge: the raw bytes in the mapping; always size and CRC
  uint64_t name_at;    // in the names buffer, with a folder's trailing "/"
  uint32_t name_size;  // without a folder's trailing "/"
  Route route;
  bool executable;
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
// through a link. The handles are shared with the workers that make files
// in them, so that a folder stays open until its files are made.
class FolderWalk {
 public:
  using Handle = std::shared_ptr<const Fd>;

  explicit FolderWalk(Handle root) : root_(std::move(root)) {}

  // The handle of the folder made of the first `count` of `parts` (made
  // when missing), or null.
  Handle Open(const std::vector<std::string_view>& parts, size_t count) {
    size_t same = 0;
    while (same < names_.size() && same < count && names_[same] == parts[same]) ++same;
    names_.resize(same);
    handles_.resize(same);
    for (size_t i = same; i < count; ++i) {
      const int parent = i == 0 ? root_->get() : handles_.back()->get();
      std::string part(parts[i]);
      if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
      auto folder = std::make_shared<const Fd>(
          ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder->get() < 0) return nullptr;
      names_.push_back(std::move(part));
      handles_.push_back(std::move(folder));
    }
    return count == 0 ? root_ : handles_[count - 1];
  }

 private:
  const Handle root_;
  std::vector<std::string> names_;
  std::vector<Handle> handles_;
};

// Whether the workers or this thread may read the entry whose libzip record
// is `st` straight from the mapping, once its data offset is known.
bool Mappable(const zip_stat_t& st) {
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                   ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  return (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
         ((st.comp_method == ZIP_CM_STORE && st.comp_size == st.size) ||
          st.comp_method == ZIP_CM_DEFLATE);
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
  // What the caller's earlier work freed (a download's buffers) goes back
  // before the directory takes its share.
  ::malloc_trim(0);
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
  const zip_int64_t count = std::max<zip_int64_t>(zip_get_num_entries(archive.get(), 0), 0);
  // Every name goes to one buffer, sized first: libzip gives its own.
  uint64_t names_size = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name =
            zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) {
      names_size += std::strlen(name);
    }
  }
  std::string names;
  names.reserve(names_size);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  // The compressed sizes, until the data offsets are known.
  std::vector<uint64_t> packed_sizes(static_cast<size_t>(count));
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
    // The sizes were summed over the same names; a name libzip gives
    // otherwise here cannot be kept.
    if (names.size() + name.size() > names_size || name.size() > UINT32_MAX) {
      result.error = "an entry cannot be read";
      return result;
    }
    const Route route = folder ? Route::kFolder
                        : Mappable(st)
                            ? (st.size <= kWholeEntryLimit ? Route::kWorkers : Route::kLarge)
                            : Route::kStream;
    entries.push_back({{{}, st.comp_method == ZIP_CM_DEFLATE, st.size, st.crc},
                       names.size(),
                       static_cast<uint32_t>(folder ? name.size() - 1 : name.size()),
                       route,
                       (mode & 0111) != 0});
    if (route != Route::kFolder && route != Route::kStream) packed_sizes[i] = st.comp_size;
    names += name;
  }
  // The raw names, as the archive's records carry them.
  const auto raw_name = [&names, &entries](size_t i) {
    const Entry& entry = entries[i];
    const size_t end = i + 1 < entries.size() ? entries[i + 1].name_at : names.size();
    return std::string_view(names).substr(entry.name_at, end - entry.name_at);
  };
  const auto name_of = [&names](const Entry& entry) {
    return std::string_view(names).substr(entry.name_at, entry.name_size);
  };
  // Every entry's record is taken, so libzip's directory (hundreds of bytes
  // an entry) goes before the local headers are walked, unless an entry is
  // read through libzip. An entry that turns out to need libzip after all
  // (its data offset not found) opens the archive again.
  const auto drop_unneeded_archive = [&] {
    if (archive && std::none_of(entries.begin(), entries.end(),
                                [](const Entry& entry) { return entry.route == Route::kStream; })) {
      archive.reset();
    }
    ::malloc_trim(0);
  };
  drop_unneeded_archive();
  {
    std::vector<std::string_view> raw_names(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) raw_names[i] = raw_name(i);
    const std::vector<uint64_t> offsets = FindEntryDataOffsets(
        bytes, raw_names, [&mapping](uint64_t from, uint64_t to) { mapping.Release(from, to); });
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (entry.route != Route::kWorkers && entry.route != Route::kLarge) continue;
      if (offsets[i] == kNoDataOffset || offsets[i] > bytes.size() ||
          packed_sizes[i] > bytes.size() - offsets[i]) {
        entry.route = Route::kStream;
        continue;
      }
      entry.data.packed = bytes.subspan(offsets[i], packed_sizes[i]);
    }
  }
  // What served only to find the data goes; the heap gives the freed pages
  // back before the workers start.
  std::vector<uint64_t>().swap(packed_sizes);
  drop_unneeded_archive();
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
  auto root = std::make_shared<const Fd>(
      ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root->get() < 0) {
    result.error = "cannot open the staging folder";
    return result;
  }

  // A file whose mode the umask keeps whole (0644 under the usual 022) gets
  // it from the creating call alone; the others are set after.
  const std::optional<mode_t> mask = CurrentUmask();
  const auto mode_at_open = [&mask](mode_t mode) { return mask && (*mask & mode) == 0; };
  FolderWalk folders(std::move(root));
  std::unordered_set<std::string> tops;
  std::vector<char> buffer;
  uint64_t written_here = 0;  // by this thread; the workers count their own
  // This thread makes every folder and file in archive order and leaves
  // most of the filling to the workers; it spends much of its time in the
  // kernel, so they get every core.
  EntryWriters writers(std::max(1u, std::thread::hardware_concurrency()));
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
    const std::string_view name = name_of(entry);
    if (stop.stop_requested()) {
      result.error = "cancelled";
      return result;
    }
    if (writers.failed()) break;
    const std::vector<std::string_view> parts = Components(name);
    std::string top(parts.front());
    if (tops.insert(top).second) result.top_level.push_back(std::move(top));
    const bool folder = entry.route == Route::kFolder;
    const FolderWalk::Handle parent = folders.Open(parts, folder ? parts.size() : parts.size() - 1);
    if (!parent) {
      result.error = "cannot make the folder of " + std::string(name);
      return result;
    }
    if (folder) continue;
    const mode_t mode = entry.executable ? 0755 : 0644;
    if (entry.route == Route::kWorkers) {
      // The workers make the files too: creating them one after another
      // here would hold every worker up behind this thread.
      writers.Write({parent, parts.back(), mode, !mode_at_open(mode)}, entry.data, order, name);
      release_behind(entry, writers);
      if (progress) progress(written_here + writers.written(), declared);
      continue;
    }
    const std::string leaf(parts.back());
    // A large entry may be inflated into a shared mapping of its file,
    // which must be readable to be mapped.
    const int access = entry.route == Route::kLarge ? O_RDWR : O_WRONLY;
    Fd out(::openat(parent->get(), leaf.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode));
    if (out.get() < 0) {
      result.error = "cannot create " + std::string(name);
      return result;
    }
    if (!mode_at_open(mode)) ::fchmod(out.get(), mode);
    writers.Flush();
    if (entry.route == Route::kLarge) {
      switch (FillLargeEntry(out.get(), entry.data, add_written)) {
        case LargeOutcome::kDone:
          release_behind(entry, writers);
          continue;
        case LargeOutcome::kDamaged:
          result.error = "damaged entry (CRC or data error): " + std::string(name);
          return result;
        case LargeOutcome::kUnwritable:
          result.error = "cannot write " + std::string(name);
          return result;
        case LargeOutcome::kNoMemory:
          result.error = "out of memory for " + std::string(name);
          return result;
        case LargeOutcome::kRefused:  // add_written said why
          return result;
      }
    }
    if (!archive) archive = open_archive();
    std::unique_ptr<zip_file_t, ZipFileCloser> in(archive ? zip_fopen_index(archive.get(), order, 0)
                                                          : nullptr);
    if (!in) {
      result.error = "cannot read " + std::string(name);
      return result;
    }
    buffer.resize(1 << 18);
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        result.error = "damaged entry (CRC or data error): " + std::string(name);
        return result;
      }
      if (n == 0) break;
      if (!add_written(static_cast<uint64_t>(n))) return result;
      if (!WriteAll(out.get(), reinterpret_cast<const uint8_t*>(buffer.data()),
                    static_cast<uint64_t>(n))) {
        result.error = "cannot write " + std::string(name);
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
