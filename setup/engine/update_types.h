// The update engine's stage and run-type enumerations and its catalogue entry.
//
// `TRemoteApplicationInfo` is a plain record: one catalogue entry or one
// installed application. Whoever holds the list owns the records.
//
// Thread safety: plain values; guard shared instances yourself.
#ifndef TALIQ_SETUP_ENGINE_UPDATE_TYPES_H_
#define TALIQ_SETUP_ENGINE_UPDATE_TYPES_H_

#include <cstdint>
#include <string>

namespace taliq::setup {

// The stage of the update engine.
enum class TTaliqUpdateStatus {
  usReady,
  usChecking,
  usDownloading,
  usInstalling,
  usRegistering,
  usDone
};

// What the wizard does to the target application.
enum class TTaliqUpdateType { upInstall, upUninstall, upUpdate, upRepair };

struct TRemoteApplicationInfo {
  uint8_t id = 0;
  std::string Name;          // the application table's key; the section in "version.ini"
  std::string FullName;      // display text only, never part of a path
  std::string Version;       // "major.minor.build"
  std::string Filename;      // the package's plain file name
  std::string UpdateNotes;   // the whole "description" element
  int64_t FileSize = 0;      // package bytes
  int64_t OriginalSize = 0;  // unpacked bytes
  bool doUpdate = false;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_UPDATE_TYPES_H_
