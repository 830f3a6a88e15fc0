// The GTK clipboard on the test display of scripts/test-env.sh, with xclip reading and writing the CLIPBOARD
// and PRIMARY selections from outside, and a clipboard manager stand-in. The main thread runs the GTK main
// loop (which owns the selection, as in the program); the tests run on another thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/testing/processes.h"
#include "base/testing/temp_files.h"
#include "platform/clipboard/clipboard.h"

namespace parlavine::clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> xclip_out(const std::string& target = "UTF8_STRING",
                                     const std::string& selection = "clipboard") {
  return parlavine::testing::output_of("xclip -selection " + selection + " -o -t '" + target + "' 2>/dev/null");
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The clipboard manager stand-in (testing/clipboard_manager.cpp), running while in scope.
class ClipboardManager {
 public:
  explicit ClipboardManager(const fs::path& dir) : log_(dir / "manager.log") {
    std::ofstream(log_).close();
    pid_ = parlavine::testing::spawn({PARLAVINE_CLIPBOARD_MANAGER, log_.string()});
    for (int i = 0; i < 250 && log().find("ready") == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  }
  ~ClipboardManager() { parlavine::testing::end_process(pid_); }
  std::string log() const { return read_all(log_); }
  bool ready() const { return log().find("ready") != std::string::npos; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

class GtkClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clipboard_ = make_gtk_clipboard();
  }

  // Puts `bytes` on the clipboard through xclip, as another program, and waits until it owns it.
  void xclip_in(const std::string& target, const std::string& bytes) {
    fs::path file = dir_.path / "in";
    std::ofstream(file, std::ios::binary) << bytes;
    // xclip stays behind to serve the selection: it must not hold the test's output open.
    ASSERT_EQ(std::system(("xclip -selection clipboard -t '" + target + "' -i " + file.string() + " >/dev/null 2>&1").c_str()),
              0);
    for (int i = 0; i < 100 && xclip_out(target) != bytes; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(xclip_out(target), bytes);
  }

  static const std::string* find(const Snapshot& s, const std::string& target) {
    for (const auto& [name, data] : s.targets)
      if (name == target) return &data;
    return nullptr;
  }

  parlavine::testing::TempDir dir_{"gtk-clipboard"};
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(GtkClipboardTest, TextIsReadByOthersAndMarkedSecret) {
  const std::string text = "dictated caf\xc3\xa9 words";
  ASSERT_TRUE(clipboard_->set_text(text).ok());
  EXPECT_EQ(clipboard_->text(), text);
  EXPECT_EQ(xclip_out(), text);
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), text);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  ASSERT_NE(find(*saved, "UTF8_STRING"), nullptr);
  EXPECT_EQ(*find(*saved, "UTF8_STRING"), text);
  EXPECT_EQ(find(*saved, "TARGETS"), nullptr);
  EXPECT_EQ(find(*saved, "TIMESTAMP"), nullptr);
}

TEST_F(GtkClipboardTest, OutsideTextComesBackAfterOurs) {
  xclip_in("UTF8_STRING", "earlier text");
  EXPECT_EQ(clipboard_->text(), "earlier text");
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  ASSERT_TRUE(clipboard_->set_text("new words").ok());
  EXPECT_EQ(xclip_out(), "new words");
  ASSERT_TRUE(clipboard_->restore(*saved).ok());
  EXPECT_EQ(xclip_out(), "earlier text");
  EXPECT_EQ(clipboard_->text(), "earlier text");
}

TEST_F(GtkClipboardTest, PictureSurvivesSaveSetAndRestore) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (int i = 0; i < 300000; ++i) png.push_back(static_cast<char>(i * 7));  // large enough for INCR
  xclip_in("image/png", png);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  ASSERT_NE(find(*saved, "image/png"), nullptr);
  EXPECT_EQ(find(*saved, "image/png")->size(), png.size());

  ASSERT_TRUE(clipboard_->set_text("dictated").ok());
  EXPECT_EQ(xclip_out(), "dictated");
  ASSERT_TRUE(clipboard_->restore(*saved).ok());
  auto back = xclip_out("image/png");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == png) << "the picture came back changed (" << back->size() << " bytes)";
  auto targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("image/png"), std::string::npos);
  EXPECT_EQ(xclip_out(), std::nullopt);  // no text was there before
}

TEST_F(GtkClipboardTest, EmptySnapshotClearsOurText) {
  ASSERT_TRUE(clipboard_->set_text("to be cleared").ok());
  ASSERT_TRUE(clipboard_->restore(Snapshot{}).ok());
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->empty());
  EXPECT_EQ(xclip_out(), std::nullopt);
}

// The PRIMARY selection is a second, separate clipboard.
TEST_F(GtkClipboardTest, PrimaryIsItsOwnSelection) {
  auto primary = make_gtk_clipboard(Selection::kPrimary);
  xclip_in("UTF8_STRING", "on the clipboard");
  ASSERT_TRUE(primary->set_text("selected words").ok());
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "selected words");
  EXPECT_EQ(xclip_out(), "on the clipboard");
  EXPECT_EQ(primary->text(), "selected words");
}

// A program that quits leaves the clipboard with the clipboard manager: the earlier contents a dictation
// gave back, or the dictated words when the clipboard was empty before.
TEST_F(GtkClipboardTest, WhatAQuittingProgramLeftStaysWithTheClipboardManager) {
  ClipboardManager manager(dir_.path);
  ASSERT_TRUE(manager.ready()) << manager.log();
  struct Case {
    std::optional<std::string> earlier;
    std::string kept;
  };
  for (const Case& c : {Case{std::nullopt, "dictated words"}, Case{"earlier text", "earlier text"}}) {
    if (c.earlier) {
      xclip_in("UTF8_STRING", *c.earlier);
    } else {
      ASSERT_TRUE(clipboard_->set_text("to be cleared").ok());
      ASSERT_TRUE(clipboard_->restore(Snapshot{}).ok());
      ASSERT_EQ(xclip_out(), std::nullopt);
    }
    ASSERT_EQ(parlavine::testing::run({PARLAVINE_CLIPBOARD_OWNER, "dictated words"}), 0);
    EXPECT_EQ(xclip_out(), c.kept) << "manager: " << manager.log();
  }
}

TEST_F(GtkClipboardTest, StuckMainLoopIsAnErrorNotAFreeze) {
  g_idle_add(
      [](gpointer) -> gboolean {
        std::this_thread::sleep_for(3s);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  std::this_thread::sleep_for(100ms);
  auto r = clipboard_->set_text("late");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "The clipboard did not answer in time");
  std::this_thread::sleep_for(1500ms);  // the main loop is free again; the abandoned call did nothing
  EXPECT_NE(clipboard_->text(), "late");
}

}  // namespace
}  // namespace parlavine::clipboard
