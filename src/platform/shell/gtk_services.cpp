#include "platform/shell/gtk_services.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <gtk/gtk.h>

#include "base/log.h"
#include "base/os_error.h"
#include "platform/shell/gtk_util.h"

namespace parlavine::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Result<void> launch_default(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  GErrorPtr err(raw);
  return make_error(err ? err->message : "Couldn't open the address", "opener: " + uri);
}

}  // namespace

bool opener_scheme_allowed(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https") return url.substr(colon).starts_with("://") && url.size() > colon + 3;
  return (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
}

Result<void> open_url_with_system(std::string_view url) {
  if (!opener_scheme_allowed(url)) return make_error("Only web, e-mail and telephone addresses can be opened");
  return launch_default(std::string(url));
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  bool dir = std::filesystem::is_directory(path, ec);
  if (ec || (!dir && !std::filesystem::exists(path, ec))) return os_error(ec ? ec.value() : ENOENT, path.string());
  std::filesystem::path folder = dir ? path : path.parent_path();
  char* uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, nullptr);
  if (!uri) return make_error("Couldn't show the folder", folder.string());
  std::string text(uri);
  g_free(uri);
  return launch_default(text);
}

Result<void> exec_self(GDBusConnection* bus, const std::string& bus_name, const std::vector<std::string>& argv,
                       const std::string& program) {
  if (bus) {
    GError* raw = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", bus_name.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw);
    GErrorPtr err(raw);
    if (r) g_variant_unref(r);
    if (err) log_line(std::string("shell: releasing the bus name before restart failed: ") + err->message);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>("parlavine"));
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  return os_error(errno, "restart: execv " + program);
}

void show_folder_picker(std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_object_set_data_full(G_OBJECT(dialog), "parlavine-done", cb,
                         [](gpointer p) { delete static_cast<std::function<void(std::optional<std::string>)>*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(
                         g_object_get_data(G_OBJECT(d), "parlavine-done"));
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         char* utf8 = g_filename_display_name(name);
                         chosen = utf8;
                         g_free(utf8);
                         g_free(name);
                       }
                     }
                     try {
                       if (fn) (*fn)(std::move(chosen));
                     } catch (...) {
                       log_line("shell: folder picker answer failed");
                     }
                     g_object_unref(d);  // the reference taken at creation
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace parlavine::shell
