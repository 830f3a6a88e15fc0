#include "platform/store/store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/testing/temp_files.h"
#include "platform/shell/fake_shell.h"

namespace parlavine::store {
namespace {

using parlavine::testing::read_file;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_open_stores_for_tests();
    file_ = dir_ / "sub" / "s.json";
  }
  void TearDown() override {
    forget_open_stores_for_tests();
  }
  parlavine::testing::TempDir tmp_{"store_test"};
  const std::filesystem::path& dir_ = tmp_.path;
  std::filesystem::path file_;
};

TEST_F(StoreTest, MissingFileOpensEmptyAndSaveWritesWholeMapIndented) {
  auto s = open_store(file_);
  EXPECT_FALSE(s->get("k").has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));  // opening writes nothing
  s->set("b", Json::array());
  s->set("a", {{"x", 1}});
  ASSERT_TRUE(s->save().ok());
  EXPECT_EQ(read_file(file_), "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": []\n}");
  EXPECT_TRUE(s->remove("b"));
  EXPECT_FALSE(s->remove("b"));
  EXPECT_EQ(open_store(file_), s);  // one store per file per process
}

TEST_F(StoreTest, FileIsReadOncePerProcess) {
  std::filesystem::create_directories(file_.parent_path());
  std::ofstream(file_) << R"({"k": "v", "other": [1, 2]})";
  auto s = open_store(file_);
  std::ofstream(file_) << R"({"k": "changed on disk"})";
  EXPECT_EQ(open_store(file_)->get("k"), Json("v"));
  s->set("k", "w");
  ASSERT_TRUE(s->save().ok());
  EXPECT_EQ(read_file(file_), "{\n  \"k\": \"w\",\n  \"other\": [\n    1,\n    2\n  ]\n}");
  forget_open_stores_for_tests();
  EXPECT_EQ(open_store(file_)->get("k"), Json("w"));
}

TEST_F(StoreTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  std::filesystem::create_directories(file_.parent_path());
  for (const char* content : {"{not json", "[1, 2]"}) {
    forget_open_stores_for_tests();
    std::ofstream(file_) << content;
    auto s = open_store(file_);
    EXPECT_FALSE(s->has("settings"));
    s->set("settings", 1);
    ASSERT_TRUE(s->save().ok());
    ASSERT_TRUE(s->save().ok());  // a second save copies nothing more
  }
  auto bad = file_;
  EXPECT_EQ(read_file(bad += ".bad"), "{not json");
  auto bad2 = file_;
  EXPECT_EQ(read_file(bad2 += ".bad.2"), "[1, 2]");
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".bad.3"));
  EXPECT_EQ(read_file(file_), "{\n  \"settings\": 1\n}");
}

TEST_F(StoreTest, ConcurrentSavesNeverInterleave) {
  auto s = open_store(file_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        s->set("t" + std::to_string(t), std::string(500, static_cast<char>('a' + t)));
        ASSERT_TRUE(s->save().ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto parsed = parse_json(read_file(file_));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 8u);
  for (const auto& e : std::filesystem::directory_iterator(file_.parent_path()))
    EXPECT_EQ(e.path().filename(), "s.json");  // no temporary file left behind
}

TEST_F(StoreTest, ShellDataFolder) {
  shell::FakeShell shell(dir_);
  auto s = open_store(shell, "x.json");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value()->path(), dir_ / "data" / "x.json");
}

}  // namespace
}  // namespace parlavine::store
