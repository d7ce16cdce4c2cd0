// The files the upload server never serves, over TCP or UDP: those whose extension, in any
// letter case, is ".mp3" or ".avi".
//
// Thread safety: a pure function; callable from any thread.
#ifndef TALIQ_TRANSFER_UPLOAD_UNSERVED_FILES_H_
#define TALIQ_TRANSFER_UPLOAD_UNSERVED_FILES_H_

#include <string_view>

namespace taliq::transfer::upload {

// Whether the file at `path` is refused. The extension is the file name's from its last "."
// on; a name whose only "." is its first character (".mp3", a hidden file) has none, so such a
// file is served like any other.
bool IsUnservedFile(std::string_view path);

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_UNSERVED_FILES_H_
