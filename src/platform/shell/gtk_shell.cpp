// The GTK 3 + WebKit2GTK 4.1 back end of the shell: one GtkApplication (single instance by its id), one web
// context serving the embedded assets through the parlavine:// scheme, and one window per label, each with
// its own web view and user-content manager (the bridge tells callers apart by it).
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "base/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/app_shell.h"
#include "platform/shell/gtk_scheme.h"
#include "platform/shell/gtk_services.h"
#include "platform/shell/gtk_util.h"
#include "platform/shell/page_api.h"
#include "platform/shell/renderer.h"
#include "platform/shell/reply_state.h"
#include "platform/shell/system_face.h"
#include "platform/shell/updater_ops.h"

namespace parlavine::shell {
namespace {

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(kOrigin);
}

class GtkShell;

struct Window {
  GtkShell* shell = nullptr;
  WindowOptions options;
  GtkWidget* widget = nullptr;  // the toplevel; GTK owns it
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  gulong message_handler = 0;
};

class GtkShell final : public AppShell {
 public:
  GtkShell(Manifest manifest, ShellOptions options, std::vector<std::string> argv)
      : manifest_(std::move(manifest)), options_(options), argv_(std::move(argv)),
        updater_(manifest_, options_.automation),
        system_face_(std::async(std::launch::async, system_ui_family)) {}
  ~GtkShell() override {
    if (renderer_probe_.joinable()) renderer_probe_.join();
    if (settings_) g_object_unref(settings_);
    if (app_) g_object_unref(app_);
  }

  // --- AppShell ---
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void set_setup_hook(std::function<void()> hook) override { setup_hook_ = std::move(hook); }
  void set_update_busy_check(std::function<std::optional<std::string>()> busy_reason) override {
    updater_.set_busy_reason(std::move(busy_reason));
  }
  int run() override;

  // --- Shell ---
  void emit(std::string_view event, const nlohmann::json& payload) override {
    post_event({}, event, payload_text(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    post_event(std::string(label), event, payload_text(payload));
  }
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) override {
    post_event({}, event, payload_text(payload));
  }
  void emit_ordered_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    post_event(std::string(label), event, payload_text(payload));
  }

  bool create_window(const WindowOptions& options) override {
    {
      std::lock_guard<std::mutex> lock(labels_mu_);
      if (!labels_.insert(options.label).second) return false;
      ++pending_opens_[options.label];
    }
    post_to_main([this, options] {
      {
        std::lock_guard<std::mutex> lock(labels_mu_);
        --pending_opens_[options.label];
      }
      open_window(options);
    });
    return true;
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard<std::mutex> lock(labels_mu_);
    return labels_.count(std::string(label)) > 0;
  }
  void show_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_widget_show_all(w.widget); });
  }
  void hide_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_widget_hide(w.widget); });
  }
  void close_window(std::string_view label) override {
    {
      std::lock_guard<std::mutex> lock(labels_mu_);
      labels_.erase(std::string(label));
    }
    post_to_main([this, label = std::string(label)] { destroy_window(label); });
  }
  void focus_window(std::string_view label) override {
    on_window(label, [](Window& w) { bring_forward(w); });
  }
  void request_attention(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_window_set_urgency_hint(GTK_WINDOW(w.widget), TRUE); });
  }

  std::optional<MonitorInfo> primary_monitor() override {
    std::lock_guard<std::mutex> lock(monitor_mu_);
    return monitor_;
  }
  std::optional<std::string> pick_folder() override;
  Result<void> open_url(std::string_view url) override { return open_url_with_system(url); }
  Result<void> reveal_path(const std::filesystem::path& path) override { return reveal_in_file_manager(path); }
  Result<void> restart() override {
    // After an update the running program's file is gone: start the new one.
    return exec_self(app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr, manifest_.identifier,
                     argv_, updater_.installed_executable().value_or("/proc/self/exe"));
  }

  std::filesystem::path data_dir() const override {
    return paths::data_dir().value_or(std::filesystem::path(g_get_user_data_dir()) / manifest_.identifier);
  }
  std::filesystem::path local_data_dir() const override {
    return paths::local_data_dir().value_or(data_dir());
  }
  std::filesystem::path resource_dir() const override {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
  }

 private:
  // Main thread.
  void on_startup();
  void on_activate();
  void setup_web_context();
  void choose_compositing_policy();
  void open_window(const WindowOptions& options);
  const std::string& system_face_css();
  void destroy_window(const std::string& label);
  void forget_window(Window* w);
  void refresh_monitor();
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload);
  void on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_shell_op(Window& w, const std::string& op, const nlohmann::json& args, const Reply& reply);
  WebKitWebView* automation_view();

  static void bring_forward(Window& w);

  template <typename Fn>
  void on_window(std::string_view label, Fn fn) {
    post_to_main([this, label = std::string(label), fn] {
      auto it = windows_.find(label);
      if (it != windows_.end()) fn(*it->second);
    });
  }
  void post_event(std::string label, std::string_view event, std::string payload) {
    post_to_main([this, label = std::move(label), event = std::string(event), payload = std::move(payload)] {
      deliver_event(label, event, payload);
    });
  }

  Manifest manifest_;
  ShellOptions options_;
  std::vector<std::string> argv_;
  UpdaterOps updater_;  // after manifest_ and options_, which it reads
  CommandHandler handler_;
  std::function<void()> setup_hook_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // lives as long as the process
  WebKitSettings* settings_ = nullptr;    // shared by every view: a change reaches all of them
  std::thread renderer_probe_;            // asks the display's GL renderer, when the cheap steps cannot tell
  // Fontconfig's face for "system-ui", looked up off the main thread while the program starts; taken by the
  // first window.
  std::future<std::optional<std::string>> system_face_;
  std::optional<std::string> system_face_css_;
  bool activated_ = false;
  std::atomic<bool> loop_ended_{false};

  std::map<std::string, std::unique_ptr<Window>> windows_;  // main thread only

  std::mutex labels_mu_;
  std::set<std::string> labels_;  // open or being opened
  std::map<std::string, int> pending_opens_;  // create_window calls not yet run on the main loop

  std::mutex monitor_mu_;
  std::optional<MonitorInfo> monitor_;

  std::mutex pickers_mu_;
  std::vector<std::shared_ptr<std::promise<std::optional<std::string>>>> pickers_;
};

// ---------------------------------------------------------------- start and activation

int GtkShell::run() {
  app_ = gtk_application_new(manifest_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_startup();
                   }),
                   this);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_activate();
                   }),
                   this);
  GError* raw = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &raw)) {
    GErrorPtr err(raw);
    log_line(std::string("error while running the application: ") + (err ? err->message : "unknown"));
    return 1;
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(app_)))
    log_line("shell: no session bus; a second launch will not find this instance");
  // Arguments are ours (--automation); GApplication gets none of them. When another instance owns the id,
  // run() hands this launch over (that instance brings "main" forward) and answers 0 at once.
  bool remote = g_application_get_is_remote(G_APPLICATION(app_));
  char* argv0[] = {const_cast<char*>(argv_.empty() ? "parlavine" : argv_[0].c_str()), nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, argv0);
  if (remote) return 0;
  loop_ended_ = true;
  std::lock_guard<std::mutex> lock(pickers_mu_);
  for (auto& p : pickers_) {
    try {
      p->set_value(std::nullopt);
    } catch (const std::future_error&) {
    }
  }
  pickers_.clear();
  return status;
}

void GtkShell::on_startup() {
  setup_web_context();
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    auto refresh = G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer self) {
      static_cast<GtkShell*>(self)->refresh_monitor();
    });
    g_signal_connect(display, "monitor-added", refresh, this);
    g_signal_connect(display, "monitor-removed", refresh, this);
  }
  refresh_monitor();
}

void GtkShell::on_activate() {
  if (activated_) {
    // A second launch was handed over: show, unminimise and focus "main"; nothing when it is gone.
    auto it = windows_.find("main");
    if (it != windows_.end()) bring_forward(*it->second);
    return;
  }
  activated_ = true;
  for (const WindowOptions& w : manifest_.windows) {
    {
      std::lock_guard<std::mutex> lock(labels_mu_);
      labels_.insert(w.label);
    }
    open_window(w);
  }
  if (setup_hook_) {
    try {
      setup_hook_();
    } catch (const std::exception& e) {
      log_line(std::string("shell: setup hook failed: ") + e.what());
    } catch (...) {
      log_line("shell: setup hook failed");
    }
  }
}

// Compositing on a software renderer redraws the whole window on the CPU for every animation frame.
void GtkShell::choose_compositing_policy() {
  auto off = [this](const std::string& why) {
    webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log_line("shell: " + why + ": compositing off");
  };
  switch (choose_compositing()) {
    case Compositing::library_default:
      return;
    case Compositing::off:
      off("software GL");
      return;
    case Compositing::ask_renderer:
      // Slow (the GL driver loads): off the main thread; the views take the change whenever it comes.
      // A display that cannot be asked keeps WebKit's default.
      renderer_probe_ = std::thread([off] {
        std::optional<std::string> renderer = query_gl_renderer();
        if (!renderer || !software_renderer(*renderer)) return;
        post_to_main([off, why = "software GL renderer " + *renderer] { off(why); });
      });
      return;
  }
}

void GtkShell::setup_web_context() {
  settings_ = webkit_settings_new();
  choose_compositing_policy();
  std::filesystem::path data = data_dir() / "webview";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / manifest_.identifier;
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  register_asset_scheme(context_, manifest_);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* app_info = webkit_application_info_new();
                       auto* shell = static_cast<GtkShell*>(self);
                       webkit_application_info_set_name(app_info, shell->manifest_.internal_name.c_str());
                       webkit_application_info_set_version(app_info, shell->manifest_.semver.major,
                                                           shell->manifest_.semver.minor,
                                                           shell->manifest_.semver.patch);
                       webkit_automation_session_set_application_info(session, app_info);
                       webkit_application_info_unref(app_info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<GtkShell*>(self)->automation_view();
                                        }),
                                        self);
                     }),
                     this);
  }
}

WebKitWebView* GtkShell::automation_view() {
  auto it = windows_.find("main");
  if (it == windows_.end()) return nullptr;
  gtk_window_present(GTK_WINDOW(it->second->widget));
  return it->second->view;
}

// ---------------------------------------------------------------- windows

gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

std::string page_uri(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  return kOrigin + std::string(url);
}

void GtkShell::open_window(const WindowOptions& o) {
  if (windows_.count(o.label)) return;
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->options = o;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwin = GTK_WINDOW(win);
  gtk_window_set_title(gwin, o.title.c_str());
  gtk_window_set_default_size(gwin, o.width, o.height);
  gtk_window_set_resizable(gwin, o.resizable);
  gtk_window_set_decorated(gwin, o.decorations);
  gtk_window_set_keep_above(gwin, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(gwin, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(gwin, o.skip_taskbar);
  if (!o.focus_on_show) {
    gtk_window_set_focus_on_map(gwin, FALSE);
    gtk_window_set_accept_focus(gwin, FALSE);
  }
  if (o.x && o.y) {
    gtk_window_move(gwin, *o.x, *o.y);
  } else if (o.center) {
    gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  }
  if (o.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(clear_background), nullptr);
  }
  gtk_application_add_window(app_, gwin);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"parlavine://app/*", nullptr};
  std::string script = page_api_script(o.label);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  if (const std::string& css = system_face_css(); !css.empty()) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  auto main_it = windows_.find("main");
  WebKitWebView* related = main_it != windows_.end() ? main_it->second->view : nullptr;
  // A related view shares the main view's web process (and its automation state).
  GObject* view_obj =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                      "settings", settings_, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                      "settings", settings_, "is-controlled-by-automation",
                                      (gboolean)options_.automation, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_obj);
  w->content = content;
  w->view = view;
  w->widget = win;
  Window* wp = w.get();
  w->message_handler = g_signal_connect(
      content, "script-message-with-reply-received::parlavine",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
                     -> gboolean {
        auto* win = static_cast<Window*>(data);
        try {
          win->shell->on_message(*win, value, reply);
        } catch (const std::exception& e) {
          log_line(std::string("shell: bridge message failed: ") + e.what());
          webkit_script_message_reply_return_error_message(reply, runtime::task_panicked_text(e.what()).c_str());
        } catch (...) {
          log_line("shell: bridge message failed");
          webkit_script_message_reply_return_error_message(reply, runtime::task_panicked_text({}).c_str());
        }
        return TRUE;
      }),
      wp);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
  g_object_unref(content);  // the view holds it

  if (o.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), o.width, o.height);

  // Links that ask for a new window go to the system's handler (web, e-mail and telephone addresses only).
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && opener_scheme_allowed(uri)) {
                       auto r = open_url_with_system(uri);
                       if (!r) log_line("shell: opening a link failed: " + r.error().text);
                     }
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->forget_window(win);
                   }),
                   wp);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  windows_[o.label] = std::move(w);
  webkit_web_view_load_uri(view, page_uri(o.url).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (o.visible) gtk_widget_show_all(win);
}

const std::string& GtkShell::system_face_css() {
  if (!system_face_css_) system_face_css_ = system_face_style(system_face_.get());
  return *system_face_css_;
}

// A window closed by the user (or by destroy_window): drop it from the table. Runs from "destroy".
void GtkShell::forget_window(Window* w) {
  if (w->message_handler) {
    g_signal_handler_disconnect(w->content, w->message_handler);
    w->message_handler = 0;
  }
  auto it = windows_.find(w->options.label);
  if (it == windows_.end() || it->second.get() != w) return;
  std::string label = it->first;
  auto keep = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard<std::mutex> lock(labels_mu_);
    // A later create_window of the same label may already be on its way: it re-inserted the label.
    if (pending_opens_[label] == 0) labels_.erase(label);
  }
  // Closing "main" ends the program: the hidden pill and an open toast must not keep it running
  // with no window left to bring back.
  if (label == "main") g_application_quit(G_APPLICATION(app_));
}

void GtkShell::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  gtk_widget_destroy(it->second->widget);  // "destroy" runs forget_window
}

void GtkShell::bring_forward(Window& w) {
  GtkWindow* win = GTK_WINDOW(w.widget);
  gtk_widget_show_all(w.widget);
  gtk_window_deiconify(win);
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(win, time);
}

void GtkShell::refresh_monitor() {
  std::optional<MonitorInfo> info;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m) {
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int scale = gdk_monitor_get_scale_factor(m);
      info = MonitorInfo{r.width * scale, r.height * scale, static_cast<double>(scale), r.x * scale, r.y * scale};
    }
  }
  std::lock_guard<std::mutex> lock(monitor_mu_);
  monitor_ = info;
}

// ---------------------------------------------------------------- events and the bridge

void GtkShell::deliver_event(const std::string& label, const std::string& event, const std::string& payload) {
  std::string script = event_script(event, payload);
  for (auto& [l, w] : windows_) {
    if (!label.empty() && l != label) continue;
    if (!is_own_page(w->view)) continue;  // a page from elsewhere gets nothing
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkShell::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!is_own_page(w.view)) {
    webkit_script_message_reply_return_error_message(reply, "This page can't use the program");
    return;
  }
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  nlohmann::json message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  if (!message.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "The page sent a message the program can't read");
    return;
  }
  nlohmann::json args = message.contains("args") && message["args"].is_object() ? message["args"]
                                                                                  : nlohmann::json::object();
  bool is_command = message.contains("cmd") && message["cmd"].is_string();
  std::string name = is_command ? message["cmd"].get<std::string>()
                                : (message.contains("op") && message["op"].is_string() ? message["op"].get<std::string>()
                                                                                       : std::string());
  Reply answer(std::make_shared<Reply::State>(reply, jsc_value_get_context(value), name));
  // From here on the page is answered only through `answer` (once), whatever is thrown.
  try {
    if (!is_command)
      on_shell_op(w, name, args, answer);
    else if (handler_)
      handler_(w.options.label, std::move(name), std::move(args), answer);
  } catch (const std::exception& e) {
    log_line(std::string("shell: command handler failed: ") + e.what());
    answer.reject(runtime::task_panicked_text(e.what()));
  } catch (...) {
    log_line("shell: command handler failed");
    answer.reject(runtime::task_panicked_text({}));
  }
}

void GtkShell::on_shell_op(Window& w, const std::string& op, const nlohmann::json& args, const Reply& reply) {
  const std::string& label = w.options.label;
  if (!page_call_allowed(manifest_, label, op)) {
    reply.reject(op + " is not allowed in the window " + label);
    return;
  }
  auto text_arg = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (op == "window:close") {
    reply.resolve_text("null");
    close_window(label);
  } else if (op == "opener:open-url") {
    std::string url = text_arg("url");
    if (!opener_url_allowed(manifest_, label, url)) {
      reply.reject("Only web, e-mail and telephone addresses can be opened");
      return;
    }
    auto r = open_url_with_system(url);
    r ? reply.resolve_text("null") : reply.reject(r.error().text);
  } else if (op == "opener:reveal-item-in-dir") {
    auto r = reveal_in_file_manager(text_arg("path"));
    r ? reply.resolve_text("null") : reply.reject(r.error().text);
  } else if (op == "process:restart") {
    auto r = restart();
    reply.reject(r ? std::string("The program couldn't restart") : r.error().text);
  } else if (op.starts_with("updater:")) {
    updater_.handle(*this, op, label, args, reply);
  } else {
    reply.reject(op + " is not available");
  }
}

std::optional<std::string> GtkShell::pick_folder() {
  if (g_main_context_is_owner(g_main_context_default())) {
    log_line("shell: the folder picker was asked for on the main thread");
    return std::nullopt;
  }
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(pickers_mu_);
    if (loop_ended_) return std::nullopt;
    pickers_.push_back(promise);
  }
  post_to_main([this, promise] {
    show_folder_picker([this, promise](std::optional<std::string> chosen) {
      std::lock_guard<std::mutex> lock(pickers_mu_);
      auto it = std::find(pickers_.begin(), pickers_.end(), promise);
      if (it == pickers_.end()) return;
      pickers_.erase(it);
      promise->set_value(std::move(chosen));
    });
  });
  return future.get();
}

}  // namespace

ShellOptions parse_shell_args(int argc, char** argv) {
  ShellOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") o.automation = true;
  return o;
}

std::unique_ptr<AppShell> make_gtk_shell(Manifest manifest, ShellOptions options, std::vector<std::string> argv) {
  return std::make_unique<GtkShell>(std::move(manifest), options, std::move(argv));
}

}  // namespace parlavine::shell
