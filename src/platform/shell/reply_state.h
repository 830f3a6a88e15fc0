// Internal to the GTK back end: what a Reply shares between its copies.
#pragma once

#include <atomic>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/shell/app_shell.h"

namespace parlavine::shell {

struct Reply::State {
  // Main thread: takes its own references.
  State(WebKitScriptMessageReply* reply, JSCContext* jsc, std::string command);
  // Any thread: an unanswered call gets the not-found text.
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Any thread; the first call wins.
  void finish(bool ok, std::string text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* jsc_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace parlavine::shell
