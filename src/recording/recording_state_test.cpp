#include "recording/recording_state.h"

#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"

namespace parlavine::recording {
namespace {

RecordingInfo sample() {
  RecordingInfo r;
  r.folder = "/home/u/Desktop/2025-03-14 09.05 AM";
  r.you_file = "/t/mic.wav";
  r.call_audio_file = "/t/call.wav";
  r.call_kind = "Private recording";
  r.started = "2025-03-14 09.05 AM";
  return r;
}

TEST(RecordingInfoJson, CompactFormHasAllKeysInOrder) {
  EXPECT_EQ(serialize_recording_info(sample()),
            R"({"folder":"/home/u/Desktop/2025-03-14 09.05 AM","you_file":"/t/mic.wav",)"
            R"("call_audio_file":"/t/call.wav","captured_app":null,"meeting_window_title":null,)"
            R"("meeting_subject":null,"meeting_attendees":[],"candidate_email":null,)"
            R"("looks_like_candidate_meeting":false,"call_kind":"Private recording","self_name":null,)"
            R"("other_party":null,"started":"2025-03-14 09.05 AM","self_email":null})");
}

TEST(RecordingInfoJson, EscapingAndUnicode) {
  RecordingInfo r = sample();
  r.meeting_window_title = "a\tb\"c\x01/";
  r.meeting_subject = "Entretien \xc3\xa9t\xc3\xa9 \xe2\x80\x93 suivi";
  std::string s = serialize_recording_info(r);
  EXPECT_NE(s.find(R"("meeting_window_title":"a\tb\"c\u0001/")"), std::string::npos) << s;
  EXPECT_NE(s.find("\"meeting_subject\":\"Entretien \xc3\xa9t\xc3\xa9 \xe2\x80\x93 suivi\""), std::string::npos);
}

TEST(RecordingInfoJson, PrettyForm) {
  RecordingInfo r = sample();
  r.meeting_attendees = {"Ann", "Bob"};
  std::string s = pretty_recording_info(r);
  EXPECT_EQ(s.substr(0, 2), "{\n");
  EXPECT_NE(s.find("  \"meeting_attendees\": [\n    \"Ann\",\n    \"Bob\"\n  ],\n"), std::string::npos) << s;
  EXPECT_EQ(s.back(), '}');
  r.meeting_attendees.clear();
  EXPECT_NE(pretty_recording_info(r).find("  \"meeting_attendees\": [],\n"), std::string::npos);
}

TEST(RecordingInfoReader, RoundTripsBothForms) {
  RecordingInfo r = sample();
  r.meeting_attendees = {"Ann", "B\xc3\xa9"};
  r.self_email = "me@x.com";
  r.meeting_window_title = "t\t\"\\\xf0\x9f\x98\x80";
  auto a = read_recording_info(pretty_recording_info(r));
  ASSERT_TRUE(a.ok()) << a.error().text;
  EXPECT_EQ(*a, r);
  auto b = read_recording_info(R"(["f","y",null,null,null,null,[],null,true,"MS Teams",null,null])");
  ASSERT_TRUE(b.ok()) << b.error().text;
  EXPECT_EQ(b->started, "");
  EXPECT_FALSE(b->self_email);
  EXPECT_TRUE(b->looks_like_candidate_meeting);
}

TEST(RecordingInfoReader, ErrorTexts) {
  const std::string base = R"("you_file":"y","meeting_attendees":[],"looks_like_candidate_meeting":false,"call_kind":"k")";
  struct Case {
    std::string json, message;
  } cases[] = {
      {"{\"folder\":\"f\"," + base + ",\"x\":{\"a\":[1,2]}}", ""},
      {"{\"folder\":\"f\",\"folder\":\"g\"," + base + "}", "duplicate field `folder`"},
      {"{\"folder\":\"f\",\"you_file\":\"y\",\"meeting_attendees\":[],\"looks_like_candidate_meeting\":false}",
       "missing field `call_kind`"},
      {"{" + base + "}", "missing field `folder`"},
      {"{\"folder\":\"f\"," + base + "} {}", "trailing characters"},
      {"{\"folder\":5," + base + "}", "invalid type: integer `5`, expected a string"},
      {"{\"folder\":\"f\"," + base + ",\"started\":1.5}", "invalid type: floating point `1.5`, expected a string"},
      {"\"text\"", "invalid type: string \"text\", expected struct RecordingInfo"},
      {"[\"f\",\"y\"]", "invalid length 2, expected struct RecordingInfo with 14 elements"},
      {R"(["f","y",null,null,null,null,[],null,true,"k",null,null,"s",null,1])", "trailing characters"},
      {"{\"folder\":\"f\"", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    auto r = read_recording_info(c.json);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().text, c.message) << c.json;
    }
  }
}

TEST(RecordingInfoReader, ReportsLineAndColumn) {
  JsonPosition where;
  auto r = read_recording_info("{\n  \"folder\": \"f\"\n} x", &where);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(where.line, 3u);
  EXPECT_EQ(where.column, 2u);
}

TEST(RecordingSlot, EventPayloadAndPoison) {
  shell::FakeShell shell("/tmp");
  RecordingInfo r = sample();
  EXPECT_EQ(recording_state_payload(false, &r).dump().substr(0, 20), R"({"recording":false,")");
  emit_recording_state(shell, true, &r);
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "recording-state");
  EXPECT_EQ(shell.events()[0].payload["info"]["folder"], r.folder);

  RecordingState state;
  {
    auto g = state.lock();
    ASSERT_TRUE(g.ok());
    **g = ActiveRecording{{"/base"}, r, std::make_shared<std::atomic<bool>>(false), {}, {}};
  }
  EXPECT_EQ(current_recording_info(state)->folder, r.folder);
  try {
    auto g = state.lock();
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(state.lock().error().text, kPoisonedLockText);
  EXPECT_FALSE(current_recording_info(state));
}

}  // namespace
}  // namespace parlavine::recording
