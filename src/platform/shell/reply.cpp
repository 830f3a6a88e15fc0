// Reply: the one answer to a page's command, carried back to the page on the main loop.
#include <atomic>

#include <webkit2/webkit2.h>

#include "platform/shell/app_shell.h"
#include "platform/shell/gtk_util.h"
#include "platform/shell/reply_state.h"

namespace parlavine::shell {
namespace {

std::string dump(const auto& value) { return value.dump(-1, ' ', false, std::decay_t<decltype(value)>::error_handler_t::replace); }

// Main thread only.
void answer(WebKitScriptMessageReply* reply, JSCContext* jsc, bool ok, const std::string& text) {
  if (ok) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
}

}  // namespace

Reply::State::State(WebKitScriptMessageReply* reply, JSCContext* jsc, std::string command)
    : reply_(webkit_script_message_reply_ref(reply)),
      jsc_(JSC_CONTEXT(g_object_ref(jsc))),
      command_(std::move(command)) {}

Reply::State::~State() {
  finish(false, command_not_found_text(command_));
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* jsc = jsc_;
  post_to_main([reply, jsc] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  });
}

void Reply::State::finish(bool ok, std::string text) {
  if (answered_.exchange(true)) return;
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
  auto* jsc = JSC_CONTEXT(g_object_ref(jsc_));
  post_to_main([reply, jsc, ok, text = std::move(text)] {
    answer(reply, jsc, ok, text);
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  });
}

void Reply::resolve_text(std::string json_text) const { state_->finish(true, std::move(json_text)); }
void Reply::resolve(const nlohmann::json& value) const { state_->finish(true, dump(value)); }
void Reply::resolve(const nlohmann::ordered_json& value) const { state_->finish(true, dump(value)); }
void Reply::reject(std::string text) const { state_->finish(false, std::move(text)); }

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace parlavine::shell
