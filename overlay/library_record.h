// record_file_library: one file of the shared library, as the node announces it to its
// supernodes and publishes it in the overlay DHT. It extends the part the process object reads
// (foundation/services.h), so the node's shared-file list can hand its items to the process
// object as they are.
//
// Ownership: the list that holds a record owns it. No lock of its own.
#ifndef TALIQ_OVERLAY_LIBRARY_RECORD_H_
#define TALIQ_OVERLAY_LIBRARY_RECORD_H_

#include <cstdint>
#include <string>

#include "foundation/services.h"

namespace taliq::overlay {

struct record_file_library : taliq::record_file_library {
  // hash_sha1 (20 bytes) and crcsha1 come from the base.
  std::string hash_of_phash;  // 20 bytes or empty
  std::string ext;            // with its dot
  std::string title, artist, album, category, language, year, comment, url, keywords_genre;
  std::string path;  // UTF-8
  std::string mediatype;
  std::string vidinfo;
  uint32_t filedate = 0;
  // Media type: 0 other, 1 audio, 3 archive, 5 video, 6 document, 7 image.
  uint8_t amime = 0;
  // Bit rate or width, height, duration.
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  uint64_t fsize = 0;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LIBRARY_RECORD_H_
