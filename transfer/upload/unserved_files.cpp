/*
 * Takes the file name out of the path before looking for the last dot, so a dot in a directory
 * name is not an extension.
 */
#include "transfer/upload/unserved_files.h"

#include "foundation/paths.h"
#include "foundation/text_clean.h"

namespace taliq::transfer::upload {

bool IsUnservedFile(std::string_view path) {
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = AsciiLower(std::string_view(name).substr(dot));
  return ext == ".mp3" || ext == ".avi";
}

}  // namespace taliq::transfer::upload
