// The items and kinds of the suite's file operations, shared by everything
// that starts one (explorer drops, place links, avatars, the file windows,
// the share exchange) and by the file-operation workers that run them.
//
// A file operation is named by the stable FileOperationId of
// adapter_transfer.h; its items are TAdapterFileInfo records in the order the
// caller gave them.
//
// Ownership: a record does not own its Adapter; the file-system facade that
// made the adapter keeps it alive while an operation uses it.
// Threads: plain values; any thread.
#ifndef TALIQ_FS_FILE_OPERATION_ITEM_H_
#define TALIQ_FS_FILE_OPERATION_ITEM_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq {

class tfs_taliq_adapter;

// The kind of a file operation, in this order (stored and compared by
// ordinal).
enum class TZEMProcessType : uint8_t {
  ptCopy,
  ptMove,
  ptDelete,
  ptEncrypt,
  ptDecrypt,
  ptShare,
  ptReceive,
  ptDownload,
};

inline constexpr std::array<TZEMProcessType, 8> kProcessTypes = {
    TZEMProcessType::ptCopy,    TZEMProcessType::ptMove,    TZEMProcessType::ptDelete,
    TZEMProcessType::ptEncrypt, TZEMProcessType::ptDecrypt, TZEMProcessType::ptShare,
    TZEMProcessType::ptReceive, TZEMProcessType::ptDownload};

// The kind's name in the users' messages: "copy", "move", "delete",
// "encrypt", "decrypt", "share", "receive", "download".
std::string_view ProcessTypeName(TZEMProcessType type);

// The kind of ordinal `value`; nothing for a number outside the kinds.
std::optional<TZEMProcessType> ProcessTypeFromOrdinal(int value);

// One item of a file operation, or of a listing handed between windows.
// The fields keep this order.
struct TAdapterFileInfo {
  bool isDirectory = false;
  bool isProcessed = false;
  // The item's full path; on the receiving side of a share, the path as the
  // sender announced it.
  std::string FileName;
  // The folder in which the item was selected, with its trailing separator.
  std::string Source;
  std::string Error;
  int64_t FileSize = 0;
  // Bytes transferred so far.
  int64_t FileProgress = 0;
  int64_t DirectoryIndex = 0;
  bool Paused = false;
  std::string PIN;
  std::string GUID;
  // The adapter that holds the item; not owned.
  tfs_taliq_adapter* Adapter = nullptr;
};

// The record a caller builds to hand an item to a file operation: FileName =
// `path`, Source = its folder part with the trailing separator (empty when
// the path has none), Adapter = `adapter`; everything else empty.
TAdapterFileInfo FileOperationItem(std::string_view path, tfs_taliq_adapter* adapter);

}  // namespace taliq

#endif  // TALIQ_FS_FILE_OPERATION_ITEM_H_
