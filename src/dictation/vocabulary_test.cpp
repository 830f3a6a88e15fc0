// The vocabulary learner: the word alignment from its worked examples and edge cases, the vocabulary text,
// and the learner's watch and save over the accessibility double.
#include "dictation/vocabulary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/state.h"
#include "platform/accessibility/fake_accessibility.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "transcription/fixes.h"
#include "transcription/testing/fake_engine.h"

namespace parlavine::dictation {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

Strings align(const std::string& pasted, const std::string& field) {
  return align_words(transcription::split_words(pasted), transcription::split_words(field));
}

std::string unicode_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string words(size_t count, const std::string& word) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? " " : "") + word + std::to_string(i);
  return out;
}

TEST(AlignWords, Cases) {
  struct Case {
    std::string pasted, field;
    Strings learned;
  } cases[] = {
      // The worked examples.
      {"visit lisbun tomorrow", "visit Lisbon tomorrow", {"Lisbon"}},
      {"visit lisbun tomorrow", "visit Lisbonne tomorrow", {}},
      {"fly to porto and braga", "fly to Porto and Braga", {"Porto", "Braga"}},
      {"ask teh boss", "ask the boss", {"the"}},
      {"tour lisbun portu today", "tour Lisbon Porto today", {"Lisbon", "Porto"}},
      {"Dear team, the kombucha order", "Hello all. Dear team, the Kombucha order", {"Kombucha"}},
      // The last pasted word corrected, also with the user's text after it.
      {"visit lisbun", "visit Lisbon", {"Lisbon"}},
      {"visit lisbun", "visit Lisbon and more of my own words", {"Lisbon"}},
      {"visit lisbun and porto", "visit Lisbon and Porto", {"Lisbon", "Porto"}},
      // Edge cases.
      {"correct porto now", "correct Porto now", {"Porto"}},
      {"correct Paris now", "correct paris now", {}},
      {"say ok now", "say OK now", {}},
      {"visit saopaulo today", "visit Sao Paulo today", {}},
      {"met covid today", "met COVID-19 today", {}},
      {"one two three four five six", "one completely different field", {}},
      {"see (lisbun), ok", "see (Lisbon), ok", {"Lisbon"}},
      {"a b c d lisbun e", "a b c d Lisbon e", {"Lisbon"}},
      {"go porto porto go", "go Porto Porto go", {"Porto"}},  // neighbours once
      {"", "anything", {}},
      {"anything", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(align(c.pasted, c.field), c.learned) << c.pasted << " -> " << c.field;
}

TEST(AlignWords, Limits) {
  // 401 pasted words: nothing; 400: aligned against only the first 4000 field words.
  const std::string base = words(399, "w");
  EXPECT_EQ(align(base + " porto x", base + " Porto x").size(), 0u);
  EXPECT_EQ(align(base + " porto", base + " Porto"), Strings{"Porto"});
  // 3601 + 399 field words come before "Porto", which is then word 4001 and cut; one fewer keeps it.
  EXPECT_EQ(align(base + " porto", words(3601, "f") + " " + base + " Porto"), Strings{});
  EXPECT_EQ(align(base + " porto", words(3600, "f") + " " + base + " Porto"), Strings{"Porto"});
}

TEST(Vocabulary, NewWordsAndText) {
  EXPECT_EQ(new_vocabulary_words({"Lisbon", "Braga", "Porto", "braga"}, "lisbon;\n PORTO ,"),
            (Strings{"Braga", "braga"}));
  struct Case {
    const char* old;
    Strings words;
    const char* out;
  } cases[] = {
      {"Lisbon, Porto,", {"Braga"}, "Lisbon, Porto, Braga"},
      {"", {"Porto", "Braga"}, "Porto, Braga"},
      {" Lisbon,, ", {"Braga"}, "Lisbon, Braga"},
      {"Lisbon ,x,", {"Braga"}, "Lisbon ,x, Braga"},
  };
  for (const Case& c : cases) EXPECT_EQ(extend_vocabulary(c.old, c.words), c.out) << c.old;
}

class Learner : public ::testing::Test {
 protected:
  void SetUp() override {
    store::forget_open_stores_for_tests();
    install_settings_hooks({});
    install_dictation_env({.sleep = [](std::chrono::milliseconds) {}});
    LearnerEnv env;
    env.accessibility = &a11y;
    // Each sleep moves the clock on, so the minute of watching passes at once.
    env.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms.load())); };
    env.sleep = [this](std::chrono::milliseconds d) { clock_ms += d.count(); };
    install_learner_env(env);
    save("Lisbon,");
    a11y.set_focus(entry);
  }
  void TearDown() override {
    install_learner_env({});
    store::forget_open_stores_for_tests();
  }
  void save(const std::string& vocabulary) {
    Settings s = default_settings();
    s.save_location = (dir.path / "rec").string();
    s.dictation_vocabulary = vocabulary;
    ASSERT_TRUE(persist_settings(shell, s).ok());
  }
  std::string vocabulary() { return load_settings(shell).value().dictation_vocabulary; }
  std::vector<shell::FakeShell::Event> events(const std::string& name) {
    std::vector<shell::FakeShell::Event> out;
    for (auto& e : shell.events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  transcription::testing::TempDir dir{"dictation-vocabulary"};
  shell::FakeShell shell{dir.path / ""};
  accessibility::FakeAccessibility a11y;
  accessibility::ElementId entry{":1.5", "/org/a11y/atspi/accessible/7"};
  std::atomic<long long> clock_ms{0};
};

TEST_F(Learner, LearnsTheCorrectionSavesAndTells) {
  a11y.set_texts(entry, {"fly to porto and braga", "fly to Porto and braga", "fly to Porto and Braga"});
  learn_vocabulary(shell, "fly to porto and braga");
  EXPECT_EQ(vocabulary(), "Lisbon, Porto, Braga");
  auto told = events("dictation-vocabulary");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload, "Lisbon, Porto, Braga");
  auto pill = events("dictation-state");
  ASSERT_FALSE(pill.empty());
  EXPECT_EQ(pill.back().payload.at("state"), "done");
  EXPECT_EQ(pill.back().payload.at("detail"), "Learned: Porto, Braga");
  EXPECT_GE(clock_ms.load(), 60'000);  // watched for the whole minute
}

// The read that sees the focus gone is the last one: its correction counts, a later one would not.
TEST_F(Learner, StopsWhenTheFocusMovesAndKeepsTheLastText) {
  a11y.set_texts(entry, {"met porto and braga", "met porto and braga", "met Porto and braga",
                         "met Porto and Braga"});
  a11y.move_focus_after_read(2, accessibility::ElementId{":1.9", "/x"});
  learn_vocabulary(shell, "met porto and braga");
  EXPECT_EQ(vocabulary(), "Lisbon, Porto");
  EXPECT_EQ(a11y.reads(), 3);
  EXPECT_LT(clock_ms.load(), 60'000);
}

TEST_F(Learner, NothingNewNothingTold) {
  a11y.set_texts(entry, {"visit Lisbon tomorrow"});
  learn_vocabulary(shell, "visit lisbon tomorrow");
  EXPECT_EQ(vocabulary(), "Lisbon,");
  EXPECT_TRUE(events("dictation-vocabulary").empty());
  EXPECT_TRUE(events("dictation-state").empty());

  // No focus, or a field without text: nothing is read or learned.
  a11y.set_focus(std::nullopt);
  learn_vocabulary(shell, "visit lisbun tomorrow");
  a11y.set_focus(accessibility::ElementId{":1.2", "/no-text"});
  learn_vocabulary(shell, "visit lisbun tomorrow");
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Learner, BusyDictationGetsNoPillButTheWordIsSaved) {
  a11y.set_texts(entry, {"met porto", "met Porto"});
  dictation_writing().store(true);
  learn_vocabulary(shell, "met porto");
  dictation_writing().store(false);
  EXPECT_EQ(vocabulary(), "Lisbon, Porto");
  EXPECT_EQ(events("dictation-vocabulary").size(), 1u);
  EXPECT_TRUE(events("dictation-state").empty());
}

TEST_F(Learner, AFailedSaveIsAFailure) {
  a11y.set_texts(entry, {"met porto", "met Porto"});
  // The settings file can't be replaced: a folder stands where its temporary file goes.
  const fs::path blocker = shell.data_dir() / ("settings.json.tmp-" + std::to_string(::getpid()));
  fs::create_directories(blocker / "x");
  ::testing::internal::CaptureStderr();
  learn_vocabulary(shell, "met porto");
  std::string log = ::testing::internal::GetCapturedStderr();
  fs::remove_all(blocker);
  EXPECT_NE(log.find("dictation: couldn't save the learned words: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Porto"), std::string::npos);  // no dictated words in the log
  EXPECT_TRUE(events("dictation-vocabulary").empty());
  EXPECT_TRUE(events("dictation-state").empty());
}

TEST_F(Learner, LearnersAtOnceKeepEveryWord) {
  const std::vector<std::string> names = {"Porto", "Braga", "Faro", "Evora", "Sintra", "Tavira", "Lagos", "Viseu"};
  std::vector<std::unique_ptr<accessibility::FakeAccessibility>> fakes;
  for (const auto& name : names) {
    fakes.push_back(std::make_unique<accessibility::FakeAccessibility>());
    fakes.back()->set_focus(entry);
    fakes.back()->set_texts(entry, {"met " + unicode_lower(name), "met " + name});
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (size_t k = 0; k < names.size(); ++k) {
    threads.emplace_back([&, k] {
      LearnerEnv env;
      env.accessibility = fakes[k].get();
      auto polls = std::make_shared<std::atomic<int>>(0);
      // The deadline, one poll, then past the minute.
      env.now = [polls] { return std::chrono::steady_clock::time_point(std::chrono::seconds((*polls)++ < 2 ? 0 : 61)); };
      env.sleep = [](std::chrono::milliseconds) {};
      ready++;
      while (ready.load() < static_cast<int>(names.size())) std::this_thread::yield();
      learn_vocabulary(shell, "met " + unicode_lower(names[k]), env);
    });
  }
  for (auto& t : threads) t.join();
  const std::string v = vocabulary();
  for (const auto& name : names) EXPECT_NE(v.find(name), std::string::npos) << v;
  EXPECT_EQ(events("dictation-vocabulary").size(), names.size());
}

}  // namespace
}  // namespace parlavine::dictation
