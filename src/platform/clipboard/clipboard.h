// A desktop selection for dictation's paste, the CLIPBOARD (Ctrl+V) or the PRIMARY selection (what some
// terminals paste on Shift+Insert): keep what it holds, put text on it, and give the earlier contents back,
// whatever their kind (text, pictures, file lists).
//
// Threads: any thread except the GTK main loop's, which the back end uses and waits for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace parlavine::clipboard {

// What the clipboard held: each target the owner offered with its bytes, in the owner's order.
struct Snapshot {
  std::vector<std::pair<std::string, std::string>> targets;  // (MIME type or atom name, data)
  bool empty() const { return targets.empty(); }
};

class Clipboard {
 public:
  Clipboard() = default;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;
  virtual ~Clipboard() = default;

  // Every target the clipboard holds now; empty when nothing does.
  virtual Result<Snapshot> save() = 0;
  // The clipboard's text now, if it holds any.
  virtual std::optional<std::string> text() = 0;
  // Takes the selection and offers `utf8` as text; fails when the selection could not be taken.
  virtual Result<void> set_text(const std::string& utf8) = 0;
  // Takes the selection and offers the snapshot's targets again; an empty snapshot clears the clipboard.
  virtual Result<void> restore(const Snapshot& snapshot) = 0;
};

enum class Selection { kClipboard, kPrimary };

// The GTK back end: the selection is owned by this process on the GTK main loop, which must be running.
// What this process leaves on the CLIPBOARD is handed to the desktop's clipboard manager when the program
// quits, so it outlives the process.
std::unique_ptr<Clipboard> make_gtk_clipboard(Selection selection = Selection::kClipboard);

}  // namespace parlavine::clipboard
