// Files that a copy or move writes under a temporary name beside their final
// one, and the record that lets a later start remove what a killed process
// left behind.
//
// A copy is written as ".NAME.XXXXXX.part" in the destination folder and
// renamed to NAME only when complete, so no file under its final name is
// ever short. Each PartialFiles keeps one record file in the record folder,
// named after the process's id and a serial, made at its first partial file:
// a line "?PREFIX" announces the name before the file is made, "+PATH" is
// appended once it is made and "-PATH" when it is renamed or removed (small
// writes, no file made or removed per copy). RemoveLeftoverPartialFiles
// replays the records of processes that no longer run, removes the partial
// files still open in them (and an empty one of an announced name that was
// never recorded as made), and the records.
//
// Ownership: a PartialFiles owns its record file (removed with it when no
// partial file is open); the partial files it makes belong to the caller
// until Done or Drop.
// Threads: one thread per object; objects on other threads are independent.
#ifndef TALIQ_APP_FILEOPS_CORE_PARTIAL_FILES_H_
#define TALIQ_APP_FILEOPS_CORE_PARTIAL_FILES_H_

#include <cstdint>
#include <string>

namespace taliq::fileops {

// The record folder of the current user's partial files (below the
// application folder); not made.
std::string PartialFilesRecordFolder();

// Whether `name` (a last path element) has the form of a partial file.
bool IsPartialFileName(const std::string& name);

class PartialFiles {
 public:
  // `record_folder` empty: partial files are made, but not recorded.
  explicit PartialFiles(std::string record_folder) : record_folder_(std::move(record_folder)) {}
  ~PartialFiles();
  PartialFiles(const PartialFiles&) = delete;
  PartialFiles& operator=(const PartialFiles&) = delete;

  // Makes a new empty partial file (mode 0600) for `destination` in the same
  // folder and records it. Returns its path, or "" with errno set when the
  // record or the file cannot be made.
  std::string Make(const std::string& destination);

  // The partial file became its final file (or is gone): its record goes.
  void Done(const std::string& partial);

  // Removes the partial file and its record.
  void Drop(const std::string& partial);

 private:
  // Appends one line to the record, making it first; false when it cannot.
  bool Note(char mark, const std::string& partial);

  std::string record_folder_;
  std::string record_;
  int record_fd_ = -1;
  // Partial files made and not yet done or dropped.
  int64_t open_ = 0;
  // Bytes in the record; it starts again once it has grown and none is open.
  int64_t written_ = 0;
};

// Removes the partial files recorded by processes that no longer run, and
// their records; a recorded path that is not a partial file's is left alone.
// Returns how many files were removed. Makes nothing.
int64_t RemoveLeftoverPartialFiles(const std::string& record_folder);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_PARTIAL_FILES_H_
