// meeting_prefs.json, the skipped meetings: the list read for a rewrite keeps every text the list read for
// use has, in the same order.
#include "calendar/calendar.h"
#include "platform/shell/fake_shell.h"
#include "platform/store/store.h"
#include "support.h"

using namespace parlavine;
using parlavine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static shell::FakeShell shell(fuzz::scratch_dir());
  std::filesystem::create_directories(shell.data_dir());
  fuzz::write_file(shell.data_dir() / calendar::kMeetingPrefsFile, fuzz::as_text(data, size));
  store::forget_open_stores_for_tests();
  const auto ids = calendar::load_skipped_event_ids(shell);
  const auto for_update = calendar::load_skipped_event_ids_for_update(shell);
  if (!ids.empty()) check(ids == for_update, "both reads agree on a good list");
  check(for_update.size() <= size, "no more ids than the file holds");
  return 0;
}
