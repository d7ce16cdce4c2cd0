// libdeflate's entry points that unpacking a whole large entry uses,
// forwarding to the library loaded on the first of them
// (platform/lazy_library.h), so the wizard starts without it. A new call
// into libdeflate needs its entry point here.
#include <libdeflate.h>

#include "platform/lazy_library.h"

TALIQ_LAZY_LIBRARY(Deflate, "libdeflate.so.0")

#define TALIQ_DEFLATE_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Deflate(), result, name, parameters, arguments)

extern "C" {

TALIQ_DEFLATE_ENTRY(struct libdeflate_decompressor*, libdeflate_alloc_decompressor, (void), ())
TALIQ_DEFLATE_ENTRY(enum libdeflate_result, libdeflate_deflate_decompress,
                    (struct libdeflate_decompressor * decompressor, const void* in,
                     size_t in_nbytes, void* out, size_t out_nbytes_avail,
                     size_t* actual_out_nbytes_ret),
                    (decompressor, in, in_nbytes, out, out_nbytes_avail, actual_out_nbytes_ret))
TALIQ_DEFLATE_ENTRY(void, libdeflate_free_decompressor,
                    (struct libdeflate_decompressor * decompressor), (decompressor))

}  // extern "C"
