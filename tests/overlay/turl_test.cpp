/*
 * Checks the URL helpers on fixed strings and then page fetching against a small HTTP server on
 * loopback. The string tests pin down how malformed input is treated, as callers get a value back
 * and no error. The fetching tests go through WebpageTest::Get(), which builds a new turl per call
 * and passes the port apart from the URL. Their handlers return canned replies, and the tests
 * compare the returned text, the WebpageResult and often the requests the server recorded.
 */
#include "overlay/turl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "tests/servers/http_test_server.h"

namespace taliq::overlay {
namespace {

using std::string_literals::operator""s;

TEST(TurlTest, HostAndPathSplitters) {
  struct Case {
    const char* url;
    const char* dns;
    const char* estrai_dns;
    const char* document;
    const char* estrai_documento;
    const char* path;
  };
  const Case cases[] = {
      {"http://host.invalid/a/b.txt", "host.invalid", "host.invalid", "/a/b.txt", "/a/b.txt",
       "http://host.invalid/a"},
      {"HTTP://host.invalid", "host.invalid", "host.invalid", "/", "", "HTTP:/"},
      {"ftp://user@host.invalid:21/dir/f", "ftp:", "user@host.invalid:21",
       "//user@host.invalid:21/dir/f", "/dir/f", "ftp://user@host.invalid:21/dir"},
      {"host.invalid:8080/x", "host.invalid:8080", "host.invalid:8080", "/x", "/x", "host.invalid:8080"},
      {"short", "short", "short", "/", "short", ""},
      {"", "", "", "/", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turl::extract_dns_from_url(c.url), c.dns) << c.url;
    EXPECT_EQ(turl::estrai_dns_da_url(c.url), c.estrai_dns) << c.url;
    EXPECT_EQ(turl::extract_document_from_url(c.url), c.document) << c.url;
    EXPECT_EQ(turl::estrai_documento_da_url(c.url), c.estrai_documento) << c.url;
    EXPECT_EQ(turl::extract_path_from_url(c.url), c.path) << c.url;
  }
}

// A plus sign is not decoded to a space, which matches the encoder writing spaces as %20.
TEST(TurlTest, PercentCoding) {
  EXPECT_EQ(turl::URLdecode("a%20b+c"), "a b+c");
  // Digits that are not hexadecimal count as zero but are still consumed, so "%zz" becomes one
  // zero byte. The s suffix keeps that byte in the expected string.
  EXPECT_EQ(turl::URLdecode("%zz!"), "\0!"s);
  // A lone digit at the end is taken as the whole value, 4, not as the high half of 0x40.
  EXPECT_EQ(turl::URLdecode("%4"), "\x04");
  EXPECT_EQ(turl::URLencode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(turl::URLencode("Az09-.()[]_"), "Az09-.()[]_");
  // Bytes above 0x7F must be treated as unsigned to give two hex digits. The tilde is escaped as
  // well.
  EXPECT_EQ(turl::URLencode("\xFF~"), "%FF%7E");
  EXPECT_EQ(turl::URLdecode(turl::URLencode("any \x01\x80 bytes")), "any \x01\x80 bytes");
}

TEST(TurlTest, HtmlEntities) {
  EXPECT_EQ(turl::HTMLDecode("a &amp; b &lt;c&gt; &quot;q&quot;&nbsp;x"), "a & b <c> \"q\" x");
  // Decimal references come out as UTF-8: 233 is 0xE9 and becomes the two bytes C3 A9.
  EXPECT_EQ(turl::HTMLDecode("&#65;&#233;"), "A\xC3\xA9");
  // An entity the decoder does not know leaves the text from there on as it was, including a later
  // &amp; that it could decode. Hexadecimal references count as unknown.
  EXPECT_EQ(turl::HTMLDecode("ok &copy; &amp; rest"), "ok &copy; &amp; rest");
  EXPECT_EQ(turl::HTMLDecode("&#x41; &amp;"), "&#x41; &amp;");
  EXPECT_EQ(turl::HTMLDecode("tail &"), "tail &");
}

// Codes in the 200 range give 0, while 503 and 100 give 1. Redirects, 404 and lines that cannot be
// read as an HTTP status give 2. The protocol name is matched without regard to case, as the
// lower-case line shows by giving 1 instead of 2.
TEST(TurlTest, ReplyCodes) {
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 206 Partial Content"), 0);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 302 Found"), 2);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 404 Not Found"), 2);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 503 Busy"), 1);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1 abc"), 2);
  EXPECT_EQ(turl::HTTP_reply_code("http/1.0 100 Continue"), 1);
  EXPECT_EQ(turl::HTTP_reply_code("ICY 200 OK"), 2);
  EXPECT_EQ(turl::HTTP_reply_code("HTTP/1.1"), 2);
}

// The status lines include their CRLF, but the header prefixes do not, so text appended to a
// prefix continues the same header line.
TEST(TurlTest, Literals) {
  EXPECT_EQ(turl::STR_HTTP200_OK(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(turl::STR_HTTP404_NOTFOUND(), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(turl::STR_SERVER_KORV(), "Server: 0.0.1.3054 ");
  EXPECT_EQ(turl::STR_CONTENT_RANGE(), "Content-range: bytes=");
  EXPECT_EQ(turl::STR_X_TREE_ROOT(), "X-TRPG:");
}

TEST(TurlTest, FillsTheUrlSlot) {
  tprocess p;
  RegisterUrlFactory(p);
  ASSERT_TRUE(p.factories.url);
  const auto url = p.factories.url();
  ASSERT_NE(dynamic_cast<turl*>(url.get()), nullptr);
  url->init_vars();
}

class WebpageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net::InitSocketInterface("")); }

  std::string Get(const std::string& url, uint16_t port, WebpageResult* result,
                  uint32_t timeout_ms = 3000) {
    // The callback captures this and stores the address in local_ip_, where a test can read it
    // after the call returns.
    UrlOptions options;
    options.timeout_ms = timeout_ms;
    options.OnLocalAddress = [this](const std::string& ip) { local_ip_ = ip; };
    return turl(options).get_text_webpage(result, url, port);
  }

  std::string local_ip_;
};

// Takes the text between the first two spaces of the request line: "GET /page?q=1 HTTP/1.1" starts
// at index 4 and gives the nine characters "/page?q=1". Without a space npos + 1 wraps to 0 and
// the request comes back whole.
std::string Path(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

TEST_F(WebpageTest, ContentLengthBody) {
  test::HttpTestServer server([](const std::string&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello trailing";
  });
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/page?q=1", server.port(), &result), "hello");
  EXPECT_EQ(result, WebpageResult::kComplete);
  EXPECT_EQ(local_ip_, "127.0.0.1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /page?q=1 HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.2\r\n"), std::string::npos);
}

TEST_F(WebpageTest, ChunkedBody) {
  test::HttpTestServer server([](const std::string&) -> std::optional<std::string> {
    // The second chunk's size of 6 counts the trailing space, so the joined body has ten
    // characters. The zero-size chunk marks the end.
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n6\r\npedia \r\n"
           "0\r\n\r\n";
  });
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/", server.port(), &result), "Wikipedia ");
  EXPECT_EQ(result, WebpageResult::kComplete);
}

TEST_F(WebpageTest, RedirectWithoutAPathKeepsTheOldPath) {
  // The handler needs the port in its reply, but the port is known only once the server exists, so
  // it is filled in afterwards and before the first request.
  std::atomic<uint16_t> port{0};
  // The first request names the host alone; the redirect names it with its port and no path.
  test::HttpTestServer server([&port](const std::string& request) -> std::optional<std::string> {
    if (request.find("\r\nHost: 127.0.0.2\r\n") != std::string::npos) {
      return "HTTP/1.1 302 Found\r\nLocation:  127.0.0.2:" + std::to_string(port) + " \r\n\r\n";
    }
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Path(request).size()) +
           "\r\n\r\n" + Path(request);
  });
  port = server.port();
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/keep/this", server.port(), &result), "/keep/this");
  EXPECT_EQ(result, WebpageResult::kComplete);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Six requests are the first one plus five followed redirects. The Location has no port, yet the
// requests keep reaching this server, so the port passed to Get() carries over. The upper-case
// header name must be recognised too.
TEST_F(WebpageTest, RedirectLoopStopsAfterFive) {
  test::HttpTestServer server([](const std::string&) -> std::optional<std::string> {
    return "HTTP/1.1 301 Moved\r\nLOCATION: http://127.0.0.2/again\r\n\r\n";
  });
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/", server.port(), &result), "");
  EXPECT_EQ(result, WebpageResult::kIncomplete);
  EXPECT_EQ(server.requests().size(), 6u);
}

// The connection itself succeeds here, so running out of time gives kIncomplete and not
// kNoConnection.
TEST_F(WebpageTest, ServerThatNeverAnswersTimesOut) {
  test::HttpTestServer server([](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  });
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/", server.port(), &result, 300), "");
  EXPECT_EQ(result, WebpageResult::kIncomplete);
}

TEST_F(WebpageTest, NoServerMeansNoConnection) {
  uint16_t port;
  {
    // The server lives only for this block, which leaves a port number that was just in use and
    // has no listener when Get() runs.
    test::HttpTestServer gone([](const std::string&) { return std::optional<std::string>(); });
    port = gone.port();
  }
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/", port, &result, 500), "");
  EXPECT_EQ(result, WebpageResult::kNoConnection);
}

// A length that is not a number and one too large for 32 bits both yield no text. Without a length
// or chunked encoding the raw reply comes back, headers included, but still as kIncomplete, so a
// caller has to look at the result and not just at whether text was returned.
TEST_F(WebpageTest, OversizedOrBadLengthLeavesTheCallIncomplete) {
  test::HttpTestServer server([](const std::string& request) -> std::optional<std::string> {
    if (Path(request) == "/bad") return "HTTP/1.1 200 OK\r\nContent-Length: x1\r\n\r\nabc";
    if (Path(request) == "/plain") return "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nabc";
    return "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc";
  });
  WebpageResult result;
  EXPECT_EQ(Get("http://127.0.0.2/bad", server.port(), &result), "");
  EXPECT_EQ(result, WebpageResult::kIncomplete);
  EXPECT_EQ(Get("http://127.0.0.2/big", server.port(), &result), "");
  EXPECT_EQ(result, WebpageResult::kIncomplete);
  EXPECT_EQ(Get("http://127.0.0.2/plain", server.port(), &result),
            "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nabc");
  EXPECT_EQ(result, WebpageResult::kIncomplete);
}

}  // namespace
}  // namespace taliq::overlay
