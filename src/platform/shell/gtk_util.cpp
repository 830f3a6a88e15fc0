#include "platform/shell/gtk_util.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace parlavine::shell {

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          log_line(std::string("shell: main-loop task failed: ") + e.what());
        } catch (...) {
          log_line("shell: main-loop task failed");
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace parlavine::shell
