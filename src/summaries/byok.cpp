#include "summaries/byok.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <cctype>

#include "base/percent_encode.h"
#include "base/unicode.h"
#include "core/credentials.h"
#include "platform/http/http.h"
#include "summaries/endpoints.h"
#include "summaries/model_output.h"

namespace parlavine::summaries {
namespace {

constexpr std::array<ProviderInfo, 8> kProviders = {{
    {"Anthropic", "claude-sonnet-5-5", "byok-anthropic", RequestForm::anthropic},
    {"OpenAI", "gpt-6.1-sol", "byok-openai", RequestForm::openai_style},
    {"Google Gemini", "gemini-3.8-flash", "byok-gemini", RequestForm::gemini},
    {"DeepSeek", "deepseek-v4-flash", "byok-deepseek", RequestForm::openai_style},
    {"Mistral AI", "mistral-medium-latest", "byok-mistral", RequestForm::openai_style},
    {"Alibaba Cloud (Qwen)", "qwen-plus", "byok-qwen", RequestForm::openai_style},
    {"Z.ai (GLM)", "glm-5.1", "byok-glm", RequestForm::openai_style},
    {"", "", "byok-openai-compatible", RequestForm::openai_style},
}};

constexpr const char* kBaseUrlMessage =
    "Enter the server's base URL, e.g. https://api.mistral.ai/v1 or http://localhost:11434/v1";

// The OpenAI-style base of a named provider.
std::string openai_style_base(ByokProvider p, const ByokConfig& config) {
  Endpoints e = endpoints();
  switch (p) {
    case ByokProvider::openai: return e.openai + "/v1";
    case ByokProvider::deepseek: return e.deepseek;
    case ByokProvider::mistral: return e.mistral + "/v1";
    case ByokProvider::qwen: return e.qwen + "/compatible-mode/v1";
    case ByokProvider::glm: return e.glm + "/api/paas/v4";
    default: return config.base_url;
  }
}

// The WHATWG-serialised host of a special-scheme URL, or empty.
std::string whatwg_host(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme = unicode::to_lower(url.substr(0, colon));
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return {};
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    std::string inner(rest.substr(1, close - 1));
    unsigned char buf[16];
    if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return {};
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, buf, text, sizeof text);
    return "[" + std::string(text) + "]";
  }
  std::string host(rest.substr(0, rest.find(':')));
  if (host.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
  if (U_FAILURE(status)) return {};
  char ascii[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), ascii, sizeof ascii,
                                     &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof ascii)) return {};
  std::string out(ascii, static_cast<std::size_t>(n));
  // IPv4 in any form the parser accepts is printed dotted.
  in_addr v4;
  if (inet_aton(out.c_str(), &v4) == 1 && out.find_first_not_of("0123456789.xXabcdefABCDEF") == std::string::npos) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  return out;
}

std::string status_message(long code, const std::string& label) {
  if (code == 401 || code == 403) return "API key rejected by " + label;
  if (code == 404) return label + " couldn't find that model or endpoint \xE2\x80\x94 check the model name";
  if (code == 429) return label + " rate limit or quota reached";
  if (code < 500) return label + " rejected the request";
  return label + " is having problems right now";
}

}  // namespace

const ProviderInfo& provider_info(ByokProvider provider) { return kProviders[static_cast<std::size_t>(provider)]; }

ByokConfig byok_config(ByokProvider provider, std::string_view model, std::string_view base_url) {
  ByokConfig c;
  c.provider = provider;
  c.model = std::string(unicode::trim(model));
  if (c.model.empty()) c.model = std::string(provider_info(provider).default_model);
  c.base_url = std::string(unicode::trim(base_url));
  return c;
}

std::string provider_label(const ByokConfig& config) {
  if (config.provider != ByokProvider::openai_compatible) return std::string(provider_info(config.provider).label);
  std::string host = whatwg_host(config.base_url);
  return host.empty() ? "your custom endpoint" : host;
}

Result<std::optional<std::string>> read_byok_key(ByokProvider provider) {
  auto entry = credential_entry(provider_info(provider).target);
  if (!entry) return make_error("Couldn't open the system keyring: " + entry.error().text);
  auto secret = read_secret_text(entry.value());
  if (secret) return std::optional<std::string>(std::move(secret).value());
  if (secret.error().absent()) return std::optional<std::string>();
  return make_error("Couldn't read the API key from the system keyring: " + secret.error().text);
}

Result<std::string> extract_reply_text(const ByokConfig& config, const nlohmann::json& reply) {
  const std::string label = provider_label(config);
  std::string answer;
  RequestForm form = provider_info(config.provider).form;
  if (form == RequestForm::anthropic) {
    if (reply.is_object() && reply.contains("content") && reply["content"].is_array())
      for (const auto& block : reply["content"])
        if (block.is_object() && block.value("type", nlohmann::json()) == "text" && block.contains("text") &&
            block["text"].is_string())
          answer += block["text"].get<std::string>();
  } else if (form == RequestForm::gemini) {
    if (reply.is_object() && reply.contains("promptFeedback") && reply["promptFeedback"].is_object()) {
      const auto& fb = reply["promptFeedback"];
      if (fb.contains("blockReason") && fb["blockReason"].is_string())
        return make_error(label + " refused the transcript (blocked: " + fb["blockReason"].get<std::string>() + ")");
    }
    if (reply.is_object() && reply.contains("candidates") && reply["candidates"].is_array() &&
        !reply["candidates"].empty()) {
      const auto& first = reply["candidates"][0];
      if (first.is_object() && first.contains("content") && first["content"].is_object()) {
        const auto& content = first["content"];
        if (content.contains("parts") && content["parts"].is_array())
          for (const auto& part : content["parts"])
            if (part.is_object() && part.contains("text") && part["text"].is_string())
              answer += part["text"].get<std::string>();
      }
    }
  } else {
    if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
      const auto& first = reply["choices"][0];
      if (first.is_object() && first.contains("message") && first["message"].is_object()) {
        const auto& msg = first["message"];
        if (msg.contains("content") && msg["content"].is_string()) answer = msg["content"].get<std::string>();
      }
    }
  }
  std::string cleaned = clean_model_output(answer);
  if (cleaned.empty()) return make_error(label + " returned an empty response");
  return cleaned;
}

Result<std::string> byok_chat(const ByokConfig& config, const std::optional<std::string>& key,
                              std::string_view prompt, std::uint32_t max_tokens, std::uint64_t timeout_s) {
  const std::string label = provider_label(config);
  if (config.provider != ByokProvider::openai_compatible && !key)
    return make_error("No " + label + " API key saved \xE2\x80\x94 add one in Settings.");
  if (config.model.empty()) return make_error("Enter a model name for " + label + ".");

  http::Request req;
  req.method = "POST";
  req.content_type = "application/json";
  nlohmann::json body;  // members in ascending byte order, as the providers' examples
  const std::string text(prompt);
  RequestForm form = provider_info(config.provider).form;
  if (form == RequestForm::anthropic) {
    req.url = endpoints().anthropic + "/v1/messages";
    req.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
    body = {{"max_tokens", max_tokens}, {"messages", {{{"content", text}, {"role", "user"}}}}, {"model", config.model}};
  } else if (form == RequestForm::gemini) {
    // Encoded, so a model name cannot change the request's path.
    req.url = endpoints().gemini + "/v1beta/models/" + percent_encode(config.model) + ":generateContent";
    req.headers = {{"x-goog-api-key", *key}};
    body = {{"contents", {{{"parts", {{{"text", text}}}}, {"role", "user"}}}},
            {"generationConfig", {{"maxOutputTokens", max_tokens}}}};
  } else {
    std::string base(unicode::trim(openai_style_base(config.provider, config)));
    while (!base.empty() && base.back() == '/') base.pop_back();
    bool https = base.rfind("https://", 0) == 0;
    bool plain = base.rfind("http://", 0) == 0;
    if (!(https || plain) || base.empty()) return make_error(kBaseUrlMessage);
    if (plain && !http::is_local_network_host(http::url_host(base)))
      return make_error("Use an https:// address for " + label +
                        ": plain http is only allowed for a server on this computer or your local network.");
    static constexpr std::string_view kPath = "/chat/completions";
    req.url = base.ends_with(kPath) ? base : base + std::string(kPath);
    if (key) req.headers = {{"authorization", "Bearer " + *key}};
    body = {{"messages", {{{"content", text}, {"role", "user"}}}}, {"model", config.model}};
  }
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  http::ClientOptions options;
  options.connect_timeout_ms = 20'000;
  options.total_timeout_ms = static_cast<long>(timeout_s * 1000);
  options.follow_redirects = false;  // a redirect would carry the key headers to another host
  auto client = http::make_client(options);
  if (!client) return client.take_error();
  auto sent = (*client)->send(req);
  if (!sent.ok()) {
    if (sent.failure.after_head) return make_error(sent.failure.text);
    return make_error("Couldn't reach " + label + ": " + sent.failure.text);
  }
  const long code = sent.value->head.status;
  const std::string reply = unicode::sanitize_utf8(sent.value->body);
  if (code < 200 || code > 299) {
    std::string detail;
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string())
      detail = parsed["error"]["message"].get<std::string>();
    else
      detail = unicode::slice_code_points(reply, 0, 300);
    detail = std::string(unicode::trim(detail));
    std::string msg = status_message(code, label) + " (HTTP " + std::to_string(code) + ")";
    if (!detail.empty()) msg += ": " + detail;
    return make_error(msg);
  }
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return make_error(label + " returned a response that isn't JSON");
  return extract_reply_text(config, parsed);
}

}  // namespace parlavine::summaries
