// Whole-file reads and replacing writes of the profile's private files (mode 0600).
//
// Ownership: a ReplacementFile owns its descriptor and its temporary file until it commits.
// Threads: no shared state; any thread, one thread per ReplacementFile.
#ifndef TALIQ_IDENTITY_PRIVATE_FILES_H_
#define TALIQ_IDENTITY_PRIVATE_FILES_H_

#include <optional>
#include <string>
#include <string_view>

namespace taliq::identity {

// The whole content of `path`; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The rest of the open file `fd` (which the caller keeps); nullopt on a read error.
std::optional<std::string> ReadRest(int fd);

// Puts `bytes` at `path` with mode 0600: written to a new file in the same folder, synced,
// renamed over `path`, and the folder synced, so a reader sees either the old or the whole new
// file. False (and `path` untouched) on any failure.
bool ReplaceFile(const std::string& path, std::string_view bytes);

// A new private file (mode 0600) beside `path` that takes its place once written whole: the
// streaming form of ReplaceFile. Destroyed without a successful Commit, it removes itself and
// leaves `path` as it was.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // False when the file could not be made; fd() is then -1.
  bool ok() const { return fd_ >= 0; }
  // The open file, for the caller's writes; it stays owned here.
  int fd() const { return fd_; }
  // Syncs and closes the file, renames it over `path` and syncs the folder; false (and `path`
  // untouched) on any failure. Call at most once.
  bool Commit();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_PRIVATE_FILES_H_
