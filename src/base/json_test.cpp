#include "base/json.h"

#include <gtest/gtest.h>

#include <array>

namespace parlavine {

TEST(Json, CompactAndPrettyForms) {
  OrderedJson o;
  o["z"] = 1;
  o["a"] = OrderedJson::array();
  o["m"] = "caf\u00E9\n";
  EXPECT_EQ(compact_json(o), "{\"z\":1,\"a\":[],\"m\":\"caf\u00E9\\n\"}");
  Json s = {{"b", true}, {"a", Json::object()}, {"c", {1, "x"}}};
  EXPECT_EQ(pretty_json(s), "{\n  \"a\": {},\n  \"b\": true,\n  \"c\": [\n    1,\n    \"x\"\n  ]\n}");
  EXPECT_EQ(compact_json(Json("bad\xFF")), "\"bad\uFFFD\"");
  EXPECT_FALSE(parse_json("{").has_value());
  EXPECT_EQ(*parse_json("{\"k\":1,\"k\":2}"), Json({{"k", 2}}));  // the last duplicate wins
}

TEST(Json, FoundValueDescriptions) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-3, "integer `-3`"},
      {18446744073709551615ull, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {1.0, "floating point `1.0`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {0.1, "floating point `0.1`"},
      {"a\"b\\c\t\n\r", "string \"a\\\"b\\\\c\\t\\n\\r\""},
      {std::string("nul\0x", 5), "string \"nul\\0x\""},
      {"\x01\u00A0e\u0301\u00E9", "string \"\\u{1}\\u{a0}e\\u{301}\u00E9\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(c.value), c.text) << c.value.dump();
}

TEST(Json, FaultTexts) {
  std::array<std::string_view, 3> names = {"local", "local_llm", "byo_api"};
  EXPECT_EQ(json::unknown_variant("LOCAL", names),
            "unknown variant `LOCAL`, expected one of `local`, `local_llm`, `byo_api`");
  EXPECT_EQ(json::unknown_variant("x", std::span(names).first(1)), "unknown variant `x`, expected `local`");
  EXPECT_EQ(json::invalid_type("null", "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(json::invalid_value("map", "map with a single key"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(json::invalid_length(3, "fewer elements in array"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json::missing_field("folder"), "missing field `folder`");
  EXPECT_EQ(json::duplicate_field("folder"), "duplicate field `folder`");
}

}  // namespace parlavine
