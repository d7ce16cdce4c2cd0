/*
 * Translates operation kinds to words and from ordinals, and fills the record that describes one
 * item of an operation.
 */
#include "fs/file_operation_item.h"

#include "foundation/paths.h"

namespace taliq {

std::string_view ProcessTypeName(TZEMProcessType type) {
  switch (type) {
    case TZEMProcessType::ptCopy:
      return "copy";
    case TZEMProcessType::ptMove:
      return "move";
    case TZEMProcessType::ptDelete:
      return "delete";
    case TZEMProcessType::ptEncrypt:
      return "encrypt";
    case TZEMProcessType::ptDecrypt:
      return "decrypt";
    case TZEMProcessType::ptShare:
      return "share";
    case TZEMProcessType::ptReceive:
      return "receive";
    case TZEMProcessType::ptDownload:
      return "download";
  }
  // Reached only by a value that is none of the kinds, such as one cast from a stray number.
  return {};
}

std::optional<TZEMProcessType> ProcessTypeFromOrdinal(int value) {
  // The range is tested before the cast to an index: 7 gives ptDownload, 8 and -1 give nothing.
  if (value < 0 || value >= static_cast<int>(kProcessTypes.size())) return std::nullopt;
  return kProcessTypes[static_cast<size_t>(value)];
}

TAdapterFileInfo FileOperationItem(std::string_view path, tfs_taliq_adapter* adapter) {
  TAdapterFileInfo item;
  item.FileName = std::string(path);
  item.Source = ExtractFilePath(path);
  item.Adapter = adapter;
  return item;
}

}  // namespace taliq
