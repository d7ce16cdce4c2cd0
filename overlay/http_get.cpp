// turl::get_text_webpage: a blocking HTTP/1.1 GET with redirects, Content-Length and chunked
// bodies, on the runtime's non-blocking TCP calls.
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/socket_text.h"
#include "foundation/tcp_socket.h"
#include "foundation/text_clean.h"
#include "foundation/tnet.h"
#include "overlay/turl.h"

namespace taliq::overlay {
namespace {

using Clock = std::chrono::steady_clock;
using net::TTCPBlockSocket;

// The code the TCP calls give while an operation is still pending. The loops below try again on it
// until their deadline; another non-zero code ends the fetch.
constexpr int32_t kWouldBlock = 11;
constexpr size_t kReadSize = 1024;

// The trimmed value of the header line that starts with `name` (lower case, with its CR LF
// in front), or nothing.
std::optional<std::string> HeaderValue(std::string_view header, std::string_view name) {
  // Only the search runs on the lowered copy. The offsets it yields are applied to the original
  // header, so the value keeps its case.
  const std::string lower = AsciiLower(header);
  const size_t at = lower.find(name);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + name.size();
  // Receive passes a header that still ends in CR LF, so the last line's value has a CR to stop at
  // as well.
  const size_t end = header.find('\r', start);
  return net::TrimText(header.substr(start, end == std::string_view::npos ? end : end - start));
}

// The url a redirect leads to: "http://" put in front when missing, and the old path kept
// when the new url has none.
std::string RedirectUrl(std::string location, std::string_view old_url) {
  if (AsciiLower(location).rfind("http://", 0) != 0) location = "http://" + location;
  if (turl::extract_document_from_url(location).size() < 2) {
    if (!location.empty() && location.back() == '/') location.pop_back();
    location += turl::extract_document_from_url(old_url);
  }
  return location;
}

enum class Body : uint8_t { kWaiting, kComplete, kFailed };

// Decodes a chunked body from `raw`; kComplete once the 0-size chunk has arrived.
Body DecodeChunks(std::string_view raw, size_t max_body, std::string* body) {
  body->clear();
  size_t at = 0;
  for (;;) {
    const size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string_view::npos) return Body::kWaiting;
    std::string_view size_text = raw.substr(at, line_end - at);
    // Cuts off a chunk extension; without a ";" the whole text stays.
    size_text = size_text.substr(0, size_text.find(';'));
    size_t size = 0;
    const auto [end, ec] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    // The hex number must fill the whole text: an empty size, trailing characters or an overflow
    // fails the body.
    if (ec != std::errc() || end != size_text.data() + size_text.size()) return Body::kFailed;
    if (size == 0) return Body::kComplete;
    // `size` is tested alone first, so that the sum after it cannot wrap around on a huge chunk
    // size.
    if (size > max_body || body->size() + size > max_body) return Body::kFailed;
    const size_t data = line_end + 2;
    // The 2 is the CR LF behind the data; a chunk is taken only when that has arrived too.
    if (raw.size() < data + size + 2) return Body::kWaiting;
    body->append(raw.substr(data, size));
    at = data + size + 2;
  }
}

struct Fetched {
  std::string body;
  std::optional<std::string> redirect;
};

// Performs one request on one connection. It keeps a reference to the options and a pointer to the
// caller's result, so both must outlive it.
class Fetcher {
 public:
  Fetcher(const UrlOptions& options, WebpageResult* result)
      : options_(options), result_(result) {}

  // The result records the stage reached: kNoConnection up to a successful connect, kIncomplete
  // from then on, and kComplete only when Receive holds a whole body. An early return therefore
  // needs no result of its own.
  Fetched Run(std::string_view url, uint16_t port) {
    Fetched fetched;
    *result_ = WebpageResult::kNoConnection;
    const std::string host = turl::extract_dns_from_url(url);
    // The connection gets the host without its port, while the Host header below sends it as the
    // url has it.
    std::string address = host.substr(0, host.find(':'));
    TTCPBlockSocket socket;
    if (process().net) process().net->assign_proxy_settings(socket);
    // With a SOCKS address set, the name is resolved here and the connection is given the address
    // found; otherwise Connect receives the name.
    if (!socket.SocksIP().empty()) {
      std::vector<std::string> found;
      socket.ResolveNameToIP(address, found);
      if (found.empty()) return fetched;
      address = found.front();
    }
    if (!Connect(socket, address, port)) return fetched;
    *result_ = WebpageResult::kIncomplete;
    const std::string request = "GET " + turl::extract_document_from_url(url) +
                                " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
                                "User-Agent: Mozilla/4.0 (compatible; MSIE 6 0; Windows NT 5.1)"
                                "\r\nHost: " +
                                host + "\r\nConnection: Keep-Alive\r\n\r\n";
    if (!Send(socket, request)) return fetched;
    Receive(socket, url, &fetched);
    return fetched;
  }

 private:
  // Connect, Send and Receive each ask for a deadline of their own. With a timeout of 5000 ms one
  // request can thus wait about 15 seconds in these three, and a redirect starts the count again.
  Clock::time_point Deadline() const {
    return Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
  }

  bool Connect(TTCPBlockSocket& socket, const std::string& address, uint16_t port) {
    socket.Connect(address, std::to_string(port));
    const auto deadline = Deadline();
    for (;;) {
      // The socket is non-blocking, so the outcome of Connect is polled: 0 is connected,
      // kWouldBlock is still under way, and the rest is failure.
      const int32_t code = net::TCPSocket_ISConnected(socket);
      if (code == 0) return true;
      if (code != kWouldBlock || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool Send(TTCPBlockSocket& socket, std::string_view request) {
    const auto deadline = Deadline();
    while (!request.empty()) {
      int32_t code = 0;
      const int32_t sent = net::TCPSocket_SendBuffer(socket.Socket(), request.data(),
                                                     static_cast<int32_t>(request.size()), code);
      if (sent > 0) {
        // A send may take only part of the request; the remainder goes out in the next round.
        request.remove_prefix(static_cast<size_t>(sent));
      } else if (code != kWouldBlock || Clock::now() >= deadline) {
        return false;
      }
    }
    return true;
  }

  // Collects the reply in `raw` and looks at it afresh after each read, because header and body
  // may arrive split at any byte. Returning without a complete body leaves the result at
  // kIncomplete.
  void Receive(TTCPBlockSocket& socket, std::string_view url, Fetched* fetched) {
    const auto deadline = Deadline();
    std::string raw;
    char buffer[kReadSize];
    while (Clock::now() < deadline) {
      int32_t code = 0;
      if (!net::TCPSocket_CanRead(socket.Socket(), 10, code)) {
        // Nothing to read and no error only leads back to the deadline test.
        if (code != 0) return;
        continue;
      }
      const int32_t got = net::TCPSocket_RecvBuffer(socket.Socket(), buffer, kReadSize, code);
      if (code == kWouldBlock) continue;
      if (got <= 0 || code != 0) return;
      raw.append(buffer, static_cast<size_t>(got));
      const size_t header_end = raw.find("\r\n\r\n");
      if (header_end == std::string::npos) {
        // Bounds a reply whose header never ends. Once the header is there, ReadBody applies
        // max_body to the body.
        if (raw.size() > options_.max_body) return;
        continue;
      }
      // Keeps the CR LF of the last header line and leaves out the blank line. The searches for
      // names that begin with CR LF and for "chunked\r\n" depend on it.
      const std::string_view header(raw.data(), header_end + 2);
      const std::string_view rest = std::string_view(raw).substr(header_end + 4);
      // Any other status line ends the fetch. If it comes with a location header, that becomes the
      // redirect, whatever the status number is.
      if (raw.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
        if (auto location = HeaderValue(header, "\r\nlocation:")) {
          fetched->redirect = RedirectUrl(*location, url);
        }
        return;
      }
      const Body state = ReadBody(header, rest, raw, fetched);
      if (state == Body::kFailed) return;
      if (state == Body::kComplete) {
        // Reported only for a complete body, while the socket is still open.
        if (options_.OnLocalAddress) options_.OnLocalAddress(socket.GetLocalSinIP());
        *result_ = WebpageResult::kComplete;
        return;
      }
    }
  }

  // The body so far; kComplete once it is whole. Without a length or chunked encoding the
  // whole reply, header included, is handed back as it stands and the call ends incomplete.
  Body ReadBody(std::string_view header, std::string_view rest, const std::string& raw,
                Fetched* fetched) {
    // Content-Length is looked at first, so a reply that has both headers is read by its length
    // and not as chunks.
    if (auto length_text = HeaderValue(header, "\r\ncontent-length:")) {
      uint64_t length = 0;
      const auto [end, ec] =
          std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
      if (ec != std::errc() || end != length_text->data() + length_text->size() ||
          length > options_.max_body) {
        return Body::kFailed;
      }
      // Bytes past the stated length are left out of the body.
      if (rest.size() < length) return Body::kWaiting;
      fetched->body.assign(rest.substr(0, length));
      return Body::kComplete;
    }
    const std::string lower = AsciiLower(header);
    if (lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos ||
        lower.find("\r\ntransfer-encoding:chunked\r\n") != std::string::npos) {
      std::string body;
      const Body state = DecodeChunks(rest, options_.max_body, &body);
      if (state == Body::kComplete) fetched->body = std::move(body);
      return state;
    }
    fetched->body = raw;
    return Body::kFailed;
  }

  const UrlOptions& options_;
  WebpageResult* result_;
};

}  // namespace

// Follows redirects by running a new Fetcher for each url. With max_redirects 3 there are at most
// four requests; a redirect in the fourth reply gives an empty text.
std::string turl::get_text_webpage(WebpageResult* result, std::string_view url,
                                   uint16_t port) const {
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    Fetched fetched;
    // An exception ends in an empty text, and the result keeps the stage the request had reached.
    try {
      fetched = Fetcher(options_, result).Run(current, port);
    } catch (const std::exception&) {
      return {};
    }
    if (!fetched.redirect) return fetched.body;
    if (redirects >= options_.max_redirects) return {};
    current = *fetched.redirect;
  }
}

}  // namespace taliq::overlay
