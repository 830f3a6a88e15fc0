// A small program on the real shell for the WebDriver tests of the shell itself: the program's manifest
// with a probe page as "main", and a handful of commands that exercise the bridge, events from worker
// threads, windows, the folder picker and the runtime's failure path.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app_version.h"
#include "base/log.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/app_shell.h"
#include "ui/manifest.h"

namespace {

using parlavine::Result;
using parlavine::shell::Reply;
using Json = nlohmann::json;

constexpr const char* kProbePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title>
<script>
  window.__apiAtStart = typeof window.parlavine === 'object' && typeof window.parlavine.invoke === 'function' &&
                        typeof window.parlavine.listen === 'function';
  window.__events = [];
</script>
</head><body><p id="label"></p>
<script>document.getElementById('label').textContent = window.parlavine ? window.parlavine.label : 'none';</script>
</body></html>
)HTML";

std::string text(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const parlavine::AppVersion v = parlavine::app_version();
  parlavine::shell::Manifest manifest = parlavine::ui::build_app_context({v.text, v.major, v.minor, v.patch});
  // PARLAVINE_PROBE_PAGE=index.html shows one of the program's own pages as "main" instead (its commands
  // go unanswered): the start-up benchmark's measure of what the page itself costs.
  const char* page = std::getenv("PARLAVINE_PROBE_PAGE");
  manifest.windows.at(0).url = page && *page ? page : "probe.html";
  auto assets = manifest.get_asset;
  manifest.get_asset = [assets](std::string_view key) -> std::optional<parlavine::shell::Asset> {
    if (key == "/probe.html") return parlavine::shell::Asset{"text/html", kProbePage};
    return assets(key);
  };

  std::vector<std::string> args(argv, argv + argc);
  auto shell = parlavine::shell::make_gtk_shell(std::move(manifest), parlavine::shell::parse_shell_args(argc, argv), args);
  parlavine::runtime::Runtime runtime;
  parlavine::shell::AppShell& app = *shell;

  shell->set_command_handler([&](std::string label, std::string command, Json a, Reply reply) {
    if (command == "ping") {
      reply.resolve(Json{{"pong", true}, {"label", label}});
    } else if (command == "echo") {
      reply.resolve(a);
    } else if (command == "emit_from_worker") {
      std::string event = text(a, "event"), to = text(a, "label");
      Json payload = a.value("payload", Json());
      runtime.spawn_blocking([&app, event, to, payload, reply] {
        if (to.empty())
          app.emit(event, payload);
        else
          app.emit_to(to, event, payload);
        reply.resolve_text("null");
      });
    } else if (command == "open_window") {
      parlavine::shell::WindowOptions o;
      o.label = text(a, "label");
      o.url = text(a, "url", "probe.html");
      o.title = text(a, "title", o.label);
      o.width = a.value("width", 360);
      o.height = a.value("height", 240);
      o.transparent = a.value("transparent", false);
      o.focus_on_show = a.value("focus", true);
      o.visible = a.value("visible", true);
      o.always_on_top = a.value("on_top", false);
      o.skip_taskbar = a.value("skip_taskbar", false);
      o.decorations = a.value("decorations", true);
      o.resizable = a.value("resizable", true);
      if (a.contains("x") && a.contains("y")) {
        o.x = a.value("x", 0);
        o.y = a.value("y", 0);
      }
      app.create_window(o);
      reply.resolve_text("null");
    } else if (command == "window_exists") {
      reply.resolve(Json(app.window_exists(text(a, "label"))));
    } else if (command == "close_window") {
      app.close_window(text(a, "label"));
      reply.resolve_text("null");
    } else if (command == "pick_folder") {
      runtime.spawn([&app, reply] {
        auto folder = app.pick_folder();
        folder ? reply.resolve(Json(*folder)) : reply.resolve_text("null");
      });
    } else if (command == "throw_in_task") {
      runtime.run_blocking<Json>([]() -> Result<Json> { throw std::runtime_error("probe failure"); },
                                 [reply](Result<Json> r) { r ? reply.resolve(*r) : reply.reject(r.error().text); });
    } else if (command == "throw_in_handler") {
      throw std::runtime_error("handler failure");
    } else if (command == "slow") {
      int ms = a.value("ms", 200);
      runtime.run_blocking<Json>(
          [ms]() -> Result<Json> {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return Json(ms);
          },
          [reply](Result<Json> r) { r ? reply.resolve(*r) : reply.reject(r.error().text); });
    } else if (command == "attention") {
      app.request_attention(text(a, "label", "main"));
      reply.resolve_text("null");
    } else if (command == "monitor") {
      auto m = app.primary_monitor();
      m ? reply.resolve(Json{{"width", m->width_px}, {"height", m->height_px}, {"scale", m->scale}})
        : reply.resolve_text("null");
    } else if (command == "folders") {
      reply.resolve(Json{{"data", app.data_dir().string()}, {"resources", app.resource_dir().string()}});
    }
    // Anything else: the reply is dropped unanswered and the page gets "command <name> not found".
  });
  // PARLAVINE_PROBE_LOG: each start appends "pid args"; PARLAVINE_PROBE_RESTART_ONCE=1 restarts once.
  shell->set_setup_hook([&app, args] {
    if (const char* log = std::getenv("PARLAVINE_PROBE_LOG")) {
      std::ofstream out(log, std::ios::app);
      out << getpid();
      for (std::size_t i = 1; i < args.size(); ++i) out << ' ' << args[i];
      out << '\n';
    }
    if (const char* once = std::getenv("PARLAVINE_PROBE_RESTART_ONCE"); once && std::string_view(once) == "1") {
      unsetenv("PARLAVINE_PROBE_RESTART_ONCE");
      auto r = app.restart();
      if (!r) parlavine::log_line("probe: restart failed: " + r.error().text);
    }
  });
  int status = shell->run();
  runtime.shutdown();
  return status;
}
