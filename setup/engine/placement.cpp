#include "setup/engine/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/held_temp_file.h"

namespace taliq::setup {
namespace {

namespace fsys = std::filesystem;

bool Exists(const fsys::path& path) {
  std::error_code error;
  return fsys::symlink_status(path, error).type() != fsys::file_type::not_found && !error;
}

bool RemoveAll(const fsys::path& path) {
  std::error_code error;
  fsys::remove_all(path, error);
  return !error;
}

// A rename, or a copy and removal when the two lie on different file
// systems; a partial copy is removed again.
bool Move(const fsys::path& from, const fsys::path& to) {
  std::error_code error;
  fsys::rename(from, to, error);
  if (!error) return true;
  if (error != std::errc::cross_device_link) return false;
  error.clear();
  fsys::copy(from, to, fsys::copy_options::recursive | fsys::copy_options::copy_symlinks, error);
  if (error) {
    RemoveAll(to);
    return false;
  }
  return RemoveAll(from);
}

// Makes the renames of `folder` durable before the next step relies on them.
void SyncFolder(const fsys::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Pass(const PlacementGate& gate, PlacementStep step, const fsys::path& target) {
  return !gate || gate(step, target);
}

bool IsPartialFile(const std::string& name) {
  return (name.starts_with(".tmp-") && name.ends_with(".part")) ||
         (name.starts_with(".resources-") && name.ends_with(".part")) ||
         name.ends_with(".downloading");
}

}  // namespace

PlaceResult PlaceAtomically(const fsys::path& staged, const fsys::path& target,
                            const PlacementGate& gate) {
  const fsys::path folder = target.parent_path();
  const std::string name = target.filename().string();
  const fsys::path next = folder / (std::string(kStagedPrefix) + name);
  const fsys::path aside = folder / (std::string(kAsidePrefix) + name);
  if (!RemoveAll(next) || !Move(staged, next)) return PlaceResult::kFailed;
  if (!Pass(gate, PlacementStep::kStaged, target)) return PlaceResult::kStopped;

  const bool had_old = Exists(target);
  if (had_old) {
    if (!RemoveAll(aside)) return PlaceResult::kFailed;
    std::error_code error;
    fsys::rename(target, aside, error);
    if (error) {
      RemoveAll(next);
      return PlaceResult::kFailed;
    }
    SyncFolder(folder);
    if (!Pass(gate, PlacementStep::kOldAside, target)) return PlaceResult::kStopped;
  }

  std::error_code error;
  fsys::rename(next, target, error);
  if (error) {
    if (had_old) {
      std::error_code ignored;
      fsys::rename(aside, target, ignored);
    }
    RemoveAll(next);
    return PlaceResult::kFailed;
  }
  SyncFolder(folder);
  if (!Pass(gate, PlacementStep::kNewInPlace, target)) return PlaceResult::kStopped;

  // The new copy is in place; an old one that cannot be removed now goes at
  // the next start.
  if (had_old) RemoveAll(aside);
  if (!Pass(gate, PlacementStep::kOldRemoved, target)) return PlaceResult::kStopped;
  return PlaceResult::kPlaced;
}

fsys::path SetAsideForRemoval(const fsys::path& target, std::error_code& error) {
  error.clear();
  if (!Exists(target)) return {};
  const fsys::path folder = target.parent_path();
  const fsys::path aside = folder / (std::string(kRemovingPrefix) + target.filename().string());
  fsys::remove_all(aside, error);
  if (error) return {};
  fsys::rename(target, aside, error);
  if (error) return {};
  SyncFolder(folder);
  return aside;
}

void RecoverPlacements(const fsys::path& folder, bool partial_files) {
  std::error_code error;
  std::vector<fsys::path> entries;
  for (fsys::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // A folder that nothing was left in stays as it is: the flush below is for the renames and
  // removals made here, and every start passes through here.
  bool touched = false;
  // The set-aside copies first, while the staged copies still tell how far each placement got.
  for (const fsys::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (!name.starts_with(kAsidePrefix) || name.size() == kAsidePrefix.size()) continue;
    const std::string target_name = name.substr(kAsidePrefix.size());
    const fsys::path target = folder / target_name;
    const fsys::path staged = folder / (std::string(kStagedPrefix) + target_name);
    touched = true;
    if (Exists(staged)) {
      // The new copy never took its name, so whatever stands there now was not placed (a
      // folder made at start-up, say): the old copy returns in its stead.
      if (Exists(target) && !RemoveAll(target)) continue;
      std::error_code ignored;
      fsys::rename(entry, target, ignored);
    } else if (Exists(target)) {
      RemoveAll(entry);
    } else {
      std::error_code ignored;
      fsys::rename(entry, target, ignored);
    }
  }
  for (const fsys::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.starts_with(kStagedPrefix) || name.starts_with(kRemovingPrefix) ||
        name.starts_with(".unpack-")) {
      touched = true;
      RemoveAll(entry);
    } else if (partial_files && IsPartialFile(name)) {
      // A partial file that a live program still writes is that program's.
      touched = platform::RemoveUnlessHeld(entry.string()) || touched;
    }
  }
  if (touched) SyncFolder(folder);
}

}  // namespace taliq::setup
