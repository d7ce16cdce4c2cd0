/*
 * Runs single HTTP requests over a reused libcurl handle and gathers each answer in memory.
 * Perform asks for the CA file, makes a handle if needed, sets the options and lets curl call
 * OnHeader and OnBody, which fill one Reception on Perform's stack and share its byte count. A
 * failed transfer surfaces as CloudStorageError and drops the handle, so the next request starts
 * on a new connection. The CA file reader is process-wide state behind its own mutex, separate
 * from the session's lock. The percent-coding and text helpers keep no state.
 */
#include "fs/cloud_http.h"
#include "foundation/text_clean.h"

#include <cstring>
#include <memory>

namespace taliq {

namespace {

std::mutex& CaReaderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::string()>& CaReader() {
  static std::function<std::string()> reader;
  return reader;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the curl callbacks fill while one request runs.
struct Reception {
  CloudAnswer answer;
  size_t total = 0;
  bool too_large = false;

  // Refuses a chunk before it is stored. Since total never passes the cap, the subtraction cannot
  // wrap: with 16777000 bytes taken, 216 remain and a chunk of 300 is refused. The count is not
  // reset when a new answer begins, so it covers the whole exchange.
  bool Take(size_t bytes) {
    if (bytes > kMaxCloudAnswerBytes - total) {
      too_large = true;
      return false;
    }
    total += bytes;
    return true;
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  const size_t bytes = size * count;
  // Returning fewer bytes than were delivered makes curl abort the transfer; too_large then tells
  // Perform the reason.
  if (!reception->Take(bytes)) return 0;
  reception->answer.body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  const size_t bytes = size * count;
  if (!reception->Take(bytes)) return 0;
  std::string_view line(data, bytes);
  // Each answer of an exchange (an authentication challenge, a "100
  // Continue") starts anew: only the final answer is kept.
  if (line.starts_with("HTTP/")) {
    reception->answer.headers.clear();
    reception->answer.body.clear();
    return bytes;
  }
  // Splits at the first colon, so a value may hold more of them. A line without one, such as the
  // blank line ending the headers, is accepted but not stored.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  reception->answer.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                         std::string(Trim(line.substr(colon + 1))));
  return bytes;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> CloudAnswer::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (AsciiEqualIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

void InstallStorageCaFileReader(std::function<std::string()> reader) {
  std::lock_guard lock(CaReaderMutex());
  CaReader() = std::move(reader);
}

std::string StorageCaFile() {
  // Copies the reader under the lock and runs it after release, so a slow reader blocks nobody and
  // one that calls InstallStorageCaFileReader does not deadlock.
  std::function<std::string()> reader;
  {
    std::lock_guard lock(CaReaderMutex());
    reader = CaReader();
  }
  return reader ? reader() : std::string();
}

CloudAnswer CloudHttpSession::Perform(const CloudRequest& request) {
  const std::string ca_file = StorageCaFile();
  // Held through the whole transfer, so Close waits for a running request to end.
  std::lock_guard lock(mutex_);
  // A changed trust setting must not ride on a connection verified under
  // the old one.
  if (easy_ && ca_file != ca_file_) easy_.reset();
  if (!easy_) {
    easy_ = MakeCurlEasy(CurlSafety{"http,https", ca_file, 30000, 30});
    if (!easy_) throw CloudStorageError("Cannot prepare an HTTP request");
    ca_file_ = ca_file;
  }
  CURL* e = easy_.get();
  Reception reception;
  char error_text[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& header : request.headers) {
    // On failure curl_slist_append returns null and leaves the old list alone, so headers still
    // frees it. On success the old pointer is released first, or reset would free nodes that the
    // grown list still uses.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) throw CloudStorageError("Cannot prepare an HTTP request");
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  bool ok = true;
  // Options persist on a reused handle, so values left by the previous request are overwritten or
  // cleared with null below.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &reception));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &reception));
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));
  // HTTPGET also switches a reused handle back from an earlier request with a body. For a body,
  // the size goes first because COPYPOSTFIELDS copies that many bytes; without it curl would stop
  // at the first zero byte.
  if (request.body.empty()) {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else {
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str()));
  }
  set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                       request.method == "GET" ? nullptr : request.method.c_str()));
  set(curl_easy_setopt(e, CURLOPT_AWS_SIGV4,
                       request.auth == CloudAuth::kAwsSigV4 ? request.aws_sigv4.c_str() : nullptr));
  long auth = CURLAUTH_NONE;
  if (request.auth == CloudAuth::kDigest) auth = CURLAUTH_DIGEST;
  if (request.auth == CloudAuth::kBasicOrDigest) auth = CURLAUTH_BASIC | CURLAUTH_DIGEST;
  if (request.auth == CloudAuth::kAwsSigV4) auth = CURLAUTH_AWS_SIGV4;
  const bool credentials = request.auth != CloudAuth::kNone && !request.user.empty();
  set(curl_easy_setopt(e, CURLOPT_HTTPAUTH, credentials ? auth : CURLAUTH_NONE));
  set(curl_easy_setopt(e, CURLOPT_USERNAME, credentials ? request.user.c_str() : nullptr));
  set(curl_easy_setopt(e, CURLOPT_PASSWORD, credentials ? request.password.c_str() : nullptr));
  if (!ok) {
    easy_.reset();
    throw CloudStorageError("Cannot prepare an HTTP request");
  }

  const CURLcode result = curl_easy_perform(e);
  // The handle must not keep pointers into this frame or the credentials.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_PASSWORD, nullptr);
  // Checked before result, because a callback's abort also shows up there as a plain write error
  // and would hide the clearer text.
  if (reception.too_large) {
    easy_.reset();
    throw CloudStorageError("The server's answer is larger than 16 MiB");
  }
  if (result != CURLE_OK) {
    // error_text is this frame's own array, so it stays readable once the handle is gone; if curl
    // left it blank, the generic text for the code is used.
    easy_.reset();
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw CloudStorageError(CloudPrintable(text));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  reception.answer.status = status;
  return std::move(reception.answer);
}

void CloudHttpSession::Close() {
  std::lock_guard lock(mutex_);
  easy_.reset();
}

std::string CloudPercentEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed, and a negative value would index outside kHex. The byte 0xE9 gives
    // "%E9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string CloudPercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters, so a "%" or "%4" at the end is copied unchanged. Decoded output
    // is not scanned again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string CloudPrintable(std::string_view text, size_t limit) {
  if (text.size() > limit) {
    // text is longer than limit here, so text[cut] exists. With limit 300 and a two-byte character
    // at bytes 299 and 300, cut moves to 299 and the character is dropped whole.
    size_t cut = limit;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace taliq
