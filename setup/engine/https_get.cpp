/*
 * Runs one HTTPS GET on the caller's thread and streams the body to a sink as it arrives. HttpsGet
 * sets up the libcurl handles, has Configure fix the transport rules, then drives the transfer in
 * a loop that also watches for cancellation. OnBody runs inside that loop and may end the
 * transfer; libcurl then reports just a write error, so the reason travels back through the
 * Transfer on HttpsGet's stack. The status, that reason and libcurl's code together decide the
 * outcome.
 */
#include "setup/engine/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace taliq::setup {

namespace {

// curl_global_init is not thread-safe before libcurl 7.84 and must run once.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct Transfer {
  CURL* easy = nullptr;
  const HttpsBodySink* sink = nullptr;
  uint64_t max_body = 0;
  uint64_t received = 0;
  HttpsOutcome stopped_by = HttpsOutcome::kOk;  // why the write callback ended it
};

// The order of the checks matters: the status comes before the sink, so the body of an error page
// is not taken for the content asked for.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.stopped_by = HttpsOutcome::kHttpStatus;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counts the bytes that really arrive, which also covers a body whose length was not announced.
  // With a limit of 100 and 90 received, a piece of 20 is refused whole and the sink keeps its 90.
  // A limit of 0 means none.
  if (t.max_body != 0 && t.received + bytes > t.max_body) {
    t.stopped_by = HttpsOutcome::kTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += bytes;
  if (!(*t.sink)(std::string_view(data, bytes))) {
    t.stopped_by = HttpsOutcome::kRefused;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// Sets every transport rule; false when libcurl refuses one of them.
bool Configure(CURL* easy, const HttpsGetOptions& options, Transfer& transfer) {
  // libcurl takes whole seconds, and 0 would turn the stall check off. So 1500 ms rounds up to 2,
  // and 0 becomes 1.
  const auto stall_seconds = std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(options.stall_timeout).count()));
  bool ok = true;
  // One refused option keeps `ok` false to the end, though the options after it are still set.
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, options.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
  set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  // A given CA file replaces the default one, and clearing the CA directory keeps its certificates
  // from being accepted as well. Without a file libcurl's defaults stay.
  if (!options.ca_file.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_NONE));
  set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 0L));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options.connect_timeout.count())));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds));
  // Lets libcurl end the transfer before the body when the announced length is already too large;
  // HttpsGet maps that code to kTooLarge.
  if (options.max_body != 0) {
    set(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options.max_body)));
  }
  // Larger reads mean fewer callbacks and writes for big packages.
  set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  return ok;
}

}  // namespace

HttpsResult HttpsGet(const HttpsGetOptions& options, const HttpsBodySink& sink,
                     std::stop_token stop) {
  InitCurlOnce();
  HttpsResult result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    result.error = "libcurl could not start a transfer";
    return result;
  }
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  transfer.max_body = options.max_body;
  if (!Configure(easy.get(), options, transfer)) {
    result.error = "libcurl refused a transport setting";
    return result;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_text);

  // The multi interface lets the wait end every 100 ms to look at `stop`,
  // also while the peer sends nothing at all.
  curl_multi_add_handle(multi.get(), easy.get());
  CURLcode done = CURLE_OK;
  bool finished = false;
  while (!finished) {
    if (stop.stop_requested()) {
      // The easy handle must leave the multi handle before either is cleaned up, so both ways out
      // of the loop remove it.
      curl_multi_remove_handle(multi.get(), easy.get());
      result.outcome = HttpsOutcome::kCancelled;
      result.error = "cancelled";
      return result;
    }
    int running = 0;
    // Leaving the loop here keeps `finished` false, which is reported below as a failed loop and
    // not as a transfer result.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = message->data.result;
        finished = true;
      }
    }
    if (!finished && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) break;
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
  curl_multi_remove_handle(multi.get(), easy.get());
  if (!finished) {
    result.error = "libcurl's transfer loop failed";
    return result;
  }
  // A response without a body never reaches OnBody, so an empty 404 ends as CURLE_OK and its
  // status must be checked here. Redirects are not followed, so a 302 is an error too.
  if (done == CURLE_OK) {
    if (result.status >= 200 && result.status <= 299) {
      result.outcome = HttpsOutcome::kOk;
    } else {
      result.outcome = HttpsOutcome::kHttpStatus;
      result.error = "HTTP status " + std::to_string(result.status);
    }
    return result;
  }
  // The callback's reason goes first, as `done` would otherwise turn a refusal or a body over the
  // limit into kTransport.
  if (transfer.stopped_by != HttpsOutcome::kOk) {
    result.outcome = transfer.stopped_by;
  } else if (done == CURLE_FILESIZE_EXCEEDED) {
    result.outcome = HttpsOutcome::kTooLarge;
  } else {
    result.outcome = HttpsOutcome::kTransport;
  }
  // The buffer was zeroed at the start, so an empty one means libcurl left no detail and the
  // general text for the code is used.
  result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(done);
  return result;
}

}  // namespace taliq::setup
