// A GTK application that does what a dictation does to the CLIPBOARD (keep it, put text on it, give the
// earlier contents back when there were any) and then quits the way the program does: g_application_quit,
// then GtkApplication's shutdown. For the tests of what the clipboard holds after the owner has quit.
//
//   clipboard_owner TEXT      exits 0 when every clipboard step succeeded
//
// Test code only.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/clipboard/clipboard.h"

namespace {

std::string g_text;
int g_rc = 0;

void dictate_then_quit(GApplication* app) {
  auto clipboard = parlavine::clipboard::make_gtk_clipboard();
  auto before = clipboard->save();
  if (!before.ok() || !clipboard->set_text(g_text).ok()) g_rc = 1;
  if (before.ok() && !before->empty() && !clipboard->restore(*before).ok()) g_rc = 1;
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_application_quit(G_APPLICATION(data));
        return G_SOURCE_REMOVE;
      },
      app);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipboard_owner TEXT\n");
    return 2;
  }
  g_text = argv[1];
  GtkApplication* app = gtk_application_new("com.parlavine.test.ClipboardOwner", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) {
                     g_application_hold(a);
                     std::thread(dictate_then_quit, a).detach();
                   }),
                   nullptr);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status != 0 ? status : g_rc;
}
