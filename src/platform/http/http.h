// Blocking HTTP(S) client: one request per call, bodies whole (send) or streamed (stream). The libcurl back
// end (curl_client.cpp) uses proxies from the environment and the system CA store (or a CA file given in
// the options, for tests against a local test CA); FakeClient (fake_client.h) answers scripted responses.
//
// Threads: a Client may be used by one thread at a time; make one per request or per operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace parlavine::http {

using Header = std::pair<std::string, std::string>;

struct ClientOptions {
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 0;   // whole exchange; 0 = no limit
  long idle_timeout_s = 0;     // abort when no byte arrives for this long; 0 = no limit
  bool follow_redirects = false;  // never for requests that carry secrets in headers
  std::string ca_file;         // empty: the default CA file (set_default_ca_file) or the system store
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order; names and values must hold no control characters
  std::string body;             // with content_type, for POST/PUT
  std::string content_type;
  std::vector<MultipartPart> multipart;  // when not empty, replaces body
};

// Status line and headers of the final answer.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // only when the server gave an exact length
  std::vector<Header> headers;                  // names lower-cased
};

struct Response {
  ResponseHead head;
  std::string body;
};

// A failed exchange: the client's description, and whether the answer's head had already arrived (the
// failure then happened while reading the body).
struct Failure {
  std::string text;
  bool after_head = false;
};

template <typename T>
struct Outcome {
  std::optional<T> value;
  Failure failure;  // when !value
  bool ok() const { return value.has_value(); }
};

// Receives a streamed answer: on_head once before any body byte (also for an empty body), then on_body
// for each piece (at most 64 KiB). Returning an error aborts the transfer with that error's text.
struct StreamSink {
  std::function<Result<void>(const ResponseHead&)> on_head;
  std::function<Result<void>(std::string_view)> on_body;
};

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  virtual ~Client() = default;

  // The whole answer, whatever its status.
  virtual Outcome<Response> send(const Request& request) = 0;
  // The answer streamed into `sink`; the value is the head.
  virtual Outcome<ResponseHead> stream(const Request& request, StreamSink& sink) = 0;
};

// The libcurl back end; fails with libcurl's text when no handle can be made.
Result<std::unique_ptr<Client>> make_client(const ClientOptions& options);

// Process-wide default CA file for clients whose options name none (tests); empty: the system store.
void set_default_ca_file(std::string path);

// The text for an answer whose body is not the JSON the caller expects.
inline constexpr const char* kDecodeErrorText = "error decoding response body";

// Standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found": the status number, a space and its reason phrase.
std::string status_text(long status);
// True for a status in 200-299.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

// application/x-www-form-urlencoded body of the pairs, in order.
std::string form_encode(const std::vector<Header>& fields);

// The host of an absolute URL as written (lower-cased, IPv6 without brackets); empty when none.
std::string url_host(std::string_view url);
// True for "localhost" and IP literals of loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7),
// link-local (169.254/16, fe80::/10) networks: hosts for which plain http stays on this computer or LAN.
bool is_local_network_host(std::string_view host);

}  // namespace parlavine::http
