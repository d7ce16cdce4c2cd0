// The vocabulary of the storage adapter interface: result codes, open modes,
// share modes, seek origins, entry-information flags and the entry
// information record that folder enumeration fills.
//
// Thread safety: constants and plain values; callable from any thread.
#ifndef TALIQ_FS_ADAPTER_TYPES_H_
#define TALIQ_FS_ADAPTER_TYPES_H_

#include <cstdint>
#include <string>

namespace taliq {

// Result codes of the adapter operations. 0 is success; the codes keep the
// values the adapters have always reported, since they travel to other
// devices and into stored error texts.
inline constexpr int32_t kAdapterOk = 0;
// Failure of the local renames, of the service adapters' requests and of the
// device requests.
inline constexpr int32_t kAdapterFailed = -1;
inline constexpr int32_t kAdapterFileNotFound = 0x19402;
inline constexpr int32_t kAdapterPathNotFound = 0x19403;
inline constexpr int32_t kAdapterAlreadyExists = 0x19404;
inline constexpr int32_t kAdapterAccessDenied = 0x19405;
// A requested change is not supported; also the result of every operation an
// adapter does not support.
inline constexpr int32_t kAdapterUnsupported = 0x19432;
inline constexpr int32_t kAdapterEmptyMask = 0x19457;
// Platform error; plus the platform error number where one is known.
inline constexpr int32_t kAdapterPlatformError = 0x19800;
inline constexpr int32_t kAdapterNotAccessible = 0x19858;

// The texts that go into an adapter's last error with the codes above.
inline constexpr const char* kTextFileNotFound = "File not found";
inline constexpr const char* kTextPathNotFound = "Path not found";
inline constexpr const char* kTextFileAlreadyExists = "File already exists";
inline constexpr const char* kTextPathAlreadyExists = "Path already exists";
inline constexpr const char* kTextAccessDenied = "Access denied";

// Open-mode bits of FileOpen.
inline constexpr uint32_t kOpenRead = 1;
inline constexpr uint32_t kOpenWrite = 2;
// Create a new file; fails when the file exists.
inline constexpr uint32_t kOpenCreate = 4;
// Position at the end after opening.
inline constexpr uint32_t kOpenAppend = 8;
// Size 0 after opening.
inline constexpr uint32_t kOpenTruncate = 16;

enum class TSBFileShareMode : uint8_t { ssmExclusive, ssmDenyRead, ssmDenyWrite, ssmNone };

enum class TSBFileSeekOrigin : uint8_t { sfsoBegin, sfsoCurrent, sfsoEnd };

// InfoFlags of SetEntryInformation.
inline constexpr int32_t kInfoOther = 1;  // a change other than the times
inline constexpr int32_t kInfoModificationTime = 2;
inline constexpr int32_t kInfoCreationTime = 4;
inline constexpr int32_t kInfoAccessTime = 8;
inline constexpr int32_t kInfoTimes = kInfoModificationTime | kInfoCreationTime | kInfoAccessTime;

// Attribute bits of a directory search entry.
inline constexpr int32_t kAttrReadOnly = 0x01;
inline constexpr int32_t kAttrHidden = 0x02;
inline constexpr int32_t kAttrVolumeLabel = 0x08;
inline constexpr int32_t kAttrDirectory = 0x10;
inline constexpr int32_t kAttrSymLink = 0x400;

enum class TSBVFSFileType : uint8_t { sftFile, sftDirectory };

// One entry of a folder enumeration or of GetEntryInformation. Dates are
// date-time values (days since 30 December 1899, foundation/time_convert.h).
struct tfs_entry_information {
  std::string Name;
  // The entry's path relative to the enumerated folder; set by the caller.
  std::string FullName;
  int64_t Size = 0;
  int32_t Attributes = 0;
  TSBVFSFileType FileType = TSBVFSFileType::sftFile;
  double DateAccessed = 0;
  double DateCreated = 0;
  double DateModified = 0;
  int32_t AccessMode = 0;
  std::string OwnerName;

  bool operator==(const tfs_entry_information&) const = default;
};

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_TYPES_H_
