// libcurl back end of http::Client: one easy handle per client, reset before each request.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/http/http.h"

namespace parlavine::http {
namespace {

std::mutex g_ca_mu;
std::string g_default_ca;

std::string default_ca() {
  std::lock_guard<std::mutex> l(g_ca_mu);
  return g_default_ca;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

bool valid_header_text(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// One transfer's state, reached from libcurl's callbacks. Callbacks never throw.
struct Transfer {
  CURL* easy = nullptr;
  StreamSink* sink = nullptr;  // null: collect the body
  std::string body;
  ResponseHead head;
  bool head_done = false;
  std::optional<std::string> sink_error;

  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = code;
    curl_off_t len = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
      head.content_length = static_cast<std::uint64_t>(len);
    if (sink && sink->on_head) {
      try {
        auto r = sink->on_head(head);
        if (!r) {
          sink_error = r.error().text;
          return false;
        }
      } catch (const std::exception& e) {
        sink_error = e.what();
        return false;
      }
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    t->head.headers.clear();  // a new answer (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    try {
      t->head.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim_ascii(line.substr(colon + 1)));
    } catch (...) {
      return 0;
    }
  }
  return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  if (!t->finish_head()) return 0;
  try {
    if (t->sink) {
      auto r = t->sink->on_body(std::string_view(data, bytes));
      if (!r) {
        t->sink_error = r.error().text;
        return 0;
      }
    } else {
      t->body.append(data, bytes);
    }
  } catch (const std::exception& e) {
    t->sink_error = e.what();
    return 0;
  }
  return bytes;
}

class CurlClient final : public Client {
 public:
  CurlClient(EasyPtr easy, ClientOptions options) : easy_(std::move(easy)), options_(std::move(options)) {}

  Outcome<Response> send(const Request& request) override {
    Transfer t;
    auto failure = perform(request, t);
    if (failure) return {std::nullopt, *failure};
    return {Response{std::move(t.head), std::move(t.body)}, {}};
  }

  Outcome<ResponseHead> stream(const Request& request, StreamSink& sink) override {
    Transfer t;
    t.sink = &sink;
    auto failure = perform(request, t);
    if (failure) return {std::nullopt, *failure};
    return {std::move(t.head), {}};
  }

 private:
  std::optional<Failure> perform(const Request& request, Transfer& t) {
    CURL* h = easy_.get();
    curl_easy_reset(h);
    t.easy = h;
    for (const auto& [name, value] : request.headers)
      if (!valid_header_text(name) || !valid_header_text(value) || name.empty())
        return Failure{"invalid HTTP header value", false};
    if (!valid_header_text(request.url)) return Failure{"invalid URL", false};

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
    if (options_.total_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms);
    if (options_.idle_timeout_s > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.idle_timeout_s);
    }
    std::string ca = options_.ca_file.empty() ? default_ca() : options_.ca_file;
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.multipart.empty()) {
      mime.reset(curl_mime_init(h));
      for (const auto& part : request.multipart) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        curl_mime_name(p, part.name.c_str());
        curl_mime_data(p, part.data.data(), part.data.size());
        if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
        if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
               !request.body.empty()) {
      if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "GET" && request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    add_header("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK) {
      if (!t.finish_head()) return Failure{*t.sink_error, true};
      return std::nullopt;
    }
    if (t.sink_error) return Failure{*t.sink_error, true};
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] != '\0' && std::strcmp(errbuf, text.c_str()) != 0) text += ": " + std::string(errbuf);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return Failure{text, t.head_done || code != 0};
  }

  EasyPtr easy_;
  ClientOptions options_;
};

}  // namespace

void set_default_ca_file(std::string path) {
  std::lock_guard<std::mutex> l(g_ca_mu);
  g_default_ca = std::move(path);
}

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options) {
  static std::once_flag once;
  static CURLcode init_rc = CURLE_OK;
  std::call_once(once, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK) return make_error(curl_easy_strerror(init_rc));
  EasyPtr easy(curl_easy_init());
  if (!easy) return make_error("Couldn't create the HTTP client");
  return std::unique_ptr<Client>(new CurlClient(std::move(easy), options));
}

}  // namespace parlavine::http
