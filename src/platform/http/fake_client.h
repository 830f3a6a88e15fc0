// Test double of http::Client: answers scripted responses in order and records every request.
#pragma once

#include <deque>
#include <mutex>

#include "platform/http/http.h"

namespace parlavine::http {

class FakeClient final : public Client {
 public:
  struct Scripted {
    std::optional<Response> response;  // none: the exchange fails with `failure`
    Failure failure;
  };

  void push(Response response) { script_.push_back({std::move(response), {}}); }
  void push_failure(std::string text, bool after_head = false) {
    script_.push_back({std::nullopt, {std::move(text), after_head}});
  }
  const std::vector<Request>& requests() const { return requests_; }

  Outcome<Response> send(const Request& request) override {
    requests_.push_back(request);
    Scripted s = next();
    if (!s.response) return {std::nullopt, s.failure};
    return {std::move(s.response), {}};
  }

  Outcome<ResponseHead> stream(const Request& request, StreamSink& sink) override {
    requests_.push_back(request);
    Scripted s = next();
    if (!s.response) return {std::nullopt, s.failure};
    if (auto r = sink.on_head(s.response->head); !r) return {std::nullopt, {r.error().text, true}};
    if (!s.response->body.empty())
      if (auto r = sink.on_body(s.response->body); !r) return {std::nullopt, {r.error().text, true}};
    return {s.response->head, {}};
  }

 private:
  Scripted next() {
    if (script_.empty()) return {std::nullopt, {"no scripted response", false}};
    Scripted s = std::move(script_.front());
    script_.pop_front();
    return s;
  }

  std::deque<Scripted> script_;
  std::vector<Request> requests_;
};

}  // namespace parlavine::http
