// main() for tests that need a running GTK main loop (the clipboard is served from it): the tests run on a
// thread of their own while the main thread runs gtk_main, which ends when they are done.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under scripts/test-env.sh run -- ...\n");
    return 1;
  }
  int rc = 0;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  });
  gtk_main();
  tests.join();
  return rc;
}
