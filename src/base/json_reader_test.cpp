#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace parlavine::json {

TEST(JsonReader, KeepsMembersInOrderWithPositions) {
  auto r = parse_document("{\n  \"b\": [1, -2, 2.5],\n  \"a\": \"x\\u00e9\\ud83d\\ude00\",\n  \"b\": null\n}");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Node& n = r.value();
  ASSERT_EQ(n.members.size(), 3u);  // the duplicate is kept
  EXPECT_EQ(n.members[0].first, "b");
  const Node& arr = n.members[0].second;
  EXPECT_EQ(arr.items[0].kind, Node::Kind::Unsigned);
  EXPECT_EQ(arr.items[1].integer, -2);
  EXPECT_EQ(arr.items[2].number, 2.5);
  EXPECT_EQ(n.members[1].second.text, "x\u00e9\U0001F600");
  const Node& s = n.members[1].second;  // "x..." on line 3, its closing quote is byte 28
  EXPECT_EQ(s.end.line, 3u);
  EXPECT_EQ(s.end.column, 28u);
  EXPECT_EQ(type_fault(s, "a boolean").text(),
            "invalid type: string \"x\u00e9\U0001F600\", expected a boolean at line 3 column 28");
  EXPECT_EQ(type_fault(arr, "a string").text(), "invalid type: sequence, expected a string at line 2 column 7");
  EXPECT_EQ(fault_after(n, missing_field("folder")).text(), "missing field `folder` at line 5 column 1");
  EXPECT_EQ(n.to_json(), Json::parse("{\"a\":\"x\u00e9\U0001F600\",\"b\":null}"));
}

TEST(JsonReader, SyntaxFaults) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\n  nul", "EOF while parsing a value at line 2 column 5"},
      {"tru e", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"1e999", "number out of range at line 1 column 5"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_document(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonReader, TypedReads) {
  auto r = parse_document("[18446744073709551615, -1, 1.5, \"s\", null, true]");
  ASSERT_TRUE(r.ok());
  const auto& it = r.value().items;
  EXPECT_EQ(read_i64(it[0]).error().message, "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(read_u64(it[0]).value(), 18446744073709551615ull);
  EXPECT_EQ(read_i64(it[1]).value(), -1);
  EXPECT_EQ(read_i64(it[2]).error().text(), "invalid type: floating point `1.5`, expected i64 at line 1 column 30");
  EXPECT_EQ(read_string(it[3]).value(), "s");
  EXPECT_FALSE(read_optional_string(it[4]).value().has_value());
  EXPECT_EQ(read_string(it[5]).error().message, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read_bool(it[5]).value(), true);
  EXPECT_EQ((ReadError{"plain", {}}.text()), "plain");
}

TEST(JsonReader, LeadingValueLeavesWhatFollows) {
  const std::string text = "{\"a\":1}\n  x";
  auto r = parse_leading_value(text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().value.members.size(), 1u);
  EXPECT_EQ(r.value().end, 7u);
  auto fault = trailing_fault(text, r.value().end);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->text(), "trailing characters at line 2 column 3");
  EXPECT_FALSE(trailing_fault("[] \t\r\n", 2));
  EXPECT_EQ(parse_leading_value("[1 2]").error().text(), "expected `,` or `]` at line 1 column 4");
}

}  // namespace parlavine::json
