// Files that a copy or move writes under a temporary name beside their final
// one, and the record that lets a later start remove what a killed process
// left behind.
//
// A copy is written as ".NAME.XXXXXX.part" in the destination folder and
// renamed to NAME only when complete, so no file under its final name is
// ever short. Before the partial file is made, a record naming it is written
// into the record folder (one small file per partial file, named after the
// writing process's id); the record goes when the partial file is renamed or
// removed. RemoveLeftoverPartialFiles removes the partial files of records
// whose process no longer runs, and those records.
//
// Ownership: a PartialFiles holds nothing but the record folder's path; the
// partial files it makes belong to the caller until Done or Drop.
// Threads: any thread; one object per thread (no shared state).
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

  // Makes a new empty partial file (mode 0600) for `destination` in the same
  // folder and records it. Returns its path, or "" with errno set when the
  // record or the file cannot be made.
  std::string Make(const std::string& destination);

  // The partial file became its final file (or is gone): its record goes.
  void Done(const std::string& partial);

  // Removes the partial file and its record.
  void Drop(const std::string& partial);

 private:
  std::string RecordOf(const std::string& partial) const;

  std::string record_folder_;
};

// Removes the partial files recorded by processes that no longer run, and
// their records; a recorded path that is not a partial file's is left alone.
// Returns how many files were removed. Makes nothing.
int64_t RemoveLeftoverPartialFiles(const std::string& record_folder);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_PARTIAL_FILES_H_
