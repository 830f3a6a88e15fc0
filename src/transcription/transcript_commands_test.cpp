#include "transcription/transcript_commands.h"

#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"
#include "transcription/fixes.h"
#include "transcription/testing/fake_engine.h"
#include "transcription/transcript_file.h"
#include "transcription/transcription.h"

namespace parlavine::transcription {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const std::string kLf =
    "# Sync\n\n**Call:** MS Teams  \n**Participants:** You, Ana, Bo  \n**Recorded:** 2025-03-14 09.05 AM\n\n---\n\n"
    "**[00:01] Ana:** Hello there.\n\n**[00:05] You:** Hi Ana, all good.  \n\n**[01:02:03] Ana:** Bye.\n\n";

class TranscriptCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s = default_settings();
    s.save_location = (dir.path / "saves").string();
    s.private_save_location = "";
    ASSERT_TRUE(persist_settings(app, s).ok());
    folder = dir.path / "saves" / "2025-03-14 09.05 AM - Teams - Sync";
    fs::create_directories(folder);
  }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(write_text_file(folder / name, text).ok()); }
  std::string get(const std::string& name) { return read_file(folder / name); }
  static std::string crlf(std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  }
  Settings settings() { return load_settings(app).value(); }

  testing::TempDir dir{"commands"};
  shell::FakeShell app{dir.path};
  fs::path folder;
};

TEST_F(TranscriptCommands, TurnsAndSpeakersOfLfAndCrlfFiles) {
  for (const std::string& text : {kLf, crlf(kLf)}) {
    put("transcript.md", text);
    auto turns = transcript_turns(app, folder.string());
    ASSERT_TRUE(turns.ok()) << turns.error().text;
    EXPECT_EQ(compact_json(turns.value()),
              R"([{"at":"00:01","label":"Ana","text":"Hello there."},{"at":"00:05","label":"You","text":"Hi Ana, all good.  "},)"
              R"({"at":"01:02:03","label":"Ana","text":"Bye."}])");
    auto speakers = transcript_speakers(app, folder.string());
    ASSERT_TRUE(speakers.ok());
    EXPECT_EQ(compact_json(speakers.value()),
              R"([{"label":"Ana","turns":2,"sample_at":"00:01","sample":"Hello there."},)"
              R"({"label":"You","turns":1,"sample_at":"00:05","sample":"Hi Ana, all good.  "}])");
  }
  fs::remove(folder / "transcript.md");
  EXPECT_EQ(transcript_turns(app, folder.string()).error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(transcript_speakers(app, folder.string()).error().text, "No such file or directory (os error 2)");
}

TEST_F(TranscriptCommands, SpeakerSamples) {
  std::string a161(161, 'a');
  std::string spaced = std::string(150, 'b') + " " + std::string(10, 'c');  // the space is the 151st character
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xE2\x82\xAC";  // 100 characters, 300 bytes
  put("transcript.md", "**[00:00] A:** " + std::string(40, 'x') + "\n**[00:01] A:** " + std::string(40, 'y') +
                           "\n**[00:02] B:** " + a161 + "\n**[00:03] C:** " + spaced + "\n**[00:04] D:** " + accented +
                           "\n**[00:05] E:** \n**[00:06] A:** " + std::string(41, 'z'));
  auto s = transcript_speakers(app, folder.string()).value();
  EXPECT_EQ(s[0]["sample"], std::string(41, 'z'));
  EXPECT_EQ(s[0]["sample_at"], "00:06");
  EXPECT_EQ(s[1]["sample"], std::string(160, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(s[2]["sample"], std::string(150, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(s[3]["sample"], accented);
  EXPECT_EQ(s[4]["turns"], 1);
  EXPECT_EQ(s[4]["sample_at"], "");
}

TEST_F(TranscriptCommands, RenameTurn) {
  put("transcript.md", crlf(kLf));
  EXPECT_EQ(rename_turn(app, folder.string(), 0, " * :: ").error().text, "Type a name first");
  EXPECT_EQ(rename_turn(app, folder.string(), 3, "Bo").error().text, "That line is no longer in the transcript");
  EXPECT_EQ(get("transcript.md"), crlf(kLf));
  ASSERT_TRUE(rename_turn(app, folder.string(), 1, "  **Bo**  ").ok());
  std::string expected = crlf(kLf);
  size_t at = expected.find("**[00:05] You:** Hi Ana, all good.  \r\n");
  expected.replace(at, std::string("**[00:05] You:** Hi Ana, all good.  \r\n").size(), "**[00:05] Bo:** Hi Ana, all good.\n");
  EXPECT_EQ(get("transcript.md"), expected);
  put("transcript.md", "**[00:00] A:** last line");
  ASSERT_TRUE(rename_turn(app, folder.string(), 0, "Cy :").ok());
  EXPECT_EQ(get("transcript.md"), "**[00:00] Cy :** last line\n");
}

TEST_F(TranscriptCommands, SplitTurn) {
  put("transcript.md", "# T\n\n**[00:04] Ana:** \xC3\xA9t\xC3\xA9 ok  \n\n**[00:09] You:** two words\n");
  for (uint64_t at : {0, 6, 99})
    EXPECT_EQ(split_turn(app, folder.string(), 0, at, "Bo").error().text,
              "Click inside the line, where the other person starts speaking")
        << at;
  EXPECT_EQ(split_turn(app, folder.string(), 2, 1, "Bo").error().text, "That line is no longer in the transcript");
  EXPECT_EQ(split_turn(app, folder.string(), 0, 1, "").error().text, "Type a name first");
  ASSERT_TRUE(split_turn(app, folder.string(), 0, 1, "Bo").ok());  // after the accented first letter
  ASSERT_TRUE(split_turn(app, folder.string(), 2, 3, "Cy").ok());  // at the blank between the words
  EXPECT_EQ(get("transcript.md"),
            "# T\n\n**[00:04] Ana:** \xC3\xA9\n\n**[00:04] Bo:** t\xC3\xA9 ok\n\n**[00:09] You:** two\n\n**[00:09] Cy:** words\n");
}

TEST_F(TranscriptCommands, RenameSpeakers) {
  put("transcript.md", crlf(kLf));
  put("summary.md", "Ana met You. Ana's plan; Anabel, Ana@x, x.Ana, ana, Ana_1, Ana1 and (Ana).");
  // Identities and names that clean to nothing: nothing is touched.
  ASSERT_TRUE(rename_speakers(app, folder.string(), {{"Ana", "Ana"}, {"You", " ** "}}).ok());
  EXPECT_FALSE(fs::exists(folder / ("transcript.md.tmp-" + std::to_string(::getpid()))));
  // A swap leaves both files agreeing.
  ASSERT_TRUE(rename_speakers(app, folder.string(), {{"Ana", "You"}, {"You", "Ana"}}).ok());
  std::string t = get("transcript.md");
  EXPECT_NE(t.find("**Participants:** Ana, You, Bo  \r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("**[00:01] You:** Hello there.\r\n"), std::string::npos);
  EXPECT_NE(t.find("**[00:05] Ana:** Hi Ana, all good.  \r\n"), std::string::npos);
  EXPECT_EQ(t.find("\n\n"), std::string::npos) << "every line keeps CR LF";
  EXPECT_EQ(get("summary.md"), "You met Ana. You's plan; Anabel, Ana@x, x.Ana, ana, Ana_1, Ana1 and (You).");
  // A longer name containing the label: the summary stays as it was.
  ASSERT_TRUE(rename_speakers(app, folder.string(), {{"You", "You Smith"}}).ok());
  EXPECT_EQ(get("summary.md"), "You met Ana. You's plan; Anabel, Ana@x, x.Ana, ana, Ana_1, Ana1 and (You).");
  EXPECT_NE(get("transcript.md").find("**[00:01] You Smith:** Hello there.\r\n"), std::string::npos);
  fs::remove(folder / "summary.md");
  EXPECT_TRUE(rename_speakers(app, folder.string(), {{"Bo", "Bob"}}).ok());
  // The call track's label holds every other name: the header follows it too.
  put("transcript.md", "**Participants:** You, Ana, Bo  \n\n**[00:01] Ana, Bo:** hi\n");
  ASSERT_TRUE(rename_speakers(app, folder.string(), {{"Ana, Bo", "Team"}}).ok());
  EXPECT_EQ(get("transcript.md"), "**Participants:** You, Team  \n\n**[00:01] Team:** hi\n");
}

TEST_F(TranscriptCommands, EditTurnLearnsFixes) {
  put("transcript.md", crlf("**[00:00] You:** we met Jon today\n**[00:02] Ana:** ok\n"));
  EXPECT_EQ(edit_turn(app, folder.string(), 0, "   ").error().text, "The line can't be empty");
  EXPECT_EQ(edit_turn(app, folder.string(), 2, "x").error().text, "That line is no longer in the transcript");
  auto r = edit_turn(app, folder.string(), 0, "  we   met\tJohn today  ");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(compact_json(r.value()), R"([["Jon","John"]])");
  EXPECT_EQ(get("transcript.md"), "**[00:00] You:** we met John today\n**[00:02] Ana:** ok\r\n");
  EXPECT_EQ(settings().learned_fixes, (std::vector<FixPair>{{"Jon", "John"}}));
  // The next transcript's clean-up applies it.
  EXPECT_EQ(clean_transcript_text("**[00:01] Ana:** hi jon.\n", load_learned_fixes(app)), "**[00:01] Ana:** hi John.\n");

  put("transcript.md", "**[00:00] You:** jon");
  EXPECT_EQ(compact_json(edit_turn(app, folder.string(), 0, "Jonathan").value()), R"([["jon","Jonathan"]])");
  EXPECT_EQ(settings().learned_fixes, (std::vector<FixPair>{{"jon", "Jonathan"}}));
  EXPECT_EQ(get("transcript.md"), "**[00:00] You:** Jonathan\n");

  struct Case {
    std::string old_text, new_text, answer;
  } cases[] = {
      {"Jon", "John and Mary", R"([["Jon","John and Mary"]])"},
      {"Jon", "John and Mary too", "[]"},
      {"send the e mail, now", "send the email, now", R"([["e mail","email"]])"},
      {"it was Tuesday, right", "it was Thursday, right", R"([["Tuesday","Thursday"]])"},
      {"Email me", "email me.", "[]"},
      {"a cat", "the cat", "[]"},
      {"call Jon now", "call . now", "[]"},  // punctuation alone never becomes a fix
  };
  for (const auto& c : cases) {
    put("transcript.md", "**[00:00] You:** " + c.old_text + "\n");
    EXPECT_EQ(compact_json(edit_turn(app, folder.string(), 0, c.new_text).value()), c.answer) << c.old_text;
  }
  std::string many;
  for (int i = 0; i < 601; ++i) many += "w ";
  put("transcript.md", "**[00:00] You:** " + many + "\n");
  EXPECT_EQ(compact_json(edit_turn(app, folder.string(), 0, "Jon").value()), "[]");
  EXPECT_EQ(get("transcript.md"), "**[00:00] You:** Jon\n");

  Settings off = settings();
  off.dictation_learn = false;
  ASSERT_TRUE(persist_settings(app, off).ok());
  put("transcript.md", "**[00:00] You:** Jon");
  EXPECT_EQ(compact_json(edit_turn(app, folder.string(), 0, "Johnny").value()), "[]");
}

TEST_F(TranscriptCommands, LearnedFixesKeepTheNewest300) {
  Settings s = settings();
  for (int i = 0; i < 300; ++i) s.learned_fixes.push_back({"word" + std::to_string(i), "x"});
  ASSERT_TRUE(persist_settings(app, s).ok());
  put("transcript.md", "**[00:00] You:** Jon");
  EXPECT_EQ(compact_json(edit_turn(app, folder.string(), 0, "John").value()), R"([["Jon","John"]])");
  auto fixes = settings().learned_fixes;
  ASSERT_EQ(fixes.size(), 300u);
  EXPECT_EQ(fixes.front().from, "word1");
  EXPECT_EQ(fixes.back(), (FixPair{"Jon", "John"}));
  EXPECT_NE(read_file(dir.path / "data" / "settings.json").find("\"Jon\""), std::string::npos);
}

TEST_F(TranscriptCommands, SpeakerSuggestions) {
  EXPECT_EQ(compact_json(speaker_suggestions(app, folder.string()).value()), "[]");
  put("transcript.md", "**[00:00] You:** a\n**[00:01] Other person:** b\n**[00:02] SPEAKER 1:** c\n**[00:03] mary:** d\n");
  put("meeting.json", "{not json");
  EXPECT_EQ(compact_json(speaker_suggestions(app, folder.string()).value()), R"(["You","Other person","mary"])");
  recording::RecordingInfo info;
  info.folder = folder.string();
  info.self_name = "Mary";
  info.other_party = "Ana, **Bo:**";
  info.meeting_attendees = {"ana@x.com", "Cy / Di", "Speaker Two", "\xC3\x89va", "\xC3\xA9va"};
  put("meeting.json", recording::pretty_recording_info(info));
  EXPECT_EQ(compact_json(speaker_suggestions(app, folder.string()).value()),
            "[\"Mary\",\"Ana\",\"Bo\",\"\xC3\x89va\",\"\xC3\xA9va\",\"You\",\"Other person\"]");
}

TEST_F(TranscriptCommands, FoldersOutsideTheSaveLocationsAreRefused) {
  testing::TempDir other("elsewhere");
  ASSERT_TRUE(write_text_file(other.path / "transcript.md", kLf).ok());
  for (const std::string& f : {other.path.string(), (folder / ".." / ".." / "..").string(), std::string()})
    EXPECT_EQ(transcript_turns(app, f).error().text, "That folder isn't a YAVO Parlavine recording folder") << f;
  EXPECT_EQ(compact_json(speaker_suggestions(app, other.path.string()).value()), "[]");
  // A recording folder made under an earlier save location: its meeting.json names it.
  recording::RecordingInfo info;
  info.folder = other.path.string();
  ASSERT_TRUE(write_text_file(other.path / "meeting.json", recording::pretty_recording_info(info)).ok());
  EXPECT_TRUE(transcript_turns(app, other.path.string()).ok());
  info.folder = folder.string();
  ASSERT_TRUE(write_text_file(other.path / "meeting.json", recording::pretty_recording_info(info)).ok());
  EXPECT_FALSE(transcript_turns(app, other.path.string()).ok());
}

}  // namespace
}  // namespace parlavine::transcription
