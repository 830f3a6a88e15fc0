#include "dictation/stt_cloud.h"

#include <array>

#include "base/log.h"
#include "base/unicode.h"
#include "base/wav.h"
#include "dictation/stt_endpoints.h"
#include "nlohmann/json.hpp"

namespace parlavine::dictation {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kDetailChars = 200;

constexpr std::array<CloudEngine, 3> kEngines = {{
    {"openai", "OpenAI", "/v1/audio/transcriptions", "gpt-4o-transcribe", true},
    {"groq", "Groq", "/openai/v1/audio/transcriptions", "whisper-large-v3-turbo", true},
    {"mistral", "Mistral", "/v1/audio/transcriptions", "voxtral-mini-latest", false},
}};

std::string base_of(const CloudEngine& engine, const SttEndpoints& endpoints) {
  if (engine.name == "openai") return endpoints.openai;
  if (engine.name == "groq") return endpoints.groq;
  return endpoints.mistral;
}

std::string unreachable(const CloudEngine& engine) {
  return "Couldn't reach " + std::string(engine.label) + ". Check your internet connection.";
}

}  // namespace

const CloudEngine* find_cloud_engine(std::string_view engine) {
  for (const CloudEngine& e : kEngines)
    if (e.name == engine) return &e;
  return nullptr;
}

std::string dictation_wav(std::span<const float> samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::array<uint8_t, 44> header = wav::pcm16_header(1, kRate, data_bytes);
  std::string out(header.begin(), header.end());
  out.reserve(out.size() + data_bytes);
  for (float x : samples) {
    const uint16_t v = static_cast<uint16_t>(wav::float_to_pcm16(x));
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

long cloud_timeout_ms(std::size_t sample_count) {
  const std::size_t blocks = sample_count / (5 * kRate);
  return 30'000 + static_cast<long>(blocks) * 1'000;
}

http::Request cloud_request(const CloudEngine& engine, const std::string& key, std::span<const float> samples,
                            const std::string& language, const std::optional<std::string>& hint) {
  http::Request r;
  r.method = "POST";
  r.url = base_of(engine, stt_endpoints()) + std::string(engine.path);
  r.headers = {{"Authorization", "Bearer " + key}};
  r.multipart.push_back({"file", dictation_wav(samples), "dictation.wav", "audio/wav"});
  r.multipart.push_back({"model", std::string(engine.model), "", ""});
  r.multipart.push_back({"response_format", "json", "", ""});
  if (language != "auto") r.multipart.push_back({"language", language, "", ""});
  if (engine.sends_prompt && hint) r.multipart.push_back({"prompt", *hint, "", ""});
  return r;
}

Result<std::string> read_cloud_answer(const CloudEngine& engine, const http::Outcome<http::Response>& outcome) {
  const std::string label(engine.label);
  if (!outcome.ok()) {
    // The client's account may name the address; only the fact reaches the user.
    log_line("dictation: " + label + " request failed: " + outcome.failure.text);
    return make_error(unreachable(engine));
  }
  const http::Response& response = *outcome.value;
  const long status = response.head.status;
  if (status >= 200 && status <= 299) {
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    const nlohmann::json* text = nullptr;
    if (body.is_object() && body.contains("text")) text = &body["text"];
    else if (body.is_array() && body.size() == 1) text = &body[0];
    if (!text || !text->is_string()) return make_error(http::kDecodeErrorText);
    return std::string(unicode::trim(text->get_ref<const std::string&>()));
  }
  if (status == 401 || status == 403)
    return make_error(label + " refused the key: check it in Settings → Dictation.");
  if (status == 429) return make_error(label + ": rate limit or credit reached.");
  const std::string body = unicode::sanitize_utf8(response.body);
  const std::string detail = unicode::slice_code_points(body, 0, kDetailChars);
  return make_error(label + " error (" + std::to_string(status) + " " + std::string(http::reason_phrase(status)) +
                    "): " + detail);
}

Result<std::string> transcribe_cloud(const CloudEngine& engine, const std::string& key,
                                     std::span<const float> samples, const std::string& language,
                                     const std::optional<std::string>& hint) {
  http::Request request = cloud_request(engine, key, samples, language, hint);
  // The key goes out over TLS only.
  if (request.url.rfind("https://", 0) != 0) {
    log_line("dictation: " + std::string(engine.label) + " has no https address");
    return make_error(unreachable(engine));
  }
  http::ClientOptions options;
  options.total_timeout_ms = cloud_timeout_ms(samples.size());
  options.ca_file = stt_endpoints().ca_file;
  PV_TRY(std::unique_ptr<http::Client> client, http::make_client(options));
  return read_cloud_answer(engine, client->send(request));
}

}  // namespace parlavine::dictation
