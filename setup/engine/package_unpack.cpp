#include "setup/engine/package_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/unique_fd.h"
#include "setup/engine/placement.h"

namespace taliq::setup {

namespace {

constexpr zip_uint8_t kUnixOs = ZIP_OPSYS_UNIX;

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

struct Entry {
  zip_uint64_t index;
  std::string name;  // without the trailing "/" of folders
  bool folder;
  bool executable;
  uint64_t size;
};

// Opens (making when missing) the folder `parts` below `root`, one component
// at a time and never through a link.
Fd OpenFolder(int root, const std::vector<std::string_view>& parts, size_t count) {
  Fd current(::dup(root));
  for (size_t i = 0; i < count && current.get() >= 0; ++i) {
    const std::string part(parts[i]);
    if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    current =
        Fd(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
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
  int zip_error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zip_error));
  if (!archive) {
    result.error = "the package is not a readable ZIP archive";
    return result;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<Entry> entries;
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
    const std::string name = st.name;
    if (!IsSafeEntryName(name)) {
      result.error = "refused entry name: " + name;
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
        result.error = "refused special entry: " + name;
        return result;
      }
      if ((type == S_IFDIR) != folder && type != 0) {
        result.error = "refused entry whose kind does not match its name: " + name;
        return result;
      }
    }
    declared += st.size;
    if (declared > max_total) {
      result.error = "the package unpacks to more than its catalogue declares";
      return result;
    }
    entries.push_back({index, folder ? name.substr(0, name.size() - 1) : name, folder,
                       (mode & 0111) != 0, st.size});
  }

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

  std::vector<char> buffer(1 << 18);
  for (const Entry& entry : entries) {
    if (stop.stop_requested()) {
      result.error = "cancelled";
      return result;
    }
    const std::vector<std::string_view> parts = Components(entry.name);
    const std::string top(parts.front());
    bool known = false;
    for (const std::string& t : result.top_level) known = known || t == top;
    if (!known) result.top_level.push_back(top);
    Fd parent = OpenFolder(root.get(), parts, entry.folder ? parts.size() : parts.size() - 1);
    if (parent.get() < 0) {
      result.error = "cannot make the folder of " + entry.name;
      return result;
    }
    if (entry.folder) continue;
    const std::string leaf(parts.back());
    Fd out(::openat(parent.get(), leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    entry.executable ? 0755 : 0644));
    if (out.get() < 0) {
      result.error = "cannot create " + entry.name;
      return result;
    }
    ::fchmod(out.get(), entry.executable ? 0755 : 0644);
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), entry.index, 0));
    if (!in) {
      result.error = "cannot read " + entry.name;
      return result;
    }
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        result.error = "damaged entry (CRC or data error): " + entry.name;
        return result;
      }
      if (n == 0) break;
      result.bytes += static_cast<uint64_t>(n);
      if (result.bytes > max_total) {
        result.error = "the package unpacks to more than its catalogue declares";
        return result;
      }
      for (zip_int64_t written = 0; written < n;) {
        const ssize_t w =
            ::write(out.get(), buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          result.error = "cannot write " + entry.name;
          return result;
        }
        written += w;
      }
      if (progress) progress(result.bytes, declared);
    }
  }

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
