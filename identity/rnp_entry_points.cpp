// librnp's entry points that the profile at rest uses, forwarding to the
// library loaded on the first of them (platform/lazy_library.h): librnp and
// Botan under it are large, and a program that never opens a profile (the
// setup program) starts without them. A new call into librnp needs its
// entry point here.
#include <rnp/rnp.h>

#include "platform/lazy_library.h"

// Makes Rnp(), the library handle that each entry below passes on. The name is the one the library
// has at run time, with its ABI number, so a librnp with another ABI number is not picked up by
// it. Since the entries are defined in the program itself, callers include rnp.h and write plain
// calls, and the linker is satisfied without librnp. A librnp function called without an entry
// here would stay undefined at link time, unless the program were linked to the library directly,
// which would load it at start.
TALIQ_LAZY_LIBRARY(Rnp, "librnp.so.0")

#define TALIQ_RNP_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Rnp(), result, name, parameters, arguments)

extern "C" {

// Each entry gives the result type, the name, the parameters with their types and the same
// parameters by name alone. The inner parentheses keep the commas of a list from splitting it into
// several macro arguments. The signature has to agree with rnp.h, which is included above: with C
// linkage, a different return type or parameter list is a compile error. The order of the names is
// not checked that way: two swapped arguments of the same type, such as `mode` and `cipher`, would
// compile and reach the library in the wrong places.
TALIQ_RNP_ENTRY(void, rnp_buffer_destroy, (void* ptr), (ptr))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_ffi_create,
                (rnp_ffi_t * ffi, const char* pub_format, const char* sec_format),
                (ffi, pub_format, sec_format))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_ffi_destroy, (rnp_ffi_t ffi), (ffi))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_ffi_set_pass_provider,
                (rnp_ffi_t ffi, rnp_password_cb getpasscb, void* getpasscb_ctx),
                (ffi, getpasscb, getpasscb_ctx))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_input_destroy, (rnp_input_t input), (input))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_input_from_callback,
                (rnp_input_t * input, rnp_input_reader_t* reader, rnp_input_closer_t* closer,
                 void* app_ctx),
                (input, reader, closer, app_ctx))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_input_from_memory,
                (rnp_input_t * input, const uint8_t buf[], size_t buf_len, bool do_copy),
                (input, buf, buf_len, do_copy))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_add_password,
                (rnp_op_encrypt_t op, const char* password, const char* s2k_hash,
                 size_t iterations, const char* s2k_cipher),
                (op, password, s2k_hash, iterations, s2k_cipher))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_create,
                (rnp_op_encrypt_t * op, rnp_ffi_t ffi, rnp_input_t input, rnp_output_t output),
                (op, ffi, input, output))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_destroy, (rnp_op_encrypt_t op), (op))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_execute, (rnp_op_encrypt_t op), (op))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_aead, (rnp_op_encrypt_t op, const char* alg),
                (op, alg))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_armor, (rnp_op_encrypt_t op, bool armored),
                (op, armored))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_cipher, (rnp_op_encrypt_t op, const char* cipher),
                (op, cipher))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_compression,
                (rnp_op_encrypt_t op, const char* compression, int level),
                (op, compression, level))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_file_mtime, (rnp_op_encrypt_t op, uint32_t mtime),
                (op, mtime))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_encrypt_set_file_name,
                (rnp_op_encrypt_t op, const char* filename), (op, filename))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_verify_create,
                (rnp_op_verify_t * op, rnp_ffi_t ffi, rnp_input_t input, rnp_output_t output),
                (op, ffi, input, output))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_verify_destroy, (rnp_op_verify_t op), (op))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_verify_execute, (rnp_op_verify_t op), (op))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_op_verify_get_protection_info,
                (rnp_op_verify_t op, char** mode, char** cipher, bool* valid),
                (op, mode, cipher, valid))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_output_destroy, (rnp_output_t output), (output))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_output_finish, (rnp_output_t output), (output))
TALIQ_RNP_ENTRY(rnp_result_t, rnp_output_to_callback,
                (rnp_output_t * output, rnp_output_writer_t* writer, rnp_output_closer_t* closer,
                 void* app_ctx),
                (output, writer, closer, app_ctx))

}  // extern "C"
