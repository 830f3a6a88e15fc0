// The paste on the test display of scripts/test-env.sh: a dictation's text lands in a GTK entry of another
// process, or in a shell in xterm, through the real clipboard and XTest, and the clipboard's earlier
// contents (text, a picture put there by xclip) are there again afterwards. The main thread runs the GTK
// main loop, which serves the selection as in the program; the tests run on another thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/processes.h"
#include "dictation/testing/desktop_fixture.h"
#include "platform/keyboard/testing/key_target.h"

namespace parlavine::dictation {
namespace {

using namespace testing;

std::optional<std::string> xclip_out(const std::string& target, const std::string& selection = "clipboard") {
  return parlavine::testing::output_of("xclip -selection " + selection + " -o -t '" + target + "' 2>/dev/null");
}

// xterm running a shell that writes every byte it receives, unechoed and unbuffered, to a file.
class Xterm {
 public:
  explicit Xterm(const fs::path& dir) : file_(dir / "xterm-received") {
    pid_ = parlavine::testing::spawn({"xterm", "-T", "paste target", "-e", "sh", "-c",
                                      "stty -icanon -echo; exec cat > '" + file_.string() + "'"});
  }
  ~Xterm() { parlavine::testing::end_process(pid_); }
  // Waits until its shell runs and its window has the focus.
  bool ready(desktop::WindowList& windows) {
    return pid_ > 0 && wait_until([&] {
             auto focused = windows.focused_window();
             return fs::exists(file_) && focused && focused->wm_class == "XTerm";
           });
  }
  std::string received() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

class DesktopPaste : public DesktopDictationTest {
 protected:
  DesktopPaste() : DesktopDictationTest("dictation-paste", "pasted words") {}
  void xclip_in(const std::string& target, const std::string& bytes, const std::string& selection = "clipboard") {
    fs::path file = dir.path / "clip-in";
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(std::system(("xclip -selection " + selection + " -t '" + target + "' -i " + file.string() +
                           " >/dev/null 2>&1").c_str()),
              0);
    ASSERT_TRUE(wait_until([&] { return xclip_out(target, selection) == bytes; }));
  }
};

TEST_F(DesktopPaste, TextLandsInTheOtherAppAndTheEarlierTextComesBack) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  xclip_in("UTF8_STRING", "earlier text");
  dictate();
  EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; })) << target.text().value_or("<none>");
  EXPECT_EQ(xclip_out("UTF8_STRING"), "earlier text");
  auto calls = shell.calls();
  EXPECT_EQ(calls.back(), "hide dictation");
}

// The second dictation finds the first one's text on the clipboard (this process owns it).
TEST_F(DesktopPaste, DictationsInARow) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  for (int i = 0; i < 5; ++i) {
    target.clear();
    dictate();
    EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; }))
        << i << ": " << target.text().value_or("<none>") << " targets: " << xclip_out("TARGETS").value_or("?");
  }
}

// Terminals don't paste on Ctrl+V; xterm pastes PRIMARY on Shift+Insert. Both selections come back.
TEST_F(DesktopPaste, TextLandsInXtermAndBothSelectionsComeBack) {
  xclip_in("UTF8_STRING", "earlier text");
  xclip_in("UTF8_STRING", "earlier selection", "primary");
  Xterm term(dir.path);
  ASSERT_TRUE(term.ready(*windows));
  dictate();
  EXPECT_TRUE(wait_until([&] { return term.received() == "pasted words"; })) << "xterm got: " << term.received();
  EXPECT_EQ(xclip_out("UTF8_STRING"), "earlier text");
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "earlier selection");
}

TEST_F(DesktopPaste, APictureOnTheClipboardSurvives) {
  keyboard::testing::KeyTarget target(dir.path);
  ASSERT_TRUE(target.ok());
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake picture bytes", 33);
  xclip_in("image/png", png);
  dictate();
  EXPECT_TRUE(wait_until([&] { return target.text() == "pasted words"; })) << target.text().value_or("<none>");
  EXPECT_TRUE(wait_until([&] { return xclip_out("image/png") == png; }));
}

}  // namespace
}  // namespace parlavine::dictation
