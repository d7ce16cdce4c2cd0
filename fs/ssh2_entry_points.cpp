// libssh2's entry points that the SFTP adapter uses, forwarding to the
// library loaded on the first of them (platform/lazy_library.h): libssh2
// brings OpenSSL's libcrypto, and a program starts without either until it
// opens its first SFTP session. A new call into libssh2 needs its entry
// point here.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/lazy_library.h"

// Defines functions under libssh2's own C names, so calls written against its headers bind here
// and the program need not be linked with the library. Each entry hands its arguments to the
// library function of the same name and returns that function's result. What the entries share is
// the library behind Ssh2(); they add no locking, checks or state for a session, so the rules on
// ownership, lengths and threads stay those of libssh2 and of the caller. The name to load
// includes the ABI number, 1, which has to agree with the headers these signatures come from.
TALIQ_LAZY_LIBRARY(Ssh2, "libssh2.so.1")

#define TALIQ_SSH2_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Ssh2(), result, name, parameters, arguments)

extern "C" {

// The parameter and argument lists stand in their own parentheses so that their commas do not
// split them: libssh2_session_flag still gives the macro four arguments. A signature must match
// the header's, since C linkage allows no overloads. The argument list must keep the parameter
// order, which the compiler cannot fully check: user name and password have the same types, so
// swapping the pairs would still build. Many entries end in _ex because the short names are header
// macros over them; libssh2_sftp_realpath, for one, expands to libssh2_sftp_symlink_ex, so that
// entry serves path resolution as well as links.
TALIQ_SSH2_ENTRY(int, libssh2_init, (int flags), (flags))
TALIQ_SSH2_ENTRY(int, libssh2_session_disconnect_ex,
                 (LIBSSH2_SESSION * session, int reason, const char* description, const char* lang),
                 (session, reason, description, lang))
TALIQ_SSH2_ENTRY(int, libssh2_session_flag, (LIBSSH2_SESSION * session, int flag, int value),
                 (session, flag, value))
TALIQ_SSH2_ENTRY(int, libssh2_session_free, (LIBSSH2_SESSION * session), (session))
TALIQ_SSH2_ENTRY(int, libssh2_session_handshake, (LIBSSH2_SESSION * session, libssh2_socket_t sock),
                 (session, sock))
TALIQ_SSH2_ENTRY(const char*, libssh2_session_hostkey,
                 (LIBSSH2_SESSION * session, size_t* len, int* type), (session, len, type))
TALIQ_SSH2_ENTRY(LIBSSH2_SESSION*, libssh2_session_init_ex,
                 (void* (*my_alloc)(size_t count, void** abstract),
                  void (*my_free)(void* ptr, void** abstract),
                  void* (*my_realloc)(void* ptr, size_t count, void** abstract), void* abstract),
                 (my_alloc, my_free, my_realloc, abstract))
TALIQ_SSH2_ENTRY(int, libssh2_session_last_error,
                 (LIBSSH2_SESSION * session, char** errmsg, int* errmsg_len, int want_buf),
                 (session, errmsg, errmsg_len, want_buf))
TALIQ_SSH2_ENTRY(const char*, libssh2_session_methods, (LIBSSH2_SESSION * session, int method_type),
                 (session, method_type))
TALIQ_SSH2_ENTRY(int, libssh2_session_method_pref,
                 (LIBSSH2_SESSION * session, int method_type, const char* prefs),
                 (session, method_type, prefs))
TALIQ_SSH2_ENTRY(void, libssh2_session_set_blocking, (LIBSSH2_SESSION * session, int blocking),
                 (session, blocking))
TALIQ_SSH2_ENTRY(void, libssh2_session_set_timeout, (LIBSSH2_SESSION * session, long timeout),
                 (session, timeout))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_close_handle, (LIBSSH2_SFTP_HANDLE * handle), (handle))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_fstat_ex,
                 (LIBSSH2_SFTP_HANDLE * handle, LIBSSH2_SFTP_ATTRIBUTES* attrs, int setstat),
                 (handle, attrs, setstat))
TALIQ_SSH2_ENTRY(LIBSSH2_SFTP*, libssh2_sftp_init, (LIBSSH2_SESSION * session), (session))
TALIQ_SSH2_ENTRY(unsigned long, libssh2_sftp_last_error, (LIBSSH2_SFTP * sftp), (sftp))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_mkdir_ex,
                 (LIBSSH2_SFTP * sftp, const char* path, unsigned int path_len, long mode),
                 (sftp, path, path_len, mode))
TALIQ_SSH2_ENTRY(LIBSSH2_SFTP_HANDLE*, libssh2_sftp_open_ex,
                 (LIBSSH2_SFTP * sftp, const char* filename, unsigned int filename_len,
                  unsigned long flags, long mode, int open_type),
                 (sftp, filename, filename_len, flags, mode, open_type))
TALIQ_SSH2_ENTRY(ssize_t, libssh2_sftp_read,
                 (LIBSSH2_SFTP_HANDLE * handle, char* buffer, size_t buffer_maxlen),
                 (handle, buffer, buffer_maxlen))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_readdir_ex,
                 (LIBSSH2_SFTP_HANDLE * handle, char* buffer, size_t buffer_maxlen, char* longentry,
                  size_t longentry_maxlen, LIBSSH2_SFTP_ATTRIBUTES* attrs),
                 (handle, buffer, buffer_maxlen, longentry, longentry_maxlen, attrs))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_rename_ex,
                 (LIBSSH2_SFTP * sftp, const char* source_filename,
                  unsigned int srouce_filename_len, const char* dest_filename,
                  unsigned int dest_filename_len, long flags),
                 (sftp, source_filename, srouce_filename_len, dest_filename, dest_filename_len,
                  flags))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_rmdir_ex,
                 (LIBSSH2_SFTP * sftp, const char* path, unsigned int path_len),
                 (sftp, path, path_len))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_shutdown, (LIBSSH2_SFTP * sftp), (sftp))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_stat_ex,
                 (LIBSSH2_SFTP * sftp, const char* path, unsigned int path_len, int stat_type,
                  LIBSSH2_SFTP_ATTRIBUTES* attrs),
                 (sftp, path, path_len, stat_type, attrs))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_symlink_ex,
                 (LIBSSH2_SFTP * sftp, const char* path, unsigned int path_len, char* target,
                  unsigned int target_len, int link_type),
                 (sftp, path, path_len, target, target_len, link_type))
TALIQ_SSH2_ENTRY(int, libssh2_sftp_unlink_ex,
                 (LIBSSH2_SFTP * sftp, const char* filename, unsigned int filename_len),
                 (sftp, filename, filename_len))
TALIQ_SSH2_ENTRY(ssize_t, libssh2_sftp_write,
                 (LIBSSH2_SFTP_HANDLE * handle, const char* buffer, size_t count),
                 (handle, buffer, count))
TALIQ_SSH2_ENTRY(int, libssh2_userauth_password_ex,
                 (LIBSSH2_SESSION * session, const char* username, unsigned int username_len,
                  const char* password, unsigned int password_len,
                  void (*passwd_change_cb)(LIBSSH2_SESSION* session, char** newpw, int* newpw_len,
                                           void** abstract)),
                 (session, username, username_len, password, password_len, passwd_change_cb))

}  // extern "C"
