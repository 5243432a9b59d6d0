#include "core/http/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <mutex>

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr std::size_t kMaxErrorBody = 4 * 1024 * 1024;
// Upper bound of one wait inside a transfer; a cancellation also wakes the wait at once.
constexpr int kPollMillis = 50;

// One process-wide share handle: connections, DNS answers and TLS sessions are reused by every
// request on every thread. libcurl asks us to lock each shared data kind.
class CurlShare {
 public:
  static CurlShare& instance() {
    static auto* share = new CurlShare();  // never destroyed: requests may run during exit
    return *share;
  }
  CURLSH* handle() const { return share_; }

 private:
  CurlShare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct Transfer {
  const HttpChunkCallback* on_chunk = nullptr;  // null: collect the whole body
  HttpResponse response;
  CURL* easy = nullptr;
  bool stopped_by_callback = false;
  bool body_truncated = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after 1xx or a redirect): only the last response's fields count.
    transfer->response.headers.clear();
    return total;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  transfer->response.headers.add(std::string(trim_view(line.substr(0, colon))),
                                 std::string(trim_view(line.substr(colon + 1))));
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  const std::string_view chunk(data, total);
  if (transfer->on_chunk == nullptr) {
    transfer->response.body.append(chunk);
    return total;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (!(*transfer->on_chunk)(chunk)) {
      transfer->stopped_by_callback = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }
  std::string& body = transfer->response.body;
  if (body.size() < kMaxErrorBody) {
    body.append(chunk.substr(0, kMaxErrorBody - body.size()));
  }
  return total;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void append(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

std::string error_text(const HttpRequest& request, std::string_view what) {
  return request.method + " " + redact_url(request.url) + " failed: " + std::string(what);
}

Result<HttpResponse, std::string> perform(const HttpRequest& request,
                                          const HttpChunkCallback* on_chunk,
                                          const CancellationToken* cancel) {
  if (cancel != nullptr && cancel->is_cancelled()) {
    return fail(error_text(request, "request cancelled"));
  }
  CURLSH* share = CurlShare::instance().handle();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return fail(error_text(request, "could not create an HTTP transfer"));
  }
  struct Cleanup {
    CURLM* multi;
    CURL* easy;
    bool added = false;
    ~Cleanup() {
      if (added) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
    }
  } cleanup{multi, easy};

  Transfer transfer;
  transfer.on_chunk = on_chunk;
  transfer.easy = easy;
  char curl_error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Whole bodies may come compressed. Streams ask for none: a compressing server tends to hold
  // back small pieces until its compressor flushes.
  if (on_chunk == nullptr) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  if (request.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout->count()));
  }

  const std::string method = ascii_upper(request.method);
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "GET" || !request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CurlSlist headers;
  for (const auto& [name, value] : request.headers.fields()) {
    // "Name;" is libcurl's way to send a field with an empty value.
    headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form Content-Type to bodies and an Expect handshake.
  if (!request.headers.contains("Content-Type")) headers.append("Content-Type:");
  if (!request.headers.contains("Expect")) headers.append("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  CancelRegistration wake_on_cancel;
  if (cancel != nullptr) {
    wake_on_cancel = cancel->on_cancel([multi] { curl_multi_wakeup(multi); });
  }

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return fail(error_text(request, "could not start the HTTP transfer"));
  }
  cleanup.added = true;

  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      return fail(error_text(request, curl_multi_strerror(mc)));
    }
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (cancel != nullptr && cancel->is_cancelled()) {
      return fail(error_text(request, "request cancelled"));
    }
    curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }

  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stopped_by_callback)) {
    std::string what = curl_easy_strerror(result);
    if (curl_error[0] != '\0') what += std::string(" (") + curl_error + ")";
    return fail(error_text(request, what));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

}  // namespace

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (ascii_iequals(key, name)) values.push_back(value);
  }
  return values;
}

std::string redact_url(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  const std::size_t scheme_end = kept.find("://");
  if (scheme_end == std::string_view::npos) return std::string(kept);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = kept.find('/', authority_start);
  const std::string_view authority = kept.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  std::string out(kept.substr(0, authority_start));
  out.append(authority.substr(at + 1));
  if (authority_end != std::string_view::npos) out.append(kept.substr(authority_end));
  return out;
}

Result<HttpResponse, std::string> http_send(const HttpRequest& request) {
  return perform(request, nullptr, nullptr);
}

Result<HttpResponse, std::string> http_send(const HttpRequest& request,
                                            const CancellationToken& cancel) {
  return perform(request, nullptr, &cancel);
}

Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk) {
  return perform(request, &on_chunk, nullptr);
}

Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk,
                                              const CancellationToken& cancel) {
  return perform(request, &on_chunk, &cancel);
}

}  // namespace zentova::core
