#include "ats/commands.h"

#include "ats/push.h"
#include "ats/tokens.h"
#include "ats/zoho.h"
#include "ats/zoho_hosts.h"
#include "platform/http/http.h"

namespace parlavine::ats {

namespace {

OrderedJson answer_and_emit(shell::Shell& shell, const std::string& folder, const PushStatus& status) {
  emit_ats_status(shell, folder, status.state, status.detail);
  return push_status_json(status);
}

Result<void> delete_entry(const char* target) {
  auto entry = open_zoho_entry(target);
  if (!entry.ok()) return entry.take_error();
  auto removed = remove_secret(entry.value());
  if (!removed.ok() && !removed.error().absent())
    return make_error("Couldn't remove the Zoho sign-in: " + removed.error().text);
  return {};
}

// The answer is not looked at; the address carries the token, so nothing of this request is logged.
void revoke(const StoredAuth& auth) {
  const std::string server = auth.accounts_server ? *auth.accounts_server : default_accounts_server();
  auto client = make_zoho_client(kRevokeTimeoutMs);
  if (!client.ok()) return;
  http::Request request;
  request.method = "POST";
  request.url = server + "/oauth/v2/token/revoke?" + http::form_encode({{"token", auth.refresh_token}});
  (void)client.value()->send(request);
}

}  // namespace

Result<OrderedJson> push_to_zoho(shell::Shell& shell, const std::string& folder) {
  return answer_and_emit(shell, folder, push_and_record(folder));
}

Result<OrderedJson> sync_speakers_to_zoho(shell::Shell& shell, const std::string& folder) {
  auto status = push_and_record_if_filed(folder);
  if (!status) return OrderedJson(nullptr);
  return answer_and_emit(shell, folder, *status);
}

OrderedJson zoho_status() { return zoho_is_connected(); }

Result<OrderedJson> zoho_disconnect() {
  clear_zoho_token();
  const std::optional<StoredAuth> auth = load_stored_auth();
  PV_TRY_VOID(delete_entry(kAuthTarget));
  auto legacy = delete_entry(kClientTarget);
  if (auth) revoke(*auth);
  if (!legacy.ok()) return legacy.take_error();
  return OrderedJson(nullptr);
}

}  // namespace parlavine::ats
