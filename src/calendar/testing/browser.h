// Test helper: plays the user's browser in a calendar sign-in against the identity platform's stand-in
// (platform/http/testing/stub_server.h): follows the authorize address to its redirect and sends that to the
// program's loopback listener. Test code only.
#pragma once

#include <future>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/http/http.h"
#include "platform/net/testing/loopback_client.h"

namespace parlavine::testing {

// The shell's opener for a sign-in: on a thread of its own, GETs `url` (trusting `ca`), sends `first_target`
// to the listener first when it is not empty, then the redirect's query; `page` gets the listener's answer.
inline Result<void> browse_sign_in(const std::string& url, const std::string& ca, const std::string& first_target,
                                   std::promise<std::string>* page) {
  std::thread([=] {
    auto client = http::make_client({30'000, 30'000, 0, false, ca});
    std::string location;
    if (client.ok()) {
      auto r = (*client)->send({"GET", url, {}, "", "", {}});
      if (r.ok())
        for (auto& [k, v] : r.value->head.headers)
          if (k == "location") location = v;
    }
    // "http://localhost:<port>?..." as the browser would reach it.
    const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(17, location.find('?') - 17)));
    if (!first_target.empty()) net::testing::browse_loopback(port, first_target);
    page->set_value(net::testing::browse_loopback(port, "/" + location.substr(location.find('?'))));
  }).detach();
  return {};
}

}  // namespace parlavine::testing
