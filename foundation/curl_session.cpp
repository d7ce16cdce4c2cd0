/*
 * Builds libcurl easy handles that all start from the same transport settings. MakeCurlEasy first
 * has InitCurlOnce set up libcurl's global state, then creates a handle, applies the fixed options
 * and the caller's CurlSafety values, and hands back either a fully configured handle or null.
 * Callers add their own options, such as the address, afterwards.
 */
#include "foundation/curl_session.h"

#include <mutex>

namespace taliq {

void InitCurlOnce() {
  // The flag is shared by the whole process, so threads that arrive during the first call wait
  // here until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy MakeCurlEasy(const CurlSafety& safety) {
  InitCurlOnce();
  CurlEasy easy(curl_easy_init());
  if (!easy) return nullptr;
  CURL* e = easy.get();
  bool ok = true;
  // Remembers a failure: once one option is refused, ok stays false, although the remaining
  // options are still attempted.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, safety.protocols.c_str()));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, safety.protocols.c_str()));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  // An empty proxy disables the environment's proxy variables too.
  set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  // CAPATH is cleared along with setting the bundle, since a certificate directory built into
  // libcurl would otherwise still be consulted beside ca_file.
  if (!safety.ca_file.empty()) {
    set(curl_easy_setopt(e, CURLOPT_CAINFO, safety.ca_file.c_str()));
    set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, safety.connect_timeout_ms));
  set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, safety.stall_seconds));
  // Leaving here destroys easy, whose deleter cleans the handle up, so a partly configured handle
  // never reaches a caller.
  if (!ok) return nullptr;
  return easy;
}

}  // namespace taliq
