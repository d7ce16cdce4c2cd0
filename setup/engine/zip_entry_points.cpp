// libzip's entry points that unpacking a package uses, forwarding to the
// library loaded on the first of them (platform/lazy_library.h): libzip
// brings OpenSSL's libcrypto and bzip2, and the wizard starts without them
// until it unpacks. A new call into libzip needs its entry point here.
#include <zip.h>

#include "platform/lazy_library.h"

TALIQ_LAZY_LIBRARY(Zip, "libzip.so.4")

#define TALIQ_ZIP_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Zip(), result, name, parameters, arguments)

extern "C" {

TALIQ_ZIP_ENTRY(void, zip_discard, (zip_t * archive), (archive))
TALIQ_ZIP_ENTRY(void, zip_error_fini, (zip_error_t * error), (error))
TALIQ_ZIP_ENTRY(void, zip_error_init, (zip_error_t * error), (error))
TALIQ_ZIP_ENTRY(int, zip_fclose, (zip_file_t * file), (file))
TALIQ_ZIP_ENTRY(int, zip_file_get_external_attributes,
                (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                 zip_uint32_t* attributes),
                (archive, index, flags, system, attributes))
TALIQ_ZIP_ENTRY(zip_file_t*, zip_fopen_index,
                (zip_t * archive, zip_uint64_t index, zip_flags_t flags), (archive, index, flags))
TALIQ_ZIP_ENTRY(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t length),
                (file, buffer, length))
TALIQ_ZIP_ENTRY(const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                (archive, index, flags))
TALIQ_ZIP_ENTRY(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags),
                (archive, flags))
TALIQ_ZIP_ENTRY(zip_t*, zip_open_from_source,
                (zip_source_t * source, int flags, zip_error_t* error), (source, flags, error))
TALIQ_ZIP_ENTRY(zip_source_t*, zip_source_filep_create,
                (FILE * file, zip_uint64_t start, zip_int64_t length, zip_error_t* error),
                (file, start, length, error))
TALIQ_ZIP_ENTRY(void, zip_source_free, (zip_source_t * source), (source))
TALIQ_ZIP_ENTRY(int, zip_stat_index,
                (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                (archive, index, flags, stat))
TALIQ_ZIP_ENTRY(void, zip_stat_init, (zip_stat_t * stat), (stat))

}  // extern "C"
