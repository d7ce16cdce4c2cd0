// unaHTTPparser: collects the bytes of one HTTP-style message (an RTSP request or response) as
// they arrive and answers questions about it.
//
// The header ends at the earliest of LF LF, CR LF CR LF and CR CR. Lines end at LF (or, where
// no LF follows at all, at CR) and are trimmed of characters up to the space; line 0 is the
// start line, the header lines follow up to the first empty line. The body is "Content-Length"
// bytes long; without one it lasts until the peer closes.
//
// Bounds: a header that has not ended within kHttpMaxHeader bytes, a Content-Length above
// kHttpMaxContentLength, or more than kHttpMaxBuffer bytes held at once make the message
// unusable(): the parser then takes no more bytes (the RTSP side answers 400 and drops the
// connection) until cleanup. Nothing reads past the bytes held, and malformed input gives
// empty texts, -1 numbers or false, never an exception.
//
// Thread safety: one thread at a time (the parser keeps caches of what it found); callers that
// share one take its object lock.
#ifndef TALIQ_MEDIA_STREAMING_HTTP_PARSER_H_
#define TALIQ_MEDIA_STREAMING_HTTP_PARSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/object.h"

namespace taliq::media {

inline constexpr int32_t kHttpMaxHeader = 64 * 1024;
inline constexpr int64_t kHttpMaxContentLength = 1024 * 1024;
inline constexpr int64_t kHttpMaxBuffer = 2 * kHttpMaxHeader + kHttpMaxContentLength;

class unaHTTPparser : public unaObject {
 public:
  unaHTTPparser();
  ~unaHTTPparser() override;

  // Appends the bytes (nothing for no data, len <= 0, or an unusable message).
  void feed(const void* data, int32_t len);
  void feed(std::string_view bytes) { feed(bytes.data(), static_cast<int32_t>(bytes.size())); }
  // Forgets everything (doCleanup).
  void cleanup() { doCleanup(); }

  // The header has ended (within the bounds).
  bool getHC();
  bool headerComplete() { return getHC(); }
  // The message broke a bound; see above.
  bool unusable() const { return f_unusable; }

  // Words of the start line: up to the first space, between the first and second space (or to
  // the end), and after the second space. Empty when absent.
  std::string getReqMethod();
  std::string getReqURI();
  std::string getReqProtoVersion();
  std::string getRespProtoVersion() { return getReqMethod(); }
  // The second word as a decimal number; -1 when it is none.
  int32_t getRespCode();
  std::string getRespCodeString() { return getReqProtoVersion(); }

  // Header lines after the start line.
  int32_t getHeaderCount();
  // Header line `index` (0: the first after the start line) before its first delimiter (the
  // whole line without one); the value after it, trimmed when asked.
  std::string getHeaderName(int32_t index);
  std::string getHeaderValue(int32_t index, bool trim);
  // The value of the first header named `name` (ASCII case aside); the search ends at an empty
  // name. Empty when there is none.
  std::string getHeaderValue(std::string_view name, bool trim);
  // The header's bytes; empty while incomplete.
  std::string getFullHeader();

  // Body bytes held: all after the header without a non-negative Content-Length, else at most
  // that many; 0 while the header is incomplete.
  int32_t getPayloadSize();
  // The header is complete and: with a negative Content-Length (`defaultCL` when there is none)
  // the peer closed (`connected` false); else that many bytes follow the header.
  bool getPayloadComplete(bool connected, int32_t defaultCL);
  // The body held so far; empty while the header is incomplete.
  std::string getPayload();
  // Removes a complete message (taken as connected), keeping the bytes after it as the start of
  // the next one; cleans up when none follow.
  void dropIfComplete(int32_t defaultCL);

  const std::string& data() const { return f_buf; }
  int32_t dataSize() const { return static_cast<int32_t>(f_buf.size()); }
  int32_t headerSize() const { return f_headerSize; }
  char headerDelimiter() const { return f_headerDelimiter; }

 protected:
  // Forgets the bytes and sizes; subclasses add their own state.
  virtual void doCleanup();
  // Header line `index` + 1 of the start line, or empty: the cached, trimmed lines.
  std::string_view line(int32_t index);
  int32_t lineCount();

  char f_headerDelimiter = ':';

 private:
  struct Line {
    size_t start;
    size_t length;
  };
  // The Content-Length value: -2 when there is none, -1 when it is no number, else its value
  // (kHttpMaxContentLength + 1 when above that).
  int64_t contentLength();
  void buildLines();
  std::string_view startWord(int part);
  void invalidate();

  std::string f_buf;
  int32_t f_headerSize = 0;
  size_t f_scanFrom = 0;  // where the header-end search goes on
  bool f_unusable = false;
  bool f_linesValid = false;
  std::vector<Line> f_lines;
};

// A decimal number with an optional sign and blanks around it; `fallback` for anything else or
// a value beyond 64 bits.
int64_t decimalValue(std::string_view text, int64_t fallback);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_HTTP_PARSER_H_
