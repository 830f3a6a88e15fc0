#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace parlavine {
namespace {

class SettingsRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    if (h) home_ = h;
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  }
  void TearDown() override {
    home_ ? (void)setenv("HOME", home_->c_str(), 1) : (void)unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  std::optional<std::string> home_;
};

std::string read_error(const char* json_text) {
  auto r = read_settings(Json::parse(json_text));
  return r.ok() ? std::string("<ok>") : r.error().text;
}

TEST_F(SettingsRecord, Defaults) {
  Settings d = default_settings();
  EXPECT_EQ(d.save_location, "/home/tester/Desktop/YAVO Parlavine");
  EXPECT_EQ(d.privacy_mode, PrivacyMode::local_llm);
  EXPECT_EQ(d.dictation_shortcut, "Ctrl+Shift+Space");
  EXPECT_EQ(d.ats_provider, "none");
  unsetenv("HOME");
  EXPECT_EQ(default_settings().save_location, "./YAVO Parlavine");  // no Desktop folder: relative default
}

TEST_F(SettingsRecord, CompactFormInDeclarationOrder) {
  Settings s = default_settings();
  s.learned_fixes = {{"teh", "the"}, {"", "x\"y"}};
  s.privacy_mode = PrivacyMode::byo_api;
  s.dictation_byok_provider = ByokProvider::openai_compatible;
  EXPECT_EQ(settings_compact_json(s),
            "{\"save_location\":\"/home/tester/Desktop/YAVO Parlavine\",\"private_save_location\":\"\","
            "\"auto_save\":true,\"privacy_mode\":\"byo_api\",\"auto_detect\":true,\"consent_notice\":false,"
            "\"meeting_language\":\"auto\",\"byok_provider\":\"anthropic\",\"byok_model\":\"\",\"byok_base_url\":\"\","
            "\"cloud_warning_shown_for\":\"\",\"ats_provider\":\"none\",\"dictation_enabled\":true,"
            "\"dictation_shortcut\":\"Ctrl+Shift+Space\",\"dictation_polish\":\"basic\",\"dictation_language\":\"\","
            "\"dictation_quality\":\"fast\",\"dictation_vocabulary\":\"\",\"dictation_learn\":true,"
            "\"learned_fixes\":[[\"teh\",\"the\"],[\"\",\"x\\\"y\"]],\"dictation_engine\":\"local\","
            "\"dictation_byok_provider\":\"openai_compatible\",\"dictation_byok_model\":\"\"}");
  Json stored = settings_stored_form(s);
  EXPECT_EQ(stored.size(), 23u);
  EXPECT_EQ(stored.begin().key(), "ats_provider");
  EXPECT_EQ(read_settings(stored).value(), s);  // both forms read back
  EXPECT_EQ(read_settings(Json::parse(settings_compact_json(s))).value(), s);
}

TEST_F(SettingsRecord, ReadsObjectsArraysAndEnumForms) {
  Settings d = default_settings();
  EXPECT_EQ(read_settings(Json::object()).value(), d);
  EXPECT_EQ(read_settings(Json::array()).value(), d);
  auto r = read_settings(Json::parse(R"({"privacy_mode": {"byo_api": null}, "unknown": [1], "SAVE_LOCATION": 3,
                                         "auto_save": false, "save_location": "  x  "})"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value().privacy_mode, PrivacyMode::byo_api);
  EXPECT_FALSE(r.value().auto_save);
  EXPECT_EQ(r.value().save_location, "  x  ");  // texts are not trimmed
  // An array of 23 values in declaration order reads like the object.
  Settings s = d;
  s.dictation_vocabulary = "Parlavine, Zoho";
  s.learned_fixes = {{"a", "b"}};
  Json arr = Json::array();
  OrderedJson compact = OrderedJson::parse(settings_compact_json(s));
  for (auto& [k, v] : compact.items()) arr.push_back(Json::parse(v.dump()));
  ASSERT_EQ(arr.size(), 23u);
  EXPECT_EQ(read_settings(arr).value(), s);
  // A short array leaves the remaining keys to their defaults.
  auto short_arr = read_settings(Json::parse(R"(["/x", "/p", false])"));
  EXPECT_EQ(short_arr.value().save_location, "/x");
  EXPECT_FALSE(short_arr.value().auto_save);
  EXPECT_EQ(short_arr.value().dictation_engine, "local");
  arr.push_back(1);
  EXPECT_EQ(read_settings(arr).error().text, "invalid length 24, expected fewer elements in array");
}

TEST_F(SettingsRecord, FaultTexts) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"privacy_mode": {"byo_api": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"privacy_mode": {"byo_api": null, "local": null}})", "invalid value: map, expected map with a single key"},
      {R"({"privacy_mode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"privacy_mode": "LOCAL"})", "unknown variant `LOCAL`, expected one of `local`, `local_llm`, `byo_api`"},
      {R"({"privacy_mode": {"Local": null}})",
       "unknown variant `Local`, expected one of `local`, `local_llm`, `byo_api`"},
      {R"({"privacy_mode": null})", "invalid type: null, expected string or map"},
      {R"({"privacy_mode": [0]})", "invalid type: sequence, expected string or map"},
      {R"({"byok_provider": "claude"})",
       "unknown variant `claude`, expected one of `anthropic`, `openai`, `gemini`, `deepseek`, `mistral`, `qwen`, "
       "`glm`, `openai_compatible`"},
      {R"({"save_location": null})", "invalid type: null, expected a string"},
      {R"({"meeting_language": 1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"auto_save": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"auto_save": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"learned_fixes": {}})", "invalid type: map, expected a sequence"},
      {R"({"learned_fixes": ["ab"]})", "invalid type: string \"ab\", expected a tuple of size 2"},
      {R"({"learned_fixes": [["a", "b", "c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"learned_fixes": [["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"learned_fixes": [["a", 2]]})", "invalid type: integer `2`, expected a string"},
      {R"({"save_location": 5, "auto_save": null})", "invalid type: null, expected a boolean"},  // byte order
      {R"({"dictation_learn": -7, "auto_detect": "x\ty"})", "invalid type: string \"x\\ty\", expected a boolean"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
      {R"(true)", "invalid type: boolean `true`, expected struct Settings"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.text) << c.json;
}

TEST_F(SettingsRecord, ProviderArgument) {
  EXPECT_EQ(read_provider_arg(Json("openai_compatible")).value(), ByokProvider::openai_compatible);
  EXPECT_EQ(read_provider_arg(Json::parse(R"({"glm": null})")).value(), ByokProvider::glm);
  EXPECT_EQ(read_provider_arg(Json(" openai")).error().text,
            "unknown variant ` openai`, expected one of `anthropic`, `openai`, `gemini`, `deepseek`, `mistral`, "
            "`qwen`, `glm`, `openai_compatible`");
  EXPECT_EQ(read_provider_arg(Json(3)).error().text, "invalid type: integer `3`, expected string or map");
}

}  // namespace
}  // namespace parlavine
