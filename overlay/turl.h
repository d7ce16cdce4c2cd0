// turl: the process's URL and HTTP utility object (the process object's `url` slot): URL
// splitting, percent-encoding, HTML entity decoding, the fixed header names and reply lines of
// the peer transfer protocol, and a small blocking HTTP GET.
//
// Threads: every member but get_text_webpage is a pure function. get_text_webpage blocks the
// calling thread (never call it on the main thread) and reads only the options it was made
// with and the process's proxy settings; several threads may call it at once.
#ifndef TALIQ_OVERLAY_TURL_H_
#define TALIQ_OVERLAY_TURL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/services.h"

namespace taliq {
class tprocess;
}

namespace taliq::overlay {

struct UrlOptions {
  // Limit of each of the connect, send and receive phases of get_text_webpage.
  uint32_t timeout_ms = 15000;
  // Redirects followed by one call of get_text_webpage.
  int max_redirects = 5;
  // Longest body get_text_webpage collects; a longer one leaves the call incomplete.
  size_t max_body = 4u << 20;
  // Told the local address of each completed connection (the node records it as LanIPS).
  std::function<void(const std::string& local_ip)> OnLocalAddress;
};

// How far get_text_webpage came.
enum class WebpageResult : uint8_t {
  kComplete = 0,
  kNoConnection = 1,
  kIncomplete = 2,
};

class turl : public UrlHelperService {
 public:
  explicit turl(UrlOptions options = {}) : options_(std::move(options)) {}

  // Pauses 1 ms.
  void init_vars() override;

  // The host of an http url: a leading "http://" (any case) removed, then the text before the
  // first "/".
  static std::string extract_dns_from_url(std::string_view url);
  // The host for any scheme: the text after the first "://" (the whole text without one), cut
  // before the first "/". User names and ports stay.
  static std::string estrai_dns_da_url(std::string_view url);
  // The path from the first "/" at or after the 8th character of an "http://" url (any case),
  // else at or after the 1st; "/" when there is none.
  static std::string extract_document_from_url(std::string_view url);
  // For 8 or more characters, the text from the first "/" at or after the 8th (empty when
  // there is none); a shorter url whole.
  static std::string estrai_documento_da_url(std::string_view url);
  // The text before the last "/"; empty without "/" or below 2 characters.
  static std::string extract_path_from_url(std::string_view url);

  // Each "%" and the (up to) two characters after it become the byte of that hexadecimal
  // value, 0 when they are not hexadecimal; "+" stays.
  static std::string URLdecode(std::string_view text);
  // Keeps letters, digits and "-.()[]_"; every other byte becomes "%" and two upper-case hex
  // digits.
  static std::string URLencode(std::string_view text);
  // Replaces "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;" and "&#<decimal>;" (as UTF-8). Any
  // other "&" ends the decoding: the rest is copied as it stands.
  static std::string HTMLDecode(std::string_view text);
  // 0 for a 2xx status line, 2 for 3xx and 4xx, for a code that is not a number and for a
  // first word without "HTTP" (any case), 1 for anything else.
  static uint8_t HTTP_reply_code(std::string_view status_line);

  // The body of an HTTP GET of `url` at `port` (following redirects); `*result` says how far
  // the call came. Never throws.
  std::string get_text_webpage(WebpageResult* result, std::string_view url, uint16_t port) const;

  // Transfer-protocol literals.
  static std::string STR_FIREWALLED_TEXT() { return "FIRETST"; }
  static std::string STR_KORV_PGTOK() { return "KORVPGTOK"; }
  static std::string STR_KORV_PGT() { return "KORVPGT"; }
  static std::string STR_CONTENT_LENGTH() { return "Content-Length: "; }
  static std::string STR_HERE_PHASH_INDEXS() { return "PHashIdx: "; }
  static std::string STR_PHASH_SIZE() { return "PHSize: "; }
  static std::string STR_HTTP200_OK() { return "HTTP/1.1 200 OK\r\n"; }
  static std::string STR_MYNICK() { return "X-My-Nick:"; }
  static std::string STR_MYNICKLO() { return "x-my-nick:"; }
  static std::string STR_HTTP404_NOTFOUND() { return "HTTP/1.1 404 Not Found\r\n"; }
  static std::string STR_SERVER_KORV() { return "Server: 0.0.1.3054 "; }
  static std::string STR_X_ALT() { return "X-Alt:"; }
  static std::string STR_X64ALT() { return "X-B6s:"; }
  static std::string STR_XB64STATS() { return "X-B6St:"; }
  static std::string STR_X_EAS() { return "X-Eas:"; }
  static std::string STR_X_TREE_ROOT() { return "X-TRPG:"; }
  static std::string STR_CONTENT_RANGE() { return "Content-range: bytes="; }

 private:
  UrlOptions options_;
};

// Registers the factory of the process's `url` slot: a turl with the default options whose
// completed requests record their local address as the process node's LanIPS.
void RegisterUrlFactory(tprocess& process);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_TURL_H_
