// libcurl's entry points that the runtime uses, forwarding to the library
// loaded on the first of them (platform/lazy_library.h): libcurl brings some
// thirty libraries (TLS, Kerberos, LDAP, ...), and a program starts without
// them until it makes its first transfer, usually on a worker thread. A new
// call into libcurl needs its entry point here.
//
// The option setters take one argument whose type the option's number
// range tells, as libcurl reads it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy_library.h"

TALIQ_LAZY_LIBRARY(Curl, "libcurl.so.4")

#define TALIQ_CURL_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Curl(), result, name, parameters, arguments)

extern "C" {

TALIQ_CURL_ENTRY(CURLcode, curl_global_init, (long flags), (flags))
TALIQ_CURL_ENTRY(CURL*, curl_easy_init, (void), ())
TALIQ_CURL_ENTRY(CURLcode, curl_easy_perform, (CURL * curl), (curl))
TALIQ_CURL_ENTRY(void, curl_easy_cleanup, (CURL * curl), (curl))
TALIQ_CURL_ENTRY(const char*, curl_easy_strerror, (CURLcode code), (code))
TALIQ_CURL_ENTRY(curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
                 (list, data))
TALIQ_CURL_ENTRY(void, curl_slist_free_all, (curl_slist * list), (list))
TALIQ_CURL_ENTRY(CURLM*, curl_multi_init, (void), ())
TALIQ_CURL_ENTRY(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
TALIQ_CURL_ENTRY(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
TALIQ_CURL_ENTRY(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
TALIQ_CURL_ENTRY(CURLMcode, curl_multi_poll,
                 (CURLM * multi, curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                  int* ret),
                 (multi, extra_fds, extra_nfds, timeout_ms, ret))
TALIQ_CURL_ENTRY(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* msgs_in_queue),
                 (multi, msgs_in_queue))
TALIQ_CURL_ENTRY(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
TALIQ_CURL_ENTRY(time_t, curl_getdate, (const char* p, const time_t* unused), (p, unused))

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto entry = Curl().Function<decltype(curl_easy_setopt)>("curl_easy_setopt");
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = entry(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = entry(curl, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = entry(curl, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = entry(curl, option, va_arg(arguments, curl_off_t));
  } else {
    result = entry(curl, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto entry = Curl().Function<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
  va_list arguments;
  va_start(arguments, info);
  // Every information is written through a pointer.
  const CURLcode result = entry(curl, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

}  // extern "C"
